// Registry fetch: index, version choice, cache, download, digest and
// signature checks, then the archive unpacked into a fresh staging
// directory that is renamed into place only when everything succeeded. The
// verified digest is recorded beside the install directory; a cache hit
// needs that record and must agree with what the index and the lockfile
// expect.
#include "pkg/fetch.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <vector>

#include "support/files.h"
#include "support/json.h"
#include "pkg/helpers.h"
#include "pkg/http.h"
#include "pkg/semver.h"
#include "pkg/signature.h"
#include "pkg/tar.h"
#include "pkg/manifest.h"
#include "pkg/sha256.h"

namespace zelk {

namespace {

struct Index {
    std::vector<std::string> versions;
    JsonValue doc;
};

struct Job {
    std::string base, name, constraint, version;
    std::string tar, indexDigest; // from the index's "dist" entry
    FetchPin pin;
    FetchResult r;
};

bool fail(Job& j, std::string error) {
    j.r.ok = false;
    j.r.error = std::move(error);
    return false;
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool hasManifest(const std::string& dir) {
    return fileExists(dir + "/package.zkpkg") || fileExists(dir + "/zelk.pkg.toml");
}

// "" when the unpacked directory holds a manifest that reads.
std::string packageProblem(const std::string& dir) {
    if (!hasManifest(dir)) return "o arquivo não traz manifesto (zelk.pkg.toml ou package.zkpkg): não é um pacote";
    PackageManifest m = loadManifest(dir);
    if (m.ok) return "";
    // The staging directory goes with the failure: name the file as packed.
    std::string error = m.error;
    for (size_t at = error.find(dir + "/"); at != std::string::npos; at = error.find(dir + "/"))
        error.erase(at, dir.size() + 1);
    return "manifesto do pacote inválido: " + error;
}

bool readIndex(Job& j, Index& index) {
    std::string url = j.base + "/" + j.name + "/index.json";
    std::fprintf(stderr, "  GET %s\n", url.c_str());
    HttpResult h = httpGet(url);
    if (h.status != 200)
        return fail(j, "falha ao buscar index.json (status " + std::to_string(h.status) + ")" +
                           (h.error.empty() ? "" : ": " + h.error));
    try {
        index.doc = parseJson(h.body);
    } catch (const std::exception& e) {
        return fail(j, std::string("index.json JSON inválido: ") + e.what());
    }
    if (index.doc.kind != JsonKind::Object) return fail(j, "index.json inválido");
    const JsonValue& versions = index.doc["versions"];
    if (versions.kind == JsonKind::Array)
        for (const JsonValue& v : versions.items) index.versions.push_back(v.asString());
    return true;
}

// A locked version is taken exactly as written; anything else goes through
// the constraint.
bool chooseVersion(Job& j, const Index& index) {
    if (!j.pin.version.empty()) {
        for (const std::string& v : index.versions)
            if (v == j.pin.version && parseSemVer(v).valid) j.version = v;
        if (j.version.empty()) return fail(j, "nenhuma versão casa com '" + j.pin.version + "'");
    } else {
        j.version = resolveVersion(j.constraint, index.versions);
        if (j.version.empty()) return fail(j, "nenhuma versão casa com '" + j.constraint + "'");
    }
    j.r.version = j.version;
    std::fprintf(stderr, "  resolved: %s\n", j.version.c_str());
    const JsonValue& entry = index.doc["dist"][j.version];
    if (entry.kind == JsonKind::Object) {
        j.tar = entry["tar"].asString();
        j.indexDigest = lower(entry["sha256"].asString());
    }
    return true;
}

std::string recordPath(const Job& j) { return dirOf(j.r.path) + "/" + j.name + "@" + j.version + ".sha256"; }

std::string readRecord(const Job& j) {
    std::string text = readFile(recordPath(j));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// Installed, recorded, and no other digest expected.
bool cacheHit(Job& j) {
    if (!hasManifest(j.r.path)) return false;
    std::string recorded = readRecord(j);
    if (recorded.empty()) return false;
    if (!j.indexDigest.empty() && recorded != j.indexDigest) return false;
    if (!j.pin.digest.empty() && recorded != lower(j.pin.digest)) return false;
    j.r.ok = true;
    j.r.sha256 = recorded;
    std::fprintf(stderr, "  cache hit: %s\n", j.r.path.c_str());
    return true;
}

// A relative "tar" must name a file beside the index; an absolute file://
// one is honoured only from a file:// registry, so an HTTP index cannot make
// us read local files.
bool archiveUrl(Job& j, std::string& url) {
    const std::string& t = j.tar;
    if (t.empty()) url = j.base + "/" + j.name + "/" + j.version + ".tar.gz";
    else if (t.rfind("http://", 0) == 0 || t.rfind("https://", 0) == 0) url = t;
    else if (t.rfind("file://", 0) == 0 && j.base.rfind("file://", 0) == 0) url = t;
    else if (t.find_first_of("/\\") == std::string::npos && t != "." && t != ".." && t.find(':') == std::string::npos)
        url = j.base + "/" + j.name + "/" + t;
    else return fail(j, "index.json inválido");
    return true;
}

bool download(Job& j, std::string& archive) {
    std::string url;
    if (!archiveUrl(j, url)) return false;
    j.r.url = url;
    std::fprintf(stderr, "  GET %s\n", url.c_str());
    HttpResult h = httpGet(url, defaultProgress);
    std::fprintf(stderr, "\n");
    if (h.status != 200) return fail(j, "falha ao baixar tarball (status " + std::to_string(h.status) + ")");
    archive = std::move(h.body);
    j.r.sha256 = sha256Hex(archive);
    return true;
}

std::string hexDigits(const std::string& body) {
    std::string out;
    for (char c : body)
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) out += c;
    return lower(out);
}

bool checkDigest(Job& j) {
    std::string expected = j.indexDigest;
    if (expected.empty()) {
        HttpResult h = httpGet(j.base + "/" + j.name + "/" + j.version + ".sha256");
        if (h.status == 200) expected = hexDigits(h.body);
    }
    if (expected.empty()) {
        std::fprintf(stderr, "  sha256: %s (unverified, .sha256 ausente)\n", j.r.sha256.c_str());
    } else if (expected != j.r.sha256) {
        return fail(j, "SHA-256 mismatch: esperado " + expected + ", obtido " + j.r.sha256);
    } else {
        std::fprintf(stderr, "  sha256: %s (verified)\n", j.r.sha256.c_str());
    }
    if (!j.pin.digest.empty() && lower(j.pin.digest) != j.r.sha256)
        return fail(j, "SHA-256 mismatch: esperado " + j.pin.digest + ", obtido " + j.r.sha256);
    return true;
}

// The unpacked archive replaces whatever was installed, in two renames;
// the record goes first and comes back last, so an interrupted swap is
// never taken for a cache hit.
bool install(Job& j, const std::string& archive) {
    std::string packages = dirOf(j.r.path);
    std::string staging = packages + "/.staging-" + j.name + "@" + j.version + "-XXXXXX";
    if (!mkdtemp(staging.data())) return fail(j, "não foi possível criar " + staging);
    if (std::string error = unpackArchive(archive, staging); !error.empty()) {
        removeTree(staging);
        return fail(j, "falha ao extrair tarball: " + error);
    }
    // An archive without a manifest holds no package: installed, it would
    // never count as installed, and a tar of anything else gives none.
    if (std::string error = packageProblem(staging); !error.empty()) {
        removeTree(staging);
        return fail(j, error);
    }
    ::unlink(recordPath(j).c_str());
    std::string old = staging + ".old";
    struct stat st;
    bool replaced = ::lstat(j.r.path.c_str(), &st) == 0 && std::rename(j.r.path.c_str(), old.c_str()) == 0;
    if (std::rename(staging.c_str(), j.r.path.c_str()) != 0) {
        removeTree(staging);
        return fail(j, "não foi possível criar " + j.r.path);
    }
    if (replaced) removeTree(old);
    if (!replaceFile(recordPath(j), j.r.sha256 + "\n")) return fail(j, "erro ao gravar " + recordPath(j));
    return true;
}

bool fetchRegistry(Job& j) {
    if (j.name.empty()) return fail(j, "nome de pacote vazio");
    if (!validPackageName(j.name)) return fail(j, invalidNameError(j.name));
    j.base = registryUrl();
    if (j.base.empty()) return fail(j, "nenhum registro configurado (defina ZELK_REGISTRY)");
    std::fprintf(stderr, "dedez: fetch %s (registry: %s)\n", j.name.c_str(), j.base.c_str());
    Index index;
    if (!readIndex(j, index) || !chooseVersion(j, index)) return false;
    j.r.path = packagesCacheDir() + "/" + j.name + "@" + j.version;
    if (cacheHit(j)) return true;
    std::string archive;
    if (!download(j, archive) || !checkDigest(j)) return false;
    SignatureCheck sig = checkSignature(j.base, j.name, j.version, archive);
    if (!sig.ok) return fail(j, sig.error);
    if (!install(j, archive)) return false;
    if (!sig.keyToPin.empty()) pinKey(j.name, sig.keyToPin);
    j.r.ok = true;
    std::fprintf(stderr, "  instalado em %s\n", j.r.path.c_str());
    return true;
}

FetchResult fetchGitSpec(const std::string& spec, const FetchPin& pin) {
    const GitSpec git = splitGitSpec(spec);
    return fetchGitPackage(git.url, git.ref, "", pin.digest);
}

} // namespace

bool isGitSpec(const std::string& spec) {
    if (spec.rfind("git+", 0) == 0) return true;
    bool web = spec.rfind("http://", 0) == 0 || spec.rfind("https://", 0) == 0;
    return web && spec.find(".git") != std::string::npos;
}

FetchResult fetchPinned(const std::string& spec, const FetchPin& pin) {
    if (isGitSpec(spec)) return fetchGitSpec(spec, pin);
    Job j;
    size_t at = spec.find('@');
    j.name = spec.substr(0, at);
    j.constraint = at == std::string::npos ? "*" : spec.substr(at + 1);
    j.pin = pin;
    fetchRegistry(j);
    return j.r;
}

FetchResult fetchPackage(const std::string& spec) { return fetchPinned(spec, FetchPin{}); }

} // namespace zelk
