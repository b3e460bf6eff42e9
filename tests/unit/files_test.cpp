// The path helpers shared by the front end and the driver.
#include <gtest/gtest.h>

#include "files.h"
#include "temp_tree.h"

namespace zelk {
namespace {

TEST(Files, DirOf) {
    const std::pair<const char*, const char*> cases[] = {
        {"main.zelk", "."},        {"src/main.zelk", "src"}, {"/main.zelk", ""},
        {"a/b/c.zelk", "a/b"},     {"a\\b.zelk", "."},       {"dir/", "dir"},
        {"", "."},
    };
    for (const auto& [path, dir] : cases) EXPECT_EQ(dirOf(path), dir) << path;
}

TEST(Files, StaysInside) {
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
    const std::string bytes("a\r\nb\0c\xff", 8);
    EXPECT_TRUE(readWholeFile(t.write("bytes.zelk", bytes), text));
    EXPECT_EQ(text, bytes);
    EXPECT_TRUE(readWholeFile(t.write("empty.zelk", ""), text));
    EXPECT_EQ(text, "");
    EXPECT_FALSE(readWholeFile(t.path("missing.zelk"), text));
    EXPECT_FALSE(readWholeFile(t.mkdir("dir"), text));
    EXPECT_EQ(readFile(t.mkdir("dir2")), "");
}

} // namespace
} // namespace zelk
