// try and throw of both x64 paths: in-frame handler records linked through
// the runtime's per-thread chain head. A record keeps the resume address,
// the stack and frame pointers, the previous record, the thrown value, the
// callee-saved registers at try entry, the runtime's unwind mark and the
// thrown value's tag, so a throw from any depth resumes with the registers
// and the root and lock stacks as they were when the try began. A catch
// looks the tag up in its table (zelk_exc_catches), throws a value it does
// not take on to the next record and casts a number it takes into its own
// type.
#include "codegen/codegen.h"

#include "hir/hir_walk.h"

namespace zelk {

namespace {

// Byte offsets inside a record.
constexpr int kResume = 0, kSp = 8, kFp = 16, kPrev = 24, kValue = 32, kGprs = 40, kXmms = 96, kMark = 256,
              kTag = 272;
constexpr int kRecordWords = 35;
const char* const kSavedGprs[7] = {"%rbx", "%rsi", "%rdi", "%r12", "%r13", "%r14", "%r15"};

std::string at(int offset, const std::string& base) { return std::to_string(offset) + "(" + base + ")"; }

} // namespace

bool Codegen::containsTry(const HirBlock* body) {
    struct Finder {
        bool found = false;
        void stmt(const HirStmt* s) {
            if (found || s->kind == HirStmtKind::Try) {
                found = true;
                return;
            }
            hirChildren(s, [&](const HirStmt* c) { stmt(c); }, [](const HirExpr*) {});
        }
    } f;
    if (body) f.stmt(body);
    return f.found;
}

// Links the record at `base` (a frame address) as the thread's innermost.
void Codegen::emitRecordEntry(const std::string& base, const std::string& handler) {
    emit("leaq " + base + ", %rax");
    emit("movq %rsp, " + at(kSp, "%rax"));
    emit("movq %rbp, " + at(kFp, "%rax"));
    emit("leaq " + handler + "(%rip), %rcx");
    emit("movq %rcx, " + at(kResume, "%rax"));
    for (int i = 0; i < 7; ++i) emit("movq " + std::string(kSavedGprs[i]) + ", " + at(kGprs + 8 * i, "%rax"));
    for (int r = 6; r <= 15; ++r) emit("movups %xmm" + std::to_string(r) + ", " + at(kXmms + 16 * (r - 6), "%rax"));
    emit("leaq " + at(kMark, "%rax") + ", %rcx");
    emitRuntimeCall("zelk_unwind_mark");
    emitRuntimeCall("zelk_exc_head");
    emit("movq (%rax), %rcx");
    emit("leaq " + base + ", %rdx");
    emit("movq %rcx, " + at(kPrev, "%rdx"));
    emit("movq %rdx, (%rax)");
}

// Makes the record before the one at `base` the innermost again.
void Codegen::emitRecordUnlink(const std::string& base) {
    emitRuntimeCall("zelk_exc_head");
    emit("leaq " + base + ", %rdx");
    emit("movq " + at(kPrev, "%rdx") + ", %rcx");
    emit("movq %rcx, (%rax)");
}

void Codegen::genHirTry(HirTry* t) {
    emitTry(
        [&] { genHirBlockStmts(t->tryBlock.get(), false); }, t->hasCatch, t->catchType, t->catchVar,
        [&] { genHirBlockStmts(t->catchBlock.get(), false); });
}

// A try whose body `genBody` emits; a throw resumes at the handler, which
// binds the thrown value to `catchVar` for `genCatch` when there is a catch.
void Codegen::emitTry(const std::function<void()>& genBody, bool hasCatch, const Type& catchType,
                      const std::string& catchVar, const std::function<void()>& genCatch) {
    usesExceptions = true;
    const std::string handler = newLabel("try_h");
    const std::string done = newLabel("try_end");
    slotCount += kRecordWords;
    const int recordSlot = slotCount - 1; // the lowest address
    // Of the record only the thrown value may be a reference; it waits
    // there while the handler unwinds.
    markPlain(slotCount - kRecordWords, kRecordWords);
    gcRootSlots.push_back(recordSlot - kValue / 8);
    const std::string base = slotRefMem(recordSlot);
    emitRecordEntry(base, handler);
    tryRecords.push_back(base);
    genBody();
    tryRecords.pop_back();
    emitRecordUnlink(base);
    emit("jmp " + done);

    // The throw restored %rsp and %rbp; the rest comes back from the record.
    emit(handler + ":");
    emit("leaq " + base + ", %rax");
    for (int i = 0; i < 7; ++i) emit("movq " + at(kGprs + 8 * i, "%rax") + ", " + kSavedGprs[i]);
    for (int r = 6; r <= 15; ++r) emit("movups " + at(kXmms + 16 * (r - 6), "%rax") + ", %xmm" + std::to_string(r));
    emit("leaq " + at(kMark, "%rax") + ", %rcx");
    emitRuntimeCall("zelk_unwind_to");
    emitRecordUnlink(base);
    if (hasCatch) {
        const std::string takes = newLabel("try_takes");
        emitTagLookup(base, excLabels.tableOf(catchType));
        emit("jne " + takes);
        emit("leaq " + base + ", %rax");
        emit("movq " + at(kTag, "%rax") + ", %rdx");
        emit("movq " + at(kValue, "%rax") + ", %rax");
        emitThrowTagged();
        emit(takes + ":");
        emitCatchCasts(base, catchType);
        const int c = newSlot();
        markPlainUnless(c, catchType);
        emit("leaq " + base + ", %rax");
        emit("movq " + at(kValue, "%rax") + ", %rcx");
        emit("movq %rcx, " + slotRef(c));
        scopes.emplace_back();
        Local l;
        l.type = catchType;
        l.slot = c;
        scopes.back()[catchVar] = l;
        if (isGcPointer(catchType)) gcRootSlots.push_back(c);
        if (debug) dbgAddLocal(catchVar, catchType, c, false, false, false);
        genCatch();
        popScope();
    }
    emit(done + ":");
}

// Whether the thrown value of the record at `base` is listed in `table`:
// the flags of "testq %rax, %rax" say it (nonzero when it is).
void Codegen::emitTagLookup(const std::string& base, const std::string& table) {
    emit("leaq " + base + ", %rax");
    emit("movq " + at(kValue, "%rax") + ", %rcx");
    emit("movq " + at(kTag, "%rax") + ", %rdx");
    emit("leaq " + table + "(%rip), %r8");
    emitRuntimeCall("zelk_exc_catches");
    emit("testq %rax, %rax");
}

// The thrown number in the record at `base` cast into the catch type, as a
// declaration of that type takes it (ExcLabels::castsOf).
void Codegen::emitCatchCasts(const std::string& base, const Type& catchType) {
    const std::vector<CatchCast> casts = excLabels.castsOf(catchType);
    if (casts.empty()) return;
    const std::string done = newLabel("catch_cast_end");
    for (const CatchCast& cast : casts) {
        const std::string next = newLabel("catch_cast_next");
        emitTagLookup(base, cast.table);
        emit("je " + next);
        emit("leaq " + base + ", %rax");
        emit("movq " + at(kValue, "%rax") + ", %rax");
        emitIntCast(cast.from, catchType);
        emit("leaq " + base + ", %rcx");
        emit("movq %rax, " + at(kValue, "%rcx"));
        emit("jmp " + done);
        emit(next + ":");
    }
    emit(done + ":");
}

void Codegen::genHirThrow(HirThrow* t) {
    genHirExpr(t->expr.get());
    emitThrow(t->expr->type);
}

// Throws the value of static type `thrown` (in %rax, or %xmm0 for a
// float) with its tag.
void Codegen::emitThrow(const Type& thrown) {
    if (isFloat(thrown)) emit("movq %xmm0, %rax");
    emit("leaq " + throwTag(thrown) + "(%rip), %rdx");
    emitThrowTagged();
}

// Throws the word in %rax tagged with %rdx to the innermost record.
void Codegen::emitThrowTagged() {
    usesExceptions = true;
    const std::string ok = newLabel("throw_ok");
    emit("subq $16, %rsp");
    emit("movq %rax, (%rsp)");
    emit("movq %rdx, 8(%rsp)");
    emitRuntimeCall("zelk_exc_head");
    emit("movq (%rax), %rcx");
    emit("movq (%rsp), %rax");
    emit("movq 8(%rsp), %rdx");
    emit("addq $16, %rsp");
    emit("testq %rcx, %rcx");
    emit("jne " + ok);
    emit("leaq " + internString("throw sem 'catch' ativo") + "(%rip), %rcx");
    emitRuntimeCall("zelk_panic");
    emit(ok + ":");
    emit("movq %rax, " + at(kValue, "%rcx"));
    emit("movq %rdx, " + at(kTag, "%rcx"));
    emit("movq " + at(kFp, "%rcx") + ", %rbp");
    emit("movq " + at(kSp, "%rcx") + ", %rsp");
    emit("jmpq *" + at(kResume, "%rcx"));
}

// The tag of a thrown value of static type `t` (see zelk_exc_catches): the
// key of its type, or for an object the virtual table of its static class
// (the key of its interface) plus 1.
std::string Codegen::throwTag(const Type& t) {
    const Type thrown = semantic.thrownType(t);
    if (!semantic.isObjectType(thrown)) return excLabels.keyOf(semantic, thrown);
    const std::string cls = semantic.objectTagClass(thrown);
    return (cls.empty() ? excLabels.keyOf(semantic, thrown) : ".Lvt_" + cls) + "+1";
}

void Codegen::emitCatchTables() {
    for (const auto& [key, k] : excLabels.keys) {
        emit(data, ".balign 8");
        emit(data, k.label + ": .quad 0");
    }
    for (const ExcLabels::Table& t : excLabels.tables) {
        const CatchTable table = excLabels.entries(semantic, t);
        emit(data, ".balign 8");
        emit(data, t.label + ": .quad " + std::to_string(table.classes.size() + table.keys.size()));
        for (const std::string& cls : table.classes) emit(data, "  .quad .Lvt_" + cls);
        for (const std::string& key : table.keys) emit(data, "  .quad " + key);
    }
}

} // namespace zelk
