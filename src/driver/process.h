// Starting external programs (gcc, the compiled program) by argument vector,
// never through a shell, and waiting for their exit status.
#pragma once

#include <string>
#include <vector>

#include "support/interrupts.h"

namespace zelk {

// Runs argv[0] with the arguments and this process's environment and
// standard streams, after flushing dedez's own output. argv[0] is searched
// in PATH when it has no '/'. Returns the exit status, 128 + N when signal N
// ended the program, and 127 when it could not be started. A tool (gcc,
// wasm-ld) gets a process group of its own, the compiled program none
// (support/interrupts.h).
int run(const std::vector<std::string>& argv, Child kind = Child::Tool);

// The same with the program's standard output and standard error captured
// together into `output` (its standard input is this process's).
int runCaptured(const std::vector<std::string>& argv, std::string& output);

// Runs argv as `run` does with standard output captured (standard error
// discarded) and gives the first line of that output, "" when the program
// cannot be started, fails or prints nothing.
std::string firstOutputLine(const std::vector<std::string>& argv);

// A path that names a file in the working directory when bare: "prog"
// becomes "./prog", so that starting it never searches PATH.
std::string programPath(const std::string& path);

} // namespace zelk
