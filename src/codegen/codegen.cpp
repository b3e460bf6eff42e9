// The x64 generator's module level: which functions are emitted in which
// order, the shared label and symbol helpers, and the layout of the returned
// assembly text (sections, exception head, debug record, float limits).
#include "codegen/codegen.h"

#include <cstdio>
#include <cstdlib>

namespace zelk {

Codegen::Codegen(Semantic& sem, const std::string& path, bool dbg)
    : semantic(sem), sourcePath(path), debug(dbg) {
    const char* ast = std::getenv("ZELK_X64_AST");
    fromSyntaxTree = ast && std::string_view(ast) == "1";
}

Codegen::~Codegen() = default;

void Codegen::unsupported(const std::string& catalogKey) { throw UnsupportedConstruct{catalogKey}; }

std::string Codegen::newLabel(const std::string& prefix) {
    return ".L" + prefix + "_" + std::to_string(labelCounter++);
}

// The code text since the last flush goes through the peephole into the
// finished text: one function at a time, while it is still in the cache.
void Codegen::flushText() {
    peepholeInto(finishedText, text);
    text.clear();
    // A piece small enough to stay in the cache goes out at once: the
    // module's memory is touched once and reused.
    constexpr size_t kPieceBytes = size_t{1} << 20;
    if (finishedText.size() >= kPieceBytes) {
        (*sink)(finishedText);
        finishedText.clear();
    }
}

void Codegen::emit(std::string& out, std::string_view line) {
    out.append(line);
    out.push_back('\n');
}

// Scopes of the function first, innermost first; then the globals.
Codegen::Local* Codegen::findLocal(const std::string& name) {
    for (auto it = scopes.rbegin(); it != scopes.rend(); ++it) {
        auto f = it->find(name);
        if (f != it->end()) return &f->second;
    }
    auto g = globalLocals.find(name);
    return g == globalLocals.end() ? nullptr : &g->second;
}

const std::string& Codegen::fnLabel(FunctionDecl* decl) {
    auto it = fnLabelCache.find(decl);
    if (it != fnLabelCache.end()) return it->second;
    std::string sym;
    const std::string count = std::to_string(decl->params.size());
    if (decl->isExtern) sym = decl->name;
    else if (decl->isEntryPoint) sym = "main";
    else if (decl->isMethod) sym = "_zelk_" + decl->className + "_" + decl->name + "_" + count;
    else sym = "_zelk_" + decl->name + "_" + count;
    return fnLabelCache.emplace(decl, std::move(sym)).first->second;
}

bool Codegen::hasHir() const { return !semantic.hir.functions.empty(); }

void Codegen::generateFunctionFromHir(HirFunction& fn) {
    if (!fn.decl) return;
    if (fn.body) genFunctionHir(fn.decl, fn.body.get());
    else genFunction(fn.decl);
}

void Codegen::generateFunctionsFromHir() {
    std::set<const FunctionDecl*> emitted;
    for (HirFunction& fn : semantic.hir.functions) {
        FunctionDecl* d = fn.decl;
        if (!d || !d->typeParams.empty()) continue;
        if (d->isMethod) {
            auto ci = semantic.classes.find(d->className);
            if (ci != semantic.classes.end() && ci->second.isGeneric) continue;
        }
        emitted.insert(d);
        generateFunctionFromHir(fn);
    }
    genPendingHirTasks();
    for (const FunctionInfo& fi : semantic.functions)
        if (fi.decl && !emitted.count(fi.decl)) genFunction(fi.decl);
    genPendingAstBodies();
}

// Task and lambda bodies met while either kind is emitted, until none is
// left.
void Codegen::genPendingAstBodies() {
    while (!pendingAstTasks.empty() || !pendingAstLambdas.empty()) {
        genPendingAstTasks();
        genPendingAstLambdas();
    }
}

// `main` comes last: it waits for the tasks at its exit when any function
// or task starts one.
void Codegen::generateFunctionsFromAst() {
    FunctionDecl* entry = nullptr;
    for (const FunctionInfo& fi : semantic.functions) {
        FunctionDecl* d = fi.decl;
        if (!d || !d->typeParams.empty()) continue;
        if (d->isMethod) {
            auto ci = semantic.classes.find(d->className);
            if (ci != semantic.classes.end() && ci->second.isGeneric) continue;
        }
        if (d->isEntryPoint && !entry) entry = d;
        else genFunction(d);
    }
    genPendingAstBodies();
    if (entry) genFunction(entry);
    genPendingAstBodies();
}

void Codegen::generateFunctions() {
    if (hasHir() && !fromSyntaxTree) generateFunctionsFromHir();
    else generateFunctionsFromAst();
}

std::string Codegen::generate() {
    std::string out;
    generate([&out](std::string_view piece) { out += piece; });
    return out;
}

bool Codegen::generateToFile(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool written = true;
    try {
        generate([&](std::string_view piece) {
            written = written && std::fwrite(piece.data(), 1, piece.size(), f) == piece.size();
        });
    } catch (...) {
        std::fclose(f);
        std::remove(path.c_str());
        throw;
    }
    written = std::fclose(f) == 0 && written;
    if (!written) std::remove(path.c_str());
    return written;
}

void Codegen::generate(const std::function<void(std::string_view)>& out) {
    // Words of 64 bits hold every value here; a wider integer would lose its
    // high bits.
    if (const Semantic::WideIntegerUse& wide = semantic.wideInteger; !wide.type.empty())
        throw UnsupportedConstruct{"cli_construct_wide_integer_x64", wide.file, wide.line, {wide.type}};
    sink = &out;
    finishedText.reserve((size_t{1} << 20) + (size_t{1} << 16));
    finishedText.assign(".section .text\n");
    tls = threadLocalLayout(semantic);
    for (VarDecl* g : semantic.globals) {
        Local l;
        l.type = g->type;
        l.policy = g->storage;
        l.isGlobal = true;
        l.globalLabel = ".Lg_" + g->name;
        auto word = tls.offsets.find(g->name);
        l.tlsOffset = word == tls.offsets.end() ? -1 : word->second;
        l.isAtomic = g->isAtomic;
        globalLocals[g->name] = l;
        genGlobal(g);
    }
    for (const auto& [name, ci] : semantic.classes)
        if (ci.hasVirtuals && !ci.isGeneric && !(ci.decl && ci.decl->isInterface)) emitVirtualTable(name);
    for (const auto& [name, ci] : semantic.classes) {
        if (ci.isGeneric || (ci.decl && ci.decl->isInterface)) continue;
        if (!ci.fields.empty() || !ci.baseName.empty()) emitClassDesc(name, ci);
    }
    joinAtExit = programSpawns();
    generateFunctions();
    emitCatchTables();
    if (debug) {
        data += buildDbgMeta();
    } else {
        emit(data, ".globl zelk_dbg_meta");
        emit(data, "zelk_dbg_meta: .quad 0, 0");
        emit(data, "  .quad 0, 0");
        emit(data, "  .quad 0, 0");
    }
    emit(data, ".align 8");
    emit(data, ".Lflt_max: .quad 0x47EFFFFFE0000000");
    emit(data, ".Lflt_min: .quad 0xC7EFFFFFE0000000");
    emit(data, ".Ldbl_max: .quad 0x7FEFFFFFFFFFFFFF");
    emit(data, ".Ldbl_min: .quad 0xFFEFFFFFFFFFFFFF");
    emit(data, ".Lhalf_max: .quad 0x40EFFC0000000000");
    emit(data, ".Lhalf_min: .quad 0xC0EFFC0000000000");

    flushText();
    if (usesHalfRounding) emitHalfRounding(finishedText);
    if (usesHalfWidth) emitHalfWidth(finishedText);
    out(finishedText);
    finishedText = std::string();
    if (!data.empty()) {
        out("\n.section .data\n");
        out(data);
    }
    if (!rdata.empty()) {
        out("\n.section .rodata\n");
        out(rdata);
    }
    out("\n.section .rodata\n");
    out(".Lstr_abi_mismatch: .asciz \"ZE-LK runtime ABI mismatch (compilado com 100, esperado pelo runtime)\\n\"\n");
    out(".section .note.GNU-stack,\"\",@progbits\n");
    sink = nullptr;
}

} // namespace zelk
