// SHA-512 and Ed25519 verification, our own code, against the published
// examples and vectors and against OpenSSL as an independent oracle:
// random keys and messages signed by OpenSSL must verify in both, and a
// one-bit change must fail in both.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include "pkg/ed25519.h"
#include "pkg/sha512.h"

namespace zelk {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes fromHex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string opensslSha512(const std::string& data) {
    unsigned char d[64];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), d, &n, EVP_sha512(), nullptr);
    static const char kHex[] = "0123456789abcdef";
    std::string s;
    for (unsigned i = 0; i < n; ++i) {
        s += kHex[d[i] >> 4];
        s += kHex[d[i] & 15];
    }
    return s;
}

TEST(Sha512, StandardExamples) {
    EXPECT_EQ(sha512Hex(""), "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
                             "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e");
    EXPECT_EQ(sha512Hex("abc"), "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                                "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
    EXPECT_EQ(sha512Hex("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu"),
              "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
              "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909");
    EXPECT_EQ(sha512Hex(std::string(1000000, 'a')),
              "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
              "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b");
}

TEST(Sha512, PaddingBoundariesAgreeWithOpenssl) {
    // 111 bytes pad in one block, 112 need a second; 127-129 straddle a block.
    for (size_t n : {1u, 55u, 63u, 64u, 111u, 112u, 113u, 127u, 128u, 129u, 239u, 240u, 256u, 1000u}) {
        std::string data(n, '\0');
        for (size_t i = 0; i < n; ++i) data[i] = static_cast<char>(i * 31 + 7);
        EXPECT_EQ(sha512Hex(data), opensslSha512(data)) << n;
    }
}

struct Vector {
    const char* pub;
    const char* msg;
    const char* sig;
};

// RFC 8032, section 7.1, tests 1 to 3.
const Vector kRfcVectors[] = {
    {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
};

int ours(const Bytes& pub, const Bytes& sig, const Bytes& msg) {
    return zelk_ed25519_verify(pub.data(), sig.data(), msg.data(), msg.size());
}

int openssl(const Bytes& pub, const Bytes& sig, const Bytes& msg) {
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pub.data(), pub.size());
    if (!key) return 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    int ok = EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
             EVP_DigestVerify(ctx, sig.data(), sig.size(), msg.data(), msg.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

TEST(Ed25519, RfcVectorsAndOneBitChanges) {
    for (const Vector& v : kRfcVectors) {
        Bytes pub = fromHex(v.pub), msg = fromHex(v.msg), sig = fromHex(v.sig);
        ASSERT_EQ(openssl(pub, sig, msg), 1) << v.pub; // the vector as typed here
        EXPECT_EQ(ours(pub, sig, msg), 1) << v.pub;
        // A flipped message bit; the empty message gains a byte instead.
        Bytes m = msg;
        if (m.empty()) m.push_back(0);
        else m[0] ^= 1;
        EXPECT_EQ(ours(pub, sig, m), 0) << "message " << v.pub;
        for (int byte : {0, 31}) {
            Bytes s = sig;
            s[byte] ^= 0x10;
            EXPECT_EQ(ours(pub, s, msg), 0) << "R " << v.pub;
            s = sig;
            s[32 + byte] ^= 0x01;
            EXPECT_EQ(ours(pub, s, msg), 0) << "S " << v.pub;
        }
        Bytes k = pub;
        k[5] ^= 0x04;
        EXPECT_EQ(ours(k, sig, msg), 0) << "key " << v.pub;
    }
}

TEST(Ed25519, ScalarAndCoordinateRanges) {
    Bytes pub = fromHex(kRfcVectors[0].pub), sig = fromHex(kRfcVectors[0].sig), msg;
    // S + L is the same scalar mod L but must be refused; S = L as well.
    const Bytes l = fromHex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    Bytes sPlusL = sig;
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
        unsigned t = sPlusL[32 + i] + l[i] + carry;
        sPlusL[32 + i] = static_cast<uint8_t>(t);
        carry = t >> 8;
    }
    EXPECT_EQ(ours(pub, sPlusL, msg), 0);
    Bytes sIsL = sig;
    std::copy(l.begin(), l.end(), sIsL.begin() + 32);
    EXPECT_EQ(ours(pub, sIsL, msg), 0);
    // y = p (not reduced) and y = p + 1 for the key and for R.
    Bytes yp = fromHex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
    Bytes yp1 = fromHex("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
    for (const Bytes& y : {yp, yp1}) {
        EXPECT_EQ(ours(y, sig, msg), 0);
        Bytes r = sig;
        std::copy(y.begin(), y.end(), r.begin());
        EXPECT_EQ(ours(pub, r, msg), 0);
    }
    // y = 2 has no x on the curve.
    Bytes two(32, 0);
    two[0] = 2;
    EXPECT_EQ(ours(two, sig, msg), 0);
}

// Random keys and messages signed by OpenSSL: both verify; one random bit
// flipped in the message, the signature or the key: both refuse.
TEST(Ed25519, AgreesWithOpensslOnRandomSignatures) {
    std::mt19937_64 rng(20261214);
    for (int round = 0; round < 2000; ++round) {
        uint8_t seed[32];
        for (uint8_t& b : seed) b = static_cast<uint8_t>(rng());
        Bytes msg(rng() % 300);
        for (uint8_t& b : msg) b = static_cast<uint8_t>(rng());
        EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, 32);
        ASSERT_NE(key, nullptr);
        Bytes pub(32), sig(64);
        size_t pubLen = 32, sigLen = 64;
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        ASSERT_EQ(EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key), 1);
        ASSERT_EQ(EVP_DigestSign(ctx, sig.data(), &sigLen, msg.data(), msg.size()), 1);
        ASSERT_EQ(EVP_PKEY_get_raw_public_key(key, pub.data(), &pubLen), 1);
        EVP_MD_CTX_free(ctx);
        EVP_PKEY_free(key);
        ASSERT_EQ(ours(pub, sig, msg), 1) << "round " << round;
        Bytes p = pub, s = sig, m = msg;
        size_t where = rng() % (msg.size() + 96);
        uint8_t bit = static_cast<uint8_t>(1u << (rng() % 8));
        if (where < msg.size()) m[where] ^= bit;
        else if (where < msg.size() + 64) s[where - msg.size()] ^= bit;
        else p[where - msg.size() - 64] ^= bit;
        EXPECT_EQ(openssl(p, s, m), 0) << "round " << round;
        EXPECT_EQ(ours(p, s, m), 0) << "round " << round << " at " << where;
    }
}

// Every single-bit change of one signature and its key fails.
TEST(Ed25519, EveryBitOfSignatureAndKeyMatters) {
    Bytes pub = fromHex(kRfcVectors[2].pub), msg = fromHex(kRfcVectors[2].msg), sig = fromHex(kRfcVectors[2].sig);
    for (int bit = 0; bit < 512; ++bit) {
        Bytes s = sig;
        s[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        EXPECT_EQ(ours(pub, s, msg), 0) << "signature bit " << bit;
    }
    for (int bit = 0; bit < 256; ++bit) {
        Bytes p = pub;
        p[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        EXPECT_EQ(ours(p, sig, msg), 0) << "key bit " << bit;
    }
}

} // namespace
} // namespace zelk
