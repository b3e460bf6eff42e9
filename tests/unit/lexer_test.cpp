/*
 * Runs source snippets through the Lexer and compares what comes out with expected text. lexAll
 * turns a token list into one line by calling describe on each token, so a table row pairs a
 * source with such a line; a second kind of row pairs a broken source with the exact message and
 * place of its CompileError. Further tests hold the keyword map against the token kinds, call it
 * from several threads and lex a long input. The last ones hand the Lexer a FILE instead of a
 * string and check how much it reads and that the tokens stay the same.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

#include "support/compile_error.h"
#include "syntax/lexer.h"
#include "case_names.h"

namespace zelk {
namespace {

// Backslash is doubled so that a real newline, shown as \n, can be told from a backslash followed
// by an n, shown as \\n. The loop variable is unsigned because a signed byte such as 0xC3 would be
// sign-extended and print as FFFFFFC3.
std::string printable(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c == '\n') out += "\\n";
        else if (c == '\\') out += "\\\\";
        else if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            // Backslash, x, two digits and the closing NUL take five of the eight bytes.
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else out += static_cast<char>(c);
    }
    return out;
}

// One token as "Kind(lexeme=value)@line:column"; the lexeme is shown only
// when it differs from the kind's fixed text, the value only for literals.
std::string describe(const Token& t) {
    std::string s(tokenTypeName(t.type));
    std::string detail;
    // An empty string literal adds nothing here and prints as plain StringLiteral, while the
    // three-dot spelling of DotDot prints as DotDot(...).
    if (t.lexeme != tokenText(t.type)) detail = printable(t.lexeme);
    // Spelling and value are both shown, as in 1_000=1000, so a wrong conversion cannot hide
    // behind a right lexeme.
    if (t.type == TokenType::IntLiteral || t.type == TokenType::CharLiteral)
        detail += "=" + std::to_string(t.intValue);
    if (t.type == TokenType::FloatLiteral) {
        char buf[40];
        // Seventeen significant digits tell any two different doubles apart, which is why 0.1
        // appears as 0.10000000000000001 in the Numbers table.
        std::snprintf(buf, sizeof buf, "=%.17g", t.floatValue);
        detail += buf;
    } else {
        // A check on the side: a token of another kind must leave this field at zero. It has to be
        // EXPECT, because a fatal ASSERT returns void and this function returns a string.
        EXPECT_EQ(t.floatValue, 0.0) << s;
    }
    if (t.type != TokenType::IntLiteral && t.type != TokenType::CharLiteral) {
        EXPECT_EQ(t.intValue, 0) << s;
    }
    if (!detail.empty()) s += "(" + detail + ")";
    // Names and literals are expected at the column just past their last byte, punctuation at its
    // first. In "a+b" the name a ends at 1:2 and the plus begins there, so both print 1:2.
    return s + "@" + std::to_string(t.line) + ":" + std::to_string(t.column);
}

// A CompileError is not caught here, so a source that ought to lex but does not fails its test
// through the exception.
std::string lexAll(const std::string& src) {
    std::string out;
    for (const Token& t : Lexer(src, "f.zelk").tokenize()) {
        if (!out.empty()) out += " ";
        out += describe(t);
    }
    return out;
}

struct TokenCase {
    std::string source;
    std::string tokens;
};

// Holds no state and only fixes the row type; the one TEST_P body below runs for five tables.
class LexerTokens : public ::testing::TestWithParam<TokenCase> {};

TEST_P(LexerTokens, Tokens) {
    EXPECT_EQ(lexAll(GetParam().source), GetParam().tokens) << printable(GetParam().source);
}

INSTANTIATE_TEST_SUITE_P(Positions, LexerTokens, ::testing::Values(
    TokenCase{"", "EndOfFile@1:1"},
    TokenCase{"\xEF\xBB\xBF", "EndOfFile@1:1"},
    TokenCase{"\xEF\xBB\xBFx", "Identifier(x)@1:2"
                               " EndOfFile@1:2"},
    TokenCase{"x\xEF\xBB\xBF", "Identifier(x\\xEF\\xBB\\xBF)@1:5 EndOfFile@1:5"},
    TokenCase{"a+b", "Identifier(a)@1:2 Plus@1:2 Identifier(b)@1:4 EndOfFile@1:4"},
    TokenCase{"a\n", "Identifier(a)@1:2 EndOfFile@2:1"},
    TokenCase{"a\r\n\tb", "Identifier(a)@1:2 Identifier(b)@2:3 EndOfFile@2:3"},
    TokenCase{"\v\f x // c\n  y", "Identifier(x)@1:5 Identifier(y)@2:4 EndOfFile@2:4"},
    TokenCase{"x /* a\nb */ y", "Identifier(x)@1:2 Identifier(y)@2:7 EndOfFile@2:7"},
    TokenCase{"/* a /* b */ c */", "Identifier(c)@1:15 Star@1:16 Slash@1:17 EndOfFile@1:18"},
    TokenCase{"a /", "Identifier(a)@1:2 Slash@1:3 EndOfFile@1:4"},
    TokenCase{"// only", "EndOfFile@1:8"},
    TokenCase{"\xC3\xA9t\xC3\xA9 _x1", "Identifier(\\xC3\\xA9t\\xC3\\xA9)@1:6 Identifier(_x1)@1:10"
                                       " EndOfFile@1:10"}
),
    [](const auto& info) { return caseName({info.param.source}); });

