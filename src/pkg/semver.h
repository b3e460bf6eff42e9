// Versions of packages: the semantic-version record, its reader and its
// precedence order, and the choice of the highest version that a constraint
// ("^1.2.0", "~1.2.0", ">=1.0.0", "=1.0.0", "*", ...) accepts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelk {

struct SemVer {
    int32_t major = 0;
    int32_t minor = 0;
    int32_t patch = 0;
    std::string prerelease; // after '-', up to '+'
    std::string build;      // after '+'
    std::string text;       // as read
    // Three dot-separated numbers, followed by nothing but a "-" and a "+"
    // part of dot-separated [0-9A-Za-z-] identifiers. A version becomes a
    // directory and a file name, so nothing else may trail it.
    bool valid = false;
};

SemVer parseSemVer(const std::string& text);

// -1, 0 or 1 by precedence; build metadata takes no part.
int compareSemVer(const SemVer& a, const SemVer& b);

// The highest valid candidate that the constraint accepts, the first of
// equals; "" when none does or the constraint is unusable.
std::string resolveVersion(const std::string& constraint, const std::vector<std::string>& candidates);

} // namespace zelk
