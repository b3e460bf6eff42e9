// Child processes by argument vector: exit statuses, signals as 128 + N,
// programs that cannot start as 127, and arguments passed untouched.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "driver/process.h"
#include "env_guard.h"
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

// A tool names its scratch files in a TMPDIR of its own, private, made in
// the TMPDIR dedez was given and gone with what it holds once the tool has
// ended; a program keeps dedez's TMPDIR.
TEST(Process, ToolsGetATmpdirOfTheirOwn) {
    TempTree t;
    const std::string base = t.mkdir("tmp");
    EnvGuard env;
    env.set("TMPDIR", base);
    const std::string seen = t.path("seen");
    const std::string script = "printf '%s %s' \"$TMPDIR\" \"$(stat -c %a \"$TMPDIR\")\" > \"$1\"; "
                               "mkdir \"$TMPDIR/sub\" && : > \"$TMPDIR/cc1.o\" && : > \"$TMPDIR/sub/cc2.o\"";
    ASSERT_EQ(run({"sh", "-c", script, "sh", seen}), 0);
    const std::string text = readFile(seen);
    const std::string dir = text.substr(0, text.find(' '));
    EXPECT_EQ(dirOf(dir), base) << text;
    EXPECT_NE(dir, base);
    EXPECT_EQ(text.substr(text.find(' ') + 1), "700");
    EXPECT_TRUE(std::filesystem::is_empty(base)) << "left: " << dir;

    std::string out;
    ASSERT_EQ(runCaptured({"sh", "-c", "printf '%s' \"$TMPDIR\""}, out), 0);
    EXPECT_EQ(dirOf(out), base);
    EXPECT_TRUE(std::filesystem::is_empty(base));

    ASSERT_EQ(run({"sh", "-c", "printf '%s' \"$TMPDIR\" > \"$1\"", "sh", seen}, Child::Program), 0);
    EXPECT_EQ(readFile(seen), base);
}

TEST(Process, BareNamesStartInTheWorkingDirectory) {
    const std::pair<const char*, const char*> cases[] = {
        {"prog", "./prog"}, {"./prog", "./prog"}, {"out/prog", "out/prog"}, {"/bin/prog", "/bin/prog"},
    };
    for (const auto& [path, started] : cases) EXPECT_EQ(programPath(path), started) << path;
}

} // namespace
} // namespace zelk
