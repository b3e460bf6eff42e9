// Text helpers of the language server: lines, columns, URIs, words, calls
// and error places.
// On this host a URI is "file://" + a percent-encoded absolute path.
#include "lsp/text.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <utility>

namespace zelk {

// The result is a view into `text`, so `text` must outlive it. A line that is empty and a line
// past the end look the same to the caller: for "a\n" both n = 1 and n = 5 give an empty view.
std::string_view lineAt(std::string_view text, int64_t n) {
    size_t start = 0;
    for (int64_t i = 0; i < n; ++i) {
        size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) return {};
        start = nl + 1;
    }
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? text.size() - start : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

namespace {

// A text with k '\n' gives k + 1 views, so an empty text has one line and "a\n" has two. Unlike
// lineAt this keeps a '\r', so a line whose ending goes from LF to CRLF no longer compares equal.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t nl = text.find('\n'); nl != std::string_view::npos; nl = text.find('\n', start)) {
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    lines.push_back(text.substr(start));
    return lines;
}

// The longest chain of (before, after) pairs rising on both sides; `pairs`
// rise on the first.
std::vector<std::pair<size_t, size_t>> risingChain(const std::vector<std::pair<size_t, size_t>>& pairs) {
    std::vector<size_t> tails; // index into pairs of the chain of each length's lowest end
    std::vector<size_t> prev(pairs.size(), SIZE_MAX);
    for (size_t i = 0; i < pairs.size(); ++i) {
        // Finds the first chain end that is not below this one. Past the end, the longest chain
        // grows by one; otherwise the lower end replaces the one found. Seconds 2, 0, 1 leave
        // tails at pairs 1 and 2, so the chain is the second and third pair.
        auto at = std::lower_bound(tails.begin(), tails.end(), pairs[i].second,
                                   [&](size_t t, size_t v) { return pairs[t].second < v; });
        // The link is fixed now, to the end of the chain one shorter; later replacements in
        // `tails` do not change it.
        if (at != tails.begin()) prev[i] = *(at - 1);
        if (at == tails.end()) tails.push_back(i);
        else *at = i;
    }
    std::vector<std::pair<size_t, size_t>> chain;
    // SIZE_MAX marks the head of a chain and also stands for no pairs at all. The walk goes from
    // last to first, hence the reverse after it.
    for (size_t i = tails.empty() ? SIZE_MAX : tails.back(); i != SIZE_MAX; i = prev[i]) chain.push_back(pairs[i]);
    std::reverse(chain.begin(), chain.end());
    return chain;
}

} // namespace

// Works off a stack of unmatched spans: each loses its equal lines at both ends and is then split
// at its anchors into smaller spans. For lines a, b, c against a, x, c the ends give 0 and 2, and
// b keeps -1.
std::vector<int64_t> matchLines(std::string_view before, std::string_view after) {
    const std::vector<std::string_view> a = splitLines(before), b = splitLines(after);
    std::vector<int64_t> out(a.size(), -1);
    struct Span {
        // Half-open ranges: lines a0 up to a1 of `before` against b0 up to b1 of `after`.
        size_t a0, a1, b0, b1;
    };
    std::vector<Span> work{{0, a.size(), 0, b.size()}};
    while (!work.empty()) {
        Span s = work.back();
        work.pop_back();
        while (s.a0 < s.a1 && s.b0 < s.b1 && a[s.a0] == b[s.b0]) out[s.a0++] = static_cast<int64_t>(s.b0++);
        while (s.a0 < s.a1 && s.b0 < s.b1 && a[s.a1 - 1] == b[s.b1 - 1]) out[--s.a1] = static_cast<int64_t>(--s.b1);
        if (s.a0 == s.a1 || s.b0 == s.b1) continue;
        // Lines written once on each side anchor the rest.
        struct Seen {
            size_t inA = 0, inB = 0, atA = 0, atB = 0;
        };
        // Counted afresh for each span, so a line repeated in the whole text can still be an
        // anchor where it is unique between two others.
        std::unordered_map<std::string_view, Seen> seen;
        for (size_t i = s.a0; i < s.a1; ++i) {
            Seen& e = seen[a[i]];
            ++e.inA;
            e.atA = i;
        }
        for (size_t j = s.b0; j < s.b1; ++j)
            if (auto it = seen.find(b[j]); it != seen.end()) {
                ++it->second.inB;
                it->second.atB = j;
            }
        std::vector<std::pair<size_t, size_t>> anchors;
        for (size_t i = s.a0; i < s.a1; ++i)
            if (const Seen& e = seen[a[i]]; e.inA == 1 && e.inB == 1) anchors.emplace_back(i, e.atB);
        size_t a0 = s.a0, b0 = s.b0;
        // Unique lines that swapped places would cross, so only a rising chain of them is matched.
        // Each anchor closes the gap before it, and the next gap starts just past it on both
        // sides.
        for (const auto& [i, j] : risingChain(anchors)) {
            out[i] = static_cast<int64_t>(j);
            work.push_back({a0, i, b0, j});
            a0 = i + 1;
            b0 = j + 1;
        }
        // The gap after the last anchor. With no anchors a0 has not moved, and pushing the same
        // span again would never end; its lines stay at -1.
        if (a0 != s.a0) work.push_back({a0, s.a1, b0, s.b1});
    }
    return out;
}

