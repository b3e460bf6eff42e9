// How the driver shows a compile error: the message with its place, then,
// for an error inside the compiled file, that line of the source and a caret
// under the error's column. What a terminal would not show as it is (control
// bytes, broken UTF-8) is written as \xNN, and a long line is quoted only
// around the caret, so a binary file or a huge line gives a short, whole
// message.
#include "driver/diagnostics.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace zelk {

namespace {

// Columns quoted on each side of the caret when a line is cut; a line of
// at most twice as many columns is quoted whole.
constexpr size_t kSide = 100;
constexpr std::string_view kCut = "...";

// The length of the sequence at s[i] that a terminal shows as it is:
// printable ASCII, a tab, or a well-formed UTF-8 character other than a
// control character; 0 when the byte is to be escaped.
size_t plainLength(std::string_view s, size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\t' || (c >= 0x20 && c < 0x7f)) return 1;
    if (c < 0xC2 || c > 0xF4) return 0;
    const size_t n = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
    const unsigned char d = static_cast<unsigned char>(s[i + 1]);
    const bool bad = (c == 0xC2 && d < 0xA0) || // C1 control characters
                     (c == 0xE0 && d < 0xA0) || (c == 0xED && d > 0x9F) || (c == 0xF0 && d < 0x90) ||
                     (c == 0xF4 && d > 0x8F);
    return bad ? 0 : n;
}

// Appends `s` as shown; returns the columns it takes (a shown byte counts
// one, as the caret's column counts bytes; an escape four).
size_t appendShown(std::string& out, std::string_view s, bool keepLineFeeds = false) {
    static const char kHex[] = "0123456789abcdef";
    size_t width = 0;
    for (size_t i = 0; i < s.size();) {
        size_t n = plainLength(s, i);
        if (n == 0 && keepLineFeeds && s[i] == '\n') n = 1;
        if (n > 0) {
            out.append(s, i, n);
            width += n;
            i += n;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(s[i++]);
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 0xf];
        width += 4;
    }
    return width;
}

size_t shownWidth(std::string_view s) {
    size_t width = 0;
    for (size_t i = 0; i < s.size();) {
        size_t n = plainLength(s, i);
        width += n ? n : 4;
        i += n ? n : 1;
    }
    return width;
}

// The length of the next shown unit (a sequence or one escaped byte).
size_t unitLength(std::string_view s, size_t i) { return std::max<size_t>(plainLength(s, i), 1); }

// A piece of one source line: `bytes` start `offset` bytes into the line,
// and `more` tells that the line goes on after them.
struct LineSlice {
    std::string_view bytes;
    size_t offset = 0;
    bool more = false;
};

// The quoted line and the caret under byte `column0` (from 0) of the line.
void appendQuote(std::string& out, const LineSlice& line, size_t column0) {
    std::string_view s = line.bytes;
    const size_t caret = std::min(column0, line.offset + s.size()) - std::min(column0, line.offset);
    size_t start = 0, end = s.size();
    if (line.offset > 0 || line.more || shownWidth(s) > 2 * kSide) {
        // Whole units from about kSide columns before the caret; a unit the
        // slice's start cut in two is escaped byte by byte, as it shows.
        start = caret > kSide ? caret - kSide : 0;
        while (shownWidth(s.substr(start, caret - start)) > kSide) start += unitLength(s, start);
        size_t width = 0;
        for (end = caret; end < s.size() && width < kSide; end += unitLength(s, end))
            width += plainLength(s, end) ? plainLength(s, end) : 4;
        end = std::min(end, s.size());
    }
    const bool cutLeft = line.offset + start > 0, cutRight = end < s.size() || line.more;
    size_t blanks = 0;
    if (cutLeft) blanks += appendShown(out, kCut);
    blanks += appendShown(out, s.substr(start, caret - start));
    appendShown(out, s.substr(caret, end - caret));
    if (cutRight) out += kCut;
    out.append("\n").append(blanks, ' ').append("^\n");
}

// Line `number` (from 1) of the text without its line end, or nothing when
// the text has fewer lines. A final line feed does not start another line.
bool sourceLine(std::string_view text, int32_t number, std::string_view& line) {
    if (number < 1) return false;
    size_t start = 0;
    for (int32_t n = 1; n < number; ++n) {
        size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos) return false;
        start = lf + 1;
    }
    if (start >= text.size()) return false;
    line = text.substr(start, text.find('\n', start) - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return true;
}

// The bytes of line `number` around byte `column0`, read from the file
// without holding more of it than the quote needs: a window of room for a
// whole quote of escaped bytes on either side of the caret, which slides
// along the line until it holds the caret (or the line's end).
bool fileLineSlice(const std::string& path, int32_t number, size_t column0, std::string& buffer,
                   LineSlice& slice) {
    FILE* f = number >= 1 ? std::fopen(path.c_str(), "rb") : nullptr;
    if (!f) return false;
    int c = 0;
    for (int32_t n = 1; n < number && c != EOF;)
        if ((c = getc_unlocked(f)) == '\n') ++n;
    constexpr size_t kRoom = 4 * kSide;
    size_t offset = 0;
    bool more = false;
    while (c != EOF) {
        c = getc_unlocked(f);
        if (c == EOF || c == '\n') break;
        if (offset + buffer.size() >= column0 + kRoom) {
            more = true;
            break;
        }
        buffer += static_cast<char>(c);
        if (buffer.size() >= 2 * kRoom && offset + kRoom < column0) {
            const size_t drop = std::min(buffer.size() - kRoom, column0 - kRoom - offset);
            buffer.erase(0, drop);
            offset += drop;
        }
    }
    std::fclose(f);
    if (offset == 0 && buffer.empty() && c == EOF) return false; // no such line
    slice.bytes = buffer;
    if (!more && slice.bytes.ends_with('\r')) slice.bytes.remove_suffix(1);
    slice.offset = offset;
    slice.more = more;
    return true;
}

// The place and message; whether the error lies in the compiled file.
std::string messagePart(const CompileError& err, const std::string& path, bool& inThisFile) {
    // The lexer, the parser and the analyser begin their messages with the
    // place of the file they read; errors without a line (loader, driver)
    // get the compiled file's place in front.
    inThisFile = err.message.starts_with(path + ":");
    std::string text = inThisFile || err.line > 0
                           ? err.message
                           : path + ":" + std::to_string(err.line) + ":" + std::to_string(err.column) + ": " +
                                 err.message;
    std::string out;
    appendShown(out, text, true);
    out += '\n';
    return out;
}

size_t caretColumn(const CompileError& err) { return static_cast<size_t>(std::max(err.column, 1) - 1); }

} // namespace

std::string formatCompileError(const CompileError& err, const std::string& source, const std::string& path) {
    bool inThisFile = false;
    std::string out = messagePart(err, path, inThisFile);
    std::string_view line;
    // Only the compiled file's text is at hand; an error placed in an
    // imported module shows no line rather than a line of another file.
    if (inThisFile && sourceLine(source, err.line, line)) appendQuote(out, LineSlice{line, 0, false}, caretColumn(err));
    return out;
}

std::string formatCompileErrorFromFile(const CompileError& err, const std::string& path) {
    bool inThisFile = false;
    std::string out = messagePart(err, path, inThisFile);
    std::string buffer;
    LineSlice slice;
    if (inThisFile && fileLineSlice(path, err.line, caretColumn(err), buffer, slice))
        appendQuote(out, slice, caretColumn(err));
    return out;
}

} // namespace zelk
