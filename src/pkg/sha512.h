// SHA-512 through libcrypto: the digest of a whole input in one call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

extern "C" void zelk_sha512(const uint8_t* data, uint64_t length, uint8_t out[64]);

namespace zelk {

// 128 lower-case hexadecimal digits; empty only when libcrypto itself fails.
std::string sha512Hex(std::string_view bytes);

} // namespace zelk
