// Dependency resolution of one package directory. Locked entries are kept
// as they are but must be present: a registry package at exactly its locked
// version and digest, a git package at its locked commit; whatever is
// missing is fetched and checked against the lock.
#include <cstdio>
#include <ctime>

#include "support/files.h"
#include "pkg/fetch.h"
#include "pkg/helpers.h"
#include "pkg/lockfile.h"
#include "pkg/semver.h"
#include "pkg/manifest.h"

namespace zelk {

namespace {

enum class DepKind { Registry, Git, Path };

// Whatever is neither "path:" nor a git spec counts as a registry constraint, including an empty
// spec and "*".
DepKind kindOf(const std::string& spec) {
    if (spec.rfind("path:", 0) == 0) return DepKind::Path;
    return isGitSpec(spec) ? DepKind::Git : DepKind::Registry;
}

int64_t now() { return static_cast<int64_t>(std::time(nullptr)); }

// The pointer leads into `lock`, so it holds only while that vector is unchanged. With duplicate
// names the first entry wins.
const LockEntry* findLock(const std::vector<LockEntry>& lock, const std::string& name) {
    for (const LockEntry& e : lock)
        if (e.name == name) return &e;
    return nullptr;
}

// Lets a digest written in upper case in the lockfile match a lower-case record.
std::string lowerHex(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Installed with a recorded digest that the lock accepts: no registry
// access needed.
bool presentAsLocked(const LockEntry& e) {
    std::string dir = packagesCacheDir() + "/" + e.name + "@" + e.version;
    if (!fileExists(dir + "/package.zkpkg") && !fileExists(dir + "/zelk.pkg.toml")) return false;
    std::string record = readFile(dir + ".sha256");
    while (!record.empty() && (record.back() == '\n' || record.back() == '\r')) record.pop_back();
    // Without a record the package counts as absent and is fetched again. A lock entry without a
    // digest accepts any non-empty record.
    return !record.empty() && (e.sha256.empty() || record == lowerHex(e.sha256));
}

// Handles one dependency per call and collects the lock entries in `result`. A false return means
// `result.error` is set; `ok` is left to resolveDependencies, which sets it after the last
// dependency.
class Resolver {
public:
    Resolver(const std::string& dir, const std::vector<LockEntry>& lock, bool frozen)
        : dir(dir), lock(lock), frozen(frozen) {}

    bool dependency(std::string name, std::string spec) {
        // A name may carry its own constraint: "foo@^1.2.0" with spec "*" becomes "foo" and
        // "^1.2.0". An explicit spec such as "1.0.0" wins over the suffix. The suffix must be read
        // before the name is cut.
        size_t at = name.find('@');
        if (at != std::string::npos) {
            if (spec.empty() || spec == "*") spec = name.substr(at + 1);
            name.resize(at);
        }
        if (name.empty()) return true;
        if (!validPackageName(name)) return fail(invalidNameError(name));
        const LockEntry* locked = findLock(lock, name);
        // The kind comes from the manifest's spec, not from the lock entry. The lock only decides
        // between restoring and fetching anew.
        switch (kindOf(spec)) {
        case DepKind::Registry: return locked ? restoreRegistry(*locked) : fetchRegistry(name, spec);
        case DepKind::Git: return locked ? restoreGit(*locked, spec) : fetchGit(name, spec);
        case DepKind::Path: return locked ? keep(*locked) : pathDependency(name, spec);
        }
        return true;
    }

    ResolveResult result;

private:
    bool fail(std::string error) {
        result.error = std::move(error);
        return false;
    }

    // Stores a copy of the entry; a locked one keeps its recorded time, URL and digest unchanged.
    bool keep(const LockEntry& e) {
        result.entries.push_back(e);
        return true;
    }

    bool frozenFail(const std::string& name) { return fail("frozen-lockfile: " + name + " não está no lockfile"); }

    bool restoreRegistry(const LockEntry& e) {
        std::fprintf(stderr, "dedez: dep %s @ %s (do lockfile)\n", e.name.c_str(), e.version.c_str());
        // Checked before use, since the locked version becomes part of a directory name in
        // presentAsLocked.
        if (!parseSemVer(e.version).valid)
            return fail("package.lock: versão '" + e.version + "' de " + e.name + " não segue SemVer");
        if (!presentAsLocked(e)) {
            // The pin passes on the locked version and digest. Only success is taken from the
            // fetch: the entry kept is the one from the lock.
            FetchResult f = fetchPinned(e.name, FetchPin{e.version, e.sha256});
            if (!f.ok) return fail("falha ao buscar " + e.name + "@" + e.version + ": " + f.error);
        }
        return keep(e);
    }

    bool fetchRegistry(const std::string& name, const std::string& spec) {
        if (frozen) return frozenFail(name);
        // An open constraint asks for the bare name, while "^1.2.0" gives "name@^1.2.0". The entry
        // stored below holds the version that the fetch chose, not the constraint.
        std::string fetchSpec = spec.empty() || spec == "*" ? name : name + "@" + spec;
        FetchResult f = fetchPackage(fetchSpec);
        if (!f.ok) return fail("falha ao buscar " + fetchSpec + ": " + f.error);
        return keep(LockEntry{name, f.version, f.url, f.sha256, now()});
    }

    bool restoreGit(const LockEntry& e, const std::string& spec) {
        std::fprintf(stderr, "dedez: dep %s @ %s (do lockfile)\n", e.name.c_str(), e.version.c_str());
        // The locked URL goes first, so the source stays the one that was locked; the manifest's
        // spec serves only when the entry holds no git URL.
        std::string lockedSpec = isGitSpec(e.url) ? e.url : spec;
        FetchResult f = fetchPinned(lockedSpec, FetchPin{"", e.sha256});
        if (!f.ok) return fail("falha ao buscar git " + e.name + ": " + f.error);
        return keep(e);
    }

    bool fetchGit(const std::string& name, const std::string& spec) {
        if (frozen) return frozenFail(name);
        FetchResult f = fetchPackage(spec);
        if (!f.ok) return fail("falha ao buscar git " + name + ": " + f.error);
        // The spec is stored as the URL, which is what restoreGit looks for on a later run.
        return keep(LockEntry{name, f.version, spec, f.sha256, now()});
    }

    // Fetches nothing and records no digest. When the directory's manifest cannot be read, the
    // version becomes "local" and resolution goes on.
    bool pathDependency(const std::string& name, const std::string& spec) {
        if (frozen) return frozenFail(name);
        // Drops the five characters of "path:", so "path:../util" gives "../util", taken relative
        // to the package directory.
        std::string rel = spec.substr(5);
        PackageManifest m = loadManifest(dir + "/" + rel);
        return keep(LockEntry{name, m.ok ? m.version : "local", "path:" + rel, "", now()});
    }

    std::string dir;
    // A reference, so the vector must outlive the resolver; resolveDependencies declares it first.
    const std::vector<LockEntry>& lock;
    bool frozen;
};

} // namespace

ResolveResult resolveDependencies(const std::string& dir, bool frozen) {
    PackageManifest m = loadManifest(dir);
    if (!m.ok) {
        ResolveResult r;
        r.error = m.error;
        return r;
    }
    std::vector<LockEntry> lock = readLockfile(dir);
    Resolver resolver(dir, lock, frozen);
    // The map yields names in byte order, which makes the order of entries repeatable. The first
    // failure ends the loop and returns with `ok` still false.
    for (const auto& [name, spec] : m.dependencies)
        if (!resolver.dependency(name, spec)) return resolver.result;
    ResolveResult& r = resolver.result;
    // The package itself goes last, with no URL or digest, unless a dependency entry already bears
    // its name.
    bool self = false;
    for (const LockEntry& e : r.entries) self = self || e.name == m.name;
    if (!m.name.empty() && !self) r.entries.push_back(LockEntry{m.name, m.version, "", "", now()});
    r.ok = true;
    return r;
}

} // namespace zelk
