// Exact integers and the rules of the 128-bit integer types.
#include "wide_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace difftest {

// Computes with integers of unlimited size and brings the results into signed or unsigned 128-bit
// types. Signs are kept apart from the 32-bit limbs. Sums, products, shifts and quotients end in
// trim, so equal values have equal limbs and zero is not negative, which compare relies on. The
// wide functions take an exact value and either clamp it, throw Halt, or cut it to 128 bits with
// low128 and reread those bits through wideFromBits.
Big::Big(int64_t v) {
    neg = v < 0;
    uint64_t u = neg ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    while (u) {
        mag.push_back(static_cast<uint32_t>(u));
        u >>= 32;
    }
}

Big Big::fromU128(unsigned __int128 u) {
    Big b;
    while (u) {
        b.mag.push_back(static_cast<uint32_t>(u));
        u >>= 32;
    }
    return b;
}

Big Big::pow2(int k) { return Big(1).shl(k); }

Big Big::fromDouble(double d) {
    int e = 0;
    // A double has at most 53 significant bits, so f * 2^53 is an exact integer. For 2^60, f is
    // 0.5 and e is 61, so 2^52 is shifted left by 8.
    const double f = std::frexp(std::trunc(d), &e); // |f| in [0.5, 1)
    const int64_t m = static_cast<int64_t>(std::ldexp(f, 53));
    if (e >= 53) return Big(m).shl(e - 53);
    // A value below 2^53 is exact in an int64.
    return Big(static_cast<int64_t>(std::trunc(d)));
}

void Big::trim() {
    while (!mag.empty() && mag.back() == 0) mag.pop_back();
    // compare looks at the signs first and would rank a negative zero below zero.
    if (mag.empty()) neg = false;
}

int Big::compareMag(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    // Without leading zero limbs, the longer magnitude is the larger one.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (size_t i = a.size(); i-- > 0;)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

int Big::compare(const Big& o) const {
    if (neg != o.neg) return neg ? -1 : 1;
    const int c = compareMag(mag, o.mag);
    return neg ? -c : c;
}

std::vector<uint32_t> Big::addMag(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    std::vector<uint32_t> r;
    uint64_t carry = 0;
    // A carry left after the longer operand adds one more limb: 0xFFFFFFFF + 1 gives the limbs 0
    // and 1.
    for (size_t i = 0; i < std::max(a.size(), b.size()) || carry; ++i) {
        const uint64_t s = carry + (i < a.size() ? a[i] : 0) + (i < b.size() ? b[i] : 0);
        r.push_back(static_cast<uint32_t>(s));
        carry = s >> 32;
    }
    return r;
}

// |a| - |b| for |a| >= |b|.
std::vector<uint32_t> Big::subMag(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    std::vector<uint32_t> r;
    int64_t borrow = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        int64_t s = int64_t{a[i]} - borrow - (i < b.size() ? int64_t{b[i]} : 0);
        borrow = s < 0;
        // A negative limb borrows 2^32 from the next one. With |a| >= |b|, no borrow is left at
        // the end.
        if (s < 0) s += int64_t{1} << 32;
        r.push_back(static_cast<uint32_t>(s));
    }
    return r;
}

Big Big::operator-() const {
    Big r = *this;
    if (!r.mag.empty()) r.neg = !r.neg;
    return r;
}

Big Big::operator+(const Big& o) const {
    Big r;
    if (neg == o.neg) {
        r.mag = addMag(mag, o.mag);
        r.neg = neg;
    } else if (compareMag(mag, o.mag) >= 0) {
        // subMag needs the larger magnitude first, and its sign wins: 3 + -5 computes 5 - 3 and
        // takes the minus.
        r.mag = subMag(mag, o.mag);
        r.neg = neg;
    } else {
        r.mag = subMag(o.mag, mag);
        r.neg = o.neg;
    }
    r.trim();
    return r;
}

Big Big::operator-(const Big& o) const { return *this + -o; }

Big Big::operator*(const Big& o) const {
    Big r;
    r.mag.assign(mag.size() + o.mag.size() + 1, 0);
    for (size_t i = 0; i < mag.size(); ++i) {
        uint64_t carry = 0;
        for (size_t j = 0; j < o.mag.size() || carry; ++j) {
            // The worst case, (2^32 - 1)^2 plus twice 2^32 - 1, is exactly 2^64 - 1, so cur cannot
            // overflow.
            const uint64_t cur = r.mag[i + j] + carry + (j < o.mag.size() ? uint64_t{mag[i]} * o.mag[j] : 0);
            r.mag[i + j] = static_cast<uint32_t>(cur);
            carry = cur >> 32;
        }
    }
    r.neg = neg != o.neg;
    r.trim();
    return r;
}

Big Big::shl(int k) const {
    if (mag.empty()) return *this;
    Big r;
    r.neg = neg;
    r.mag.assign(static_cast<size_t>(k / 32), 0);
    const int bits = k % 32;
    uint32_t carry = 0;
    for (uint32_t l : mag) {
        // With bits at 0 the carry would need a shift by 32, which is undefined for a 32-bit limb,
        // so the limbs are copied unchanged.
        r.mag.push_back(bits ? (l << bits) | carry : l);
        carry = bits ? l >> (32 - bits) : 0;
    }
    if (carry) r.mag.push_back(carry);
    r.trim();
    return r;
}

