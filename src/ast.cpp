// Names and operator texts of the syntax tree, generated from the .def lists,
// and the compile-time check that every listed class carries its kind.
#include "ast.h"

namespace zelk {

// Expands the .def lists repeatedly under different macro bodies, first into compile-time checks,
// then into the cases of switch functions that map an enum value to a string literal. The kind
// functions return the enumerator's own spelling, the operator functions the text its list entry
// gives. A macro is redefined here without an #undef, so each list has to undefine it after use.
#define ZELK_EXPR_KIND(name, value, cls) static_assert(cls::Kind == ExprKind::name);
#include "ast_expr_kinds.def"
#define ZELK_STMT_KIND(name, value, cls) static_assert(cls::Kind == StmtKind::name);
#include "ast_stmt_kinds.def"
#define ZELK_DECL_KIND(name, value, cls) static_assert(cls::Kind == DeclKind::name);
#include "ast_decl_kinds.def"

const char* exprKindName(ExprKind k) {
    switch (k) {
#define ZELK_EXPR_KIND(name, value, cls) case ExprKind::name: return #name;
#include "ast_expr_kinds.def"
    }
    // Reached only by a value that matches no list entry.
    return "?";
}

const char* stmtKindName(StmtKind k) {
    switch (k) {
#define ZELK_STMT_KIND(name, value, cls) case StmtKind::name: return #name;
#include "ast_stmt_kinds.def"
    }
    return "?";
}

const char* declKindName(DeclKind k) {
    switch (k) {
#define ZELK_DECL_KIND(name, value, cls) case DeclKind::name: return #name;
#include "ast_decl_kinds.def"
    }
    return "?";
}

const char* patternKindName(PatternKind k) {
    switch (k) {
// Pattern entries name no class, so they have no static_assert above.
#define ZELK_PATTERN_KIND(name, value) case PatternKind::name: return #name;
#include "ast_pattern_kinds.def"
    }
    return "?";
}

const char* binOpText(BinOp op) {
    switch (op) {
// This list also serves the unary and assignment operators, each inclusion defining one macro.
#define ZELK_BINOP(name, value, text) case BinOp::name: return text;
#include "ast_ops.def"
    }
    return "?";
}

const char* unaryOpText(UnaryOp op) {
    switch (op) {
#define ZELK_UNARYOP(name, value, text) case UnaryOp::name: return text;
#include "ast_ops.def"
    }
    return "?";
}

const char* assignOpText(AssignOp op) {
    switch (op) {
#define ZELK_ASSIGNOP(name, value, text) case AssignOp::name: return text;
#include "ast_ops.def"
    }
    return "?";
}

} // namespace zelk
