// The integer rule on values: the range of a type and the word its policy
// makes of an exact result.
#include "hir/int_policy.h"

#include "hir/hir.h"

namespace zelk {

namespace {

constexpr IntValue kBeyond = ~(IntValue(1) << 127); // 2^127 - 1

} // namespace

uint64_t lowBits(const Type& t, uint64_t low) {
    // The width must be at least 1, since a shift by 64 is undefined. With 8 bits, 0x1FF comes
    // back as 255 for UInt and as -1 for Int, whose right shift copies the sign bit.
    const unsigned s = 64 - unsigned(t.bits);
    const uint64_t up = low << s;
    return t.kind == TypeKind::UInt ? up >> s : uint64_t(int64_t(up) >> s);
}

IntOperand hirOperandOf(const HirExpr* e) {
    if (e->kind != HirExprKind::IntLit) return operandOf(e->type);
    auto* lit = static_cast<const HirIntLit*>(e);
    return literalOperand(lit->value, lit->isUnsigned || lit->type.kind == TypeKind::UInt);
}

IntValue rangeMin(const Type& t) {
    const IntDomain d = domainOf(t);
    return d.isUnsigned ? 0 : -(IntValue(1) << (d.width - 1));
}

IntValue rangeMax(const Type& t) {
    const IntDomain d = domainOf(t);
    return (IntValue(1) << (d.isUnsigned ? d.width : d.width - 1)) - 1;
}

std::optional<uint64_t> fitWord(const Type& t, IntValue v, uint64_t low) {
    switch (t.overflow) {
    case OverflowPolicy::None:
    case OverflowPolicy::Promote: return low;
    // A 64-bit wrap type needs no cut, because `low` is already the result modulo 2^64.
    case OverflowPolicy::Wrap: return keepsRange(t) ? lowBits(t, low) : low;
    case OverflowPolicy::Saturate: {
        const IntValue lo = rangeMin(t), hi = rangeMax(t);
        // Clamps `v`, not `low`, whose upper bits are lost: for an unsigned 8-bit type 300 gives
        // 255 and -5 gives 0.
        return uint64_t(v < lo ? lo : v > hi ? hi : v);
    }
    case OverflowPolicy::Checked:
        if (v < rangeMin(t) || v > rangeMax(t)) return std::nullopt;
        return uint64_t(v);
    }
    return low;
}

std::optional<uint64_t> castWord(const Type& to, IntValue v, uint64_t low) {
    // Unlike fitWord, a cast narrows even without a policy: 300 to a signed 8-bit type gives 44,
    // where fitWord would keep 300.
    if (to.overflow == OverflowPolicy::None || to.overflow == OverflowPolicy::Promote)
        return to.bits >= 1 && to.bits <= 63 ? lowBits(to, low) : low;
    return fitWord(to, v, low);
}

IntValue exactProduct(IntValue a, IntValue b) {
    IntValue p;
    if (!__builtin_mul_overflow(a, b, &p)) return p;
    // Overflow means neither factor is 0, so the signs alone give the product's sign.
    return (a < 0) != (b < 0) ? -kBeyond : kBeyond;
}

} // namespace zelk
