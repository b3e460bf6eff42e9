// Output paths of the single-file pipeline. Without -o the executable and a
// kept assembly go to the working directory; with -o both go beside the
// output. Temporaries always sit beside the executable, named for the run.
#include "driver/outputs.h"

#include "driver/cache.h"
#include "support/files.h"
#include "support/message_loader.h"

namespace zelk {

bool keptAssembly(const Options& opts) { return opts.keepAsm || opts.noLink; }

OutputPaths outputPaths(const Options& opts) {
    OutputPaths out;
    const std::string base = baseOf(opts.input);
    out.executable = opts.output.empty() ? base : opts.output;
    out.assembly = opts.output.empty() ? base + ".s" : dirOf(opts.output) + "/" + base + ".s";
    if (opts.incremental) out.cacheRecord = cacheRecordPath(opts.input);
    out.scratch = dirOf(out.executable) + "/" + base + ".tmp";
    return out;
}

std::string outputProblem(const Options& opts, const OutputPaths& out) {
    if (opts.dumpHir || opts.dumpMir) return ""; // a dump writes no file
    const bool links = !opts.noLink;
    if (links && out.executable.empty())
        return messages().get("cli_output_named_after_source", {opts.input});
    const std::string none;
    const std::string* written[] = {links ? &out.executable : &none, keptAssembly(opts) ? &out.assembly : &none,
                                    &out.cacheRecord};
    for (const std::string* path : written) {
        if (!path->empty() && sameFile(*path, opts.input))
            return messages().get("cli_output_is_source", {*path, opts.input});
    }
    return "";
}

} // namespace zelk
