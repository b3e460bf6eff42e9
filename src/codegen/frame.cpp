// Frames of generated functions: slot operands, callee-saved registers for
// locals, the GC slot table, the whole-function emitter of the HIR path with
// its prologue and single exit, and the start-up and shutdown of `main`.
#include "codegen/abi.h"
#include "codegen/codegen.h"

#include "hir/hir_walk.h"
#include "semantic/written_names.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace zelk {

namespace {

// Which of the scratch registers %r12, %rsi and %rdi (callee-saved, so the
// frame saves those its function uses) the code names, in one pass.
std::array<bool, 3> scratchRegsNamed(std::string_view code) {
    std::array<bool, 3> named{};
    for (size_t at = code.find('%'); at != std::string_view::npos && at + 3 < code.size();
         at = code.find('%', at + 1)) {
        if (code[at + 1] != 'r') continue;
        const char a = code[at + 2], b = code[at + 3];
        named[0] = named[0] || (a == '1' && b == '2');
        named[1] = named[1] || (a == 's' && b == 'i');
        named[2] = named[2] || (a == 'd' && b == 'i');
    }
    return named;
}

} // namespace

std::string Codegen::slotRef(int slot) const {
    auto it = slotRegs.find(slot);
    if (it != slotRegs.end()) return it->second;
    return slotRefMem(slot);
}

std::string Codegen::slotRefMem(int slot) { return "-" + std::to_string(8 * slot + 8) + "(%rbp)"; }

// A local gets the register the plan gave its name (regplan.cpp), when its
// storage is the frame's.
bool Codegen::tryAllocReg(int slot, const Type& type, StoragePolicy policy, bool forceMemory,
                          const std::string& name) {
    // A debug build keeps variables in their slots, where the debugger
    // reads and writes them.
    if (forceMemory || debug) return false;
    if (policy != StoragePolicy::Auto && policy != StoragePolicy::Stack) return false;
    auto it = plannedRegs.find(name);
    if (it == plannedRegs.end()) return false;
    const bool xmm = it->second.rfind("%xmm", 0) == 0;
    if (xmm != (type.kind == TypeKind::Float)) return false;
    const bool reference = isGcPointer(type);
    if (reference && (type.kind != TypeKind::Class || isStructType(type))) return false;
    slotRegs[slot] = it->second;
    if (reference) mirroredSlots.insert(slot);
    return true;
}

namespace {

// The byte offsets, from `offset` on, of the words of a value of type `t`
// stored inline (a fixed array's elements) that may hold references. A
// tuple element spans its inline size and holds its block's address in its
// first word.
void inlineRefOffsets(const Type& t, int64_t offset, std::vector<int64_t>& out) {
    if (t.kind == TypeKind::Array && t.elem) {
        std::vector<int64_t> one;
        inlineRefOffsets(*t.elem, 0, one);
        const int64_t stride = Codegen::elementStride(*t.elem);
        for (int64_t i = 0; !one.empty() && i < t.count; ++i)
            for (int64_t o : one) out.push_back(offset + i * stride + o);
    } else if (Codegen::isGcPointer(t)) {
        out.push_back(offset);
    }
}

} // namespace

// Of the frame value of type `t` whose lowest word is `baseSlot` (a fixed
// array in the frame), the collector's table lists the words that may hold
// references, and no other.
void Codegen::addInlineRoots(int baseSlot, const Type& t) {
    const int words = static_cast<int>(std::max<int64_t>(1, (typeSize(t) + 7) / 8));
    markPlain(baseSlot - words + 1, words);
    std::vector<int64_t> offsets;
    inlineRefOffsets(t, 0, offsets);
    for (int64_t o : offsets) gcRootSlots.push_back(baseSlot - static_cast<int>(o / 8));
}

// Writes the word `src` to a local's slot: its register, and the frame
// word beside it when that register holds an object reference, so that
// the collector's slot table sees every reference the register holds.
void Codegen::storeSlot(int slot, const std::string& src) {
    emit("movq " + src + ", " + slotRef(slot));
    if (mirroredSlots.count(slot)) emit("movq " + src + ", " + slotRefMem(slot));
}

bool Codegen::inXmmReg(int slot) const {
    auto it = slotRegs.find(slot);
    return it != slotRegs.end() && it->second.rfind("%xmm", 0) == 0;
}

// The smallest multiple of 16 above 8 * slots + 7, plus 8 when an odd number
// of registers is pushed after it.
int Codegen::frameSize(int slots, size_t savedRegs) {
    int f = (8 * slots + 23) / 16 * 16;
    if (f < 16) f = 16;
    if (savedRegs % 2 == 1) f += 8;
    return f;
}

