// Message lines that threads write side by side: each line reaches its
// stream in one write, so lines of parallel tasks never interleave.
#pragma once

#include <cstdio>
#include <string>

namespace zelk {

// Writes `text` and a line feed to the stream's file in one write, after
// flushing what the stream still buffers so that the order holds.
void writeWholeLine(std::FILE* stream, const std::string& text);

} // namespace zelk
