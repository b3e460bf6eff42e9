// The single-file pipeline: reads the source and runs the compiler's stages
// in order, one line each, from the incremental cache check to running the
// executable. Takes the parsed options, gives the exit status; every
// CompileError ends it with the error, the source line and a caret.
#include "driver/pipeline.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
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

// What this run writes. Every file is first written under a name of this
// run's own beside the output (createUniqueFile) and renamed to the name it
// keeps, or removed: concurrent builds of one source never meet, and only
// a file this run wrote is ever removed.
struct Build {
    const Options& opts;
    OutputPaths out;
    std::string sourceHash; // with --incremental
    std::string assembly;   // this run's own assembly file, until kept or removed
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

// A file of this run's own beside the output, with the extension; "" when
// none can be created there.
std::string scratchFile(const Build& b, const char* extension) { return createUniqueFile(b.out.scratch, extension); }

// Renames a finished temporary to the name it keeps; false, with the
// complaint and nothing left behind, when it cannot.
bool keep(const std::string& temp, const std::string& path) {
    if (moveIntoPlace(temp, path)) return true;
    fail(messages().get("cli_cannot_write_file", {path}));
    return false;
}

void discardAssembly(Build& b) {
    if (!b.assembly.empty()) removeFile(b.assembly);
    b.assembly.clear();
}

// The assembly goes to the name it keeps with --keep-asm or --no-link, else
// away; false when it cannot be kept.
bool settleAssembly(Build& b) {
    if (b.assembly.empty() || !keptAssembly(b.opts)) {
        discardAssembly(b);
        return true;
    }
    const std::string own = b.assembly;
    b.assembly.clear();
    return keep(own, b.out.assembly);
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
    return Build{opts, outputPaths(opts), hash, ""};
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
    return run({programPath(executable)}, Child::Program);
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

// The module goes to this run's own assembly file as it is generated; a
// failed generation leaves no file.
std::optional<int> writeAssembly(Build& b, Compilation& c) {
    const std::string shown = keptAssembly(b.opts) ? b.out.assembly : b.out.scratch + ".s";
    b.assembly = scratchFile(b, ".s");
    if (b.assembly.empty()) return fail(messages().get("cli_cannot_write_file", {shown}));
    try {
        Codegen codegen(*c.sem, b.opts.input, b.opts.debug);
        if (codegen.generateToFile(b.assembly)) return std::nullopt;
        discardAssembly(b);
        return fail(messages().get("cli_cannot_write_file", {shown}));
    } catch (const UnsupportedConstruct& unsupported) {
        // Placed, it reads as the compile errors do: with the line quoted.
        if (unsupported.line > 0) return printCompileError(CompileError(unsupported.line, 0, refusal(unsupported)), b);
        discardAssembly(b);
        return fail(refusal(unsupported));
    } catch (const InternalError& e) {
        discardAssembly(b);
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
        return fail(refusal(unsupported));
    } catch (const InternalError& e) {
        return fail(internalErrorText(e.what));
    }
}

// `produce` writes a file under this run's own name, with the extension;
// "" after the complaint, which begins with `what`, when it cannot. `shown`
// names the file for that complaint.
std::string emitScratch(const Build& b, const char* extension, const std::string& what, const std::string& shown,
                        const std::function<bool(const std::string&, std::string&)>& produce) {
    const std::string temp = scratchFile(b, extension);
    std::string error = messages().get("cli_cannot_write_file", {shown});
    if (!temp.empty() && produce(temp, error)) return temp;
    if (!temp.empty()) removeFile(temp);
    fail(what + error);
    return "";
}

int writeIr(const Build& b, Compilation& c) {
    std::string text;
    if (std::optional<int> status = generateIr(b, c, text)) return *status;
    const std::string path = dirOf(b.out.executable) + "/" + baseOf(b.opts.input) + ".ll";
    auto write = [&](const std::string& temp, std::string& error) {
        return llvmWriteTargetIr(text, temp, error, b.opts.target);
    };
    const std::string temp = emitScratch(b, ".ll", "backend LLVM: ", path, write);
    if (temp.empty() || !keep(temp, path)) return 1;
    progress(messages().get("cli_llvm_ir_generated", {path}));
    return 0;
}

// Through LLVM to an object of this run's own, linked with the runtime and
// removed; --no-link keeps it beside the executable instead.
int buildViaLlvm(Build& b, Compilation& c) {
    std::string text;
    if (std::optional<int> status = generateIr(b, c, text)) return *status;
    const std::string kept = dirOf(b.out.executable) + "/" + baseOf(b.opts.input) + ".tmp.o";
    auto emit = [&](const std::string& path, std::string& error) {
        return llvmEmitObjectFile(text, path, b.opts.optLevel, error, "");
    };
    const std::string object = emitScratch(b, ".o", "backend LLVM: ", kept, emit);
    if (object.empty()) return 1;
    if (b.opts.noLink) {
        if (!keep(object, kept)) return 1;
        progress(messages().get("cli_llvm_obj_generated", {kept, std::to_string(b.opts.optLevel)}));
        return 0;
    }
    const int status = linkExecutable(b, c, object);
    removeFile(object);
    if (status != 0) return status;
    return b.opts.runProgram ? runExecutable(b.out.executable) : 0;
}

// wasm-ld links the object into a module of this run's own, renamed into
// place when the link succeeded; ZELK_KEEP_OBJ keeps the object.
int linkWasm(const Build& b, const std::string& object, const std::string& stem) {
    const std::string module = stem + ".wasm";
    const std::string linked = scratchFile(b, ".wasm");
    const std::string wasmLd = findWasmLd();
    const int status = wasmLd.empty() || linked.empty() ? 127 : run(wasmLinkCommand(wasmLd, object, linked, b.opts.target.starts_with("wasm64")));
    if (std::getenv("ZELK_KEEP_OBJ") == nullptr) removeFile(object);
    else keep(object, stem + ".tmp.o");
    if (status != 0) {
        if (!linked.empty()) removeFile(linked);
        fail(messages().get("cli_wasm_link_failed", {std::to_string(status)}));
        return status;
    }
    if (!keep(linked, module)) return 1;
    progress(messages().get("cli_wasm_generated", {module, std::to_string(b.opts.optLevel)}));
    return 0;
}

// An object for another machine: a WebAssembly one is linked into a module
// by wasm-ld, any other is left unlinked. --no-link and --run have no
// effect here.
int buildForTarget(Build& b, Compilation& c) {
    std::string text;
    if (std::optional<int> status = generateIr(b, c, text)) return *status;
    const std::string& target = b.opts.target;
    const bool wasm = target.starts_with("wasm32") || target.starts_with("wasm64");
    const std::string stem = dirOf(b.out.executable) + "/" + baseOf(b.out.executable);
    const std::string cross = stem + ".cross.o";
    auto emit = [&](const std::string& path, std::string& error) {
        return llvmEmitObjectFile(text, path, b.opts.optLevel, error, target);
    };
    const std::string object = emitScratch(b, ".o", "backend LLVM (--target " + target + "): ", cross, emit);
    if (object.empty()) return 1;
    if (wasm) return linkWasm(b, object, stem);
    if (!keep(object, cross)) return 1;
    progress("object file '" + target + "' gerado em '" + cross + "' (-O" + std::to_string(b.opts.optLevel) +
             "; link cruzado fora de escopo no M10.5)");
    return 0;
}

// Generates, writes, links and runs through the x64 generator. The
// assembly is named only when it stays.
int buildNative(Build& b, Compilation& c) {
    if (std::optional<int> status = writeAssembly(b, c)) return *status;
    if (keptAssembly(b.opts)) progress(messages().get("cli_assembly_generated", {b.out.assembly}));
    if (b.opts.noLink) return settleAssembly(b) ? 0 : 1;
    int status = linkExecutable(b, c, b.assembly);
    if (!settleAssembly(b) && status == 0) status = 1;
    if (status != 0) return status;
    if (b.opts.incremental) writeCacheRecord(b.out.cacheRecord, cacheKey(b, &c));
    return b.opts.runProgram ? runExecutable(b.out.executable) : 0;
}

} // namespace

int singleFilePipeline(const Options& opts) {
    if (opts.help || opts.input.empty()) return showUsage(opts);
    if (std::string refusal = unknownBackend(opts.backend); !refusal.empty()) return fail(refusal);
    if (existsButNotFile(opts.input)) return fail(messages().get("cli_not_a_source_file", {opts.input}));
    if (!sourceReadable(opts.input)) return fail(messages().get("cli_cannot_read_file", {opts.input}));
    Build b = planBuild(opts);
    if (std::string problem = outputProblem(opts, b.out); !problem.empty()) return fail(problem);
    if (upToDate(b)) return reuseExecutable(b);
    Compilation& c = keptCompilation();
    try {
        loadProgram(opts.input, opts.searchDirs, c);
        analyseProgram(opts.input, c, opts.debug);
        if (dumpRequested(opts)) return dumpIr(opts, c);
        if (std::optional<int> status = refuseTarget(opts)) return *status;
        requireEntryPoint(opts, c);
        Options chosen = opts;
        const Backend backend = chooseBackend(chosen);
        Build built{chosen, b.out, b.sourceHash, ""};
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