// ---- locals whose address is taken ----------------------------------------

// Only a variable whose address some code takes must stay in memory: the
// argument of addr_of and of ref, out and in parameters. Every other read
// and write of a register local is emitted on the register itself. Bodies
// of lambdas and spawned blocks are functions of their own.
void Codegen::hirMarkAddrTaken(const HirBlock* block) {
    if (block) hirMarkAddrTakenStmt(block);
}

void Codegen::hirMarkAddrTakenStmt(const HirStmt* s) {
    hirChildren(
        s, [&](const HirStmt* c) { hirMarkAddrTakenStmt(c); }, [&](const HirExpr* c) { hirMarkAddrTakenExpr(c); });
}

namespace {

void markIfLocalVar(const HirExpr* e, std::set<std::string>& out) {
    if (e && e->kind == HirExprKind::Var) {
        auto* v = static_cast<const HirVar*>(e);
        if (!v->isGlobal && !v->isConst) out.insert(v->name);
    }
}

} // namespace

void Codegen::hirMarkAddrTakenExpr(const HirExpr* e) {
    if (stack_room::low()) return withStackRoom([&] { hirMarkAddrTakenExpr(e); }); // chains nest deeply
    if (!e || e->kind == HirExprKind::Lambda || e->kind == HirExprKind::SpawnExpr) return;
    if (e->kind == HirExprKind::Call) {
        auto* c = static_cast<const HirCall*>(e);
        if (c->callKind == HirCallKind::AddrOf && !c->args.empty()) markIfLocalVar(c->args[0].get(), addrTakenLocals);
        if (c->decl) {
            const bool hasReceiver = c->decl->isMethod && !c->decl->isStatic;
            for (size_t i = hasReceiver ? 1 : 0; i < c->args.size(); ++i) {
                const size_t p = hasReceiver ? i - 1 : i;
                if (p >= c->decl->params.size()) break;
                const Param& prm = *c->decl->params[p];
                if (prm.isRef || prm.isOut || prm.isIn) markIfLocalVar(c->args[i].get(), addrTakenLocals);
            }
        }
    }
    if (e->kind == HirExprKind::New) {
        // A constructor's ref, out and in arguments too.
        auto* n = static_cast<const HirNew*>(e);
        if (n->constructor)
            for (size_t i = 0; i < n->args.size() && i < n->constructor->params.size(); ++i) {
                const Param& prm = *n->constructor->params[i];
                if (prm.isRef || prm.isOut || prm.isIn) markIfLocalVar(n->args[i].get(), addrTakenLocals);
            }
    }
    hirChildren(
        e, [&](const HirStmt* c) { hirMarkAddrTakenStmt(c); }, [&](const HirExpr* c) { hirMarkAddrTakenExpr(c); });
}

// ---- the whole function ---------------------------------------------------

void Codegen::resetFunctionState(FunctionDecl* decl) {
    currentFunction = decl;
    scopes.clear();
    heapSlots.clear();
    listSlots.clear();
    mapSlots.clear();
    gcRootSlots.clear();
    plainSlots.clear();
    heldSlots.clear();
    heldDepth = 0;
    lockSlots.clear();
    tryRecords.clear();
    pollStubs.clear();
    slotRegs.clear();
    mirroredSlots.clear();
    addrTakenLocals.clear();
    ownedListSlots.clear();
    ownership = {};
    loopStack.clear();
    returnSlot = arenaSlot = -1;
    arenaEscapes = false;
    returnIsFloat = false;
    slotCount = 0;
    regPoolNext = 0;
    taskEnvSlot = resultPtrSlot = lambdaEnvSlot = -1;
}

namespace {

const char* const kIntArgRegs[4] = {"%rcx", "%rdx", "%r8", "%r9"};

} // namespace

