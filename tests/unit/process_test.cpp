// Child processes by argument vector: exit statuses, signals as 128 + N,
// programs that cannot start as 127, and arguments passed untouched.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include "driver/process.h"
#include "support/files.h"
#include "temp_tree.h"

namespace zelk {
namespace {

TEST(Process, StatusOfChild) {
    struct Case {
        std::vector<std::string> argv;
        int status;
    };
    const Case cases[] = {
        {{"true"}, 0},
        {{"sh", "-c", "exit 3"}, 3},
        {{"sh", "-c", "exit 255"}, 255},
        {{"sh", "-c", "kill -9 $$"}, 137},
        {{"sh", "-c", "kill -TERM $$"}, 143},
        {{"sh", "-c", "kill -SEGV $$"}, 128 + 11},
        {{"no-such-program-of-zelk"}, 127},
        {{"/no/such/dir/program"}, 127},
        {{}, 127},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.argv), c.status) << (c.argv.empty() ? "" : c.argv.back());
}

TEST(Process, FileThatCannotExecuteGives127) {
    TempTree t;
    std::string plain = t.write("not-a-program", "just text\n");
    EXPECT_EQ(run({plain}), 127);
    std::string garbage = t.write("garbage", "\x7f" "ELF broken");
    chmod(garbage.c_str(), 0755);
    EXPECT_EQ(run({garbage}), 127);
}

// No shell reads the arguments: quotes, blanks, ';' and '$' arrive as written.
TEST(Process, ArgumentsReachTheProgramVerbatim) {
    TempTree t;
    std::string out = t.path("out");
    const std::string tricky = "a \"b\" 'c'; $(false) `x` *";
    ASSERT_EQ(run({"sh", "-c", "printf '%s' \"$1\" > \"$2\"", "sh", tricky, out}), 0);
    EXPECT_EQ(readFile(out), tricky);
}

// What dedez printed before starting a program comes before what the
// program prints, even when standard output is a buffered file.
TEST(Process, OwnOutputIsFlushedBeforeTheChildStarts) {
    testing::internal::CaptureStdout();
    std::fputs("dedez: executing 'prog'...\n", stdout);
    EXPECT_EQ(run({"sh", "-c", "echo from the program"}), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "dedez: executing 'prog'...\nfrom the program\n");
}

TEST(Process, BareNamesStartInTheWorkingDirectory) {
    const std::pair<const char*, const char*> cases[] = {
        {"prog", "./prog"}, {"./prog", "./prog"}, {"out/prog", "out/prog"}, {"/bin/prog", "/bin/prog"},
    };
    for (const auto& [path, started] : cases) EXPECT_EQ(programPath(path), started) << path;
}

} // namespace
} // namespace zelk
