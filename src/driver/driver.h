// The entry of dedez: selects the message language, parses the command line
// and hands the process to one mode. Takes argv, gives the exit status.
#pragma once

namespace zelk {

int driverMain(int argc, char** argv);

} // namespace zelk
