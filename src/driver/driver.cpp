// The command-line driver.
#include "driver/driver.h"

#include <cstdio>

#include "driver/version.h"

namespace zelk {

int driverMain(int, char**) {
    std::printf("dedez %s\n", kVersion);
    return 0;
}

} // namespace zelk
