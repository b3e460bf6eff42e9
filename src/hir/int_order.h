// How the back ends order two integers of possibly different signedness:
// by their values as their types read them (the integer rule of
// int_policy.h), never by reinterpreting one side's bits.
#pragma once

#include "syntax/ast_base.h"

namespace zelk {

// Each operand is held in a word of the wider of the two storage widths (64
// bits at least), extended by its own signedness. When neither side can be
// negative the words compare unsigned; when neither can reach the word's
// signed maximum they compare signed. Otherwise the order is mixed: a
// negative signed side decides, else the words compare unsigned.
enum class IntOrder { Signed, Unsigned, MixedSignedLeft, MixedSignedRight };

// `leftNonNeg` and `rightNonNeg` tell an operand known not to be negative
// (a literal), which then compares unsigned.
IntOrder intOrder(const Type& left, const Type& right, bool leftNonNeg, bool rightNonNeg);

inline bool isMixedOrder(IntOrder o) { return o == IntOrder::MixedSignedLeft || o == IntOrder::MixedSignedRight; }

// The truth of `op` (a comparison) when the signed side of a mixed order is
// negative: it lies below every unsigned value.
bool orderWhenSignedNegative(BinOp op, IntOrder o);

} // namespace zelk