// The longest known operator wins, read from the left: "--->" is -- and then ->, and four dots are
// ... and then a single dot. Spellings such as <<=, ::, ** and &= are no operators of their own
// and fall apart into shorter tokens.
INSTANTIATE_TEST_SUITE_P(Punctuation, LexerTokens, ::testing::Values(
    TokenCase{"( ) { } [ ] , ; : @ ^ ~", "LParen@1:1 RParen@1:3 LBrace@1:5 RBrace@1:7 LBracket@1:9"
              " RBracket@1:11 Comma@1:13 Semicolon@1:15 Colon@1:17 At@1:19 Caret@1:21 Tilde@1:23"
              " EndOfFile@1:24"},
    TokenCase{"! != % %= * *= / /= & && | ||", "Bang@1:1 NotEqual@1:3 Percent@1:6 PercentAssign@1:8"
              " Star@1:11 StarAssign@1:13 Slash@1:16 SlashAssign@1:18 Amp@1:21 AndAnd@1:23"
              " Pipe@1:26 OrOr@1:28 EndOfFile@1:30"},
    TokenCase{"+ ++ += - -- -= ->", "Plus@1:1 PlusPlus@1:3 PlusAssign@1:6 Minus@1:9"
              " MinusMinus@1:11 MinusAssign@1:14 Arrow@1:17 EndOfFile@1:19"},
    TokenCase{"= == => < << <= > >> >=", "Assign@1:1 EqualEqual@1:3 FatArrow@1:6 Less@1:9"
              " ShiftLeft@1:11 LessEqual@1:14 Greater@1:17 ShiftRight@1:19 GreaterEqual@1:22"
              " EndOfFile@1:24"},
    TokenCase{"? ?. ?? ?[", "Question@1:1 QuestionDot@1:3 QuestionQuestion@1:6 QuestionBracket@1:9"
              " EndOfFile@1:11"},
    TokenCase{". .. ... ....", "Dot@1:1 DotDot@1:3 DotDot(...)@1:6 DotDot(...)@1:10 Dot@1:13"
              " EndOfFile@1:14"},
    TokenCase{"<<= >>= ::**&=|=^=", "ShiftLeft@1:1 Assign@1:3 ShiftRight@1:5 Assign@1:7"
              " Colon@1:9 Colon@1:10 Star@1:11 Star@1:12 Amp@1:13 Assign@1:14 Pipe@1:15"
              " Assign@1:16 Caret@1:17 Assign@1:18 EndOfFile@1:19"},
    TokenCase{"--->", "MinusMinus@1:1 Arrow@1:3 EndOfFile@1:5"}
),
    [](const auto& info) { return caseName({info.param.source}); });

