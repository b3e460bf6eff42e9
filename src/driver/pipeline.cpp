// The single-file pipeline: reads the source and runs the compiler's stages
// in order, one line each. Takes the parsed options, gives the exit status;
// every CompileError ends it with the error, the source line and a caret.
#include "driver/pipeline.h"

#include <cstdio>
#include <memory>
#include <string>

#include "ast.h"
#include "compile_error.h"
#include "driver/diagnostics.h"
#include "files.h"
#include "loader.h"
#include "message_loader.h"
#include "semantic/semantic.h"

namespace zelk {

namespace {

// What one compilation builds, stage by stage; the driver owns all of it.
struct Compilation {
    Program program;
    ImportLoader loader;
    std::unique_ptr<Semantic> sem; // built over the loaded program
};

int fail(const std::string& text) {
    std::fputs(("dedez: " + text + "\n").c_str(), stderr);
    return 1;
}

int showUsage(const Options& opts) {
    usage();
    return opts.input.empty() ? 1 : 0;
}

void loadProgram(const Options& opts, Compilation& c) {
    c.loader.rootFile = opts.input;
    c.loader.searchDirs = opts.searchDirs;
    c.loader.load(opts.input, c.program);
}

// Checks and annotates the program; warnings go to standard error at once.
void analyseProgram(const Options& opts, Compilation& c) {
    c.sem = std::make_unique<Semantic>(&c.program, opts.input);
    c.sem->analyze();
    c.sem->optimizeHir();
}

int printCompileError(const CompileError& err, const std::string& source, const Options& opts) {
    std::fputs((formatCompileError(err, source, opts.input) + "\n").c_str(), stderr);
    return 1;
}

} // namespace

int singleFilePipeline(const Options& opts) {
    if (opts.help || opts.input.empty()) return showUsage(opts);
    const std::string source = readFile(opts.input);
    if (source.empty()) return fail(messages().get("cli_cannot_read_file", {opts.input}));
    Compilation c;
    try {
        loadProgram(opts, c);
        analyseProgram(opts, c);
        // The dumps, the entry check and the back ends join here, in that
        // order.
        return fail("code generation is not built yet; '" + opts.input +
                    "' loads cleanly but is not compiled");
    } catch (const CompileError& err) {
        return printCompileError(err, source, opts);
    }
}

} // namespace zelk
