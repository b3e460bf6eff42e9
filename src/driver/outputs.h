// The files one compilation writes, derived from the options: the
// executable, the kept assembly file, the incremental cache record and the
// stem of the run's own temporaries, and the refusal of any of them that
// would land on the source itself.
#pragma once

#include <string>

#include "driver/options.h"

namespace zelk {

struct OutputPaths {
    std::string executable;  // -o, else the source's base name in the working directory
    std::string assembly;    // where the assembly stays with --keep-asm or --no-link: base + ".s"
    std::string cacheRecord; // "" without --incremental
    // Beside the executable: base + ".tmp", to which each temporary adds
    // its process, a counter and its extension (createUniqueFile).
    std::string scratch;
};

// Whether the assembly file stays after the build.
bool keptAssembly(const Options& opts);

OutputPaths outputPaths(const Options& opts);

// The complaint when a file this run would write is the source file itself
// (a source without extension, or -o naming it) or the executable gets no
// name (a source named ".zelk"), else "".
std::string outputProblem(const Options& opts, const OutputPaths& out);

} // namespace zelk
