// The driver's layout of a compile error: place, message, source line, caret.
#include <gtest/gtest.h>

#include "driver/diagnostics.h"
#include "temp_tree.h"

namespace zelk {
namespace {

TEST(FormatCompileError, Layout) {
    struct Case {
        int32_t line, column;
        const char* message;
        const char* source;
        const char* expected;
    };
    const Case cases[] = {
        {2, 3, "m.zelk:2:3: boom", "one\ntwo\n", "m.zelk:2:3: boom\ntwo\n  ^\n"},
        {1, 1, "m.zelk:1:1: boom", "one", "m.zelk:1:1: boom\none\n^\n"},
        {1, 0, "m.zelk:1: semantic", "one\n", "m.zelk:1: semantic\none\n^\n"},
        {1, 99, "m.zelk:1:99: past the end", "ab\r\n", "m.zelk:1:99: past the end\nab\n  ^\n"},
        {2, 1, "m.zelk:2:1: after the last line feed", "one\n", "m.zelk:2:1: after the last line feed\n"},
        {5, 1, "m.zelk:5:1: beyond", "one\n", "m.zelk:5:1: beyond\n"},
        {1, 1, "m.zelk:1:1: empty text", "", "m.zelk:1:1: empty text\n"},
        // Errors without a place get the compiled file's, and no line.
        {0, 0, "dedez: module 'x' not found", "one\n", "m.zelk:0:0: dedez: module 'x' not found\n"},
        {0, 0, "m.zelk: no Main\n", "one\n", "m.zelk: no Main\n\n"},
        // An error in an imported file keeps its own place and shows no
        // line of the compiled file.
        {1, 2, "lib.zelk:1:2: boom", "one\n", "lib.zelk:1:2: boom\n"},
        {1, 2, "m.zelk.zelk:1:2: boom", "one\n", "m.zelk.zelk:1:2: boom\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatCompileError(CompileError(c.line, c.column, c.message), c.source, "m.zelk"),
                  c.expected)
            << c.message;
    }
}

// What a terminal would not show as it is comes out as \xNN, in the message
// and in the quoted line, and the caret still stands under its byte: an
// escape takes four columns, a shown byte one.
TEST(FormatCompileError, UnprintableBytesAreEscaped) {
    using namespace std::string_literals;
    struct Case {
        int32_t column;
        std::string message, source, expected;
    };
    const Case cases[] = {
        {11, "m.zelk:1:11: erro: caractere inesperado '\0'"s, "int a = 1;\0"s,
         "m.zelk:1:11: erro: caractere inesperado '\\x00'\nint a = 1;\\x00\n" + std::string(10, ' ') + "^\n"},
        // Control bytes, DEL and broken UTF-8; well-formed UTF-8 and tabs
        // pass unchanged.
        {5, "m.zelk:1:5: x", "\x7f\x1b\xff@z", "m.zelk:1:5: x\n\\x7f\\x1b\\xff@z\n" + std::string(13, ' ') + "^\n"},
        {5, "m.zelk:1:5: é\tok", "\t\xc3\xa9 \x01x", "m.zelk:1:5: é\tok\n\t\xc3\xa9 \\x01x\n    ^\n"},
        // A C1 control character, a lone continuation byte, a truncated
        // sequence and a surrogate are escaped byte by byte.
        {1, "m.zelk:1:1: \xc2\x85 \x80 \xe2\x82 \xed\xa0\x80", "",
         "m.zelk:1:1: \\xc2\\x85 \\x80 \\xe2\\x82 \\xed\\xa0\\x80\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatCompileError(CompileError(1, c.column, c.message), c.source, "m.zelk"), c.expected);
}

// A long line is quoted only around the caret, each cut marked; a line of
// up to 200 columns is quoted whole.
TEST(FormatCompileError, LongLinesAreCutAroundTheCaret) {
    const std::string whole(200, 'a');
    EXPECT_EQ(formatCompileError(CompileError(1, 200, "m.zelk:1:200: e"), whole, "m.zelk"),
              "m.zelk:1:200: e\n" + whole + "\n" + std::string(199, ' ') + "^\n");
    const std::string line = std::string(5000, 'a') + "X" + std::string(5000, 'b');
    const std::string cut = "..." + std::string(100, 'a') + "X" + std::string(99, 'b') + "...";
    EXPECT_EQ(formatCompileError(CompileError(1, 5001, "m.zelk:1:5001: e"), line, "m.zelk"),
              "m.zelk:1:5001: e\n" + cut + "\n" + std::string(103, ' ') + "^\n");
    // Near either end only that end is cut.
    EXPECT_EQ(formatCompileError(CompileError(1, 1, "m.zelk:1:1: e"), line, "m.zelk"),
              "m.zelk:1:1: e\n" + std::string(100, 'a') + "...\n^\n");
    EXPECT_EQ(formatCompileError(CompileError(1, 10002, "m.zelk:1:10002: e"), line, "m.zelk"),
              "m.zelk:1:10002: e\n..." + std::string(100, 'b') + "\n" + std::string(103, ' ') + "^\n");
    // Escapes count their four columns toward the cut.
    const std::string zeros(1000, '\0');
    std::string shown;
    for (int i = 0; i < 25; ++i) shown += "\\x00";
    EXPECT_EQ(formatCompileError(CompileError(1, 1, "m.zelk:1:1: e"), zeros, "m.zelk"),
              "m.zelk:1:1: e\n" + shown + "...\n^\n");
}

// Read from the file, only the error's line and of it only the quoted part
// are read; the result is the one the whole text gives.
TEST(FormatCompileError, FromTheFileAsFromTheText) {
    TempTree t;
    const std::string longLine = std::string(3000, 'a') + "X" + std::string(3000, 'b');
    const std::string texts[] = {"one\ntwo\n", "ab\r\n", "one", "", "x\n\n" + longLine + "\r\nlast\n",
                                 std::string("a\0b", 3)};
    const std::pair<int32_t, int32_t> places[] = {{1, 1}, {2, 3}, {1, 99}, {3, 3001}, {3, 1}, {3, 6002},
                                                  {3, 9999}, {2, 1}, {4, 1}, {5, 1}, {9, 1}};
    for (const std::string& text : texts) {
        const std::string path = t.write("m.zelk", text);
        for (auto [line, column] : places) {
            const std::string message = path + ":" + std::to_string(line) + ":" + std::to_string(column) + ": e";
            const CompileError err(line, column, message);
            EXPECT_EQ(formatCompileErrorFromFile(err, path), formatCompileError(err, text, path))
                << line << ":" << column << " of " << text.substr(0, 20);
        }
    }
}

} // namespace
} // namespace zelk
