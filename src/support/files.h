// Files and paths for every stage: whole files read and written as bytes,
// existence tests, times and identity from stat, the directory, base name and
// lexical checks of a path, and directory creation and walks. Paths are byte
// strings with '/' as the only separator.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelk {


// The whole file as bytes; empty when it is no readable regular file, so a
// missing file and an empty one look alike.
std::string readFile(const std::string& path);
// The same, telling an unreadable file (false) from an empty one (true).
bool readWholeFile(const std::string& path, std::string& out);

// The size of a regular file in bytes from its status, -1 when it is none.
int64_t fileSize(const std::string& path);

// A regular file (fopen would also open a directory here).
bool fileExists(const std::string& path);
bool isDirectory(const std::string& path);
// Something other than a regular file is there: a directory, a device such
// as /dev/null, a pipe.
bool existsButNotFile(const std::string& path);

// The text before the last '/': "." when there is none, empty when it is the
// first byte, so that dirOf(p) + "/" + name stays under the root.
std::string dirOf(const std::string& path);

// A relative path that stays inside the directory it is joined to: not
// absolute, and no ".." climbs above its start ("a/../b" stays, "../b" and
// "a/../../b" do not). Empty and "." name the directory itself and stay.
bool staysInside(const std::string& relative);


// Writes the bytes, truncating the file; false when it cannot be opened or
// the write fails.
bool writeFile(const std::string& path, std::string_view bytes);

// Creates an empty file named `stem` + "." + pid + "-" + n + `suffix` with
// O_EXCL, so no other process or thread is handed the same name; returns
// its path, "" when none can be created (errno tells why). Until it is
// removed or renamed, an interrupt removes it (support/interrupts.h).
std::string createUniqueFile(const std::string& stem, const std::string& suffix);

// Writes the bytes to a unique file beside `path` and renames it over
// `path`: a reader sees the old or the new content whole, never a mix of
// two writers. False, with nothing left behind, on failure.
bool replaceFile(const std::string& path, const std::string& bytes);

// Renames `from` over `to`; when that fails `from` is removed. False then.
bool moveIntoPlace(const std::string& from, const std::string& to);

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

// The regular files in `dir`, at any depth when `recursive`, leaving out
// object files (".o"), sorted by path.
std::vector<std::string> sourcesUnder(const std::string& dir, bool recursive);

// The latest modification time (ns) of those files; -1 when there is none.
int64_t newestSourceUnder(const std::string& dir, bool recursive);

// The directory of the running executable, "" when it cannot be told.
std::string executableDir();

} // namespace zelk
