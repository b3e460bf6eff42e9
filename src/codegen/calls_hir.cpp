// Calls of the HIR path: the dispatch by call kind, the Win64 call
// sequences of program functions, runtime functions and built-in rows,
// print, and calls of native-library functions in the host's convention.
#include "codegen/codegen.h"

#include "codegen/abi.h"

namespace zelk {

namespace {

const char* const kWinRegs[4] = {"%rcx", "%rdx", "%r8", "%r9"};

std::string at(int64_t off) { return std::to_string(off) + "(%rsp)"; }

bool isRegister(const std::string& operand) { return !operand.empty() && operand[0] == '%'; }

} // namespace

// Every word of a Win64 call reaches its position here: the program calls
// (direct, virtual, interface, constructors), calls through closures and
// the calls of runtime functions and built-in rows. The positions in
// memory are written first, staged through %rax, which carries no
// argument; then the position registers, which nothing reads or stages
// through afterwards. A double in a memory position thus never passes
// through %xmm0 once the first argument is there.
void Codegen::emitPlaceArgs(const std::vector<ArgWord>& words) {
    for (const ArgWord& w : words) {
        if (w.pos < 4) continue;
        const std::string dst = at(8 * static_cast<int64_t>(w.pos));
        if (w.src == dst) continue;
        if (isRegister(w.src) || w.src[0] == '$') {
            emit((w.isDouble && isRegister(w.src) ? "movsd " : "movq ") + w.src + ", " + dst);
        } else {
            emit("movq " + w.src + ", %rax");
            emit("movq %rax, " + dst);
        }
    }
    for (const ArgWord& w : words) {
        if (w.pos >= 4) continue;
        if (w.isDouble) emit("movsd " + w.src + ", %xmm" + std::to_string(w.pos));
        else emit("movq " + w.src + ", " + kWinRegs[w.pos]);
    }
}

// The words at positions `first`.. of the argument area, of which `isDouble`
// tells the doubles, go to their registers.
void Codegen::emitAreaArgRegisters(size_t first, const std::vector<bool>& isDouble) {
    std::vector<ArgWord> words;
    for (size_t k = 0; k < isDouble.size() && first + k < 4; ++k) {
        const size_t pos = first + k;
        words.push_back({at(8 * static_cast<int64_t>(pos)), isDouble[k], pos});
    }
    emitPlaceArgs(words);
}

// Bytes below %rsp for w argument words: at least the 32-byte home area,
// rounded to keep the stack 16-byte aligned.
int64_t Codegen::argArea(size_t words) {
    const int64_t w = static_cast<int64_t>(words < 4 ? 4 : words);
    return (w * 8 + 15) / 16 * 16;
}

void Codegen::genHirCall(HirCall* c) {
    if (c->isFolded) {
        // A query the analyser answered (the reflection functions): its value.
        emitLoadWord(c->foldedValue, "%rax");
        return;
    }
    switch (c->callKind) {
    case HirCallKind::User:
    case HirCallKind::ModuleCall: {
        if (!c->decl) {
            emit("xorl %eax, %eax");
            return;
        }
        std::vector<HirExpr*> args;
        HirExpr* receiver = nullptr;
        const bool instance = c->decl->isMethod && !c->decl->isStatic;
        for (size_t i = 0; i < c->args.size(); ++i) {
            if (instance && i == 0) receiver = c->args[0].get();
            else args.push_back(c->args[i].get());
        }
        if (c->decl->isExtern) genHirExternCall(c->decl, args);
        else if (!instance && tryInlineHirCall(c)) return;
        else genHirCallInternal(c->decl, args, receiver, c->isMethodCall);
        return;
    }
    case HirCallKind::Print: genHirPrint(c); return;
    case HirCallKind::ClockNs: emitRuntimeCall("zelk_clock_ns"); return;
    case HirCallKind::ListAdd: genHirListAdd(c); return;
    case HirCallKind::ListWithCapacity:
        genHirExpr(c->args[0].get());
        emit("movq %rax, %rcx");
        emitRuntimeCall("zelk_list_with_cap");
        return;
    case HirCallKind::MapPut: genHirMapPut(c); return;
    case HirCallKind::MapGet: genHirMapOp(c, "zelk_map_get", isFloat(c->type)); return;
    case HirCallKind::MapContains: genHirMapOp(c, "zelk_map_contains", false); return;
    case HirCallKind::MapRemove: genHirMapOp(c, "zelk_map_remove", false); return;
    case HirCallKind::MapClear:
        genHirExpr(c->args[0].get());
        emit("movq %rax, %rcx");
        emitRuntimeCall("zelk_map_clear");
        return;
    case HirCallKind::Reserved10: return;
    case HirCallKind::TaskWait:
    case HirCallKind::ChannelReceive:
        genHirExpr(c->args[0].get());
        emit("movq %rax, %rcx");
        emitRuntimeCall(c->callKind == HirCallKind::TaskWait ? "zelk_wait_task" : "zelk_channel_receive");
        if (isFloat(c->type)) emit("movq %rax, %xmm0");
        return;
    case HirCallKind::TaskCancel:
        genHirExpr(c->args[0].get());
        emit("movq %rax, %rcx");
        emitRuntimeCall("zelk_cancel_task");
        return;
    case HirCallKind::Async: genHirAsyncCall(c); return;
    case HirCallKind::ActorCall: genHirActorCall(c); return;
    case HirCallKind::ChannelSend: genHirChannelSend(c); return;
    case HirCallKind::Sync: genHirSyncCall(c); return;
    case HirCallKind::VariantCtor: {
        std::vector<HirExpr*> args;
        for (HirExprPtr& a : c->args) args.push_back(a.get());
        genHirEnumCtor(c->typeName, c->variantIndex, args);
        return;
    }
    case HirCallKind::FromInt: genHirFromInt(c); return;
    case HirCallKind::Serialize:
        genHirExpr(c->args[0].get());
        emitSerialize(c->typeName);
        return;
    case HirCallKind::StrEq: genHirTwoStringCall(c, "zelk_str_eq"); return;
    case HirCallKind::StrCmp: genHirTwoStringCall(c, "zelk_str_cmp"); return;
    case HirCallKind::ToStr: genHirToStr(c); return;
    case HirCallKind::AddrOf: genHirAddr(c->args[0].get()); return;
    case HirCallKind::Runtime: {
        const int row = c->name.empty() ? -1 : findStdBuiltinBySymbol(c->name, c->args.size());
        if (row >= 0) genHirStdBuiltinCall(c, stdBuiltinTable()[row]);
        else genHirRuntimeCall(c);
        return;
    }
    case HirCallKind::ArenaReset: emitArenaReset(); return;
    case HirCallKind::Sqrt:
        genHirExpr(c->args[0].get());
        if (!isFloat(c->args[0]->type)) emitIntToFloat(c->args[0]->type);
        emit("sqrtsd %xmm0, %xmm0");
        return;
    case HirCallKind::ResultIsOk: genHirCellTest(c, 0); return;
    case HirCallKind::ResultIsErr: genHirCellTest(c, 1); return;
    case HirCallKind::ResultUnwrap: genHirUnwrap(c, "res_unw_ok", 0, "unwrap called on Err"); return;
    case HirCallKind::ResultUnwrapErr: genHirUnwrap(c, "res_unw_err_ok", 1, "unwrap_err called on Ok"); return;
    case HirCallKind::ResultUnwrapOr: genHirUnwrapOr(c, 0, "res_unw_or_else", "res_unw_or_end"); return;
    case HirCallKind::OptionIsSome: genHirCellTest(c, 1); return;
    case HirCallKind::OptionIsNone: genHirCellTest(c, 0); return;
    case HirCallKind::OptionUnwrap: genHirUnwrap(c, "opt_unw_ok", 1, "unwrap called on None"); return;
    case HirCallKind::OptionUnwrapOr: genHirUnwrapOr(c, 1, "opt_unw_or_else", "opt_unw_or_end"); return;
    case HirCallKind::Indirect: genHirIndirectCall(c); return;
    }
}

// arena_reset(): the function's arena, made empty when there is none yet.
void Codegen::emitArenaReset() {
    if (arenaSlot < 0) {
        arenaSlot = newSlot();
        emit("movq $0, " + slotRef(arenaSlot));
    }
    emit("leaq " + slotRefMem(arenaSlot) + ", %rcx");
    emitRuntimeCall("zelk_arena_reset");
}

void Codegen::genHirCallInternal(FunctionDecl* callee, const std::vector<HirExpr*>& args, HirExpr* receiver,
                                 bool direct) {
    const int slot = receiver && !direct ? virtualSlotOf(callee, receiver->type) : -1;
    std::function<void()> genReceiver;
    if (receiver) genReceiver = [&] { genHirExpr(receiver); };
    emitProgramCall(
        callee, args.size(), genReceiver,
        [&](size_t j, const Param* p) {
            HirExpr* a = args[j];
            if (p && (p->isRef || p->isOut || p->isIn)) {
                genHirArgAddress(a, p->isIn);
                return false;
            }
            genHirExpr(a);
            if (p) genStructHome(p->type, a);
            const bool fl = p ? isFloat(p->type) : isFloat(a->type);
            if (fl) emitToFloat(a->type, p ? p->type : a->type);
            return fl;
        },
        slot, [&] { return !receiver && loadArgsDirectly(callee, args); });
}

// A call of a program function in the Win64 convention. `genArg` leaves
// argument j as its parameter takes it (an address for ref, out and in) and
// tells whether it is a double in %xmm0; the values wait in the argument
// area until the first four go to their registers. A virtual slot >= 0
// dispatches through the receiver's table; `loadDirect`, when set, may
// place every argument itself.
void Codegen::emitProgramCall(FunctionDecl* callee, size_t n, const std::function<void()>& genReceiver,
                              const std::function<bool(size_t, const Param*)>& genArg, int vslot,
                              const std::function<bool()>& loadDirect) {
    const size_t r = genReceiver ? 1 : 0;
    const int64_t area = argArea(n + r);
    emit("subq $" + std::to_string(area) + ", %rsp");
    // Until an argument is written there, and through the call for the
    // words none is, the area holds whatever an earlier call left (a
    // callee's parameter, a return address) above the stack pointer:
    // cleared first, so that the conservative stack scan keeps nothing alive
    // through it while the arguments are evaluated and the callee runs.
    for (int k = 0; k < 4; ++k) emit("movq $0, " + at(8 * k));
    if (loadDirect && loadDirect()) {
        emit("call " + fnLabel(callee));
        emit("addq $" + std::to_string(area) + ", %rsp");
        return;
    }
    // A reference waits for the later arguments in a slot of the
    // collector's table too: the argument area is none of its roots.
    int held = 0;
    if (genReceiver) {
        genReceiver();
        emit("movq %rax, 0(%rsp)");
        if (n > 0) emitHold("%rax", held);
    }
    for (size_t j = 0; j < n; ++j) {
        const Param* p = j < callee->params.size() ? callee->params[j].get() : nullptr;
        const std::string o = at(8 * static_cast<int64_t>(j + r));
        const bool fl = genArg(j, p);
        emit((fl ? "movsd %xmm0, " : "movq %rax, ") + o);
        if (!fl && j + 1 < n && (!p || argMayReference(p))) emitHold("%rax", held);
    }
    // A reference left in the argument area would outlive the call there:
    // the next call's arguments are evaluated with the same words above the
    // stack pointer, and the conservative stack scan would keep what it
    // names alive meanwhile. Those that went to registers are cleared at
    // once, those the callee reads from the stack once it returns.
    if (genReceiver) {
        emit("movq 0(%rsp), %rcx");
        emit("movq $0, 0(%rsp)");
    }
    std::vector<bool> isDouble;
    for (size_t j = 0; j < n && j + r < 4; ++j) {
        const Param* p = j < callee->params.size() ? callee->params[j].get() : nullptr;
        if (!p) break;
        isDouble.push_back(isFloat(p->type) && !p->isRef && !p->isOut && !p->isIn);
    }
    emitAreaArgRegisters(r, isDouble);
    for (size_t j = 0; j < isDouble.size(); ++j)
        if (argMayReference(callee->params[j].get())) emit("movq $0, " + at(8 * static_cast<int64_t>(j + r)));
    if (vslot >= 0) {
        emit("movq (%rcx), %r10");
        emit("call *" + std::to_string(8 * vslot) + "(%r10)");
    } else {
        emit("call " + fnLabel(callee));
    }
    for (size_t j = 4 > r ? 4 - r : 0; j < n && j < callee->params.size(); ++j)
        if (argMayReference(callee->params[j].get())) emit("movq $0, " + at(8 * static_cast<int64_t>(j + r)));
    emit("addq $" + std::to_string(area) + ", %rsp");
    releaseHeld(held);
}

// Keeps the word in `reg` in a held slot (holdSlot) until releaseHeld;
// `held` counts the words held.
void Codegen::emitHold(const std::string& reg, int& held) {
    emit("movq " + reg + ", " + slotRefMem(holdSlot()));
    ++held;
}

// Whether an argument's word may lead the collector to an object: anything
// but a plain number, flag or character passed by value.
bool Codegen::argMayReference(const Param* p) {
    if (p->isRef || p->isOut || p->isIn) return true;
    const TypeKind k = p->type.kind;
    return k != TypeKind::Void && k != TypeKind::Int && k != TypeKind::UInt && k != TypeKind::Float &&
           k != TypeKind::Bool && k != TypeKind::Char;
}

// Arguments that are literals or plain variables of the frame touch no
// register but their destination, so they go straight to their positions.
bool Codegen::loadArgsDirectly(FunctionDecl* callee, const std::vector<HirExpr*>& args) {
    if (args.size() > callee->params.size()) return false;
    std::vector<std::string> src(args.size());
    for (size_t j = 0; j < args.size(); ++j) {
        const Param& p = *callee->params[j];
        HirExpr* a = args[j];
        if (p.isRef || p.isOut || p.isIn || isStructType(p.type) || isFloat(p.type) != isFloat(a->type)) return false;
        if (a->kind == HirExprKind::IntLit && fitsImm32(static_cast<HirIntLit*>(a)->value) && !isFloat(p.type)) {
            src[j] = immediateOf(static_cast<HirIntLit*>(a)->value);
            continue;
        }
        Local* l = localOfVar(a);
        if (!l || l->isGlobal || l->byRef || isBoxed(*l) || l->type.kind == TypeKind::Array) return false;
        src[j] = slotRef(l->slot);
    }
    std::vector<ArgWord> words;
    for (size_t j = 0; j < args.size(); ++j) words.push_back({src[j], isFloat(callee->params[j]->type), j});
    emitPlaceArgs(words);
    return true;
}

// A function of a native library, in the host's C convention, through the
// runtime's entry for such calls (which parks the thread for the collector
// meanwhile). The values wait in a Win64-shaped block, each already in the
// form C reads it; %xmm6-%xmm15, which the callee may change here but our
// callers expect kept, are saved around the call. Floats, which generated
// code holds as doubles, cross in C's widths, both ways (emitToCFloat,
// emitFromCFloat): a `float<64>` as a double, a `float<32>` as a single, a
// `float<16>` as a half, each in the low bits of its vector register or of
// its stack word; a `float<128>` as C's 16 bytes, a whole vector register
// or two stack words at a multiple of 16 bytes.
void Codegen::genHirExternCall(FunctionDecl* callee, const std::vector<HirExpr*>& args) {
    emitHostCall(callee, args.size(), [&](size_t j) -> const Type& {
        genHirExpr(args[j]);
        return args[j]->type;
    });
}

// `genArg` evaluates argument j and gives its type.
void Codegen::emitHostCall(FunctionDecl* callee, size_t n, const std::function<const Type&(size_t)>& genArg) {
    const CallAbi& abi = hostAbi();
    // Each argument's place in the block: one word, two for a `float<128>`.
    std::vector<int> width(n, 0); // C's width of a float argument, 0 for a word
    std::vector<int64_t> place(n);
    int64_t blockBytes = 0;
    for (size_t j = 0; j < n; ++j) {
        const Param* p = j < callee->params.size() ? callee->params[j].get() : nullptr;
        if (p && isFloat(p->type)) width[j] = cFloatWidth(p->type);
        place[j] = blockBytes;
        blockBytes += width[j] == 128 ? 16 : 8;
    }
    const int64_t area = (blockBytes + 15) / 16 * 16;
    if (area) emit("subq $" + std::to_string(area) + ", %rsp");
    int held = 0;
    for (size_t j = 0; j < n; ++j) {
        const Param* p = j < callee->params.size() ? callee->params[j].get() : nullptr;
        const Type& argT = genArg(j);
        if (!p && isFloat(argT)) width[j] = 64;
        if (width[j]) {
            if (p) emitToFloat(argT, p->type);
            emitToCFloat(width[j], place[j]);
        } else {
            emit("movq %rax, " + at(place[j]));
            if (j + 1 < n && isGcPointer(argT)) emitHold("%rax", held);
        }
    }
    const int64_t saveArea = 160;
    emit("subq $" + std::to_string(saveArea) + ", %rsp");
    for (int r = 6; r <= 15; ++r) emit("movups %xmm" + std::to_string(r) + ", " + at(16 * (r - 6)));
    // Arguments beyond the registers of their kind go to the stack in
    // order, a `float<128>` at a multiple of 16 bytes.
    int ints = 0, floats = 0;
    std::vector<std::pair<size_t, int64_t>> onStack; // arg, offset
    std::vector<std::pair<size_t, int>> inReg;       // arg, register number
    int64_t stackUsed = 0;
    for (size_t j = 0; j < n; ++j) {
        if (width[j] ? floats < abi.floatRegCount : ints < abi.intRegCount) {
            inReg.push_back({j, width[j] ? floats++ : ints++});
            continue;
        }
        if (width[j] == 128) stackUsed = (stackUsed + 15) / 16 * 16;
        onStack.push_back({j, stackUsed});
        stackUsed += width[j] == 128 ? 16 : 8;
    }
    const int64_t stackBytes = (stackUsed + 15) / 16 * 16;
    if (stackBytes) emit("subq $" + std::to_string(stackBytes) + ", %rsp");
    const int64_t base = saveArea + stackBytes;
    for (const auto& [j, o] : onStack) {
        for (int64_t w = 0; w < (width[j] == 128 ? 16 : 8); w += 8) {
            emit("movq " + at(base + place[j] + w) + ", %rax");
            emit("movq %rax, " + at(o + w));
        }
    }
    for (const auto& [j, r] : inReg) {
        const std::string src = at(base + place[j]);
        if (width[j] == 128) emit("movups " + src + ", " + abi.floatRegs[r]);
        else emit("movq " + src + ", " + (width[j] ? abi.floatRegs[r] : abi.intRegs[r]));
    }
    if (abi.setsVectorCount) emit("movl $" + std::to_string(floats) + ", %eax");
    if (abi.callEntry) {
        emit("leaq " + fnLabel(callee) + "(%rip), %r11");
        emit("movl $" + std::to_string(stackBytes / 8) + ", %r10d");
        emit(std::string("call ") + abi.callEntry);
    } else {
        emit("call " + fnLabel(callee));
    }
    if (stackBytes) emit("addq $" + std::to_string(stackBytes) + ", %rsp");
    for (int r = 6; r <= 15; ++r) emit("movups " + at(16 * (r - 6)) + ", %xmm" + std::to_string(r));
    emit("addq $" + std::to_string(saveArea) + ", %rsp");
    if (area) emit("addq $" + std::to_string(area) + ", %rsp");
    releaseHeld(held);
    // Results narrower than a word come back with undefined upper bits.
    const Type& rt = callee->returnType;
    switch (rt.kind) {
    case TypeKind::Float: emitFromCFloat(cFloatWidth(rt)); return;
    case TypeKind::Bool: emit("movzbl %al, %eax"); return;
    case TypeKind::Char: emit("movl %eax, %eax"); return;
    case TypeKind::Int:
    case TypeKind::Enum:
        if (rt.bits <= 8) emit("movsbq %al, %rax");
        else if (rt.bits <= 16) emit("movswq %ax, %rax");
        else if (rt.bits <= 32) emit("movslq %eax, %rax");
        return;
    case TypeKind::UInt:
        if (rt.bits <= 8) emit("movzbl %al, %eax");
        else if (rt.bits <= 16) emit("movzwl %ax, %eax");
        else if (rt.bits <= 32) emit("movl %eax, %eax");
        return;
    default:
        return;
    }
}

void Codegen::genHirRuntimeCall(HirCall* c) {
    const size_t n = c->args.size();
    const int64_t area = argArea(n);
    emit("subq $" + std::to_string(area) + ", %rsp");
    int held = 0;
    for (size_t i = 0; i < n; ++i) {
        genHirExpr(c->args[i].get());
        if (isFloat(c->args[i]->type)) emit("movq %xmm0, %rax");
        emit("movq %rax, " + at(8 * i));
        if (i + 1 < n && isGcPointer(c->args[i]->type)) emitHold("%rax", held);
    }
    emitAreaArgRegisters(0, std::vector<bool>(n, false));
    emit("call " + runtimeSymbol(c->name));
    emit("addq $" + std::to_string(area) + ", %rsp");
    releaseHeld(held);
}

void Codegen::genHirStdBuiltinCall(HirCall* c, const StdBuiltin& row) {
    emitStdBuiltinCall(row, c->args.size(), [&](size_t i) -> const Type& {
        genHirExpr(c->args[i].get());
        return c->args[i]->type;
    });
}

// A row of the built-in table; `genArg` evaluates argument i and gives its
// type.
void Codegen::emitStdBuiltinCall(const StdBuiltin& row, size_t n, const std::function<const Type&(size_t)>& genArg) {
    const int64_t area = argArea(n);
    emit("subq $" + std::to_string(area) + ", %rsp");
    int held = 0;
    for (size_t i = 0; i < n; ++i) {
        const Type& t = genArg(i);
        if (row.params[i] == SBType::Float) {
            if (!isFloat(t)) emitIntToFloat(t);
            emit("movsd %xmm0, " + at(8 * i));
        } else {
            if (isFloat(t)) emit("cvttsd2siq %xmm0, %rax");
            emit("movq %rax, " + at(8 * i));
            if (i + 1 < n && isGcPointer(t)) emitHold("%rax", held);
        }
    }
    std::vector<bool> isDouble;
    for (size_t i = 0; i < n; ++i) isDouble.push_back(row.params[i] == SBType::Float);
    emitAreaArgRegisters(0, isDouble);
    emit("call " + runtimeSymbol(row.cname));
    emit("addq $" + std::to_string(area) + ", %rsp");
    releaseHeld(held);
    // An integer result is the runtime's whole word; a bool its low byte.
    if (row.ret == SBType::Bool) emit("movzbl %al, %eax");
}

void Codegen::genHirPrint(HirCall* c) {
    for (HirExprPtr& ap : c->args) {
        HirExpr* a = ap.get();
        genHirExpr(a);
        const bool fresh = a->kind == HirExprKind::Binary ||
                           (a->kind == HirExprKind::Call && static_cast<HirCall*>(a)->callKind == HirCallKind::ToStr);
        emitPrintValue(a->type, fresh);
    }
}

// Prints the value of type `t` in %rax or %xmm0; a fresh string is freed
// after it.
void Codegen::emitPrintValue(const Type& t, bool fresh) {
    switch (t.kind) {
    case TypeKind::UInt:
        emit("movq %rax, %rcx");
        emitRuntimeCall("zelk_print_uint");
        return;
    case TypeKind::Float: emitRuntimeCall("zelk_print_float"); return;
    case TypeKind::Bool:
        emit("movq %rax, %rcx");
        emitRuntimeCall("zelk_print_bool");
        return;
    case TypeKind::Char:
        emit("movq %rax, %rcx");
        emitRuntimeCall("zelk_print_char");
        return;
    case TypeKind::String: {
        emit("movq %rax, %rcx");
        if (!fresh) {
            emitRuntimeCall("zelk_print_string");
            return;
        }
        const int t = newSlot();
        emit("movq %rax, " + slotRef(t));
        emitRuntimeCall("zelk_print_string");
        emit("movq " + slotRef(t) + ", %rcx");
        emitRuntimeCall("zelk_str_free");
        return;
    }
    default:
        emit("movq %rax, %rcx");
        emitRuntimeCall("zelk_print_int");
        return;
    }
}

void Codegen::genHirListAdd(HirCall* c) {
    const Type* elem = c->args[0]->type.elem.get();
    emit("subq $16, %rsp");
    genHirExpr(c->args[0].get());
    emit("movq %rax, (%rsp)");
    genHirExpr(c->args[1].get());
    emitListAdd("(%rsp)", elem ? *elem : c->args[1]->type, c->args[1]->type);
    emit("addq $16, %rsp");
}

// Adds the value of type `valueType` in %rax or %xmm0, as an element of
// type `elem`, to the list read from the operand `list`.
void Codegen::emitListAdd(const std::string& list, const Type& elem, const Type& valueType) {
    if (isFloat(elem)) {
        emitToFloat(valueType, elem);
        emit("movapd %xmm0, %xmm1");
        emit("movq " + list + ", %rcx");
        emitRuntimeCall("zelk_list_add_f");
    } else {
        emit("movq %rax, %rdx");
        emit("movq " + list + ", %rcx");
        emitRuntimeCall("zelk_list_add_i");
    }
}

void Codegen::genHirMapOp(HirCall* c, const char* fn, bool floatResult) {
    emit("subq $16, %rsp");
    genHirExpr(c->args[0].get());
    emit("movq %rax, (%rsp)");
    genHirExpr(c->args[1].get());
    if (isFloat(c->args[1]->type)) emit("movq %xmm0, %rax");
    emit("movq %rax, %rdx");
    emit("movq (%rsp), %rcx");
    emitRuntimeCall(fn);
    if (floatResult) emit("movq %rax, %xmm0");
    emit("addq $16, %rsp");
}

// A value of type `valueType` in %rax or %xmm0 as the word a map whose
// values have the type `declared` (when known) keeps, in %rax: a float
// value keeps the bits of its double.
void Codegen::emitMapValueWord(const Type& valueType, const Type* declared) {
    if (declared && isFloat(*declared)) emitToFloat(valueType, *declared);
    if (isFloat(valueType) || (declared && isFloat(*declared))) emit("movq %xmm0, %rax");
}

void Codegen::genHirMapPut(HirCall* c) {
    emit("subq $32, %rsp");
    genHirExpr(c->args[0].get());
    emit("movq %rax, (%rsp)");
    genHirExpr(c->args[1].get());
    if (isFloat(c->args[1]->type)) emit("movq %xmm0, %rax");
    emit("movq %rax, 8(%rsp)");
    int held = 0;
    emitHold("%rax", held); // the key, while the value is computed
    genHirExpr(c->args[2].get());
    emitMapValueWord(c->args[2]->type, c->args[0]->type.elem2.get());
    emit("movq %rax, %r8");
    emit("movq (%rsp), %rcx");
    emit("movq 8(%rsp), %rdx");
    emitRuntimeCall("zelk_map_put");
    emit("addq $32, %rsp");
    releaseHeld(held);
}

void Codegen::genHirTwoStringCall(HirCall* c, const char* fn) {
    const int s = newSlot();
    genHirExpr(c->args[0].get());
    emit("movq %rax, " + slotRef(s));
    genHirExpr(c->args[1].get());
    emit("movq %rax, %rdx");
    emit("movq " + slotRef(s) + ", %rcx");
    emitRuntimeCall(fn);
}

void Codegen::genHirToStr(HirCall* c) {
    genHirExpr(c->args[0].get());
    emitToStr(c->args[0]->type);
}

// The value of type `t` in %rax or %xmm0 as a new string.
void Codegen::emitToStr(const Type& t) {
    if (isFloat(t)) {
        emitRuntimeCall("zelk_str_from_float");
        return;
    }
    emit("movq %rax, %rcx");
    switch (t.kind) {
    case TypeKind::Bool: emitRuntimeCall("zelk_str_from_bool"); return;
    case TypeKind::Char: emitRuntimeCall("zelk_str_from_char"); return;
    case TypeKind::UInt: emitRuntimeCall("zelk_str_from_uint"); return;
    case TypeKind::String: emit("movq %rcx, %rax"); return;
    default: emitRuntimeCall("zelk_str_from_int"); return;
    }
}

} // namespace zelk
