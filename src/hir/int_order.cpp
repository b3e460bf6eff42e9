// Ordering of integers of mixed signedness.
#include "hir/int_order.h"

#include <algorithm>

namespace zelk {

IntOrder intOrder(const Type& left, const Type& right, bool leftNonNeg, bool rightNonNeg) {
    const bool lu = left.kind == TypeKind::UInt, ru = right.kind == TypeKind::UInt;
    if (lu == ru) return lu ? IntOrder::Unsigned : IntOrder::Signed;
    auto storage = [](const Type& t) { return t.bits > 64 ? int(t.bits) : 64; };
    const int word = std::max(storage(left), storage(right));
    const Type& u = lu ? left : right;
    // An unsigned value narrower than the word is never negative in it.
    if (u.bits >= 1 && u.bits < word) return IntOrder::Signed;
    if (lu ? rightNonNeg : leftNonNeg) return IntOrder::Unsigned;
    return lu ? IntOrder::MixedSignedRight : IntOrder::MixedSignedLeft;
}

bool orderWhenSignedNegative(BinOp op, IntOrder o) {
    if (op == BinOp::Ne) return true;
    if (o == IntOrder::MixedSignedLeft) return op == BinOp::Lt || op == BinOp::Le;
    return op == BinOp::Gt || op == BinOp::Ge;
}

} // namespace zelk
