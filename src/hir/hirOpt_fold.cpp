// Constant folding of the HIR optimiser: replaces operations on literals by
// the literal the program would compute at run time, by the integer
// evaluation the analyser's compile-time functions share (int_eval): each
// literal is the value its type reads in its word, and the exact result is
// brought into the result type. Whatever the run time would not yield as a
// plain value here (a division by zero, a checked overflow) is left as
// written.
#include <algorithm>
#include <cmath>
#include <optional>

#include "hir/hirOpt_internal.h"
#include "hir/hir_build.h"
#include "hir/int_eval.h"
#include "support/stack_room.h"

namespace zelk::hiropt {

namespace {

HirExprPtr intLit(uint64_t bits, bool uns, const Type& t) {
    auto lit = hInt(int64_t(bits), t);
    lit->isUnsigned = uns;
    return lit;
}

// The literal as its type reads its word.
IntConst litConst(const HirIntLit* i) { return intConst(uint64_t(i->value), i->type, i->isUnsigned); }

// A literal of type `t` holding `w`, or nothing.
HirExprPtr wordLit(std::optional<uint64_t> w, const Type& t) {
    return w ? intLit(*w, t.kind == TypeKind::UInt, t) : nullptr;
}

// Two integer literals, each its value as its type reads it.
HirExprPtr foldInts(const HirBinary* b, const HirIntLit* l, const HirIntLit* r) {
    const std::optional<uint64_t> v = intBinary(b->op, litConst(l), litConst(r), b->type);
    if (v && b->type.kind == TypeKind::Bool) return hBool(*v != 0, b->type);
    return wordLit(v, b->type);
}

// Floats keep their policy: a checked or saturating float type would stop
// or clamp a result beyond its range, so such results stay unfolded.
bool floatFits(const Type& t, double v) {
    if (t.kind != TypeKind::Float) return true;
    if (t.overflow != OverflowPolicy::Checked && t.overflow != OverflowPolicy::Saturate)
        return true;
    const int bits = floatPrecision(t);
    const double limit = bits == 16 ? 65504.0 : bits == 32 ? 3.4028234663852886e38 : 1.7976931348623157e308;
    return std::isfinite(v) && v <= limit && v >= -limit;
}

// A number as a value of the float type t: 16- and 32-bit floats hold it
// rounded to their precision.
double asFloatOf(const Type& t, double v) { return roundToPrecision(v, floatPrecision(t)); }

// An integer literal as a float of a precision of `bits`, rounded once (a
// half's range ends far below 2^53: through the double it still rounds once).
double intAsFloat(const HirIntLit* i, int bits) {
    return bits == 32 ? wordToFloat(litConst(i), true) : roundToPrecision(wordToFloat(litConst(i), false), bits);
}

double numberOf(const HirExpr* e, int bits) {
    if (e->kind == HirExprKind::FloatLit) return roundToPrecision(hirCast<HirFloatLit>(e)->value, bits);
    return intAsFloat(hirCast<HirIntLit>(e), bits);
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
        // The operands of 16- or 32-bit float arithmetic, and of a comparison
        // of such a float with an integer, meet in its precision.
        const Type& lt = l->type;
        const Type& rt = r->type;
        const bool compare = b->op >= BinOp::Eq && b->op <= BinOp::Ge;
        const int bits = !compare                       ? floatPrecision(b->type)
                         : rt.kind != TypeKind::Float ? floatPrecision(lt)
                         : lt.kind != TypeKind::Float ? floatPrecision(rt)
                                                      : std::max(floatPrecision(lt), floatPrecision(rt));
        return foldFloats(b, numberOf(l, bits), numberOf(r, bits));
    }
    if (l->kind == HirExprKind::BoolLit && r->kind == HirExprKind::BoolLit)
        return foldBools(b, hirCast<HirBoolLit>(l)->value, hirCast<HirBoolLit>(r)->value);
    return nullptr;
}

HirExprPtr foldIntUnary(const HirUnary* u, const HirIntLit* i) {
    const uint64_t bits = uint64_t(i->value);
    switch (u->op) {
    case UnaryOp::Neg: return wordLit(intNegate(litConst(i), u->type), u->type);
    case UnaryOp::Not: return hBool(i->value == 0, u->type);
    case UnaryOp::BitNot: {
        std::optional<uint64_t> v = intComplement(bits, u->type);
        return v ? intLit(*v, i->isUnsigned, u->type) : nullptr;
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

// An integer cast (see intConvert): `exact` tells whether `v` is the
// source's value.
HirExprPtr castToInt(const HirCast* c, IntConst v, bool exact = true) {
    std::optional<uint64_t> w = intConvert(v, exact, c->target);
    return w ? intLit(*w, c->target.kind == TypeKind::UInt, c->type) : nullptr;
}

HirExprPtr foldCast(const HirCast* c) {
    const HirExpr* x = c->operand.get();
    if (!x) return nullptr;
    TypeKind to = c->target.kind;
    bool toInt = to == TypeKind::Int || to == TypeKind::UInt;
    if (x->kind == HirExprKind::IntLit) {
        const auto* lit = hirCast<HirIntLit>(x);
        const int64_t v = lit->value;
        if (toInt) return castToInt(c, litConst(lit));
        if (to == TypeKind::Float) return hFloat(intAsFloat(lit, floatPrecision(c->target)), c->type);
        if (to == TypeKind::Bool) return hBool(v != 0, c->type);
    } else if (x->kind == HirExprKind::FloatLit) {
        double f = hirCast<HirFloatLit>(x)->value;
        // The conversion into a type wider than the word is left to the run time.
        if (toInt && c->target.bits > 64) return nullptr;
        if (to == TypeKind::UInt && c->target.bits >= 64)
            return castToInt(c, {floatToUnsignedWord(f), true}, f > -1.0 && f < 18446744073709551616.0);
        if (toInt)
            return castToInt(c, {uint64_t(floatToWord(f)), false}, f >= -9223372036854775808.0 && f < 9223372036854775808.0);
        if (to == TypeKind::Float) return hFloat(asFloatOf(c->target, f), c->type);
        if (to == TypeKind::Bool) return hBool(f != 0.0, c->type);
    } else if (x->kind == HirExprKind::BoolLit) {
        bool b = hirCast<HirBoolLit>(x)->value;
        if (toInt) return castToInt(c, {b ? 1u : 0u, false});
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
    case HirExprKind::StructCopy: foldExpr(hirCast<HirStructCopy>(e)->operand); return;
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
