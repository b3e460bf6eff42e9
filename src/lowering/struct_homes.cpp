#include "lowering/struct_homes.h"

#include "hir/hir.h"
#include "semantic/semantic.h"

namespace zelk {

namespace {

// A block no one else holds: a new object, a constructor's result, or a
// struct copy already made.
bool holdsFreshBlock(const HirExpr* e) {
    if (e->kind == HirExprKind::New || e->kind == HirExprKind::StructCopy) return true;
    const auto* c = e->kind == HirExprKind::Call ? static_cast<const HirCall*>(e) : nullptr;
    return c && c->decl && c->decl->isConstructor;
}

} // namespace

bool hirTakesStructCopy(const Semantic& semantic, const Type& home, const HirExpr* value) {
    if (!semantic.isStructType(home)) return false;
    return !value || !holdsFreshBlock(value);
}

} // namespace zelk
