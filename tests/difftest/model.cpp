// The integer rules and the printing of the generator's model.
#include "model.h"

#include <cmath>
#include <cstdlib>
#include <fstream>

namespace difftest {

// Computes integer results exactly in 128 bits and then brings them into the operand type. The
// operators hand their raw result to normalize, which wraps, clamps or throws Halt according to
// the type's policy. Operands must already lie within 64 bits, or the sums could leave 128 bits;
// products and shifts, which grow faster, have extra handling. The remaining functions turn values
// into text, round to half precision, write a program's files and parse the seed, and no state is
// kept between calls.
std::string IntType::spell() const {
    std::string s = isUnsigned ? "u64<" : "int<";
    s += std::to_string(bits);
    switch (policy) {
    case Policy::None: break;
    case Policy::Wrap: s += ", wrap"; break;
    case Policy::Checked: s += ", checked"; break;
    case Policy::Saturate: s += ", saturate"; break;
    }
    return s + ">";
}

namespace {

// m modulo 2^bits, read as signed or unsigned.
i128 wrapTo(i128 m, int bits, bool isUnsigned) {
    using u128 = unsigned __int128;
    // bits must be between 1 and 127, since shifting a 128-bit one by 128 is undefined.
    const u128 mask = (u128{1} << bits) - 1;
    const u128 u = static_cast<u128>(m) & mask;
    // A set top bit means a negative value: 200 at 8 signed bits gives 200 - 256 = -56.
    if (!isUnsigned && u >> (bits - 1)) return static_cast<i128>(u) - (i128{1} << bits);
    return static_cast<i128>(u);
}

} // namespace

i128 normalize(const IntType& t, i128 m) {
    switch (t.policy) {
    // The width is 64 here whatever t.bits says, so adding 200 and 100 in a policy-free 8-bit type
    // stays 300; only castInt narrows it, to 44.
    case Policy::None: return wrapTo(m, 64, t.isUnsigned);
    case Policy::Wrap: return wrapTo(m, t.bits, t.isUnsigned);
    case Policy::Saturate: return m < t.lo() ? t.lo() : m > t.hi() ? t.hi() : m;
    case Policy::Checked:
        if (m >= t.lo() && m <= t.hi()) return m;
        // The generator keeps checked results within 64 bits, where the
        // runtime's message can show them.
        throw Halt{"zelk: overflow em operação inteira (valor " + intText(m) + " fora de [" + intText(t.lo()) + ", " +
                   intText(t.hi()) + "])\n"};
    }
    return m;
}

i128 castInt(const IntType& t, i128 m) {
    if (t.policy == Policy::None) return wrapTo(m, t.bits, t.isUnsigned);
    return normalize(t, m);
}

i128 intAdd(const IntType& t, i128 a, i128 b) { return normalize(t, a + b); }
i128 intSub(const IntType& t, i128 a, i128 b) { return normalize(t, a - b); }

i128 intMul(const IntType& t, i128 a, i128 b) {
    i128 m;
    // Two unsigned operands just below 2^64 have a product near 2^128, past the signed 128-bit
    // maximum.
    if (__builtin_mul_overflow(a, b, &m)) {
        // Only a saturating type reaches this with its own range; the others
        // keep the product's low 64 bits.
        if (t.policy == Policy::Saturate) return (a < 0) != (b < 0) ? t.lo() : t.hi();
        return normalize(t, static_cast<i128>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)));
    }
    return normalize(t, m);
}

// Division truncates toward zero and b must not be zero. The result can still leave the type: -128
// / -1 is 128, which a wrapping int<8> turns back into -128.
i128 intDiv(const IntType& t, i128 a, i128 b) { return normalize(t, a / b); }
i128 intRem(const IntType& t, i128 a, i128 b) { return normalize(t, a % b); }

