// Constant folding of the HIR optimiser: replaces operations on literals by
// the literal the program would compute at run time, by the integer rule
// (hir/int_policy.h): each literal is the value its type reads in its word,
// and the exact result is brought into the result type. Whatever the run
// time would not yield as a plain value here (a division by zero, a checked
// overflow) is left as written. Integer values are exact in 128 bits (a
// product beyond them clamped), so folding has no UB.
#include <cmath>
#include <optional>

#include "hir/hirOpt_internal.h"
#include "hir/hir_build.h"
#include "hir/int_policy.h"
#include "support/stack_room.h"

namespace zelk::hiropt {

namespace {

constexpr int64_t kMinI64 = INT64_MIN;

// Int or uint of 1 to 63 bits: the widths whose range the overflow
// policies enforce after arithmetic.
bool isNarrowInt(const Type& t) {
    return (t.kind == TypeKind::Int || t.kind == TypeKind::UInt) && t.bits >= 1 &&
           t.bits <= 63;
}

// The low `bits` of v, extended by the signedness of t's kind.
uint64_t truncateTo(const Type& t, uint64_t v) {
    unsigned s = 64 - unsigned(t.bits);
    uint64_t low = v << s;
    if (t.kind == TypeKind::UInt) return low >> s;
    return uint64_t(int64_t(low) >> s);
}

// Whether the literal reads its bits as an unsigned number.
bool unsignedLit(const HirIntLit* i) { return i->isUnsigned || i->type.kind == TypeKind::UInt; }

IntValue litValue(const HirIntLit* i) { return wordValue(uint64_t(i->value), unsignedLit(i)); }

HirExprPtr intLit(uint64_t bits, bool uns, const Type& t) {
    auto lit = hInt(int64_t(bits), t);
    lit->isUnsigned = uns;
    return lit;
}

// A literal of type t holding the word its policy makes of the exact result
// `v` (low 64 bits `low`); nothing where the program stops or for a result
// of a wider type beyond the signed word.
HirExprPtr resultLit(const Type& t, IntValue v, uint64_t low) {
    if (!isIntType(t)) return nullptr;
    if (t.bits > 64) {
        if (v < INT64_MIN || v > INT64_MAX || (t.kind == TypeKind::UInt && v < 0)) return nullptr;
        return intLit(uint64_t(v), t.kind == TypeKind::UInt, t);
    }
    const std::optional<uint64_t> w = fitWord(t, v, low);
    return w ? intLit(*w, t.kind == TypeKind::UInt, t) : nullptr;
}

// x << n is x * 2^n and x >> n is x / 2^n rounded down, whatever the count;
// from 64 on a product of a value other than 0 is beyond every word, and
// clamped beyond 128 bits.
IntValue shiftValue(BinOp op, IntValue a, uint64_t n) {
    if (op == BinOp::Shr) return n > 63 ? (a < 0 ? -1 : 0) : a >> n;
    return exactProduct(a, IntValue(1) << (n < 64 ? n : 64));
}

bool compareValues(BinOp op, IntValue a, IntValue b) {
    if (op == BinOp::Eq) return a == b;
    if (op == BinOp::Ne) return a != b;
    if (op == BinOp::Lt) return a < b;
    if (op == BinOp::Gt) return a > b;
    if (op == BinOp::Le) return a <= b;
    return a >= b; // Ge: only the six comparisons come here
}

// Two integer literals, each its value as its type reads it.
HirExprPtr foldInts(const HirBinary* b, const HirIntLit* l, const HirIntLit* r) {
    const IntValue a = litValue(l), c = litValue(r);
    const uint64_t x = uint64_t(l->value), y = uint64_t(r->value);
    const Type& t = b->type;
    switch (b->op) {
    case BinOp::Add: return resultLit(t, a + c, x + y);
    case BinOp::Sub: return resultLit(t, a - c, x - y);
    case BinOp::Mul: return resultLit(t, exactProduct(a, c), x * y);
    case BinOp::Div:
    case BinOp::Mod: {
        // Truncated toward zero; a zero divisor stops the program.
        if (c == 0) return nullptr;
        const IntValue q = b->op == BinOp::Div ? a / c : a % c;
        return resultLit(t, q, uint64_t(q));
    }
    case BinOp::Eq:
    case BinOp::Ne:
    case BinOp::Lt:
    case BinOp::Gt:
    case BinOp::Le:
    case BinOp::Ge:
        return hBool(compareValues(b->op, a, c), t);
    case BinOp::And: return hBool(a != 0 && c != 0, t);
    case BinOp::Or: return hBool(a != 0 || c != 0, t);
    case BinOp::BitAnd:
    case BinOp::BitOr:
    case BinOp::BitXor: {
        const uint64_t w = b->op == BinOp::BitAnd ? x & y : b->op == BinOp::BitOr ? x | y : x ^ y;
        return resultLit(t, wordValue(w, readingOf(t) == WordReading::Unsigned), w);
    }
    case BinOp::Shl:
    case BinOp::Shr: {
        if (c < 0) return nullptr; // the run time reports the negative count
        const uint64_t n = c > 64 ? 64 : uint64_t(c);
        // The shift reads its operand as the result's type does.
        const IntValue v = wordValue(x, readingOf(t) == WordReading::Unsigned);
        const uint64_t low = b->op == BinOp::Shl ? (n > 63 ? 0 : x << n) : uint64_t(shiftValue(b->op, v, n));
        if (b->op == BinOp::Shr) return intLit(low, unsignedLit(l), t);
        return resultLit(t, shiftValue(b->op, v, n), low);
    }
    }
    return nullptr;
}

// Floats keep their policy: a checked or saturating float type would stop
// or clamp a result beyond its range, so such results stay unfolded.
bool floatFits(const Type& t, double v) {
    if (t.kind != TypeKind::Float) return true;
    if (t.overflow != OverflowPolicy::Checked && t.overflow != OverflowPolicy::Saturate)
        return true;
    double limit = t.bits == 32 ? 3.4028234663852886e38 : 1.7976931348623157e308;
    return std::isfinite(v) && v <= limit && v >= -limit;
}

bool isSingle(const Type& t) { return t.kind == TypeKind::Float && t.bits == 32; }

// A number as a value of the float type t: 32-bit floats hold it rounded to
// single precision.
double asFloatOf(const Type& t, double v) { return isSingle(t) ? double(float(v)) : v; }

// An integer literal as a float of single or double precision, rounded once.
double intAsFloat(const HirIntLit* i, bool single) {
    if (unsignedLit(i)) {
        const uint64_t u = uint64_t(i->value);
        return single ? double(float(u)) : double(u);
    }
    return single ? double(float(i->value)) : double(i->value);
}

double numberOf(const HirExpr* e, bool single) {
    if (e->kind == HirExprKind::FloatLit) {
        const double d = hirCast<HirFloatLit>(e)->value;
        return single ? double(float(d)) : d;
    }
    return intAsFloat(hirCast<HirIntLit>(e), single);
}

HirExprPtr foldFloats(const HirBinary* b, double x, double y) {
    const Type& t = b->type;
    double v = 0;
    switch (b->op) {
    case BinOp::Add: v = x + y; break;
    case BinOp::Sub: v = x - y; break;
    case BinOp::Mul: v = x * y; break;
    case BinOp::Div:
        if (y == 0.0) return nullptr;
        v = x / y;
        break;
    case BinOp::Eq: return hBool(x == y, t);
    case BinOp::Ne: return hBool(x != y, t);
    case BinOp::Lt: return hBool(x < y, t);
    case BinOp::Gt: return hBool(x > y, t);
    case BinOp::Le: return hBool(x <= y, t);
    case BinOp::Ge: return hBool(x >= y, t);
    case BinOp::Mod:
    case BinOp::And:
    case BinOp::Or:
    case BinOp::BitAnd:
    case BinOp::BitOr:
    case BinOp::BitXor:
    case BinOp::Shl:
    case BinOp::Shr:
        return nullptr;
    }
    v = asFloatOf(t, v);
    if (!floatFits(t, v)) return nullptr;
    return hFloat(v, t);
}

HirExprPtr foldBools(const HirBinary* b, bool x, bool y) {
    if (b->op == BinOp::Eq) return hBool(x == y, b->type);
    if (b->op == BinOp::Ne) return hBool(x != y, b->type);
    if (b->op == BinOp::And) return hBool(x && y, b->type);
    if (b->op == BinOp::Or) return hBool(x || y, b->type);
    return nullptr; // no other operator folds on bools
}

bool isNumberLit(const HirExpr* e) {
    return e->kind == HirExprKind::IntLit || e->kind == HirExprKind::FloatLit;
}

HirExprPtr foldBinary(const HirBinary* b) {
    if (b->equalsMethod || b->compareMethod || !b->lhs || !b->rhs) return nullptr;
    const HirExpr* l = b->lhs.get();
    const HirExpr* r = b->rhs.get();
    if (l->kind == HirExprKind::IntLit && r->kind == HirExprKind::IntLit) {
        return foldInts(b, hirCast<HirIntLit>(l), hirCast<HirIntLit>(r));
    }
    if (isNumberLit(l) && isNumberLit(r)) {
        // The operands of 32-bit float arithmetic, and of a comparison of a
        // 32-bit float with an integer, meet in single precision.
        const Type& lt = l->type;
        const Type& rt = r->type;
        const bool single = b->op >= BinOp::Eq && b->op <= BinOp::Ge
                                ? (isSingle(lt) && (isSingle(rt) || rt.kind != TypeKind::Float)) ||
                                      (isSingle(rt) && lt.kind != TypeKind::Float)
                                : isSingle(b->type);
        return foldFloats(b, numberOf(l, single), numberOf(r, single));
    }
    if (l->kind == HirExprKind::BoolLit && r->kind == HirExprKind::BoolLit)
        return foldBools(b, hirCast<HirBoolLit>(l)->value, hirCast<HirBoolLit>(r)->value);
    return nullptr;
}

HirExprPtr foldIntUnary(const HirUnary* u, const HirIntLit* i) {
    const uint64_t bits = uint64_t(i->value);
    switch (u->op) {
    case UnaryOp::Neg: return resultLit(u->type, -litValue(i), 0 - bits);
    case UnaryOp::Not: return hBool(i->value == 0, u->type);
    case UnaryOp::BitNot: {
        // A policy keeps an unsigned value within its width: so does its complement.
        const Type& t = u->type;
        const bool within = t.kind == TypeKind::UInt && isNarrowInt(t) && t.overflow != OverflowPolicy::None &&
                            t.overflow != OverflowPolicy::Promote;
        return intLit(within ? truncateTo(t, ~bits) : ~bits, i->isUnsigned, t);
    }
    case UnaryOp::PreInc:
    case UnaryOp::PreDec:
    case UnaryOp::PostInc:
    case UnaryOp::PostDec:
        break;
    }
    return nullptr;
}

HirExprPtr foldUnary(const HirUnary* u) {
    const HirExpr* x = u->operand.get();
    if (!x) return nullptr;
    if (x->kind == HirExprKind::IntLit) return foldIntUnary(u, hirCast<HirIntLit>(x));
    if (x->kind == HirExprKind::FloatLit && u->op == UnaryOp::Neg)
        return hFloat(-hirCast<HirFloatLit>(x)->value, u->type);
    if (x->kind == HirExprKind::BoolLit && u->op == UnaryOp::Not)
        return hBool(!hirCast<HirBoolLit>(x)->value, u->type);
    return nullptr;
}

// Float to integer as the machine converts: toward zero, and the smallest
// 64-bit value for NaN and anything outside the signed 64-bit range.
int64_t truncateFloat(double f) {
    if (std::isnan(f) || f >= 9223372036854775808.0 || f < -9223372036854775808.0)
        return kMinI64;
    return int64_t(f);
}

// Float to unsigned 64 bits: a value from 2^63 up converts unsigned, with
// 0 at 2^64 and beyond, as the machine sequence gives.
uint64_t truncateFloatUnsigned(double f) {
    if (!(f >= 9223372036854775808.0)) return uint64_t(truncateFloat(f));
    if (f >= 18446744073709551616.0) return 0;
    return uint64_t(f);
}

// An integer cast: the source's value `v` (low 64 bits `low`) as the
// target's policy makes it; a narrow target without one keeps the low bits
// of its width, extended by its signedness. `exact` tells whether `v` is the
// source's value (a float beyond the word is not).
HirExprPtr castToInt(const HirCast* c, IntValue v, uint64_t low, bool exact = true) {
    const Type& target = c->target;
    if (target.bits > 64) return exact ? resultLit(target, v, low) : nullptr;
    if (exactPolicyInt(target) && !exact) return nullptr;
    const std::optional<uint64_t> w = castWord(target, v, low);
    return w ? intLit(*w, target.kind == TypeKind::UInt, c->type) : nullptr;
}

HirExprPtr foldCast(const HirCast* c) {
    const HirExpr* x = c->operand.get();
    if (!x) return nullptr;
    TypeKind to = c->target.kind;
    bool toInt = to == TypeKind::Int || to == TypeKind::UInt;
    if (x->kind == HirExprKind::IntLit) {
        const auto* lit = hirCast<HirIntLit>(x);
        const int64_t v = lit->value;
        if (toInt) return castToInt(c, litValue(lit), uint64_t(v));
        if (to == TypeKind::Float) return hFloat(intAsFloat(lit, isSingle(c->target)), c->type);
        if (to == TypeKind::Bool) return hBool(v != 0, c->type);
    } else if (x->kind == HirExprKind::FloatLit) {
        double f = hirCast<HirFloatLit>(x)->value;
        // The conversion into a type wider than the word is left to the run time.
        if (toInt && c->target.bits > 64) return nullptr;
        if (to == TypeKind::UInt && c->target.bits >= 64) {
            const uint64_t w = truncateFloatUnsigned(f);
            return castToInt(c, IntValue(w), w, f > -1.0 && f < 18446744073709551616.0);
        }
        if (toInt) {
            const int64_t w = truncateFloat(f);
            return castToInt(c, IntValue(w), uint64_t(w), f >= -9223372036854775808.0 && f < 9223372036854775808.0);
        }
        if (to == TypeKind::Float) return hFloat(asFloatOf(c->target, f), c->type);
        if (to == TypeKind::Bool) return hBool(f != 0.0, c->type);
    } else if (x->kind == HirExprKind::BoolLit) {
        bool b = hirCast<HirBoolLit>(x)->value;
        if (toInt) return castToInt(c, b ? 1 : 0, b ? 1 : 0);
    }
    return nullptr;
}

void foldAll(std::vector<HirExprPtr>& list) {
    for (HirExprPtr& e : list) foldExpr(e);
}

} // namespace

bool literallyTrue(const HirExpr* e) {
    if (!e) return false;
    if (e->kind == HirExprKind::BoolLit) return hirCast<HirBoolLit>(e)->value;
    if (e->kind == HirExprKind::IntLit) return hirCast<HirIntLit>(e)->value != 0;
    return false;
}

bool literallyFalse(const HirExpr* e) {
    if (!e) return false;
    if (e->kind == HirExprKind::BoolLit) return !hirCast<HirBoolLit>(e)->value;
    if (e->kind == HirExprKind::IntLit) return hirCast<HirIntLit>(e)->value == 0;
    return false;
}

void foldExprNode(HirExprPtr& slot);

// Operator chains nest as deeply as they are long.
void foldExpr(HirExprPtr& slot) {
    withStackRoom([&] { foldExprNode(slot); });
}

void foldExprNode(HirExprPtr& slot) {
    HirExpr* e = slot.get();
    if (!e) return;
    HirExprPtr folded;
    switch (e->kind) {
    case HirExprKind::IntLit:
    case HirExprKind::FloatLit:
    case HirExprKind::StringLit:
    case HirExprKind::CharLit:
    case HirExprKind::BoolLit:
    case HirExprKind::NullLit:
    case HirExprKind::Var:
    case HirExprKind::This:
    case HirExprKind::TupleLit:
    case HirExprKind::Lambda:
        return;
    case HirExprKind::Member: foldExpr(hirCast<HirMember>(e)->object); return;
    case HirExprKind::CellTag: foldExpr(hirCast<HirCellTag>(e)->operand); return;
    case HirExprKind::LoadAt: foldExpr(hirCast<HirLoadAt>(e)->operand); return;
    case HirExprKind::AwaitExpr: foldExpr(hirCast<HirAwaitExpr>(e)->operand); return;
    case HirExprKind::OptCtor: foldExpr(hirCast<HirOptCtor>(e)->operand); return;
    case HirExprKind::Index: {
        auto* x = hirCast<HirIndex>(e);
        foldExpr(x->object);
        foldExpr(x->index);
        return;
    }
    case HirExprKind::ArrayLit: foldAll(hirCast<HirArrayLit>(e)->elements); return;
    case HirExprKind::Call: foldAll(hirCast<HirCall>(e)->args); return;
    case HirExprKind::New: foldAll(hirCast<HirNew>(e)->args); return;
    case HirExprKind::Assign: {
        auto* a = hirCast<HirAssign>(e);
        foldExpr(a->value);
        foldExpr(a->target);
        return;
    }
    case HirExprKind::SpawnExpr: {
        auto* s = hirCast<HirSpawnExpr>(e);
        bool ownFlag = false; // the body's own pruning does not repeat the passes
        if (s->body) simplifyList(s->body->stmts, ownFlag);
        return;
    }
    case HirExprKind::Binary: {
        auto* b = hirCast<HirBinary>(e);
        foldExpr(b->lhs);
        foldExpr(b->rhs);
        folded = foldBinary(b);
        break;
    }
    case HirExprKind::Unary: {
        auto* u = hirCast<HirUnary>(e);
        foldExpr(u->operand);
        folded = foldUnary(u);
        break;
    }
    case HirExprKind::Cast: {
        auto* c = hirCast<HirCast>(e);
        foldExpr(c->operand);
        folded = foldCast(c);
        break;
    }
    }
    if (folded) slot = std::move(folded);
}

} // namespace zelk::hiropt
