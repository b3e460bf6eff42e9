// The compilation of one source file, from the command line's `Options` to
// the exit status.
#pragma once

#include "driver/options.h"

namespace zelk {

int singleFilePipeline(const Options& opts);

} // namespace zelk
