// The HIR optimiser: folds constant expressions within their types, prunes
// branches and loops whose condition became constant (at most four passes
// per function) and drops unread declarations without effect, in place.
#pragma once

#include "hir/hir.h"

namespace zelk {

void hirOptimize(HirProgram& program);

} // namespace zelk
