// The lexer's scanners: one forward pass over the bytes of a source file,
// at most three bytes of lookahead, one token built per lexeme. Bytes from
// 0x80 are letters; nothing is decoded.
#include "syntax/lexer.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "support/compile_error.h"
#include "support/node_arena.h"

namespace zelk {

namespace {

constexpr int64_t kMaxInt = std::numeric_limits<int64_t>::max();

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isHighByte(char c) { return static_cast<unsigned char>(c) >= 0x80; }
bool isWordByte(char c) { return isAsciiLetter(c) || isDigit(c) || c == '_' || isHighByte(c); }
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Value of a digit in base 16 (or 2), -1 when it is none.
int digitValue(char c, int base) {
    int v = -1;
    if (isDigit(c)) v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    return v < base ? v : -1;
}

// The escapes of strings and characters; -1 for a byte that is none.
int escapeValue(char e) {
    switch (e) {
    case '"': return 0x22;
    case '\'': return 0x27;
    case '0': return 0x00;
    case '\\': return 0x5C;
    case 'a': return 0x07;
    case 'b': return 0x08;
    case 'f': return 0x0C;
    case 'n': return 0x0A;
    case 'r': return 0x0D;
    case 't': return 0x09;
    case 'v': return 0x0B;
    }
    return -1;
}

// Adds one digit to a non-negative 64-bit value; false when it would pass
// the largest signed value.
bool accumulate(int64_t& value, int digit, int base) {
    if (value > (kMaxInt - digit) / base) return false;
    value = value * base + digit;
    return true;
}

std::string withoutSeparators(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '_') out += c;
    return out;
}

} // namespace

namespace {

bool hasByteOrderMark(const std::string& text) {
    return text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0;
}

const char* const kTooLarge = "arquivo fonte grande demais (limite de 2 GiB)";

} // namespace

void checkSourceSize(uint64_t bytes, const std::string& fileName) {
    if (bytes >= kMaxSourceBytes) throw CompileError(1, 1, fileName + ":1:1: erro: " + kTooLarge);
}

Lexer::Lexer(const std::string& text, const std::string& name) : fileName(name) {
    source = hasByteOrderMark(text) ? text.substr(3) : text;
}

Lexer::Lexer(std::string&& text, const std::string& name) : source(std::move(text)), fileName(name) {
    if (hasByteOrderMark(source)) source.erase(0, 3);
}

// The byte-order mark is looked for when the scan starts: nothing is read
// before.
Lexer::Lexer(std::FILE* f, uint64_t size, const std::string& name) : fileName(name), file(f), expectedSize(size) {
    source.reserve(std::min(size, kMaxSourceBytes) + 1); // address space only, until read
}

Lexer::~Lexer() {
    if (file) std::fclose(file);
}

// Pieces double from 64 KiB up to 16 MiB: a small file costs one read, a
// huge one few, and each piece is written while it is in the cache.
bool Lexer::readMore(uint64_t i) {
    while (i >= source.size()) {
        if (source.size() >= kMaxSourceBytes) error(kTooLarge); // it grew while read
        const size_t old = source.size();
        const size_t piece = std::clamp<size_t>(old, size_t(1) << 16, size_t(1) << 24);
        source.resize(old + piece);
        const size_t got = std::fread(source.data() + old, 1, piece, file);
        source.resize(old + got);
        if (got == piece) continue;
        const bool failed = std::ferror(file) != 0;
        std::fclose(file);
        file = nullptr;
        if (failed) error("erro ao ler o arquivo fonte");
        return i < source.size();
    }
    return true;
}

// A NUL byte is refused wherever it stands, in strings, characters and
// comments too: the C strings of the generated program would end there.
char Lexer::advance() {
    char c = source[pos];
    if (c == '\0') unexpected(c);
    ++pos;
    if (c == '\n') {
        ++line;
        column = 1;
    } else {
        ++column;
    }
    return c;
}

bool Lexer::match(char c) {
    if (atEnd() || source[pos] != c) return false;
    advance();
    return true;
}

Token Lexer::makeToken(TokenType type, std::string lexeme) const {
    Token t;
    t.type = type;
    t.lexeme = std::move(lexeme);
    t.line = line;
    t.column = column;
    return t;
}

void Lexer::unexpected(char c) const { error(std::string("caractere inesperado '") + c + "'"); }

void Lexer::error(const std::string& message) const {
    throw CompileError(line, column,
                       fileName + ":" + std::to_string(line) + ":" + std::to_string(column) +
                           ": erro: " + message);
}

