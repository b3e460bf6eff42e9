// The lockfile "package.lock" of a package directory and the resolution of
// the package's dependencies into the pinned list it holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelk {

struct LockEntry {
    std::string name;
    std::string version;
    std::string url;
    std::string sha256;
    int64_t mtime = 0;
};

struct ResolveResult {
    bool ok = false;
    std::string error;
    std::vector<LockEntry> entries; // in resolution order
};

// Empty when there is no usable lockfile.
std::vector<LockEntry> readLockfile(const std::string& dir);
bool writeLockfile(const std::string& dir, const std::vector<LockEntry>& entries);

// Every dependency of the package in `dir`: a locked one is made present at
// exactly its locked version and digest (or commit); an unlocked one is
// fetched, unless `frozen`.
ResolveResult resolveDependencies(const std::string& dir, bool frozen);

} // namespace zelk
