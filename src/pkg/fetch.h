// Fetching one package into the per-user package directory: a registry
// package (name and version constraint) is downloaded, checked against its
// published SHA-256 and, when signed, against the Ed25519 key pinned for its
// name, then unpacked; a git package is cloned. Never throws.
#pragma once

#include <string>

namespace zelk {

struct FetchResult {
    bool ok = false;
    std::string error;
    std::string version; // resolved version; for git the short commit
    std::string sha256;  // digest of the archive; for git the full commit
    std::string path;    // install or clone directory
    std::string url;     // archive URL (empty on a cache hit); for git the repository
};

// What a lockfile pins beside the version constraint: an exact version and the digest
// the archive must have (registry), or the commit to check out (git).
struct FetchPin {
    std::string version;
    std::string digest;
};

// "name", "name@constraint", "git+URL[#ref]" or an http(s) URL with ".git".
FetchResult fetchPackage(const std::string& spec);
FetchResult fetchPinned(const std::string& spec, const FetchPin& pin);

FetchResult fetchGitPackage(const std::string& url, const std::string& ref, const std::string& name,
                            const std::string& commit = "");

// A git dependency text as the registry client and the resolver classify them.
bool isGitSpec(const std::string& spec);

} // namespace zelk
