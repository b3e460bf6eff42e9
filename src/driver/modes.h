// Entry points of the tool's modes other than the single-file compile: each
// takes the whole process and returns its exit status.
#pragma once

#include <optional>

#include "driver/options.h"

namespace zelk {

int lspMain();                           // --lsp
int dapMain();                           // --dap
int fetchCommand(const Options& opts);   // fetch <package>[@<version>]
int installCommand(const Options& opts); // install [dir]
int publishCommand(const Options& opts); // publish [dir] [--out <registry>]
int runBuildProject(const Options& opts); // --project

// Fills the input, back end, output and search directories from the package
// of --package. An exit status when the run must end there, else nothing.
std::optional<int> preparePackage(Options& opts);

} // namespace zelk
