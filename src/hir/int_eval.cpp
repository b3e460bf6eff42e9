// Integer operations on constants with the run-time rules: the widths and
// overflow policies of the result type, the shift counts from 64 on, the
// truncating division. All arithmetic on the words is unsigned or
// overflow-checked, so evaluating has no undefined behaviour.
#include "hir/int_eval.h"

#include <cmath>

#include "hir/int_policy.h"

namespace zelk {

namespace {

constexpr int64_t kMinI64 = INT64_MIN;

// An integer result: its low 64 bits and whether the exact result lies in
// the operands' 64-bit domain (signed or unsigned), where the machine
// computes it without wrapping.
struct IntResult {
    bool fits;
    uint64_t bits;
};

// Int or uint of 1 to 63 bits: the widths whose range the overflow
// policies enforce after arithmetic.
bool isNarrowInt(const Type& t) {
    return (t.kind == TypeKind::Int || t.kind == TypeKind::UInt) && t.bits >= 1 && t.bits <= 63;
}

// Int or uint wider than the word. A constant of such a type is a 64-bit
// word that the back end extends by sign, so it stands only for a value
// from -2^63 to 2^63 - 1: every result beyond those (a wide unsigned result
// from 2^63 on, a negated -2^63, a complement of an unsigned value, a
// conversion of a large unsigned word) is left to the run time.
bool isWideInt(const Type& t) { return (t.kind == TypeKind::Int || t.kind == TypeKind::UInt) && t.bits > 64; }

int64_t narrowMin(const Type& t) { return t.kind == TypeKind::UInt ? 0 : -(int64_t(1) << (t.bits - 1)); }

int64_t narrowMax(const Type& t) {
    return t.kind == TypeKind::UInt ? int64_t((uint64_t(1) << t.bits) - 1) : int64_t((uint64_t(1) << (t.bits - 1)) - 1);
}

// The low `bits` of v, extended by the signedness of t's kind.
uint64_t truncateTo(const Type& t, uint64_t v) {
    unsigned s = 64 - unsigned(t.bits);
    uint64_t low = v << s;
    if (t.kind == TypeKind::UInt) return low >> s;
    return uint64_t(int64_t(low) >> s);
}

// What a value of narrow type t holds after the policy of t acts on the
// machine's result; empty where the program stops (checked) or where the
// back ends do not agree (saturating an unsigned result below 0).
std::optional<uint64_t> applyPolicy(const Type& t, IntResult r) {
    if (t.overflow == OverflowPolicy::Wrap) return truncateTo(t, r.bits);
    if (t.overflow == OverflowPolicy::None) return r.bits; // no policy: the machine's word as it is
    if (!r.fits) return std::nullopt;
    int64_t v = int64_t(r.bits);
    switch (t.overflow) {
    case OverflowPolicy::Checked:
        if (v < narrowMin(t) || v > narrowMax(t)) return std::nullopt;
        return r.bits;
    case OverflowPolicy::Saturate:
        if (v > narrowMax(t)) return uint64_t(narrowMax(t));
        if (v < narrowMin(t)) {
            if (t.kind == TypeKind::UInt) return std::nullopt;
            return uint64_t(narrowMin(t));
        }
        return r.bits;
    case OverflowPolicy::None:
    case OverflowPolicy::Wrap:
    case OverflowPolicy::Promote:
        break;
    }
    return r.bits;
}

// The value an arithmetic result of type t takes at run time. Both back
// ends compute integers up to 64 bits in the 64-bit word and wrap there
// (no operation assumes it does not overflow), so without a policy, or
// wrapping a word, the result is the machine's word.
std::optional<uint64_t> withinType(const Type& t, IntResult r) {
    if (isNarrowInt(t)) return applyPolicy(t, r);
    const bool word = (t.kind == TypeKind::Int || t.kind == TypeKind::UInt) && (t.bits == 64 || t.bits == 0);
    if (word && (t.overflow == OverflowPolicy::Wrap || t.overflow == OverflowPolicy::None)) return r.bits;
    if (!r.fits) return std::nullopt;
    if (isWideInt(t) && t.kind == TypeKind::UInt && int64_t(r.bits) < 0) return std::nullopt;
    return r.bits;
}

IntResult addOp(uint64_t a, uint64_t b, bool uns) {
    uint64_t ur;
    int64_t sr;
    bool fits = uns ? !__builtin_add_overflow(a, b, &ur) : !__builtin_add_overflow(int64_t(a), int64_t(b), &sr);
    return {fits, a + b};
}

IntResult subOp(uint64_t a, uint64_t b, bool uns) {
    uint64_t ur;
    int64_t sr;
    bool fits = uns ? !__builtin_sub_overflow(a, b, &ur) : !__builtin_sub_overflow(int64_t(a), int64_t(b), &sr);
    return {fits, a - b};
}

IntResult mulOp(uint64_t a, uint64_t b, bool uns) {
    uint64_t ur;
    int64_t sr;
    bool fits = uns ? !__builtin_mul_overflow(a, b, &ur) : !__builtin_mul_overflow(int64_t(a), int64_t(b), &sr);
    return {fits, a * b};
}

// x << n is x * 2^n and x >> n is x / 2^n rounded down, whatever the count.
IntResult shiftOp(BinOp op, uint64_t a, uint64_t n, bool uns) {
    const int64_t sa = int64_t(a);
    if (op == BinOp::Shr) {
        if (n > 63) return {true, uns || sa >= 0 ? 0 : ~uint64_t(0)};
        return {true, uns ? a >> n : uint64_t(sa >> n)};
    }
    if (n > 63) return {a == 0, 0};
    uint64_t r = a << n;
    return {uns ? (r >> n) == a : (int64_t(r) >> n) == sa, r};
}

// Division and remainder truncate toward zero; a zero divisor is left to
// the run time, which stops the program. The smallest signed word divided
// by -1 does not fit: the word wraps to itself, the remainder is 0.
std::optional<IntResult> divOp(uint64_t a, uint64_t b, bool uns, bool rem) {
    if (b == 0) return std::nullopt;
    if (uns) return IntResult{true, rem ? a % b : a / b};
    const int64_t sa = int64_t(a), sb = int64_t(b);
    if (sa == kMinI64 && sb == -1) return rem ? IntResult{true, 0} : IntResult{false, a};
    return IntResult{true, uint64_t(rem ? sa % sb : sa / sb)};
}

} // namespace

std::optional<uint64_t> intArith(BinOp op, uint64_t a, uint64_t b, bool uns, bool countSigned, const Type& result) {
    std::optional<IntResult> res;
    switch (op) {
    case BinOp::Add: res = addOp(a, b, uns); break;
    case BinOp::Sub: res = subOp(a, b, uns); break;
    case BinOp::Mul: res = mulOp(a, b, uns); break;
    case BinOp::Div: res = divOp(a, b, uns, false); break;
    case BinOp::Mod: res = divOp(a, b, uns, true); break;
    case BinOp::BitAnd: res = IntResult{true, a & b}; break;
    case BinOp::BitOr: res = IntResult{true, a | b}; break;
    case BinOp::BitXor: res = IntResult{true, a ^ b}; break;
    case BinOp::Shl:
    case BinOp::Shr:
        if (countSigned && int64_t(b) < 0) return std::nullopt; // the run time reports the negative count
        res = shiftOp(op, a, b, uns);
        break;
    case BinOp::Eq:
    case BinOp::Ne:
    case BinOp::Lt:
    case BinOp::Gt:
    case BinOp::Le:
    case BinOp::Ge:
    case BinOp::And:
    case BinOp::Or: return std::nullopt; // truth values, not integers
    }
    if (!res) return std::nullopt;
    return withinType(result, *res);
}

bool intCompare(BinOp op, uint64_t a, uint64_t b, bool uns) {
    const int64_t sa = int64_t(a), sb = int64_t(b);
    if (op == BinOp::Eq) return a == b;
    if (op == BinOp::Ne) return a != b;
    if (op == BinOp::Lt) return uns ? a < b : sa < sb;
    if (op == BinOp::Gt) return uns ? a > b : sa > sb;
    if (op == BinOp::Le) return uns ? a <= b : sa <= sb;
    return uns ? a >= b : sa >= sb; // Ge: only the six comparisons come here
}

std::optional<uint64_t> intNegate(uint64_t v, const Type& result) {
    IntResult r{int64_t(v) != kMinI64, 0 - v};
    if (!isNarrowInt(result) && !exactPolicyInt(result) && !isWideInt(result)) return r.bits;
    return withinType(result, r);
}

// A policy keeps an unsigned value within its width: so does its complement.
std::optional<uint64_t> intComplement(uint64_t v, const Type& result) {
    if (isWideInt(result) && result.kind == TypeKind::UInt) return std::nullopt;
    const bool within = result.kind == TypeKind::UInt && isNarrowInt(result) &&
                        result.overflow != OverflowPolicy::None && result.overflow != OverflowPolicy::Promote;
    return within ? truncateTo(result, ~v) : ~v;
}

std::optional<uint64_t> intConvert(uint64_t bits, bool exact, const Type& target) {
    const bool guarded = target.overflow == OverflowPolicy::Checked || target.overflow == OverflowPolicy::Saturate;
    if ((exactPolicyInt(target) || isWideInt(target)) && !exact) return std::nullopt;
    if (isWideInt(target) && target.kind == TypeKind::UInt && int64_t(bits) < 0) return std::nullopt;
    if (!isNarrowInt(target)) return bits;
    const int64_t v = int64_t(bits);
    if (guarded && (v < narrowMin(target) || v > narrowMax(target))) return std::nullopt;
    return truncateTo(target, bits);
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

double wordToFloat(uint64_t v, bool uns, bool single) {
    if (uns) return single ? double(float(v)) : double(v);
    return single ? double(float(int64_t(v))) : double(int64_t(v));
}

} // namespace zelk
