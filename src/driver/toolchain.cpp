// Finding gcc and the runtime, keeping the runtime object current, and the
// link line. gcc always starts by argument vector, so no path or library
// name is ever read by a shell.
#include "driver/toolchain.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "driver/process.h"
#include "pkg/sha256.h"
#include "support/files.h"
#include "support/message_loader.h"

namespace zelk {

namespace {

std::string envText(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string joinPath(const std::string& dir, const std::string& rest) {
    return dir.empty() ? "/" + rest : dir + "/" + rest;
}

// The source directory a build tree was configured from, read from the
// CMakeCache.txt beside the executable; "" for an installed copy, which has
// none.
std::string configuredSourceDir(const std::string& exeDir) {
    const std::string cache = "\n" + readFile(exeDir + "/CMakeCache.txt");
    static const std::string kKey = "\nCMAKE_HOME_DIRECTORY:INTERNAL=";
    size_t at = cache.find(kKey);
    if (at == std::string::npos) return "";
    at += kKey.size();
    return cache.substr(at, cache.find('\n', at) - at);
}

// An executable's directory and the two above it, the shared files of an
// installation (PREFIX/bin beside PREFIX/share/dedez) and, in a build tree,
// the sources it was built from.
void addExecutableRoots(std::vector<std::string>& roots, const std::string& dir) {
    roots.push_back(dir);
    roots.push_back(dirOf(dir));
    roots.push_back(dirOf(dirOf(dir)));
    roots.push_back(joinPath(dirOf(dir), "share/dedez"));
    if (std::string source = configuredSourceDir(dir); !source.empty()) roots.push_back(source);
}

// The unity source main.c owns its whole directory tree; a single-file
// runtime.c sits among other files, so only its own directory level counts.
bool ownsItsTree(const std::string& runtimeSource) {
    size_t slash = runtimeSource.rfind('/');
    return (slash == std::string::npos ? runtimeSource : runtimeSource.substr(slash + 1)) == "main.c";
}

int64_t newestRuntimeFile(const std::string& runtimeSource) {
    return newestSourceUnder(dirOf(runtimeSource), ownsItsTree(runtimeSource));
}

// A runtime whose directory cannot take the object (an installation the user
// cannot write) keeps it in the per-user cache, named by a digest of the
// runtime's files (their paths below its directory and their bytes), so a
// changed runtime never meets an old object. "" when there is no home.
std::string cachedRuntimeObj(const std::string& runtimeSource) {
    std::string cache = envText("XDG_CACHE_HOME");
    if (!cache.starts_with("/")) {
        const std::string home = envText("HOME");
        if (home.empty()) return "";
        cache = home + "/.cache";
    }
    const std::string dir = dirOf(runtimeSource);
    std::string contents;
    for (const std::string& file : sourcesUnder(dir, ownsItsTree(runtimeSource))) {
        const std::string bytes = readFile(file);
        contents += file.substr(dir.size()) + '\0' + std::to_string(bytes.size()) + '\0' + bytes;
    }
    const std::string digest = sha256Hex(contents);
    if (digest.empty()) return "";
    return cache + "/dedez/runtime-" + digest.substr(0, 16) + ".o";
}

bool runtimeObjStale(const std::string& gcc, const std::string& source, const std::string& object) {
    int64_t built = fileMtimeNs(object);
    if (built < 0) return true;
    // A bare "gcc" is a command name, not a file whose age means anything.
    if (gcc.find('/') != std::string::npos && fileMtimeNs(gcc) > built) return true;
    return fileMtimeNs(source) > built || newestRuntimeFile(source) > built;
}

// Parallel compilations may link while one of them rebuilds: the object is
// written under a name of its own and renamed into place whole.
bool buildRuntimeObj(const std::string& gcc, const std::string& source, const std::string& object) {
    const std::string temp = createUniqueFile(object.substr(0, object.size() - 2), ".tmp.o");
    if (temp.empty()) return false;
    if (run({gcc, "-O2", "-c", source, "-o", temp}) == 0) return moveIntoPlace(temp, object);
    removeFile(temp);
    return false;
}

std::string withoutTrailingSlashes(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

std::string linkName(const std::string& lib) { return lib == "vulkan-1" ? "vulkan" : lib; }

// gcc writes a file of this link's own beside the executable, renamed over
// it afterwards: two links of one output never write into one file, and a
// reader sees the old executable or the new one whole. Anything but a
// regular file or a symbolic link (a device such as /dev/null) is written
// in place, as is an executable whose directory takes no new file.
std::string linkTarget(const std::string& executable) {
    struct stat st;
    if (lstat(executable.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return executable;
    std::string own = createUniqueFile(executable, ".tmp");
    return own.empty() ? executable : own;
}

bool hasVulkan(const std::vector<std::string>& libs) {
    for (const std::string& lib : libs)
        if (lib == "vulkan-1") return true;
    return false;
}

} // namespace

std::string gccOperand(const std::string& path) { return path.starts_with("-") ? "./" + path : path; }

std::string findGcc(const std::string& gccOption) {
    if (!gccOption.empty() && fileExists(gccOption)) return programPath(gccOption);
    return "gcc";
}

std::vector<std::string> runtimeRoots() {
    std::vector<std::string> roots;
    if (std::string dir = envText("ZELK_EXE_DIR"); !dir.empty()) addExecutableRoots(roots, dir);
    if (std::string dir = executableDir(); !dir.empty()) addExecutableRoots(roots, dir);
    if (std::string home = envText("ZELK_HOME"); !home.empty()) {
        roots.push_back(home);
        roots.push_back(home + "/compiler");
    }
    roots.push_back(".");
    roots.push_back("..");
    return roots;
}

std::string findWasmLd() {
    if (std::string bin = firstOutputLine({"llvm-config-19", "--bindir"}); !bin.empty())
        if (std::string path = joinPath(bin, "wasm-ld"); fileExists(path)) return path;
    if (!firstOutputLine({"wasm-ld-19", "--version"}).empty()) return "wasm-ld-19";
    // A plain wasm-ld may belong to an older LLVM: "LLD 19.1.7 (...)".
    const std::string version = firstOutputLine({"wasm-ld", "--version"});
    const size_t at = version.find("LLD ");
    if (at != std::string::npos && version.compare(at + 4, 3, "19.") == 0) return "wasm-ld";
    return "";
}

std::vector<std::string> wasmLinkCommand(const std::string& wasmLd, const std::string& object,
                                         const std::string& module, bool wasm64) {
    std::vector<std::string> command{wasmLd, object, "-o", module, "--no-entry", "--allow-undefined",
                                     "--export-table", "--export-if-defined=main"};
    if (wasm64) command.push_back("-mwasm64");
    return command;
}

std::string findRuntime() {
    static const char* const kCandidates[] = {
        "src/runtime/main.c", "compiler/src/runtime/main.c", "runtime.c",
        "src/runtime.c",      "compiler/src/runtime.c",      "runtime/main.c",
    };
    for (const std::string& root : runtimeRoots())
        for (const char* candidate : kCandidates)
            if (std::string path = joinPath(root, candidate); fileExists(path)) return path;
    return "";
}

std::string ensureRuntimeObj(const std::string& gcc, const std::string& runtimeSource, bool quiet) {
    if (runtimeSource.size() < 2) return "";
    std::string object = runtimeSource.substr(0, runtimeSource.size() - 2) + ".o";
    if (!runtimeObjStale(gcc, runtimeSource, object)) return object;
    if (access(dirOf(object).c_str(), W_OK) != 0) {
        if (std::string cached = cachedRuntimeObj(runtimeSource); !cached.empty()) {
            object = cached;
            if (fileExists(object)) return object;
            makeDirectories(dirOf(object));
        }
    }
    if (buildRuntimeObj(gcc, runtimeSource, object)) return object;
    if (!quiet)
        std::fputs(("dedez: " + messages().get("cli_precompile_runtime_failed", {object}) + "\n").c_str(),
                   stderr);
    return "";
}

std::string runtimeNotFound() {
    std::string places;
    for (const std::string& root : runtimeRoots()) {
        const std::string quoted = "'" + root + "'";
        if (places.find(quoted) == std::string::npos) places += (places.empty() ? "" : ", ") + quoted;
    }
    return messages().get("cli_runtime_not_found", {places});
}

std::vector<std::string> nativeLibDirFlags(const std::vector<std::string>& nativeLibs) {
    std::vector<std::string> flags;
    const std::string dirs = envText("ZELK_LIBDIR");
    for (size_t start = 0; start <= dirs.size();) {
        size_t colon = dirs.find(':', start);
        if (colon == std::string::npos) colon = dirs.size();
        if (colon > start) flags.push_back("-L" + withoutTrailingSlashes(dirs.substr(start, colon - start)));
        start = colon + 1;
    }
    const std::string sdk = envText("VULKAN_SDK");
    if (hasVulkan(nativeLibs) && !sdk.empty()) {
        std::string dir = withoutTrailingSlashes(sdk + "/lib");
        if (fileExists(dir + "/libvulkan.so") || fileExists(dir + "/libvulkan.a")) flags.push_back("-L" + dir);
    }
    return flags;
}

std::vector<std::string> linkCommand(const LinkJob& job, const std::string& runtimePart) {
    std::vector<std::string> argv = {job.gcc, "-O2", "-no-pie", "-o", job.executable};
    for (const std::string& object : job.objects) argv.push_back(gccOperand(object));
    if (!runtimePart.empty()) argv.push_back(gccOperand(runtimePart));
    for (const char* lib : {"-lpthread", "-lm", "-lz", "-ldl"}) argv.push_back(lib);
    for (std::string& flag : nativeLibDirFlags(job.nativeLibs)) argv.push_back(std::move(flag));
    for (const std::string& lib : job.nativeLibs) argv.push_back("-l" + linkName(lib));
    return argv;
}

int linkObjects(const LinkJob& job, std::string& error) {
    error.clear();
    if (job.objects.empty()) {
        error = messages().get("cli_no_objects_to_link");
        return 1;
    }
    if (job.runtimeSource.empty()) {
        error = runtimeNotFound();
        return 1;
    }
    std::string runtimePart = ensureRuntimeObj(job.gcc, job.runtimeSource, job.quiet);
    if (runtimePart.empty()) runtimePart = job.runtimeSource;
    LinkJob own = job;
    own.executable = linkTarget(job.executable);
    const std::vector<std::string> command = linkCommand(own, runtimePart);
    int status = job.output ? runCaptured(command, *job.output) : run(command);
    if (own.executable != job.executable) {
        if (status != 0) {
            removeFile(own.executable);
        } else if (!moveIntoPlace(own.executable, job.executable)) {
            error = messages().get("cli_cannot_write_file", {job.executable});
            return 1;
        }
    }
    if (status != 0) error = messages().get("cli_linker_returned_code", {std::to_string(status)});
    return status;
}

} // namespace zelk
