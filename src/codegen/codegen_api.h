// What the x64 generator offers its callers (driver, project builder, debug
// adapter): one Codegen per compilation, one generate() call returning the
// whole assembly module. A construct the generator does not build yet ends
// generation with UnsupportedConstruct, which the caller reports as
// "dedez: <construct> is not available in this build"; a program in a state
// the analysis rules out ends it with InternalError, a fault of the compiler
// that the caller reports as "dedez: internal error: <what>".
#pragma once

#include <string>

namespace zelk {

struct Type;

// The type text of the debug tables that both back ends write ("int",
// "list:string", "float[2][5]", ...); a map is "map:key:value" when
// nameMaps, else "ptr".
std::string debugTypeName(const Type& t, bool nameMaps);

// Thrown by the generator for a language construct it cannot emit yet.
struct UnsupportedConstruct {
    std::string construct; // e.g. "try/catch", "class objects"
};

// Thrown by either generator when the analysed program breaks a guarantee of
// the analysis (a name without a home, a node no checked program has).
struct InternalError {
    std::string what;
};

[[noreturn]] inline void internalError(const std::string& what) { throw InternalError{what}; }

} // namespace zelk
