// How the driver shows a compile error: its place and message, then the
// offending source line with a caret under the column.
#pragma once

#include <string>

#include "support/compile_error.h"

namespace zelk {

// The text to print for `err` raised while compiling `path`, whose text is
// `source`; it ends with a line feed.
std::string formatCompileError(const CompileError& err, const std::string& source,
                               const std::string& path);

// The same, reading only the error's line, and of it only what the quote
// shows, from the file at `path`.
std::string formatCompileErrorFromFile(const CompileError& err, const std::string& path);

} // namespace zelk
