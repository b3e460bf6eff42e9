// Unpacking a package archive: zlib inflates the downloaded bytes 64 KiB at
// a time and a small ustar state machine writes each entry as its data
// arrives. Every header must carry its checksum, so bytes that are no tar
// are refused at once; GNU long names, pax "path" and "size" records and
// base-256 sizes are read, so no entry lands under a cut name or a wrong
// size. Entry names are checked before any path is built, files are
// created with O_NOFOLLOW, and the unpacked total is capped.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <vector>

#include "pkg/tar.h"

namespace zelk {

namespace {

constexpr size_t kChunk = 65536;
// Longest name a GNU long-name entry or a pax record may give, and the
// largest pax header read.
constexpr uint64_t kMaxLongName = 4096;
constexpr uint64_t kMaxPaxHeader = 65536;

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

// An entry name as a message shows it: control bytes as '?', cut short.
std::string shown(const std::string& name) {
    std::string out = name.substr(0, 200);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return name.size() > 200 ? out + "..." : out;
}

std::string fieldText(const char* p, size_t width) {
    size_t n = 0;
    while (n < width && p[n]) ++n;
    return std::string(p, n);
}

// A numeric field: octal digits up to the first NUL or blank (leading
// blanks skipped, other characters skipped), or, with the high bit of its
// first byte set, a big-endian base-256 number. False for a negative or
// too large base-256 value.
bool numberField(const char* p, size_t width, uint64_t& v) {
    v = 0;
    const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
    if (u[0] & 0x80) {
        if (u[0] & 0x40) return false; // negative
        v = u[0] & 0x3f;
        for (size_t i = 1; i < width; ++i) {
            if (v >> 56) return false;
            v = (v << 8) | u[i];
        }
        return true;
    }
    size_t i = 0;
    while (i < width && p[i] == ' ') ++i;
    for (; i < width && p[i] && p[i] != ' '; ++i)
        if (p[i] >= '0' && p[i] <= '7') {
            if (v >> 61) return false;
            v = (v << 3) | static_cast<uint64_t>(p[i] - '0');
        }
    return true;
}

// The stored checksum matches the header's bytes: the unsigned sum, or the
// signed one that some old writers used.
bool checksumHolds(const char* h) {
    bool digits = false;
    for (int i = 148; i < 156; ++i) digits = digits || (h[i] >= '0' && h[i] <= '7');
    uint64_t stored = 0;
    if (!digits || (h[148] & 0x80) || !numberField(h + 148, 8, stored)) return false;
    if (stored == ustarChecksum(h)) return true;
    int64_t signedSum = 0;
    for (int i = 0; i < 512; ++i) signedSum += (i >= 148 && i < 156) ? ' ' : static_cast<signed char>(h[i]);
    return static_cast<int64_t>(stored) == signedSum;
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

// What a pax extended header says of the entry after it: "path" and
// "size"; records are "<length> <key>=<value>\n". False when malformed.
bool readPax(const std::string& text, std::string& path, bool& hasSize, uint64_t& size) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t len = 0;
        const char* end = text.data() + text.size();
        auto r = std::from_chars(text.data() + pos, end, len);
        if (r.ec != std::errc() || r.ptr == end || *r.ptr != ' ' || len == 0 || len > text.size() - pos) return false;
        std::string_view record(text.data() + pos, len);
        if (record.back() != '\n') return false;
        size_t start = static_cast<size_t>(r.ptr - (text.data() + pos)) + 1;
        size_t eq = record.find('=', start);
        if (eq == std::string_view::npos) return false;
        std::string_view key = record.substr(start, eq - start);
        std::string_view value = record.substr(eq + 1, record.size() - eq - 2);
        if (key == "path") {
            if (value.size() > kMaxLongName) return false;
            path = std::string(value);
        } else if (key == "size") {
            auto rs = std::from_chars(value.data(), value.data() + value.size(), size);
            if (rs.ec != std::errc() || rs.ptr != value.data() + value.size()) return false;
            hasSize = true;
        }
        pos += len;
    }
    return true;
}

class TarReader {
public:
    TarReader(const std::string& dir, uint64_t maxBytes) : dir(dir), budget(maxBytes), limit(maxBytes) {}
    ~TarReader() { closeFile(); }

    // False on a bad entry (`error` says which); `ended` once the end
    // marker was read.
    bool feed(const char* data, size_t n) {
        while (n > 0 && !ended) {
            size_t used = 0;
            if (!step(data, n, used)) return false;
            data += used;
            n -= used;
            offset += used;
        }
        return true;
    }

    // At the end of the stream: an entry cut short is a failure, a partial
    // header block is the end of the archive.
    bool finish() {
        if (ended || (dataLeft == 0 && padLeft == 0)) return true;
        return refuse("entrada '" + shown(current) + "' cortada: o arquivo termina no meio dos seus dados");
    }

    bool ended = false;
    std::string error;

private:
    enum class Sink { File, Skip, Meta };

    bool refuse(std::string why) {
        error = std::move(why);
        return false;
    }

    bool step(const char* data, size_t n, size_t& used) {
        if (dataLeft > 0) return takeData(data, n, used);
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
        return startEntry(offset + used - 512);
    }

