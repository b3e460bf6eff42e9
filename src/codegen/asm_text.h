// Readers of assembly text shared by the peephole passes: lines, blanks
// and prefixes, all on views of the text with no copies.
#pragma once

#include <cstddef>
#include <string_view>

namespace zelk::asm_text {

inline std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

inline bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The line at `pos` of `in` (without its line feed) and the position after it.
inline std::string_view lineAt(std::string_view in, size_t pos, size_t& next) {
    const size_t nl = in.find('\n', pos);
    if (nl == std::string_view::npos) {
        next = in.size();
        return in.substr(pos);
    }
    next = nl + 1;
    return in.substr(pos, nl - pos);
}

} // namespace zelk::asm_text
