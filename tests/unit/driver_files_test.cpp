// The driver's file helpers: base names, whole-file writes, times, file
// identity and the newest-source walk that judges the runtime object.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "driver/driver_files.h"
#include "files.h"
#include "temp_tree.h"

namespace zelk {
namespace {

// Sets a file's modification time to `seconds` after the epoch.
void setMtime(const std::string& path, int64_t seconds) {
    // Both the access and the modification time get whole seconds and zero nanoseconds, so
    // fileMtimeNs has to give exactly seconds * 1000000000.
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    // A failed ASSERT_EQ leaves just this helper; the calling test records the failure and goes
    // on.
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

TEST(DriverFiles, BaseOf) {
    // The directory is cut off first, then the last extension: a.b.zelk keeps a.b, the dot of
    // dir.d starts no extension, and .zelk is all extension, which leaves an empty name.
    const std::pair<const char*, const char*> cases[] = {
        {"prog.zelk", "prog"},   {"src/prog.zelk", "prog"}, {"a.b.zelk", "a.b"},
        {"dir.d/prog", "prog"},  {"prog", "prog"},          {".zelk", ""},
        {"/x/y/z.s", "z"},       {"", ""},
    };
    for (const auto& [path, base] : cases) EXPECT_EQ(baseOf(path), base) << path;
}

TEST(DriverFiles, WriteFileTruncatesAndReportsFailure) {
    TempTree t;
    std::string path = t.write("out.s", "a much longer earlier text");
    // The length is given because the text holds a NUL. Writing a short text over a longer one
    // also shows that no old bytes remain behind it.
    ASSERT_TRUE(writeFile(path, std::string("x\0y", 3)));
    EXPECT_EQ(readFile(path), std::string("x\0y", 3));
    EXPECT_FALSE(writeFile(t.mkdir("dir"), "x"));
    EXPECT_FALSE(writeFile(t.path("missing/dir/out.s"), "x"));
}

TEST(DriverFiles, MtimeOfMissingFileIsNegative) {
    TempTree t;
    std::string path = t.write("a", "");
    setMtime(path, 1000);
    EXPECT_EQ(fileMtime(path), 1000);
    EXPECT_EQ(fileMtimeNs(path), int64_t{1000} * 1000000000);
    EXPECT_EQ(fileMtime(t.path("missing")), -1);
    EXPECT_EQ(fileMtimeNs(t.path("missing")), -1);
}

TEST(DriverFiles, SameFileFollowsIdentityNotSpelling) {
    TempTree t;
    std::string a = t.write("sub/a", "x");
    std::string b = t.write("b", "x");
    // a and b hold the same byte, so a comparison by content would fail the check that follows.
    EXPECT_TRUE(sameFile(a, t.root + "/sub/../sub/./a"));
    EXPECT_FALSE(sameFile(a, b));
    EXPECT_FALSE(sameFile(a, t.path("missing")));
    EXPECT_FALSE(sameFile(t.path("missing"), t.path("missing")));
}

TEST(DriverFiles, NewestSourceLeavesOutObjectsAndHonoursDepth) {
    TempTree t;
    // main.o is the newest at 900, so the expected 300 and 100 also show that it is passed over;
    // deep.c at 300 counts only when subdirectories are searched.
    setMtime(t.write("rt/main.c", ""), 100);
    setMtime(t.write("rt/main.o", ""), 900);
    setMtime(t.write("rt/core/deep.c", ""), 300);
    int64_t ns = 1000000000;
    EXPECT_EQ(newestSourceUnder(t.path("rt"), true), 300 * ns);
    EXPECT_EQ(newestSourceUnder(t.path("rt"), false), 100 * ns);
    EXPECT_EQ(newestSourceUnder(t.path("missing"), true), -1);
}

TEST(DriverFiles, RemoveAndMakeDirectories) {
    TempTree t;
    makeDirectories(t.path("build/cache"));
    EXPECT_TRUE(isDirectory(t.path("build/cache")));
    std::string f = t.write("build/cache/x.json", "x");
    removeFile(f);
    EXPECT_FALSE(fileExists(f));
    removeFile(f); // already gone: no failure
}

} // namespace
} // namespace zelk
