// Semantic analysis: values entering typed slots. A value that a slot
// accepts but stores differently (an integer in a float slot, a narrower
// integer in a wider one, a bool of another width) is wrapped in a cast to
// the slot's type, and a struct value that still names a live block is
// copied, so that every back end stores what the slot holds. An integer
// slot whose policy keeps a range takes every value by the integer rule
// (hir/int_policy.h): a value whose type may lie outside that range is cast,
// and an integer literal is brought into the range here, or refused when
// the slot is checked.
#include "hir/int_policy.h"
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

// Whether values of `source` may lie outside the range that the policy of
// the integer `target` keeps: a value of a narrow type without a policy, or
// of another signedness, may hold any word.
bool Semantic::leavesPolicyRange(const Type& target, const Type& source) const {
    if (!isIntKind(target.kind) || !isIntKind(source.kind)) return false;
    if (target.overflow != OverflowPolicy::Checked && target.overflow != OverflowPolicy::Wrap &&
        target.overflow != OverflowPolicy::Saturate)
        return false;
    return !domainWithin(domainOf(source), domainOf(target));
}

// Whether a value of `source` entering a slot of `target` is cast: its
// representation changes, or it may leave the range the slot's policy
// keeps. Values entering typed slots (convertNumber) and foreach elements
// entering their variable go through it.
bool Semantic::castsInto(const Type& target, const Type& source) const {
    return changesRepresentation(target, source) || leavesPolicyRange(target, source);
}

void Semantic::convertNumber(ExprPtr& value, const Type& target) {
    if (!fitLiteral(value, target) && castsInto(target, value->type)) wrapCast(value, target);
}

// The integer rule of a slot whose policy keeps a range: a literal is
// brought into it, another value that may leave it is cast. False when the
// slot takes the value as it is.
bool Semantic::convertIntoPolicy(ExprPtr& value, const Type& target) {
    if (fitLiteral(value, target)) return true;
    if (!leavesPolicyRange(target, value->type)) return false;
    wrapCast(value, target);
    return true;
}

// An integer literal, with its sign, entering an integer slot of up to 64
// bits whose policy keeps a range becomes the literal its policy makes of
// it; a checked slot refuses a literal outside its range. False when
// `value` is no such literal.
bool Semantic::fitLiteral(ExprPtr& value, const Type& target) {
    const OverflowPolicy p = target.overflow;
    if (!isIntKind(target.kind) || target.bits > 64 ||
        (p != OverflowPolicy::Checked && p != OverflowPolicy::Wrap && p != OverflowPolicy::Saturate))
        return false;
    const Expr* e = value.get();
    const bool negated = e->exprKind() == ExprKind::Unary && static_cast<const UnaryExpr*>(e)->op == UnaryOp::Neg;
    if (negated) e = static_cast<const UnaryExpr*>(e)->operand.get();
    if (!e || e->exprKind() != ExprKind::IntLit) return false;
    const IntValue magnitude = valueOfWord(e->type, uint64_t(static_cast<const IntLitExpr*>(e)->value));
    const IntValue v = negated ? -magnitude : magnitude;
    const std::optional<uint64_t> word = fitWord(target, v);
    if (!word) {
        auto text = [](IntValue x) { return x < 0 ? std::to_string(int64_t(x)) : std::to_string(uint64_t(x)); };
        error(value->line, "constante " + text(v) + " fora de [" + text(rangeMin(target)) + ", " +
                               text(rangeMax(target)) + "], o intervalo do tipo 'checked'");
    }
    auto lit = std::make_unique<IntLitExpr>();
    lit->line = value->line;
    lit->value = int64_t(*word);
    lit->type = target;
    value = std::move(lit);
    return true;
}

// Structs are values: a struct value that enters a new home takes a copy
// of its block (a deep one: the structs it holds are copied too), unless
// it is a block no one else holds yet. This is where that is decided; the
// copy is a cast of the value to its own struct type, which the lowering
// turns into a struct copy node and every emission path makes as a copy.
// The homes:
//   - arguments of every call kind, passed by value: direct, virtual,
//     interface and base calls, constructors, actor calls, async functions
//     and methods (the task's argument block), module functions, function
//     values and lambdas;
//   - list and map elements, array and list literal elements, indexed
//     stores, option, result and enum payloads, channel sends;
//   - returns of lambda and spawn bodies (their task results);
//   - thrown values, so that the variable of the catch that takes one owns
//     its block, whatever the thrower's variable holds later.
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

// A number, char or bool thrown straight at the catch of its own try that
// the catch takes only converted (an int at a float catch, a literal at a
// narrower integer) is thrown converted, as the catch variable would hold
// it. False for any other value, which the catch does not take.
bool Semantic::convertThrown(ExprPtr& value, const Type& catchType) {
    const TypeKind k = value->type.kind;
    if (!isNumKind(k) && k != TypeKind::Char && k != TypeKind::Bool) return false;
    wrapCast(value, catchType);
    return true;
}

bool Semantic::checkInto(ExprPtr& value, const Type& target) {
    if (!isAssignable(target, checkExpr(value.get(), target))) return false;
    convertInto(value, target);
    return true;
}

// The branches of a conditional and the arms of a match take the type of
// the one that accepts the other; only when neither does do they take the
// common number of the two, the promotion that binary operators always
// take. A literal or narrower arm thus keeps the other arm's type and
// policy, and every arm is converted into the shared type as into any
// typed slot. The accepting type holds the other arm's values, so no arm
// changes its value; this is kept on purpose instead of always promoting.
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
