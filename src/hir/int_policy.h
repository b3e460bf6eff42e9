// The integer rule: how every operation reads the word of a sized integer
// and brings its result into the result type. The back ends, the HIR
// constant folder and the analyser all take it from here.
//
// A value of an integer type of up to 64 bits is one 64-bit word. A type of
// 1 to 63 bits with the checked, wrap or saturate policy keeps its values in
// the range of its width; any other type (no policy, promote, 64 bits) keeps
// the whole word. Every operation reads an operand's word by its type's
// kind: 0 to 2^64-1 for an unsigned type, -2^63 to 2^63-1 for a signed one,
// so a u16 whose word went below zero is a large number, never a negative
// one. The mathematical result of the operands so read is brought into the
// result type: no policy (or promote) keeps its low 64 bits, wrap the low
// bits of the type's width, saturate clamps it to the type's range, checked
// stops the program with the exact value when it lies outside that range.
// Wider integers (LLVM only) read their own width the same way.
//
// The operations and places it covers:
// - comparisons of integers (int_order: both x64 paths, LLVM, folder);
// - arithmetic whose result type is checked or saturating: +, -, *, unary
//   -, ++ and --, compound assignments (overflow.cpp and arith_hir.cpp for
//   both x64 paths; irgen arith.cpp and values.cpp);
// - division and remainder of every integer type, truncated toward zero;
// - casts to an integer type, and integers converted to floats;
// - a value entering a typed slot (Semantic::convertNumber): declarations,
//   assignments, arguments, returns, field initialisers, option and result
//   cells, list, map and channel elements, task and lambda results, array
//   and tuple literals, default parameter values, globals, conditional and
//   match arms, foreach elements entering the loop variable, thrown numbers
//   entering a catch variable (ExcLabels::castsOf)
//   (Semantic::castsInto, the one test for all of them); a value whose
//   range the slot's policy does not hold is converted by a cast, an
//   integer literal is brought into range at once (refused at compile time
//   for a checked slot, any other value is checked when stored); a
//   variable passed by reference must hold the parameter's range, and is
//   refused otherwise;
// - operations on constants (hir/int_eval: intArith, intCompare,
//   intNegate, intComplement, intConvert), which the HIR constant folder
//   and the analyser's compile-time functions share.
#pragma once

#include <optional>

#include "syntax/ast_base.h"

