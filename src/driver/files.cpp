// File helpers of the driver: whole files read as bytes, without any
// newline translation.
#include "driver/files.h"

#include <sys/stat.h>

#include <cstdio>

namespace zelk {

std::string readFile(const std::string& path) {
    struct stat st;
    // fopen also opens directories here; only regular files are sources.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return "";
    std::string data;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    return failed ? std::string() : data;
}

} // namespace zelk
