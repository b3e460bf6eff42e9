// Files and paths shared by the front end and the driver: whole files read
// as bytes, the existence tests and the directory part of a path. Paths are
// byte strings with '/' as the only separator.
#pragma once

#include <cstdint>
#include <string>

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

// The text before the last '/': "." when there is none, empty when it is the
// first byte, so that dirOf(p) + "/" + name stays under the root.
std::string dirOf(const std::string& path);

// A relative path that stays inside the directory it is joined to: not
// absolute, and no ".." climbs above its start ("a/../b" stays, "../b" and
// "a/../../b" do not). Empty and "." name the directory itself and stay.
bool staysInside(const std::string& relative);

} // namespace zelk
