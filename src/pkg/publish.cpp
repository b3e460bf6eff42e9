// Publishing a package: manifest checks, the ustar stream built in memory
// and gzip-compressed at level 9, the digest file, and index.json rewritten
// with the version list in precedence order and "dist" in byte order. The
// archive and the index are written beside their place and renamed in.
#include "pkg/publish.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <ctime>
#include <exception>
#include <map>

#include "support/files.h"
#include "support/json.h"
#include "pkg/helpers.h"
#include "pkg/semver.h"
#include "pkg/tar.h"
#include "pkg/manifest.h"

namespace zelk {

namespace {

// The compressed write takes a 32-bit count.
constexpr uint64_t kMaxStream = (uint64_t{1} << 31) - 1;

using Files = std::vector<std::pair<std::string, std::string>>;
using Dist = std::map<std::string, std::pair<std::string, std::string>>; // version -> (tar, sha256)

// Takes the result by value, so the name, version and paths gathered before the failure still
// reach the caller beside the message.
PublishResult failed(PublishResult r, std::string error) {
    r.ok = false;
    r.error = std::move(error);
    return r;
}

// Uses `r.error` as the verdict: the chain sets at most one message, and the first failing check
// wins. `r` must come in with an empty error, since an old message would read as a failure here.
// Name and version are copied only once every check has passed, because publishPackage builds
// paths from them.
bool checkManifest(const std::string& dir, PublishResult& r) {
    PackageManifest m = loadManifest(dir);
    if (!m.ok) r.error = "manifesto inválido em " + dir + (m.error.empty() ? "" : ": " + m.error);
    else if (m.name.empty()) r.error = "manifesto não contém campo 'name'";
    else if (m.version.empty()) r.error = "manifesto não contém campo 'version'";
    else if (!validPackageName(m.name)) r.error = invalidNameError(m.name);
    else if (!parseSemVer(m.version).valid) r.error = "versão '" + m.version + "' não segue SemVer";
    if (!r.error.empty()) return false;
    r.name = m.name;
    r.version = m.version;
    return true;
}

// Identifies the registry by device and inode, so collectPackageFiles recognises it however its
// path is spelled. A registry that does not exist yet gives an inactive skip, as the walk then has
// nothing to leave out.
SkipDir registryIdentity(const std::string& registryDir) {
    SkipDir skip;
    struct stat st;
    if (::stat(registryDir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        skip.active = true;
        skip.dev = st.st_dev;
        skip.ino = st.st_ino;
    }
    return skip;
}

// Header, bytes and padding per file, then two empty blocks. False with
// `tooLong` empty: a file could not be read or the stream would pass 2 GiB.
bool buildStream(const Files& files, std::string& stream, std::string& tooLong) {
    // Read once, so that all headers of one archive carry the same time.
    int64_t now = static_cast<int64_t>(std::time(nullptr));
    for (const auto& [full, rel] : files) {
        struct stat st;
        // The subtraction cannot wrap, because the check at the end of each round keeps the stream
        // within the limit. With 1024 bytes already in the stream, a file may have at most
        // 2147483647 - 1024 = 2147482623 bytes.
        if (::stat(full.c_str(), &st) != 0 || static_cast<uint64_t>(st.st_size) > kMaxStream - stream.size())
            return false; // refused before a file too large for the archive is read
        std::string bytes;
        if (!readWholeFile(full, bytes)) return false;
        char header[512];
        // The size comes from the bytes read, not from stat, so header and content agree even when
        // the file changed in between.
        if (!ustarHeader(rel, bytes.size(), now, header)) {
            tooLong = rel;
            return false;
        }
        stream.append(header, 512);
        stream += bytes;
        // Pads to a multiple of 512. A file of 700 bytes leaves 188 over and gets 324 zeros; the
        // outer remainder turns 512 into 0 for a file of exactly 1024 bytes.
        stream.append((512 - bytes.size() % 512) % 512, '\0');
        if (stream.size() > kMaxStream) return false;
    }
    stream.append(1024, '\0');
    return stream.size() <= kMaxStream;
}

// Compresses into a unique temporary file and renames it only after a complete write, so a failure
// leaves an earlier archive at `path` as it was.
bool writeGzip(const std::string& path, const std::string& stream) {
    const std::string tmp = createUniqueFile(path, ".tmp");
    if (tmp.empty()) return false;
    gzFile gz = gzopen(tmp.c_str(), "wb9");
    // gzwrite takes an unsigned count and returns an int. The bound kept by buildStream makes both
    // casts lossless.
    int written = gz ? gzwrite(gz, stream.data(), static_cast<unsigned>(stream.size())) : 0;
    // gzclose writes out what is still buffered, so its result counts as much as the write's. It
    // stands before the length comparison so that a short write still closes the handle.
    bool ok = gz && gzclose(gz) == Z_OK && written == static_cast<int>(stream.size());
    if (ok) return moveIntoPlace(tmp, path);
    removeFile(tmp);
    return false;
}

// An index that is unreadable, unparsable or not an object adds nothing to the outputs, so the
// first publish of a package takes the same path as later ones.
void readOldIndex(const std::string& path, std::vector<std::string>& versions, Dist& dist) {
    std::string text;
    if (!readWholeFile(path, text)) return;
    JsonValue doc;
    try {
        doc = parseJson(text);
    } catch (const std::exception&) {
        return;
    }
    if (doc.kind != JsonKind::Object) return;
    for (const JsonValue& v : doc["versions"].items)
        if (v.kind == JsonKind::String && !v.stringValue.empty()) versions.push_back(v.stringValue);
    const JsonValue& d = doc["dist"];
    if (d.kind != JsonKind::Object) return;
    // Entries are stored by key, so a repeated version keeps its last object; members that are not
    // objects are dropped.
    for (const JsonValue::Member& m : d.members)
        if (m.second.kind == JsonKind::Object)
            dist[m.first] = {m.second["tar"].asString(), m.second["sha256"].asString()};
}

std::string indexText(const std::string& name, std::vector<std::string> versions, const Dist& dist) {
    // Stable, because versions that differ only in build metadata compare equal and should keep
    // their order. An old entry that is not a valid version is placed by the numbers read before
    // parsing stopped: "1.2" sorts as 1.2.0.
    std::stable_sort(versions.begin(), versions.end(), [](const std::string& a, const std::string& b) {
        return compareSemVer(parseSemVer(a), parseSemVer(b)) < 0;
    });
    JsonValue index = JsonValue::makeObject();
    index["name"] = JsonValue::makeString(name);
    JsonValue list = JsonValue::makeArray();
    for (const std::string& v : versions) list.push(JsonValue::makeString(v));
    index["versions"] = std::move(list);
    JsonValue distObj = JsonValue::makeObject();
    // The map orders keys as strings, so "1.10.0" is visited before "1.9.0" here, while the sorted
    // list above has them the other way round.
    for (const auto& [version, entry] : dist) {
        JsonValue e = JsonValue::makeObject();
        e["tar"] = JsonValue::makeString(entry.first);
        e["sha256"] = JsonValue::makeString(entry.second);
        distObj[version] = std::move(e);
    }
    index["dist"] = std::move(distObj);
    return index.serialize();
}

} // namespace

// Works in the order archive, digest file, index, so that the index names the new version only
// after its archive is in place.
PublishResult publishPackage(const std::string& packageDir, const std::string& registryDir) {
    PublishResult r;
    if (!checkManifest(packageDir, r)) return r;
    Files files;
    collectPackageFiles(packageDir, "", registryIdentity(registryDir), files);
    if (files.empty()) return failed(r, "nenhum arquivo encontrado para empacotar em " + packageDir);
    std::string pkgReg = registryDir + "/" + r.name;
    mkdirp(pkgReg);
    std::string archiveName = r.version + ".tar.gz";
    std::string archivePath = pkgReg + "/" + archiveName;
    std::string stream, tooLong;
    if (!buildStream(files, stream, tooLong))
        return failed(r, tooLong.empty() ? "falha ao criar tarball em " + archivePath
                                         : "caminho longo demais para o arquivo tar: " + tooLong);
    if (!writeGzip(archivePath, stream)) return failed(r, "falha ao criar tarball em " + archivePath);
    r.tarballPath = archivePath;
    // Covers the compressed file as it lies in the registry, not the tar stream in memory.
    r.sha256 = sha256File(archivePath);
    if (r.sha256.empty()) return failed(r, "falha ao calcular SHA-256 de " + archivePath);
    replaceFile(pkgReg + "/" + r.version + ".sha256", r.sha256 + "\n");
    std::string indexPath = pkgReg + "/index.json";
    std::vector<std::string> versions;
    Dist dist;
    readOldIndex(indexPath, versions, dist);
    // Publishing a version again does not list it twice, while its "dist" entry below is replaced
    // with the new digest.
    if (std::find(versions.begin(), versions.end(), r.version) == versions.end()) versions.push_back(r.version);
    dist[r.version] = {archiveName, r.sha256};
    if (!replaceFile(indexPath, indexText(r.name, versions, dist)))
        return failed(r, "falha ao gravar index.json em " + indexPath);
    r.indexPath = indexPath;
    r.ok = true;
    return r;
}

} // namespace zelk
