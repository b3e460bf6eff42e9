// SHA-256 of a byte string as 64 lower-case hexadecimal digits, through
// OpenSSL's libcrypto. Used by the driver's incremental cache and the
// package manager.
#pragma once

#include <string>
#include <string_view>

namespace zelk {

// The digest of `bytes`; empty only when libcrypto itself fails.
std::string sha256Hex(std::string_view bytes);

} // namespace zelk