void Codegen::homeParameters(FunctionDecl* decl, bool hasThis) {
    const size_t t = hasThis ? 1 : 0;
    for (size_t i = 0; i < decl->params.size(); ++i) {
        const Param& prm = *decl->params[i];
        Local l;
        l.type = prm.type;
        l.policy = prm.type.kind == TypeKind::Array ? StoragePolicy::Heap : StoragePolicy::Stack;
        l.slot = newSlot();
        l.byRef = prm.isRef || prm.isOut || prm.isIn;
        if (!l.byRef) tryAllocReg(l.slot, l.type, StoragePolicy::Stack, false, prm.name);
        if (!l.byRef) markPlainUnless(l.slot, prm.type);
        scopes.back()[prm.name] = l;
        // A fixed array's slot holds the address of its elements, passed by
        // value or by reference alike (the caller's array itself): the
        // debugger takes its data from the slot's word, never through it.
        if (debug) dbgAddLocal(prm.name, l.type, l.slot, l.byRef && l.type.kind != TypeKind::Array, true, false);
        const std::string dst = slotRef(l.slot);
        const size_t p = i + t;
        const bool fl = isFloat(prm.type) && !l.byRef;
        if (decl->isEntryPoint) {
            // `main` receives the C command line: a list parameter of Main
            // gets the program's arguments, any other starts at zero.
            if (prm.type.kind == TypeKind::List) {
                emitRuntimeCall("zelk_args");
                emit("movq %rax, " + dst);
            } else {
                emit("movq $0, " + dst);
            }
        } else if (decl->isAsync) {
            // Arguments of an async call arrive as words of its block.
            emit("movq " + slotRef(taskEnvSlot) + ", %rax");
            emit("movq " + std::to_string(8 * p) + "(%rax), %r10");
            storeSlot(l.slot, "%r10");
        } else if (p < 4) {
            if (fl) emit("movsd %xmm" + std::to_string(p) + ", " + dst);
            else storeSlot(l.slot, kIntArgRegs[p]);
        } else {
            const std::string src = std::to_string(16 + 8 * p) + "(%rbp)";
            if (fl) {
                emit("movsd " + src + ", %xmm0");
                emit("movsd %xmm0, " + dst);
            } else {
                emit("movq " + src + ", %rax");
                storeSlot(l.slot, "%rax");
            }
        }
    }
}

void Codegen::genFunctionHir(FunctionDecl* decl, HirBlock* body) {
    emitFunction(
        decl,
        [&] {
            hirMarkAddrTaken(body);
            for (const auto& p : decl->params)
                if (p->type.kind == TypeKind::Array) addrTakenLocals.insert(p->name);
            ownership = hirContainerOwnership(body);
            planRegisters(decl, body);
        },
        [&] {
            if (!body) return;
            scopes.emplace_back();
            for (HirStmtPtr& s : body->stmts) genHirStmt(s.get());
            popScope();
        });
}

