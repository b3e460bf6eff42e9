// The module: header, the runtime declarations (fixed rows, the built-in
// table's symbols, native library functions), the globals with their
// constant initial values, the function definitions and the string
// literals, and what `main` sets up before Main's body runs.
#include <cstring>

#include "codegen/codegen.h"
#include "irgen/irgen.h"
#include "semantic/stdbuiltins.h"

namespace zelk {

// Gives the whole declare line for one row of the built-in table, without a line break:
// writeDeclarations passes the result on as it stands, and writeDeclaration adds the newline.
std::string sbDeclaration(const StdBuiltin& row); // calls.cpp

namespace {

// {symbol, result, parameters}; the runtime's C interface as generated code
// calls it.
struct FixedDecl {
    // The bare name, without the @ that writeDeclarations puts before it; it is also the key that
    // keeps a symbol from being declared twice.
    const char* symbol;
    // May carry a return attribute before the type, as in "noalias ptr", because the text is
    // pasted between "declare" and the name.
    const char* result;
    // The parameter types as they appear between the parentheses, empty for none. The row
    // {"zelk_list_add_i", "void", "ptr, i64"} becomes "declare void @zelk_list_add_i(ptr, i64)".
    const char* params;
};

// Bools and characters are passed as full i64 words here, so a caller holding a narrower value has
// to widen it first.
const FixedDecl kPrintDecls[] = {
    {"zelk_print_int", "void", "i64"},     {"zelk_print_uint", "void", "i64"}, {"zelk_print_float", "void", "double"},
    {"zelk_print_bool", "void", "i64"},    {"zelk_print_char", "void", "i64"}, {"zelk_print_string", "void", "ptr"},
    {"zelk_panic", "void", "ptr"},         {"zelk_clock_ns", "i64", ""},
    {"zelk_missing_return", "void", "ptr, i64"},
};

// Each row has to agree with the calls the generator emits as text. Argument order differs between
// similar entries: zelk_list_check takes the index before the list, while zelk_str_char_index
// takes the string before the index. List elements have two entries because a float travels as a
// double and other values as an i64 word.
const FixedDecl kRuntimeDecls[] = {
    {"sqrt", "double", "double"},
    {"zelk_arena_reset", "void", "ptr"},
    {"malloc", "noalias ptr", "i64"},
    {"calloc", "noalias ptr", "i64, i64"},
    {"zelk_channel_new", "noalias ptr", "i64"},
    {"zelk_bounds_check", "i64", "i64, i64"},
    {"zelk_overflow_check", "void", "i64, i64, i64"},
    {"zelk_str_char_index", "i64", "ptr, i64"},
    {"zelk_str_eq", "i64", "ptr, ptr"},
    {"zelk_str_cmp", "i64", "ptr, ptr"},
    {"zelk_str_concat", "ptr", "ptr, ptr"},
    {"zelk_strbuf_add", "ptr", "ptr, ptr"},
    {"zelk_strbuf_end", "ptr", "ptr"},
    {"zelk_str_from_int", "ptr", "i64"},
    {"zelk_str_from_uint", "ptr", "i64"},
    {"zelk_str_from_wide", "ptr", "ptr, i64, i64"},
    {"zelk_str_from_float", "ptr", "double"},
    {"zelk_str_from_bool", "ptr", "i64"},
    {"zelk_str_from_char", "ptr", "i64"},
    {"zelk_str_free", "void", "ptr"},
    {"zelk_list_new", "noalias ptr", ""},
    {"zelk_list_with_cap", "noalias ptr", "i64"},
    {"zelk_list_add_i", "void", "ptr, i64"},
    {"zelk_list_add_f", "void", "ptr, double"},
    {"zelk_list_len", "i64", "ptr"},
    {"zelk_list_check", "void", "i64, ptr"},
    {"zelk_list_data", "ptr", "ptr"},
    {"zelk_list_slice", "ptr", "ptr, i64, i64, i64"},
    {"zelk_map_new", "noalias ptr", "i64"},
    {"zelk_map_free", "void", "ptr"},
    {"zelk_list_free", "void", "ptr"},
    {"zelk_map_put", "void", "ptr, i64, i64"},
    {"zelk_map_get", "i64", "ptr, i64"},
    {"zelk_map_contains", "i64", "ptr, i64"},
    {"zelk_map_remove", "i64", "ptr, i64"},
    {"zelk_map_clear", "void", "ptr"},
    {"zelk_map_len", "i64", "ptr"},
    {"zelk_tuple_new", "noalias ptr", "i64"},
    {"zelk_tuple_clone", "ptr", "ptr, i64"},
    {"zelk_match_fail", "void", ""},
    {"zelk_lock_begin", "void", "ptr"},
    {"zelk_lock_end", "void", "ptr"},
};

// Left out in wasm mode, where writeDeclarations defines globals called zelk_exc_payload and
// zelk_exc_tag. Functions and globals share one namespace in LLVM IR, so these rows and those
// globals cannot stand in the same module.
const FixedDecl kExceptionDecls[] = {
    {"zelk_exc_new", "noalias ptr", ""},   {"zelk_exc_free", "void", "ptr"},    {"zelk_exc_push", "void", "ptr"},
    {"zelk_exc_begin", "i32", "ptr"},      {"zelk_exc_end", "void", "ptr"},     {"zelk_exc_payload", "ptr", "ptr"},
    {"zelk_throw", "void", "ptr, i64"},    {"zelk_exc_tag", "i64", "ptr"},
    {"zelk_exc_catches", "i64", "i64, i64, ptr"},
};

// Both spawn entries take a task body of the shape void (ptr, ptr), so a function handed to them
// must have exactly those two pointer parameters and return nothing.
const FixedDecl kTaskDecls[] = {
    {"zelk_box_i64", "noalias ptr", "i64"},
    {"zelk_unbox_i64", "i64", "ptr"},
    {"zelk_spawn_task_ex", "ptr", "void (ptr, ptr)*, ptr"},
    {"zelk_spawn_task_locked", "ptr", "void (ptr, ptr)*, ptr, ptr"},
    {"zelk_wait_task", "i64", "ptr"},
    {"zelk_cancel_task", "void", "ptr"},
    {"zelk_task_iscancelled", "i64", ""},
    {"zelk_join_tasks", "void", ""},
    {"zelk_worker_count", "i64", ""},
    {"zelk_region_begin", "void", ""},
    {"zelk_region_join", "void", ""},
    {"zelk_channel_send", "void", "ptr, i64"},
    {"zelk_channel_receive", "i64", "ptr"},
    {"zelk_semaphore_new", "noalias ptr", "i64"},
    {"zelk_event_new", "noalias ptr", ""},
    {"zelk_barrier_new", "noalias ptr", "i64"},
    {"zelk_semaphore_wait", "void", "ptr"},
    {"zelk_semaphore_signal", "void", "ptr"},
    {"zelk_event_wait", "void", "ptr"},
    {"zelk_event_set", "void", "ptr"},
    {"zelk_event_reset", "void", "ptr"},
    {"zelk_barrier_wait", "void", "ptr"},
    {"zelk_tls_setup", "void", "i32, ptr, i32"},
    {"zelk_tls_block", "ptr", ""},
    {"zelk_struct_copy", "ptr", "ptr, i64"},
    {"zelk_mutex_new", "noalias ptr", ""},
    {"zelk_mutex_lock", "void", "ptr"},
    {"zelk_mutex_unlock", "void", "ptr"},
    {"zelk_safepoint", "void", ""},
};

// What this generator's code needs beyond the designed list: the checks
// that agree with x64 (division, assert), the command line of `main`, the
// collector's roots and scanned blocks, and the memory intrinsics.
// The debug agent's hooks, declared in debug builds only.
const FixedDecl kDebugDecls[] = {
    {"zelk_dbg_trap", "void", "i64"},
    {"zelk_dbg_enter_frame", "void", "i64, ptr"},
    {"zelk_dbg_leave", "void", ""},
};

// Written in every mode, unlike the debug hooks above. The suffixes of the two intrinsics spell
// out their overloaded types (p0 is a pointer in address space 0, i64 the length), so name and
// parameter list must change together; the closing i1 is the volatile flag.
const FixedDecl kExtraDecls[] = {
    {"zelk_divide_by_zero", "void", ""},
    {"zelk_assert", "void", "i64, ptr"},
    {"zelk_gc_scan_stacks", "void", ""},
    {"zelk_init_args", "void", "i32, ptr"},
    {"zelk_args", "ptr", ""},
    {"zelk_gc_add_root", "void", "ptr"},
    {"zelk_gc_alloc", "noalias ptr", "i64, i32"},
    {"zelk_write_barrier", "void", "ptr, ptr"},
    {"zelk_write_barrier_range", "void", "ptr, i64"},
    {"zelk_task_set_result", "void", "ptr, i64"},
    {"zelk_struct_copy_deep", "ptr", "ptr, ptr"},
    {"zelk_structs_own", "void", "ptr, i64, ptr"},
    {"zelk_tls_setup_structs", "void", "ptr, i32"},
    {"zelk_shared_alloc", "noalias ptr", "i64"},
    {"zelk_unwind_mark", "void", "ptr"},
    {"zelk_unwind_to", "void", "ptr"},
    {"zelk_shared_alloc_typed", "noalias ptr", "i64, i32"},
    {"zelk_set_class_desc", "i32", "i32, i32, ptr"},
    {"llvm.memcpy.p0.p0.i64", "void", "ptr, ptr, i64, i1"},
    {"llvm.memset.p0.i64", "void", "ptr, i8, i64, i1"},
};

// Gives a float constant as the 16 hex digits of its double form, which LLVM also expects for half
// and float. It accepts such a constant only if the narrower type holds the value exactly, hence
// the rounding first. 1.5 gives 0x3FF8000000000000.
std::string floatBitsText(double v, int precision) {
    v = roundToPrecision(v, precision);
    uint64_t bits;
    // Copying the bytes reads the bit pattern without the undefined behaviour of a pointer cast
    // between double and integer.
    std::memcpy(&bits, &v, 8);
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%016llX", static_cast<unsigned long long>(bits));
    return buf;
}

} // namespace

// Records a declaration for a symbol that turns out to be needed while bodies are generated, when
// the declarations at the head are already written. generate adds the collected lines after the
// last body. The first signature noted for a symbol stands; later ones are ignored.
void Irgen::noteRuntimeDeclaration(const std::string& symbol, const std::string& result,
                                   const std::vector<std::string>& params) {
    if (declaredSymbols.count(symbol) || lateDeclarations.count(symbol)) return;
    std::string p;
    for (const std::string& t : params) p += (p.empty() ? "" : ", ") + t;
    lateDeclarations[symbol] = "declare " + result + " @" + symbol + "(" + p + ")";
}

void Irgen::writeDeclaration(const std::string& symbol, const std::string& line) {
    // LLVM rejects a second declaration of the same function, so the first line written for a
    // symbol wins and later ones are dropped silently, even if their signature differs.
    if (!declaredSymbols.insert(symbol).second) return;
    module += line + "\n";
}

void Irgen::writeHeader() {
    module += "; ModuleID = '" + irEscaped(sourcePath) + "'\n";
    module += "source_filename = \"" + irEscaped(sourcePath) + "\"\n";
    // Little-endian with Windows COFF name mangling; sizes and alignments not given here are
    // LLVM's defaults.
    module += "target datalayout = \"e-m:w\"\n";
    module += "target triple = \"x86_64-pc-windows-msvc\"\n\n";
    module += "; external runtime declarations\n";
}

// The fixed rows go before the built-in table, and generate adds native library functions later
// still. Since the first declaration wins, a fixed row such as malloc or sqrt keeps its signature
// when a later source names the same symbol.
void Irgen::writeDeclarations() {
    auto write = [this](const FixedDecl& d) {
        std::string line = std::string("declare ") + d.result + " @" + d.symbol + "(" + d.params + ")";
        // The call can return a second time, as setjmp does. Without the attribute the optimiser
        // could assume a single return and reuse stack slots or keep values that are stale on the
        // second one.
        if (std::strcmp(d.symbol, "zelk_exc_begin") == 0) line += " returns_twice";
        writeDeclaration(d.symbol, line);
    };
    for (const FixedDecl& d : kPrintDecls) write(d);
    for (const FixedDecl& d : kRuntimeDecls) write(d);
    if (wasmMode) {
        // Wasm mode keeps the exception state in three module globals instead of calling the
        // runtime's exception functions.
        module += "@zelk_exc_flag = global i32 0\n@zelk_exc_payload = global i64 0\n@zelk_exc_tag = global i64 0\n";
    } else {
        for (const FixedDecl& d : kExceptionDecls) write(d);
    }
    for (const FixedDecl& d : kTaskDecls) write(d);
    for (const FixedDecl& d : kExtraDecls) write(d);
    if (debugMode)
        for (const FixedDecl& d : kDebugDecls) write(d);
    // Only declared here; its definition has to come from what the module is linked with.
    if (!wasmMode) module += "@zelk_gc_poll = external global i32\n";
    for (const StdBuiltin& row : stdBuiltinTable()) writeDeclaration(row.cname, sbDeclaration(row));
    module += "\n";
}

// Integer, float, string, character, bool and null literals, enum and
// constant members and integer expressions the analyser can evaluate: the
// constant forms the x64 generator gives globals.
std::string Irgen::globalInitialiser(const VarDecl* g) {
    const std::string T = llvmType(g->type);
    // An initialiser computed at run time is treated like a missing one: the global starts as zero
    // and gets its value later.
    const Expr* e = g->initAtRunTime ? nullptr : g->init.get();
    if (!e) return "zeroinitializer";
    const bool fl = T == "half" || T == "float" || T == "double";
    const int bits = floatPrecision(g->type);
    switch (e->exprKind()) {
    case ExprKind::FloatLit: {
        const double v = static_cast<const FloatLitExpr*>(e)->value;
        // A float literal on a global that is not a float leaves the switch instead and has to
        // pass constIntOf below.
        if (fl) return floatBitsText(v, bits);
        break;
    }
    case ExprKind::StringLit: {
        // Called for its effect on stringPool, which must hold the entry before the next line
        // reads it. The definition starts with its symbol, so the text up to the first space is
        // the address to store.
        genHirStringLit(static_cast<const StringLitExpr*>(e)->value);
        const std::string& def = stringPool[static_cast<const StringLitExpr*>(e)->value];
        return def.substr(0, def.find(' '));
    }
    case ExprKind::NullLit: return T == "ptr" ? "null" : "0";
    case ExprKind::Unary: {
        const auto* u = static_cast<const UnaryExpr*>(e);
        // A negated float literal such as -2.5 is handled here because constIntOf yields only
        // integers and could not represent it.
        if (fl && u->op == UnaryOp::Neg && u->operand && u->operand->exprKind() == ExprKind::FloatLit)
            return floatBitsText(-static_cast<const FloatLitExpr*>(u->operand.get())->value, bits);
        break;
    }
    default: break;
    }
    // The analysis folds a scalar's initialiser or computes it in `main`;
    // only a fixed array's elements can reach here unevaluated.
    const std::optional<int64_t> v = constIntOf(e);
    // The lines below read *v unconditionally, so they rely on unsupported not returning.
    if (!v) unsupported("cli_construct_runtime_global_init");
    // An integer initialiser of a float global is converted first: 3 becomes 3.0, written
    // 0x4008000000000000.
    if (fl) return floatBitsText(static_cast<double>(*v), bits);
    // LLVM takes no bare integer as a pointer constant, so zero is written as null and other
    // values go through inttoptr.
    if (T == "ptr") return *v == 0 ? "null" : "inttoptr (i64 " + std::to_string(*v) + " to ptr)";
    return std::to_string(*v);
}

// Has to run before any function body is generated: genLValueAddress looks up tlsOffsets under the
// same ".Lg_" key to tell a thread-local global from an ordinary one. The text goes to
// globalsText, not module, so that later steps can still add to it.
void Irgen::writeGlobals() {
    const ThreadLocalLayout tls = threadLocalLayout(sema);
    for (const auto& [name, offset] : tls.offsets) tlsOffsets[".Lg_" + name] = offset;
    tlsBytes = tls.bytes;
    tlsStructs = tls.structs;
    // The layout lists containers as pairs of 32-bit words, so the count is half the number of
    // words: four words describe two containers.
    tlsContainers = static_cast<int32_t>(tls.containers.size() / 2);
    if (tlsContainers > 0) {
        std::string words;
        for (int32_t w : tls.containers) words += (words.empty() ? "i32 " : ", i32 ") + std::to_string(w);
        globalsText += "@.tls.containers = private constant [" + std::to_string(tls.containers.size()) + " x i32] [" +
                       words + "], align 4\n";
    }
    for (const VarDecl* g : sema.globals) {
        // Thread-local globals get no symbol of their own; they live at an offset in each thread's
        // block.
        if (g->storage == StoragePolicy::ThreadLocal) continue;
        const std::string name = globalSymbol(g->name);
        if (g->type.kind == TypeKind::Array) {
            // Even an empty array takes 8 bytes, so the first word that writeGlobalRoots registers
            // lies inside the global.
            const int64_t size = std::max<int64_t>(8, typeSize(g->type));
            // A packed run of words: elements are read through byte offsets,
            // and a word may be a literal's address.
            if (!g->init || g->initAtRunTime) {
                globalsText += name + " = global [" + std::to_string(size) + " x i8] zeroinitializer, align 8\n";
                continue;
            }
            // Only a literal can be laid out as constant words; an array initialiser of another
            // form is refused.
            if (g->init->exprKind() != ExprKind::ArrayLit) unsupported("cli_construct_runtime_global_init");
            std::vector<std::string> words;
            // Each entry is a type, a space and a value, such as "i64 5". The splitting below
            // depends on the type itself containing no space.
            collectArrayWords(g->init.get(), g->type, words);
            int64_t have = 0;
            for (const std::string& w : words) have += arrayEntryBytes(w);
            // Fills the rest of the array with single zero bytes when the literal is shorter than
            // its type. Two i64 entries in a 32-byte array give 16 bytes, so 16 entries "i8 0"
            // follow.
            for (; have < size; ++have) words.push_back("i8 0");
            std::string types, values;
            for (size_t i = 0; i < words.size(); ++i) {
                types += (i ? ", " : "") + words[i].substr(0, words[i].find(' '));
                values += (i ? ", " : "") + words[i];
            }
            // The <{ }> form is a packed struct: LLVM inserts no padding between entries, so each
            // stays at the byte offset that indexing computes. The entries "i64 1" and "i64 2"
            // give <{ i64, i64 }> <{ i64 1, i64 2 }>.
            std::string line = name + " = global <{ " + types + " }> <{ " + values + " }>";
            globalsText += line + ", align 8\n";
            continue;
        }
        const bool container = g->type.kind == TypeKind::List || g->type.kind == TypeKind::Map;
        // A list or map cannot be built as a constant, so its global starts as null and
        // writeGlobalContainers stores the real one.
        const std::string init = container ? "zeroinitializer" : globalInitialiser(g);
        globalsText += name + " = global " + llvmType(g->type) + " " + init + ", align 8\n";
    }
}

// Global lists and maps hold a container from the start of `main`.
void Irgen::writeGlobalContainers() {
    for (const VarDecl* g : sema.globals) {
        // The thread-local ones have no global symbol to store to; writeGlobals lists their
        // containers in @.tls.containers.
        if (g->storage == StoragePolicy::ThreadLocal) continue;
        const std::string r = newTemp();
        if (g->type.kind == TypeKind::List) emit(r + " = call noalias ptr @zelk_list_new()");
        else if (g->type.kind == TypeKind::Map) emit(r + " = call noalias ptr @zelk_map_new(i64 " + std::to_string(mapKeyKind(g->type)) + ")");
        else continue;
        emit("store ptr " + r + ", ptr " + globalSymbol(g->name) + ", align 8");
    }
}

// Global arrays of structs or cells start with zeroed blocks (once rooted),
// and so does every thread's block of threadlocal ones.
void Irgen::writeGlobalStructs() {
    // An array with an initialiser is left alone here, whether its words are constant or computed
    // at run time.
    for (const VarDecl* g : sema.globals)
        if (g->storage != StoragePolicy::ThreadLocal && g->type.kind == TypeKind::Array && !g->init)
            structsOwn(globalSymbol(g->name), g->type);
    if (tlsStructs.empty()) return;
    std::string types, words;
    for (const StartWords& h : tlsStructs) {
        // One packed record per run of blocks: offset, count and a pointer to the block's shape,
        // 24 bytes in all. The layout must match what zelk_tls_setup_structs reads.
        types += std::string(types.empty() ? "" : ", ") + "i64, i64, ptr";
        words += std::string(words.empty() ? "" : ", ") + "i64 " + std::to_string(h.offset) + ", i64 " +
                 std::to_string(h.count) + ", ptr " + blockShape(h.block);
    }
    // This is added while code is being emitted, which works because generate joins globalsText
    // into the output only after the bodies.
    globalsText += "@.tls.structs = private constant <{ " + types + " }> <{ " + words + " }>, align 8\n";
    emit("call void @zelk_tls_setup_structs(ptr @.tls.structs, i32 " + std::to_string(tlsStructs.size()) + ")");
}

// Decides which globals become collector roots. A kind that can hold a collected value but is
// missing here would leave its globals unregistered, and the collector could free what only they
// refer to. An array counts exactly when its element type does, at any depth.
bool Irgen::mayHoldCollected(const Type& t) const {
    switch (t.kind) {
    case TypeKind::String:
    case TypeKind::List:
    case TypeKind::Map:
    case TypeKind::Tuple:
    case TypeKind::Option:
    case TypeKind::Result:
    case TypeKind::Enum:
    case TypeKind::Class:
    case TypeKind::Task:
    case TypeKind::Channel:
    case TypeKind::Func:
    case TypeKind::Ptr: return true;
    case TypeKind::Array: return t.elem && mayHoldCollected(*t.elem);
    default: return false;
    }
}

// The collector scans the stacks but not the module's data: every word of
// a global that may hold a collected value is registered as a root before
// Main runs.
void Irgen::writeGlobalRoots() {
    for (const VarDecl* g : sema.globals) {
        if (g->storage == StoragePolicy::ThreadLocal || !mayHoldCollected(g->type)) continue;
        const std::string global = globalSymbol(g->name);
        // A global that is not an array is registered as one root, at its own address.
        if (g->type.kind != TypeKind::Array) {
            emit("call void @zelk_gc_add_root(ptr " + global + ")");
            continue;
        }
        // The current block is noted before the branch is emitted, since the phi must name the
        // block from which the loop is entered and emitting the loop's label starts a new one.
        const std::string from = currentBlock, loop = newLabel("groot"), done = newLabel("groot.end");
        const std::string i = newTemp(), a = newTemp(), n = newTemp(), c = newTemp();
        emit("br label %" + loop);
        emitLabel(loop);
        // The phi names the next offset before the line that defines it, which is allowed because
        // that value arrives only over the loop's back edge.
        emit(i + " = phi i64 [ 0, %" + from + " ], [ " + n + ", %" + loop + " ]");
        emit(a + " = getelementptr inbounds i8, ptr " + global + ", i64 " + i);
        emit("call void @zelk_gc_add_root(ptr " + a + ")");
        emit(n + " = add i64 " + i + ", 8");
        // The test follows the step, so the body runs at least once. A 24-byte array registers
        // offsets 0, 8 and 16; then the next offset is 24, which is not below 24, and the loop
        // ends.
        emit(c + " = icmp ult i64 " + n + ", " + std::to_string(typeSize(g->type)));
        emit("br i1 " + c + ", label %" + loop + ", label %" + done);
        emitLabel(done);
    }
}

// Builds the text in pieces, because bodies add declarations, globals and string literals as they
// are generated. LLVM lets a module use a symbol before its definition, so the pieces may be
// joined in this order.
std::string Irgen::generate() {
    writeHeader();
    writeDeclarations();
    writeGlobals();
    writeClassDescriptors();
    programSpawns = hirProgramSpawns(sema.hir);
    // The header and declarations are set aside and module is emptied to collect class types,
    // native declarations and bodies, so that late declarations and globals can go between the two
    // parts.
    const std::string head = module;
    module.clear();
    for (const auto& [name, info] : sema.classes) module += irName('%', "class." + name) + " = type opaque\n";
    for (const HirFunction& fn : sema.hir.functions) {
        if (!fn.decl || !fn.decl->isExtern) continue;
        std::string params;
        for (const auto& p : fn.params) params += (params.empty() ? "" : ", ") + cType(p.second);
        // A native function declared without a return type is declared as void.
        const Type rt = fn.decl->hasReturnType ? fn.decl->returnType : kindType(TypeKind::Void);
        // The object emitter routes calls of these through the runtime's
        // entry for native-library calls where the host has one.
        writeDeclaration(fn.decl->name,
                         "declare " + cType(rt) + " @" + fn.decl->name + "(" + params + ") \"zelk-extern\"");
    }
    for (const HirFunction& fn : sema.hir.functions) {
        if (!fn.body) continue;
        // Generic functions, and below them the methods of generic classes, are skipped: their
        // type parameters stand for no concrete type that could be lowered.
        if (fn.decl && !fn.decl->typeParams.empty()) continue;
        if (fn.decl && fn.decl->isMethod && !fn.decl->className.empty()) {
            auto ci = sema.classes.find(fn.decl->className);
            if (ci != sema.classes.end() && ci->second.isGeneric) continue;
        }
        genFunction(fn);
        genPendingBodies();
    }
    std::string text = head;
    // Checked again at this point because a symbol may have been declared through writeDeclaration
    // after it was noted, and a second line would make the module invalid.
    for (const auto& [symbol, line] : lateDeclarations)
        if (!declaredSymbols.count(symbol)) text += line + "\n";
    text += globalsText + virtualTables() + catchTablesText() + module;
    // Read after everything that can add a literal, including the initialisers of globals and the
    // function bodies; a literal pooled later than this would be used without a definition.
    if (!stringPool.empty()) {
        text += "\n; string literals\n";
        for (const auto& [bytes, def] : stringPool) text += def + "\n";
    }
    // The runtime's debug agent reads six words.
    text += debugMode ? emitDebugMeta() : "@zelk_dbg_meta = global [6 x i64] zeroinitializer\n";
    return text;
}

} // namespace zelk
