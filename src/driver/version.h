// The version of dedez, as `-V` prints it.
#pragma once

namespace zelk {

inline constexpr const char* kVersion = "1.0.0";

} // namespace zelk
