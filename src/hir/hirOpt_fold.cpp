// Constant folding of the HIR optimiser: replaces operations on literals by
// the literal the program would compute at run time, within the result
// type's width and overflow policy. Whatever the run time would not yield
// as a plain value here (a division by zero, a checked overflow, a result
// the back ends disagree on) is left as written. All arithmetic on the
// literals' bits is unsigned or overflow-checked, so folding has no UB.
#include <cmath>
#include <optional>

#include "hir/hirOpt_internal.h"
#include "hir/hir_build.h"
#include "hir/int_policy.h"
#include "support/stack_room.h"

namespace zelk::hiropt {

namespace {

constexpr int64_t kMinI64 = INT64_MIN;

// An integer result: its low 64 bits and whether the exact result lies in
// the operands' 64-bit domain (signed or unsigned), where the machine
// computes it without wrapping.
struct IntResult {
    bool fits;
    uint64_t bits;
};

// Int or uint of 1 to 63 bits: the widths whose range the overflow
// policies enforce after arithmetic.
bool isNarrowInt(const Type& t) {
    return (t.kind == TypeKind::Int || t.kind == TypeKind::UInt) && t.bits >= 1 &&
           t.bits <= 63;
}

int64_t narrowMin(const Type& t) {
    return t.kind == TypeKind::UInt ? 0 : -(int64_t(1) << (t.bits - 1));
}

int64_t narrowMax(const Type& t) {
    return t.kind == TypeKind::UInt ? int64_t((uint64_t(1) << t.bits) - 1)
                                    : int64_t((uint64_t(1) << (t.bits - 1)) - 1);
}

// The low `bits` of v, extended by the signedness of t's kind.
uint64_t truncateTo(const Type& t, uint64_t v) {
    unsigned s = 64 - unsigned(t.bits);
    uint64_t low = v << s;
    if (t.kind == TypeKind::UInt) return low >> s;
    return uint64_t(int64_t(low) >> s);
}

// What a value of narrow type t holds after the policy of t acts on the
// machine's result; empty where the program stops (checked) or where the
// back ends do not agree (saturating an unsigned result below 0).
std::optional<uint64_t> applyPolicy(const Type& t, IntResult r) {
    if (t.overflow == OverflowPolicy::Wrap) return truncateTo(t, r.bits);
    if (!r.fits) return std::nullopt;
    int64_t v = int64_t(r.bits);
    switch (t.overflow) {
    case OverflowPolicy::Checked:
        if (v < narrowMin(t) || v > narrowMax(t)) return std::nullopt;
        return r.bits;
    case OverflowPolicy::Saturate:
        if (v > narrowMax(t)) return uint64_t(narrowMax(t));
        if (v < narrowMin(t)) {
            if (t.kind == TypeKind::UInt) return std::nullopt;
            return uint64_t(narrowMin(t));
        }
        return r.bits;
    case OverflowPolicy::None:
    case OverflowPolicy::Wrap:
    case OverflowPolicy::Promote:
        break;
    }
    return r.bits;
}

// The value an arithmetic result of type t takes at run time.
std::optional<uint64_t> withinType(const Type& t, IntResult r) {
    if (isNarrowInt(t)) return applyPolicy(t, r);
    bool word = (t.kind == TypeKind::Int || t.kind == TypeKind::UInt) && t.bits == 64;
    if (word && t.overflow == OverflowPolicy::Wrap) return r.bits; // the machine wraps
    if (!r.fits) return std::nullopt;
    return r.bits;
}

IntResult addOp(int64_t a, int64_t b, bool uns) {
    uint64_t ua = uint64_t(a), ub = uint64_t(b), ur;
    int64_t sr;
    bool fits = uns ? !__builtin_add_overflow(ua, ub, &ur) : !__builtin_add_overflow(a, b, &sr);
    return {fits, ua + ub};
}

IntResult subOp(int64_t a, int64_t b, bool uns) {
    uint64_t ua = uint64_t(a), ub = uint64_t(b), ur;
    int64_t sr;
    bool fits = uns ? !__builtin_sub_overflow(ua, ub, &ur) : !__builtin_sub_overflow(a, b, &sr);
    return {fits, ua - ub};
}

IntResult mulOp(int64_t a, int64_t b, bool uns) {
    uint64_t ua = uint64_t(a), ub = uint64_t(b), ur;
    int64_t sr;
    bool fits = uns ? !__builtin_mul_overflow(ua, ub, &ur) : !__builtin_mul_overflow(a, b, &sr);
    return {fits, ua * ub};
}

// x << n is x * 2^n and x >> n is x / 2^n rounded down, whatever the count.
IntResult shiftOp(BinOp op, int64_t a, uint64_t n, bool uns) {
    uint64_t ua = uint64_t(a);
    if (op == BinOp::Shr) {
        if (n > 63) return {true, uns || a >= 0 ? 0 : ~uint64_t(0)};
        return {true, uns ? ua >> n : uint64_t(a >> n)};
    }
    if (n > 63) return {a == 0, 0};
    uint64_t r = ua << n;
    return {uns ? (r >> n) == ua : (int64_t(r) >> n) == a, r};
}

// Division and remainder truncate toward zero; a zero divisor and the one
// signed quotient that traps are not folded.
std::optional<IntResult> divOp(int64_t a, int64_t b, bool uns, bool rem) {
    if (b == 0) return std::nullopt;
    if (uns) {
        uint64_t ua = uint64_t(a), ub = uint64_t(b);
        return IntResult{true, rem ? ua % ub : ua / ub};
    }
    if (a == kMinI64 && b == -1) return std::nullopt;
    return IntResult{true, uint64_t(rem ? a % b : a / b)};
}

bool compareInts(BinOp op, int64_t a, int64_t b, bool uns) {
    uint64_t ua = uint64_t(a), ub = uint64_t(b);
    if (op == BinOp::Eq) return a == b;
    if (op == BinOp::Ne) return a != b;
    if (op == BinOp::Lt) return uns ? ua < ub : a < b;
    if (op == BinOp::Gt) return uns ? ua > ub : a > b;
    if (op == BinOp::Le) return uns ? ua <= ub : a <= b;
    return uns ? ua >= ub : a >= b; // Ge: only the six comparisons come here
}

HirExprPtr intLit(uint64_t bits, bool uns, const Type& t) {
    auto lit = hInt(int64_t(bits), t);
    lit->isUnsigned = uns;
    return lit;
}

// Two integer literals of the same signedness.
HirExprPtr foldInts(const HirBinary* b, const HirIntLit* l, const HirIntLit* r) {
    int64_t a = l->value, c = r->value;
    bool uns = l->isUnsigned;
    const Type& t = b->type;
    std::optional<IntResult> res;
    switch (b->op) {
    case BinOp::Add: res = addOp(a, c, uns); break;
    case BinOp::Sub: res = subOp(a, c, uns); break;
    case BinOp::Mul: res = mulOp(a, c, uns); break;
    case BinOp::Div: res = divOp(a, c, uns, false); break;
    case BinOp::Mod: res = divOp(a, c, uns, true); break;
    case BinOp::Eq:
    case BinOp::Ne:
    case BinOp::Lt:
    case BinOp::Gt:
    case BinOp::Le:
    case BinOp::Ge:
        return hBool(compareInts(b->op, a, c, uns), t);
    case BinOp::And: return hBool(a != 0 && c != 0, t);
    case BinOp::Or: return hBool(a != 0 || c != 0, t);
    case BinOp::BitAnd: res = IntResult{true, uint64_t(a) & uint64_t(c)}; break;
    case BinOp::BitOr: res = IntResult{true, uint64_t(a) | uint64_t(c)}; break;
    case BinOp::BitXor: res = IntResult{true, uint64_t(a) ^ uint64_t(c)}; break;
    case BinOp::Shl:
    case BinOp::Shr:
        if (!uns && c < 0) return nullptr; // the run time reports the negative count
        res = shiftOp(b->op, a, uint64_t(c), uns);
        break;
    }
    if (!res) return nullptr;
    std::optional<uint64_t> v = withinType(t, *res);
    return v ? intLit(*v, uns, t) : nullptr;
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
    if (i->isUnsigned || unsignedWord(i->type)) {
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
        auto* li = hirCast<HirIntLit>(l);
        auto* ri = hirCast<HirIntLit>(r);
        if (li->isUnsigned != ri->isUnsigned) return nullptr;
        return foldInts(b, li, ri);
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
    uint64_t bits = uint64_t(i->value);
    switch (u->op) {
    case UnaryOp::Neg: {
        if (i->isUnsigned) return nullptr;
        IntResult r{i->value != kMinI64, 0 - bits};
        if (!isNarrowInt(u->type) && !exactPolicyInt(u->type)) return intLit(r.bits, false, u->type);
        std::optional<uint64_t> v = withinType(u->type, r);
        return v ? intLit(*v, false, u->type) : nullptr;
    }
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

// An integer cast keeps the low bits of a narrow target, extended by its
// signedness. A checked or saturating target is folded only when the value
// fits, leaving the out-of-range case to the run time: `exact` tells whether
// `bits`, read by the signedness of the target's word, is the source's value.
HirExprPtr castToInt(const HirCast* c, uint64_t bits, bool exact = true) {
    const Type& target = c->target;
    bool uns = target.kind == TypeKind::UInt;
    const bool guardedWide = target.bits > 64 && (target.overflow == OverflowPolicy::Checked ||
                                                  target.overflow == OverflowPolicy::Saturate);
    if ((exactPolicyInt(target) || guardedWide) && !exact) return nullptr;
    if (isNarrowInt(target)) {
        int64_t v = int64_t(bits);
        bool guarded = target.overflow == OverflowPolicy::Checked ||
                       target.overflow == OverflowPolicy::Saturate;
        if (guarded && (v < narrowMin(target) || v > narrowMax(target))) return nullptr;
        bits = truncateTo(target, bits);
    }
    return intLit(bits, uns, c->type);
}

HirExprPtr foldCast(const HirCast* c) {
    const HirExpr* x = c->operand.get();
    if (!x) return nullptr;
    TypeKind to = c->target.kind;
    bool toInt = to == TypeKind::Int || to == TypeKind::UInt;
    if (x->kind == HirExprKind::IntLit) {
        const auto* lit = hirCast<HirIntLit>(x);
        const int64_t v = lit->value;
        const bool fromUnsigned = lit->isUnsigned || unsignedWord(x->type);
        if (toInt) return castToInt(c, uint64_t(v), v >= 0 || fromUnsigned == unsignedWord(c->target));
        if (to == TypeKind::Float) return hFloat(intAsFloat(lit, isSingle(c->target)), c->type);
        if (to == TypeKind::Bool) return hBool(v != 0, c->type);
    } else if (x->kind == HirExprKind::FloatLit) {
        double f = hirCast<HirFloatLit>(x)->value;
        // The conversion into a type wider than the word is left to the run time.
        if (toInt && c->target.bits > 64) return nullptr;
        if (to == TypeKind::UInt && c->target.bits >= 64)
            return castToInt(c, truncateFloatUnsigned(f), f > -1.0 && f < 18446744073709551616.0);
        if (toInt) return castToInt(c, uint64_t(truncateFloat(f)), f >= -9223372036854775808.0 && f < 9223372036854775808.0);
        if (to == TypeKind::Float) return hFloat(asFloatOf(c->target, f), c->type);
        if (to == TypeKind::Bool) return hBool(f != 0.0, c->type);
    } else if (x->kind == HirExprKind::BoolLit) {
        bool b = hirCast<HirBoolLit>(x)->value;
        if (toInt) return castToInt(c, b ? 1 : 0);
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