namespace zelk {

inline bool isIntType(const Type& t) { return t.kind == TypeKind::Int || t.kind == TypeKind::UInt; }

// A type whose policy keeps its values within the range of its width.
inline bool keepsRange(const Type& t) {
    return isIntType(t) && t.bits >= 1 && t.bits <= 63 &&
           (t.overflow == OverflowPolicy::Checked || t.overflow == OverflowPolicy::Wrap ||
            t.overflow == OverflowPolicy::Saturate);
}

// Checked and saturating integers of 1 to 64 bits: their policy looks at the
// mathematical result, so an operation that leaves the 64-bit word must be
// noticed before the policy clamps or tests.
inline bool exactPolicyInt(const Type& t) {
    return isIntType(t) && t.bits >= 1 && t.bits <= 64 &&
           (t.overflow == OverflowPolicy::Checked || t.overflow == OverflowPolicy::Saturate);
}

// The values a type holds: unsigned 0 to 2^width - 1, or signed -2^(width-1)
// to 2^(width-1) - 1. The width is the type's own when its policy keeps the
// range, else its whole storage word (64 bits at least).
struct IntDomain {
    bool isUnsigned = false;
    int width = 64;
};

inline IntDomain domainOf(const Type& t) {
    const int bits = int(t.bits);
    return {t.kind == TypeKind::UInt, keepsRange(t) ? bits : bits > 64 ? bits : 64};
}

// Whether every value of `s` is a value of `t`.
inline bool domainWithin(IntDomain s, IntDomain t) {
    if (!s.isUnsigned) return !t.isUnsigned && s.width <= t.width;
    return s.width <= (t.isUnsigned ? t.width : t.width - 1);
}

// How an operand of up to 64 bits stands in its word: whether its value may
// be negative, and whether it may reach 2^63, beyond every signed word.
struct IntOperand {
    bool mayBeNegative = true;
    bool mayPassSignedWord = false;
};

inline IntOperand operandOf(const Type& t) {
    const IntDomain d = domainOf(t);
    return {!d.isUnsigned, d.isUnsigned && d.width >= 64};
}

// A constant: its bits read as unsigned when `unsignedValue`.
inline IntOperand literalOperand(int64_t bits, bool unsignedValue) {
    return unsignedValue ? IntOperand{false, bits < 0} : IntOperand{bits < 0, false};
}

// An operand of the HIR: a literal by its value, anything else by its type.
struct HirExpr;
IntOperand hirOperandOf(const HirExpr* e);

// How a word is read: as a signed or as an unsigned number.
enum class WordReading { Signed, Unsigned };

// The reading that takes both operands at their values, preferring the
// signed one; nothing when one may be negative and the other pass 2^63.
inline std::optional<WordReading> commonReading(IntOperand a, IntOperand b) {
    if (!a.mayPassSignedWord && !b.mayPassSignedWord) return WordReading::Signed;
    if (!a.mayBeNegative && !b.mayBeNegative) return WordReading::Unsigned;
    return std::nullopt;
}

// Whether `a op b` (+, - or *) of operands of one reading leaves the
// 64-bit word only beyond every value of the checked or saturating `t`,
// so that the flags of the word's operation tell the policy enough. An
// unsigned difference below zero may still be a value of a signed `t`.
inline bool wordFlagsSuffice(BinOp op, WordReading reading, const Type& t) {
    return !(reading == WordReading::Unsigned && op == BinOp::Sub && t.kind == TypeKind::Int);
}

// The reading in which the values of `t` lie.
inline WordReading readingOf(const Type& t) {
    return operandOf(t).mayPassSignedWord ? WordReading::Unsigned : WordReading::Signed;
}

// Whether the values of `t` fill the word as unsigned numbers: unsigned
// types but for those whose policy keeps them within a narrower width.
inline bool unsignedWord(const Type& t) { return readingOf(t) == WordReading::Unsigned; }


// The `shape` argument of zelk_int_overflow and zelk_shift_overflow: the
// type's width, whether it is unsigned and whether the reported value is an
// unsigned number (the runtime's ZELK_OVF_* bits).
inline int64_t overflowShape(const Type& t, bool unsignedValue) {
    return int64_t{t.bits} | (t.kind == TypeKind::UInt ? 0x10000 : 0) | (unsignedValue ? 0x20000 : 0);
}

// ---- values, for the evaluation of constants (int_eval) ----

// The exact value of a 64-bit word, or of a result of two such values.
using IntValue = __int128;

inline IntValue wordValue(uint64_t word, bool unsignedReading) {
    return unsignedReading ? IntValue(word) : IntValue(int64_t(word));
}

// The smallest and largest value of a type of up to 64 bits.
IntValue rangeMin(const Type& t);
IntValue rangeMax(const Type& t);

// The low bits of `low` in the width of `t` (1 to 63 bits), extended by its
// signedness.
uint64_t lowBits(const Type& t, uint64_t low);

// The word a value of type `t` (up to 64 bits) holds for the exact result
// `v`, whose low 64 bits are `low`; nothing when `t` is checked and `v` lies
// outside its range, where the program stops. A product beyond 128 bits
// arrives as `v` clamped to ±(2^127 - 1), with its true low bits.
std::optional<uint64_t> fitWord(const Type& t, IntValue v, uint64_t low);
inline std::optional<uint64_t> fitWord(const Type& t, IntValue v) { return fitWord(t, v, uint64_t(v)); }

// a * b exactly, or clamped to ±(2^127 - 1) when it does not fit 128 bits.
IntValue exactProduct(IntValue a, IntValue b);

// The value a word of type `t` holds, read by the type's kind.
inline IntValue valueOfWord(const Type& t, uint64_t w) { return wordValue(w, t.kind == TypeKind::UInt); }

// A cast of the exact value `v` (low 64 bits `low`) to the integer type
// `to` of up to 64 bits: its policy, or without one the low bits of its
// width, extended by its signedness. Nothing where a checked target stops.
std::optional<uint64_t> castWord(const Type& to, IntValue v, uint64_t low);

} // namespace zelk
