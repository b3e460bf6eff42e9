// The command-line driver: argument parsing, dispatch and the single-file
// pipeline.
#pragma once

namespace zelk {

int driverMain(int argc, char** argv);

} // namespace zelk