std::vector<Token> Lexer::tokenize() {
    if (source.size() >= kMaxSourceBytes) error(kTooLarge);
    if (file && has(2) && hasByteOrderMark(source)) source.erase(0, 3);
    std::vector<Token> tokens;
    // Ordinary code runs near one token per five bytes, dense generated code
    // one per three. Reserving one per two bytes spares the reallocations:
    // pages never written cost no memory, and the written ones come as huge
    // pages. The cap keeps a huge or binary file from asking for many
    // gigabytes (64 bytes a token) before its first byte is read: past it
    // the vector grows as tokens come.
    constexpr uint64_t kReserveCap = uint64_t(1) << 22; // tokens, 256 MiB
    tokens.reserve(std::min<uint64_t>(std::max<uint64_t>(source.size(), expectedSize) / 2 + 16, kReserveCap));
    adviseHugePages(tokens.data(), tokens.capacity() * sizeof(Token));
    skipWhitespaceAndComments();
    while (!atEnd()) {
        char b = source[pos];
        switch (b) {
        case '!': case '%': case '&': case '(': case ')': case '*': case '+': case ',':
        case '-': case '.': case '/': case ':': case ';': case '<': case '=': case '>':
        case '?': case '@': case '[': case ']': case '^': case '{': case '|': case '}':
        case '~':
            tokens.push_back(readPunctuation());
            break;
        case '"':
            tokens.push_back(peek(1) == '"' && peek(2) == '"' ? readTripleQuotedString()
                                                              : readString());
            break;
        case '\'':
            tokens.push_back(readChar());
            break;
        default:
            if (isDigit(b)) {
                tokens.push_back(readNumber());
            } else if (b == 'r' && (peek(1) == '"' || (peek(1) == '#' && peek(2) == '"'))) {
                tokens.push_back(readRawString());
            } else if (isWordByte(b)) {
                tokens.push_back(readIdentifier());
            } else {
                unexpected(b);
            }
        }
        skipWhitespaceAndComments();
    }
    tokens.push_back(makeToken(TokenType::EndOfFile, ""));
    return tokens;
}

void Lexer::skipWhitespaceAndComments() {
    for (;;) {
        while (!atEnd() && isBlank(source[pos])) advance();
        if (peek(0) != '/' || !has(pos + 1)) return;
        if (peek(1) == '/') {
            while (!atEnd() && source[pos] != '\n') advance();
        } else if (peek(1) == '*') {
            advanceInLine(2);
            while (!(peek(0) == '*' && peek(1) == '/')) {
                if (atEnd()) error("comentário /* não fechado");
                advance();
            }
            advanceInLine(2);
        } else {
            return;
        }
    }
}

// Longest match among the fixed texts; the token is made before its bytes
// are consumed, so it carries the position of its first byte.
Token Lexer::readPunctuation() {
    using T = TokenType;
    char b = peek(0), n = peek(1);
    T type = T::Identifier;
    std::string_view text;
    switch (b) {
    case '(': type = T::LParen; break;
    case ')': type = T::RParen; break;
    case '{': type = T::LBrace; break;
    case '}': type = T::RBrace; break;
    case '[': type = T::LBracket; break;
    case ']': type = T::RBracket; break;
    case ',': type = T::Comma; break;
    case ';': type = T::Semicolon; break;
    case ':': type = T::Colon; break;
    case '@': type = T::At; break;
    case '^': type = T::Caret; break;
    case '~': type = T::Tilde; break;
    case '!': type = n == '=' ? T::NotEqual : T::Bang; break;
    case '%': type = n == '=' ? T::PercentAssign : T::Percent; break;
    case '*': type = n == '=' ? T::StarAssign : T::Star; break;
    case '/': type = n == '=' ? T::SlashAssign : T::Slash; break;
    case '&': type = n == '&' ? T::AndAnd : T::Amp; break;
    case '|': type = n == '|' ? T::OrOr : T::Pipe; break;
    case '+': type = n == '+' ? T::PlusPlus : n == '=' ? T::PlusAssign : T::Plus; break;
    case '-':
        type = n == '-' ? T::MinusMinus : n == '=' ? T::MinusAssign : n == '>' ? T::Arrow : T::Minus;
        break;
    case '=': type = n == '=' ? T::EqualEqual : n == '>' ? T::FatArrow : T::Assign; break;
    case '<': type = n == '<' ? T::ShiftLeft : n == '=' ? T::LessEqual : T::Less; break;
    case '>': type = n == '>' ? T::ShiftRight : n == '=' ? T::GreaterEqual : T::Greater; break;
    case '?':
        type = n == '.'   ? T::QuestionDot
               : n == '?' ? T::QuestionQuestion
               : n == '[' ? T::QuestionBracket
                          : T::Question;
        break;
    case '.':
        type = n == '.' ? T::DotDot : T::Dot;
        if (type == T::DotDot && peek(2) == '.') text = "...";
        break;
    }
    if (text.empty()) text = tokenText(type);
    Token t = makeToken(type, std::string(text));
    advanceInLine(text.size());
    return t;
}

Token Lexer::readIdentifier() {
    uint64_t start = pos, end = pos;
    while (has(end) && isWordByte(source[end])) ++end;
    advanceInLine(end - start);
    std::string_view word(source.data() + start, end - start);
    return makeToken(wordType(word), std::string(word));
}

