// Unpacking a package archive: zlib inflates the downloaded bytes 64 KiB at
// a time and a small ustar state machine writes each entry as its data
// arrives. Entry names are checked before any path is built, files are
// created with O_NOFOLLOW, and the unpacked total is capped.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "pkg/tar.h"

namespace zelk {

namespace {

constexpr size_t kChunk = 65536;

// Absolute names, drive letters and ".." components climb out of the
// install directory; both '/' and '\' separate.
bool safeEntryName(const std::string& name) {
    if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t sep = name.find_first_of("/\\", start);
        if (sep == std::string::npos) sep = name.size();
        if (name.compare(start, sep - start, "..") == 0 && sep - start == 2) return false;
        start = sep + 1;
    }
    return true;
}

std::string fieldText(const char* p, size_t width) {
    size_t n = 0;
    while (n < width && p[n]) ++n;
    return std::string(p, n);
}

// Octal digits of the size field, up to the first NUL or blank; other
// characters are skipped.
uint64_t octalSize(const char* p) {
    uint64_t v = 0;
    for (int i = 0; i < 12 && p[i] && p[i] != ' '; ++i)
        if (p[i] >= '0' && p[i] <= '7') v = (v << 3) | static_cast<uint64_t>(p[i] - '0');
    return v;
}

bool allZero(const char* p) {
    static const char zeros[512] = {};
    return std::memcmp(p, zeros, 512) == 0;
}

// Creates the directories along `rel` below `dir`, never through a link.
bool makeParents(const std::string& dir, const std::string& rel) {
    for (size_t i = 0; i < rel.size(); ++i) {
        if (rel[i] != '/') continue;
        std::string path = dir + "/" + rel.substr(0, i);
        if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return false;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    }
    return true;
}

class TarReader {
public:
    TarReader(const std::string& dir, uint64_t maxBytes) : dir(dir), budget(maxBytes) {}
    ~TarReader() { closeFile(); }

    // False on a bad entry; `ended` once the end marker was read.
    bool feed(const char* data, size_t n) {
        while (n > 0 && !ended) {
            size_t used = 0;
            if (!step(data, n, used)) return false;
            data += used;
            n -= used;
        }
        return true;
    }

    // At the end of the stream: an entry cut short is a failure, a partial
    // header block is the end of the archive.
    bool finish() { return ended || (dataLeft == 0 && padLeft == 0); }

    bool ended = false;

private:
    bool step(const char* data, size_t n, size_t& used) {
        if (dataLeft > 0) return writeData(data, n, used);
        if (padLeft > 0) {
            used = std::min<uint64_t>(padLeft, n);
            padLeft -= used;
            return true;
        }
        used = std::min(n, 512 - headerFill);
        std::memcpy(header + headerFill, data, used);
        headerFill += used;
        if (headerFill < 512) return true;
        headerFill = 0;
        return startEntry();
    }

    bool startEntry() {
        if (allZero(header)) {
            ended = true;
            return true;
        }
        uint64_t size = octalSize(header + 124);
        if (size > budget) return false;
        budget -= size;
        dataLeft = size;
        padLeft = (512 - size % 512) % 512;
        char type = header[156];
        if (type != '0' && type != '\0' && type != '5') return true; // links and the rest: skipped with their data
        std::string name = fieldText(header, 100), prefix = fieldText(header + 345, 155);
        if (!prefix.empty()) name = prefix + "/" + name;
        if (!safeEntryName(name)) return false;
        return type == '5' ? makeParents(dir, name + "/") : openFile(name);
    }

    bool openFile(const std::string& name) {
        std::string path = dir + "/" + name;
        if (makeParents(dir, name))
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            std::fprintf(stderr, "zelk: tar: nao foi possivel criar %s\n", path.c_str());
            return false;
        }
        return true;
    }

    bool writeData(const char* data, size_t n, size_t& used) {
        used = std::min<uint64_t>(dataLeft, n);
        dataLeft -= used;
        if (fd >= 0) {
            for (size_t done = 0; done < used;) {
                ssize_t w = ::write(fd, data + done, used - done);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) return false;
                done += static_cast<size_t>(w);
            }
        }
        if (dataLeft == 0) return closeFile();
        return true;
    }

    bool closeFile() {
        if (fd < 0) return true;
        int rc = ::close(fd);
        fd = -1;
        return rc == 0;
    }

    std::string dir;
    uint64_t budget; // unpacked bytes still allowed for entry data
    char header[512];
    size_t headerFill = 0;
    uint64_t dataLeft = 0, padLeft = 0;
    int fd = -1;
};

} // namespace

bool unpackArchive(std::string_view gz, const std::string& dir, uint64_t maxBytes) {
    z_stream zs{};
    if (inflateInit2(&zs, 32 + MAX_WBITS) != Z_OK) return false; // gzip or zlib header
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
    zs.avail_in = static_cast<uInt>(gz.size()); // downloads are capped far below 4 GiB
    TarReader tar(dir, maxBytes);
    std::vector<char> out(kChunk);
    uint64_t total = 0;
    bool ok = true, streamEnd = false;
    while (ok && !tar.ended && !streamEnd) {
        zs.next_out = reinterpret_cast<Bytef*>(out.data());
        zs.avail_out = kChunk;
        int rc = inflate(&zs, Z_NO_FLUSH);
        size_t produced = kChunk - zs.avail_out;
        total += produced;
        if (rc == Z_STREAM_END) streamEnd = true;
        else if (rc != Z_OK && !(rc == Z_BUF_ERROR && produced > 0)) ok = false;
        if (total > maxBytes) ok = false;
        if (ok) ok = tar.feed(out.data(), produced);
    }
    inflateEnd(&zs);
    return ok && tar.finish();
}

} // namespace zelk