// A dot or an e joins a number only when digits follow, so "1." is 1 and a dot, "1..5" keeps its
// range operator and "2ex" is 2 and a name. A digit outside the base ends the literal: 0b102 gives
// 2 and then another 2. Tiny values such as 1e-310 and a true zero such as 0e-400 are accepted,
// unlike 1e-400 in the error table.
INSTANTIATE_TEST_SUITE_P(Numbers, LexerTokens, ::testing::Values(
    TokenCase{"007", "IntLiteral(007=7)@1:4 EndOfFile@1:4"},
    TokenCase{"1_000 1_ 1__0", "IntLiteral(1_000=1000)@1:6 IntLiteral(1_=1)@1:9"
              " IntLiteral(1__0=10)@1:14 EndOfFile@1:14"},
    TokenCase{"9223372036854775807", "IntLiteral(9223372036854775807=9223372036854775807)@1:20"
              " EndOfFile@1:20"},
    TokenCase{"0x1F 0XfF 0b101 0B1_0", "IntLiteral(0x1F=31)@1:5 IntLiteral(0XfF=255)@1:10"
              " IntLiteral(0b101=5)@1:16 IntLiteral(0B1_0=2)@1:22 EndOfFile@1:22"},
    TokenCase{"0x7FFF_FFFF_FFFF_FFFF", "IntLiteral(0x7FFF_FFFF_FFFF_FFFF=9223372036854775807)@1:22"
              " EndOfFile@1:22"},
    TokenCase{"0b102", "IntLiteral(0b10=2)@1:5 IntLiteral(2=2)@1:6 EndOfFile@1:6"},
    TokenCase{"1e5 1E+5 2.5e-1", "FloatLiteral(1e5=100000)@1:4 FloatLiteral(1E+5=100000)@1:9"
              " FloatLiteral(2.5e-1=0.25)@1:16 EndOfFile@1:16"},
    TokenCase{"1_0.2_5", "FloatLiteral(1_0.2_5=10.25)@1:8 EndOfFile@1:8"},
    TokenCase{"2ex", "IntLiteral(2=2)@1:2 Identifier(ex)@1:4 EndOfFile@1:4"},
    TokenCase{"1.5e+", "FloatLiteral(1.5=1.5)@1:4 Identifier(e)@1:5 Plus@1:5 EndOfFile@1:6"},
    TokenCase{"1e_5", "IntLiteral(1=1)@1:2 Identifier(e_5)@1:5 EndOfFile@1:5"},
    TokenCase{".5", "Dot@1:1 IntLiteral(5=5)@1:3 EndOfFile@1:3"},
    TokenCase{"1.", "IntLiteral(1=1)@1:2 Dot@1:2 EndOfFile@1:3"},
    TokenCase{"1..5", "IntLiteral(1=1)@1:2 DotDot@1:2 IntLiteral(5=5)@1:5 EndOfFile@1:5"},
    TokenCase{"t.0.1", "Identifier(t)@1:2 Dot@1:2 FloatLiteral(0.1=0.10000000000000001)@1:6"
              " EndOfFile@1:6"},
    TokenCase{"1e-310", "FloatLiteral(1e-310=9.9999999999999694e-311)@1:7 EndOfFile@1:7"},
    TokenCase{"0e-400", "FloatLiteral(0e-400=0)@1:7 EndOfFile@1:7"}
),
    [](const auto& info) { return caseName({info.param.source}); });