// Decimal integers and floating-point literals; '_' separates digits
// anywhere but in the exponent.
Token Lexer::readNumber() {
    char second = peek(1);
    if (peek(0) == '0' && (second == 'x' || second == 'X' || second == 'b' || second == 'B'))
        return readPrefixedInteger();
    uint64_t start = pos;
    bool isFloat = false;
    auto digitsAndSeparators = [&] {
        while (isDigit(peek(0)) || peek(0) == '_') advanceInLine(1);
    };
    digitsAndSeparators();
    if (peek(0) == '.' && isDigit(peek(1))) {
        advanceInLine(1);
        digitsAndSeparators();
        isFloat = true;
    }
    if (peek(0) == 'e' || peek(0) == 'E') {
        uint64_t sign = (peek(1) == '+' || peek(1) == '-') ? 1 : 0;
        if (isDigit(peek(1 + sign))) {
            advanceInLine(1 + sign);
            while (isDigit(peek(0))) advanceInLine(1);
            isFloat = true;
        }
    }
    std::string lexeme = source.substr(start, pos - start);
    static const char* const outOfRange = "literal numérico fora do intervalo representável: ";
    if (isFloat) {
        std::string digits = withoutSeparators(lexeme);
        double value = 0.0;
        // Overflow and underflow to zero are out of range; a subnormal
        // value is kept.
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (ec != std::errc() || end != digits.data() + digits.size()) error(outOfRange + lexeme);
        Token t = makeToken(TokenType::FloatLiteral, std::move(lexeme));
        t.floatValue = value;
        return t;
    }
    int64_t value = 0;
    for (char c : lexeme)
        if (c != '_' && !accumulate(value, c - '0', 10)) error(outOfRange + lexeme);
    Token t = makeToken(TokenType::IntLiteral, std::move(lexeme));
    t.intValue = value;
    return t;
}

// 0x / 0b integers: the lexeme keeps prefix and separators; no digits at all
// is as wrong as a value beyond the signed 64-bit range.
Token Lexer::readPrefixedInteger() {
    uint64_t start = pos;
    int base = (peek(1) == 'x' || peek(1) == 'X') ? 16 : 2;
    advanceInLine(2);
    while (digitValue(peek(0), base) >= 0 || peek(0) == '_') advanceInLine(1);
    std::string lexeme = source.substr(start, pos - start);
    int64_t value = 0;
    bool anyDigit = false, fits = true;
    for (size_t i = 2; i < lexeme.size() && fits; ++i) {
        if (lexeme[i] == '_') continue;
        anyDigit = true;
        fits = accumulate(value, digitValue(lexeme[i], base), base);
    }
    if (!anyDigit || !fits) error("literal inteiro fora do intervalo representável: " + lexeme);
    Token t = makeToken(TokenType::IntLiteral, std::move(lexeme));
    t.intValue = value;
    return t;
}

// "..." with escapes; may span lines. An unknown escape keeps its byte.
// The escape \0 is refused where it stands: the program's strings would end
// at it.
Token Lexer::readString() {
    advanceInLine(1);
    std::string value;
    while (!atEnd()) {
        if (peek(0) == '\\' && peek(1) == '0')
            error("escape \\0 não é aceito em string (a string terminaria nele)");
        char c = advance();
        if (c == '"') return makeToken(TokenType::StringLiteral, std::move(value));
        if (c != '\\') {
            value += c;
            continue;
        }
        if (atEnd()) break;
        char e = advance();
        int v = escapeValue(e);
        value += v >= 0 ? static_cast<char>(v) : e;
    }
    error("string não terminada");
}

// """...""": the bytes between the delimiters, without escapes.
Token Lexer::readTripleQuotedString() {
    advanceInLine(3);
    uint64_t start = pos;
    for (;;) {
        if (atEnd()) error("string multilinha não terminada");
        if (peek(0) == '"' && peek(1) == '"' && peek(2) == '"') break;
        advance();
    }
    std::string value = source.substr(start, pos - start);
    advanceInLine(3);
    return makeToken(TokenType::StringLiteral, std::move(value));
}

// r"..." and r#"..."#: the bytes between the delimiters; in the second form
// a double quote not followed by '#' is content.
Token Lexer::readRawString() {
    bool hashed = peek(1) == '#';
    advanceInLine(hashed ? 3 : 2);
    uint64_t start = pos;
    for (;;) {
        if (atEnd()) error("raw string não terminada");
        if (peek(0) == '"' && (!hashed || peek(1) == '#')) break;
        advance();
    }
    std::string value = source.substr(start, pos - start);
    advanceInLine(hashed ? 2 : 1);
    return makeToken(TokenType::StringLiteral, std::move(value));
}

// 'c': exactly one byte, raw or escaped.
Token Lexer::readChar() {
    advanceInLine(1);
    if (atEnd()) error("char não terminado");
    char c = advance();
    if (c == '\\') {
        if (atEnd()) error("escape incompleto em char literal");
        char e = advance();
        int v = e == '\n' ? -1 : escapeValue(e);
        if (v < 0) error("escape char inválido");
        c = static_cast<char>(v);
    } else if (c == '\'') {
        error("char vazio");
    }
    if (!match('\'')) error("char não terminado");
    Token t = makeToken(TokenType::CharLiteral, std::string(1, c));
    t.intValue = static_cast<unsigned char>(c);
    return t;
}

} // namespace zelk
