// Ed25519 verification: five-limb integers (least significant first), field
// arithmetic mod p = 2^255 - 19, scalars mod the group order L, points in
// extended twisted Edwards coordinates, and the cofactorless check
// [S]B = R + [k]A with k = SHA-512(R || A || M) mod L.
#include "pkg/ed25519.h"

#include <cstring>
#include <new>

#include "pkg/sha512.h"

namespace {

// Verification decodes the public key and R into points, hashes R, key and message into the scalar
// k, then compares two point expressions. Field helpers expect operands below p and return results
// below p, so one correction is enough for each addition or subtraction. Such values fill four
// limbs; the fifth gives room for carries. Nothing is kept between calls: working values live in
// locals and the constants are read-only.
struct zelk_bint_t {
    uint64_t v[5];
};

// Stands for the affine point x = X/Z, y = Y/Z, with T = XY/Z. Code that builds a point must set T
// to match, because point_add reads it.
struct zelk_point_t {
    zelk_bint_t X, Y, Z, T;
};

using u128 = unsigned __int128;

constexpr zelk_bint_t P_LIMBS = {{0xffffffffffffffedULL, 0xffffffffffffffffULL, 0xffffffffffffffffULL,
                                  0x7fffffffffffffffULL, 0}};
constexpr zelk_bint_t L_LIMBS = {{0x5812631a5cf5d3edULL, 0x14def9dea2f79cd6ULL, 0, 0x1000000000000000ULL, 0}};
constexpr zelk_bint_t D_LIMBS = {{0x75eb4dca135978a3ULL, 0x00700a4d4141d8abULL, 0x8cc740797779e898ULL,
                                  0x52036cee2b6ffe73ULL, 0}};
// 2d after one subtraction of p, which is why the lowest limb is twice that of D_LIMBS plus 19.
constexpr zelk_bint_t TWO_D_LIMBS = {{0xebd69b9426b2f159ULL, 0x00e0149a8283b156ULL, 0x198e80f2eef3d130ULL,
                                      0x2406d9dc56dffce7ULL, 0}};
// A square root of -1 mod p, used by recover_x to correct its candidate root.
constexpr zelk_bint_t I_LIMBS = {{0xc4ee1b274a0ea0b0ULL, 0x2f431806ad2fe478ULL, 0x2b4d00993dfbd7a7ULL,
                                  0x2b8324804fc1df0bULL, 0}};
constexpr zelk_bint_t B_X_LIMBS = {{0xc9562d608f25d51aULL, 0x692cc7609525a7b2ULL, 0xc0a4e231fdd6dc5cULL,
                                    0x216936d3cd6e53feULL, 0}};
constexpr zelk_bint_t B_Y_LIMBS = {{0x6666666666666658ULL, 0x6666666666666666ULL, 0x6666666666666666ULL,
                                    0x6666666666666666ULL, 0}};
// Exponent for inversion: v^(p-2) = 1/v for nonzero v, by Fermat's little theorem.
constexpr zelk_bint_t P_MINUS_2 = {{0xffffffffffffffebULL, 0xffffffffffffffffULL, 0xffffffffffffffffULL,
                                    0x7fffffffffffffffULL, 0}};
// (p + 3) / 8 = 2^252 - 2, the exponent that gives a candidate square root because p = 5 (mod 8).
constexpr zelk_bint_t P_PLUS_3_DIV_8 = {{0xfffffffffffffffeULL, 0xffffffffffffffffULL,
                                         0xffffffffffffffffULL, 0x0fffffffffffffffULL, 0}};
constexpr zelk_bint_t ZERO = {{0, 0, 0, 0, 0}};
constexpr zelk_bint_t ONE = {{1, 0, 0, 0, 0}};

// Starts at the most significant limb, since the highest limb that differs decides the order.
int bint_cmp(const zelk_bint_t& a, const zelk_bint_t& b) {
    for (int i = 4; i >= 0; --i)
        if (a.v[i] != b.v[i]) return a.v[i] < b.v[i] ? -1 : 1;
    return 0;
}

bool bint_is_zero(const zelk_bint_t& a) { return bint_cmp(a, ZERO) == 0; }

void bint_add_raw(zelk_bint_t& a, const zelk_bint_t& b) {
    u128 carry = 0;
    for (int i = 0; i < 5; ++i) {
        carry += static_cast<u128>(a.v[i]) + b.v[i];
        a.v[i] = static_cast<uint64_t>(carry);
        carry >>= 64;
    }
}

// Wraps around when b exceeds a, so callers make sure a >= b first.
void bint_sub_raw(zelk_bint_t& a, const zelk_bint_t& b) {
    uint64_t borrow = 0;
    for (int i = 0; i < 5; ++i) {
        uint64_t bi = b.v[i] + borrow;
        // If b's limb is all ones and a borrow comes in, bi wraps to 0; bi < borrow catches that
        // case, which the second test would miss.
        uint64_t next = (bi < borrow || a.v[i] < bi) ? 1 : 0;
        a.v[i] -= bi;
        borrow = next;
    }
}

void field_add(zelk_bint_t& a, const zelk_bint_t& b) {
    bint_add_raw(a, b);
    // Both operands are below p, so the sum is below 2p and one subtraction is enough.
    if (bint_cmp(a, P_LIMBS) >= 0) bint_sub_raw(a, P_LIMBS);
}

void field_sub(zelk_bint_t& a, const zelk_bint_t& b) {
    // Adding p before subtracting keeps the result from going negative: 3 - 5 becomes (p + 3) - 5
    // = p - 2.
    if (bint_cmp(a, b) < 0) bint_add_raw(a, P_LIMBS);
    bint_sub_raw(a, b);
}

// Ten limbs to a value below p: 2^256 = 38 (mod p), so low + 38 * high
// until the high part is empty, then subtract p while the value reaches it.
void bint_reduce_mod_p(uint64_t t[10], zelk_bint_t& out) {
    for (int round = 0; round < 5; ++round) {
        bool high = false;
        for (int i = 4; i < 10; ++i) high = high || t[i] != 0;
        if (!high) break;
        uint64_t next[10] = {0};
        u128 carry = 0;
        for (int i = 0; i < 7; ++i) {
            carry += (i < 4 ? t[i] : 0);
            // Limb i + 4 weighs 2^256 times limb i, so it folds down multiplied by 38. The index
            // runs to 6 so that the last carry out of limb 5 has a place.
            carry += static_cast<u128>(i + 4 < 10 ? t[i + 4] : 0) * 38;
            next[i] = static_cast<uint64_t>(carry);
            carry >>= 64;
        }
        std::memcpy(t, next, sizeof next);
    }
    std::memcpy(out.v, t, sizeof out.v);
    while (bint_cmp(out, P_LIMBS) >= 0) bint_sub_raw(out, P_LIMBS);
}

void bint_mod_mul_p(const zelk_bint_t& a, const zelk_bint_t& b, zelk_bint_t& out) {
    uint64_t t[10] = {0};
    for (int i = 0; i < 5; ++i) {
        u128 carry = 0;
        for (int j = 0; j < 5; ++j) {
            // Cannot overflow: (2^64-1)^2 + 2(2^64-1) = 2^128 - 1. The product is built in t, so
            // out may be the same object as a or b.
            carry += static_cast<u128>(a.v[i]) * b.v[j] + t[i + j];
            t[i + j] = static_cast<uint64_t>(carry);
            carry >>= 64;
        }
        t[i + 5] = static_cast<uint64_t>(carry);
    }
    bint_reduce_mod_p(t, out);
}

// Binary long division of a 512-bit number by L; the remainder stays below
// 2^254, so doubling it never leaves five limbs.
void bint_reduce_mod_L(const uint64_t in[8], zelk_bint_t& out) {
    zelk_bint_t r = ZERO;
    for (int bit = 511; bit >= 0; --bit) {
        // Shifts from the top limb down, so each limb still sees the old value of the one below
        // it.
        for (int i = 4; i > 0; --i) r.v[i] = (r.v[i] << 1) | (r.v[i - 1] >> 63);
        r.v[0] = (r.v[0] << 1) | ((in[bit / 64] >> (bit % 64)) & 1);
        // r was below L, so after doubling and adding a bit it is below 2L and one subtraction
        // restores the invariant.
        if (bint_cmp(r, L_LIMBS) >= 0) bint_sub_raw(r, L_LIMBS);
    }
    out = r;
}

// Returns -1 for zero, which makes the loops in field_pow and scalar_mul run no steps. The limb
// test also keeps __builtin_clzll from a zero argument, where its result is undefined.
int bint_top_bit(const zelk_bint_t& a) {
    for (int i = 4; i >= 0; --i)
        if (a.v[i]) return i * 64 + 63 - __builtin_clzll(a.v[i]);
    return -1;
}

bool bint_bit(const zelk_bint_t& a, int bit) { return (a.v[bit / 64] >> (bit % 64)) & 1; }

// Square-and-multiply from the top bit: for exponent 5 (binary 101), r goes base, base^2, base^4,
// then base^5. A zero exponent gives ONE.
zelk_bint_t field_pow(const zelk_bint_t& base, const zelk_bint_t& exp) {
    zelk_bint_t r = ONE;
    for (int bit = bint_top_bit(exp); bit >= 0; --bit) {
        bint_mod_mul_p(r, r, r);
        if (bint_bit(exp, bit)) bint_mod_mul_p(r, base, r);
    }
    return r;
}

zelk_bint_t field_neg(const zelk_bint_t& a) {
    zelk_bint_t r = ZERO;
    field_sub(r, a);
    return r;
}

// Reads 32 bytes as little-endian without reducing them, so callers must do their own range check.
zelk_bint_t load32(const uint8_t* bytes) {
    zelk_bint_t r = ZERO;
    for (int i = 0; i < 32; ++i) r.v[i / 8] |= static_cast<uint64_t>(bytes[i]) << (8 * (i % 8));
    return r;
}

// x from y and the sign bit (RFC 8032, 5.1.3); false when no x exists.
bool recover_x(const zelk_bint_t& y, int sign, zelk_bint_t& x) {
    zelk_bint_t y2, u, v;
    bint_mod_mul_p(y, y, y2);
    u = y2;
    field_sub(u, ONE);
    bint_mod_mul_p(D_LIMBS, y2, v);
    field_add(v, ONE);
    zelk_bint_t uv;
    bint_mod_mul_p(u, field_pow(v, P_MINUS_2), uv);
    // Here uv is u/v = (y^2 - 1) / (d*y^2 + 1), the value x^2 must have. The power is a root only
    // up to a factor, so the result is checked below.
    x = field_pow(uv, P_PLUS_3_DIV_8);
    zelk_bint_t vx2;
    bint_mod_mul_p(x, x, vx2);
    bint_mod_mul_p(vx2, v, vx2);
    // If v*x^2 is -u, multiplying x by the root of -1 flips the sign of x^2 and repairs it. Any
    // other value means u/v has no square root.
    if (bint_cmp(vx2, u) != 0) {
        if (bint_cmp(vx2, field_neg(u)) != 0) return false;
        bint_mod_mul_p(x, I_LIMBS, x);
    }
    // Zero is its own negative, so no x matches a set sign bit here.
    if (bint_is_zero(x) && sign) return false;
    // p is odd, so x and p - x differ in parity for nonzero x; the sign bit picks one, as with 2
    // and the odd p - 2.
    if (static_cast<int>(x.v[0] & 1) != sign) x = field_neg(x);
    return true;
}

bool decode_point(const uint8_t bytes[32], zelk_point_t& p) {
    zelk_bint_t y = load32(bytes);
    // Bit 255 carries the parity of x and must be cleared before y is compared with p.
    int sign = static_cast<int>(y.v[3] >> 63);
    y.v[3] &= 0x7fffffffffffffffULL;
    if (bint_cmp(y, P_LIMBS) >= 0) return false;
    zelk_bint_t x;
    if (!recover_x(y, sign, x)) return false;
    p.X = x;
    p.Y = y;
    p.Z = ONE;
    bint_mod_mul_p(x, y, p.T);
    return true;
}

// RFC 8032, 5.1.4; every input is read before the output is written.
void point_add(const zelk_point_t& p, const zelk_point_t& q, zelk_point_t& out) {
    // a to h are local copies, which is what lets scalar_mul pass the same point as operand and
    // output.
    zelk_bint_t a = p.Y, t = q.Y, b = p.Y, u = q.Y, c, d;
    field_sub(a, p.X);
    field_sub(t, q.X);
    bint_mod_mul_p(a, t, a);
    field_add(b, p.X);
    field_add(u, q.X);
    bint_mod_mul_p(b, u, b);
    bint_mod_mul_p(p.T, TWO_D_LIMBS, c);
    bint_mod_mul_p(c, q.T, c);
    bint_mod_mul_p(p.Z, q.Z, d);
    field_add(d, d);
    zelk_bint_t e = b, f = d, g = d, h = b;
    field_sub(e, a);
    field_sub(f, c);
    field_add(g, c);
    field_add(h, a);
    bint_mod_mul_p(e, f, out.X);
    bint_mod_mul_p(g, h, out.Y);
    bint_mod_mul_p(e, h, out.T);
    bint_mod_mul_p(f, g, out.Z);
}

// Double-and-add from the top bit, starting at the neutral point (0, 1). The same addition formula
// also serves for doubling. The work done depends on the bits of k, so this suits public scalars
// only.
zelk_point_t scalar_mul(const zelk_bint_t& k, const zelk_point_t& base) {
    zelk_point_t r{ZERO, ONE, ONE, ZERO};
    for (int bit = bint_top_bit(k); bit >= 0; --bit) {
        point_add(r, r, r);
        if (bint_bit(k, bit)) point_add(r, base, r);
    }
    return r;
}

// Compares X/Z and Y/Z by cross-multiplying, since one point has many (X, Y, Z) forms; this avoids
// two inversions.
bool same_point(const zelk_point_t& p, const zelk_point_t& q) {
    zelk_bint_t l, r;
    bint_mod_mul_p(p.X, q.Z, l);
    bint_mod_mul_p(q.X, p.Z, r);
    if (bint_cmp(l, r) != 0) return false;
    bint_mod_mul_p(p.Y, q.Z, l);
    bint_mod_mul_p(q.Y, p.Z, r);
    return bint_cmp(l, r) == 0;
}

// k = SHA-512(R || A || M) mod L; false when the buffer cannot be had.
bool challenge(const uint8_t* r, const uint8_t* pub, const uint8_t* msg, uint64_t length, zelk_bint_t& k) {
    uint8_t* buf = new (std::nothrow) uint8_t[64 + length];
    if (!buf) return false;
    std::memcpy(buf, r, 32);
    std::memcpy(buf + 32, pub, 32);
    // Skipped for an empty message, whose pointer may be null.
    if (length) std::memcpy(buf + 64, msg, length);
    uint8_t digest[64];
    zelk_sha512(buf, 64 + length, digest);
    delete[] buf;
    uint64_t wide[8] = {0};
    // The digest is read as a little-endian 512-bit number, the byte order load32 uses too.
    for (int i = 0; i < 64; ++i) wide[i / 8] |= static_cast<uint64_t>(digest[i]) << (8 * (i % 8));
    bint_reduce_mod_L(wide, k);
    return true;
}

} // namespace

extern "C" int zelk_ed25519_verify(const uint8_t pub[32], const uint8_t sig[64], const uint8_t* msg,
                                   uint64_t length) {
    zelk_point_t a, r;
    if (!decode_point(pub, a)) return 0;
    zelk_bint_t s = load32(sig + 32);
    // S + L would give the same [S]B as S, so without this bound one signature would have several
    // accepted encodings.
    if (bint_cmp(s, L_LIMBS) >= 0) return 0;
    if (!decode_point(sig, r)) return 0;
    zelk_bint_t k;
    if (!challenge(sig, pub, msg, length, k)) return 0;
    const zelk_point_t base{B_X_LIMBS, B_Y_LIMBS, ONE, {}};
    zelk_point_t b = base;
    // The base point's T is x*y because Z is 1; it has to be filled in before scalar_mul uses the
    // point.
    bint_mod_mul_p(B_X_LIMBS, B_Y_LIMBS, b.T);
    zelk_point_t sb = scalar_mul(s, b);
    zelk_point_t rka;
    point_add(r, scalar_mul(k, a), rka);
    return same_point(sb, rka) ? 1 : 0;
}
