// The model of integers wider than the 64-bit word for the wide programs of
// the differential test: exact integers of any size, and the rules of the
// 128-bit types int<128> and u64<128> under every overflow policy.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model.h"

namespace difftest {

// An exact integer: a sign and a magnitude in 32-bit limbs, least
// significant first, without leading zero limbs.
class Big {
public:
    Big() = default;
    Big(int64_t v); // NOLINT: an integer is a Big
    static Big fromU128(unsigned __int128 u);
    static Big pow2(int k);
    // The integer part of a finite double.
    static Big fromDouble(double d);

    bool isZero() const { return mag.empty(); }
    bool negative() const { return neg; }
    int compare(const Big& o) const;
    bool operator<(const Big& o) const { return compare(o) < 0; }
    bool operator>(const Big& o) const { return compare(o) > 0; }
    bool operator==(const Big& o) const { return compare(o) == 0; }
    bool operator!=(const Big& o) const { return compare(o) != 0; }
    bool operator<=(const Big& o) const { return compare(o) <= 0; }
    bool operator>=(const Big& o) const { return compare(o) >= 0; }
    Big operator-() const;
    Big operator+(const Big& o) const;
    Big operator-(const Big& o) const;
    Big operator*(const Big& o) const;
    Big shl(int k) const;
    // The quotient and remainder of a division by a small positive number,
    // truncated toward zero.
    Big divSmall(uint32_t d, Big* rem) const;
    // The low 128 bits of the two's complement.
    unsigned __int128 low128() const;
    std::string text() const;

private:
    static int compareMag(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b);
    static std::vector<uint32_t> addMag(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b);
    static std::vector<uint32_t> subMag(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b);
    void trim();
    bool neg = false;
    std::vector<uint32_t> mag;
};

// int<128> or u64<128> with its policy.
struct WideType {
    bool isUnsigned = false;
    Policy policy = Policy::None;
    std::string spell() const;
    Big lo() const;
    Big hi() const;
};

// The mathematical result m brought into t: wrapped at 128 bits without a
// policy or with wrap, clamped by saturate; checked throws Halt with the
// runtime's message.
Big wideNormalize(const WideType& t, const Big& m);
// A value of another 128-bit type cast into t (a policy applies).
Big wideCast(const WideType& t, const Big& m);
// The bits of a value of t, as t reads them.
Big wideFromBits(const WideType& t, unsigned __int128 bits);
// a >> n: a floor division for signed values, logical for unsigned.
Big wideShr(const WideType& t, const Big& a, int n);
// A double converted into t: a signed type takes its minimum for a NaN or a
// value outside its range; an unsigned one converts from 2^127 on by its
// distance from there, with the top bit set; saturate clamps (NaN gives 0)
// and checked stops outside the range.
Big wideFromDouble(const WideType& t, double d);

} // namespace difftest
