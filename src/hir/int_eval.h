// Integer operations on constants as the program computes them at run time:
// the one evaluation that every constant folder uses (the HIR optimiser and
// the analyser's compile-time functions), so a folded constant and the same
// operation at run time give one answer. Operands are 64-bit words; where
// the run time would stop (a division by zero, a negative shift count, a
// checked overflow), where the back ends do not agree, or where a result
// of a type wider than the word lies beyond the signed 64-bit range, there
// is no value and the operation is left to the run time.
#pragma once

#include <cstdint>
#include <optional>

#include "syntax/ast_base.h"

namespace zelk {

// `a op b` for the arithmetic, bitwise and shift operators, as a value of
// `result`. `uns` tells an unsigned operation (the left operand's type is
// unsigned), `countSigned` a shift count of a signed type, which stops the
// program when negative.
std::optional<uint64_t> intArith(BinOp op, uint64_t a, uint64_t b, bool uns, bool countSigned, const Type& result);

// The six comparisons of two words of one signedness.
bool intCompare(BinOp op, uint64_t a, uint64_t b, bool uns);

// -v of a signed word as a value of `result`.
std::optional<uint64_t> intNegate(uint64_t v, const Type& result);

// ~v as a value of `result`.
std::optional<uint64_t> intComplement(uint64_t v, const Type& result);

// The cast of an integer word to the integer type `target`: the low bits of
// a narrow target, extended by its signedness. `exact` tells whether the
// word, read by the signedness of the target's word, is the source's value;
// a checked or saturating target takes only a value that fits, a type
// wider than the word only a value from -2^63 to 2^63 - 1.
std::optional<uint64_t> intConvert(uint64_t bits, bool exact, const Type& target);

// Float to integer words as the machine converts: toward zero; NaN and
// values beyond the signed range give the smallest 64-bit value, and to an
// unsigned word a value from 2^63 up converts unsigned, with 0 from 2^64 on.
int64_t floatToWord(double f);
uint64_t floatToUnsignedWord(double f);

// An integer word (unsigned when `uns`) as a float of single or double
// precision, rounded once.
double wordToFloat(uint64_t v, bool uns, bool single);

} // namespace zelk
