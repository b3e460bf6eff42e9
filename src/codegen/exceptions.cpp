// try and throw of the HIR path: in-frame handler records linked through
// the runtime's per-thread chain head. A record keeps the resume address,
// the stack and frame pointers, the previous record, the thrown value, the
// callee-saved registers at try entry and the runtime's unwind mark, so a
// throw from any depth resumes with the registers and the root and lock
// stacks as they were when the try began.
#include "codegen/codegen.h"

#include "hir/hir_walk.h"

namespace zelk {

namespace {

// Byte offsets inside a record.
constexpr int kResume = 0, kSp = 8, kFp = 16, kPrev = 24, kValue = 32, kGprs = 40, kXmms = 96, kMark = 256;
constexpr int kRecordWords = 34;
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
        scopes.pop_back();
    }
    emit(done + ":");
}

void Codegen::genHirThrow(HirThrow* t) {
    genHirExpr(t->expr.get());
    emitThrow(t->expr && isFloat(t->expr->type));
}

// Throws the value in %rax (%xmm0 when `isFloatValue`) to the innermost
// record.
void Codegen::emitThrow(bool isFloatValue) {
    usesExceptions = true;
    const std::string ok = newLabel("throw_ok");
    if (isFloatValue) emit("movq %xmm0, %rax");
    emit("subq $16, %rsp");
    emit("movq %rax, (%rsp)");
    emitRuntimeCall("zelk_exc_head");
    emit("movq (%rax), %rcx");
    emit("movq (%rsp), %rax");
    emit("addq $16, %rsp");
    emit("testq %rcx, %rcx");
    emit("jne " + ok);
    emit("leaq " + internString("throw sem 'catch' ativo") + "(%rip), %rcx");
    emitRuntimeCall("zelk_panic");
    emit(ok + ":");
    emit("movq %rax, " + at(kValue, "%rcx"));
    emit("movq " + at(kFp, "%rcx") + ", %rbp");
    emit("movq " + at(kSp, "%rcx") + ", %rsp");
    emit("jmpq *" + at(kResume, "%rcx"));
}

} // namespace zelk
