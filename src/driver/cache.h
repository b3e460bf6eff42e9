// The incremental cache: a record per source base name under build/cache
// that says what the last successful build of it read and produced, so an
// unchanged build can skip compilation and reuse the executable.
#pragma once

#include <string>
#include <vector>

#include "driver/options.h"

namespace zelk {

// What a build depends on and produced. The record's first line is the
// source's hash; the lines after it bind the hit to the source path, the
// executable (path and time), the output-shaping options and every loaded
// module's path and hash.
struct CacheKey {
    std::string sourcePath;
    std::string sourceHash;           // sha256Hex of the root source
    std::string executable;
    std::string options;              // cacheOptionsText()
    std::vector<std::string> modules; // loaded files besides the root
};

// "build/cache/" + base name + ".json", relative to the working directory.
std::string cacheRecordPath(const std::string& input);

// The options that shape the executable, as one line; includes ZELK_LIBDIR
// and VULKAN_SDK, which shape the link line.
std::string cacheOptionsText(const Options& opts);

// The record for `key` as it stands now: module hashes and the executable's
// time are read from the files. Empty when a module cannot be read.
std::string cacheRecordText(const CacheKey& key);

// A hit: the record exists, the executable exists, and the record equals
// cacheRecordText of `key` with the modules the record lists.
bool cacheHit(const std::string& recordPath, CacheKey key);

// Writes the record after a successful link, replacing the old one whole,
// or removes it when a module has gone; a failure to write is silent.
void writeCacheRecord(const std::string& recordPath, const CacheKey& key);

} // namespace zelk
