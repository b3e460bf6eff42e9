// Integer operations on constants with the run-time rules: each operand's
// value as its type reads its word, the exact result brought into the
// result type by the integer rule (int_policy), the shift counts from 64
// on, the truncating division. Values are exact in 128 bits (a product
// beyond them clamped), so evaluating has no undefined behaviour.
#include "hir/int_eval.h"

#include <cmath>

namespace zelk {

namespace {

constexpr int64_t kMinI64 = INT64_MIN;

// Int or uint wider than the word. A constant of such a type is a 64-bit
// word that the back ends extend by sign, so it stands only for a value
// from -2^63 to 2^63 - 1: every result beyond those (a wide unsigned result
// from 2^63 on or below 0, a negated -2^63, a complement of an unsigned
// value, a conversion of a large unsigned word) is left to the run time.
bool isWideInt(const Type& t) { return isIntType(t) && t.bits > 64; }

// The word a value of type `t` holds for the exact result `v`, whose low
// 64 bits are `low`.
std::optional<uint64_t> resultWord(const Type& t, IntValue v, uint64_t low) {
    if (!isIntType(t)) return std::nullopt;
    if (!isWideInt(t)) return fitWord(t, v, low);
    if (v < kMinI64 || v > INT64_MAX || (t.kind == TypeKind::UInt && v < 0)) return std::nullopt;
    return uint64_t(v);
}

// The value of a word as the policy of `t` reads a result of its own.
IntValue resultReading(const Type& t, uint64_t w) {
    return isWideInt(t) ? IntValue(int64_t(w)) : wordValue(w, unsignedWord(t));
}

// x << n is x * 2^n and x >> n is x / 2^n rounded down, whatever the count.
// << reads x as the result's type does, and from 64 on a product of a value
// other than 0 lies beyond every word; >> reads x by its own type and its
// result needs no policy.
std::optional<uint64_t> shiftWord(BinOp op, IntConst a, IntValue count, const Type& t) {
    if (count < 0) return std::nullopt; // the run time reports the negative count
    const unsigned n = count > 64 ? 64 : unsigned(count);
    if (op == BinOp::Shr) {
        const IntValue v = a.value();
        const IntValue r = n > 63 ? (v < 0 ? -1 : 0) : v >> n;
        return isWideInt(t) ? resultWord(t, r, uint64_t(r)) : uint64_t(r);
    }
    const IntValue v = resultReading(t, a.word);
    return resultWord(t, exactProduct(v, IntValue(1) << n), n > 63 ? 0 : a.word << n);
}

} // namespace

IntConst intConst(uint64_t word, const Type& t, bool unsignedLiteral) {
    return {word, !isWideInt(t) && (unsignedLiteral || t.kind == TypeKind::UInt)};
}

std::optional<uint64_t> intArith(BinOp op, IntConst a, IntConst b, const Type& result) {
    const IntValue x = a.value(), y = b.value();
    switch (op) {
    case BinOp::Add: return resultWord(result, x + y, a.word + b.word);
    case BinOp::Sub: return resultWord(result, x - y, a.word - b.word);
    case BinOp::Mul: return resultWord(result, exactProduct(x, y), a.word * b.word);
    case BinOp::Div:
    case BinOp::Mod: {
        // Truncated toward zero; a zero divisor stops the program.
        if (y == 0) return std::nullopt;
        const IntValue q = op == BinOp::Div ? x / y : x % y;
        return resultWord(result, q, uint64_t(q));
    }
    case BinOp::BitAnd:
    case BinOp::BitOr:
    case BinOp::BitXor: {
        const uint64_t w = op == BinOp::BitAnd ? a.word & b.word : op == BinOp::BitOr ? a.word | b.word : a.word ^ b.word;
        return resultWord(result, resultReading(result, w), w);
    }
    case BinOp::Shl:
    case BinOp::Shr: return shiftWord(op, a, y, result);
    case BinOp::Eq:
    case BinOp::Ne:
    case BinOp::Lt:
    case BinOp::Gt:
    case BinOp::Le:
    case BinOp::Ge:
    case BinOp::And:
    case BinOp::Or: return std::nullopt; // truth values, not integers
    }
    return std::nullopt;
}

bool intCompare(BinOp op, IntConst a, IntConst b) {
    const IntValue x = a.value(), y = b.value();
    if (op == BinOp::Eq) return x == y;
    if (op == BinOp::Ne) return x != y;
    if (op == BinOp::Lt) return x < y;
    if (op == BinOp::Gt) return x > y;
    if (op == BinOp::Le) return x <= y;
    return x >= y; // Ge: only the six comparisons come here
}

std::optional<uint64_t> intBinary(BinOp op, IntConst a, IntConst b, const Type& result) {
    switch (op) {
    case BinOp::And: return a.word != 0 && b.word != 0;
    case BinOp::Or: return a.word != 0 || b.word != 0;
    case BinOp::Eq:
    case BinOp::Ne:
    case BinOp::Lt:
    case BinOp::Gt:
    case BinOp::Le:
    case BinOp::Ge: return intCompare(op, a, b);
    case BinOp::Add:
    case BinOp::Sub:
    case BinOp::Mul:
    case BinOp::Div:
    case BinOp::Mod:
    case BinOp::BitAnd:
    case BinOp::BitOr:
    case BinOp::BitXor:
    case BinOp::Shl:
    case BinOp::Shr: break;
    }
    return intArith(op, a, b, result);
}

std::optional<uint64_t> intNegate(IntConst v, const Type& result) { return resultWord(result, -v.value(), 0 - v.word); }

// A policy keeps an unsigned value within its width: so does its complement.
std::optional<uint64_t> intComplement(uint64_t v, const Type& result) {
    if (isWideInt(result) && result.kind == TypeKind::UInt) return std::nullopt;
    return keepsRange(result) && result.kind == TypeKind::UInt ? lowBits(result, ~v) : ~v;
}

std::optional<uint64_t> intConvert(IntConst v, bool exact, const Type& target) {
    if (!exact && (exactPolicyInt(target) || isWideInt(target))) return std::nullopt;
    if (isWideInt(target)) return resultWord(target, v.value(), v.word);
    return castWord(target, v.value(), v.word);
}

int64_t floatToWord(double f) {
    if (std::isnan(f) || f >= 9223372036854775808.0 || f < -9223372036854775808.0) return kMinI64;
    return int64_t(f);
}

uint64_t floatToUnsignedWord(double f) {
    if (!(f >= 9223372036854775808.0)) return uint64_t(floatToWord(f));
    if (f >= 18446744073709551616.0) return 0;
    return uint64_t(f);
}

double wordToFloat(IntConst v, bool single) {
    if (v.unsignedReading) return single ? double(float(v.word)) : double(v.word);
    return single ? double(float(int64_t(v.word))) : double(int64_t(v.word));
}

} // namespace zelk
