// Files and paths for every stage: stat-based existence tests, times and
// identity, whole-file reads and writes without newline translation, the
// lexical checks on relative paths, and the walk that finds the newest source
// of a directory.
#include "support/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "support/interrupts.h"

namespace zelk {


namespace {

// stat follows symbolic links, so a link is judged by its target and a dangling one counts as
// missing. `mode` is left unset on failure; callers must test the result before reading it.
bool statMode(const std::string& path, mode_t& mode) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    mode = st.st_mode;
    return true;
}

} // namespace

// A failed read and an empty file look the same here; readWholeFile tells them apart.
std::string readFile(const std::string& path) {
    std::string data;
    return readWholeFile(path, data) ? data : std::string();
}

// One allocation of the size the status gives, then reads straight into
// it; a file that grows meanwhile is read to its end all the same.
bool readWholeFile(const std::string& path, std::string& out) {
    out.clear();
    // A negative size means missing or not a regular file, so directories and pipes are turned
    // away before fopen.
    int64_t size = fileSize(path);
    if (size < 0) return false;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    out.resize(static_cast<size_t>(size));
    size_t got = std::fread(out.data(), 1, out.size(), f);
    // The file may have shrunk since stat; this drops the unread tail of zero bytes.
    out.resize(got);
    // Also reads files that report size 0 yet have content, as those under /proc do.
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    // The error flag has to be read before fclose, which ends the stream's life. Partial data is
    // then discarded.
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) out.clear();
    return !failed;
}

// 0 is a valid size, so failure is -1 and callers must test for a negative value.
int64_t fileSize(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
}

bool fileExists(const std::string& path) {
    mode_t mode;
    return statMode(path, mode) && S_ISREG(mode);
}

bool isDirectory(const std::string& path) {
    mode_t mode;
    return statMode(path, mode) && S_ISDIR(mode);
}

// Not the negation of fileExists: a missing path gives false in both.
bool existsButNotFile(const std::string& path) {
    mode_t mode;
    return statMode(path, mode) && !S_ISREG(mode);
}

std::string dirOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Works on the text alone and does not look at the disk. "a/../b" becomes "b" and passes;
// "a/../../b" becomes "../b" and fails. Comparing the whole first component lets a name such as
// "..x" pass.
bool staysInside(const std::string& relative) {
    std::filesystem::path normal = std::filesystem::path(relative).lexically_normal();
    return !normal.is_absolute() && (normal.empty() || *normal.begin() != "..");
}


// Truncates the target in place, so a failure can leave it partly written; replaceFile keeps the
// old content until the new is complete.
bool writeFile(const std::string& path, std::string_view bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first in the condition so that the file is closed even after a short write. It
    // also flushes, so a full disk may show up only here.
    return std::fclose(f) == 0 && ok;
}

// The counter tells apart the files of one process's threads; a name left
// by an earlier process with the same pid is stepped over.
std::string createUniqueFile(const std::string& stem, const std::string& suffix) {
    static std::atomic<unsigned> counter{0};
    // For stem "out", suffix ".tmp" and pid 42 the first name is "out.42-0.tmp".
    const std::string prefix = stem + "." + std::to_string(getpid()) + "-";
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string path = prefix + std::to_string(counter++) + suffix;
        int fd = createScratchFile(path);
        // Only the name is reserved; the caller opens the empty file again by its path.
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        // Other errors, such as a missing directory, would repeat on every attempt. errno is read
        // before any other call can change it.
        if (errno != EEXIST) return "";
    }
    return "";
}

// The temporary file lies beside the target because rename cannot cross file systems. Readers see
// the old content or the new, never a mixture.
bool replaceFile(const std::string& path, const std::string& bytes) {
    const std::string temp = createUniqueFile(path, ".tmp");
    if (temp.empty()) return false;
    if (!writeFile(temp, bytes)) {
        removeFile(temp);
        return false;
    }
    return moveIntoPlace(temp, path);
}

// Takes over `from`: it is gone after success and removed after failure, so callers have nothing
// to clean up.
bool moveIntoPlace(const std::string& from, const std::string& to) {
    if (std::rename(from.c_str(), to.c_str()) == 0) {
        forgetScratchFile(from);
        return true;
    }
    removeFile(from);
    return false;
}

int64_t fileMtime(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_mtim.tv_sec) : -1;
}

int64_t fileMtimeNs(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    // Widened to 64 bits before multiplying, so the product does not depend on the width of
    // time_t.
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// The directory is cut first, so a dot in it does not count: "lib.d/tool" gives "tool". Only the
// last extension goes: "a.tar.gz" gives "a.tar".
std::string baseOf(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

void removeFile(const std::string& path) {
    std::remove(path.c_str());
    forgetScratchFile(path);
}

// Failure is not reported; a caller notices it when it uses the directory.
void makeDirectories(const std::string& path) {
    std::error_code ignored;
    std::filesystem::create_directories(path, ignored);
}

// Inode numbers are unique only within one device, so both are compared. Hard links and symbolic
// links to one file match; a missing path matches nothing, not even itself.
bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

namespace {

template <typename Iterator>
void collectSources(const std::string& dir, std::vector<std::string>& out) {
    std::error_code ec;
    // One error code serves opening and stepping: a directory that cannot be opened yields
    // nothing, and a later error ends the walk but keeps what was found.
    for (Iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::filesystem::path& p = it->path();
        std::error_code entryEc; // an entry that vanished is skipped, not the walk
        if (p.extension() != ".o" && it->is_regular_file(entryEc)) out.push_back(p.string());
    }
}

} // namespace

std::vector<std::string> sourcesUnder(const std::string& dir, bool recursive) {
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    if (recursive)
        collectSources<fs::recursive_directory_iterator>(dir, files);
    else
        collectSources<fs::directory_iterator>(dir, files);
    // Directory order is unspecified; sorting makes the result repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

// Returns -1 when there are no files. A file that vanishes after the listing also gives -1 and so
// cannot lower the maximum.
int64_t newestSourceUnder(const std::string& dir, bool recursive) {
    int64_t newest = -1;
    for (const std::string& f : sourcesUnder(dir, recursive)) newest = std::max(newest, fileMtimeNs(f));
    return newest;
}

std::string executableDir() {
    std::error_code ec;
    std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    size_t slash = exe.rfind('/');
    // The condition groups as (ec || no slash), so either one gives an empty string.
    return ec || slash == std::string::npos ? "" : exe.substr(0, slash);
}

} // namespace zelk