// The frame protocol shared by both emission paths: `plan` decides the
// registers of locals before the parameters are stored, `genBody` emits the
// body into a text of its own; prologue, start-up, collector slots and the
// single exit follow from what the body used.
void Codegen::emitFunction(FunctionDecl* decl, const std::function<void()>& plan,
                           const std::function<void()>& genBody) {
    resetFunctionState(decl);
    if (debug) dbgStartFunction(decl);
    const std::string sym = fnLabel(decl);
    const bool isMain = decl->isEntryPoint;

    // The body goes to a stream of its own: the prologue, written after it,
    // depends on the slots and registers the body used. Each part goes
    // through the peephole straight into the finished text; a fold never
    // spans the body's edges (a label or a store starts it, a label ends it).
    flushText();

    scopes.emplace_back();
    const bool hasThis = decl->isMethod && !decl->isStatic;
    if (hasThis) {
        Local t;
        t.type = Type::makeClass(decl->className);
        t.slot = newSlot();
        scopes.back()["this"] = t;
        if (debug) dbgAddLocal("this", t.type, t.slot, false, true, false);
        if (decl->isAsync) {
            // An async method's receiver is word 0 of its argument block.
            emit("movq 0(%rcx), %r10");
            emit("movq %r10, " + slotRef(t.slot));
        } else {
            emit("movq %rcx, " + slotRef(t.slot));
        }
    }
    if (decl->isTaskBody || decl->isAsync) {
        taskEnvSlot = newSlot();
        emit("movq %rcx, " + slotRef(taskEnvSlot));
        resultPtrSlot = newSlot();
        emit("movq %rdx, " + slotRef(resultPtrSlot));
    }
    if (decl->isLambdaBody) {
        lambdaEnvSlot = newSlot();
        emit("movq %rcx, " + slotRef(lambdaEnvSlot));
    }
    plan();
    homeParameters(decl, hasThis || decl->isLambdaBody);
    emit(".L_" + sym + "_body:");
    emitSafepointPoll();
    homeCaptures(decl);
    genBody();
    // A body with a result whose end the analysis found reachable fails
    // there; any other that gets there gives its type's zero.
    if (decl->reachesEnd) {
        emitMissingReturn(decl);
    } else if (decl->hasReturnType && decl->returnType.kind != TypeKind::Void) {
        emit("xorl %eax, %eax");
        emit("xorps %xmm0, %xmm0");
    }
    popScope();

    bodyText.swap(text);

    std::vector<std::string> savedRegs, savedXmm;
    for (const auto& [slot, reg] : slotRegs) {
        auto& group = reg.rfind("%xmm", 0) == 0 ? savedXmm : savedRegs;
        if (std::find(group.begin(), group.end(), reg) == group.end()) group.push_back(reg);
    }
    // %xmm6-%xmm15 are saved whole (16 bytes) in two slots each.
    std::vector<int> xmmSaveSlots;
    for (size_t i = 0; i < savedXmm.size(); ++i) {
        slotCount += 2;
        markPlain(slotCount - 2, 2);
        xmmSaveSlots.push_back(slotCount - 1);
    }
    // %r12, %rsi and %rdi are callee-saved too; the emitters use them as
    // scratch registers, so a function that does saves them.
    // The exit path frees a shared object's lists through %r12.
    bool exitUsesR12 = false;
    for (const HeapSlotInfo& h : heapSlots)
        exitUsesR12 = exitUsesR12 || (h.policy == StoragePolicy::Shared && !h.name.empty());
    std::array<bool, 3> scratch = scratchRegsNamed(bodyText);
    scratch[0] = scratch[0] || exitUsesR12;
    static const char* const kScratch[3] = {"%r12", "%rsi", "%rdi"};
    for (size_t i = 0; i < 3; ++i)
        if (scratch[i] && std::find(savedRegs.begin(), savedRegs.end(), kScratch[i]) == savedRegs.end())
            savedRegs.push_back(kScratch[i]);
    const int frame = frameSize(slotCount, savedRegs.size());
    const std::vector<int> gcList = gcSlotList();

    emit("");
    emit("# ===== função " + decl->name + " =====");
    if (isMain) emit(".globl main");
    emit(sym + ":");
    if (isMain) {
        // The C library enters main in the host convention.
        emit("movq %rdi, %rcx");
        emit("movq %rsi, %rdx");
    } else {
        // main runs on the main thread's own stack alone. The words above
        // the return address: the home area, then arguments past the fourth.
        const size_t words = decl->isAsync || decl->isTaskBody
                                 ? 0
                                 : decl->params.size() + (hasThis || decl->isLambdaBody ? 1 : 0);
        const int64_t argBytes = 8 * static_cast<int64_t>(std::max<size_t>(4, words));
        emitStackCheck(stackNeed(frame, savedRegs.size(), bodyText), argBytes);
    }
    emit("pushq %rbp");
    emit("movq %rsp, %rbp");
    emit("subq $" + std::to_string(frame) + ", %rsp");
    emitClearWideFrame();
    for (const std::string& r : savedRegs) emit("pushq " + r);
    emitClearCallArea();
    for (size_t i = 0; i < savedXmm.size(); ++i) emit("movups " + savedXmm[i] + ", " + slotRefMem(xmmSaveSlots[i]));
    if (isMain) emitMainStartupFirst();
    if (!gcList.empty()) {
        // The arguments the body reads from their registers: the task block
        // and result pointer, or the receiver or environment and the
        // parameters; `main` reads none after its start-up calls.
        size_t liveArgs = (hasThis || decl->isLambdaBody ? 1 : 0) + decl->params.size();
        if (decl->isTaskBody || decl->isAsync) liveArgs = 2;
        if (isMain) liveArgs = 0;
        emitGcSlotRegistration(sym, gcList, liveArgs);
    }
    // The exit path and the collector may read these slots before their
    // declarations ran.
    std::set<int> cleared;
    for (const std::vector<int>* group : {&listSlots, &mapSlots, &gcRootSlots})
        for (int s : *group)
            if (cleared.insert(s).second) storeSlot(s, "$0");
    for (const HeapSlotInfo& h : heapSlots)
        if (h.policy != StoragePolicy::Arena && cleared.insert(h.slot).second) emit("movq $0, " + slotRef(h.slot));
    if (arenaSlot >= 0) emit("movq $0, " + slotRef(arenaSlot));
    emitClearStaleSlots(cleared, xmmSaveSlots);
    if (debug) emitDebugPrologue();
    if (isMain) emitMainStartupSecond();
    flushText();
    peepholeInto(finishedText, bodyText, true);
    bodyText.clear();
    emit(".Lret_" + sym + ":");
    if (isMain && (joinAtExit || spawnedTasks)) emitRuntimeCall("zelk_join_tasks");
    bool exitCalls = debug || !gcList.empty() || !heapSlots.empty() || (arenaSlot >= 0 && !arenaEscapes);
    for (int s : listSlots) exitCalls = exitCalls || ownedListSlots.count(s);
    for (int s : mapSlots) exitCalls = exitCalls || ownedListSlots.count(s);
    const bool keepReturn = exitCalls && returnSlot >= 0;
    if (keepReturn) emit(std::string(returnIsFloat ? "movsd %xmm0, " : "movq %rax, ") + slotRef(returnSlot));
    if (debug) emitDebugEpilogue();
    if (!gcList.empty()) emitGcSlotPop(gcList.size());
    emitExitReleases();
    if (keepReturn) emit(std::string(returnIsFloat ? "movsd " : "movq ") + slotRef(returnSlot) + (returnIsFloat ? ", %xmm0" : ", %rax"));
    if (isMain) emitMainShutdown();
    for (size_t i = 0; i < savedXmm.size(); ++i) emit("movups " + slotRefMem(xmmSaveSlots[i]) + ", " + savedXmm[i]);
    for (auto it = savedRegs.rbegin(); it != savedRegs.rend(); ++it) emit("popq " + *it);
    emit("leave");
    emit("ret");
    text += pollStubs;
    currentFunction = nullptr;
    if (debug) dbgEndFunction();
    flushText();
}

