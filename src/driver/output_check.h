// Whether what the driver wrote to its standard streams reached them. Every
// mode but the language server and the debug adapter (which keep their own
// streams) ends through checkedStatus: a write that failed anywhere (a full
// disk, /dev/full, a closed stream) makes the run fail, whatever it did
// besides.
#pragma once

#include <cstdio>

namespace zelk {

// Notes a write to the stream that bypassed stdio (writeWholeLine).
void noteFailedWrite(std::FILE* stream);

// Flushes both streams. When a write to standard output failed, one line
// on standard error says so; when either stream failed, a run that
// succeeded ends with status 1 (a failed run keeps its status).
int checkedStatus(int status);

} // namespace zelk
