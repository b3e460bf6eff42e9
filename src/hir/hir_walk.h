// The direct children of a HIR node, in evaluation order: the one place
// that knows which fields of each node kind hold statements and
// expressions. Passes that only care about a few kinds switch on those and
// hand every other node here to reach what lies below it.
#pragma once

#include "hir/hir.h"

namespace zelk {

// Calls onStmt for each child statement and onExpr for each child
// expression of `s` (absent children are skipped).
template <class OnStmt, class OnExpr>
void hirChildren(const HirStmt* s, OnStmt&& onStmt, OnExpr&& onExpr) {
    auto st = [&](const HirStmt* c) {
        if (c) onStmt(c);
    };
    auto ex = [&](const HirExpr* c) {
        if (c) onExpr(c);
    };
    switch (s->kind) {
    case HirStmtKind::Block:
        for (const HirStmtPtr& c : static_cast<const HirBlock*>(s)->stmts) st(c.get());
        return;
    case HirStmtKind::VarDecl: ex(static_cast<const HirVarDecl*>(s)->init.get()); return;
    case HirStmtKind::ExprStmt: ex(static_cast<const HirExprStmt*>(s)->expr.get()); return;
    case HirStmtKind::Return: ex(static_cast<const HirReturn*>(s)->value.get()); return;
    case HirStmtKind::Panic: ex(static_cast<const HirPanic*>(s)->expr.get()); return;
    case HirStmtKind::Assert: ex(static_cast<const HirAssert*>(s)->expr.get()); return;
    case HirStmtKind::Throw: ex(static_cast<const HirThrow*>(s)->expr.get()); return;
    case HirStmtKind::If: {
        auto* n = static_cast<const HirIf*>(s);
        ex(n->cond.get());
        st(n->thenBlock.get());
        st(n->elseStmt.get());
        return;
    }
    case HirStmtKind::While: {
        auto* n = static_cast<const HirWhile*>(s);
        ex(n->cond.get());
        st(n->body.get());
        return;
    }
    case HirStmtKind::DoWhile: {
        auto* n = static_cast<const HirDoWhile*>(s);
        st(n->body.get());
        ex(n->cond.get());
        return;
    }
    case HirStmtKind::For: {
        auto* n = static_cast<const HirFor*>(s);
        st(n->init.get());
        ex(n->cond.get());
        st(n->body.get());
        ex(n->step.get());
        return;
    }
    case HirStmtKind::Try: {
        auto* n = static_cast<const HirTry*>(s);
        st(n->tryBlock.get());
        st(n->catchBlock.get());
        return;
    }
    case HirStmtKind::Lock: {
        auto* n = static_cast<const HirLock*>(s);
        ex(n->expr.get());
        st(n->body.get());
        return;
    }
    case HirStmtKind::Spawn: st(static_cast<const HirSpawn*>(s)->block.get()); return;
    case HirStmtKind::Parallel:
        for (const HirBlockPtr& b : static_cast<const HirParallel*>(s)->branches) st(b.get());
        return;
    case HirStmtKind::ParallelForeach: {
        auto* n = static_cast<const HirParallelForeach*>(s);
        ex(n->iterable.get());
        st(n->body.get());
        return;
    }
    case HirStmtKind::Break:
    case HirStmtKind::Continue:
        return;
    }
}

// The same for an expression; the bodies of lambdas and spawn expressions
// are child statements.
template <class OnStmt, class OnExpr>
void hirChildren(const HirExpr* e, OnStmt&& onStmt, OnExpr&& onExpr) {
    auto ex = [&](const HirExpr* c) {
        if (c) onExpr(c);
    };
    switch (e->kind) {
    case HirExprKind::IntLit:
    case HirExprKind::FloatLit:
    case HirExprKind::StringLit:
    case HirExprKind::CharLit:
    case HirExprKind::BoolLit:
    case HirExprKind::NullLit:
    case HirExprKind::Var:
    case HirExprKind::This:
        return;
    case HirExprKind::Member: ex(static_cast<const HirMember*>(e)->object.get()); return;
    case HirExprKind::Index: {
        auto* n = static_cast<const HirIndex*>(e);
        ex(n->object.get());
        ex(n->index.get());
        return;
    }
    case HirExprKind::ArrayLit:
        for (const HirExprPtr& c : static_cast<const HirArrayLit*>(e)->elements) ex(c.get());
        return;
    case HirExprKind::TupleLit:
        for (const HirExprPtr& c : static_cast<const HirTupleLit*>(e)->elements) ex(c.get());
        return;
    case HirExprKind::Call: {
        auto* c = static_cast<const HirCall*>(e);
        ex(c->callee.get());
        for (const HirExprPtr& a : c->args) ex(a.get());
        return;
    }
    case HirExprKind::Binary: {
        auto* b = static_cast<const HirBinary*>(e);
        ex(b->lhs.get());
        ex(b->rhs.get());
        return;
    }
    case HirExprKind::Unary: ex(static_cast<const HirUnary*>(e)->operand.get()); return;
    case HirExprKind::Assign: {
        auto* a = static_cast<const HirAssign*>(e);
        ex(a->target.get());
        ex(a->value.get());
        return;
    }
    case HirExprKind::Cast: ex(static_cast<const HirCast*>(e)->operand.get()); return;
    case HirExprKind::StructCopy: ex(static_cast<const HirStructCopy*>(e)->operand.get()); return;
    case HirExprKind::New:
        for (const HirExprPtr& a : static_cast<const HirNew*>(e)->args) ex(a.get());
        return;
    case HirExprKind::CellTag: ex(static_cast<const HirCellTag*>(e)->operand.get()); return;
    case HirExprKind::LoadAt: ex(static_cast<const HirLoadAt*>(e)->operand.get()); return;
    case HirExprKind::OptCtor: ex(static_cast<const HirOptCtor*>(e)->operand.get()); return;
    case HirExprKind::AwaitExpr: ex(static_cast<const HirAwaitExpr*>(e)->operand.get()); return;
    case HirExprKind::SpawnExpr:
        if (auto* b = static_cast<const HirSpawnExpr*>(e)->body.get()) onStmt(b);
        return;
    case HirExprKind::Lambda:
        if (auto* b = static_cast<const HirLambda*>(e)->body.get()) onStmt(b);
        return;
    }
}

// Whether evaluating `e` may change a variable, a field or an element, or
// run code of the program: a call, an assignment, an increment, a
// construction, a task, a property's getter. Reads, arithmetic, casts and
// the making of literals change nothing (they may stop the program).
bool hirMayWrite(const HirExpr* e);

} // namespace zelk
