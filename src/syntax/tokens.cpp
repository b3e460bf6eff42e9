// Token kinds: their names and texts, and the keyword tables built from
// token.def (a fixed hash table for the lexer, a map for enumeration).
#include <array>
#include <iterator>

#include "syntax/lexer.h"

namespace zelk {

namespace {

constexpr std::string_view kNames[] = {
#define TOKEN(name, text) #name,
#include "syntax/token.def"
};

constexpr std::string_view kTexts[] = {
#define TOKEN(name, text) text,
#include "syntax/token.def"
};

struct KeywordEntry {
    std::string_view text;
    TokenType type;
};

constexpr KeywordEntry kKeywords[] = {
#define KEYWORD(name, text) {text, TokenType::name},
#include "syntax/token.def"
};
static_assert(std::size(kKeywords) == 88);

constexpr size_t kShortestKeyword = 2;  // "as", "u8"
constexpr size_t kLongestKeyword = 11;  // "threadlocal", "compiletime"

// Length and three bytes separate the keywords well, and hashing any word,
// however long, costs the same.
constexpr uint32_t wordHash(std::string_view w) {
    auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(w[i])); };
    return static_cast<uint32_t>(w.size()) * 37u + byte(0) * 7u + byte(w.size() / 2) * 3u +
           byte(w.size() - 1) * 11u;
}

constexpr size_t kSlotCount = 256; // a power of two, well above 88
constexpr uint8_t kEmptySlot = 0xFF;

// Open addressing with linear probing; a slot holds an index into kKeywords.
constexpr std::array<uint8_t, kSlotCount> buildSlots() {
    std::array<uint8_t, kSlotCount> slots{};
    for (auto& s : slots) s = kEmptySlot;
    for (size_t i = 0; i < std::size(kKeywords); ++i) {
        size_t h = wordHash(kKeywords[i].text) & (kSlotCount - 1);
        while (slots[h] != kEmptySlot) h = (h + 1) & (kSlotCount - 1);
        slots[h] = static_cast<uint8_t>(i);
    }
    return slots;
}

constexpr std::array<uint8_t, kSlotCount> kSlots = buildSlots();

} // namespace

std::string_view tokenTypeName(TokenType t) {
    return kNames[static_cast<size_t>(t)];
}

std::string_view tokenText(TokenType t) {
    return kTexts[static_cast<size_t>(t)];
}

TokenType wordType(std::string_view word) {
    if (word.size() < kShortestKeyword || word.size() > kLongestKeyword) return TokenType::Identifier;
    for (size_t h = wordHash(word) & (kSlotCount - 1); kSlots[h] != kEmptySlot;
         h = (h + 1) & (kSlotCount - 1)) {
        const KeywordEntry& k = kKeywords[kSlots[h]];
        if (k.text == word) return k.type;
    }
    return TokenType::Identifier;
}

const std::unordered_map<std::string, TokenType>& keywordMap() {
    static const std::unordered_map<std::string, TokenType> map = [] {
        std::unordered_map<std::string, TokenType> m;
        for (const KeywordEntry& k : kKeywords) m.emplace(std::string(k.text), k.type);
        return m;
    }();
    return map;
}

} // namespace zelk
