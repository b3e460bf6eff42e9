// The TOML subset reader of package manifests. One forward pass over the
// bytes; every value ends its line, so whatever follows a value on that line
// (a comment, stray text) is dropped. Unusual input gives odd values rather
// than errors: manifests are read leniently.
#include "pkg/toml.h"

#include <charconv>
#include <string_view>

#include "support/files.h"

namespace zelk {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isSpace(char c) { return isBlank(c) || c == '\n' || c == '\r'; }

std::string_view trimmed(std::string_view s, bool trailingLineEnds) {
    while (!s.empty() && (isBlank(s.back()) || (trailingLineEnds && isSpace(s.back()))))
        s.remove_suffix(1);
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    return s;
}

class TomlReader {
public:
    TomlReader(std::string_view text, PkgDocument& doc) : text(text), doc(doc) {}

    void run() {
        std::map<std::string, PkgValue>* values = &doc.root;
        while (true) {
            skipWsAndComments();
            if (atEnd()) return;
            if (text[pos] == '[') values = &readHeader().values;
            else readKeyLine(*values);
        }
    }

private:
    bool atEnd() const { return pos >= text.size(); }

    void skipWsAndComments() {
        while (!atEnd()) {
            if (isSpace(text[pos])) {
                ++pos;
            } else if (text[pos] == '#') {
                while (!atEnd() && text[pos] != '\n') ++pos;
            } else {
                return;
            }
        }
    }

    void skipLine() {
        while (!atEnd() && text[pos] != '\n') ++pos;
        if (!atEnd()) ++pos;
    }

    // Runs up to the first byte of `stops` (or the end) and returns the run.
    std::string_view runUntil(std::string_view stops) {
        size_t start = pos;
        while (!atEnd() && stops.find(text[pos]) == std::string_view::npos) ++pos;
        return text.substr(start, pos - start);
    }

    // "[name]": the name is taken literally, line feeds included, and a
    // header met again selects the section it named before.
    PkgSection& readHeader() {
        ++pos;
        skipWsAndComments();
        std::string name(trimmed(runUntil("]"), true));
        if (!atEnd()) {
            ++pos;
            if (!atEnd() && text[pos] == '\n') ++pos;
        }
        PkgSection& section = doc.sections[name];
        section.name = name;
        return section;
    }

    void readKeyLine(std::map<std::string, PkgValue>& values) {
        std::string key(trimmed(runUntil("=\n"), true));
        if (atEnd() || text[pos] != '=') {
            skipLine();
            return;
        }
        ++pos;
        skipWsAndComments();
        PkgValue value = atEnd() ? PkgValue() : readValue();
        skipLine();
        values[key] = std::move(value); // the last assignment wins
    }

    PkgValue readValue() {
        char c = text[pos];
        std::string_view rest = text.substr(pos);
        if (c == '"') return PkgValue(readString());
        if (rest.starts_with("true")) return PkgValue(true);
        if (rest.starts_with("false")) return PkgValue(false);
        if (c == '[') return readArray();
        if (c == '-' || (c >= '0' && c <= '9')) return readNumber();
        return PkgValue(std::string(trimmed(runUntil("\n#,"), false)));
    }

    // From the opening quote past the closing one; only \" and \\ escape.
    // An unclosed string runs to the end of the text.
    std::string readString() {
        std::string out;
        ++pos;
        while (!atEnd() && text[pos] != '"') {
            if (text[pos] == '\\' && pos + 1 < text.size() &&
                (text[pos + 1] == '"' || text[pos + 1] == '\\'))
                ++pos;
            out += text[pos++];
        }
        if (!atEnd()) ++pos;
        return out;
    }

    PkgValue readArray() {
        PkgValue array;
        array.kind = PkgValueKind::Array;
        ++pos;
        while (true) {
            skipWsAndComments();
            if (atEnd()) return array;
            char c = text[pos];
            if (c == ']') {
                ++pos;
                return array;
            }
            if (c == ',') {
                ++pos;
            } else if (c == '"') {
                array.items.push_back(readString());
            } else {
                std::string_view bare = trimmed(runUntil(",]\n"), true);
                if (!bare.empty()) array.items.emplace_back(bare);
            }
        }
    }

    // Int unless the run of number characters holds '.', 'e' or 'E'. Digits
    // past the 64-bit range wrap; a float the conversion cannot use is 0.
    PkgValue readNumber() {
        bool negative = text[pos] == '-';
        if (negative) ++pos;
        size_t start = pos;
        constexpr std::string_view numberBytes = "+-.0123456789Ee";
        while (!atEnd() && numberBytes.find(text[pos]) != std::string_view::npos) ++pos;
        std::string_view run = text.substr(start, pos - start);
        if (run.find_first_of(".eE") == std::string_view::npos) {
            uint64_t magnitude = 0;
            for (char d : run) {
                if (d < '0' || d > '9') break;
                magnitude = magnitude * 10 + static_cast<uint64_t>(d - '0');
            }
            return PkgValue(static_cast<int64_t>(negative ? 0 - magnitude : magnitude));
        }
        std::string number = (negative ? "-" : "") + std::string(run);
        double value = 0.0;
        std::from_chars(number.data(), number.data() + number.size(), value);
        return PkgValue(value);
    }

    std::string_view text;
    PkgDocument& doc;
    size_t pos = 0;
};

} // namespace

const PkgValue* PkgSection::get(const std::string& key) const {
    auto it = values.find(key);
    return it == values.end() ? nullptr : &it->second;
}

void parsePkgToml(std::string_view text, PkgDocument& doc) {
    doc.sections.clear();
    doc.root.clear();
    TomlReader(text, doc).run();
}

std::string pkgTomlNotText(const std::string& path, std::string_view bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f')
            return "manifesto '" + path + "' não é texto (byte " + std::to_string(c) + " na posição " +
                   std::to_string(i) + ")";
    }
    return "";
}

bool loadPkgToml(const std::string& path, PkgDocument& doc, std::string& error) {
    doc = PkgDocument();
    std::string text;
    if (!readWholeFile(path, text) || text.empty()) {
        error = "zelk: não foi possível ler '" + path + "'";
        return false;
    }
    error = pkgTomlNotText(path, text);
    if (!error.empty()) return false;
    doc.path = path;
    parsePkgToml(text, doc);
    return true;
}

} // namespace zelk