Big Big::divSmall(uint32_t d, Big* rem) const {
    Big q;
    q.mag.assign(mag.size(), 0);
    uint64_t r = 0;
    for (size_t i = mag.size(); i-- > 0;) {
        // r stays below d, so each partial quotient fits in 32 bits.
        const uint64_t cur = (r << 32) | mag[i];
        q.mag[i] = static_cast<uint32_t>(cur / d);
        r = cur % d;
    }
    q.neg = neg;
    q.trim();
    // The remainder takes the sign of the dividend: -7 by 2 gives -3 and -1.
    if (rem) *rem = neg ? -Big(static_cast<int64_t>(r)) : Big(static_cast<int64_t>(r));
    return q;
}

unsigned __int128 Big::low128() const {
    unsigned __int128 u = 0;
    for (size_t i = std::min<size_t>(mag.size(), 4); i-- > 0;) u = (u << 32) | mag[i];
    // Negating modulo 2^128 gives the two's complement: -1 becomes 128 one bits.
    return neg ? 0 - u : u;
}

std::string Big::text() const {
    if (mag.empty()) return "0";
    std::string s;
    Big x = *this;
    x.neg = false;
    while (!x.isZero()) {
        Big r;
        x = x.divSmall(1000000000u, &r);
        const uint64_t chunk = r.isZero() ? 0 : r.mag[0];
        std::string part = std::to_string(chunk);
        // Chunks below the topmost keep their leading zeros: 5000000007 splits into 7, padded to
        // 000000007, and 5.
        if (!x.isZero()) part = std::string(9 - part.size(), '0') + part;
        s = part + s;
    }
    return neg ? "-" + s : s;
}

std::string WideType::spell() const { return IntType{128, isUnsigned, policy}.spell(); }

Big WideType::lo() const { return isUnsigned ? Big(0) : -Big::pow2(127); }
Big WideType::hi() const { return Big::pow2(isUnsigned ? 128 : 127) - Big(1); }

Big wideFromBits(const WideType& t, unsigned __int128 bits) {
    const Big u = Big::fromU128(bits);
    // In a signed type the top bit weighs -2^127 instead of 2^127, a difference of 2^128.
    if (!t.isUnsigned && (bits >> 127)) return u - Big::pow2(128);
    return u;
}

static std::string overflowMessage(const WideType& t, const std::string& value) {
    return "zelk: overflow em operação inteira (valor " + value + " fora de [" + t.lo().text() + ", " + t.hi().text() +
           "])\n";
}

Big wideNormalize(const WideType& t, const Big& m) {
    switch (t.policy) {
    case Policy::None:
    case Policy::Wrap: return wideFromBits(t, m.low128());
    case Policy::Saturate: return m < t.lo() ? t.lo() : m > t.hi() ? t.hi() : m;
    case Policy::Checked:
        if (m < t.lo() || m > t.hi()) throw Halt{overflowMessage(t, m.text())};
        return m;
    }
    return m;
}

Big wideCast(const WideType& t, const Big& m) { return wideNormalize(t, m); }

Big wideShr(const WideType& t, const Big& a, int n) {
    const unsigned __int128 bits = a.low128();
    // Shifting a 128-bit value by 128 or more is undefined, so such counts get their result
    // directly: 0, or -1 for a negative signed value.
    if (t.isUnsigned) return Big::fromU128(n >= 128 ? 0 : bits >> n);
    const __int128 s = static_cast<__int128>(bits);
    return wideFromBits(t, static_cast<unsigned __int128>(n >= 128 ? (s < 0 ? -1 : 0) : s >> n));
}

Big wideFromDouble(const WideType& t, double d) {
    const double half = std::ldexp(1.0, 127);
    const auto signedOf = [&](double x) {
        if (std::isnan(x) || x < -half || x >= half) return -Big::pow2(127);
        return Big::fromDouble(x);
    };
    if (t.policy == Policy::Checked || t.policy == Policy::Saturate) {
        const double top = t.isUnsigned ? std::ldexp(1.0, 128) : half;
        // Values between -1 and 0 truncate to 0, so an unsigned type is left only from -1.0 down.
        const bool above = d >= top, below = t.isUnsigned ? d <= -1.0 : d < -half, nan = std::isnan(d);
        if (t.policy == Policy::Checked && (above || below || nan)) {
            char text[400];
            if (nan) std::snprintf(text, sizeof text, "NaN");
            else if (std::isinf(d)) std::snprintf(text, sizeof text, d < 0 ? "-inf" : "+inf");
            else std::snprintf(text, sizeof text, "%.0f", std::trunc(d));
            throw Halt{overflowMessage(t, text)};
        }
        if (nan) return Big(0);
        if (above) return t.hi();
        if (below) return t.lo();
    }
    if (!t.isUnsigned) return signedOf(d);
    const WideType u{true, Policy::None};
    // Subtracting 2^127 gives the same low 128 bits as adding it. From 2^128 on, signedOf returns
    // -2^127, the difference is -2^128, and the result is 0.
    if (d >= half) return wideFromBits(u, (signedOf(d - half) - Big::pow2(127)).low128());
    return wideFromBits(u, signedOf(d).low128());
}

} // namespace difftest
