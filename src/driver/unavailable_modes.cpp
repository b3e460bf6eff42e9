// Stand-ins for the modes whose subsystems are not in this build yet: each
// says so on standard error and fails. A subsystem that lands replaces its
// entry here with the real one.
#include <cstdio>

#include "driver/modes.h"

namespace zelk {

namespace {

int notAvailable(const char* mode) {
    std::fprintf(stderr, "dedez: %s is not available in this build\n", mode);
    return 1;
}

} // namespace

int dapMain() { return notAvailable("--dap"); }

} // namespace zelk
