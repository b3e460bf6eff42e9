// Files and paths shared by the front end and the driver: stat-based
// existence tests, whole-file reads without newline translation, and the
// lexical checks on relative paths.
#include "files.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

namespace zelk {

namespace {

bool statMode(const std::string& path, mode_t& mode) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    mode = st.st_mode;
    return true;
}

} // namespace

std::string readFile(const std::string& path) {
    std::string data;
    return readWholeFile(path, data) ? data : std::string();
}

// One allocation of the size the status gives, then reads straight into
// it; a file that grows meanwhile is read to its end all the same.
bool readWholeFile(const std::string& path, std::string& out) {
    out.clear();
    int64_t size = fileSize(path);
    if (size < 0) return false;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    out.resize(static_cast<size_t>(size));
    size_t got = std::fread(out.data(), 1, out.size(), f);
    out.resize(got);
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) out.clear();
    return !failed;
}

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

std::string dirOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool staysInside(const std::string& relative) {
    std::filesystem::path normal = std::filesystem::path(relative).lexically_normal();
    return !normal.is_absolute() && (normal.empty() || *normal.begin() != "..");
}

} // namespace zelk
