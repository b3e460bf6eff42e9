// Debug builds through LLVM: every function keeps a debugger frame, one
// 64-bit word per variable (a parameter, or one declaration of a local)
// into which each store to it is mirrored, and below the words the address
// of each variable the agent reads and writes in place (its home); the
// function registers the frame with the runtime's agent on entry and
// removes it on exit, calls the trap hook before each statement of a new
// line, and the module carries the zelk_dbg_meta tables, with the lines
// where each local is live. Without debugMode nothing here writes anything.
#include "irgen/irgen.h"

#include <algorithm>

#include "codegen/codegen_api.h"

namespace zelk {

namespace {

// Local flags of the tables: by reference, parameter, a copy the agent
// reads and never writes, a variable with a home, and one reached in place
// (by reference or through its home) at the width of its type rather than
// as a word.
constexpr int64_t kFlagIndirect = 1, kFlagParam = 2, kFlagCopy = 8, kFlagHomed = 16, kFlagSized = 32;

bool isFloatIrType(const std::string& t) { return t == "half" || t == "float" || t == "double" || t == "fp128"; }

// How the agent reaches a variable in place: 0 as a word of its own form,
// kFlagSized at the width it takes from the type text (bool a byte, char
// and float as wide as their type says), -1 not at all (an integer wider
// than a word).
int64_t inPlace(const Type& t, const std::string& ir) {
    if (ir == "i64" || ir == "double" || ir == "ptr") return 0;
    if (t.kind == TypeKind::Float) return isFloatIrType(ir) ? kFlagSized : -1;
    if (t.kind == TypeKind::Bool) return ir == "i8" || ir == "i1" ? kFlagSized : -1;
    if (t.kind == TypeKind::Char) return ir == "i8" || ir == "i16" || ir == "i32" ? kFlagSized : -1;
    return -1;
}

} // namespace

void Irgen::dbgStartFunction(const std::string& name, const std::string& file, const FunctionDecl* decl) {
    dbgSlots.clear();
    dbgSlotIndex.clear();
    dbgOpen.clear();
    dbgSlotCount = 0;
    dbgLastTrapLine = 0;
    DbgFnMeta m;
    m.name = name;
    m.file = file.empty() ? sourcePath : file;
    m.decl = decl;
    dbgFns.push_back(std::move(m));
    dbgFnIndex = dbgFnCount++;
    dbgFrameName = "%.dbgframe." + std::to_string(dbgFnIndex);
}

// A slot of its own for each variable: its scope begins at the next trap
// and lasts while the scope it is declared in (the innermost open one) is
// open.
int32_t Irgen::dbgReserveSlot(const std::string& name, const std::string& variable, const Type& type, bool indirect,
                              bool isParam) {
    if (!debugMode) return -1;
    auto it = dbgSlotIndex.find(variable);
    if (it != dbgSlotIndex.end()) return it->second;
    const int32_t index = dbgSlotCount++;
    const size_t at = dbgFns.empty() ? 0 : dbgFns.back().traps.size();
    dbgSlots.push_back({name, variable, type, indirect, isParam, index, at, at, scopes.size()});
    dbgSlotIndex[variable] = index;
    dbgOpen.push_back(index);
    return index;
}

void Irgen::dbgCloseScopes(size_t depth) {
    const size_t at = dbgFns.empty() ? 0 : dbgFns.back().traps.size();
    while (!dbgOpen.empty() && dbgSlots[static_cast<size_t>(dbgOpen.back())].depth >= depth) {
        dbgSlots[static_cast<size_t>(dbgOpen.back())].endTrap = at;
        dbgOpen.pop_back();
    }
}

void Irgen::popScope() {
    if (debugMode) dbgCloseScopes(scopes.size());
    scopes.pop_back();
}

// The slot pointer of the variable the name stands for here.
std::string Irgen::dbgFieldPtr(const std::string& name) const {
    if (!debugMode) return "";
    auto it = dbgSlotIndex.find(findLocalSlot(name));
    return it == dbgSlotIndex.end() ? "" : localName(".dbg" + std::to_string(it->second) + ".", name);
}

std::string Irgen::dbgHomePtr(const DbgSlot& slot) const {
    return localName(".dbghome" + std::to_string(slot.index) + ".", slot.name);
}

// A local declared (its slot `variable` made by emitAllocaSlot).
void Irgen::dbgDeclareLocal(const std::string& name, const std::string& variable, const Type& type) {
    if (!debugMode || name.starts_with("__")) return;
    dbgReserveSlot(name, variable, type, false, false);
}

// The value of IR type `ir` as one word: pointers as integers, floats as
// the bits of a double (the agent reads "float" words as doubles), narrow
// integers widened by their signedness.
void Irgen::dbgMirrorStore(const std::string& name, const std::string& value, const std::string& ir, const Type& type) {
    const std::string slot = dbgFieldPtr(name);
    if (!slot.empty()) dbgMirrorStoreTo(slot, value, ir, type);
}

void Irgen::dbgMirrorStoreTo(const std::string& slot, const std::string& value, const std::string& ir,
                             const Type& type) {
    std::string word = value;
    if (ir == "ptr") {
        word = newTemp();
        emit(word + " = ptrtoint ptr " + value + " to i64");
    } else if (isFloatIrType(ir)) {
        std::string d = value;
        if (ir != "double") {
            d = newTemp();
            emit(d + " = fp" + std::string(ir == "fp128" ? "trunc " : "ext ") + ir + " " + value + " to double");
        }
        word = newTemp();
        emit(word + " = bitcast double " + d + " to i64");
    } else if (ir != "i64") {
        const bool zeros = type.kind == TypeKind::UInt || type.kind == TypeKind::Bool || type.kind == TypeKind::Char;
        const bool wide = ir.size() > 1 && ir[0] == 'i' && std::stoi(ir.substr(1)) > 64;
        word = newTemp();
        emit(word + " = " + (wide ? "trunc " : zeros ? "zext " : "sext ") + ir + " " + value + " to i64");
    }
    emit("store i64 " + word + ", ptr " + slot + ", align 8");
}

// A local passed by reference may have been written in the call, by the
// callee or through it by the debugger: its copy takes the variable's
// value again.
void Irgen::dbgMirrorByRef(const Param* p, const HirExpr* arg) {
    if (!debugMode || !p || !(p->isRef || p->isOut || p->isIn) || arg->kind != HirExprKind::Var) return;
    const auto* v = static_cast<const HirVar*>(arg);
    if (v->isGlobal || v->isConst || !hasLocal(v->name) || dbgFieldPtr(v->name).empty()) return;
    const std::string slot = findLocalSlot(v->name);
    if (isRefSlot(slot)) return;
    const std::string ir = llvmType(actualTypeOf(v)), value = newTemp();
    emit(value + " = load " + ir + ", ptr " + slot + ", align 8");
    dbgMirrorStore(v->name, value, ir, v->type);
}

void Irgen::dbgEmitTrap(int32_t line) {
    if (!debugMode || line <= 0 || line == dbgLastTrapLine) return;
    dbgLastTrapLine = line;
    emit("call void @zelk_dbg_trap(i64 " + std::to_string(line) + ")");
    if (!dbgFns.empty()) dbgFns.back().traps.push_back(line);
}

void Irgen::dbgEmitLeave() {
    if (debugMode) emit("call void @zelk_dbg_leave()");
}

// The entry block's part of the frame: the array of the homes (below the
// frame's registered start) and the slots, one pointer per slot and per
// home, the homes, the parameters' first values (IR slot -> IR value, for
// the parameters that have one) and the registration; the slots become the
// function's local records, each with the lines of its scope.
std::string Irgen::dbgFrameText(const std::vector<std::pair<std::string, std::string>>& paramValues) {
    if (!debugMode) return "";
    dbgCloseScopes(0);
    const std::string count = std::to_string(dbgSlotCount), words = std::to_string(2 * dbgSlotCount);
    const std::string area = "%.dbgarea." + std::to_string(dbgFnIndex);
    std::string text = "  " + area + " = alloca [" + words + " x i64], align 8\n";
    text += "  " + dbgFrameName + " = getelementptr inbounds [" + words + " x i64], ptr " + area + ", i64 0, i64 " +
            count + "\n";
    for (const DbgSlot& s : dbgSlots) {
        text += "  " + localName(".dbg" + std::to_string(s.index) + ".", s.name) + " = getelementptr inbounds [" +
                count + " x i64], ptr " + dbgFrameName + ", i64 0, i64 " + std::to_string(s.index) + "\n";
        if (s.indirect || inPlace(s.type, llvmType(s.type)) < 0) continue;
        text += "  " + dbgHomePtr(s) + " = getelementptr inbounds i64, ptr " + dbgFrameName + ", i64 " +
                std::to_string(-1 - s.index) + "\n";
        text += "  store ptr " + s.variable + ", ptr " + dbgHomePtr(s) + ", align 8\n";
    }
    // The values are converted in the body's text stream, then moved here.
    std::string savedOut, savedLast = lastLine;
    savedOut.swap(out);
    lastLine.clear(); // the entry block is open
    for (const auto& [variable, value] : paramValues) {
        auto it = dbgSlotIndex.find(variable);
        if (it == dbgSlotIndex.end()) continue;
        const DbgSlot& s = dbgSlots[static_cast<size_t>(it->second)];
        const std::string slot = localName(".dbg" + std::to_string(s.index) + ".", s.name);
        if (s.indirect) emit("store ptr " + value + ", ptr " + slot + ", align 8");
        else dbgMirrorStoreTo(slot, value, llvmType(s.type), s.type);
    }
    emit("call void @zelk_dbg_enter_frame(i64 " + std::to_string(dbgFnIndex) + ", ptr " + dbgFrameName + ")");
    text += out;
    out.swap(savedOut);
    lastLine = savedLast;
    DbgFnMeta& meta = dbgFns.back();
    for (const DbgSlot& s : dbgSlots) {
        const int64_t place = inPlace(s.type, llvmType(s.type));
        int64_t flags = s.isParam ? kFlagParam : 0;
        if (s.indirect) flags |= kFlagIndirect | (place < 0 ? kFlagCopy : place);
        else flags |= place < 0 ? kFlagCopy : kFlagHomed | place;
        const auto [first, last] = debugScopeLines(meta.traps, s.firstTrap, s.endTrap);
        meta.locals.push_back({s.name, dbgTypeName(s.type), -8 * int64_t{s.index}, flags, first, last});
    }
    return text;
}

// Maps are not described through LLVM.
std::string Irgen::dbgTypeName(const Type& t) { return debugTypeName(t, false); }

namespace {

// The module's private text constants, numbered from 0.
struct DbgStrings {
    std::string& text;
    int counter = 0;