    bool startEntry(uint64_t at) {
        if (allZero(header)) {
            ended = true;
            return true;
        }
        if (!checksumHolds(header))
            return refuse("não é um arquivo tar: cabeçalho inválido no byte " + std::to_string(at));
        char type = header[156];
        std::string name = fieldText(header, 100), prefix = fieldText(header + 345, 155);
        if (!prefix.empty()) name = prefix + "/" + name;
        uint64_t size = 0;
        if (!numberField(header + 124, 12, size))
            return refuse("entrada '" + shown(name) + "': tamanho inválido no cabeçalho do byte " + std::to_string(at));
        const bool meta = type == 'L' || type == 'K' || type == 'x' || type == 'g';
        if (!meta) {
            if (!longName.empty()) name = std::move(longName);
            if (paxHasSize) size = paxSize;
            longName.clear();
            paxHasSize = false;
        }
        current = name;
        if (size > budget)
            return refuse("entrada '" + shown(name) + "' recusada: " + std::to_string(size) +
                          " bytes passam do limite de " + std::to_string(limit) + " bytes descompactados");
        budget -= size;
        dataLeft = size;
        padLeft = (512 - size % 512) % 512;
        metaType = type;
        sink = Sink::Skip;
        if (type == 'L' || type == 'x') {
            if (size > (type == 'L' ? kMaxLongName : kMaxPaxHeader))
                return refuse("cabeçalho " + std::string(type == 'L' ? "de nome longo" : "pax") + " de " +
                              std::to_string(size) + " bytes no byte " + std::to_string(at) + " é grande demais");
            sink = Sink::Meta;
            metaText.clear();
            return size > 0 || endMeta(at);
        }
        if (type != '0' && type != '\0' && type != '5') return true; // links and the rest: skipped with their data
        if (!safeEntryName(name))
            return refuse("entrada '" + shown(name) + "' recusada: caminho fora do diretório do pacote");
        if (type == '5') {
            if (!makeParents(dir, name + "/"))
                return refuse("entrada '" + shown(name) + "' recusada: não foi possível criar o diretório");
            return true;
        }
        return openFile(name);
    }

    bool openFile(const std::string& name) {
        std::string path = dir + "/" + name;
        if (makeParents(dir, name))
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            std::fprintf(stderr, "zelk: tar: nao foi possivel criar %s\n", shown(path).c_str());
            return refuse("entrada '" + shown(name) + "' recusada: não foi possível criar o arquivo");
        }
        sink = Sink::File;
        return true;
    }

    bool takeData(const char* data, size_t n, size_t& used) {
        used = std::min<uint64_t>(dataLeft, n);
        dataLeft -= used;
        if (sink == Sink::Meta) metaText.append(data, used);
        if (sink == Sink::File) {
            for (size_t done = 0; done < used;) {
                ssize_t w = ::write(fd, data + done, used - done);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) return refuse("erro ao gravar a entrada '" + shown(current) + "'");
                done += static_cast<size_t>(w);
            }
        }
        if (dataLeft > 0) return true;
        if (sink == Sink::Meta) return endMeta(offset);
        if (!closeFile()) return refuse("erro ao gravar a entrada '" + shown(current) + "'");
        return true;
    }

    // A long name or pax header read whole: it speaks for the next entry.
    bool endMeta(uint64_t at) {
        sink = Sink::Skip;
        if (metaType == 'L') {
            longName = fieldText(metaText.data(), metaText.size());
            if (longName.empty()) return refuse("nome longo vazio no byte " + std::to_string(at));
            return true;
        }
        std::string path;
        if (!readPax(metaText, path, paxHasSize, paxSize))
            return refuse("registro pax inválido perto do byte " + std::to_string(at));
        if (!path.empty()) longName = std::move(path);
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
    uint64_t limit;
    uint64_t offset = 0; // of the unpacked stream, up to what was fed
    char header[512];
    size_t headerFill = 0;
    uint64_t dataLeft = 0, padLeft = 0;
    Sink sink = Sink::Skip;
    char metaType = 0;
    std::string current;  // the entry whose data comes
    std::string metaText; // a long name or pax header as it arrives
    std::string longName; // for the next entry
    bool paxHasSize = false;
    uint64_t paxSize = 0;
    int fd = -1;
};

} // namespace

std::string unpackArchive(std::string_view gz, const std::string& dir, uint64_t maxBytes) {
    z_stream zs{};
    if (inflateInit2(&zs, 32 + MAX_WBITS) != Z_OK) return "zlib indisponível"; // gzip or zlib header
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
    zs.avail_in = static_cast<uInt>(gz.size()); // downloads are capped far below 4 GiB
    TarReader tar(dir, maxBytes);
    std::vector<char> out(kChunk);
    uint64_t total = 0;
    std::string error;
    bool streamEnd = false;
    while (error.empty() && !tar.ended && !streamEnd) {
        zs.next_out = reinterpret_cast<Bytef*>(out.data());
        zs.avail_out = kChunk;
        int rc = inflate(&zs, Z_NO_FLUSH);
        size_t produced = kChunk - zs.avail_out;
        total += produced;
        if (rc == Z_STREAM_END) streamEnd = true;
        else if (rc != Z_OK && !(rc == Z_BUF_ERROR && produced > 0)) error = "dados gzip corrompidos ou truncados";
        // The entries go first, so that one too large is named; the total
        // stops a stream of headers without data.
        if (error.empty() && !tar.feed(out.data(), produced)) error = tar.error;
        if (error.empty() && total > maxBytes)
            error = "o arquivo descompactado passa de " + std::to_string(maxBytes) + " bytes";
    }
    inflateEnd(&zs);
    if (error.empty() && !tar.finish()) error = tar.error;
    return error;
}

} // namespace zelk