// The lexeme of a string is its decoded content without quotes. An unknown escape loses only its
// backslash, so \q gives q and \x41 gives x41. Triple-quoted and raw strings keep backslashes as
// written, and a carriage return inside triple quotes stays. The prefix r counts only when it
// touches the quote or its single #. A char holds one byte, valued 0 to 255.
INSTANTIATE_TEST_SUITE_P(Strings, LexerTokens, ::testing::Values(
    TokenCase{"\"ab\" x", "StringLiteral(ab)@1:5 Identifier(x)@1:7 EndOfFile@1:7"},
    TokenCase{"\"\"", "StringLiteral@1:3 EndOfFile@1:3"},
    TokenCase{R"("\"\'\\\a\b\f\n\r\t\v")",
              "StringLiteral(\"'\\\\\\x07\\x08\\x0C\\n\\x0D\\x09\\x0B)@1:23 EndOfFile@1:23"},
    TokenCase{R"("\q\x41")", "StringLiteral(qx41)@1:9 EndOfFile@1:9"},
    TokenCase{"\"a\\\nb\nc\"", "StringLiteral(a\\nb\\nc)@3:3 EndOfFile@3:3"},
    TokenCase{"\"\"\"a\"\"\"", "StringLiteral(a)@1:8 EndOfFile@1:8"},
    TokenCase{"\"\"\"\n x\\n\r\n\"\"\"", "StringLiteral(\\n x\\\\n\\x0D\\n)@3:4 EndOfFile@3:4"},
    TokenCase{"\"\"x", "StringLiteral@1:3 Identifier(x)@1:4 EndOfFile@1:4"},
    TokenCase{R"(r"a\n" r#"say "hi"!"#)", "StringLiteral(a\\\\n)@1:7"
              " StringLiteral(say \"hi\"!)@1:22 EndOfFile@1:22"},
    TokenCase{"r \"x\" rx", "Identifier(r)@1:2 StringLiteral(x)@1:6 Identifier(rx)@1:9"
              " EndOfFile@1:9"},
    TokenCase{"'a' '\\0' '\n' '\\''", "CharLiteral(a=97)@1:4 CharLiteral(\\x00=0)@1:9"
              " CharLiteral(\\n=10)@2:2 CharLiteral('=39)@2:7 EndOfFile@2:7"},
    TokenCase{"'\xFF'", "CharLiteral(\\xFF=255)@1:4 EndOfFile@1:4"}
),
    [](const auto& info) { return caseName({info.param.source}); });

// Keywords match by whole word and exact case: Ok is one and ok is a name, u64 is one and u128 is
// a name.
INSTANTIATE_TEST_SUITE_P(Words, LexerTokens, ::testing::Values(
    TokenCase{"Class CLASS ok some none err", "Identifier(Class)@1:6 Identifier(CLASS)@1:12"
              " Identifier(ok)@1:15 Identifier(some)@1:20 Identifier(none)@1:25"
              " Identifier(err)@1:29 EndOfFile@1:29"},
    TokenCase{"Ok Err Some None", "KwOk@1:3 KwErr@1:7 KwSome@1:12 KwNone@1:17 EndOfFile@1:17"},
    TokenCase{"u8 u64 u128 i32 uint", "KwU8@1:3 KwU64@1:7 Identifier(u128)@1:12"
              " Identifier(i32)@1:16 Identifier(uint)@1:21 EndOfFile@1:21"},
    TokenCase{"true false null", "KwTrue@1:5 KwFalse@1:11 KwNull@1:16 EndOfFile@1:16"},
    TokenCase{"threadlocal compiletime classes", "KwThreadlocal@1:12 KwCompiletime@1:24"
              " Identifier(classes)@1:32 EndOfFile@1:32"}
),
    [](const auto& info) { return caseName({info.param.source}); });

// A source or message that contains a NUL must be built with an explicit length or by appending
// the character, since a plain C literal would be cut off there.
struct ErrorCase {
    std::string source;
    std::string message; // after "f.zelk:"
};

// The message of a NUL byte at the place "line:column".
std::string nulAt(const char* place) { return std::string(place) + ": erro: caractere inesperado '" + '\0' + "'"; }

class LexerErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(LexerErrors, Message) {
    try {
        Lexer(GetParam().source, "f.zelk").tokenize();
        // Reached only when nothing was thrown; without it a source that is wrongly accepted would
        // pass in silence.
        FAIL() << "no error for " << printable(GetParam().source);
    } catch (const CompileError& e) {
        EXPECT_EQ(e.message, "f.zelk:" + GetParam().message);
        std::string place = std::to_string(e.line) + ":" + std::to_string(e.column) + ":";
        // The numeric fields must agree with the text. The closing colon in place matters: "1:2:"
        // does not match a message that starts with "1:22:", while "1:2" would.
        EXPECT_EQ(GetParam().message.compare(0, place.size(), place), 0)
            << "position fields " << place << " vs text " << GetParam().message;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LexerErrors, ::testing::Values(
    ErrorCase{"x /* a\n", "2:1: erro: comentário /* não fechado"},
    ErrorCase{"/*/", "1:4: erro: comentário /* não fechado"},
    ErrorCase{"a # b", "1:3: erro: caractere inesperado '#'"},
    ErrorCase{"$", "1:1: erro: caractere inesperado '$'"},
    ErrorCase{"`", "1:1: erro: caractere inesperado '`'"},
    ErrorCase{"\\", "1:1: erro: caractere inesperado '\\'"},
    ErrorCase{std::string("a\0", 2), nulAt("1:2")},
    // A NUL byte inside a literal or a comment is refused at its place too.
    ErrorCase{std::string("\"ab\0cd\"", 7), nulAt("1:4")},
    ErrorCase{std::string("\"a\\\0\"", 5), nulAt("1:4")},
    ErrorCase{std::string("\"\"\"\nx\0\"\"\"", 9), nulAt("2:2")},
    ErrorCase{std::string("r\"\0\"", 4), nulAt("1:3")},
    ErrorCase{std::string("'\0'", 3), nulAt("1:2")},
    ErrorCase{std::string("x // c\0\ny", 9), nulAt("1:7")},
    ErrorCase{std::string("/* \n \0 */", 9), nulAt("2:2")},
    // So is the escape that would put one into a string.
    ErrorCase{R"(x = "ab\0c")", "1:8: erro: escape \\0 não é aceito em string (a string terminaria nele)"},
    ErrorCase{"\x7F", "1:1: erro: caractere inesperado '\x7F'"},
    ErrorCase{"r##\"x\"##", "1:2: erro: caractere inesperado '#'"},
    ErrorCase{"0x", "1:3: erro: literal inteiro fora do intervalo representável: 0x"},
    ErrorCase{"0x_", "1:4: erro: literal inteiro fora do intervalo representável: 0x_"},
    ErrorCase{"0b2", "1:3: erro: literal inteiro fora do intervalo representável: 0b"},
    ErrorCase{"0x8000_0000_0000_0000",
              "1:22: erro: literal inteiro fora do intervalo representável: 0x8000_0000_0000_0000"},
    ErrorCase{"x 9223372036854775808",
              "1:22: erro: literal numérico fora do intervalo representável: 9223372036854775808"},
    ErrorCase{"99999999999999999999999",
              "1:24: erro: literal numérico fora do intervalo representável: 99999999999999999999999"},
    ErrorCase{"1e400", "1:6: erro: literal numérico fora do intervalo representável: 1e400"},
    ErrorCase{"1e-400", "1:7: erro: literal numérico fora do intervalo representável: 1e-400"},
    ErrorCase{"\"abc", "1:5: erro: string não terminada"},
    ErrorCase{"\"a\nb\\", "2:3: erro: string não terminada"},
    ErrorCase{"\"\"\"a\"\"\"\"", "1:9: erro: string não terminada"},
    ErrorCase{"\"\"\"", "1:4: erro: string multilinha não terminada"},
    ErrorCase{"\"\"\"a\n\"\"", "2:3: erro: string multilinha não terminada"},
    ErrorCase{"r\"abc", "1:6: erro: raw string não terminada"},
    ErrorCase{"r#\"a\"", "1:6: erro: raw string não terminada"},
    ErrorCase{"'", "1:2: erro: char não terminado"},
    ErrorCase{"'ab'", "1:3: erro: char não terminado"},
    ErrorCase{"'a", "1:3: erro: char não terminado"},
    ErrorCase{"'\xC3\xA9'", "1:3: erro: char não terminado"},
    ErrorCase{"'\\", "1:3: erro: escape incompleto em char literal"},
    ErrorCase{"'\\q'", "1:4: erro: escape char inválido"},
    ErrorCase{"'\\\n'", "2:1: erro: escape char inválido"},
    ErrorCase{"'''", "1:3: erro: char vazio"}
),
    [](const auto& info) { return caseName({info.param.source}); });

// A plain TEST, so it takes no parameter and does not use the fixture class of the same name.
TEST(LexerErrors, FileNameOpensTheText) {
    try {
        // The literal is split because d is a hexadecimal digit and would otherwise be read as
        // part of the \xB3 escape.
        Lexer("\n  #", "dir/m\xC3\xB3" "dulo.zelk").tokenize();
        FAIL();
    } catch (const CompileError& e) {
        EXPECT_EQ(e.message, "dir/m\xC3\xB3" "dulo.zelk:2:3: erro: caractere inesperado '#'");
    }
}

// The loop shows that each keyword kind has its word in the map, and the size check notices an
// entry added or lost. Adding a keyword means changing the count here and in
// FirstUseFromManyThreads.
TEST(KeywordTable, EveryKeywordLexesToItsKind) {
    const auto& map = keywordMap();
    ASSERT_EQ(map.size(), 88u);
    // Walks the kinds by number, so the keywords must stay one unbroken block from KwPublic to
    // KwVoid; another kind placed between them would fail the lookup.
    for (int i = static_cast<int>(TokenType::KwPublic); i <= static_cast<int>(TokenType::KwVoid); ++i) {
        TokenType t = static_cast<TokenType>(i);
        std::string text(tokenText(t));
        auto it = map.find(text);
        ASSERT_NE(it, map.end()) << text;
        EXPECT_EQ(it->second, t) << text;
        EXPECT_EQ(wordType(text), t) << text;
        std::vector<Token> tokens = Lexer(text, "f.zelk").tokenize();
        // The word itself and EndOfFile; fatal, because the next lines index the vector.
        ASSERT_EQ(tokens.size(), 2u);
        EXPECT_EQ(tokens[0].type, t);
        EXPECT_EQ(tokens[0].lexeme, text);
    }
}

// Pins the numeric value of some kinds. An enumerator inserted ahead of them shifts the numbers
// and fails here even if the lexer still works.
TEST(KeywordTable, NumbersAndNames) {
    EXPECT_EQ(keywordMap().at("class"), TokenType::KwClass);
    EXPECT_EQ(static_cast<int>(keywordMap().at("return")), 36);
    EXPECT_EQ(static_cast<int>(keywordMap().at("Some")), 69);
    EXPECT_EQ(static_cast<int>(keywordMap().at("extern")), 80);
    EXPECT_EQ(static_cast<int>(keywordMap().at("void")), 92);
    EXPECT_EQ(tokenTypeName(TokenType::KwThreadlocal), "KwThreadlocal");
    EXPECT_EQ(tokenTypeName(TokenType::QuestionBracket), "QuestionBracket");
    EXPECT_EQ(tokenText(TokenType::QuestionBracket), "?[");
    EXPECT_EQ(tokenText(TokenType::IntLiteral), "");
    // Near misses: the empty word, a keyword cut short or extended, another case, and bytes beyond
    // ASCII.
    for (const char* w : {"", "a", "classy", "clas", "Void", "threadlocals", "x\xC3\xA9"})
        EXPECT_EQ(wordType(w), TokenType::Identifier) << w;
}

TEST(KeywordTable, FirstUseFromManyThreads) {
    std::vector<std::thread> threads;
    // Each thread writes only its own element and the vector is not resized, so the writes need no
    // lock. The elements start at 0, which no correct result equals.
    std::vector<size_t> sizes(8);
    for (size_t i = 0; i < sizes.size(); ++i)
        threads.emplace_back([&sizes, i] { sizes[i] = keywordMap().size(); });
    // Joining comes before the reads below, and a thread still joinable when destroyed would end
    // the program.
    for (auto& t : threads) t.join();
    for (size_t s : sizes) EXPECT_EQ(s, 88u);
}

TEST(Lexer, LargeInputStaysLinear) {
    std::string line = "var x_1 = foo(a, 0x1F, 2.5e3, \"s\\n\", 'c') >= b ?? c; // note\n";
    std::string src;
    for (int i = 0; i < 20000; ++i) src += line;
    std::vector<Token> tokens = Lexer(src, "f.zelk").tokenize();
    // Each line gives 20 tokens, the comment none, and one EndOfFile closes the list: 400001 in
    // all. No time is measured; quadratic work would show as a very slow run.
    EXPECT_EQ(tokens.size(), 20000u * 20 + 1);
    EXPECT_EQ(tokens.back().line, 20001);
}

// A stream of `size` NUL bytes that counts what is read of it, without
// holding any of it.
struct NulStream {
    uint64_t size = 0, served = 0;

