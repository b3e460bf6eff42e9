// The lexer: turns the bytes of one source file into tokens ending with one
// EndOfFile token, or throws CompileError at the first lexical error. Words,
// numbers, strings and characters carry the position just after their last
// byte; punctuation carries the position of its first byte.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zelk {

enum class TokenType : int32_t {
#define TOKEN(name, text) name,
#include "syntax/token.def"
};

// Numbers other stages and editors rely on.
static_assert(static_cast<int>(TokenType::KwPublic) == 5);
static_assert(static_cast<int>(TokenType::KwClass) == 13);
static_assert(static_cast<int>(TokenType::KwReturn) == 36);
static_assert(static_cast<int>(TokenType::KwTrue) == 38);
static_assert(static_cast<int>(TokenType::KwSome) == 69);
static_assert(static_cast<int>(TokenType::KwExtern) == 80);
static_assert(static_cast<int>(TokenType::KwVoid) == 92);
static_assert(static_cast<int>(TokenType::LParen) == 93);
static_assert(static_cast<int>(TokenType::Assign) == 116);
static_assert(static_cast<int>(TokenType::DotDot) == 138);
static_assert(static_cast<int>(TokenType::EndOfFile) == 139);

// The enumerator's name ("KwClass", "LParen").
std::string_view tokenTypeName(TokenType t);
// The keyword or punctuation text ("class", "("); empty for identifiers,
// literals and EndOfFile.
std::string_view tokenText(TokenType t);

inline bool isKeyword(TokenType t) {
    return t >= TokenType::KwPublic && t <= TokenType::KwVoid;
}

struct Token {
    TokenType type = TokenType::Identifier;
    std::string lexeme;
    int64_t intValue = 0;    // integer literal; byte of a character literal
    double floatValue = 0.0; // floating-point literal
    int32_t line = 0;
    int32_t column = 0;
};

// Every reserved word and its kind, built once (thread-safe) and then only
// read.
const std::unordered_map<std::string, TokenType>& keywordMap();

// The keyword kind of a word, Identifier when it is none: the lexer's lookup,
// a fixed hash table with no allocation.
TokenType wordType(std::string_view word);

// Lines and columns are 32-bit: a source of this many bytes or more could
// not be positioned.
constexpr uint64_t kMaxSourceBytes = 0x7fffffff;

// Throws the lexer's error for a source of `bytes` bytes when it is too
// large, before anything of it is read.
void checkSourceSize(uint64_t bytes, const std::string& fileName);

class Lexer {
public:
    // A leading UTF-8 byte-order mark is dropped; positions count after it.
    Lexer(const std::string& source, const std::string& fileName);
    // The same, taking the text over rather than copying it.
    Lexer(std::string&& source, const std::string& fileName);
    // An open file, read as the scan reaches it (and closed by the lexer):
    // an error near the start of a huge file is reported without reading
    // the rest. `size` is what the file's status gave.
    Lexer(std::FILE* file, uint64_t size, const std::string& fileName);
    ~Lexer();
    Lexer(const Lexer&) = delete;
    Lexer& operator=(const Lexer&) = delete;

    // Every token in order, then EndOfFile. Call once.
    std::vector<Token> tokenize();

private:
    char peek(uint64_t offset) { return has(pos + offset) ? source[pos + offset] : '\0'; }
    bool atEnd() { return !has(pos); }
    // Whether byte i of the source exists, reading on when it is not in yet.
    bool has(uint64_t i) { return i < source.size() || (file && readMore(i)); }
    bool readMore(uint64_t i);
    // Steps over one byte, counting lines; refuses a NUL byte.
    char advance();
    // Steps over n bytes known to hold no line feed.
    void advanceInLine(uint64_t n) {
        pos += n;
        column += static_cast<int32_t>(n);
    }
    bool match(char c);
    Token makeToken(TokenType type, std::string lexeme) const;
    [[noreturn]] void error(const std::string& message) const;
    // "caractere inesperado" with the byte, at its place.
    [[noreturn]] void unexpected(char c) const;

    void skipWhitespaceAndComments();
    Token readPunctuation();
    Token readIdentifier();
    Token readNumber();
    Token readPrefixedInteger();
    Token readString();
    Token readTripleQuotedString();
    Token readRawString();
    Token readChar();

    std::string source;
    std::string fileName;
    std::FILE* file = nullptr; // the rest of the source, while not all read
    uint64_t expectedSize = 0;
    uint64_t pos = 0;
    int32_t line = 1;
    int32_t column = 1;
};

} // namespace zelk
