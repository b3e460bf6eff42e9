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

// A git dependency text taken apart: "git+URL#ref", "git+URL@ref" or
// "https://...git@ref" (an '@' before index 9 belongs to the URL).
struct GitSpec {
    std::string url;
    std::string ref; // "" for the remote's default branch
};
GitSpec splitGitSpec(const std::string& spec);

// Where fetchGitPackage clones the text's repository: `packages` + "/git/"
// + the name taken from the URL, with "@" and the ref when there is one;
// "" when the text names no valid repository.
std::string gitCloneDir(const std::string& packages, const std::string& spec);

// The commit checked out in a clone, "" when git cannot tell.
std::string gitHead(const std::string& dir);

} // namespace zelk
