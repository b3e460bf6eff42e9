// The driver's file helpers beside those of files.h: writing whole files,
// modification times, base names, removal, directory creation and the
// identity test that keeps an output from landing on its own source.
#pragma once

#include <cstdint>
#include <string>

namespace zelk {

// Writes the bytes, truncating the file; false when it cannot be opened or
// the write fails.
bool writeFile(const std::string& path, const std::string& bytes);

// Modification time in whole seconds, -1 when the file has no status.
int64_t fileMtime(const std::string& path);
// The same in nanoseconds, for staleness tests finer than a second.
int64_t fileMtimeNs(const std::string& path);

// The file name without its directory and without its last extension:
// "src/a.b.zelk" gives "a.b", ".zelk" gives "".
std::string baseOf(const std::string& path);

// Removes a file; a missing one is no failure.
void removeFile(const std::string& path);

// Creates the directory and its parents; failures are ignored.
void makeDirectories(const std::string& path);

// Both paths name one existing file (same device and inode).
bool sameFile(const std::string& a, const std::string& b);

// The latest modification time (ns) of a regular file in `dir`, at any
// depth when `recursive`, leaving out object files (".o"); -1 when there is
// none.
int64_t newestSourceUnder(const std::string& dir, bool recursive);

} // namespace zelk
