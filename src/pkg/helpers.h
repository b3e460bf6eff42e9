// Small helpers that the package manager's parts share: directories, the
// per-user package and key directories, the registry address, package-name
// checks, SHA-256 of a file and running git by argument vector.
#pragma once

#include <string>
#include <vector>

namespace zelk {

// Creates every directory along the path; failures are ignored.
void mkdirp(const std::string& path);

// USERPROFILE, else HOME, else ".".
std::string userHome();
// <home>/.zelk/packages, created when missing.
std::string packagesCacheDir();
// <home>/.zelk/keys: the Ed25519 keys pinned per package name.
std::string pinnedKeysDir();

// ZELK_REGISTRY, else the first entry of ZELK_REGISTRY_MIRRORS; "" when
// neither is set (there is no default registry).
std::string registryUrl();
std::vector<std::string> registryMirrors();

// 1-64 bytes of letters, digits, '-', '_' and '.', starting with a letter or
// a digit: such a name is one plain path component.
bool validPackageName(const std::string& name);
std::string invalidNameError(const std::string& name);

// Lower-case hexadecimal SHA-256 of the whole file, "" when unreadable.
std::string sha256File(const std::string& path);

// Runs argv (argv[0] searched in PATH) with the environment plus `extraEnv`
// ("NAME=value" entries), standard input from /dev/null, and captures its
// standard output with trailing blanks and line ends removed. Returns the
// exit status, -1 when it could not be started.
int execCapture(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                std::string& output);

// Removes a directory tree without following links; errors are ignored.
void removeTree(const std::string& path);

} // namespace zelk
