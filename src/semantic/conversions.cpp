// Semantic analysis: values entering typed slots. A value that a slot
// accepts but stores differently (an integer in a float slot, a narrower
// integer in a wider one, a bool of another width) is wrapped in a cast to
// the slot's type, and a struct value that still names a live block is
// copied, so that every back end stores what the slot holds.
#include "semantic/semantic.h"

namespace zelk {

namespace {

bool isIntKind(TypeKind k) { return k == TypeKind::Int || k == TypeKind::UInt; }
bool isNumKind(TypeKind k) { return isIntKind(k) || k == TypeKind::Float; }

// A block no one else holds: a new object, a constructor's result, or a
// struct copy already made.
bool holdsFreshBlock(const Semantic& semantic, const Expr* value) {
    const ExprKind k = value->exprKind();
    if (k == ExprKind::New) return true;
    if (k == ExprKind::Cast) return semantic.isStructType(value->type);
    const auto* c = k == ExprKind::Call ? static_cast<const CallExpr*>(value) : nullptr;
    return c && c->decl && c->decl->isConstructor;
}

void wrapCast(ExprPtr& value, const Type& target) {
    auto c = std::make_unique<CastExpr>();
    c->line = value->line;
    c->targetType = target;
    c->type = target;
    c->operand = std::move(value);
    value = std::move(c);
}

} // namespace

bool Semantic::changesRepresentation(const Type& target, const Type& source) const {
    const TypeKind tk = target.kind, sk = source.kind;
    if (tk == TypeKind::Float) return isIntKind(sk) || (sk == TypeKind::Float && source.bits != target.bits);
    // An integer literal (width 0) fits any integer slot as it is.
    if (isIntKind(tk)) return isIntKind(sk) && source.bits != 0 && source.bits < target.bits;
    if (tk == TypeKind::Char) return sk == TypeKind::Char && source.bits < target.bits;
    return tk == TypeKind::Bool && sk == TypeKind::Bool && source.bits != target.bits;
}

void Semantic::convertNumber(ExprPtr& value, const Type& target) {
    if (changesRepresentation(target, value->type)) wrapCast(value, target);
}

// Structs are values: a struct value that enters a new home takes a copy
// of its block (a deep one: the structs it holds are copied too), unless
// it is a block no one else holds yet. This is where that is decided; the
// copy is a cast of the value to its own struct type, which every emission
// path makes as a copy. The homes:
//   - arguments of every call kind, passed by value: direct, virtual,
//     interface and base calls, constructors, actor calls, async functions
//     and methods (the task's argument block), module functions, function
//     values and lambdas;
//   - list and map elements, array and list literal elements, indexed
//     stores, option, result and enum payloads, channel sends;
//   - returns of lambda and spawn bodies (their task results).
// The homes the emission paths make themselves ask the same rule where they
// make them, through `takesStructCopy` over the syntax tree and
// `hirTakesStructCopy` over the HIR (a value copied above is fresh there):
// assignment and initialisation of variables, fields, elements and
// globals, returns, self tail calls, captures of lambdas and tasks, match
// bindings (payload, `Some(q)`, `whole @`, field, element), foreach
// variables, destructured names, and the calls the lowering makes itself
// (operators, properties). Fresh storage of a struct type starts as a
// zeroed struct: see `heldStruct`.
bool Semantic::takesStructCopy(const Type& home, const Expr* value) const {
    if (!isStructType(home) || (value && value->type.kind == TypeKind::Void)) return false;
    return !value || !holdsFreshBlock(*this, value);
}

void Semantic::convertInto(ExprPtr& value, const Type& target) {
    if (takesStructCopy(target, value.get())) wrapCast(value, target);
    else convertNumber(value, target);
}

bool Semantic::checkInto(ExprPtr& value, const Type& target) {
    if (!isAssignable(target, checkExpr(value.get(), target))) return false;
    convertInto(value, target);
    return true;
}

Type Semantic::armsType(const Type& a, const Type& b) const {
    if (isAssignable(a, b)) return a.kind == TypeKind::Void ? b : a;
    if (isAssignable(b, a)) return b;
    if (isNumKind(a.kind) && isNumKind(b.kind)) return commonNumeric(a, b);
    return Type();
}

// The type that the value returns of a lambda or spawn body share: the
// first one's, widened to take each later one as match arms do. Every value
// is converted to `target` when that takes them all, else to the shared type.
Type Semantic::settleReturns(const std::vector<ReturnStmt*>& returns, Type type, const Type* target) {
    bool targetFits = target != nullptr;
    for (const ReturnStmt* r : returns) {
        const Type& t = r->value->type;
        if (target && !isAssignable(*target, t)) targetFits = false;
        if (Type both = armsType(type, t); both.kind != TypeKind::Unresolved) type = both;
    }
    const Type to = targetFits ? *target : type;
    for (ReturnStmt* r : returns)
        if (isAssignable(to, r->value->type)) convertInto(r->value, to);
    return to;
}

} // namespace zelk
