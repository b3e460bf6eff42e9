// Reading the agent's lines: blank-separated words and whole decimal
// numbers, with no locale and no undefined overflow.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

namespace zelk {

// The words between single blanks; never empty (a "" line gives {""}).
inline std::vector<std::string> splitWords(const std::string& line) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t blank = line.find(' ', start);
        out.push_back(line.substr(start, blank - start));
        if (blank == std::string::npos) return out;
        start = blank + 1;
    }
}

// A whole signed decimal word; with `wrap`, an unsigned one beyond the
// signed range is taken as its bit pattern (18446744073709551615 is -1).
inline bool readInt(const std::string& w, int64_t& v, bool wrap = false) {
    const char* end = w.data() + w.size();
    auto r = std::from_chars(w.data(), end, v);
    if (r.ec == std::errc() && r.ptr == end) return true;
    uint64_t u = 0;
    if (!wrap) return false;
    auto ru = std::from_chars(w.data(), end, u);
    if (ru.ec != std::errc() || ru.ptr != end) return false;
    v = int64_t(u);
    return true;
}

inline int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace zelk