i128 intShl(const IntType& t, i128 a, int n) {
    if (t.policy == Policy::Saturate && a != 0) {
        // a * 2^n, clamped, without leaving 128 bits.
        if (a > 0) return n >= 64 || a > (t.hi() >> n) ? t.hi() : a << n;
        return n >= 64 || a < -((-t.lo()) >> n) ? t.lo() : -((-a) << n);
    }
    // Multiplying keeps the whole product, so normalize can detect the overflow and report the
    // real value.
    if (t.policy == Policy::Checked) return normalize(t, a * (i128{1} << n));
    // Bits shifted past 64 drop out, and normalize restores the sign; n must be below 64.
    return normalize(t, static_cast<i128>(static_cast<uint64_t>(a) << n));
}

i128 intShr(const IntType& t, i128 a, int n) {
    // Arithmetic for signed values (a floor division), logical for unsigned.
    if (a < 0) return normalize(t, -((-a - 1) >> n) - 1);
    return normalize(t, a >> n);
}

i128 intBitAnd(const IntType& t, i128 a, i128 b) { return normalize(t, a & b); }
i128 intBitOr(const IntType& t, i128 a, i128 b) { return normalize(t, a | b); }
i128 intBitXor(const IntType& t, i128 a, i128 b) { return normalize(t, a ^ b); }
i128 intNeg(const IntType& t, i128 a) { return normalize(t, -a); }
i128 intNot(const IntType& t, i128 a) { return normalize(t, -a - 1); }

double intToDouble(i128 v) {
    if (v < 0) return static_cast<double>(static_cast<int64_t>(v));
    return static_cast<double>(static_cast<uint64_t>(v));
}

std::string intText(i128 v) {
    if (v == 0) return "0";
    const bool neg = v < 0;
    // Negating as unsigned also works for the lowest 128-bit value, whose magnitude has no signed
    // form.
    unsigned __int128 u = neg ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
    std::string s;
    while (u) {
        s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(u % 10)));
        u /= 10;
    }
    return neg ? "-" + s : s;
}

bool writeFile(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
    return static_cast<bool>(f);
}

bool writeProgram(const std::string& tool, const std::string& dir, const std::string& prog, const std::string& out,
                  const std::string& err, int status) {
    if (writeFile(dir + "/prog.zelk", prog) && writeFile(dir + "/want.out", out) && writeFile(dir + "/want.err", err) &&
        writeFile(dir + "/want.status", std::to_string(status) + "\n"))
        return true;
    std::fprintf(stderr, "%s: cannot write into %s\n", tool.c_str(), dir.c_str());
    return false;
}

bool seedArgument(const std::string& tool, int argc, char** argv, uint64_t& seed) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s SEED [DIR]\n", tool.c_str());
        return false;
    }
    char* end = nullptr;
    seed = std::strtoull(argv[1], &end, 10);
    // Parsing must reach the terminator, so "12x" is rejected, though seed has already been
    // overwritten by then.
    if (!end || *end) {
        std::fprintf(stderr, "%s: the seed is a decimal number\n", tool.c_str());
        return false;
    }
    return true;
}

std::string doubleText(double d) {
    // Handled apart because printf may print a NaN with a sign, depending on the platform.
    if (d != d) return "nan";
    char text[64];
    std::snprintf(text, sizeof text, "%g", d);
    return text;
}

// The compiler's own conversion rounds the double result: a double holds
// the sum, difference and product of two halves exactly, and a quotient
// closely enough that rounding it once more gives the half's.
double toHalf(double v) { return static_cast<double>(static_cast<_Float16>(v)); }

double halfOp(char op, double a, double b) {
    switch (op) {
    case '+': return toHalf(a + b);
    case '-': return toHalf(a - b);
    case '*': return toHalf(a * b);
    // Negative zero also equals 0.0, so either zero divisor gives NaN, never an infinity.
    default: return b == 0.0 ? NAN : toHalf(a / b);
    }
}

} // namespace difftest
