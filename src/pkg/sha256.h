// SHA-256 of a byte string as 64 lower-case hexadecimal digits, through
// OpenSSL's libcrypto. Used by the driver's incremental cache and the
// package manager.
#pragma once

#include <string>
#include <string_view>

namespace zelk {

// The digest of `bytes`; empty only when libcrypto itself fails.
std::string sha256Hex(std::string_view bytes);

// The digest of a file's bytes, read in pieces; empty when the file cannot
// be read.
std::string sha256FileHex(const std::string& path);

} // namespace zelk
