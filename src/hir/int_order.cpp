// Ordering of integers of mixed signedness.
#include "hir/int_order.h"

#include <algorithm>

#include "hir/int_policy.h"

namespace zelk {

IntOrder intOrder(const Type& left, const Type& right, bool leftNonNeg, bool rightNonNeg) {
    const bool lu = left.kind == TypeKind::UInt, ru = right.kind == TypeKind::UInt;
    if (lu == ru) return lu ? IntOrder::Unsigned : IntOrder::Signed;
    auto storage = [](const Type& t) { return t.bits > 64 ? int(t.bits) : 64; };
    const int word = std::max(storage(left), storage(right));
    // An unsigned value below the word's signed maximum: a narrower one
    // widens with zeros, a policy keeps a narrow one within its width. A
    // narrow one without a policy fills its whole word.
    if (domainOf(lu ? left : right).width < word) return IntOrder::Signed;
    if (lu ? rightNonNeg : leftNonNeg) return IntOrder::Unsigned;
    return lu ? IntOrder::MixedSignedRight : IntOrder::MixedSignedLeft;
}

bool orderWhenSignedNegative(BinOp op, IntOrder o) {
    if (op == BinOp::Ne) return true;
    if (o == IntOrder::MixedSignedLeft) return op == BinOp::Lt || op == BinOp::Le;
    return op == BinOp::Gt || op == BinOp::Ge;
}

} // namespace zelk
