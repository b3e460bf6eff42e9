// Names for the cases of a parameterised table, built from the fields that
// say what a case checks: the same in every build, typed as they read into
// `ctest -R`, and made only of letters, digits and '_' as test names must
// be. Letters, digits and '_' stay; blanks separate words; any other
// printable character is spelled out ("f(a" gives "f_lparen_a"), any other
// byte as x and its hex digits, so that inputs that differ only in
// punctuation keep their own names. A long name keeps its start and ends
// with a hash of the whole text, which keeps it apart from its neighbours.
// Used as INSTANTIATE_TEST_SUITE_P's last argument:
//   [](const auto& info) { return caseName({info.param.text, info.param.n}); }
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

namespace zelk {

namespace case_names_detail {

inline const char* spelled(char c) {
    switch (c) {
    case '!': return "bang";
    case '"': return "quote";
    case '#': return "hash";
    case '$': return "dollar";
    case '%': return "percent";
    case '&': return "amp";
    case '\'': return "apos";
    case '(': return "lparen";
    case ')': return "rparen";
    case '*': return "star";
    case '+': return "plus";
    case ',': return "comma";
    case '-': return "minus";
    case '.': return "dot";
    case '/': return "slash";
    case ':': return "colon";
    case ';': return "semi";
    case '<': return "lt";
    case '=': return "eq";
    case '>': return "gt";
    case '?': return "qmark";
    case '@': return "at";
    case '[': return "lbracket";
    case '\\': return "bslash";
    case ']': return "rbracket";
    case '^': return "caret";
    case '`': return "backtick";
    case '{': return "lbrace";
    case '|': return "pipe";
    case '}': return "rbrace";
    case '~': return "tilde";
    default: return nullptr;
    }
}

inline bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Appends a word, with one '_' before it unless the name is empty or
// already ends in one.
inline void addWord(std::string& name, std::string_view word) {
    if (!name.empty() && name.back() != '_') name += '_';
    name += word;
}

inline void addText(std::string& name, std::string_view text) {
    if (text.empty()) {
        addWord(name, "empty");
        return;
    }
    if (text.find_first_not_of(' ') == std::string_view::npos) {
        addWord(name, "blank" + std::to_string(text.size()));
        return;
    }
    bool inWord = false;
    for (char c : text) {
        if (alnum(c) || c == '_') {
            if (!inWord) addWord(name, "");
            name += c;
            inWord = true;
            continue;
        }
        inWord = false;
        if (c == ' ') continue; // separates the words around it
        if (const char* word = spelled(c)) {
            addWord(name, word);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "x%02X", static_cast<unsigned char>(c));
            addWord(name, hex);
        }
    }
}

constexpr size_t kLongest = 72;

} // namespace case_names_detail

// One part of a case's name: a text, or a number ("minus" before a
// negative one).
struct NamePart {
    std::string text;
    NamePart(std::string_view t) : text(t) {}
    NamePart(const char* t) : text(t) {}
    NamePart(const std::string& t) : text(t) {}
    NamePart(int64_t n) : text(n < 0 ? "minus " + std::to_string(-static_cast<uint64_t>(n)) : std::to_string(n)) {}
    NamePart(int32_t n) : NamePart(static_cast<int64_t>(n)) {}
    NamePart(size_t n) : text(std::to_string(n)) {}
    NamePart(bool b) : text(b ? "yes" : "no") {}
};

inline std::string caseName(std::initializer_list<NamePart> parts) {
    std::string name, whole;
    for (const NamePart& p : parts) {
        case_names_detail::addText(name, p.text);
        whole += p.text;
        whole += '\0';
    }
    if (name.size() <= case_names_detail::kLongest) return name;
    uint32_t hash = 2166136261u; // FNV-1a
    for (char c : whole) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    char tail[12];
    std::snprintf(tail, sizeof tail, "_%08x", hash);
    return name.substr(0, case_names_detail::kLongest) + tail;
}

} // namespace zelk
