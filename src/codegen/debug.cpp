// Debug instrumentation of the x64 generator: the records of functions,
// variables and globals that a debug build keeps, the hooks called at
// function entry, at every new source line and at function exit, and the
// zelk_dbg_meta table that the runtime's debug agent reads. Both emission
// paths call these members; nothing here runs without the debug flag.
#include <algorithm>

#include "codegen/codegen.h"
#include "hir/int_policy.h"

namespace zelk {

void Codegen::dbgStartFunction(FunctionDecl* decl) {
    DbgFnMeta m;
    m.decl = decl;
    m.file = decl->sourceFile.empty() ? sourcePath : decl->sourceFile;
    dbgFunctions.push_back(std::move(m));
    dbgCurrentIndex = static_cast<int>(dbgFunctions.size()) - 1;
    lastMarkedLine = -1;
}

void Codegen::dbgEndFunction() {
    dbgCloseScopes(0);
    dbgCurrentIndex = -1;
}

// A local's scope begins at the next trap and lasts while the scope it is
// declared in (the innermost open one) is open.
void Codegen::dbgAddLocal(const std::string& name, const Type& type, int slot, bool byRef, bool isParam,
                          bool inFrameArray) {
    if (dbgFunctions.empty()) return;
    DbgFnMeta& f = dbgFunctions.back();
    f.locals.push_back({name, type, slot, byRef, isParam, inFrameArray, f.traps.size(), f.traps.size(), scopes.size()});
    f.open.push_back(f.locals.size() - 1);
}

void Codegen::dbgCloseScopes(size_t depth) {
    if (dbgFunctions.empty()) return;
    DbgFnMeta& f = dbgFunctions.back();
    while (!f.open.empty() && f.locals[f.open.back()].depth >= depth) {
        f.locals[f.open.back()].endTrap = f.traps.size();
        f.open.pop_back();
    }
}

void Codegen::dbgAddGlobal(const std::string& name, const Type& type, const std::string& location, int64_t tlsWord) {
    dbgGlobals.push_back({name, type, location, tlsWord});
}

void Codegen::emitDebugPrologue() {
    emit("movq $" + std::to_string(dbgCurrentIndex) + ", %r10");
    emitRuntimeCall("zelk_dbg_enter");
}

void Codegen::emitDebugEpilogue() { emitRuntimeCall("zelk_dbg_leave"); }

void Codegen::emitDebugTrap(int line) {
    emit("movq $" + std::to_string(line) + ", %rcx");
    emitRuntimeCall("zelk_dbg_trap");
    if (!dbgFunctions.empty()) dbgFunctions.back().traps.push_back(line);
}

// Numbers carry the width of the values a variable of the type holds, so
// that a debugger keeps written values within them: an integer's own width
// when its policy keeps it in range, else its whole word (an int without a
// policy holds any 64-bit value); a float's width; a character's when wider
// than a byte. A literal's width-less type is held in 64 bits.
std::string debugTypeName(const Type& t, bool nameMaps) {
    const std::string width = "<" + std::to_string(t.bits == 0 ? 64 : t.bits) + ">";
    const std::string held = "<" + std::to_string(domainOf(t).width) + ">";
    switch (t.kind) {
    case TypeKind::Int: return "int" + held;
    case TypeKind::UInt: return "uint" + held;
    case TypeKind::Float: return "float" + width;
    case TypeKind::Bool: return "bool";
    case TypeKind::Char: return t.bits == 16 || t.bits == 32 ? "char" + width : "char";
    case TypeKind::String: return "string";
    case TypeKind::Class: return "class:" + t.name;
    case TypeKind::Enum: return "enum:" + t.name;
    case TypeKind::Array: {
        std::string dims;
        const Type* level = &t;
        while (level->kind == TypeKind::Array) {
            dims += "[" + std::to_string(level->count) + "]";
            if (!level->elem) return "ptr" + dims;
            level = level->elem.get();
        }
        return debugTypeName(*level, nameMaps) + dims;
    }
    case TypeKind::List: return t.elem ? "list:" + debugTypeName(*t.elem, nameMaps) : "list";
    case TypeKind::Map:
        if (!nameMaps) return "ptr";
        return t.elem && t.elem2 ? "map:" + debugTypeName(*t.elem, true) + ":" + debugTypeName(*t.elem2, true) : "map";
    case TypeKind::Void:
    case TypeKind::Ptr:
    case TypeKind::Tuple:
    case TypeKind::Literal:
    case TypeKind::Module:
    case TypeKind::Option:
    case TypeKind::Result:
    case TypeKind::Task:
    case TypeKind::Channel:
    case TypeKind::Mutex:
    case TypeKind::Semaphore:
    case TypeKind::Event:
    case TypeKind::Barrier:
    case TypeKind::TypeParam:
    case TypeKind::Func:
    case TypeKind::Unresolved: return "ptr";
    }
    return "ptr";
}

std::string Codegen::dbgTypeName(const Type& t) { return debugTypeName(t, true); }

namespace {

// An .asciz operand that assembles to exactly these bytes.
std::string asciz(const std::string& bytes) {
    std::string out = ".asciz \"";
    for (char c : bytes) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

// "head" followed by " entry" for each entry, joined by commas.
template <typename Each>
void listLine(std::string& out, const std::string& head, size_t n, Each entry) {
    out += head;
    for (size_t i = 0; i < n; ++i) out += (i ? ", " : " ") + entry(i);
    out += '\n';
}

} // namespace

std::string Codegen::buildDbgMeta() const {
    const size_t fnCount = dbgFunctions.size(), gblCount = dbgGlobals.size();
    // With no function and no global the tables are left empty, classes too.
    const size_t clsCount = fnCount == 0 && gblCount == 0 ? 0 : semantic.classes.size();
    std::string out = ".globl zelk_dbg_meta\n";
    out += "zelk_dbg_meta: .quad " + std::to_string(fnCount) + ", .Ldbg_fns\n";
    out += "  .quad " + std::to_string(gblCount) + ", .Ldbg_globals\n";
    out += "  .quad " + std::to_string(clsCount) + ", .Ldbg_classes\n";
    if (fnCount == 0 && gblCount == 0) {
        // The header's labels still name something.
        out += ".Ldbg_fns:\n.Ldbg_globals:\n.Ldbg_classes: .quad 0\n";
        return out;
    }
    listLine(out, ".Ldbg_fns: .quad", fnCount, [](size_t i) { return ".Ldbg_fn" + std::to_string(i); });
    for (size_t i = 0; i < fnCount; ++i) {
        const DbgFnMeta& f = dbgFunctions[i];
        const std::string fi = ".Ldbg_fn" + std::to_string(i);
        out += fi + "_name: " + asciz(functionTitle(*f.decl)) + "\n";
        out += fi + "_file: " + asciz(f.file) + "\n";
        listLine(out, fi + "_locs: .quad", f.locals.size(), [&](size_t k) { return fi + "_loc" + std::to_string(k); });
        for (size_t k = 0; k < f.locals.size(); ++k) {
            const DbgVarMeta& v = f.locals[k];
            const std::string lk = fi + "_loc" + std::to_string(k);
            const int flags = 4 * v.inFrameArray + 2 * v.isParam + v.byRef;
            out += lk + ": .quad " + lk + "_n, " + lk + "_t, " + std::to_string(8 * int64_t{v.slot} + 8) + ", " +
                   std::to_string(flags) + "\n";
            out += lk + "_n: " + asciz(v.name) + "\n";
            out += lk + "_t: " + asciz(dbgTypeName(v.type)) + "\n";
        }
        listLine(out, fi + "_traps: .quad", f.traps.size(), [&](size_t k) { return std::to_string(f.traps[k]); });
        // Word 2: the scope table, two lines per local; 0 without locals.
        listLine(out, fi + "_scopes: .quad", f.locals.size(), [&](size_t k) {
            const auto [first, last] = debugScopeLines(f.traps, f.locals[k].firstTrap, f.locals[k].endTrap);
            return std::to_string(first) + ", " + std::to_string(last);
        });
        out += fi + ": .quad " + fi + "_name, " + fi + "_file, " + (f.locals.empty() ? "0" : fi + "_scopes") + ", " +
               std::to_string(f.locals.size()) + ", " + fi + "_locs, " + std::to_string(f.traps.size()) + ", " + fi +
               "_traps\n";
    }
    listLine(out, ".Ldbg_globals: .quad", gblCount, [](size_t j) { return ".Ldbg_gbl" + std::to_string(j); });
    // Ordinary globals first, then the thread-local ones, each by its word
    // in the thread's block.
    std::vector<const DbgGlobalMeta*> globals;
    for (const DbgGlobalMeta& g : dbgGlobals) globals.push_back(&g);
    std::stable_partition(globals.begin(), globals.end(), [](const DbgGlobalMeta* g) { return g->tlsWord < 0; });
    for (size_t j = 0; j < gblCount; ++j) {
        const DbgGlobalMeta& g = *globals[j];
        const std::string gj = ".Ldbg_gbl" + std::to_string(j);
        out += gj + "_n: " + asciz(g.name) + "\n";
        out += gj + "_t: " + asciz(dbgTypeName(g.type)) + "\n";
        out += gj + ": .quad " + gj + "_n, " + gj + "_t, " + std::to_string(g.tlsWord) + ", " + g.location + ", " +
               (g.type.kind == TypeKind::Array ? "1" : "0") + "\n";
    }
    if (clsCount == 0) {
        out += ".Ldbg_classes: .quad 0\n";
        return out;
    }
    listLine(out, ".Ldbg_classes: .quad", clsCount, [](size_t c) { return ".Ldbg_cls" + std::to_string(c); });
    size_t c = 0;
    for (const auto& [className, ci] : semantic.classes) {
        const std::string cc = ".Ldbg_cls" + std::to_string(c++);
        out += cc + "_n: " + asciz(className) + "\n";
        if (ci.fields.empty()) out += cc + "_f: .quad 0\n";
        else listLine(out, cc + "_f: .quad", ci.fields.size(), [&](size_t k) { return cc + "_fld" + std::to_string(k); });
        size_t k = 0;
        for (const auto& [fieldName, field] : ci.fields) {
            const std::string dk = cc + "_fld" + std::to_string(k++);
            out += dk + "_n: " + asciz(fieldName) + "\n";
            out += dk + "_t: " + asciz(dbgTypeName(field.type)) + "\n";
            // Word 3: flags; every field is held as a word here.
            out += dk + ": .quad " + dk + "_n, " + dk + "_t, " + std::to_string(field.offset) + ", 0\n";
        }
        out += cc + ": .quad " + cc + "_n, " + std::to_string(ci.fields.size()) + ", " + cc + "_f\n";
    }
    return out;
}

} // namespace zelk
