// SHA-512 of FIPS 180-4: big-endian 128-byte blocks, 80 rounds each, the
// message length in bits as a 128-bit number at the end of the padding.
#include "pkg/sha512.h"

#include <cstring>

namespace {

// The 80 round constants, then the initial hash value.
constexpr uint64_t K[88] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL,
    0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL,
    0xd807aa98a3030242ULL, 0x12835b0145706fbeULL, 0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
    0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL, 0xc19bf174cf692694ULL,
    0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
    0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL,
    0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL, 0x06ca6351e003826fULL, 0x142929670a0e6e70ULL,
    0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
    0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL,
    0xd192e819d6ef5218ULL, 0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
    0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL, 0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL,
    0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL,
    0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL,
    0xca273eceea26619cULL, 0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL,
    0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL, 0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
    0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL, 0x431d67c49c100d4cULL,
    0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL,
    0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
    0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL,
};

// `n` must lie between 1 and 63, because a shift by 64 is undefined; the calls below use 1 to 61.
uint64_t rotr(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// Builds the word byte by byte, so neither the alignment of `p` nor the byte order of the machine
// matters.
uint64_t loadBE(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}

// Reads exactly 128 bytes and updates `state` in place, so blocks must be passed in message order.
void process_block(uint64_t state[8], const uint8_t* block) {
    uint64_t w[80];
    for (int i = 0; i < 16; ++i) w[i] = loadBE(block + 8 * i);
    // Extends the 16 message words to 80. Each new word uses only earlier ones, the oldest being
    // w[0] when i is 16. The last term of each sigma is a plain shift, not a rotation.
    for (int i = 16; i < 80; ++i) {
        uint64_t s0 = rotr(w[i - 15], 1) ^ rotr(w[i - 15], 8) ^ (w[i - 15] >> 7);
        uint64_t s1 = rotr(w[i - 2], 19) ^ rotr(w[i - 2], 61) ^ (w[i - 2] >> 6);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 80; ++i) {
        // The bits of `e` choose between `f` and `g`, and in the next line each bit is the
        // majority of `a`, `b` and `c`. Sums wrap modulo 2^64, as the algorithm requires, which is
        // why all operands are unsigned.
        uint64_t t1 = h + (rotr(e, 14) ^ rotr(e, 18) ^ rotr(e, 41)) + ((e & f) ^ (~e & g)) + K[i] + w[i];
        uint64_t t2 = (rotr(a, 28) ^ rotr(a, 34) ^ rotr(a, 39)) + ((a & b) ^ (a & c) ^ (b & c));
        // Shifts from the end, so each variable is read before it is overwritten. `e` must take
        // `d` before `d` takes `c`, and `a` comes last because `b` needs its old value.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // Adds the result to the incoming state instead of replacing it, which chains each block to
    // those before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

} // namespace

// `out` must have room for 64 bytes. With length 0, `data` is never read and may be null; the
// single block processed is then pure padding.
extern "C" void zelk_sha512(const uint8_t* data, uint64_t length, uint8_t out[64]) {
    uint64_t state[8];
    // The initial hash value is the last eight entries of the table, K[80] to K[87].
    std::memcpy(state, K + 80, sizeof state);
    uint64_t full = length / 128;
    for (uint64_t i = 0; i < full; ++i) process_block(state, data + i * 128);
    uint8_t block[128] = {0};
    // A message of 300 bytes has two full blocks and 44 bytes left over for the padded one.
    size_t rest = static_cast<size_t>(length % 128);
    if (rest) std::memcpy(block, data + full * 128, rest);
    // `rest` is at most 127, so the marker byte always fits in the block.
    block[rest] = 0x80;
    // The length takes bytes 112 to 127. With 111 bytes left, the marker lands on byte 111 and all
    // fits; with 112 it would fall into the length field, so this block is processed as it is and
    // a zeroed one carries the length.
    if (rest > 111) {
        process_block(state, block);
        std::memset(block, 0, sizeof block);
    }
    // Bits as a 128-bit number: the high word holds the top 3 bits of length.
    uint64_t bitsHigh = length >> 61, bitsLow = length << 3;
    // Writes both words with the highest byte first. For 300 bytes the length is 2400 bits, 0x960,
    // so byte 126 becomes 0x09 and byte 127 becomes 0x60.
    for (int i = 0; i < 8; ++i) {
        block[112 + i] = static_cast<uint8_t>(bitsHigh >> (56 - 8 * i));
        block[120 + i] = static_cast<uint8_t>(bitsLow >> (56 - 8 * i));
    }
    process_block(state, block);
    // The digest is the state with the highest byte of each word first, whatever the byte order of
    // the machine.
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) out[8 * i + j] = static_cast<uint8_t>(state[i] >> (56 - 8 * j));
}

namespace zelk {

// Gives 128 lower-case digits, the high half of each byte first, so 0xa7 becomes "a7". An empty
// input also yields a full digest.
std::string sha512Hex(std::string_view bytes) {
    uint8_t digest[64];
    zelk_sha512(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), digest);
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : digest) {
        text += kHex[b >> 4];
        text += kHex[b & 0xf];
    }
    return text;
}

} // namespace zelk
