// The single-file pipeline: reads the source and runs the compiler's stages
// in order, one line each. Takes the parsed options, gives the exit status;
// every CompileError ends it with the error, the source line and a caret.
#include "driver/pipeline.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ast.h"
#include "compile_error.h"
#include "driver/diagnostics.h"
#include "files.h"
#include "hir.h"
#include "loader.h"
#include "message_loader.h"
#include "mir.h"
#include "semantic/semantic.h"

namespace zelk {

namespace {

// What one compilation builds, stage by stage; the driver owns all of it.
struct Compilation {
    Program program;
    ImportLoader loader;
    std::unique_ptr<Semantic> sem; // built over the loaded program
};

// The trees of a compilation live until the process ends: freeing them
// node by node takes about as long as analysing them, and the process is
// about to return them all at once. The holder is never emptied, so the
// memory stays reachable rather than leaked.
Compilation& keptCompilation() {
    static auto* kept = new std::vector<std::unique_ptr<Compilation>>();
    kept->push_back(std::make_unique<Compilation>());
    return *kept->back();
}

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

// --dump-hir wins over --dump-mir; either ends the run. --ssa alone does
// nothing.
bool dumpRequested(const Options& opts) { return opts.dumpHir || opts.dumpMir; }

int dumpIr(const Options& opts, const Compilation& c) {
    const std::string text = opts.dumpHir ? hirToString(c.sem->hir) : mirDump(c.sem->hir, opts.ssa);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    return 0;
}

// Only a program, not a library, goes on to a back end: it needs a
// top-level "Main".
void requireEntryPoint(const Options& opts, const Compilation& c) {
    for (const DeclPtr& d : c.program.decls)
        if (d && d->declKind() == DeclKind::Function && static_cast<const FunctionDecl*>(d.get())->isEntryPoint)
            return;
    const MessageLoader& m = messages();
    throw CompileError(0, 0, opts.input + ": " + m.get("semantic_error_prefix") + ": " +
                                 m.get("cli_no_entry_point") + "\n");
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
    Compilation& c = keptCompilation();
    try {
        loadProgram(opts, c);
        analyseProgram(opts, c);
        if (dumpRequested(opts)) return dumpIr(opts, c);
        requireEntryPoint(opts, c);
        // The back ends join here.
        return fail("code generation is not built yet; '" + opts.input +
                    "' checks cleanly but is not compiled");
    } catch (const CompileError& err) {
        return printCompileError(err, source, opts);
    }
}

} // namespace zelk