namespace {

// One UTF-8 lead byte: how many bytes it spans and how many UTF-16 units
// it counts. Continuation and invalid bytes count as one of each.
void stepOf(unsigned char b, size_t& bytes, int64_t& units) {
    if (b < 0x80) bytes = 1, units = 1;
    else if ((b & 0xE0) == 0xC0) bytes = 2, units = 1;
    else if ((b & 0xF0) == 0xE0) bytes = 3, units = 1;
    else if ((b & 0xF8) == 0xF0) bytes = 4, units = 2;
    else bytes = 1, units = 1;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isUnreserved(unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

} // namespace

// Steps over whole characters, so a column inside one counts all of it. For 'a', U+1F600, 'b',
// byte columns 2 to 5 all give 3: one unit for 'a' and a surrogate pair for the four-byte
// character.
int64_t byteToUtf16(std::string_view line, int64_t byteColumn) {
    int64_t units = 0;
    size_t i = 0;
    while (static_cast<int64_t>(i) < byteColumn && i < line.size()) {
        size_t bytes;
        int64_t u;
        stepOf(static_cast<unsigned char>(line[i]), bytes, u);
        units += u;
        i += bytes;
    }
    return units;
}

// A column between the halves of a surrogate pair lands after the character, never inside its
// bytes: in the same line units 2 and 3 both give byte 5.
int64_t utf16ToByte(std::string_view line, int64_t utf16Column) {
    int64_t units = 0;
    size_t i = 0;
    while (i < line.size() && units < utf16Column) {
        size_t bytes;
        int64_t u;
        stepOf(static_cast<unsigned char>(line[i]), bytes, u);
        units += u;
        i += bytes;
    }
    // A lead byte whose sequence is cut off by the end of the line can carry i past it.
    return static_cast<int64_t>(std::min(i, line.size()));
}

std::string uriToPath(std::string_view uri) {
    if (uri.starts_with("file://")) uri.remove_prefix(7);
    std::string path;
    path.reserve(uri.size());
    for (size_t i = 0; i < uri.size(); ++i) {
        // Both digits must be there, so a "%4" that ends the text is copied as written. Decoding
        // runs once over the input: "%2541" becomes "%41", not "A".
        if (uri[i] == '%' && i + 2 < uri.size()) {
            int hi = hexValue(uri[i + 1]), lo = hexValue(uri[i + 2]);
            if (hi >= 0 && lo >= 0) {
                path.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        path.push_back(uri[i]);
    }
    return path;
}

std::string pathToUri(std::string_view path) {
    static const char* kHex = "0123456789ABCDEF";
    std::string uri = "file://";
    uri.reserve(7 + path.size());
    for (char ch : path) {
        // Unsigned, so that a byte from 0x80 up shifts to an index within kHex and is a valid
        // argument for isalnum; 0xC3 is written as "%C3".
        unsigned char c = static_cast<unsigned char>(ch);
        if (isUnreserved(c) || c == '/') {
            uri.push_back(ch);
        } else {
            uri.push_back('%');
            uri.push_back(kHex[c >> 4]);
            uri.push_back(kHex[c & 15]);
        }
    }
    return uri;
}

// Looks both ways from p, so a cursor just behind a word still finds it: in "foo(" p = 3 gives
// "foo" with columns 0 and 3.
Word wordAt(std::string_view line, int64_t p) {
    size_t at = static_cast<size_t>(std::clamp<int64_t>(p, 0, static_cast<int64_t>(line.size())));
    size_t start = at, end = at;
    while (start > 0 && isWordByte(line[start - 1])) --start;
    while (end < line.size() && isWordByte(line[end])) ++end;
    if (start >= end) return {};
    return {std::string(line.substr(start, end - start)), static_cast<int64_t>(start), static_cast<int64_t>(end)};
}

NameShape shapeOf(std::string_view line, const Word& w) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    // The columns of `w` must come from this same line; clamping only keeps the scan within
    // bounds.
    size_t before = static_cast<size_t>(std::clamp<int64_t>(w.start, 0, static_cast<int64_t>(line.size())));
    while (before > 0 && blank(line[before - 1])) --before;
    size_t after = static_cast<size_t>(std::clamp<int64_t>(w.end, 0, static_cast<int64_t>(line.size())));
    while (after < line.size() && blank(line[after])) ++after;
    return {before > 0 && line[before - 1] == '.', after < line.size() && line[after] == '('};
}

// The result is a view into `line`. For `geo.area` with `w` on "area" it is "geo"; for `f().x` a
// ')' stands before the dot, so no word bytes are found and it is empty.
std::string_view receiverOf(std::string_view line, const Word& w) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    size_t end = static_cast<size_t>(std::clamp<int64_t>(w.start, 0, static_cast<int64_t>(line.size())));
    while (end > 0 && blank(line[end - 1])) --end;
    if (end == 0 || line[end - 1] != '.') return {};
    --end;
    while (end > 0 && blank(line[end - 1])) --end;
    size_t start = end;
    while (start > 0 && isWordByte(line[start - 1])) --start;
    if (start > 0 && line[start - 1] == '.') return {}; // `a.geo.Shape`: a member, not a name
    return line.substr(start, end - start);
}

size_t findWholeWord(std::string_view line, std::string_view word, size_t from) {
    if (word.empty()) return std::string_view::npos;
    // A hit inside a longer word moves the search on by one byte: "sum" in "sum1 sum" is refused
    // at 0 and found at 5.
    for (size_t p = line.find(word, from); p != std::string_view::npos; p = line.find(word, p + 1)) {
        bool before = p > 0 && isWordByte(line[p - 1]);
        bool after = p + word.size() < line.size() && isWordByte(line[p + word.size()]);
        if (!before && !after) return p;
    }
    return std::string_view::npos;
}

CallAtCursor callAtCursor(std::string_view line, int64_t byteColumn) {
    CallAtCursor call;
    // Starts at the byte before the cursor, so a '(' or ',' right under the cursor does not count
    // yet.
    int64_t i = std::min<int64_t>(byteColumn, static_cast<int64_t>(line.size())) - 1;
    int depth = 0;
    int64_t commas = 0;
    // Going left, a ')' enters a nested call and its '(' leaves it, so commas in there are
    // skipped. With the cursor at the end of `f(a, g(b, c), ` the callee is f and the active
    // parameter 2.
    for (; i >= 0; --i) {
        char c = line[static_cast<size_t>(i)];
        if (c == ')') ++depth;
        else if (c == '(' && depth == 0) break;
        else if (c == '(') --depth;
        else if (c == ',' && depth == 0) ++commas;
    }
    if (i < 0) return call;
    int64_t end = i;
    while (end > 0 && std::isspace(static_cast<unsigned char>(line[static_cast<size_t>(end - 1)]))) --end;
    int64_t start = end;
    while (start > 0 && isWordByte(line[static_cast<size_t>(start - 1)])) --start;
    if (start == end) return call;
    call.found = true;
    call.callee = std::string(line.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
    call.calleeStart = start;
    call.activeParameter = commas;
    return call;
}

namespace {

// A run of decimal digits at `i` as a clamped int32 value; advances `i`.
int64_t readNumber(const std::string& s, size_t& i) {
    int64_t v = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
        // Growth stops once the value reaches the int32 maximum, so int64 cannot overflow, while
        // the remaining digits are still consumed.
        if (v < std::numeric_limits<int32_t>::max()) v = v * 10 + (s[i] - '0');
        ++i;
    }
    return std::min<int64_t>(v, std::numeric_limits<int32_t>::max());
}

} // namespace

ErrorPlace parseErrorText(const std::string& text) {
    ErrorPlace place;
    if (text.starts_with("dedez: ")) {
        place.message = text.substr(7);
        return place;
    }
    // The first ':' followed by digits and another ':'.
    size_t colon = std::string::npos;
    // A ':' without digits and a second ':' behind it is passed over, so a file name may hold
    // colons of its own.
    for (size_t p = text.find(':'); p != std::string::npos; p = text.find(':', p + 1)) {
        size_t q = p + 1;
        while (q < text.size() && std::isdigit(static_cast<unsigned char>(text[q]))) ++q;
        if (q > p + 1 && q < text.size() && text[q] == ':') {
            colon = p;
            break;
        }
    }
    if (colon == std::string::npos) {
        place.message = text;
        return place;
    }
    place.file = text.substr(0, colon);
    size_t i = colon + 1;
    place.line = static_cast<int32_t>(std::max<int64_t>(readNumber(text, i) - 1, 0));
    ++i; // the second ':'
    // Without digits here the column keeps its default of -1, and only the blank before the
    // message is skipped.
    if (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        place.column = static_cast<int32_t>(std::max<int64_t>(readNumber(text, i) - 1, 0));
        if (i < text.size() && text[i] == ':') ++i;
        if (i < text.size() && text[i] == ' ') ++i;
    } else if (i < text.size() && text[i] == ' ') {
        ++i;
    }
    place.message = text.substr(std::min(i, text.size()));
    return place;
}

bool isPrimitiveTypeName(std::string_view name) {
    static const char* const prims[] = {"int", "float", "double", "bool", "char", "string",
                                        "u8",  "u16",   "u32",    "u64",  "void"};
    for (const char* p : prims)
        if (name == p) return true;
    return false;
}

} // namespace zelk