// The run-time failure at the end of a body with a result that ended
// without a return, naming the function (a lambda, a spawned block) and its
// line.
void Codegen::emitMissingReturn(const FunctionDecl* decl) {
    const std::string title = decl->isLambdaBody ? "lambda"
                              : decl->isTaskBody ? "spawn"
                                                 : functionName(*decl, &semantic);
    emit("leaq " + internString(title) + "(%rip), %rcx");
    emit("movq $" + std::to_string(decl->line) + ", %rdx");
    emitRuntimeCall("zelk_missing_return");
}

// The frame's other words still hold what an earlier call at the same depth
// left there (a parameter it kept, a result, a temporary) until the body
// writes them, and the conservative stack scan would keep what they name
// alive meanwhile. A frame of at most kMaxClearedSlots slots starts with
// them cleared one store each (the float registers' save slots and those
// cleared above excepted); a wider one is cleared whole by a loop before
// anything is saved in it (emitClearWideFrame).
constexpr int kMaxClearedSlots = 32;

void Codegen::emitClearStaleSlots(const std::set<int>& cleared, const std::vector<int>& xmmSaveSlots) {
    if (slotCount > kMaxClearedSlots) return;
    std::set<int> keep(cleared);
    for (int x : xmmSaveSlots) {
        keep.insert(x);
        keep.insert(x - 1);
    }
    if (arenaSlot >= 0) keep.insert(arenaSlot);
    for (int s = 0; s < slotCount; ++s)
        if (!keep.count(s)) emit("movq $0, " + slotRefMem(s));
}

// The whole frame, a word a turn, right after it is made:
// %rax carries no argument at entry. The loop runs downwards, so a frame
// that does not fit in what is left of a thread's stack touches its guard
// page first, and the fault reads as the stack overflow it is (on a task
// stack the entry's check found it first).
void Codegen::emitClearWideFrame() {
    if (slotCount <= kMaxClearedSlots) return;
    const std::string loop = newLabel("clear_frame");
    emit("movq %rbp, %rax");
    emit(loop + ":");
    emit("subq $8, %rax");
    emit("movq $0, (%rax)");
    emit("cmpq %rsp, %rax");
    emit("ja " + loop);
}

// The home area of the body's calls lies just below the saved registers,
// where an earlier call at this depth kept its frame, and a callee in the
// runtime does not write it: cleared once here, it holds only what this
// body's own callees left.
void Codegen::emitClearCallArea() {
    for (int off = 8; off <= kWin64Abi.shadowBytes; off += 8) emit("movq $0, -" + std::to_string(off) + "(%rsp)");
}

int Codegen::holdSlot() {
    if (static_cast<size_t>(heldDepth) == heldSlots.size()) heldSlots.push_back(newSlot());
    return heldSlots[heldDepth++];
}

void Codegen::markPlain(int first, int count) {
    if (plainSlots.size() < static_cast<size_t>(first + count)) plainSlots.resize(first + count, false);
    for (int s = first; s < first + count; ++s) plainSlots[s] = true;
}

