// The single-file pipeline: reads the source and runs the compiler's stages
// in order, one line each, from the incremental cache check to running the
// executable. Takes the parsed options, gives the exit status; every
// CompileError ends it with the error, the source line and a caret.
#include "driver/pipeline.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "syntax/ast.h"
#include "codegen/codegen.h"
#include "support/compile_error.h"
#include "driver/backend_choice.h"
#include "driver/cache.h"
#include "driver/compilation.h"
#include "driver/diagnostics.h"
#include "driver/outputs.h"
#include "driver/process.h"
#include "driver/toolchain.h"
#include "support/files.h"
#include "hir/hir.h"
#include "irgen/irgen.h"
#include "syntax/lexer.h"
#include "llvmapi/llvmapi.h"
#include "syntax/loader.h"
#include "support/message_loader.h"
#include "mir/mir.h"
#include "semantic/semantic.h"
#include "pkg/sha256.h"

namespace zelk {

namespace {

// What this run writes, and whether it has written the assembly yet: only
// a file this run wrote is ever removed.
struct Build {
    const Options& opts;
    OutputPaths out;
    std::string sourceHash; // with --incremental
    bool wroteAssembly = false;
};

int fail(const std::string& text) {
    std::fputs(("dedez: " + text + "\n").c_str(), stderr);
    return 1;
}

void progress(const std::string& text) { std::fputs(("dedez: " + text + "\n").c_str(), stdout); }

int showUsage(const Options& opts) {
    usage();
    return opts.input.empty() ? 1 : 0;
}

// --dump-hir wins over --dump-mir; either ends the run. --ssa alone does
// nothing.
bool dumpRequested(const Options& opts) { return opts.dumpHir || opts.dumpMir; }

int dumpIr(const Options& opts, const Compilation& c) {
    if (opts.dumpHir) {
        hirWrite(c.sem->hir, stdout);
    } else {
        const std::string text = mirDump(c.sem->hir, opts.ssa);
        std::fwrite(text.data(), 1, text.size(), stdout);
    }
    std::fputc('\n', stdout);
    return 0;
}

// Only a program, not a library, goes on to a back end: it needs a
// top-level "Main".
void requireEntryPoint(const Options& opts, const Compilation& c) {
    if (hasEntryPoint(c.program)) return;
    const MessageLoader& m = messages();
    throw CompileError(0, 0, opts.input + ": " + m.get("semantic_error_prefix") + ": " +
                                 m.get("cli_no_entry_point") + "\n");
}

void discardAssembly(Build& b) {
    if (b.wroteAssembly && !b.opts.keepAsm) removeFile(b.out.assembly);
    b.wroteAssembly = false;
}

int printCompileError(const CompileError& err, Build& b) {
    discardAssembly(b);
    const std::string text = formatCompileErrorFromFile(err, b.opts.input) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    return 1;
}

// A source too large to compile is not hashed: the load refuses it at once.
Build planBuild(const Options& opts) {
    std::string hash;
    if (opts.incremental && static_cast<uint64_t>(fileSize(opts.input)) < kMaxSourceBytes)
        hash = sha256FileHex(opts.input);
    return Build{opts, outputPaths(opts), hash, false};
}

// The key of this build; before compiling (no compilation yet) the record
// itself says which modules to check.
CacheKey cacheKey(const Build& b, const Compilation* c) {
    CacheKey key{b.opts.input, b.sourceHash, b.out.executable, cacheOptionsText(b.opts), {}};
    if (c)
        for (const std::string& path : c->loader.loadOrder)
            if (path != b.opts.input && !path.starts_with("<")) key.modules.push_back(path);
    return key;
}

// A run asked for the assembly file (--keep-asm, --no-link) must write it,
// so only the executable is ever reused.
bool upToDate(const Build& b) {
    if (!b.opts.incremental || b.opts.keepAsm || b.opts.noLink) return false;
    makeDirectories(dirOf(b.out.cacheRecord));
    return cacheHit(b.out.cacheRecord, cacheKey(b, nullptr));
}

int runExecutable(const std::string& executable) {
    progress(messages().get("cli_executing", {executable}));
    return run({programPath(executable)});
}

int reuseExecutable(const Build& b) {
    progress("incremental: cache hit (hash " + b.sourceHash.substr(0, 12) + "...), skipping compilation");
    return b.opts.runProgram ? runExecutable(b.out.executable) : 0;
}

// A target triple is for the LLVM back end, asked for by name or by
// naming none (or x64, which switches to it). A WebAssembly module cannot
// hold the debugger tables' address words.
std::optional<int> refuseTarget(const Options& opts) {
    if (opts.target.empty()) return std::nullopt;
    if (opts.debug && opts.target.starts_with("wasm")) return fail(messages().get("cli_debug_wasm"));
    if (opts.backend == "llvm" || opts.backend.empty() || opts.backend == "x64") return std::nullopt;
    return fail("--target exige --backend llvm (o backend x64 emite assembly nativo do host)");
}

// Library names reach gcc's argument vector and must be plain.
std::optional<int> refuseNativeLibs(const Options& opts, const Compilation& c) {
    if (std::string refusal = refusedNativeLib(c.sem->nativeLibs); !refusal.empty() && !opts.noLink)
        return fail(refusal);
    return std::nullopt;
}

// The module goes to the assembly file as it is generated; a failed
// generation leaves no file.
std::optional<int> writeAssembly(Build& b, Compilation& c) {
    try {
        Codegen codegen(*c.sem, b.opts.input, b.opts.debug);
        if (!codegen.generateToFile(b.out.assembly)) return fail(messages().get("cli_cannot_write_file", {b.out.assembly}));
        b.wroteAssembly = true;
        return std::nullopt;
    } catch (const UnsupportedConstruct& unsupported) {
        return fail(notAvailable(unsupported.construct));
    } catch (const InternalError& e) {
        return fail(internalErrorText(e.what));
    }
}

// ld replaces the executable rather than writing into it, so a copy that is
// still running does not stand in the way.
int linkExecutable(const Build& b, const Compilation& c, const std::string& object) {
    LinkJob job{{object}, b.out.executable, findGcc(b.opts.gccPath), findRuntime(), c.sem->nativeLibs};
    std::string error;
    int status = linkObjects(job, error);
    // Without a runtime gcc never starts: the refusal says where it looked.
    if (status == 0)
        progress(messages().get("cli_exe_generated", {b.out.executable}));
    else
        fail(job.runtimeSource.empty() ? error : messages().get("cli_link_failed", {std::to_string(status)}));
    return status;
}

// The module text of the LLVM back end, or the refusal of a construct it
// does not build yet.
std::optional<int> generateIr(const Build& b, Compilation& c, std::string& text) {
    try {
        Irgen irgen(*c.sem, b.opts.input, b.opts.debug);
        irgen.wasmMode = b.opts.target.starts_with("wasm");
        irgen.narrowPointers = b.opts.target.starts_with("wasm32");
        irgen.clearCalleeFrames = Irgen::needsCalleeFrameClear(b.opts.optLevel, b.opts.target);
        text = irgen.generate();
        return std::nullopt;
    } catch (const UnsupportedConstruct& unsupported) {
        return fail(notAvailable(unsupported.construct));
    } catch (const InternalError& e) {
        return fail(internalErrorText(e.what));
    }
}

int writeIr(const Build& b, Compilation& c) {
    std::string text;
    if (std::optional<int> status = generateIr(b, c, text)) return *status;
    const std::string path = dirOf(b.out.executable) + "/" + baseOf(b.opts.input) + ".ll";
    std::string error;
    if (!llvmWriteTargetIr(text, path, error, b.opts.target)) return fail("backend LLVM: " + error);
    progress(messages().get("cli_llvm_ir_generated", {path}));
    return 0;
}

// Through LLVM to an object beside the executable, linked with the runtime;
// the object goes after the link attempt (after the run with --run) unless
// --no-link keeps it.
int buildViaLlvm(Build& b, Compilation& c) {
    std::string text;
    if (std::optional<int> status = generateIr(b, c, text)) return *status;
    const std::string object = dirOf(b.out.executable) + "/" + baseOf(b.opts.input) + ".tmp.o";
    std::string error;
    if (!llvmEmitObjectFile(text, object, b.opts.optLevel, error, "")) return fail("backend LLVM: " + error);
    progress(messages().get("cli_llvm_obj_generated", {object, std::to_string(b.opts.optLevel)}));
    if (b.opts.noLink) return 0;
    int status = linkExecutable(b, c, object);
    if (status != 0) {
        removeFile(object);
        return status;
    }
    status = b.opts.runProgram ? runExecutable(b.out.executable) : 0;
    removeFile(object);
    return status;
}

// An object for another machine: a WebAssembly one is linked into a module
// by wasm-ld (the object goes afterwards unless ZELK_KEEP_OBJ is set), any
// other is left unlinked. --no-link and --run have no effect here.
int buildForTarget(Build& b, Compilation& c) {
    std::string text;
    if (std::optional<int> status = generateIr(b, c, text)) return *status;
    const std::string& target = b.opts.target;
    const bool wasm = target.starts_with("wasm32") || target.starts_with("wasm64");
    const std::string stem = dirOf(b.out.executable) + "/" + baseOf(b.out.executable);
    const std::string object = stem + (wasm ? ".tmp.o" : ".cross.o");
    const std::string level = std::to_string(b.opts.optLevel);
    std::string error;
    if (!llvmEmitObjectFile(text, object, b.opts.optLevel, error, target))
        return fail("backend LLVM (--target " + target + "): " + error);
    if (!wasm) {
        progress("object file '" + target + "' gerado em '" + object + "' (-O" + level +
                 "; link cruzado fora de escopo no M10.5)");
        return 0;
    }
    const std::string module = stem + ".wasm";
    const std::string wasmLd = findWasmLd();
    const int status = wasmLd.empty() ? 127 : run(wasmLinkCommand(wasmLd, object, module, target.starts_with("wasm64")));
    if (std::getenv("ZELK_KEEP_OBJ") == nullptr) removeFile(object);
    if (status != 0) {
        fail(messages().get("cli_wasm_link_failed", {std::to_string(status)}));
        return status;
    }
    progress(messages().get("cli_wasm_generated", {module, level}));
    return 0;
}

// Generates, writes, links and runs through the x64 generator.
int buildNative(Build& b, Compilation& c) {
    if (std::optional<int> status = writeAssembly(b, c)) return *status;
    progress(messages().get("cli_assembly_generated", {b.out.assembly}));
    if (b.opts.noLink) return 0;
    int status = linkExecutable(b, c, b.out.assembly);
    discardAssembly(b);
    if (status != 0) return status;
    if (b.opts.incremental) writeCacheRecord(b.out.cacheRecord, cacheKey(b, &c));
    return b.opts.runProgram ? runExecutable(b.out.executable) : 0;
}

} // namespace

int singleFilePipeline(const Options& opts) {
    if (opts.help || opts.input.empty()) return showUsage(opts);
    if (!sourceReadable(opts.input)) return fail(messages().get("cli_cannot_read_file", {opts.input}));
    Build b = planBuild(opts);
    if (std::string problem = outputProblem(opts, b.out); !problem.empty()) return fail(problem);
    if (upToDate(b)) return reuseExecutable(b);
    Compilation& c = keptCompilation();
    try {
        loadProgram(opts.input, opts.searchDirs, c);
        analyseProgram(opts.input, c);
        if (dumpRequested(opts)) return dumpIr(opts, c);
        if (std::optional<int> status = refuseTarget(opts)) return *status;
        requireEntryPoint(opts, c);
        if (std::optional<int> status = refuseNativeLibs(opts, c)) return *status;
        Options chosen = opts;
        const Backend backend = chooseBackend(chosen);
        Build built{chosen, b.out, b.sourceHash, false};
        switch (backend) {
        case Backend::Ir: return writeIr(built, c);
        case Backend::Llvm: return built.opts.target.empty() ? buildViaLlvm(built, c) : buildForTarget(built, c);
        case Backend::X64: break;
        }
        return buildNative(b, c);
    } catch (const CompileError& err) {
        return printCompileError(err, b);
    } catch (const std::bad_alloc&) {
        releaseKeptCompilations(); // room to report the failure
        throw;
    }
}

} // namespace zelk
