// Small builders for the HIR unit tests: types, literals and one-function
// programs whose dump text the tests compare.
#pragma once

#include <string>

#include "hir/hir.h"
#include "hir/hir_build.h"

namespace zelk::hirtest {

// The defaults give a 64-bit type with no overflow policy, and the shorthands below keep that
// policy. A test that needs another policy has to call this directly, as in ty(TypeKind::Int, 32,
// p).
inline Type ty(TypeKind k, int32_t bits = 64, OverflowPolicy p = OverflowPolicy::None) {
    Type t;
    t.kind = k;
    t.bits = bits;
    t.overflow = p;
    return t;
}

inline Type i32() { return ty(TypeKind::Int, 32); }
inline Type i64() { return ty(TypeKind::Int, 64); }
inline Type u64() { return ty(TypeKind::UInt, 64); }
inline Type f64() { return ty(TypeKind::Float, 64); }
inline Type boolean() { return ty(TypeKind::Bool, 8); }

// The unsigned mark comes from uns alone and is not derived from t: intLit(5, u64()) still has
// isUnsigned false, so unsigned literals go through uintLit.
inline HirExprPtr intLit(int64_t v, const Type& t = i64(), bool uns = false) {
    auto i = hInt(v, t);
    i->isUnsigned = uns;
    return i;
}

// The cast keeps the bit pattern, so UINT64_MAX is held as -1 and only the unsigned mark tells the
// two apart.
inline HirExprPtr uintLit(uint64_t v, const Type& t = u64()) { return intLit(int64_t(v), t, true); }

inline HirExprPtr cast(const Type& target, HirExprPtr operand) {
    auto c = std::make_unique<HirCast>();
    c->target = target;
    c->type = target;
    c->operand = std::move(operand);
    return c;
}

inline HirExprPtr unary(UnaryOp op, HirExprPtr operand, const Type& t) {
    auto u = std::make_unique<HirUnary>();
    u->op = op;
    u->operand = std::move(operand);
    u->type = t;
    return u;
}

// The comma fold pushes the statements in argument order, and block() gives an empty block.
template <class... S>
HirBlockPtr block(S... stmts) {
    auto b = std::make_unique<HirBlock>();
    (b->stmts.push_back(std::move(stmts)), ...);
    return b;
}

inline std::unique_ptr<HirReturn> ret(HirExprPtr value) {
    auto r = std::make_unique<HirReturn>();
    r->value = std::move(value);
    return r;
}

inline HirFunction function(std::string name, HirBlockPtr body) {
    HirFunction f;
    f.name = std::move(name);
    f.returnType = hirVoidType();
    f.body = std::move(body);
    return f;
}

inline std::string dump(HirFunction f) {
    HirProgram p;
    p.functions.push_back(std::move(f));
    return hirToString(p);
}

} // namespace zelk::hirtest
