// Shared between the optimiser's files: the constant folder and the
// statement simplifier call each other (spawn bodies sit in expressions).
#pragma once

#include "hir/hir.h"

namespace zelk::hiropt {

// Folds the expression in `slot`, children first, replacing it by a literal
// when a rule gives one.
void foldExpr(HirExprPtr& slot);
// Simplifies every statement of a list; `changed` is set by pruning.
void simplifyList(std::vector<HirStmtPtr>& list, bool& changed);

// Condition literals: an int or bool literal, read as true or false.
bool literallyTrue(const HirExpr* e);
bool literallyFalse(const HirExpr* e);

} // namespace zelk::hiropt
