// The signature step of a registry fetch: the ".sig" and ".pub" files
// served beside an archive, checked against the key pinned for the package
// name on its first signed install (a key served by the same registry as
// the archive proves nothing by itself).
#pragma once

#include <string>

namespace zelk {

struct SignatureCheck {
    bool ok = false;
    std::string error;
    std::string keyToPin; // a verified key seen for the first time
};

SignatureCheck checkSignature(const std::string& base, const std::string& name, const std::string& version,
                              const std::string& archive);

// Records the key under the per-user key directory once the package has
// been installed, and says so.
void pinKey(const std::string& name, const std::string& key);

} // namespace zelk