// Numbers, flags and characters are plain words.
bool Codegen::holdsNoReference(const Type& t) {
    return t.kind == TypeKind::Int || t.kind == TypeKind::UInt || t.kind == TypeKind::Float ||
           t.kind == TypeKind::Bool || t.kind == TypeKind::Char;
}

// The slot of a variable of type `t`: plain when no value of the type is
// a reference.
void Codegen::markPlainUnless(int slot, const Type& t) {
    if (holdsNoReference(t)) markPlain(slot, 1);
}

// The frame words the collector reads: every slot that is not plain (a
// temporary of unknown contents included), the Heap and Shared storage and
// the listed roots; a slot in a register only when its frame word keeps a
// copy. Each once, in slot order.
std::vector<int> Codegen::gcSlotList() const {
    std::vector<bool> listed(slotCount, false);
    for (int s = 0; s < slotCount; ++s) listed[s] = static_cast<size_t>(s) >= plainSlots.size() || !plainSlots[s];
    for (const HeapSlotInfo& h : heapSlots)
        if (h.policy == StoragePolicy::Heap || h.policy == StoragePolicy::Shared) listed[h.slot] = true;
    for (int s : gcRootSlots) listed[s] = true;
    std::vector<int> out;
    for (int s = 0; s < slotCount; ++s)
        if (listed[s] && (!slotRegs.count(s) || mirroredSlots.count(s))) out.push_back(s);
    return out;
}

constexpr size_t kUnrolledRoots = 8; // longer tables are copied by a loop

// The frame's collector slots go on the thread's root stack in line, with
// the record zelk_thread_self points at (offsets in abi.h): while its root
// array has room, their addresses are stored after the entries in use and
// the count grows. A thread without a record yet, or a full array, takes
// the out-of-line path, zelk_gc_register_slots, which makes or grows them.
// The registration runs before the body homes its arguments and changes no
// argument register in line; around the call, the ones the body still
// reads (the first `liveArgs` positions, a word or a float each) wait on
// the stack. A long table (a frame array of references) is copied by a
// loop that reads it at its absolute address (executables are not
// position-independent).
void Codegen::emitGcSlotRegistration(const std::string& sym, const std::vector<int>& gcList, size_t liveArgs) {
    const std::string table = ".LgcOffs_" + sym;
    emit(data, table + ":");
    for (int s : gcList) emit(data, "  .quad -" + std::to_string(8 * s + 8));
    const std::string slow = newLabel("roots_slow");
    const std::string back = newLabel("roots_back");
    const std::string count = std::to_string(kThreadRootCount) + "(%r10)";
    emit("movq %fs:zelk_thread_self@tpoff, %r10");
    emit("testq %r10, %r10");
    emit("je " + slow);
    emit("movq " + count + ", %r11");
    emit("leaq " + std::to_string(gcList.size()) + "(%r11), %rax");
    emit("cmpq " + std::to_string(kThreadRootCap) + "(%r10), %rax");
    emit("ja " + slow);
    emit("movq %rax, " + count);
    emit("movq " + std::to_string(kThreadRoots) + "(%r10), %r10");
    if (gcList.size() <= kUnrolledRoots) {
        for (size_t i = 0; i < gcList.size(); ++i) {
            emit("leaq -" + std::to_string(8 * gcList[i] + 8) + "(%rbp), %rax");
            emit("movq %rax, " + std::to_string(8 * i) + "(%r10,%r11,8)");
        }
    } else {
        const std::string loop = newLabel("roots_copy");
        emit("leaq (%r10,%r11,8), %r10");
        emit("xorl %r11d, %r11d");
        emit(loop + ":");
        emit("movq " + table + "(,%r11,8), %rax");
        emit("addq %rbp, %rax");
        emit("movq %rax, (%r10,%r11,8)");
        emit("addq $1, %r11");
        emit("cmpq $" + std::to_string(gcList.size()) + ", %r11");
        emit("jb " + loop);
    }
    emit(back + ":");

    const size_t kept = std::min<size_t>(liveArgs, 4);
    const std::string area = std::to_string(16 * kept);
    emit(pollStubs, slow + ":");
    if (kept > 0) emit(pollStubs, "subq $" + area + ", %rsp");
    for (size_t k = 0; k < kept; ++k) {
        emit(pollStubs, "movq " + std::string(kIntArgRegs[k]) + ", " + std::to_string(16 * k) + "(%rsp)");
        emit(pollStubs, "movsd %xmm" + std::to_string(k) + ", " + std::to_string(16 * k + 8) + "(%rsp)");
    }
    emit(pollStubs, "leaq " + table + "(%rip), %rcx");
    emit(pollStubs, "movq %rbp, %rdx");
    emit(pollStubs, "movq $" + std::to_string(gcList.size()) + ", %r8");
    emit(pollStubs, "subq $32, %rsp");
    emit(pollStubs, "call " + runtimeSymbol("zelk_gc_register_slots"));
    emit(pollStubs, "addq $32, %rsp");
    for (size_t k = 0; k < kept; ++k) {
        emit(pollStubs, "movq " + std::to_string(16 * k) + "(%rsp), " + kIntArgRegs[k]);
        emit(pollStubs, "movsd " + std::to_string(16 * k + 8) + "(%rsp), %xmm" + std::to_string(k));
    }
    if (kept > 0) emit(pollStubs, "addq $" + area + ", %rsp");
    emit(pollStubs, "jmp " + back);
}

