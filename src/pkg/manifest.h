// Package manifests: finds the manifest of a package directory ("zelk.pkg.toml",
// else "package.zkpkg") or reads the file it is given, and gives one
// `PackageManifest`. Never throws: failures come back in `ok` and `error`.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace zelk {

// One package's manifest. The defaults of `version` differ by form: "0.1.0"
// for TOML, "0.0.0" for JSON.
struct PackageManifest {
    std::string name;    // "pkg" when the manifest gives none
    std::string version;
    std::string entry;   // relative to the package directory; may be empty
    std::string backend; // "auto" when the manifest gives none
    std::vector<std::string> sources;
    std::map<std::string, std::string> dependencies; // name -> version constraint, byte order
    bool ok = false;   // a manifest was found and read
    std::string error; // why not, when !ok
    std::string manifestPath;
};

// `path` is a package directory or a manifest file; a file whose name ends
// in ".toml" is read as TOML, any other as JSON.
PackageManifest loadManifest(const std::string& path);

} // namespace zelk
