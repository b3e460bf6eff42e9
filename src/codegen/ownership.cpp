// Which local lists and maps a function may free at its exit: those it made
// itself (a literal, no initialiser, a creation, a runtime function returning
// a new one) and never let out. A use that is not provably harmless (passing
// to a user function, storing, returning, copying into another variable)
// leaves the object alone: a leak at worst, never a dangling reference.
#include "codegen/codegen.h"

namespace zelk {

namespace {

// Values that refer to storage something may free: a use that hands them
// away keeps that storage alive.
bool isListOrMap(const Type& t) {
    switch (t.kind) {
    case TypeKind::List:
    case TypeKind::Map:
    case TypeKind::Class:
    case TypeKind::Tuple:
    case TypeKind::Array:
    case TypeKind::Option:
    case TypeKind::Result:
    case TypeKind::Func:
        return true;
    default:
        return false;
    }
}

} // namespace

bool Codegen::isFreshList(const HirExpr* e) {
    if (!e) return true;
    switch (e->kind) {
    case HirExprKind::ArrayLit:
    case HirExprKind::New:
        return true;
    case HirExprKind::Call: {
        auto k = static_cast<const HirCall*>(e)->callKind;
        return k == HirCallKind::ListWithCapacity || k == HirCallKind::Runtime;
    }
    default:
        return false;
    }
}

void Codegen::disown(const std::string& name) {
    std::string n = name;
    for (int guard = 0; guard < 64; ++guard) {
        unownedLists.insert(n);
        auto a = listAliases.find(n);
        if (a == listAliases.end()) return;
        n = a->second;
    }
}

void Codegen::scanListOwnership(const HirBlock* body) {
    if (body) ownStmt(body);
}

void Codegen::ownStmt(const HirStmt* s) {
    if (!s) return;
    switch (s->kind) {
    case HirStmtKind::Block:
        for (const HirStmtPtr& x : static_cast<const HirBlock*>(s)->stmts) ownStmt(x.get());
        return;
    case HirStmtKind::VarDecl: {
        auto* d = static_cast<const HirVarDecl*>(s);
        if (isListOrMap(d->type)) {
            const HirExpr* init = d->init.get();
            if (d->isTemp && init && init->kind == HirExprKind::Var) {
                // A loop's own handle on the list it walks.
                unownedLists.insert(d->name);
                listAliases[d->name] = static_cast<const HirVar*>(init)->name;
                return;
            }
            if (!isFreshList(init)) disown(d->name);
        }
        ownExpr(d->init.get(), false);
        return;
    }
    case HirStmtKind::ExprStmt: ownExpr(static_cast<const HirExprStmt*>(s)->expr.get(), false); return;
    case HirStmtKind::Return: ownExpr(static_cast<const HirReturn*>(s)->value.get(), false); return;
    case HirStmtKind::Panic: ownExpr(static_cast<const HirPanic*>(s)->expr.get(), false); return;
    case HirStmtKind::Assert: ownExpr(static_cast<const HirAssert*>(s)->expr.get(), false); return;
    case HirStmtKind::Throw: ownExpr(static_cast<const HirThrow*>(s)->expr.get(), false); return;
    case HirStmtKind::If: {
        auto* n = static_cast<const HirIf*>(s);
        ownExpr(n->cond.get(), false);
        ownStmt(n->thenBlock.get());
        ownStmt(n->elseStmt.get());
        return;
    }
    case HirStmtKind::While: {
        auto* n = static_cast<const HirWhile*>(s);
        ownExpr(n->cond.get(), false);
        ownStmt(n->body.get());
        return;
    }
    case HirStmtKind::DoWhile: {
        auto* n = static_cast<const HirDoWhile*>(s);
        ownExpr(n->cond.get(), false);
        ownStmt(n->body.get());
        return;
    }
    case HirStmtKind::For: {
        auto* n = static_cast<const HirFor*>(s);
        ownStmt(n->init.get());
        ownExpr(n->cond.get(), false);
        ownExpr(n->step.get(), false);
        ownStmt(n->body.get());
        return;
    }
    case HirStmtKind::Lock: {
        auto* n = static_cast<const HirLock*>(s);
        ownExpr(n->expr.get(), false);
        ownStmt(n->body.get());
        return;
    }
    case HirStmtKind::Try: {
        auto* n = static_cast<const HirTry*>(s);
        ownStmt(n->tryBlock.get());
        ownStmt(n->catchBlock.get());
        return;
    }
    case HirStmtKind::ParallelForeach: {
        auto* n = static_cast<const HirParallelForeach*>(s);
        ownExpr(n->iterable.get(), true);
        ownStmt(n->body.get());
        return;
    }
    case HirStmtKind::Spawn:
        for (const Capture& c : static_cast<const HirSpawn*>(s)->captures) disown(c.name);
        ownStmt(static_cast<const HirSpawn*>(s)->block.get());
        return;
    case HirStmtKind::Parallel:
        for (const auto& list : static_cast<const HirParallel*>(s)->captures)
            for (const Capture& c : list) disown(c.name);
        for (const HirBlockPtr& b : static_cast<const HirParallel*>(s)->branches) ownStmt(b.get());
        return;
    case HirStmtKind::Break:
    case HirStmtKind::Continue:
        return;
    }
}

// `safeUse`: the parent only reads the object (indexes, measures, prints
// it, or hands it to a list, map or runtime operation that keeps nothing).
void Codegen::ownExpr(const HirExpr* e, bool safeUse) {
    if (!e) return;
    switch (e->kind) {
    case HirExprKind::Var:
        if (!safeUse && isListOrMap(e->type)) disown(static_cast<const HirVar*>(e)->name);
        return;
    case HirExprKind::IntLit:
    case HirExprKind::FloatLit:
    case HirExprKind::StringLit:
    case HirExprKind::CharLit:
    case HirExprKind::BoolLit:
    case HirExprKind::NullLit:
    case HirExprKind::This:
        return;
    case HirExprKind::Member: {
        auto* m = static_cast<const HirMember*>(e);
        ownExpr(m->object.get(), m->isListLength || m->isMapLength);
        return;
    }
    case HirExprKind::Index: {
        auto* n = static_cast<const HirIndex*>(e);
        ownExpr(n->object.get(), true);
        ownExpr(n->index.get(), false);
        return;
    }
    case HirExprKind::Call: {
        auto* c = static_cast<const HirCall*>(e);
        for (size_t i = 0; i < c->args.size(); ++i) {
            bool safe = false;
            switch (c->callKind) {
            case HirCallKind::Print:
            case HirCallKind::Runtime:
                safe = true;
                break;
            case HirCallKind::ListAdd:
            case HirCallKind::MapPut:
            case HirCallKind::MapGet:
            case HirCallKind::MapContains:
            case HirCallKind::MapRemove:
            case HirCallKind::MapClear:
                safe = i == 0;
                break;
            default:
                break;
            }
            ownExpr(c->args[i].get(), safe);
        }
        ownExpr(c->callee.get(), false);
        return;
    }
    case HirExprKind::Assign: {
        auto* a = static_cast<const HirAssign*>(e);
        if (a->target && a->target->kind == HirExprKind::Var && isListOrMap(a->target->type)) {
            if (!isFreshList(a->value.get())) disown(static_cast<const HirVar*>(a->target.get())->name);
            ownExpr(a->value.get(), false);
            return;
        }
        ownExpr(a->target.get(), false);
        ownExpr(a->value.get(), false);
        return;
    }
    case HirExprKind::Binary: {
        auto* b = static_cast<const HirBinary*>(e);
        ownExpr(b->lhs.get(), false);
        ownExpr(b->rhs.get(), false);
        return;
    }
    case HirExprKind::Unary: ownExpr(static_cast<const HirUnary*>(e)->operand.get(), false); return;
    case HirExprKind::Cast: ownExpr(static_cast<const HirCast*>(e)->operand.get(), false); return;
    case HirExprKind::CellTag: ownExpr(static_cast<const HirCellTag*>(e)->operand.get(), false); return;
    case HirExprKind::LoadAt: ownExpr(static_cast<const HirLoadAt*>(e)->operand.get(), false); return;
    case HirExprKind::OptCtor: ownExpr(static_cast<const HirOptCtor*>(e)->operand.get(), false); return;
    case HirExprKind::AwaitExpr: ownExpr(static_cast<const HirAwaitExpr*>(e)->operand.get(), false); return;
    case HirExprKind::ArrayLit:
        for (const HirExprPtr& x : static_cast<const HirArrayLit*>(e)->elements) ownExpr(x.get(), false);
        return;
    case HirExprKind::TupleLit:
        for (const HirExprPtr& x : static_cast<const HirTupleLit*>(e)->elements) ownExpr(x.get(), false);
        return;
    case HirExprKind::New:
        for (const HirExprPtr& x : static_cast<const HirNew*>(e)->args) ownExpr(x.get(), false);
        return;
    case HirExprKind::SpawnExpr:
        for (const Capture& c : static_cast<const HirSpawnExpr*>(e)->captures) disown(c.name);
        ownStmt(static_cast<const HirSpawnExpr*>(e)->body.get());
        return;
    case HirExprKind::Lambda:
        for (const Capture& c : static_cast<const HirLambda*>(e)->captures) disown(c.name);
        ownStmt(static_cast<const HirLambda*>(e)->body.get());
        return;
    }
}

} // namespace zelk
