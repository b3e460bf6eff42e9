// llvmEmitObjectFile through LLVM 19's C interface: parse, verify, give
// generated code the Win64 convention on x86-64 hosts that are not Windows,
// run the default per-module pipeline with the target machine's cost model,
// and write the object file from memory. libLLVM is opened on the first
// call, so runs that never reach the LLVM back end do not map and relocate
// it.
#include "llvmapi/llvmapi.h"

#include <llvm-c/Analysis.h>
#include <llvm-c/Core.h>
#include <llvm-c/Error.h>
#include <llvm-c/IRReader.h>
#include <llvm-c/Target.h>
#include <llvm-c/TargetMachine.h>
#include <llvm-c/Transforms/PassBuilder.h>

#include <dlfcn.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/files.h"

// The leak checker tracks the thread-local blocks of libraries opened at run
// time, libLLVM's among them, wrongly (it reads a garbage range and faults
// at exit); thread-local roots are left out of its scan instead. The
// process's own thread-local data is released before the check runs. The
// block the dynamic loader allocates for libLLVM's thread-local data in the
// main thread, which lives to the end, is taken out of the check by its
// address (ignoreLibraryTls): a suppression would have the checker read the
// debug information of the sanitizer's own library at every exit to match
// it. Those of other threads are suppressed by the loader's module name
// (the checker's own suppression names the loader's functions, which only
// its debug symbols can tell). Quietly, so standard error stays the
// program's.
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
extern "C" const char* __lsan_default_options() { return "use_tls=0:print_suppressions=0"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:ld-linux-x86-64.so.2\n"; }
#endif

namespace zelk {

namespace {

// The library's functions, resolved by name when it is opened.
struct LlvmLibrary {
#define ZELK_LLVM_FN(name) decltype(&::LLVM##name) name = nullptr;
#include "llvmapi/llvm_functions.def"
#undef ZELK_LLVM_FN
};

LlvmLibrary lib;
void* libHandle = nullptr;

// The calling thread's block of libLLVM's thread-local data, once the
// library made it, leaves the leak check (see above).
void ignoreLibraryTls() {
#if defined(__SANITIZE_ADDRESS__)
    void* block = nullptr;
    if (libHandle && dlinfo(libHandle, RTLD_DI_TLS_DATA, &block) == 0 && block) __lsan_ignore_object(block);
#endif
}

// ZELK_LLVM_LIBRARY names another library file; otherwise the file name of
// the library the build found is searched as the loader would, then its
// full path.
std::string openLibrary() {
    std::vector<std::string> candidates;
    if (const char* chosen = std::getenv("ZELK_LLVM_LIBRARY"); chosen && *chosen) {
        candidates.push_back(chosen);
    } else {
        candidates.push_back(ZELK_LLVM_LIBRARY_NAME);
        candidates.push_back(ZELK_LLVM_LIBRARY_PATH);
    }
    void* handle = nullptr;
    std::string why, opened;
    for (const std::string& c : candidates) {
        handle = dlopen(c.c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (handle) {
            opened = c;
            break;
        }
        if (why.empty()) why = dlerror();
    }
    if (!handle) return "cannot load the LLVM 19 library (" + why + ")";
    libHandle = handle;
#define ZELK_LLVM_FN(name)                                                                             \
    lib.name = reinterpret_cast<decltype(lib.name)>(dlsym(handle, "LLVM" #name));                       \
    if (!lib.name) return "the LLVM library '" + opened + "' lacks LLVM" #name;
#include "llvmapi/llvm_functions.def"
#undef ZELK_LLVM_FN
    return "";
}

// Opens the library once for the whole process (project builds emit from
// several threads); "" when it is ready, else why it is not.
const std::string& loadLibrary() {
    static const std::string failure = openLibrary();
    return failure;
}

// Project builds emit from several threads: the targets register once.
void initialiseTargets(bool all) {
    static std::once_flag x86, others;
    std::call_once(x86, [] {
        lib.InitializeX86TargetInfo();
        lib.InitializeX86Target();
        lib.InitializeX86TargetMC();
        lib.InitializeX86AsmPrinter();
        lib.InitializeX86AsmParser(); // inline assembly of unoptimised code
    });
    if (!all) return;
    std::call_once(others, [] {
        lib.InitializeAArch64TargetInfo();
        lib.InitializeAArch64Target();
        lib.InitializeAArch64TargetMC();
        lib.InitializeAArch64AsmPrinter();
        lib.InitializeWebAssemblyTargetInfo();
        lib.InitializeWebAssemblyTarget();
        lib.InitializeWebAssemblyTargetMC();
        lib.InitializeWebAssemblyAsmPrinter();
    });
}

// Takes over an LLVM message: its text, or `fallback` when there is none.
std::string takeMessage(char* msg, const char* fallback) {
    std::string text = msg && *msg ? msg : fallback;
    if (msg) lib.DisposeMessage(msg);
    return text;
}

// What one call creates, released in reverse order whatever happens.
struct Resources {
    LLVMContextRef ctx = nullptr;
    LLVMModuleRef mod = nullptr;
    char* triple = nullptr;
    LLVMTargetMachineRef tm = nullptr;
    LLVMTargetDataRef layout = nullptr;
    ~Resources() {
        if (layout) lib.DisposeTargetData(layout);
        if (tm) lib.DisposeTargetMachine(tm);
        if (triple) lib.DisposeMessage(triple);
        if (mod) lib.DisposeModule(mod);
        if (ctx) lib.ContextDispose(ctx);
    }
};

bool takesWin64(LLVMValueRef fn) {
    size_t len = 0;
    const char* name = lib.GetValueName2(fn, &len);
    const std::string n(name, len);
    if (n.starts_with("llvm.")) return false;
    if (!lib.IsDeclaration(fn)) return n != "main";
    return n.starts_with("zelk_");
}

// Generated functions and the runtime speak Win64 on every x86-64 host;
// main, the C library, native libraries and intrinsics keep the C
// convention. A call must use its callee's convention, or the optimiser
// turns it into unreachable.
void applyWin64Convention(LLVMModuleRef mod) {
    for (LLVMValueRef fn = lib.GetFirstFunction(mod); fn; fn = lib.GetNextFunction(fn))
        if (takesWin64(fn)) lib.SetFunctionCallConv(fn, LLVMWin64CallConv);
    for (LLVMValueRef fn = lib.GetFirstFunction(mod); fn; fn = lib.GetNextFunction(fn))
        for (LLVMBasicBlockRef bb = lib.GetFirstBasicBlock(fn); bb; bb = lib.GetNextBasicBlock(bb))
            for (LLVMValueRef in = lib.GetFirstInstruction(bb); in; in = lib.GetNextInstruction(in)) {
                if (!lib.IsACallInst(in)) continue;
                LLVMValueRef callee = lib.GetCalledValue(in);
                if (lib.IsAFunction(callee)) {
                    if (takesWin64(callee)) lib.SetInstructionCallConv(in, LLVMWin64CallConv);
                } else {
                    lib.SetInstructionCallConv(in, LLVMWin64CallConv); // a function value
                }
            }
}

// Argument words a function of the host's C convention takes on the
// stack: integers and pointers past the sixth, floats of every width past
// the eighth. A 128-bit integer takes two registers, or two words and the
// one that may align them, and a 128-bit float one vector register, or the
// same three words (the runtime's entry copies words, so a word too many
// costs nothing).
int64_t hostStackWords(LLVMTypeRef fnType) {
    const unsigned n = lib.CountParamTypes(fnType);
    std::vector<LLVMTypeRef> params(n);
    if (n) lib.GetParamTypes(fnType, params.data());
    int ints = 0, floats = 0;
    int64_t words = 0;
    for (LLVMTypeRef t : params) {
        const LLVMTypeKind kind = lib.GetTypeKind(t);
        if (kind == LLVMHalfTypeKind || kind == LLVMFloatTypeKind || kind == LLVMDoubleTypeKind ||
            kind == LLVMFP128TypeKind) {
            if (floats < 8) ++floats;
            else words += kind == LLVMFP128TypeKind ? 3 : 1;
        } else if (kind == LLVMIntegerTypeKind && lib.GetIntTypeWidth(t) > 64) {
            if (ints <= 4) ints += 2;
            else words += 3;
        } else {
            if (ints < 6) ++ints;
            else ++words;
        }
    }
    return words;
}

// Functions of native libraries (the declarations the IR marks
// "zelk-extern") are called through the runtime's entry for them, which
// parks the thread for the collector while they run: each declaration
// becomes a thunk in the module's assembly that loads the function and its
// stack words and jumps to the entry.
void routeExternCalls(LLVMModuleRef mod) {
    static const char kKey[] = "zelk-extern";
    std::string thunks;
    for (LLVMValueRef fn = lib.GetFirstFunction(mod); fn; fn = lib.GetNextFunction(fn)) {
        if (!lib.IsDeclaration(fn) ||
            !lib.GetStringAttributeAtIndex(fn, LLVMAttributeFunctionIndex, kKey, sizeof kKey - 1))
            continue;
        size_t len = 0;
        const char* name = lib.GetValueName2(fn, &len);
        const std::string target(name, len);
        const std::string thunk = "zelk.c." + target;
        const int64_t words = hostStackWords(lib.GlobalGetValueType(fn));
        lib.SetValueName2(fn, thunk.data(), thunk.size());
        thunks += ".p2align 4\n" + thunk + ":\n  leaq " + target + "(%rip), %r11\n  movl $" + std::to_string(words) +
                  ", %r10d\n  jmp zelk_c_call\n";
    }
    if (thunks.empty()) return;
    const std::string text = ".pushsection .text\n" + thunks + ".popsection\n";
    lib.AppendModuleInlineAsm(mod, text.data(), text.size());
}

// Every generated function but main checks at its entry that its frame
// fits above the limit of the stack it runs on: LLVM's split-stack
// prologue compares with the thread control block's word at %fs:0x70 and
// calls __morestack, as the x64 generator's check does (the runtime holds
// the limit there while a thread runs a task stack, which has no guard
// page, and 0 elsewhere).
void addStackChecks(LLVMContextRef ctx, LLVMModuleRef mod) {
    static const char kKey[] = "split-stack";
    for (LLVMValueRef fn = lib.GetFirstFunction(mod); fn; fn = lib.GetNextFunction(fn)) {
        size_t len = 0;
        const char* name = lib.GetValueName2(fn, &len);
        if (lib.IsDeclaration(fn) || std::string_view(name, len) == "main") continue;
        LLVMAttributeRef check = lib.CreateStringAttribute(ctx, kKey, sizeof kKey - 1, "", 0);
        lib.AddAttributeAtIndex(fn, LLVMAttributeFunctionIndex, check);
    }
}

// A function `f.2` is exported as `f` when no other function has that base
// name; `main` keeps its own export.
void setWasmExportNames(LLVMContextRef ctx, LLVMModuleRef mod) {
    auto baseName = [](const std::string& n) {
        const size_t dot = n.rfind('.');
        if (dot == std::string::npos || dot + 1 == n.size()) return n;
        for (size_t i = dot + 1; i < n.size(); ++i)
            if (n[i] < '0' || n[i] > '9') return n;
        return n.substr(0, dot);
    };
    std::vector<std::pair<LLVMValueRef, std::string>> fns;
    std::map<std::string, int> counts;
    for (LLVMValueRef fn = lib.GetFirstFunction(mod); fn; fn = lib.GetNextFunction(fn)) {
        size_t len = 0;
        const char* name = lib.GetValueName2(fn, &len);
        const std::string n(name, len);
        if (lib.IsDeclaration(fn) || n.empty() || n == "main") continue;
        fns.push_back({fn, n});
        ++counts[baseName(n)];
    }
    static const char kKey[] = "wasm-export-name";
    for (const auto& [fn, n] : fns) {
        const std::string base = baseName(n);
        const std::string& value = counts[base] == 1 ? base : n;
        LLVMAttributeRef a = lib.CreateStringAttribute(ctx, kKey, sizeof kKey - 1, value.c_str(),
                                                       static_cast<unsigned>(value.size()));
        lib.AddAttributeAtIndex(fn, LLVMAttributeFunctionIndex, a);
    }
}

bool isX86NonWindows(const std::string& triple) {
    return triple.starts_with("x86_64") && triple.find("windows") == std::string::npos &&
           triple.find("mingw") == std::string::npos && triple.find("win32") == std::string::npos;
}

LLVMCodeGenOptLevel codeGenLevel(int optLevel) {
    if (optLevel <= 0) return LLVMCodeGenLevelNone;
    if (optLevel == 1) return LLVMCodeGenLevelLess;
    if (optLevel == 2) return LLVMCodeGenLevelDefault;
    return LLVMCodeGenLevelAggressive;
}

bool optimise(Resources& r, int optLevel, std::string& err) {
    const std::string pipeline = "default<O" + std::to_string(optLevel > 3 ? 3 : optLevel) + ">";
    LLVMPassBuilderOptionsRef opts = lib.CreatePassBuilderOptions();
    LLVMErrorRef e = lib.RunPasses(r.mod, pipeline.c_str(), r.tm, opts);
    lib.DisposePassBuilderOptions(opts);
    if (e) {
        char* msg = lib.GetErrorMessage(e);
        err = std::string("passes falharam: ") + (msg ? msg : "exceção desconhecida");
        if (msg) lib.DisposeErrorMessage(msg);
        return false;
    }
    char* msg = nullptr;
    if (lib.VerifyModule(r.mod, LLVMReturnStatusAction, &msg)) {
        err = takeMessage(msg, "IR inválido após otimização");
        return false;
    }
    if (msg) lib.DisposeMessage(msg);
    return true;
}

// Parses and verifies the IR, then gives it its target: the triple (the
// host's when `tripleArg` is ""), the Win64 convention of generated code,
// the calls of native libraries through the runtime and the stack checks on
// x86-64 hosts that are not Windows, WebAssembly export names, a target
// machine and its data layout.
bool prepare(Resources& r, const std::string& ir, int optLevel, std::string& err, const std::string& tripleArg) {
    initialiseTargets(!tripleArg.empty());
    r.ctx = lib.ContextCreate();
    if (!r.ctx) return err = "LLVMContextCreate falhou", false;
    LLVMMemoryBufferRef buf = lib.CreateMemoryBufferWithMemoryRangeCopy(ir.data(), ir.size(), "zelk.ll");
    if (!buf) return err = "falha ao criar memory buffer do IR", false;
    char* msg = nullptr;
    if (lib.ParseIRInContext(r.ctx, buf, &r.mod, &msg)) { // takes the buffer over
        r.mod = nullptr;
        return err = takeMessage(msg, "falha ao parsear o IR"), false;
    }
    if (lib.VerifyModule(r.mod, LLVMReturnStatusAction, &msg)) return err = takeMessage(msg, "IR inválido"), false;
    if (msg) lib.DisposeMessage(msg);
    msg = nullptr;
    // The parser names the module after the buffer; keep the program's name.
    size_t nameLen = 0;
    const char* source = lib.GetSourceFileName(r.mod, &nameLen);
    if (source && nameLen) lib.SetModuleIdentifier(r.mod, source, nameLen);
    r.triple = tripleArg.empty() ? lib.GetDefaultTargetTriple() : lib.NormalizeTargetTriple(tripleArg.c_str());
    if (!r.triple || !*r.triple) return err = "triple inválida: '" + tripleArg + "'", false;
    lib.SetTarget(r.mod, r.triple);
    LLVMTargetRef target = nullptr;
    if (lib.GetTargetFromTriple(r.triple, &target, &msg))
        return err = takeMessage(msg, "target não encontrado para a triple") + " ('" + tripleArg + "')", false;
    if (msg) lib.DisposeMessage(msg);
    if (isX86NonWindows(r.triple)) {
        applyWin64Convention(r.mod);
        routeExternCalls(r.mod);
        addStackChecks(r.ctx, r.mod);
    }
    const std::string normal = r.triple;
    if (normal.starts_with("wasm32") || normal.starts_with("wasm64")) setWasmExportNames(r.ctx, r.mod);
    r.tm = lib.CreateTargetMachine(target, r.triple, "", "", codeGenLevel(optLevel), LLVMRelocDefault,
                                   LLVMCodeModelDefault);
    if (!r.tm) return err = std::string("LLVMCreateTargetMachine falhou para a triple '") + r.triple + "'", false;
    r.layout = lib.CreateTargetDataLayout(r.tm);
    char* layoutText = lib.CopyStringRepOfTargetData(r.layout);
    lib.SetDataLayout(r.mod, layoutText);
    lib.DisposeMessage(layoutText);
    return true;
}

// LLVM's file streams end the process on a failed write (a full disk), so
// the bytes come from memory and are written here; a failure says why and
// leaves no file.
bool writeOutput(const std::string& path, std::string_view bytes, const char* what, std::string& err) {
    errno = 0;
    if (writeFile(path, bytes)) return true;
    const int why = errno;
    removeFile(path);
    err = std::string("falha ao gravar ") + what + (why ? std::string(": ") + std::strerror(why) : "");
    return false;
}

bool emit(const std::string& ir, const std::string& objPath, int optLevel, std::string& err,
          const std::string& tripleArg) {
    Resources r;
    if (!prepare(r, ir, optLevel, err, tripleArg)) return false;
    if (optLevel > 0 && !optimise(r, optLevel, err)) return false;
    char* msg = nullptr;
    LLVMMemoryBufferRef object = nullptr;
    if (lib.TargetMachineEmitToMemoryBuffer(r.tm, r.mod, LLVMObjectFile, &msg, &object))
        return err = takeMessage(msg, "falha ao emitir o object file"), false;
    if (msg) lib.DisposeMessage(msg);
    const bool written = writeOutput(
        objPath, std::string_view(lib.GetBufferStart(object), lib.GetBufferSize(object)), "o object file", err);
    lib.DisposeMemoryBuffer(object);
    return written;
}

bool print(const std::string& ir, const std::string& llPath, std::string& err, const std::string& tripleArg) {
    Resources r;
    if (!prepare(r, ir, 0, err, tripleArg)) return false;
    char* text = lib.PrintModuleToString(r.mod);
    const bool written = writeOutput(llPath, text ? text : "", "o IR", err);
    if (text) lib.DisposeMessage(text);
    return written;
}

// Runs one of the above with the library loaded; LLVM's own exceptions end
// as a failure with `fallback`.
template <class Step>
bool withLibrary(std::string& err, const char* fallback, Step&& step) {
    try {
        if (const std::string& failure = loadLibrary(); !failure.empty()) {
            err = failure;
            return false;
        }
        std::string message;
        const bool done = step(message);
        ignoreLibraryTls();
        if (!done) err = message;
        return done;
    } catch (...) {
        err = fallback;
        return false;
    }
}

} // namespace

bool llvmEmitObjectFile(const std::string& ir, const std::string& objPath, int optLevel, std::string& err,
                        const std::string& triple) {
    return withLibrary(err, "falha ao emitir o object file",
                       [&](std::string& message) { return emit(ir, objPath, optLevel, message, triple); });
}

bool llvmWriteTargetIr(const std::string& ir, const std::string& llPath, std::string& err,
                       const std::string& triple) {
    return withLibrary(err, "falha ao gravar o IR",
                       [&](std::string& message) { return print(ir, llPath, message, triple); });
}

} // namespace zelk
