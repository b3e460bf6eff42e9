// The incremental cache record: written after a successful link, compared
// whole against the same text computed from the files as they are now.
#include "driver/cache.h"

#include <cstdlib>

#include "support/files.h"
#include "pkg/sha256.h"

namespace zelk {

namespace {

constexpr char kModulePrefix[] = "module ";
constexpr size_t kHashLength = 64;

// A file that cannot be read hashes to "", which no record holds.
std::string fileHash(const std::string& path) { return fileExists(path) ? sha256FileHex(path) : ""; }

std::string envLine(const char* name) {
    const char* value = std::getenv(name);
    return std::string(name) + "=" + (value ? value : "");
}

// The module paths a record lists, in its order.
std::vector<std::string> recordedModules(const std::string& record) {
    std::vector<std::string> modules;
    const std::string prefix = kModulePrefix;
    for (size_t start = 0; start < record.size();) {
        size_t lf = record.find('\n', start);
        if (lf == std::string::npos) lf = record.size();
        std::string line = record.substr(start, lf - start);
        if (line.starts_with(prefix) && line.size() > prefix.size() + kHashLength + 1)
            modules.push_back(line.substr(prefix.size() + kHashLength + 1));
        start = lf + 1;
    }
    return modules;
}

} // namespace

std::string cacheRecordPath(const std::string& input) { return "build/cache/" + baseOf(input) + ".json"; }

std::string cacheOptionsText(const Options& opts) {
    std::string text = "backend=" + opts.backend + " debug=" + (opts.debug ? "1" : "0") +
                       " O=" + std::to_string(opts.optLevel) + " target=" + opts.target +
                       " gcc=" + opts.gccPath + " search=";
    for (const std::string& dir : opts.searchDirs) text += dir + ":";
    return text + " " + envLine("ZELK_LIBDIR") + " " + envLine("VULKAN_SDK");
}

std::string cacheRecordText(const CacheKey& key) {
    std::string text = key.sourceHash + "\n";
    text += "source " + key.sourcePath + "\n";
    text += "executable " + std::to_string(fileMtimeNs(key.executable)) + " " + key.executable + "\n";
    text += "options " + key.options + "\n";
    for (const std::string& module : key.modules) {
        std::string hash = fileHash(module);
        if (hash.size() != kHashLength) return "";
        text += kModulePrefix + hash + " " + module + "\n";
    }
    return text;
}

bool cacheHit(const std::string& recordPath, CacheKey key) {
    std::string record;
    if (!readWholeFile(recordPath, record) || fileMtime(key.executable) < 0) return false;
    key.modules = recordedModules(record);
    return !record.empty() && record == cacheRecordText(key);
}

void writeCacheRecord(const std::string& recordPath, const CacheKey& key) {
    makeDirectories(dirOf(recordPath));
    std::string text = cacheRecordText(key);
    if (text.empty()) removeFile(recordPath);
    else replaceFile(recordPath, text); // whole, whatever other builds of this name write meanwhile
}

} // namespace zelk