    std::string add(const std::string& bytes) {
        const std::string name = "@zelk.dbg.s" + std::to_string(counter++);
        const std::string escaped = Irgen::irEscaped(bytes);
        text += name + " = private unnamed_addr constant [" + std::to_string(bytes.size() + 1) + " x i8] c\"" +
                escaped + "\\00\"\n";
        return name;
    }
};

std::string word(const std::string& symbol) { return "i64 ptrtoint (ptr " + symbol + " to i64)"; }

template <typename Each>
std::string table(const std::string& name, size_t n, Each entry) {
    std::string line = name + " = global [" + std::to_string(n) + " x i64] [";
    for (size_t i = 0; i < n; ++i) line += (i ? ", " : "") + entry(i);
    return line + "]\n";
}

} // namespace

std::string Irgen::emitDebugMeta() const {
    std::string text;
    DbgStrings strings{text};
    std::vector<std::pair<std::string, std::string>> fnTexts;
    for (const DbgFnMeta& f : dbgFns) {
        const std::string name = strings.add(f.name);
        fnTexts.emplace_back(name, strings.add(f.file));
    }
    struct GlobalTexts {
        std::string name, type, empty;
    };
    std::vector<GlobalTexts> globalTexts;
    for (const VarDecl* g : sema.globals) {
        GlobalTexts t{strings.add(g->name), strings.add(dbgTypeName(g->type)), ""};
        if (g->storage == StoragePolicy::ThreadLocal) t.empty = strings.add("");
        globalTexts.push_back(t);
    }
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> classTexts;
    for (const auto& [className, ci] : sema.classes) {
        std::vector<std::pair<std::string, std::string>> fields;
        for (const auto& [fieldName, field] : ci.fields) {
            const std::string n = strings.add(fieldName);
            fields.emplace_back(n, strings.add(dbgTypeName(field.type)));
        }
        classTexts.emplace_back(strings.add(className), std::move(fields));
    }

    text += "\n; F2.4: meta do debugger\n";
    text += table("@zelk.dbg.fns", dbgFns.size(), [](size_t i) { return word("@zelk.dbg.fn" + std::to_string(i)); });
    for (size_t i = 0; i < dbgFns.size(); ++i) {
        const DbgFnMeta& f = dbgFns[i];
        const std::string fi = "@zelk.dbg.fn" + std::to_string(i);
        std::vector<std::pair<std::string, std::string>> locTexts;
        for (const DbgFnMeta::DbgLocMeta& l : f.locals) {
            const std::string n = strings.add(l.name);
            locTexts.emplace_back(n, strings.add(l.typeName));
        }
        const std::string locs = fi + ".locs", traps = fi + ".traps";
        if (f.locals.empty()) {
            const std::string empty = strings.add("");
            text += locs + " = global [1 x i64] [" + word(empty) + "]\n";
        } else {
            text += table(locs, f.locals.size(), [&](size_t j) { return word(fi + ".loc" + std::to_string(j)); });
            for (size_t j = 0; j < f.locals.size(); ++j)
                text += fi + ".loc" + std::to_string(j) + " = global [4 x i64] [" + word(locTexts[j].first) + ", " +
                        word(locTexts[j].second) + ", i64 " + std::to_string(f.locals[j].offset) + ", i64 " +
                        std::to_string(f.locals[j].flags) + "]\n";
        }
        if (f.traps.empty()) text += traps + " = global [1 x i64] [i64 0]\n";
        else text += table(traps, f.traps.size(), [&](size_t k) { return "i64 " + std::to_string(f.traps[k]); });
        // Word 2: the scope table, two lines per local; 0 without locals.
        std::string scopes = "i64 0";
        if (!f.locals.empty()) {
            text += table(fi + ".scopes", 2 * f.locals.size(), [&](size_t k) {
                const DbgFnMeta::DbgLocMeta& l = f.locals[k / 2];
                return "i64 " + std::to_string(k % 2 ? l.lastLine : l.firstLine);
            });
            scopes = word(fi + ".scopes");
        }
        text += fi + " = global [7 x i64] [" + word(fnTexts[i].first) + ", " + word(fnTexts[i].second) + ", " + scopes +
                ", i64 " + std::to_string(f.locals.size()) + ", " + word(locs) + ", i64 " +
                std::to_string(f.traps.size()) + ", " + word(traps) + "]\n";
    }
    text += table("@zelk.dbg.globs", sema.globals.size(),
                  [](size_t g) { return word("@zelk.dbg.gbl" + std::to_string(g)); });
    for (size_t g = 0; g < sema.globals.size(); ++g) {
        const VarDecl* v = sema.globals[g];
        std::string slot = "-1", storage = globalSymbol(v->name);
        if (v->storage == StoragePolicy::ThreadLocal) {
            auto it = tlsOffsets.find(".Lg_" + v->name);
            slot = std::to_string(it == tlsOffsets.end() ? 0 : it->second / 8);
            storage = globalTexts[g].empty;
        }
        // Flags: 1 a fixed array, whose storage is its data; kFlagSized a
        // global held at its type's width.
        const int64_t flags = v->type.kind == TypeKind::Array                           ? 1
                              : inPlace(v->type, llvmType(v->type)) == kFlagSized ? kFlagSized
                                                                                  : 0;
        text += "@zelk.dbg.gbl" + std::to_string(g) + " = global [5 x i64] [" + word(globalTexts[g].name) + ", " +
                word(globalTexts[g].type) + ", i64 " + slot + ", " + word(storage) + ", i64 " + std::to_string(flags) +
                "]\n";
    }
    text += table("@zelk.dbg.clss", classTexts.size(),
                  [](size_t c) { return word("@zelk.dbg.cls" + std::to_string(c)); });
    auto ci = sema.classes.begin();
    for (size_t c = 0; c < classTexts.size(); ++c, ++ci) {
        const std::string cc = "@zelk.dbg.cls" + std::to_string(c), flds = cc + ".flds";
        const auto& fields = classTexts[c].second;
        if (fields.empty()) {
            text += flds + " = global [1 x i64] [i64 0]\n";
        } else {
            text += table(flds, fields.size(), [&](size_t f) { return word(cc + ".fld" + std::to_string(f)); });
            size_t f = 0;
            for (const auto& [fieldName, field] : ci->second.fields) {
                const int64_t held = inPlace(field.type, llvmType(field.type)) == kFlagSized ? kFlagSized : 0;
                text += cc + ".fld" + std::to_string(f) + " = global [4 x i64] [" + word(fields[f].first) + ", " +
                        word(fields[f].second) + ", i64 " + std::to_string(field.offset) + ", i64 " +
                        std::to_string(held) + "]\n";
                ++f;
            }
        }
        text += cc + " = global [3 x i64] [" + word(classTexts[c].first) + ", i64 " + std::to_string(fields.size()) +
                ", " + word(flds) + "]\n";
    }
    text += "@zelk_dbg_meta = global [6 x i64] [i64 " + std::to_string(dbgFns.size()) +
            ", i64 ptrtoint (ptr @zelk.dbg.fns to i64), i64 " + std::to_string(sema.globals.size()) +
            ", i64 ptrtoint (ptr @zelk.dbg.globs to i64), i64 " + std::to_string(classTexts.size()) +
            ", i64 ptrtoint (ptr @zelk.dbg.clss to i64)]\n";
    return text;
}

} // namespace zelk
