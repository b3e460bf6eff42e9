// The package archive: a gzip-compressed ustar stream of regular files.
// Writing side: the 512-byte member header and its checksum. Reading side:
// `unpackArchive`, which inflates from memory and extracts as the bytes
// arrive, so neither the compressed nor the unpacked archive is ever held
// whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelk {

// Largest unpacked stream that one archive may give.
inline constexpr uint64_t kMaxUnpackedBytes = uint64_t{1} << 30;

// Fills a ustar header for a regular file at `path` (relative, '/'
// separated). False when the path does not fit the name and prefix fields.
bool ustarHeader(const std::string& path, uint64_t size, int64_t mtime, char header[512]);

// The header checksum: the sum of the 512 bytes taken as unsigned, with the
// checksum field (bytes 148 to 155) read as eight blanks.
unsigned ustarChecksum(const char header[512]);
// Writes that sum into the field: six octal digits, a NUL and a blank.
void ustarSetChecksum(char header[512]);

// Inflates the gzip bytes and extracts every regular file and directory
// into `dir`, which must exist and be empty; GNU long names, pax "path" and
// "size" records and base-256 sizes are read, links and other entries
// skipped. "" on success; else what was refused, naming the entry: corrupt
// or truncated input, a header whose checksum does not hold (no tar at
// all), an entry that would land outside `dir`, an unpacked stream above
// `maxBytes`, or a file that cannot be written. What was written stays in
// `dir` for the caller to remove.
std::string unpackArchive(std::string_view gz, const std::string& dir, uint64_t maxBytes = kMaxUnpackedBytes);

} // namespace zelk
