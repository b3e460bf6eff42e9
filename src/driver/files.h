// File helpers of the driver: whole files in and out as bytes.
#pragma once

#include <string>

namespace zelk {

// The whole file as bytes; empty when it is no readable regular file, so a
// missing file and an empty one look alike.
std::string readFile(const std::string& path);

} // namespace zelk
