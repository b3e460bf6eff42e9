// How the driver shows a compile error: its place and message, then the
// offending source line with a caret under the column.
#pragma once

#include <string>

#include "compile_error.h"

namespace zelk {

// The text to print for `err` raised while compiling `path`, whose text is
// `source`; it ends with a line feed.
std::string formatCompileError(const CompileError& err, const std::string& source,
                               const std::string& path);

} // namespace zelk
