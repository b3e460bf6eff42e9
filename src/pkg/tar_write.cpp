// ustar headers of published archives: mode 0644, owner and group "zelk",
// octal numbers as the C formats give them, a path split over the prefix
// and name fields when it is longer than 100 bytes.
#include <cstdio>
#include <cstring>

#include "pkg/tar.h"

namespace zelk {

namespace {

// The '/' at which a long path splits: the last one at index 154 or less
// whose remainder fits the 99 bytes that keep the name NUL-terminated.
bool splitLongPath(const std::string& path, std::string& prefix, std::string& name) {
    size_t slash = path.rfind('/', 154);
    if (slash == std::string::npos || slash == 0) return false;
    prefix = path.substr(0, slash);
    name = path.substr(slash + 1);
    return !name.empty() && name.size() <= 99;
}

void octal(char* field, size_t width, const char* format, unsigned long long value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, format, value);
    std::memcpy(field, buf, width);
}

} // namespace

bool ustarHeader(const std::string& path, uint64_t size, int64_t mtime, char header[512]) {
    std::memset(header, 0, 512);
    std::string prefix, name = path;
    if (path.size() > 100 && !splitLongPath(path, prefix, name)) return false;
    if (size >= (uint64_t{1} << 33)) return false; // eleven octal digits
    std::memcpy(header, name.data(), name.size());
    octal(header + 100, 8, "%07llo", 0644);
    octal(header + 108, 8, "%07llo", 0);
    octal(header + 116, 8, "%07llo", 0);
    octal(header + 124, 12, "%011llo", size);
    octal(header + 136, 12, "%011llo", static_cast<unsigned long long>(mtime < 0 ? 0 : mtime));
    header[156] = '0';
    std::memcpy(header + 257, "ustar", 6);
    std::memcpy(header + 263, "00", 2);
    std::memcpy(header + 265, "zelk", 4);
    std::memcpy(header + 297, "zelk", 4);
    std::memcpy(header + 345, prefix.data(), prefix.size());
    ustarSetChecksum(header);
    return true;
}

unsigned ustarChecksum(const char header[512]) {
    unsigned sum = 0;
    for (int i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(header[i]);
    return sum;
}

void ustarSetChecksum(char header[512]) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%06o", ustarChecksum(header));
    std::memcpy(header + 148, buf, 6);
    header[154] = '\0';
    header[155] = ' ';
}

} // namespace zelk
