// SHA-512 (FIPS 180-4), our own code: the hash under Ed25519 verification
// of package archives. One call hashes the whole input.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

extern "C" void zelk_sha512(const uint8_t* data, uint64_t length, uint8_t out[64]);

namespace zelk {

// 128 lower-case hexadecimal digits.
std::string sha512Hex(std::string_view bytes);

} // namespace zelk
