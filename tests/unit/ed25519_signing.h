// Ed25519 signatures for the tests, made with libcrypto from a seed of 32
// equal bytes: honest ones, and forgeries that satisfy the verification
// equation once a verifier reduces what it should refuse.
#pragma once

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <string>

namespace zelk {

class Ed25519Signer {
public:
    explicit Ed25519Signer(char seedByte) : seed_(32, seedByte) {
        EVP_PKEY* key = privateKey();
        unsigned char raw[32];
        size_t rawLen = 32;
        EVP_PKEY_get_raw_public_key(key, raw, &rawLen);
        EVP_PKEY_free(key);
        pub.assign(reinterpret_cast<char*>(raw), 32);
    }

    std::string sign(const std::string& message) const {
        EVP_PKEY* key = privateKey();
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        unsigned char sig[64];
        size_t sigLen = 64;
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
        EVP_DigestSign(ctx, sig, &sigLen, reinterpret_cast<const unsigned char*>(message.data()), message.size());
        EVP_MD_CTX_free(ctx);
        EVP_PKEY_free(key);
        return std::string(reinterpret_cast<char*>(sig), 64);
    }

    // The honest signature with S + L in place of S: the same scalar mod L.
    std::string signWithSPlusL(const std::string& message) const {
        std::string sig = sign(message);
        Big s(sig.substr(32)), l = order();
        BN_add(s.n, s.n, l.n);
        return sig.substr(0, 32) + s.bytes(32);
    }

    // R the neutral element, encoded as y = 1 (canonical) or y = p + 1, and
    // S = k·a mod L with k = SHA-512(R || A || M) mod L: [S]B = R + [k]A.
    std::string signWithNeutralR(const std::string& message, bool canonical) const {
        std::string r(32, '\0');
        if (canonical) {
            r[0] = 1;
        } else {
            r.assign(32, '\xff');
            r[0] = '\xee';
            r[31] = '\x7f';
        }
        Big k(sha512(r + pub + message)), a(secretScalar()), l = order(), s;
        BN_CTX* ctx = BN_CTX_new();
        BN_mod_mul(s.n, k.n, a.n, l.n, ctx);
        BN_CTX_free(ctx);
        return r + s.bytes(32);
    }

    std::string pub; // the raw 32-byte public key

private:
    struct Big {
        BIGNUM* n = BN_new();
        Big() = default;
        explicit Big(const std::string& le) {
            BN_lebin2bn(reinterpret_cast<const unsigned char*>(le.data()), static_cast<int>(le.size()), n);
        }
        Big(const Big&) = delete;
        Big(Big&& o) noexcept : n(o.n) { o.n = nullptr; }
        ~Big() { BN_free(n); }
        std::string bytes(int size) const {
            std::string out(static_cast<size_t>(size), '\0');
            BN_bn2lebinpad(n, reinterpret_cast<unsigned char*>(out.data()), size);
            return out;
        }
    };

    static Big order() {
        Big l;
        BN_hex2bn(&l.n, "1000000000000000000000000000000014def9dea2f79cd65812631a5cf5d3ed");
        return l;
    }

    static std::string sha512(const std::string& bytes) {
        unsigned char d[64];
        EVP_Digest(bytes.data(), bytes.size(), d, nullptr, EVP_sha512(), nullptr);
        return std::string(reinterpret_cast<char*>(d), 64);
    }

    // The clamped first half of SHA-512(seed), as RFC 8032 derives a.
    std::string secretScalar() const {
        std::string h = sha512(seed_).substr(0, 32);
        h[0] = static_cast<char>(h[0] & 0xf8);
        h[31] = static_cast<char>((h[31] & 0x7f) | 0x40);
        return h;
    }

    EVP_PKEY* privateKey() const {
        return EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                            reinterpret_cast<const unsigned char*>(seed_.data()), 32);
    }

    std::string seed_;
};

} // namespace zelk
