// How the driver shows a compile error: the message with its place, then,
// for an error inside the compiled file, that line of the source and a caret
// under the error's column.
#include "driver/diagnostics.h"

#include <algorithm>
#include <string_view>

namespace zelk {

namespace {

// Line `number` (from 1) without its line end, or nothing when the text
// has fewer lines. A final line feed does not start another line.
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

} // namespace

std::string formatCompileError(const CompileError& err, const std::string& source,
                               const std::string& path) {
    // The lexer, the parser and the analyser begin their messages with the
    // place of the file they read; errors without a line (loader, driver)
    // get the compiled file's place in front.
    const bool inThisFile = err.message.starts_with(path + ":");
    std::string out;
    if (inThisFile || err.line > 0) {
        out = err.message;
    } else {
        out = path + ":" + std::to_string(err.line) + ":" + std::to_string(err.column) + ": " +
              err.message;
    }
    out += '\n';
    std::string_view line;
    // Only the compiled file's text is at hand; an error placed in an
    // imported module shows no line rather than a line of another file.
    if (!inThisFile || !sourceLine(source, err.line, line)) return out;
    size_t blanks = std::min<size_t>(static_cast<size_t>(std::max(err.column, 1) - 1), line.size());
    out.append(line).append("\n").append(blanks, ' ').append("^\n");
    return out;
}

} // namespace zelk
