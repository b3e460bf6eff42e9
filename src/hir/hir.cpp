// Names of the HIR kind lists, generated from the .def files, the
// compile-time check that every listed class carries its kind, and the
// destructors that free operator chains of any length without recursion.
#include "hir/hir.h"
#include "hir/hir_walk.h"
#include "support/stack_room.h"

namespace zelk {

#define ZELK_HIR_EXPR(name, value, cls) static_assert(cls::Kind == HirExprKind::name);
#include "hir/hir_expr_kinds.def"
#define ZELK_HIR_STMT(name, value, cls) static_assert(cls::Kind == HirStmtKind::name);
#include "hir/hir_stmt_kinds.def"

const char* hirExprKindName(HirExprKind k) {
    switch (k) {
#define ZELK_HIR_EXPR(name, value, cls) case HirExprKind::name: return #name;
#include "hir/hir_expr_kinds.def"
    }
    return "?";
}

const char* hirStmtKindName(HirStmtKind k) {
    switch (k) {
#define ZELK_HIR_STMT(name, value, cls) case HirStmtKind::name: return #name;
#include "hir/hir_stmt_kinds.def"
    }
    return "?";
}

const char* hirCallKindName(HirCallKind k) {
    switch (k) {
#define ZELK_HIR_CALL(name, value, text) case HirCallKind::name: return #name;
#include "hir/hir_call_kinds.def"
    }
    return "?";
}

const char* hirCallKindText(HirCallKind k) {
    switch (k) {
#define ZELK_HIR_CALL(name, value, text) case HirCallKind::name: return text;
#include "hir/hir_call_kinds.def"
    }
    return "";
}

const char* syncOpText(SyncOp op) {
    switch (op) {
#define ZELK_HIR_SYNC(name, value, text) case SyncOp::name: return text;
#include "hir/hir_call_kinds.def"
    }
    return "?";
}

// ---- freeing operator chains ----
//
// As in the syntax tree: an operator node detaches the operands of the
// operator nodes below it into a worklist, so a chain of any length is
// freed without recursion.

namespace {

bool isOperator(const HirExpr* e) {
    return e && (e->kind == HirExprKind::Binary || e->kind == HirExprKind::Unary);
}

void freeOperands(HirExprPtr& a, HirExprPtr* b) {
    if (!isOperator(a.get()) && !(b && isOperator(b->get()))) return; // nothing deep
    std::vector<HirExprPtr> work;
    work.push_back(std::move(a));
    if (b) work.push_back(std::move(*b));
    while (!work.empty()) {
        HirExprPtr e = std::move(work.back());
        work.pop_back();
        if (e && e->kind == HirExprKind::Binary) {
            auto& bin = static_cast<HirBinary&>(*e);
            work.push_back(std::move(bin.lhs));
            work.push_back(std::move(bin.rhs));
        } else if (e && e->kind == HirExprKind::Unary) {
            work.push_back(std::move(static_cast<HirUnary&>(*e).operand));
        }
    }
}

} // namespace

HirBinary::~HirBinary() { freeOperands(lhs, &rhs); }
HirUnary::~HirUnary() { freeOperands(operand, nullptr); }

bool hirMayWrite(const HirExpr* e) {
    if (stack_room::low()) return withStackRoom([&] { return hirMayWrite(e); }); // chains nest deeply
    const HirExprKind k = e->kind;
    if (k == HirExprKind::Call || k == HirExprKind::Assign || k == HirExprKind::New || k == HirExprKind::SpawnExpr ||
        k == HirExprKind::AwaitExpr)
        return true;
    if (k == HirExprKind::Lambda) return false; // made, not run
    if (k == HirExprKind::Var) return static_cast<const HirVar*>(e)->isProperty;
    if (k == HirExprKind::Member) {
        auto* m = static_cast<const HirMember*>(e);
        if (m->isProperty || m->isTaskWait) return true;
    }
    if (k == HirExprKind::Unary) {
        const UnaryOp op = static_cast<const HirUnary*>(e)->op;
        if (op != UnaryOp::Neg && op != UnaryOp::Not && op != UnaryOp::BitNot) return true;
    }
    bool writes = false;
    hirChildren(
        e, [&](const HirStmt*) { writes = true; }, [&](const HirExpr* c) { writes = writes || hirMayWrite(c); });
    return writes;
}

} // namespace zelk
