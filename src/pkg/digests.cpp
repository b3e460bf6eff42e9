// SHA-256 and SHA-512 through libcrypto's EVP digests, of a byte string at
// once or (SHA-256) of a file in pieces, formatted as two lower-case
// hexadecimal digits per byte.
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>

#include "pkg/sha256.h"
#include "pkg/sha512.h"

namespace zelk {

namespace {

std::string hex(const unsigned char* digest, unsigned int size) {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (unsigned int i = 0; i < size; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0xf];
    }
    return text;
}

// Empty only when libcrypto itself fails.
std::string digestHex(std::string_view bytes, const EVP_MD* md) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, md, nullptr) != 1) return "";
    return hex(digest, size);
}

} // namespace

std::string sha256Hex(std::string_view bytes) { return digestHex(bytes, EVP_sha256()); }

std::string sha512Hex(std::string_view bytes) { return digestHex(bytes, EVP_sha512()); }

std::string sha256FileHex(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return "";
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
    static thread_local char buf[1 << 16];
    size_t n;
    while (ok && (n = std::fread(buf, 1, sizeof buf, f)) > 0) ok = EVP_DigestUpdate(ctx, buf, n) == 1;
    ok = ok && std::ferror(f) == 0;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    ok = ok && EVP_DigestFinal_ex(ctx, digest, &size) == 1;
    EVP_MD_CTX_free(ctx);
    std::fclose(f);
    return ok ? hex(digest, size) : "";
}

} // namespace zelk

// All zeros in the unlikely case that libcrypto cannot make a digest context.
extern "C" void zelk_sha512(const uint8_t* data, uint64_t length, uint8_t out[64]) {
    if (EVP_Digest(data, length, out, nullptr, EVP_sha512(), nullptr) != 1) std::memset(out, 0, 64);
}
