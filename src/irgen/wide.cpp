// Integers wider than the 64-bit word (int<128>, u64<128>, int<256>, ...):
// their checked and saturating arithmetic, which sees the mathematical
// result in an integer twice as wide, their casts into a range policy, and
// conversions from floats. The IR type of such an integer has exactly its
// width, so its value is always in its type's range: only an operation or
// a cast can leave it.
#include "irgen/irgen.h"
#include "hir/int_policy.h"

namespace zelk {

namespace {

int irBits(const std::string& t) { return t.size() > 1 && t[0] == 'i' ? std::atoi(t.c_str() + 1) : 64; }

std::string intIr(int bits) { return "i" + std::to_string(bits); }

int roundUp64(int bits) { return (bits + 63) / 64 * 64; }

// The decimal digits of 2^k.
std::string pow2Decimal(int k) {
    std::vector<uint32_t> limbs{1}; // base 10^9, least significant first
    for (int i = 0; i < k; ++i) {
        uint32_t carry = 0;
        for (uint32_t& l : limbs) {
            const uint64_t x = uint64_t{l} * 2 + carry;
            l = static_cast<uint32_t>(x % 1000000000u);
            carry = static_cast<uint32_t>(x / 1000000000u);
        }
        if (carry) limbs.push_back(carry);
    }
    std::string text = std::to_string(limbs.back());
    for (size_t i = limbs.size() - 1; i-- > 0;) {
        const std::string part = std::to_string(limbs[i]);
        text += std::string(9 - part.size(), '0') + part;
    }
    return text;
}

// 2^k - 1 in decimal (k >= 1): the last digit of 2^k is never 0.
std::string pow2MinusOne(int k) {
    std::string s = pow2Decimal(k);
    --s.back();
    return s;
}

// The hexadecimal double of 2^k, infinity beyond the doubles.
std::string pow2Double(int k, bool negative) {
    const uint64_t bits = k > 1023 ? 0x7FF0000000000000ull : uint64_t(1023 + k) << 52;
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%016llX", static_cast<unsigned long long>(bits | (negative ? 1ull << 63 : 0)));
    return buf;
}

} // namespace

bool Irgen::widePolicyInt(const Type& t) {
    return isWideInt(t) && (t.overflow == OverflowPolicy::Checked || t.overflow == OverflowPolicy::Saturate);
}

std::string Irgen::intBound(const Type& t, bool upper) {
    const bool un = t.kind == TypeKind::UInt;
    if (upper) return pow2MinusOne(un ? t.bits : t.bits - 1);
    return un ? "0" : "-" + pow2Decimal(t.bits - 1);
}

// The exact value `x` (of IR type `wide`, read signed) of an operation whose
// result of type `t` left its range when `over` holds: a checked type stops
// the program with it, a saturating one takes the bound on x's side.
std::string Irgen::wideExit(const std::string& r, const std::string& over, const std::string& x, const std::string& wide,
                            const Type& t) {
    const std::string ty = llvmType(t);
    if (t.overflow == OverflowPolicy::Saturate) {
        const std::string neg = newTemp(), extreme = newTemp(), s = newTemp();
        emit(neg + " = icmp slt " + wide + " " + x + ", 0");
        emit(extreme + " = select i1 " + neg + ", " + ty + " " + intBound(t, false) + ", " + ty + " " +
             intBound(t, true));
        emit(s + " = select i1 " + over + ", " + ty + " " + extreme + ", " + ty + " " + r);
        return s;
    }
    const std::string fail = newLabel("wide.over"), ok = newLabel("wide.ok");
    emit("br i1 " + over + ", label %" + fail + ", label %" + ok);
    emitLabel(fail);
    reportWideOverflow(x, wide, "0", false, t);
    emitLabel(ok);
    return r;
}

// Stops the program: value * 2^shift left the type `t`; the value has the
// IR type `ir` (a whole number of words) and is unsigned when `unsignedValue`.
void Irgen::reportWideOverflow(const std::string& value, const std::string& ir, const std::string& shift,
                               bool unsignedValue, const Type& t) {
    const std::string slot = newSlotName("wide.value");
    allocas += "  " + slot + " = alloca " + ir + ", align 8\n";
    emit("store " + ir + " " + value + ", ptr " + slot + ", align 8");
    noteRuntimeDeclaration("zelk_wide_overflow", "void", {"ptr", "i64", "i64", "i64"});
    emit("call void @zelk_wide_overflow(ptr " + slot + ", i64 " + std::to_string(irBits(ir) / 64) + ", i64 " + shift +
         ", i64 " + std::to_string(overflowShape(t, unsignedValue)) + ")");
    emit("unreachable");
}

// a `op` b (+, - or *) of the checked or saturating wide type `t`: the
// operands widened to twice the width and a word more hold the exact result.
std::string Irgen::genWideWordOp(BinOp op, const std::string& a, const std::string& b, const Type& t) {
    const std::string ty = llvmType(t), wide = intIr(roundUp64(2 * irBits(ty) + 1));
    const char* ext = t.kind == TypeKind::UInt ? "zext " : "sext ";
    const std::string wa = newTemp(), wb = newTemp(), x = newTemp(), r = newTemp(), back = newTemp(),
                      over = newTemp();
    emit(wa + " = " + ext + ty + " " + a + " to " + wide);
    emit(wb + " = " + ext + ty + " " + b + " to " + wide);
    emit(x + " = " + llvmBinOp(op, t) + " " + wide + " " + wa + ", " + wb);
    emit(r + " = trunc " + wide + " " + x + " to " + ty);
    emit(back + " = " + ext + ty + " " + r + " to " + wide);
    emit(over + " = icmp ne " + wide + " " + back + ", " + x);
    return wideExit(r, over, x, wide, t);
}

// The quotient `q` of l / r, where r == -1 when `minusOne`: the minimum of a
// signed checked or saturating type divided by -1 leaves it.
std::string Irgen::wideDivExit(const std::string& q, const std::string& l, const std::string& minusOne, const Type& t) {
    const std::string ty = llvmType(t), least = newTemp(), over = newTemp();
    emit(least + " = icmp eq " + ty + " " + l + ", " + intBound(t, false));
    emit(over + " = and i1 " + least + ", " + minusOne);
    const std::string wide = intIr(roundUp64(irBits(ty) + 1));
    return wideExit(q, over, pow2Decimal(t.bits - 1), wide, t);
}

// x << n of the checked or saturating wide type `t`, already computed as
// `res`, which lost bits when `over` holds.
std::string Irgen::wideShiftExit(const std::string& res, const std::string& over, const std::string& l,
                                 const std::string& n, const Type& t) {
    const std::string ty = llvmType(t);
    const bool un = t.kind == TypeKind::UInt;
    if (t.overflow == OverflowPolicy::Saturate) {
        std::string extreme = intBound(t, true);
        if (!un) {
            const std::string neg = newTemp();
            extreme = newTemp();
            emit(neg + " = icmp slt " + ty + " " + l + ", 0");
            emit(extreme + " = select i1 " + neg + ", " + ty + " " + intBound(t, false) + ", " + ty + " " +
                 intBound(t, true));
        }
        const std::string s = newTemp();
        emit(s + " = select i1 " + over + ", " + ty + " " + extreme + ", " + ty + " " + res);
        return s;
    }
    const std::string fail = newLabel("wide.shift.over"), ok = newLabel("wide.shift.fits");
    emit("br i1 " + over + ", label %" + fail + ", label %" + ok);
    emitLabel(fail);
    // The count as a word: a count past the word's range is written as its maximum.
    const std::string huge = newTemp(), low = newTemp(), count = newTemp();
    emit(huge + " = icmp ugt " + ty + " " + n + ", 9223372036854775807");
    emit(low + " = trunc " + ty + " " + n + " to i64");
    emit(count + " = select i1 " + huge + ", i64 9223372036854775807, i64 " + low);
    const std::string words = intIr(roundUp64(irBits(ty)));
    std::string v = l;
    if (words != ty) {
        v = newTemp();
        emit(v + " = " + (un ? "zext " : "sext ") + ty + " " + l + " to " + words);
    }
    reportWideOverflow(v, words, count, un, t);
    emitLabel(ok);
    return res;
}

// The integer `v` (IR type `fromIr`, of type `from`) entering the checked
// or saturating type `to`, where one of the two is wider than the word:
// both are compared in an integer wide enough for either.
std::string Irgen::wideRangeCast(const std::string& v, const Type& from, const std::string& fromIr, const Type& to) {
    const std::string ty = llvmType(to);
    const std::string wide = intIr(roundUp64(std::max(irBits(fromIr), irBits(ty)) + 2));
    const bool zeros = isWideInt(from) ? from.kind == TypeKind::UInt : unsignedWord(from) || fromIr == "i1";
    const std::string x = newTemp(), below = newTemp(), above = newTemp();
    emit(x + " = " + (zeros ? "zext " : "sext ") + fromIr + " " + v + " to " + wide);
    emit(below + " = icmp slt " + wide + " " + x + ", " + intBound(to, false));
    emit(above + " = icmp sgt " + wide + " " + x + ", " + intBound(to, true));
    std::string in = x;
    if (to.overflow == OverflowPolicy::Saturate) {
        const std::string a = newTemp();
        in = newTemp();
        emit(a + " = select i1 " + below + ", " + wide + " " + intBound(to, false) + ", " + wide + " " + x);
        emit(in + " = select i1 " + above + ", " + wide + " " + intBound(to, true) + ", " + wide + " " + a);
    } else {
        const std::string over = newTemp(), fail = newLabel("wide.cast.over"), ok = newLabel("wide.cast.ok");
        emit(over + " = or i1 " + below + ", " + above);
        emit("br i1 " + over + ", label %" + fail + ", label %" + ok);
        emitLabel(fail);
        reportWideOverflow(x, wide, "0", false, to);
        emitLabel(ok);
    }
    const std::string r = newTemp();
    emit(r + " = trunc " + wide + " " + in + " to " + ty);
    return r;
}

// A float `v` of IR type `fromIr` as the wide integer type `to`, dropping
// its fraction, by the rule of 64-bit words: a signed type of N bits takes
// its minimum -2^(N-1) for a NaN and for a value outside its range; an
// unsigned one converts a value from 2^(N-1) on by its distance from there
// and sets its top bit, so values from 2^N on give 0, while values below
// -2^(N-1) and NaN give 2^(N-1) and other negative values wrap. A checked
// type stops the program at a value outside its range, an infinity or a
// NaN; a saturating one takes its nearest bound there, and 0 for a NaN.
std::string Irgen::floatToWide(const std::string& v, const std::string& fromIr, const Type& to) {
    std::string d = v;
    if (fromIr != "double") {
        d = newTemp();
        emit(d + " = " + (fromIr == "fp128" ? "fptrunc " : "fpext ") + fromIr + " " + v + " to double");
    }
    const bool un = to.kind == TypeKind::UInt;
    const int n = to.bits;
    const std::string ty = llvmType(to);
    // Signed conversion in the type's width: its minimum outside.
    const std::string least = "-" + pow2Decimal(n - 1);
    const auto signedOf = [&](const std::string& x) {
        const std::string ge = newTemp(), lt = newTemp(), in = newTemp(), c = newTemp(), r = newTemp();
        emit(ge + " = fcmp oge double " + x + ", " + pow2Double(n - 1, true));
        emit(lt + " = fcmp olt double " + x + ", " + pow2Double(n - 1, false));
        emit(in + " = and i1 " + ge + ", " + lt);
        emit(c + " = fptosi double " + x + " to " + ty);
        emit(r + " = select i1 " + in + ", " + ty + " " + c + ", " + ty + " " + least);
        return r;
    };
    std::string r;
    if (un) {
        const std::string big = newTemp(), less = newTemp(), top = newTemp();
        emit(big + " = fcmp oge double " + d + ", " + pow2Double(n - 1, false));
        emit(less + " = fsub double " + d + ", " + pow2Double(n - 1, false));
        const std::string high = signedOf(less);
        emit(top + " = xor " + ty + " " + high + ", " + least);
        const std::string low = signedOf(d);
        r = newTemp();
        emit(r + " = select i1 " + big + ", " + ty + " " + top + ", " + ty + " " + low);
    } else {
        r = signedOf(d);
    }
    if (to.overflow != OverflowPolicy::Checked && to.overflow != OverflowPolicy::Saturate) return r;
    const std::string above = newTemp(), below = newTemp(), nan = newTemp();
    emit(above + " = fcmp oge double " + d + ", " + pow2Double(un ? n : n - 1, false));
    if (un) emit(below + " = fcmp ole double " + d + ", 0xBFF0000000000000");
    else emit(below + " = fcmp olt double " + d + ", " + pow2Double(n - 1, true));
    emit(nan + " = fcmp uno double " + d + ", 0.0");
    if (to.overflow == OverflowPolicy::Checked) {
        floatIntCheck(d, above, below, nan, to);
        return r;
    }
    const std::string a = newTemp(), b = newTemp(), s = newTemp();
    emit(a + " = select i1 " + above + ", " + ty + " " + intBound(to, true) + ", " + ty + " " + r);
    emit(b + " = select i1 " + below + ", " + ty + " " + intBound(to, false) + ", " + ty + " " + a);
    emit(s + " = select i1 " + nan + ", " + ty + " 0, " + ty + " " + b);
    return s;
}

} // namespace zelk
