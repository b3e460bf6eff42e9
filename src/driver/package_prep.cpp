// --package: reads a package directory's manifest and lockfile, finds each
// dependency (beside the package, in the working directory, or installed in
// the per-user package directory), and turns the package into the input,
// sources, search directories, back end and output of a single-file build.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/modes.h"
#include "support/files.h"
#include "support/message_loader.h"
#include "pkg/fetch.h"
#include "pkg/helpers.h"
#include "pkg/lockfile.h"
#include "pkg/semver.h"
#include "pkg/manifest.h"

namespace zelk {

namespace {

struct Prep {
    std::string dir;
    std::vector<LockEntry> lock;
    std::vector<std::string> searchDirs, sources;
    std::string mainSource;
};

int fail(const std::string& text) {
    std::fputs(("dedez: " + text + "\n").c_str(), stderr);
    return 1;
}

bool isPackageDir(const std::string& dir) {
    return fileExists(dir + "/zelk.pkg.toml") || fileExists(dir + "/package.zkpkg");
}

// name, then name@<locked version>, then name@<constraint> when the
// constraint is a plain version: text that is no valid version never
// becomes a path.
std::string lookupIn(const std::string& base, const std::string& name, const std::string& spec,
                     const std::vector<LockEntry>& lock) {
    if (isPackageDir(base + "/" + name)) return base + "/" + name;
    for (const LockEntry& e : lock) {
        std::string dir = base + "/" + name + "@" + e.version;
        if (e.name == name && parseSemVer(e.version).valid && isPackageDir(dir)) return dir;
    }
    std::string dir = base + "/" + name + "@" + spec;
    if (!spec.empty() && spec != "*" && parseSemVer(spec).valid && isPackageDir(dir)) return dir;
    return "";
}

std::string installedBase() {
    for (const char* var : {"USERPROFILE", "HOME"}) {
        const char* v = std::getenv(var);
        if (v && *v) return std::string(v) + "/.zelk/packages";
    }
    return "";
}

const LockEntry* lockedEntry(const Prep& p, const std::string& name) {
    for (const LockEntry& e : p.lock)
        if (e.name == name) return &e;
    return nullptr;
}

// A git dependency is where install cloned it: from the locked text when
// the lockfile has one (install restores that), at the locked commit. ""
// when there is no clone; a clone at another commit is refused.
std::optional<int> findGitClone(const Prep& p, const std::string& name, const std::string& spec,
                                const std::string& installed, std::string& depDir) {
    const LockEntry* locked = lockedEntry(p, name);
    const std::string& text = locked && isGitSpec(locked->url) ? locked->url : spec;
    const std::string clone = installed.empty() ? "" : gitCloneDir(installed, text);
    if (clone.empty() || !isPackageDir(clone)) return std::nullopt;
    if (locked && !locked->sha256.empty()) {
        const std::string head = gitHead(clone);
        if (head != locked->sha256)
            return fail(messages().get("cli_dependency_moved",
                                       {name, clone, head.empty() ? "?" : head, locked->sha256}));
    }
    depDir = clone;
    return std::nullopt;
}

std::optional<int> findDependency(Prep& p, std::string name, std::string spec, std::string& depDir) {
    size_t at = name.find('@');
    if (at != std::string::npos) {
        if (spec.empty() || spec == "*") spec = name.substr(at + 1);
        name.resize(at);
    }
    if (!validPackageName(name)) return fail(invalidNameError(name));
    if (spec.rfind("path:", 0) == 0) {
        depDir = p.dir + "/" + spec.substr(5);
        return std::nullopt;
    }
    std::string installed = installedBase();
    const bool git = isGitSpec(spec);
    if (git) {
        if (std::optional<int> refused = findGitClone(p, name, spec, installed, depDir)) return refused;
        if (!depDir.empty()) return std::nullopt;
    }
    for (const std::string& base : {p.dir, std::string("."), installed}) {
        if (base.empty()) continue;
        depDir = lookupIn(base, name, spec, p.lock);
        if (!depDir.empty()) return std::nullopt;
    }
    std::string tried = p.dir + "/" + name + (installed.empty() ? "" : "; " + installed + "/" + name);
    if (std::string clone = git && !installed.empty() ? gitCloneDir(installed, spec) : ""; !clone.empty())
        tried += "; " + clone;
    return fail(messages().get("cli_dep_not_found", {name}) + " (" + tried + ")");
}

// A dependency's sources stay inside it: a downloaded manifest must not
// make us compile whatever file it names.
std::optional<int> addDependency(Prep& p, const std::string& depDir) {
    p.searchDirs.push_back(depDir);
    PackageManifest dm = loadManifest(depDir);
    for (const std::string& s : dm.sources) {
        if (s.empty()) continue;
        if (!staysInside(s)) return fail(messages().get("cli_dependency_source_outside", {depDir, s}));
        p.sources.push_back(depDir + "/" + s);
    }
    return std::nullopt;
}

void printSources(const Prep& p) {
    std::string line = "dedez: sources: ";
    for (const std::string& s : p.sources) line += s + " ";
    std::puts(line.c_str());
}

} // namespace

std::optional<int> preparePackage(Options& opts) {
    Prep p;
    p.dir = opts.package;
    PackageManifest m = loadManifest(p.dir);
    if (!m.ok) return fail(m.error);
    std::string name = m.name.empty() ? "pkg" : m.name;
    std::string version = m.version.empty() ? "0.0.0" : m.version;
    std::printf("dedez: %s\n", messages().get("cli_package_info", {name, version}).c_str());
    p.lock = readLockfile(p.dir);
    for (const auto& [depName, spec] : m.dependencies) {
        if (depName.empty()) continue;
        std::string depDir;
        if (std::optional<int> status = findDependency(p, depName, spec, depDir)) return status;
        if (std::optional<int> status = addDependency(p, depDir)) return status;
    }
    if (!m.entry.empty()) p.mainSource = p.dir + "/" + m.entry;
    for (const std::string& s : m.sources) {
        if (s.empty()) continue;
        p.sources.push_back(p.dir + "/" + s);
        if (p.mainSource.empty()) p.mainSource = p.sources.back();
    }
    if (p.sources.empty() || p.mainSource.empty()) return fail(messages().get("cli_no_sources"));
    if (opts.backend.empty() && m.backend != "auto") opts.backend = m.backend;
    opts.input = p.mainSource;
    if (opts.output.empty()) opts.output = p.dir + "/" + name;
    opts.searchDirs = p.searchDirs;
    printSources(p);
    return std::nullopt;
}

} // namespace zelk
