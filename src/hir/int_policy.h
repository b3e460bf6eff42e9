// Integer policies at the edge of the 64-bit word: which types need the
// mathematical result of an operation, and how the back ends describe a
// type to the runtime's overflow reports.
#pragma once

#include "syntax/ast_base.h"

namespace zelk {

// Checked and saturating integers of 1 to 64 bits: their policy looks at the
// mathematical result, so an operation that leaves the 64-bit word must be
// noticed before the policy clamps or tests.
inline bool exactPolicyInt(const Type& t) {
    return (t.kind == TypeKind::Int || t.kind == TypeKind::UInt) && t.bits >= 1 && t.bits <= 64 &&
           (t.overflow == OverflowPolicy::Checked || t.overflow == OverflowPolicy::Saturate);
}

// Whether the values of `t` fill the word as unsigned numbers (64-bit
// unsigned types); every other integer is a signed word, narrower unsigned
// ones never negative.
inline bool unsignedWord(const Type& t) { return t.kind == TypeKind::UInt && t.bits >= 64; }

// The `shape` argument of zelk_int_overflow and zelk_shift_overflow: the
// type's width, whether it is unsigned and whether the reported value is an
// unsigned number (the runtime's ZELK_OVF_* bits).
inline int64_t overflowShape(const Type& t, bool unsignedValue) {
    return int64_t{t.bits} | (t.kind == TypeKind::UInt ? 0x10000 : 0) | (unsignedValue ? 0x20000 : 0);
}

} // namespace zelk
