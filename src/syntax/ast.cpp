// Names and operator texts of the syntax tree, generated from the .def lists,
// the compile-time check that every listed class carries its kind, and the
// destructors that free operator chains of any length without recursion.
#include "syntax/ast.h"

namespace zelk {

#define ZELK_EXPR_KIND(name, value, cls) static_assert(cls::Kind == ExprKind::name);
#include "syntax/ast_expr_kinds.def"
#define ZELK_STMT_KIND(name, value, cls) static_assert(cls::Kind == StmtKind::name);
#include "syntax/ast_stmt_kinds.def"
#define ZELK_DECL_KIND(name, value, cls) static_assert(cls::Kind == DeclKind::name);
#include "syntax/ast_decl_kinds.def"

const char* exprKindName(ExprKind k) {
    switch (k) {
#define ZELK_EXPR_KIND(name, value, cls) case ExprKind::name: return #name;
#include "syntax/ast_expr_kinds.def"
    }
    return "?";
}

const char* stmtKindName(StmtKind k) {
    switch (k) {
#define ZELK_STMT_KIND(name, value, cls) case StmtKind::name: return #name;
#include "syntax/ast_stmt_kinds.def"
    }
    return "?";
}

const char* declKindName(DeclKind k) {
    switch (k) {
#define ZELK_DECL_KIND(name, value, cls) case DeclKind::name: return #name;
#include "syntax/ast_decl_kinds.def"
    }
    return "?";
}

const char* patternKindName(PatternKind k) {
    switch (k) {
#define ZELK_PATTERN_KIND(name, value) case PatternKind::name: return #name;
#include "syntax/ast_pattern_kinds.def"
    }
    return "?";
}

const char* binOpText(BinOp op) {
    switch (op) {
#define ZELK_BINOP(name, value, text) case BinOp::name: return text;
#include "syntax/ast_ops.def"
    }
    return "?";
}

const char* unaryOpText(UnaryOp op) {
    switch (op) {
#define ZELK_UNARYOP(name, value, text) case UnaryOp::name: return text;
#include "syntax/ast_ops.def"
    }
    return "?";
}

const char* assignOpText(AssignOp op) {
    switch (op) {
#define ZELK_ASSIGNOP(name, value, text) case AssignOp::name: return text;
#include "syntax/ast_ops.def"
    }
    return "?";
}

// ---- freeing operator chains ----
//
// A flat chain (`a + a + ...`, `- - - a`) nests its nodes as deeply as it is
// long. Freeing the operands member by member would recurse once per node,
// so an operator node detaches the operands of every operator node below it
// into a worklist and frees them one at a time, each with nothing left
// under it to recurse into.

namespace {

bool isOperator(const Expr* e) {
    if (!e) return false;
    const ExprKind k = e->exprKind();
    return k == ExprKind::Binary || k == ExprKind::Unary || k == ExprKind::Await;
}

void detachOperands(Expr& e, std::vector<ExprPtr>& out) {
    if (e.exprKind() == ExprKind::Binary) {
        auto& b = static_cast<BinaryExpr&>(e);
        out.push_back(std::move(b.lhs));
        out.push_back(std::move(b.rhs));
    } else if (e.exprKind() == ExprKind::Unary) {
        out.push_back(std::move(static_cast<UnaryExpr&>(e).operand));
    } else if (e.exprKind() == ExprKind::Await) {
        out.push_back(std::move(static_cast<AwaitExpr&>(e).operand));
    }
}

void freeOperands(ExprPtr& a, ExprPtr* b) {
    if (!isOperator(a.get()) && !(b && isOperator(b->get()))) return; // nothing deep
    std::vector<ExprPtr> work;
    work.push_back(std::move(a));
    if (b) work.push_back(std::move(*b));
    while (!work.empty()) {
        ExprPtr e = std::move(work.back());
        work.pop_back();
        if (isOperator(e.get())) detachOperands(*e, work);
    }
}

} // namespace

BinaryExpr::~BinaryExpr() { freeOperands(lhs, &rhs); }
UnaryExpr::~UnaryExpr() { freeOperands(operand, nullptr); }
AwaitExpr::~AwaitExpr() { freeOperands(operand, nullptr); }

std::string functionTitle(const FunctionDecl& f) { return f.isMethod ? f.className + "." + f.name : f.name; }

} // namespace zelk
