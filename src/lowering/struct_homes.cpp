#include "lowering/struct_homes.h"

#include "hir/hir.h"
#include "semantic/semantic.h"

namespace zelk {

namespace {

// A block no one else holds: a new object, a constructor's result, or a
// struct copy already made (the analyser's cast to the struct's type).
bool holdsFreshBlock(const Semantic& semantic, const HirExpr* e) {
    if (e->kind == HirExprKind::New) return true;
    if (e->kind == HirExprKind::Cast) return semantic.isStructType(static_cast<const HirCast*>(e)->target);
    const auto* c = e->kind == HirExprKind::Call ? static_cast<const HirCall*>(e) : nullptr;
    return c && c->decl && c->decl->isConstructor;
}

} // namespace

bool hirTakesStructCopy(const Semantic& semantic, const Type& home, const HirExpr* value) {
    if (!semantic.isStructType(home)) return false;
    return !value || !holdsFreshBlock(semantic, value);
}

} // namespace zelk
