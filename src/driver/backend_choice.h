// The choice of back end from the options, made the same way for a single
// file and for every source of a project.
#pragma once

#include <string>

#include "codegen/codegen_api.h"
#include "driver/options.h"

namespace zelk {

enum class Backend { X64, Llvm, Ir };

// Resolves in place: with a target triple no name or "x64" becomes
// "llvm"; "auto" becomes the x64 generator (the name emptied) with --debug,
// else "llvm" with level 0 raised to 2 (a level given stays).
// Returns the back end the options then select: "ir" and "llvm" name
// theirs; "x64" and none select the x64 generator (other names are refused
// before, by unknownBackend).
Backend chooseBackend(Options& opts);

// The refusal of a back-end name that selects none, listing the valid
// ones; "" for a valid name or none.
std::string unknownBackend(const std::string& name);

// "<what> is not available in this build": how the driver refuses a mode,
// an option or a construct that this build lacks.
std::string notAvailable(const std::string& what);

// The refusal of a construct, after "file:line: " when the generator knows
// where the program uses it.
std::string refusal(const UnsupportedConstruct& unsupported);

// "internal error: <what>": how the driver reports a generator's fault.
std::string internalErrorText(const std::string& what);

} // namespace zelk
