// Ed25519 signature verification (RFC 8032, pure variant, cofactorless)
// through libcrypto: checks the signature of a package archive against a
// public key. Nothing here signs.
#pragma once

#include <cstdint>

// 1 when `sig` (R then S) is a valid signature of the message under `pub`,
// 0 for anything else: S not below the group order, a key whose y is not
// below p, has no point or has small order, an R that is not the canonical
// encoding of the point the equation gives, or a failed equation.
extern "C" int zelk_ed25519_verify(const uint8_t pub[32], const uint8_t sig[64], const uint8_t* msg,
                                   uint64_t length);
