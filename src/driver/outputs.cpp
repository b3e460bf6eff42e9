// Output paths of the single-file pipeline. Without -o the executable and a
// kept assembly go to the working directory and a temporary assembly sits
// beside the source; with -o both go beside the output.
#include "driver/outputs.h"

#include "driver/cache.h"
#include "support/files.h"

namespace zelk {

namespace {

bool keptAssembly(const Options& opts) { return opts.keepAsm || opts.noLink; }

std::string assemblyPath(const Options& opts) {
    const std::string base = baseOf(opts.input);
    const char* ext = keptAssembly(opts) ? ".s" : ".tmp.s";
    if (!opts.output.empty()) return dirOf(opts.output) + "/" + base + ext;
    return keptAssembly(opts) ? base + ext : opts.input + ext;
}

} // namespace

OutputPaths outputPaths(const Options& opts) {
    OutputPaths out;
    out.executable = opts.output.empty() ? baseOf(opts.input) : opts.output;
    out.assembly = assemblyPath(opts);
    if (opts.incremental) out.cacheRecord = cacheRecordPath(opts.input);
    return out;
}

std::string outputProblem(const Options& opts, const OutputPaths& out) {
    if (opts.dumpHir || opts.dumpMir) return ""; // a dump writes no file
    const bool links = !opts.noLink;
    if (links && out.executable.empty())
        return "cannot name the executable after '" + opts.input + "'; name it with -o";
    for (const std::string* path : {&out.executable, &out.assembly, &out.cacheRecord}) {
        if (path == &out.executable && !links) continue;
        if (!path->empty() && sameFile(*path, opts.input))
            return "output '" + *path + "' is the source file '" + opts.input + "'; name another with -o";
    }
    return "";
}

} // namespace zelk
