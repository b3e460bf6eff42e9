// Names of the HIR kind lists, generated from the .def files, and the
// compile-time check that every listed class carries its kind.
#include "hir.h"

namespace zelk {

// A class whose Kind differs from its list entry stops the build here. The macro gets another body
// further down, so the list has to undefine it after use.
#define ZELK_HIR_EXPR(name, value, cls) static_assert(cls::Kind == HirExprKind::name);
#include "hir_expr_kinds.def"
#define ZELK_HIR_STMT(name, value, cls) static_assert(cls::Kind == HirStmtKind::name);
#include "hir_stmt_kinds.def"

const char* hirExprKindName(HirExprKind k) {
    switch (k) {
// Stringizes the enumerator itself, so renaming a list entry changes the returned name too.
#define ZELK_HIR_EXPR(name, value, cls) case HirExprKind::name: return #name;
#include "hir_expr_kinds.def"
    }
    return "?";
}

const char* hirStmtKindName(HirStmtKind k) {
    switch (k) {
#define ZELK_HIR_STMT(name, value, cls) case HirStmtKind::name: return #name;
#include "hir_stmt_kinds.def"
    }
    return "?";
}

const char* hirCallKindName(HirCallKind k) {
    switch (k) {
#define ZELK_HIR_CALL(name, value, text) case HirCallKind::name: return #name;
#include "hir_call_kinds.def"
    }
    return "?";
}

const char* hirCallKindText(HirCallKind k) {
    switch (k) {
// Yields the entry's text column, which can differ from the enumerator's spelling.
#define ZELK_HIR_CALL(name, value, text) case HirCallKind::name: return text;
#include "hir_call_kinds.def"
    }
    return "";
}

const char* syncOpText(SyncOp op) {
    switch (op) {
// The call kinds' list also holds the sync operations; the macro defined before the include picks
// the entries.
#define ZELK_HIR_SYNC(name, value, text) case SyncOp::name: return text;
#include "hir_call_kinds.def"
    }
    return "?";
}

} // namespace zelk
