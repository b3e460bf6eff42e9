// The file and path helpers every stage uses.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "support/files.h"
#include "temp_tree.h"

namespace zelk {
namespace {

TEST(Files, DirOf) {
    // The cut is at the last slash. /main.zelk gives an empty directory, so putting "/main.zelk"
    // behind it yields the same path again, while a path without a slash gives ".". A backslash is
    // an ordinary character, so a\b.zelk has no directory part.
    const std::pair<const char*, const char*> cases[] = {
        {"main.zelk", "."},        {"src/main.zelk", "src"}, {"/main.zelk", ""},
        {"a/b/c.zelk", "a/b"},     {"a\\b.zelk", "."},       {"dir/", "dir"},
        {"", "."},
    };
    for (const auto& [path, dir] : cases) EXPECT_EQ(dirOf(path), dir) << path;
}

TEST(Files, StaysInside) {
    // Counting the depth gives the expected values: a/../../x.zelk goes to 1, 0 and then -1, so it
    // leaves, while a/.. comes back to 0 and is still inside. An absolute path is outside.
    const std::pair<const char*, bool> cases[] = {
        {"lib.zelk", true},     {"src/main.zelk", true}, {"./src/../main.zelk", true},
        {"", true},             {".", true},             {"a/..", true},
        {"../x.zelk", false},   {"..", false},           {"a/../../x.zelk", false},
        {"/etc/x.zelk", false}, {"src/../../x", false},  {"..\\x.zelk", true}, // one name here
    };
    for (const auto& [path, inside] : cases) EXPECT_EQ(staysInside(path), inside) << path;
}

TEST(Files, ExistenceMeansARegularFile) {
    TempTree t;
    std::string file = t.write("a.zelk", "x");
    std::string dir = t.mkdir("sub");
    EXPECT_TRUE(fileExists(file));
    EXPECT_FALSE(fileExists(dir));
    EXPECT_FALSE(fileExists(t.path("missing.zelk")));
    EXPECT_TRUE(isDirectory(dir));
    EXPECT_FALSE(isDirectory(file));
}

TEST(Files, ReadsBytesAndTellsEmptyFromUnreadable) {
    TempTree t;
    std::string text;
    // The length is given because construction from the pointer alone would stop at the NUL after
    // b. The 8 counts the seven written bytes and the literal's own terminator.
    const std::string bytes("a\r\nb\0c\xff", 8);
    EXPECT_TRUE(readWholeFile(t.write("bytes.zelk", bytes), text));
    EXPECT_EQ(text, bytes);
    EXPECT_TRUE(readWholeFile(t.write("empty.zelk", ""), text));
    EXPECT_EQ(text, "");
    EXPECT_FALSE(readWholeFile(t.path("missing.zelk"), text));
    EXPECT_FALSE(readWholeFile(t.mkdir("dir"), text));
    // readFile has no way to report a failure: a directory reads like an empty file. A caller that
    // must tell the two apart needs readWholeFile.
    EXPECT_EQ(readFile(t.mkdir("dir2")), "");
}


// Sets a file's modification time to `seconds` after the epoch.
void setMtime(const std::string& path, int64_t seconds) {
    // Zero nanoseconds in both entries keep the expected nanosecond times exact.
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

TEST(Files, BaseOf) {
    // A dot in a directory name starts no extension: dir.d/prog gives prog, while a.b.zelk loses
    // just its last part.
    const std::pair<const char*, const char*> cases[] = {
        {"prog.zelk", "prog"},   {"src/prog.zelk", "prog"}, {"a.b.zelk", "a.b"},
        {"dir.d/prog", "prog"},  {"prog", "prog"},          {".zelk", ""},
        {"/x/y/z.s", "z"},       {"", ""},
    };
    for (const auto& [path, base] : cases) EXPECT_EQ(baseOf(path), base) << path;
}

TEST(Files, WriteFileTruncatesAndReportsFailure) {
    TempTree t;
    std::string path = t.write("out.s", "a much longer earlier text");
    ASSERT_TRUE(writeFile(path, std::string("x\0y", 3)));
    EXPECT_EQ(readFile(path), std::string("x\0y", 3));
    // A directory cannot be opened for writing, and in the next check the missing parent
    // directories are not created on the way.
    EXPECT_FALSE(writeFile(t.mkdir("dir"), "x"));
    EXPECT_FALSE(writeFile(t.path("missing/dir/out.s"), "x"));
}

// Threads of one process asking for files of one stem each get their own,
// and a name taken by an earlier process is stepped over.
TEST(Files, UniqueFilesNeverShareAName) {
    TempTree t;
    const std::string stem = t.path("prog.tmp");
    const std::string taken = createUniqueFile(stem, ".s");
    ASSERT_FALSE(taken.empty());
    EXPECT_TRUE(taken.starts_with(stem + "." + std::to_string(getpid()) + "-")) << taken;
    EXPECT_TRUE(taken.ends_with(".s")) << taken;
    removeFile(taken);
    // The next numbers, as if an earlier process with this pid had left them.
    const std::string prefix = stem + "." + std::to_string(getpid()) + "-";
    // The number sits between the prefix and the two characters of ".s": for a name that ends in
    // -7.s, n is 7.
    const size_t at = prefix.size(), n = std::stoul(taken.substr(at, taken.size() - at - 2));
    // Occupies n + 1 to n + 3, so threads that count on from n meet three existing files before
    // the first free name.
    for (size_t k = n + 1; k < n + 4; ++k) ASSERT_TRUE(writeFile(prefix + std::to_string(k) + ".s", "old"));
    // Sized before the threads start, so each thread writes an element of its own and the vector
    // does not reallocate under them.
    std::vector<std::string> names(64);
    std::vector<std::thread> threads;
    for (std::string& name : names) threads.emplace_back([&] { name = createUniqueFile(stem, ".s"); });
    for (std::thread& th : threads) th.join();
    std::set<std::string> distinct(names.begin(), names.end());
    EXPECT_EQ(distinct.size(), names.size());
    // One of the occupied files would read as "old"; a newly created one is empty.
    for (const std::string& name : names) EXPECT_EQ(readFile(name), "") << name; // none reused
    EXPECT_EQ(createUniqueFile(t.path("missing/prog.tmp"), ".s"), "");
}

// Concurrent writers of one file each replace it whole: it always reads as
// one of the texts, and no temporary stays behind.
TEST(Files, ReplaceFileIsWholeUnderConcurrentWriters) {
    TempTree t;
    const std::string path = t.path("build/cache/app.json");
    makeDirectories(t.path("build/cache"));
    std::vector<std::string> texts;
    // Eight texts of 1000 to 1259 bytes, each with its own letter and length, so a mixture or a
    // cut text equals none of them.
    for (int i = 0; i < 8; ++i) texts.push_back(std::string(static_cast<size_t>(1000 + 37 * i), char('a' + i)));
    std::vector<std::thread> threads;
    // The captured reference names the element in texts, which no longer grows, so it stays valid
    // until the join.
    for (const std::string& text : texts)
        threads.emplace_back([&] {
            for (int round = 0; round < 50; ++round) EXPECT_TRUE(replaceFile(path, text));
        });
    std::set<std::string> seen;
    for (int look = 0; look < 200; ++look) seen.insert(readFile(path));
    for (std::thread& th : threads) th.join();
    // Read once more after the join, so that there is a finished text to check even if the earlier
    // looks all came too soon.
    seen.insert(readFile(path));
    seen.erase(""); // not yet written
    for (const std::string& text : seen)
        EXPECT_NE(std::find(texts.begin(), texts.end(), text), texts.end()) << text.size() << " bytes, mixed";
    // A temporary left behind would show up as a second entry.
    EXPECT_EQ(sourcesUnder(t.path("build/cache"), false), std::vector<std::string>{path});
    EXPECT_FALSE(replaceFile(t.path("missing/app.json"), "x"));
}

TEST(Files, MtimeOfMissingFileIsNegative) {
    TempTree t;
    std::string path = t.write("a", "");
    setMtime(path, 1000);
    EXPECT_EQ(fileMtime(path), 1000);
    EXPECT_EQ(fileMtimeNs(path), int64_t{1000} * 1000000000);
    EXPECT_EQ(fileMtime(t.path("missing")), -1);
    EXPECT_EQ(fileMtimeNs(t.path("missing")), -1);
}

TEST(Files, SameFileFollowsIdentityNotSpelling) {
    TempTree t;
    std::string a = t.write("sub/a", "x");
    std::string b = t.write("b", "x");
    EXPECT_TRUE(sameFile(a, t.root + "/sub/../sub/./a"));
    EXPECT_FALSE(sameFile(a, b));
    EXPECT_FALSE(sameFile(a, t.path("missing")));
    EXPECT_FALSE(sameFile(t.path("missing"), t.path("missing")));
}

TEST(Files, NewestSourceLeavesOutObjectsAndHonoursDepth) {
    TempTree t;
    // The object's time of 900 would beat both expected results if it counted.
    setMtime(t.write("rt/main.c", ""), 100);
    setMtime(t.write("rt/main.o", ""), 900);
    setMtime(t.write("rt/core/deep.c", ""), 300);
    int64_t ns = 1000000000;
    EXPECT_EQ(newestSourceUnder(t.path("rt"), true), 300 * ns);
    EXPECT_EQ(newestSourceUnder(t.path("rt"), false), 100 * ns);
    EXPECT_EQ(newestSourceUnder(t.path("missing"), true), -1);
}

TEST(Files, RemoveAndMakeDirectories) {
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
