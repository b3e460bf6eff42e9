// The driver's layout of a compile error: place, message, source line, caret.
#include <gtest/gtest.h>

#include "driver/diagnostics.h"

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

} // namespace
} // namespace zelk
