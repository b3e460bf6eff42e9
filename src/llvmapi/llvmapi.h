// Object emission through the LLVM library: IR text in, an object file (or
// the IR as set up for its target) for a target triple out, at optimisation
// levels 0 to 3. Never throws; a failure returns false with LLVM's (or our)
// message.
#pragma once

#include <string>

namespace zelk {

// Parses, verifies, optimises and writes `objPath`. `triple` "" means the
// host's default triple. On failure `err` holds the message, and no object
// file is left at `objPath`.
bool llvmEmitObjectFile(const std::string& ir, const std::string& objPath, int optLevel, std::string& err,
                        const std::string& triple);

// Writes the module as LLVM's own tools read it for `triple` ("" is the
// host): with that triple, its data layout and the calling conventions the
// object emitter would give it, so that the file compiles to the same code.
bool llvmWriteTargetIr(const std::string& ir, const std::string& llPath, std::string& err,
                       const std::string& triple);

} // namespace zelk
