// The entry of dedez: selects the message language, parses the command line
// and hands the process to one mode. Takes argv, gives the exit status.
#pragma once

#include <functional>
#include <string>

namespace zelk {

int driverMain(int argc, char** argv);

// Runs one mode over `what` (a source or a project): a program too large
// for the machine's memory ends it with one clear line and status 1, never
// with an abort.
int guardMemory(const std::string& what, const std::function<int()>& mode);

} // namespace zelk
