// The single-file pipeline: reads the source and runs the compiler's stages
// in order. Takes the parsed options, gives the exit status.
#include "driver/pipeline.h"

#include <cstdio>
#include <string>

#include "files.h"
#include "message_loader.h"

namespace zelk {

namespace {

void reportError(const std::string& text) {
    std::string line = "dedez: " + text + "\n";
    std::fputs(line.c_str(), stderr);
}

} // namespace

int singleFilePipeline(const Options& opts) {
    if (opts.help || opts.input.empty()) {
        usage();
        return opts.input.empty() ? 1 : 0;
    }
    const std::string source = readFile(opts.input);
    if (source.empty()) {
        reportError(messages().get("cli_cannot_read_file", {opts.input}));
        return 1;
    }
    reportError("the front end is not built yet; '" + opts.input + "' was not compiled");
    return 1;
}

} // namespace zelk
