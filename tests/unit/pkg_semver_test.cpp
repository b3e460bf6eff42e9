// Versions: the lenient three-number reader with nothing allowed to trail
// it, precedence by the semantic-versioning rules, and constraints.
#include <gtest/gtest.h>

#include "pkg/semver.h"

namespace zelk {
namespace {

// Checks how version text is read, ordered and chosen from. parseSemVer splits the text into
// numbers, pre-release and build parts and keeps the original beside a validity flag;
// compareSemVer orders two such results. resolveVersion builds on the same rules to return the
// highest candidate that fits a constraint. Most checks are tables, so a new rule usually means a
// new row. Invalid text still leaves the numbers read so far: "1.2" gives 1, 2, 0 with valid
// unset.
TEST(SemVer, Reading) {
    struct Case {
        const char* text;
        bool valid;
        int major, minor, patch;
        const char* pre;
        const char* build;
    };
    const Case cases[] = {
        {"1.0.0-alpha.1+build.5", true, 1, 0, 0, "alpha.1", "build.5"},
        {"1.0.0+a-b", true, 1, 0, 0, "", "a-b"},
        {"1.2.3-rc.1+exp", true, 1, 2, 3, "rc.1", "exp"},
        {"v1.0.0", false, 0, 0, 0, "", ""},
        {"1.2", false, 1, 2, 0, "", ""},
        {"1", false, 1, 0, 0, "", ""},
        {"1.", false, 1, 0, 0, "", ""},
        {"", false, 0, 0, 0, "", ""},
        {".1.2", true, 0, 1, 2, "", ""},
        {"1..3", true, 1, 0, 3, "", ""},
        {"1.2.", true, 1, 2, 0, "", ""},
        // Nothing may trail the version: it becomes a path.
        {"1.2.3x", false, 1, 2, 3, "", ""},
        {"1.2.3/../../x", false, 1, 2, 3, "", ""},
        {"1.0.0/x", false, 1, 0, 0, "", ""},
        {"1.0.0-", false, 1, 0, 0, "", ""},
        {"1.0.0-a..b", false, 1, 0, 0, "a..b", ""},
        {"1.0.0-a/b", false, 1, 0, 0, "a/b", ""},
        {"1.0.0+", false, 1, 0, 0, "", ""},
        {"1.0.0+a+b", false, 1, 0, 0, "", "a+b"},
        {"1.0.0 ", false, 1, 0, 0, "", ""},
    };
    for (const Case& c : cases) {
        SemVer v = parseSemVer(c.text);
        EXPECT_EQ(v.valid, c.valid) << c.text;
        EXPECT_EQ(v.major, c.major) << c.text;
        EXPECT_EQ(v.minor, c.minor) << c.text;
        EXPECT_EQ(v.patch, c.patch) << c.text;
        EXPECT_EQ(v.prerelease, c.pre) << c.text;
        EXPECT_EQ(v.build, c.build) << c.text;
        EXPECT_EQ(v.text, c.text);
    }
}

TEST(SemVer, PrecedenceChain) {
    // Each neighbour pair tests one rule: a numeric identifier ranks below a word (alpha.1 before
    // alpha.beta), numbers compare by value (beta.2 before beta.11), and a pre-release comes
    // before its release.
    const char* chain[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                           "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.1.0", "2.0.0"};
    const size_t n = sizeof chain / sizeof chain[0];
    // All 121 ordered pairs are compared, so swapped arguments and equal versions are covered
    // along with neighbours.
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j)
            EXPECT_EQ(compareSemVer(parseSemVer(chain[i]), parseSemVer(chain[j])), i < j ? -1 : (i > j ? 1 : 0))
                << chain[i] << " vs " << chain[j];
    // Build metadata has no part in precedence.
    EXPECT_EQ(compareSemVer(parseSemVer("1.0.0+a"), parseSemVer("1.0.0+b")), 0);
    // Numeric identifiers beyond 64 bits compare by value, leading zeros aside.
    EXPECT_EQ(compareSemVer(parseSemVer("1.0.0-99999999999999999999999"), parseSemVer("1.0.0-100000000000000000000000")), -1);
    EXPECT_EQ(compareSemVer(parseSemVer("1.0.0-007"), parseSemVer("1.0.0-7")), 0);
}

TEST(SemVer, ResolveVersion) {
    struct Case {
        const char* constraint;
        std::vector<std::string> candidates;
        const char* chosen;
    };
    // Candidates that don't parse are skipped, and an incomplete constraint such as ^1.2 matches
    // nothing. Pre-releases get no special treatment: <1.0.0 picks 1.0.0-rc.1 over 0.9.0. Among
    // equals the first candidate stays, so 1.0.0+x is returned ahead of 1.0.0.
    const Case cases[] = {
        {"^1.2.0", {"1.1.0", "1.4.0", "2.0.0", "1.3.9"}, "1.4.0"},
        {"~1.2.0", {"1.2.5", "1.3.0"}, "1.2.5"},
        {">= 1.0.0", {"0.9.0"}, ""},
        {"^1.2", {"1.2.0"}, ""},
        {"*", {"garbage", "0.1.0"}, "0.1.0"},
        {"", {"0.1.0", "0.3.0", "0.2.0"}, "0.3.0"},
        {"latest", {"1.0.0", "1.5.0-beta"}, "1.5.0-beta"},
        {"1.0.0", {"1.0.0+x", "1.0.0"}, "1.0.0+x"},
        {"=1.0.0", {"1.0.0"}, "1.0.0"},
        {"^0.2.0", {"0.2.1", "0.9.0", "1.0.0"}, "0.9.0"},
        {">1.0.0", {"1.0.0", "1.0.1"}, "1.0.1"},
        {"<1.0.0", {"1.0.0", "0.9.0", "1.0.0-rc.1"}, "1.0.0-rc.1"},
        {"<=1.0.0", {"1.0.0", "1.0.1"}, "1.0.0"},
        {"=>1.0.0", {"1.0.0"}, ""},
        {"~>1.0.0", {"1.0.0"}, ""},
        {"^", {"1.0.0"}, ""},
        {"*", {"1.0.0/../../x", "9.9.9x", "0.1.0"}, "0.1.0"},
        {"^1.0.0", {}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(resolveVersion(c.constraint, c.candidates), c.chosen) << c.constraint;
}

} // namespace
} // namespace zelk
