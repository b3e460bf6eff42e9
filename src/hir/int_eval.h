// Integer operations on constants as the program computes them at run time:
// the one evaluation that every constant folder uses (the HIR optimiser and
// the analyser's compile-time functions), so a folded constant and the same
// operation at run time give one answer. It reads each operand and brings
// each exact result into its type by the integer rule (hir/int_policy.h),
// as the back ends do. Where the run time would stop (a division by zero, a
// negative shift count, a checked result out of range), or where a result
// of a type wider than the word lies beyond the signed 64-bit range (a
// constant of such a type is a word the back ends extend by sign), there is
// no value and the operation is left to the run time.
//
// The constructs it covers, in both folders: the arithmetic, bitwise and
// shift operators, the six comparisons, unary - and ~, casts to integer
// types (from integers, floats and bools), integers converted to floats,
// and the compound assignments of compile-time functions.
#pragma once

#include <cstdint>
#include <optional>

#include "hir/int_policy.h"
#include "syntax/ast_base.h"

namespace zelk {

// An integer constant: its 64-bit word and whether the word stands for an
// unsigned number.
struct IntConst {
    uint64_t word = 0;
    bool unsignedReading = false;
    IntValue value() const { return wordValue(word, unsignedReading); }
};

// The word of a constant of type `t` (unsigned also when `unsignedLiteral`)
// read as the back ends read it: by the type's kind, and by sign for a type
// wider than the word, whose constants they extend by sign.
IntConst intConst(uint64_t word, const Type& t, bool unsignedLiteral = false);

// `a op b` for the arithmetic, bitwise and shift operators, as a value of
// `result`.
std::optional<uint64_t> intArith(BinOp op, IntConst a, IntConst b, const Type& result);

// The six comparisons, by the operands' values.
bool intCompare(BinOp op, IntConst a, IntConst b);

// Any binary operator on two integer constants: a truth value (&&, || and
// the comparisons) is 1 or 0, any other result a value of `result`.
std::optional<uint64_t> intBinary(BinOp op, IntConst a, IntConst b, const Type& result);

// -v as a value of `result`.
std::optional<uint64_t> intNegate(IntConst v, const Type& result);

// ~v as a value of `result`.
std::optional<uint64_t> intComplement(uint64_t v, const Type& result);

// The cast of `v` to the integer type `target`, by its policy (the low bits
// of a narrow target without one, extended by its signedness). `exact`
// tells whether `v` is the source's value: a float beyond the word is not,
// and a checked, saturating or wide target then takes nothing.
std::optional<uint64_t> intConvert(IntConst v, bool exact, const Type& target);

// Float to integer words as the machine converts: toward zero; NaN and
// values beyond the signed range give the smallest 64-bit value, and to an
// unsigned word a value from 2^63 up converts unsigned, with 0 from 2^64 on.
int64_t floatToWord(double f);
uint64_t floatToUnsignedWord(double f);

// An integer constant as a float of single or double precision, rounded once.
double wordToFloat(IntConst v, bool single);

} // namespace zelk
