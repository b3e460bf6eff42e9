// Signature policy: a pinned key must match the served one and verify the
// archive; a pinned name must stay signed; ZELK_REQUIRE_SIG demands a key
// pinned beforehand. Unsigned packages of unpinned names install with a
// warning line, as publishing signs nothing.
#include "pkg/signature.h"

#include <cstdio>
#include <cstdlib>

#include "support/files.h"
#include "pkg/ed25519.h"
#include "pkg/helpers.h"
#include "pkg/http.h"
#include "pkg/sha256.h"

namespace zelk {

namespace {

std::string keyPath(const std::string& name) { return pinnedKeysDir() + "/" + name + ".pub"; }

// Takes the key and signature as bare pointers without their lengths, so the caller must have
// checked for 32 and 64 bytes first; only the archive's size is passed on.
bool verify(const std::string& key, const std::string& sig, const std::string& archive) {
    return zelk_ed25519_verify(reinterpret_cast<const uint8_t*>(key.data()),
                               reinterpret_cast<const uint8_t*>(sig.data()),
                               reinterpret_cast<const uint8_t*>(archive.data()), archive.size()) == 1;
}

SignatureCheck failed(std::string error) {
    SignatureCheck c;
    c.error = std::move(error);
    return c;
}

std::string noKeyError(const std::string& name) {
    return "ed25519: nenhuma chave registrada para '" + name + "' (ZELK_REQUIRE_SIG)";
}

} // namespace

SignatureCheck checkSignature(const std::string& base, const std::string& name, const std::string& version,
                              const std::string& archive) {
    // Base "b", name "n" and version "1.0" give b/n/1.0.sig and b/n/1.0.pub.
    std::string stem = base + "/" + name + "/" + version;
    HttpResult sig = httpGet(stem + ".sig"), pub = httpGet(stem + ".pub");
    std::string pinned;
    bool hasPin = readWholeFile(keyPath(name), pinned);
    // Only the variable's presence counts: set to "0" or to nothing, it still demands a pinned
    // key.
    bool requireSig = std::getenv("ZELK_REQUIRE_SIG") != nullptr;
    // One of the two files without the other counts as unsigned, as does any status but 200.
    if (sig.status != 200 || pub.status != 200) {
        if (hasPin) return failed("ed25519: '" + name + "' tem chave registrada mas .sig/.pub ausentes");
        if (requireSig) return failed(noKeyError(name));
        std::fprintf(stderr, "  ed25519: unverified (.sig/.pub ausentes)\n");
        // keyToPin stays empty here, so an unsigned install gives the caller no key to record.
        SignatureCheck c;
        c.ok = true;
        return c;
    }
    // Must come before verify, which reads fixed lengths from both bodies.
    if (sig.body.size() != 64 || pub.body.size() != 32)
        return failed("assinatura invalida: sig=" + std::to_string(sig.body.size()) +
                      " pub=" + std::to_string(pub.body.size()) + " (esperado 64/32)");
    // Compares raw bytes, so a pinned file with even a trailing line feed would not match.
    if (hasPin && pinned != pub.body)
        return failed("ed25519: chave pública de '" + name + "' difere da registrada em " + keyPath(name));
    // Refused before verifying: a valid signature under a key not pinned beforehand does not
    // satisfy the variable.
    if (!hasPin && requireSig) return failed(noKeyError(name));
    if (!verify(pub.body, sig.body, archive)) {
        std::fprintf(stderr, "  ed25519: ERROR - signature check failed\n");
        return failed("ed25519: assinatura invalida (curve arithmetic divergiu)");
    }
    std::fprintf(stderr, "  ed25519: valid signature\n");
    SignatureCheck c;
    c.ok = true;
    // Set only after the signature held, and only for a name without a pin.
    if (!hasPin) c.keyToPin = pub.body;
    return c;
}

void pinKey(const std::string& name, const std::string& key) {
    mkdirp(pinnedKeysDir());
    // The message below appears only once the key is stored.
    if (!replaceFile(keyPath(name), key)) return;
    std::fprintf(stderr, "  ed25519: chave de %s registrada no primeiro uso (%s)\n", name.c_str(),
                 sha256Hex(key).substr(0, 16).c_str());
}

} // namespace zelk