    static ssize_t read(void* cookie, char* buf, size_t n) {
        auto* s = static_cast<NulStream*>(cookie);
        // Never more than what remains; once served reaches size this is 0, which stdio takes as
        // end of file.
        size_t k = static_cast<size_t>(std::min<uint64_t>(n, s->size - s->served));
        std::memset(buf, 0, k);
        s->served += k;
        return static_cast<ssize_t>(k);
    }
};

// An error at the first byte of a huge file is reported having read one
// piece of it.
TEST(Lexer, ReadsAFileOnlyAsFarAsItScans) {
    NulStream stream{uint64_t(1200) << 20};
    // The four slots are read, write, seek and close. With no seek function the stream can only be
    // read forwards, and its length has to reach the Lexer as an argument.
    cookie_io_functions_t io{&NulStream::read, nullptr, nullptr, nullptr};
    std::FILE* f = fopencookie(&stream, "r", io);
    ASSERT_NE(f, nullptr);
    try {
        Lexer(f, stream.size, "f.zelk").tokenize();
        ADD_FAILURE() << "no error";
    } catch (const CompileError& e) {
        EXPECT_EQ(e.message, std::string("f.zelk:1:1: erro: caractere inesperado '") + '\0' + "'");
    }
    // Counts what stdio asked for, buffering included: at most 1 MiB out of 1200.
    EXPECT_LE(stream.served, uint64_t(1) << 20);
}

// Read in pieces, a file gives the tokens its text gives: tokens, strings,
// comments and a byte-order mark across the boundaries of the pieces.
TEST(Lexer, FileInPiecesLexesAsItsText) {
    std::string src = "\xEF\xBB\xBF";
    // The changing digits and the 0 to 60 spaces vary the length of each round, so piece
    // boundaries fall at different places within the tokens. The newline in the block comment
    // makes each round span two lines, which tests line counting as well.
    for (int i = 0; src.size() < (size_t(3) << 20); ++i)
        src += "var name_" + std::to_string(i) + " = \"s " + std::to_string(i * 7) + "\\n\" + 0x1F + 2.5e3; /* c\n */" +
               std::string(static_cast<size_t>(i % 61), ' ') + "// tail\n";
    // mkstemp overwrites the six X in place, so this must be a writable array and not a pointer to
    // a literal.
    char path[] = "/tmp/zelk_lexer_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, src.data(), src.size()), static_cast<ssize_t>(src.size()));
    close(fd);
    std::vector<Token> fromText = Lexer(src, "f.zelk").tokenize();
    std::vector<Token> fromFile = Lexer(std::fopen(path, "rb"), src.size(), "f.zelk").tokenize();
    // Removed before the comparisons, since a failing ASSERT leaves the test at once and would
    // leave the file behind.
    unlink(path);
    ASSERT_EQ(fromFile.size(), fromText.size());
    // Stops at the first difference; after one slip the remaining tokens would mostly differ too
    // and flood the output.
    for (size_t i = 0; i < fromText.size(); ++i) ASSERT_EQ(describe(fromFile[i]), describe(fromText[i])) << i;
}

} // namespace
} // namespace zelk
