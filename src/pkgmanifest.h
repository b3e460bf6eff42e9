// Package manifests: finds the manifest of a package directory ("zelk.pkg.toml",
// else "package.zkpkg") or reads the file it is given, and gives one
// `PackageManifest`. Never throws: failures come back in `ok` and `error`.
#pragma once

#include <string>
#include <vector>

namespace zelk {

// The fields the module loader reads; the package commands add theirs.
struct PackageManifest {
    std::string name;  // "pkg" when the manifest gives none
    std::string entry; // relative to the package directory; may be empty
    std::vector<std::string> sources;
    bool ok = false;   // a manifest was found and read
    std::string error; // why not, when !ok
    std::string manifestPath;
};

// `path` is a package directory or a manifest file; a file whose name ends
// in ".toml" is read as TOML, any other as JSON.
PackageManifest loadManifest(const std::string& path);

} // namespace zelk