// The frame's slots leave the root stack in line, as zelk_gc_pop_roots
// would: the count drops by their number, to 0 at least. Only %r10 and %r11
// change (the result waits in %rax or %xmm0).
void Codegen::emitGcSlotPop(size_t n) {
    const std::string floor = newLabel("roots_floor");
    const std::string count = std::to_string(kThreadRootCount) + "(%r10)";
    emit("movq %fs:zelk_thread_self@tpoff, %r10");
    emit("movq " + count + ", %r11");
    emit("subq $" + std::to_string(n) + ", %r11");
    emit("jae " + floor);
    emit("xorl %r11d, %r11d");
    emit(floor + ":");
    emit("movq %r11, " + count);
}

// The exit's frees: the slots that the declarations entered after asking
// ownership.cpp, which holds the reason each one is the last reference;
// any other object may still be reached elsewhere and is left alone.
void Codegen::emitExitReleases() {
    for (auto it = heapSlots.rbegin(); it != heapSlots.rend(); ++it) {
        const std::string S = slotRef(it->slot);
        if (it->policy == StoragePolicy::Shared && !it->name.empty()) {
            const std::string skip = newLabel("class_dtor_null_skip");
            emit("movq " + S + ", %r12");
            emit("testq %r12, %r12");
            emit("je " + skip);
            genClassDestructor(it->name);
            emit(skip + ":");
        }
        switch (it->policy) {
        case StoragePolicy::Arena:
            continue;
        case StoragePolicy::Pool:
            emit("movq " + S + ", %rcx");
            emit("movq $" + std::to_string(it->size) + ", %rdx");
            emitRuntimeCall("zelk_pool_free");
            continue;
        case StoragePolicy::Shared:
            emit("movq " + S + ", %rcx");
            emitRuntimeCall("zelk_shared_release");
            continue;
        case StoragePolicy::Auto:
        case StoragePolicy::Stack:
        case StoragePolicy::Heap:
        case StoragePolicy::ThreadLocal:
            emit("movq " + S + ", %rcx");
            emitRuntimeCall("free");
            continue;
        }
    }
    if (arenaSlot >= 0 && !arenaEscapes) {
        emit("movq " + slotRef(arenaSlot) + ", %rcx");
        emitRuntimeCall("zelk_arena_free_all");
    }
    for (auto it = listSlots.rbegin(); it != listSlots.rend(); ++it)
        if (ownedListSlots.count(*it)) emitFreeUnlessNull(slotRef(*it), "zelk_list_free", "list_free_skip");
    for (auto it = mapSlots.rbegin(); it != mapSlots.rend(); ++it)
        if (ownedListSlots.count(*it)) emitFreeUnlessNull(slotRef(*it), "zelk_map_free", "map_free_skip");
}

// Passes the word at `operand` to `fn` unless it is 0.
void Codegen::emitFreeUnlessNull(const std::string& operand, const char* fn, const std::string& prefix) {
    const std::string skip = newLabel(prefix);
    emit("movq " + operand + ", %rcx");
    emit("testq %rcx, %rcx");
    emit("je " + skip);
    emitRuntimeCall(fn);
    emit(skip + ":");
}

// ---- main -----------------------------------------------------------------

void Codegen::emitMainStartupFirst() {
    emitRuntimeCall("zelk_init_args");
    const std::string ok = newLabel("abi_ok");
    emitRuntimeCall("zelk_runtime_abi_version");
    emit("cmpq $100, %rax");
    emit("je " + ok);
    emit("leaq .Lstr_abi_mismatch(%rip), %rcx");
    emitRuntimeCall("zelk_panic");
    emit(ok + ":");
    if (!classInit.empty()) {
        text += classInit;
        text += '\n';
    }
}

