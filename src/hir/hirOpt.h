// The HIR optimiser: folds constant expressions within their types, prunes
// branches and loops whose condition became constant (at most four passes
// per function) and drops unread declarations without effect, in place.
#pragma once

#include "hir/hir.h"

namespace zelk {

// `keepLocals`: every declaration stays, read or not (a debugger shows
// them).
void hirOptimize(HirProgram& program, bool keepLocals = false);

} // namespace zelk
