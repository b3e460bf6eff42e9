// Versions: a lenient three-number reader (missing numbers read as 0), the
// precedence rules of semantic versioning for pre-release identifiers, and
// the operators of constraints.
#include "pkg/semver.h"

#include <string_view>

namespace zelk {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Digits from `pos` on, wrapping like the 32-bit accumulator it stands for.
int32_t readNumber(const std::string& s, size_t& pos) {
    // Unsigned, so that overflow wraps with defined behaviour: "4294967297" reads as 1. Without a
    // digit at `pos` the result is 0 and `pos` stays put.
    uint32_t value = 0;
    while (pos < s.size() && isDigit(s[pos])) value = value * 10 + static_cast<uint32_t>(s[pos++] - '0');
    return static_cast<int32_t>(value);
}

bool isIdentChar(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Dot-separated, non-empty identifiers of [0-9A-Za-z-].
bool identifiersOk(std::string_view s) {
    if (s.empty()) return false;
    size_t start = 0;
    // Ends only after checking the piece behind the last dot, so "a." and "a..b" both fail on an
    // empty identifier.
    while (true) {
        size_t dot = s.find('.', start);
        std::string_view id = s.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (id.empty()) return false;
        for (char c : id)
            if (!isIdentChar(c)) return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

// What follows the three numbers: nothing, "-pre", "+build" or "-pre+build".
bool readSuffix(const std::string& s, size_t pos, SemVer& v) {
    if (pos == s.size()) return true;
    if (s[pos] == '-') {
        // The "+" is located first, because the build part may contain hyphens and dots too:
        // "-rc.1+b-2" splits into "rc.1" and "b-2".
        size_t plus = s.find('+', pos + 1);
        v.prerelease = s.substr(pos + 1, plus == std::string::npos ? plus : plus - pos - 1);
        if (!identifiersOk(v.prerelease)) return false;
        if (plus == std::string::npos) return true;
        pos = plus;
    }
    if (s[pos] != '+') return false;
    v.build = s.substr(pos + 1);
    return identifiersOk(v.build);
}

bool isNumeric(std::string_view id) {
    if (id.empty()) return false;
    for (char c : id)
        if (!isDigit(c)) return false;
    return true;
}

// Numeric identifiers of any length: leading zeros dropped, then the
// shorter is lower, then digit by digit.
int compareNumeric(std::string_view a, std::string_view b) {
    while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
    while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    // With equal lengths, byte order is numeric order. Comparing text avoids any limit on the
    // number of digits.
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// A numeric identifier ranks below one with letters or hyphens, so "1" comes before "alpha". Two
// of the latter compare by bytes, which puts "rc10" before "rc9".
int compareIdentifier(std::string_view a, std::string_view b) {
    bool na = isNumeric(a), nb = isNumeric(b);
    if (na && nb) return compareNumeric(a, b);
    if (na != nb) return na ? -1 : 1;
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// The pieces are views into the caller's text, which must stay alive and unchanged while they are
// used.
std::vector<std::string_view> splitDots(std::string_view s) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (start < s.size()) {
        size_t dot = s.find('.', start);
        if (dot == std::string_view::npos) dot = s.size();
        out.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
    return out;
}

// The first differing identifier decides. If one list is the beginning of the other, the shorter
// is lower: "alpha" comes before "alpha.1".
int comparePrerelease(const std::string& a, const std::string& b) {
    std::vector<std::string_view> ia = splitDots(a), ib = splitDots(b);
    for (size_t i = 0; i < ia.size() && i < ib.size(); ++i)
        if (int c = compareIdentifier(ia[i], ib[i])) return c;
    if (ia.size() == ib.size()) return 0;
    return ia.size() < ib.size() ? -1 : 1;
}

// Compares instead of subtracting, since the difference of two extreme values would overflow.
int compareInt(int32_t a, int32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Relies on compareSemVer giving exactly -1, 0 or 1, as ">" and "<" test for those values.
// Equality ignores build metadata, so "=1.0.0" accepts "1.0.0+b1". With "^1.2.0", 1.9.0 passes and
// 2.0.0 does not; "~1.2.0" also refuses 1.3.0. An unknown operator such as "=>" accepts nothing.
bool matches(std::string_view op, const SemVer& cand, const SemVer& base) {
    int c = compareSemVer(cand, base);
    if (op.empty() || op == "=") return c == 0;
    if (op == ">=") return c >= 0;
    if (op == ">") return c == 1;
    if (op == "<=") return c <= 0;
    if (op == "<") return c == -1;
    if (op == "^") return cand.major == base.major && c >= 0;
    if (op == "~") return cand.major == base.major && cand.minor == base.minor && c >= 0;
    return false;
}

} // namespace

// Each early return leaves `valid` false but keeps the numbers read so far, so "1.2" comes back
// invalid with major 1 and minor 2. Callers must test `valid` before relying on the rest.
SemVer parseSemVer(const std::string& text) {
    SemVer v;
    v.text = text;
    if (text.empty()) return v;
    size_t pos = 0;
    v.major = readNumber(text, pos);
    if (pos >= text.size() || text[pos] != '.') return v;
    if (++pos == text.size()) return v;
    v.minor = readNumber(text, pos);
    if (pos >= text.size() || text[pos] != '.') return v;
    ++pos;
    v.patch = readNumber(text, pos);
    v.valid = readSuffix(text, pos, v);
    return v;
}

int compareSemVer(const SemVer& a, const SemVer& b) {
    if (int c = compareInt(a.major, b.major)) return c;
    if (int c = compareInt(a.minor, b.minor)) return c;
    if (int c = compareInt(a.patch, b.patch)) return c;
    // With equal numbers, the release ranks above its pre-releases: 1.0.0-rc.1 is lower than
    // 1.0.0.
    if (a.prerelease.empty() != b.prerelease.empty()) return a.prerelease.empty() ? 1 : -1;
    if (a.prerelease.empty()) return 0;
    return comparePrerelease(a.prerelease, b.prerelease);
}

// Keeps the best match in one pass, so the candidates need no order: "^1.2.0" over "1.1.0",
// "1.10.0", "1.9.3" and "2.0.0" gives "1.10.0".
std::string resolveVersion(const std::string& constraint, const std::vector<std::string>& candidates) {
    bool any = constraint.empty() || constraint == "*" || constraint == "latest";
    std::string_view op;
    SemVer base;
    if (!any) {
        // A bare "1.2.0" has its first other character at 0, which leaves the operator empty and
        // means an exact match. A constraint of operators alone is refused.
        size_t n = constraint.find_first_not_of("<=>^~");
        if (n == std::string::npos) return "";
        // A view into `constraint` itself, which lives through the loop; one into a temporary
        // substring would dangle.
        op = std::string_view(constraint).substr(0, n);
        while (n < constraint.size() && (constraint[n] == ' ' || constraint[n] == '\t')) ++n;
        // Only one comparison is understood: in ">=1.0.0 <2.0.0" the text after the first version
        // makes the base invalid, and the result is "".
        base = parseSemVer(constraint.substr(n));
        if (!base.valid) return "";
    }
    const std::string* best = nullptr;
    SemVer bestVer;
    for (const std::string& c : candidates) {
        SemVer v = parseSemVer(c);
        if (!v.valid || (!any && !matches(op, v, base))) continue;
        // `bestVer` has meaning only once `best` is set, hence the null test first.
        if (best == nullptr || compareSemVer(v, bestVer) > 0) {
            best = &c;
            bestVer = std::move(v);
        }
    }
    return best ? *best : "";
}

} // namespace zelk
