// Ed25519 signature verification (RFC 8032, pure variant), our own code:
// checks the signature of a package archive against a public key. Nothing
// here signs; all data is public, so the arithmetic is variable-time.
#pragma once

#include <cstdint>

// 1 when `sig` (R then S) is a valid signature of the message under `pub`,
// 0 for anything else: S not below L, a key or R that does not decode, or a
// failed equation.
extern "C" int zelk_ed25519_verify(const uint8_t pub[32], const uint8_t sig[64], const uint8_t* msg,
                                   uint64_t length);