void Codegen::emitMainStartupSecond() {
    if (tls.bytes > 0) {
        emit("movl $" + std::to_string(tls.bytes) + ", %ecx");
        emit("xorl %edx, %edx");
        if (!tls.containers.empty()) {
            const std::string table = ".Ltls_containers";
            std::string words;
            for (int32_t w : tls.containers) words += (words.empty() ? "" : ", ") + std::to_string(w);
            emit(rdata, ".align 4");
            emit(rdata, table + ": .long " + words);
            emit("leaq " + table + "(%rip), %rdx");
        }
        emit("movl $" + std::to_string(tls.containers.size() / 2) + ", %r8d");
        emitRuntimeCall("zelk_tls_setup");
    }
    for (VarDecl* g : semantic.globals) {
        if (g->storage == StoragePolicy::ThreadLocal) continue;
        if (g->type.kind == TypeKind::List) {
            emitRuntimeCall("zelk_list_new");
            emit("movq %rax, .Lg_" + g->name + "(%rip)");
        } else if (g->type.kind == TypeKind::Map) {
            emit("movq $" + std::to_string(mapKeyKind(g->type)) + ", %rcx");
            emitRuntimeCall("zelk_map_new");
            emit("movq %rax, .Lg_" + g->name + "(%rip)");
        }
    }
    emitGlobalStringRoots();
    // Rooted first: the structs and cells a global array starts with are
    // collected blocks made one by one.
    for (VarDecl* g : semantic.globals)
        if (g->storage != StoragePolicy::ThreadLocal && g->type.kind == TypeKind::Array && !g->init)
            genStructsOwn(g->type, [&] { emit("leaq .Lg_" + g->name + "(%rip), %rax"); });
    if (!tls.structs.empty()) {
        const std::string table = ".Ltls_structs";
        std::string words;
        for (const StartWords& h : tls.structs)
            words += (words.empty() ? "" : ", ") + std::to_string(h.offset) + ", " + std::to_string(h.count) + ", " +
                     blockShape(h.block);
        emit(data, ".align 8");
        emit(data, table + ": .quad " + words);
        emit("leaq " + table + "(%rip), %rcx");
        emit("movl $" + std::to_string(tls.structs.size()) + ", %edx");
        emitRuntimeCall("zelk_tls_setup_structs");
    }
}

namespace {

// The elements of a fixed array (of arrays, at any depth) that may hold
// references: all of its words, or none.
int64_t arrayReferenceWords(const Type& t) {
    const Type* e = &t;
    int64_t n = 1;
    while (e->kind == TypeKind::Array && e->elem) {
        if (e->count < 1 || n > 1000000 / e->count) return 0;
        n *= e->count;
        e = e->elem.get();
    }
    return Codegen::isGcPointer(*e) ? n : 0;
}

} // namespace

// Every global word that may hold a collected value is a permanent root:
// strings, objects, cells and closures, and the elements of arrays of them.
void Codegen::emitGlobalStringRoots() {
    std::vector<std::string> words;
    for (VarDecl* g : semantic.globals) {
        if (g->storage == StoragePolicy::ThreadLocal) continue;
        const Type& t = g->type;
        const bool held = t.kind != TypeKind::List && t.kind != TypeKind::Map;
        int64_t n = 0;
        if (t.kind != TypeKind::Array && isGcPointer(t) && held) n = 1;
        std::vector<int64_t> offsets;
        if (n == 1) offsets.push_back(0);
        else if (t.kind == TypeKind::Array && arrayReferenceWords(t) > 0)
            inlineRefOffsets(t, 0, offsets);
        for (int64_t o : offsets) words.push_back(".Lg_" + g->name + "+" + std::to_string(o));
    }
    if (words.empty()) return;
    const std::string label = ".LgcStrRoots_" + std::to_string(labelCounter++);
    emit(data, label + ":");
    for (const std::string& w : words) emit(data, "  .quad " + w);
    emit("leaq " + label + "(%rip), %rcx");
    emit("movq $" + std::to_string(words.size()) + ", %rdx");
    emitRuntimeCall("zelk_gc_add_roots_batch");
}

// The global lists and maps are not freed here: two globals, an object, a
// map's value or a task still running may hold the same one, and the
// process's end returns them all.
void Codegen::emitMainShutdown() {
    // Keep Main's return value out of the way of the collection.
    emit("xorl %eax, %eax");
    emitRuntimeCall("zelk_gc");
    emit("xorl %eax, %eax");
}

} // namespace zelk
