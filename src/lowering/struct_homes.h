// The HIR form of the rule for struct values entering a new home
// (`Semantic::takesStructCopy`), for the homes the back ends make from the
// HIR: variable declarations (the lowering's bindings and loop variables
// among them), assignments, returns, arguments of the calls the lowering
// makes itself, captures.
#pragma once

namespace zelk {

class Semantic;
struct HirExpr;
struct Type;

// Whether a struct `value` entering a home of type `home` takes a copy
// (null: a value that names a live block).
bool hirTakesStructCopy(const Semantic& semantic, const Type& home, const HirExpr* value);

} // namespace zelk
