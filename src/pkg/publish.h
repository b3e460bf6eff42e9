// Publishing: packs a package directory into a registry directory as
// <name>/<version>.tar.gz with its .sha256 file, and records the version
// in <name>/index.json.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zelk {

struct PublishResult {
    bool ok = false;
    std::string error;
    std::string name;
    std::string version;
    std::string tarballPath;
    std::string sha256;
    std::string indexPath;
};

PublishResult publishPackage(const std::string& packageDir, const std::string& registryDir);

// (full path, relative path) of every file to pack below `relDir`, depth
// first. Links and special files are reported and skipped, and so is the
// directory identified by `skipDev`/`skipIno` (the registry, when it lies
// inside the package).
struct SkipDir {
    bool active = false;
    unsigned long long dev = 0, ino = 0;
};
void collectPackageFiles(const std::string& packageDir, const std::string& relDir, const SkipDir& skip,
                         std::vector<std::pair<std::string, std::string>>& out);

} // namespace zelk
