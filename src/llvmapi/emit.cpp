// llvmEmitObjectFile through LLVM 19's C interface: parse, verify, give
// generated code the Win64 convention on x86-64 hosts that are not Windows,
// run the default per-module pipeline with the target machine's cost model,
// and write the object file.
#include "llvmapi/llvmapi.h"

#include <llvm-c/Analysis.h>
#include <llvm-c/Core.h>
#include <llvm-c/Error.h>
#include <llvm-c/IRReader.h>
#include <llvm-c/Target.h>
#include <llvm-c/TargetMachine.h>
#include <llvm-c/Transforms/PassBuilder.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>
#include <mutex>

namespace zelk {

namespace {

// Project builds emit from several threads: the targets register once.
void initialiseTargets(bool all) {
    static std::once_flag x86, others;
    std::call_once(x86, [] {
        LLVMInitializeX86TargetInfo();
        LLVMInitializeX86Target();
        LLVMInitializeX86TargetMC();
        LLVMInitializeX86AsmPrinter();
    });
    if (!all) return;
    std::call_once(others, [] {
        LLVMInitializeAArch64TargetInfo();
        LLVMInitializeAArch64Target();
        LLVMInitializeAArch64TargetMC();
        LLVMInitializeAArch64AsmPrinter();
        LLVMInitializeWebAssemblyTargetInfo();
        LLVMInitializeWebAssemblyTarget();
        LLVMInitializeWebAssemblyTargetMC();
        LLVMInitializeWebAssemblyAsmPrinter();
    });
}

// Takes over an LLVM message: its text, or `fallback` when there is none.
std::string takeMessage(char* msg, const char* fallback) {
    std::string text = msg && *msg ? msg : fallback;
    if (msg) LLVMDisposeMessage(msg);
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
        if (layout) LLVMDisposeTargetData(layout);
        if (tm) LLVMDisposeTargetMachine(tm);
        if (triple) LLVMDisposeMessage(triple);
        if (mod) LLVMDisposeModule(mod);
        if (ctx) LLVMContextDispose(ctx);
    }
};

bool takesWin64(LLVMValueRef fn) {
    size_t len = 0;
    const char* name = LLVMGetValueName2(fn, &len);
    const std::string n(name, len);
    if (n.starts_with("llvm.")) return false;
    if (!LLVMIsDeclaration(fn)) return n != "main";
    return n.starts_with("zelk_");
}

// Generated functions and the runtime speak Win64 on every x86-64 host;
// main, the C library, native libraries and intrinsics keep the C
// convention. A call must use its callee's convention, or the optimiser
// turns it into unreachable.
void applyWin64Convention(LLVMModuleRef mod) {
    for (LLVMValueRef fn = LLVMGetFirstFunction(mod); fn; fn = LLVMGetNextFunction(fn))
        if (takesWin64(fn)) LLVMSetFunctionCallConv(fn, LLVMWin64CallConv);
    for (LLVMValueRef fn = LLVMGetFirstFunction(mod); fn; fn = LLVMGetNextFunction(fn))
        for (LLVMBasicBlockRef bb = LLVMGetFirstBasicBlock(fn); bb; bb = LLVMGetNextBasicBlock(bb))
            for (LLVMValueRef in = LLVMGetFirstInstruction(bb); in; in = LLVMGetNextInstruction(in)) {
                if (!LLVMIsACallInst(in)) continue;
                LLVMValueRef callee = LLVMGetCalledValue(in);
                if (LLVMIsAFunction(callee)) {
                    if (takesWin64(callee)) LLVMSetInstructionCallConv(in, LLVMWin64CallConv);
                } else {
                    LLVMSetInstructionCallConv(in, LLVMWin64CallConv); // a function value
                }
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
    for (LLVMValueRef fn = LLVMGetFirstFunction(mod); fn; fn = LLVMGetNextFunction(fn)) {
        size_t len = 0;
        const char* name = LLVMGetValueName2(fn, &len);
        const std::string n(name, len);
        if (LLVMIsDeclaration(fn) || n.empty() || n == "main") continue;
        fns.push_back({fn, n});
        ++counts[baseName(n)];
    }
    static const char kKey[] = "wasm-export-name";
    for (const auto& [fn, n] : fns) {
        const std::string base = baseName(n);
        const std::string& value = counts[base] == 1 ? base : n;
        LLVMAttributeRef a = LLVMCreateStringAttribute(ctx, kKey, sizeof kKey - 1, value.c_str(),
                                                       static_cast<unsigned>(value.size()));
        LLVMAddAttributeAtIndex(fn, LLVMAttributeFunctionIndex, a);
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
    LLVMPassBuilderOptionsRef opts = LLVMCreatePassBuilderOptions();
    LLVMErrorRef e = LLVMRunPasses(r.mod, pipeline.c_str(), r.tm, opts);
    LLVMDisposePassBuilderOptions(opts);
    if (e) {
        char* msg = LLVMGetErrorMessage(e);
        err = std::string("passes falharam: ") + (msg ? msg : "exceção desconhecida");
        if (msg) LLVMDisposeErrorMessage(msg);
        return false;
    }
    char* msg = nullptr;
    if (LLVMVerifyModule(r.mod, LLVMReturnStatusAction, &msg)) {
        err = takeMessage(msg, "IR inválido após otimização");
        return false;
    }
    if (msg) LLVMDisposeMessage(msg);
    return true;
}

bool emit(const std::string& ir, const std::string& objPath, int optLevel, std::string& err,
          const std::string& tripleArg) {
    initialiseTargets(!tripleArg.empty());
    Resources r;
    r.ctx = LLVMContextCreate();
    if (!r.ctx) return err = "LLVMContextCreate falhou", false;
    LLVMMemoryBufferRef buf = LLVMCreateMemoryBufferWithMemoryRangeCopy(ir.data(), ir.size(), "zelk.ll");
    if (!buf) return err = "falha ao criar memory buffer do IR", false;
    char* msg = nullptr;
    if (LLVMParseIRInContext(r.ctx, buf, &r.mod, &msg)) { // takes the buffer over
        r.mod = nullptr;
        return err = takeMessage(msg, "falha ao parsear o IR"), false;
    }
    if (LLVMVerifyModule(r.mod, LLVMReturnStatusAction, &msg)) return err = takeMessage(msg, "IR inválido"), false;
    if (msg) LLVMDisposeMessage(msg);
    msg = nullptr;
    r.triple = tripleArg.empty() ? LLVMGetDefaultTargetTriple() : LLVMNormalizeTargetTriple(tripleArg.c_str());
    if (!r.triple || !*r.triple) return err = "triple inválida: '" + tripleArg + "'", false;
    LLVMSetTarget(r.mod, r.triple);
    LLVMTargetRef target = nullptr;
    if (LLVMGetTargetFromTriple(r.triple, &target, &msg))
        return err = takeMessage(msg, "target não encontrado para a triple") + " ('" + tripleArg + "')", false;
    if (msg) LLVMDisposeMessage(msg);
    msg = nullptr;
    if (isX86NonWindows(r.triple)) applyWin64Convention(r.mod);
    const std::string normal = r.triple;
    if (normal.starts_with("wasm32") || normal.starts_with("wasm64")) setWasmExportNames(r.ctx, r.mod);
    r.tm = LLVMCreateTargetMachine(target, r.triple, "", "", codeGenLevel(optLevel), LLVMRelocDefault,
                                   LLVMCodeModelDefault);
    if (!r.tm) return err = std::string("LLVMCreateTargetMachine falhou para a triple '") + r.triple + "'", false;
    r.layout = LLVMCreateTargetDataLayout(r.tm);
    char* layoutText = LLVMCopyStringRepOfTargetData(r.layout);
    LLVMSetDataLayout(r.mod, layoutText);
    LLVMDisposeMessage(layoutText);
    if (optLevel > 0 && !optimise(r, optLevel, err)) return false;
    if (LLVMTargetMachineEmitToFile(r.tm, r.mod, const_cast<char*>(objPath.c_str()), LLVMObjectFile, &msg)) {
        std::remove(objPath.c_str());
        return err = takeMessage(msg, "falha ao emitir o object file"), false;
    }
    if (msg) LLVMDisposeMessage(msg);
    return true;
}

} // namespace

bool llvmEmitObjectFile(const std::string& ir, const std::string& objPath, int optLevel, std::string& err,
                        const std::string& triple) {
    try {
        std::string message;
        if (emit(ir, objPath, optLevel, message, triple)) return true;
        err = message;
        return false;
    } catch (...) {
        err = "falha ao emitir o object file";
        return false;
    }
}

} // namespace zelk
