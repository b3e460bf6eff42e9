// What the x64 generator offers its callers (driver, project builder, debug
// adapter): one Codegen per compilation, one generate() call returning the
// whole assembly module. A construct the generator does not build yet ends
// generation with UnsupportedConstruct, which the caller reports as
// "dedez: <construct> is not available in this build".
#pragma once

#include <string>

namespace zelk {

// Thrown by the generator for a language construct it cannot emit yet.
struct UnsupportedConstruct {
    std::string construct; // e.g. "try/catch", "class objects"
};

} // namespace zelk
