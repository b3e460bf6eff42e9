// Compact one-line text of syntax-tree nodes and types, for tests and
// debugging: S-expressions, with a node's line shown as "@N" only where it
// differs from its parent's.
#pragma once

#include <string>

#include "syntax/ast.h"

namespace zelk {

std::string dumpType(const Type& t);
std::string dumpExpr(const Expr& e);
std::string dumpStmt(const Stmt& s);
std::string dumpPattern(const Pattern& p);

} // namespace zelk
