// Builders of common HIR nodes and the fixed types of the desugarings.
#include "hir/hir_build.h"

namespace zelk {

namespace {

// Only the kind and the width are set; the other fields, such as the element types and the name,
// keep the defaults of `Type`.
Type simpleType(TypeKind kind, int32_t bits) {
    Type t;
    t.kind = kind;
    t.bits = bits;
    return t;
}

} // namespace

Type hirInt64Type() { return simpleType(TypeKind::Int, 64); }
Type hirBoolType() { return simpleType(TypeKind::Bool, 8); }
Type hirCharType() { return simpleType(TypeKind::Char, 8); }
Type hirPtrType() { return simpleType(TypeKind::Ptr, 64); }
Type hirStringType() { return simpleType(TypeKind::String, 64); }
Type hirVoidType() { return simpleType(TypeKind::Void, 64); }

// This builder and those below return the concrete node type rather than a base pointer, so a
// caller can still set further fields before handing the node over, as the folder does with
// `isUnsigned` after `hInt`.
std::unique_ptr<HirExprStmt> hExpr(HirExprPtr e) {
    auto s = std::make_unique<HirExprStmt>();
    s->expr = std::move(e);
    return s;
}

HirBlockPtr blkOfWrap(HirStmtPtr s) {
    auto b = std::make_unique<HirBlock>();
    b->stmts.push_back(std::move(s));
    return b;
}

// Neither the argument count nor the types are checked against the symbol. The printer shows such
// a call by `name` alone.
std::unique_ptr<HirCall> hRuntimeCall(std::string symbol, std::vector<HirExprPtr> args,
                                      const Type& t) {
    auto c = std::make_unique<HirCall>();
    c->callKind = HirCallKind::Runtime;
    c->name = std::move(symbol);
    c->args = std::move(args);
    c->type = t;
    return c;
}

// `operand` may be null for a constructor without a payload; the printer then writes the name
// without parentheses.
std::unique_ptr<HirOptCtor> hOptCtor(std::string name, HirExprPtr operand, const Type& t) {
    auto o = std::make_unique<HirOptCtor>();
    o->name = std::move(name);
    o->operand = std::move(operand);
    o->type = t;
    return o;
}

std::unique_ptr<HirUnary> hNot(HirExprPtr operand, const Type& t) {
    auto u = std::make_unique<HirUnary>();
    u->op = UnaryOp::Not;
    u->operand = std::move(operand);
    u->type = t;
    return u;
}

// `t` is the type of the result and is not derived from the operands: a comparison of two int64
// values has to be given a bool type. The folder relies on this, since it makes its literal in the
// type of the node.
std::unique_ptr<HirBinary> hBin(BinOp op, HirExprPtr lhs, HirExprPtr rhs, const Type& t) {
    auto b = std::make_unique<HirBinary>();
    b->op = op;
    b->lhs = std::move(lhs);
    b->rhs = std::move(rhs);
    b->type = t;
    return b;
}

std::unique_ptr<HirAssign> hAssign(HirExprPtr target, HirExprPtr value, const Type& t) {
    auto a = std::make_unique<HirAssign>();
    a->op = AssignOp::Assign;
    a->target = std::move(target);
    a->value = std::move(value);
    a->type = t;
    return a;
}

std::unique_ptr<HirVarDecl> hVarDecl(std::string name, const Type& t, HirExprPtr init) {
    auto d = std::make_unique<HirVarDecl>();
    d->name = std::move(name);
    d->type = t;
    d->init = std::move(init);
    d->storage = StoragePolicy::Stack;
    d->isTemp = t.kind != TypeKind::Array;
    return d;
}

// A fixed array has no zero value to copy from: declared bare, it starts zeroed.
std::unique_ptr<HirVarDecl> hZeroVarDecl(std::string name, const Type& t) {
    // An int starts with the literal 0 and a string with a typed null. An array passes a null
    // initialiser, and `hVarDecl` leaves its `isTemp` false.
    return hVarDecl(std::move(name), t, t.kind == TypeKind::Array ? nullptr : hDefaultValue(t));
}

std::unique_ptr<HirNullLit> hNull(const Type& t) {
    auto n = std::make_unique<HirNullLit>();
    n->type = t;
    return n;
}

std::unique_ptr<HirBoolLit> hBool(bool value, const Type& t) {
    auto b = std::make_unique<HirBoolLit>();
    b->value = value;
    b->type = t;
    return b;
}

// The value is stored as given. Rounding to the precision of a 16- or 32-bit float is up to the
// caller.
std::unique_ptr<HirFloatLit> hFloat(double value, const Type& t) {
    auto f = std::make_unique<HirFloatLit>();
    f->value = value;
    f->type = t;
    return f;
}

// `value` is the raw 64-bit word and `isUnsigned` keeps its default, even when `t` is an unsigned
// type. A caller that needs the flag sets it afterwards.
std::unique_ptr<HirIntLit> hInt(int64_t value, const Type& t) {
    auto i = std::make_unique<HirIntLit>();
    i->value = value;
    i->type = t;
    return i;
}

HirExprPtr hDefaultValue(const Type& t) {
    switch (t.kind) {
    case TypeKind::Int:
    case TypeKind::UInt:
    case TypeKind::Char:
        return hInt(0, t);
    case TypeKind::Float:
        return hFloat(0.0, t);
    case TypeKind::Bool:
        return hBool(false, t);
    // The remaining kinds are listed instead of using a default label, so a compiler that checks
    // enum switches can point here when a kind is added.
    case TypeKind::Void:
    case TypeKind::String:
    case TypeKind::Ptr:
    case TypeKind::Class:
    case TypeKind::Enum:
    case TypeKind::Array:
    case TypeKind::List:
    case TypeKind::Map:
    case TypeKind::Tuple:
    case TypeKind::Literal:
    case TypeKind::Module:
    case TypeKind::Option:
    case TypeKind::Result:
    case TypeKind::Task:
    case TypeKind::Channel:
    case TypeKind::Mutex:
    case TypeKind::Semaphore:
    case TypeKind::Event:
    case TypeKind::Barrier:
    case TypeKind::TypeParam:
    case TypeKind::Func:
    case TypeKind::Unresolved:
        break;
    }
    return hNull(t);
}

std::unique_ptr<HirVar> hVar(std::string name, const Type& t) {
    auto v = std::make_unique<HirVar>();
    v->name = std::move(name);
    v->type = t;
    return v;
}

} // namespace zelk
