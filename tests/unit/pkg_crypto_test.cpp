// SHA-512 and Ed25519 verification through libcrypto: the published
// examples and the RFC 8032 vectors, and the forms of signature and key
// that a verifier must refuse although they satisfy the equation once it
// reduces what it reads.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

#include "ed25519_signing.h"
#include "pkg/ed25519.h"
#include "pkg/sha512.h"

namespace zelk {
namespace {

// Turns two digits into one byte, so "af82" gives the two bytes af and 82. An odd last digit is
// dropped, and a pair such as "zz" makes std::stoi throw.
std::string fromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Views the string's own bytes without a copy, so the pointer is good only while the string lives
// unchanged.
const uint8_t* u8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Returns 1 for accepted and 0 for refused. Only the message length is passed on, so the caller
// must supply a key of 32 bytes and a signature of 64.
int verify(const std::string& pub, const std::string& sig, const std::string& msg) {
    return zelk_ed25519_verify(u8(pub), u8(sig), u8(msg), msg.size());
}

// Checks both entry points on the same input: the one that returns hex text and the one that fills
// a raw buffer.
TEST(Sha512, StandardExamples) {
    // The sizes exercise the padding. SHA-512 works on blocks of 128 bytes and appends one marker
    // byte and a 16-byte length: 112 bytes of text need 129, so the padding spills into a second
    // block. A million bytes make 7812 full blocks with 64 bytes left over.
    const std::pair<std::string, const char*> cases[] = {
        {"", "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
             "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
        {"abc", "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
         "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
        {std::string(1000000, 'a'), "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
                                    "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
    };
    for (const auto& [bytes, hex] : cases) {
        EXPECT_EQ(sha512Hex(bytes), hex) << bytes.size() << " bytes";
        uint8_t digest[64];
        zelk_sha512(u8(bytes), bytes.size(), digest);
        // The length is given explicitly because a digest may contain zero bytes, which would end
        // a C string early.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(digest), 64), fromHex(hex)) << bytes.size() << " bytes";
    }
}

// All three values are hex text: 64 digits of key, 128 of signature, and a message of any length,
// the empty one included.
struct Vector {
    const char* name;
    const char* pub;
    const char* msg;
    const char* sig;
};

// RFC 8032, section 7.1.
const Vector kRfcVectors[] = {
    {"TEST 1",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a",
     "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
     "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"TEST 2",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c",
     "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
     "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"TEST 3",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025",
     "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
     "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
    {"TEST 1024",
     "278117fc144c72340f67d0f2316e8386ceffbf2b2428c9c51fef7c597f1d426e",
     "08b8b2b733424243760fe426a4b54908632110a66c2f6591eabd3345e3e4eb98fa6e264bf09efe12ee50f8f54e9f77b1"
     "e355f6c50544e23fb1433ddf73be84d879de7c0046dc4996d9e773f4bc9efe5738829adb26c81b37c93a1b270b20329d"
     "658675fc6ea534e0810a4432826bf58c941efb65d57a338bbd2e26640f89ffbc1a858efcb8550ee3a5e1998bd177e93a"
     "7363c344fe6b199ee5d02e82d522c4feba15452f80288a821a579116ec6dad2b3b310da903401aa62100ab5d1a36553e"
     "06203b33890cc9b832f79ef80560ccb9a39ce767967ed628c6ad573cb116dbefefd75499da96bd68a8a97b928a8bbc10"
     "3b6621fcde2beca1231d206be6cd9ec7aff6f6c94fcd7204ed3455c68c83f4a41da4af2b74ef5c53f1d8ac70bdcb7ed1"
     "85ce81bd84359d44254d95629e9855a94a7c1958d1f8ada5d0532ed8a5aa3fb2d17ba70eb6248e594e1a2297acbbb39d"
     "502f1a8c6eb6f1ce22b3de1a1f40cc24554119a831a9aad6079cad88425de6bde1a9187ebb6092cf67bf2b13fd65f270"
     "88d78b7e883c8759d2c4f5c65adb7553878ad575f9fad878e80a0c9ba63bcbcc2732e69485bbc9c90bfbd62481d9089b"
     "eccf80cfe2df16a2cf65bd92dd597b0707e0917af48bbb75fed413d238f5555a7a569d80c3414a8d0859dc65a46128ba"
     "b27af87a71314f318c782b23ebfe808b82b0ce26401d2e22f04d83d1255dc51addd3b75a2b1ae0784504df543af8969b"
     "e3ea7082ff7fc9888c144da2af58429ec96031dbcad3dad9af0dcbaaaf268cb8fcffead94f3c7ca495e056a9b47acdb7"
     "51fb73e666c6c655ade8297297d07ad1ba5e43f1bca32301651339e22904cc8c42f58c30c04aafdb038dda0847dd988d"
     "cda6f3bfd15c4b4c4525004aa06eeff8ca61783aacec57fb3d1f92b0fe2fd1a85f6724517b65e614ad6808d6f6ee34df"
     "f7310fdc82aebfd904b01e1dc54b2927094b2db68d6f903b68401adebf5a7e08d78ff4ef5d63653a65040cf9bfd4aca7"
     "984a74d37145986780fc0b16ac451649de6188a7dbdf191f64b5fc5e2ab47b57f7f7276cd419c17a3ca8e1b939ae49e4"
     "88acba6b965610b5480109c8b17b80e1b7b750dfc7598d5d5011fd2dcc5600a32ef5b52a1ecc820e308aa342721aac09"
     "43bf6686b64b2579376504ccc493d97e6aed3fb0f9cd71a43dd497f01f17c0e2cb3797aa2a2f256656168e6c496afc5f"
     "b93246f6b1116398a346f1a641f3b041e989f7914f90cc2c7fff357876e506b50d334ba77c225bc307ba537152f3f161"
     "0e4eafe595f6d9d90d11faa933a15ef1369546868a7f3a45a96768d40fd9d03412c091c6315cf4fde7cb68606937380d"
     "b2eaaa707b4c4185c32eddcdd306705e4dc1ffc872eeee475a64dfac86aba41c0618983f8741c5ef68d3a101e8a3b8ca"
     "c60c905c15fc910840b94c00a0b9d0",
     "0aab4c900501b3e24d7cdf4663326a3a87df5e4843b2cbdb67cbf6e460fec350"
     "aa5371b1508f9f4528ecea23c436d94b5e8fcd4f681e30a6ac00a9704a188a03"},
    {"TEST SHA(abc)",
     "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
     "454d4423643ce80e2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b589"
     "09351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17ad9bef1177331a704"},
};

// Each vector verifies; a changed message bit, a change at either end of R,
// of S or of the key does not.
TEST(Ed25519, Rfc8032Vectors) {
    for (const Vector& v : kRfcVectors) {
        std::string pub = fromHex(v.pub), msg = fromHex(v.msg), sig = fromHex(v.sig);
        EXPECT_EQ(verify(pub, sig, msg), 1) << v.name;
        // An empty message has no bit to flip, so a single zero byte takes its place as the
        // changed message.
        std::string m = msg.empty() ? std::string(1, '\0') : msg;
        // Flips one bit in the middle byte. For the one-byte message 72 that is index 0, giving
        // 52.
        if (!msg.empty()) m[m.size() / 2] ^= 0x20;
        EXPECT_EQ(verify(pub, sig, m), 0) << v.name << ": message";
        // A signature is R in bytes 0 to 31 followed by S in bytes 32 to 63, so these are the
        // first and last byte of each half.
        for (size_t byte : {0, 31, 32, 63}) {
            std::string s = sig;
            s[byte] ^= 0x01;
            EXPECT_EQ(verify(pub, s, msg), 0) << v.name << ": signature byte " << byte;
        }
        for (size_t byte : {0, 31}) {
            std::string p = pub;
            // The top bit of byte 31 is the sign of x and the other bits belong to y; this mask
            // changes y at both ends.
            p[byte] ^= 0x04;
            EXPECT_EQ(verify(p, sig, msg), 0) << v.name << ": key byte " << byte;
        }
    }
}

// Every single-bit change of one signature and its key fails.
TEST(Ed25519, EveryBitOfSignatureAndKeyMatters) {
    // The third vector, whose message is two bytes long, which keeps the 768 verifications cheap.
    const Vector& v = kRfcVectors[2];
    std::string pub = fromHex(v.pub), msg = fromHex(v.msg), sig = fromHex(v.sig);
    for (int bit = 0; bit < 512; ++bit) {
        std::string s = sig;
        // Bits are numbered from the lowest of each byte: bit 13 is byte 1 with mask 20 hex.
        s[bit / 8] ^= static_cast<char>(1u << (bit % 8));
        EXPECT_EQ(verify(pub, s, msg), 0) << "signature bit " << bit;
    }
    // The last round, bit 255, flips only the sign of x and leaves y as it was.
    for (int bit = 0; bit < 256; ++bit) {
        std::string p = pub;
        p[bit / 8] ^= static_cast<char>(1u << (bit % 8));
        EXPECT_EQ(verify(p, sig, msg), 0) << "key bit " << bit;
    }
}

TEST(Ed25519, RefusedSignaturesAndKeys) {
    const std::string msg = "archive bytes";
    Ed25519Signer a('a'), b('b');
    std::string sig = a.sign(msg);
    // Stops the test if the plain signature fails, since the refusals below say nothing when even
    // the good one is refused.
    ASSERT_EQ(verify(a.pub, sig, msg), 1);
    // The forgery with a canonical R is a valid signature: the one with R's
    // y written as p + 1 differs in that encoding alone.
    ASSERT_EQ(verify(a.pub, a.signWithNeutralR(msg, true), msg), 1);
    // Keeps the genuine R and replaces S with the group order L, lowest byte first. Modulo L that
    // is 0, but S has to be below L as written, so the value is out of range by the smallest
    // possible amount.
    std::string sIsL = sig.substr(0, 32) + fromHex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    std::string yIs2 = fromHex("0200000000000000000000000000000000000000000000000000000000000000"); // no x
    // Owns its strings, unlike tables of literals, because the signatures are built at run time.
    struct Case {
        const char* what;
        std::string pub, sig;
    };
    const Case cases[] = {
        {"S + L", a.pub, a.signWithSPlusL(msg)},
        {"S = L", a.pub, sIsL},
        {"R with y = p + 1", a.pub, a.signWithNeutralR(msg, false)},
        {"another key", b.pub, sig},
        {"key without a point", yIs2, sig},
    };
    for (const Case& c : cases) EXPECT_EQ(verify(c.pub, c.sig, msg), 0) << c.what;
}

// The same check through libcrypto with nothing added, used as a yardstick for what the library
// accepts by itself.
int libcryptoAlone(const std::string& pub, const std::string& sig, const std::string& msg) {
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, u8(pub), pub.size());
    // A key the library will not load counts as a refusal, and nothing has been allocated yet that
    // needs freeing.
    if (!key) return 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // No digest is named because Ed25519 fixes its own hash, and the message goes in with a single
    // call for the same reason. Comparing with 1 matters: these functions may also return negative
    // values on error, which would count as true.
    int ok = EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
             EVP_DigestVerify(ctx, u8(sig), sig.size(), u8(msg), msg.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    // Becomes 0 or 1, so the caller can add the results up.
    return ok;
}

// Under a key of small order, R the neutral element and S = 0 fit every
// message whose k is a multiple of the key's order (at most 8): libcrypto
// alone accepts such a message among a few dozen, the verification never.
// libcrypto also reads a y of p or more modulo p.
TEST(Ed25519, SmallOrderAndNonCanonicalKeysRefused) {
    // Values are written lowest byte first, with the sign of x in the top bit of the last byte.
    // Entries that differ only there, such as 7f and ff or 00 and 80 at the end, therefore share
    // one y. The entry beginning with ec and ending in 7f is y = p - 1, the point of order 2.
    const char* keys[] = {
        "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", // y = p + 1: the neutral element
        "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", // y = p: order 4
        "0100000000000000000000000000000000000000000000000000000000000000",
        "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
        "0000000000000000000000000000000000000000000000000000000000000000",
        "0000000000000000000000000000000000000000000000000000000000000080",
        "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
        "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",
        "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
        "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
        "0100000000000000000000000000000000000000000000000000000000000080",
        "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
    };
    // The first 32 bytes read as y = 1, the canonical form of the neutral element, and the other
    // 32 are an S of zero. No private key is involved, and the same signature serves every key and
    // message below.
    std::string sig = fromHex("01") + std::string(63, '\0');
    for (const char* hex : keys) {
        std::string pub = fromHex(hex);
        int accepted = 0;
        // With order 8 about one message in eight fits, so roughly 8 of 64 are expected. The
        // chance that none fits is near 0.02 percent, and as the messages are fixed, the result
        // does not vary between runs.
        for (int i = 0; i < 64; ++i) {
            std::string msg = "message " + std::to_string(i);
            accepted += libcryptoAlone(pub, sig, msg);
            EXPECT_EQ(verify(pub, sig, msg), 0) << hex << " " << msg;
        }
        // Proves that the inputs are dangerous ones: if libcrypto refused them all as well, the
        // refusals in the loop would not show that the verification adds a check of its own.
        EXPECT_GT(accepted, 0) << hex;
    }
}

} // namespace
} // namespace zelk
