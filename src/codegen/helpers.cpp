// Emission helpers shared by every emitter of the x64 generator: the
// runtime-call template, the string pool, self tail calls, the fixed-array
// bounds check and base address, constant allocations and float constants.
#include "codegen/codegen.h"

#include <cstring>

#include "codegen/abi.h"

namespace zelk {

// A literal of a fixed array used as a value (a field's or a global's
// value, an argument, a returned value, an operand): a block of the frame
// of its own, zeroed and filled by `fill`, whose base is left in %rax. What
// receives it copies it.
void Codegen::emitArrayLitValue(const Type& t, const std::function<void(const Local&)>& fill) {
    Local block;
    block.type = t;
    const int64_t words = std::max<int64_t>(1, (typeSize(t) + 7) / 8);
    slotCount += static_cast<int>(words);
    block.slot = slotCount - 1;
    addInlineRoots(block.slot, t);
    emitFrameArrayFill(block.slot, words, false);
    fill(block);
    emitArrayBaseLoad(block);
}

// "$v" when `v` can be an instruction's immediate, else "".
std::string Codegen::immediateOf(int64_t v) { return fitsImm32(v) ? "$" + std::to_string(v) : ""; }

// The operand of the constant `v` in a 64-bit instruction: its immediate,
// or `scratch` loaded with it when it does not fit.
std::string Codegen::wordOperand(int64_t v, const std::string& scratch) {
    if (fitsImm32(v)) return "$" + std::to_string(v);
    emitLoadWord(v, scratch);
    return scratch;
}

// `reg` := the constant `v`, of any width.
void Codegen::emitLoadWord(int64_t v, const std::string& reg) {
    emit((fitsImm32(v) ? "movq $" : "movabsq $") + std::to_string(v) + ", " + reg);
}

// Compares `operand` with the constant `v` (cmpq v, operand), through
// `scratch` when `v` does not fit an immediate.
void Codegen::emitCompareWord(int64_t v, const std::string& operand, const std::string& scratch) {
    emit("cmpq " + wordOperand(v, scratch) + ", " + operand);
}

// A copy of the fixed array of type `t` whose address `genSource` leaves
// in %rax, the structs it holds copies of their own, where a local of the
// type lives: inline in the frame, or in a block of the collector that its
// slot holds when too large for a frame (the source is read after the
// block is made). The collector sees every word of it that may hold a
// reference while it lives.
Codegen::Local Codegen::emitArrayCopy(const Type& t, const std::function<void()>& genSource) {
    Local copy;
    copy.type = t;
    copy.policy = localPolicy(t, StoragePolicy::Stack);
    const int64_t words = std::max<int64_t>(1, (typeSize(t) + 7) / 8);
    if (isBoxed(copy)) {
        copy.slot = newSlot();
        genPolicyAlloc(copy.policy, 8 * words);
        emit("movq %rax, " + slotRef(copy.slot));
        gcRootSlots.push_back(copy.slot);
        genSource();
        emitBoxFill(copy.slot, words);
    } else {
        slotCount += static_cast<int>(words);
        copy.slot = slotCount - 1;
        addInlineRoots(copy.slot, t);
        genSource();
        emitFrameArrayFill(copy.slot, words, true);
    }
    genStructsOwn(t, [&] { emitArrayBaseLoad(copy); });
    return copy;
}

void Codegen::emitRuntimeCall(const std::string& name) {
    emit("subq $32, %rsp");
    emit("call " + runtimeSymbol(name));
    emit("addq $32, %rsp");
}

std::string Codegen::internString(const std::string& bytes) {
    auto it = stringPool.find(bytes);
    if (it != stringPool.end()) return it->second;
    std::string label = ".Lstr_" + std::to_string(stringCounter++);
    stringPool.emplace(bytes, label);
    std::string esc;
    esc.reserve(bytes.size() + 8);
    for (unsigned char c : bytes) {
        switch (c) {
        case '\\': esc += "\\\\"; break;
        case '"': esc += "\\\""; break;
        case '\t': esc += "\\t"; break;
        case '\n': esc += "\\n"; break;
        case '\r': esc += "\\r"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                // Three octal digits: the assembler never reads a fourth.
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\%03o", c);
                esc += buf;
            } else {
                esc += static_cast<char>(c);
            }
        }
    }
    emit(rdata, label + ": .asciz \"" + esc + "\"");
    return label;
}

// The zero of a one-word type: 0.0 in %xmm0 for a float, else 0 (null) in %rax.
void Codegen::emitZeroOf(const Type& t) {
    if (isFloat(t)) emit("xorpd %xmm0, %xmm0");
    else emit("xorl %eax, %eax");
}

std::string Codegen::floatConst(double value) {
    const std::string label = newLabel("fld");
    int64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    emit(rdata, ".align 8");
    emit(rdata, label + ": .quad " + std::to_string(bits));
    return label;
}

// The constant of a number literal, rounded to a precision of `bits` first.
std::string Codegen::floatLiteral(double value, int bits) { return floatConst(roundToPrecision(value, bits)); }

// The routine emitRoundTo(16) calls, written once after the functions that
// call it: the double in %xmm0 rounded to half precision, to nearest with
// ties to even, every other register kept. NaNs and infinities stay; from
// 65520 on is infinity; a normal half keeps the top 10 bits of the
// fraction; below the smallest normal half (2^-14) the step is 2^-24, which
// adding and taking away 2^28 rounds to. The sign is put back last, so that
// what rounds to zero keeps it.
void Codegen::emitHalfRounding(std::string& out) {
    static const char* const lines[] = {
        "pushq %rax", "pushq %rcx", "pushq %rdx",
        "movq %xmm0, %rdx", "movq %rdx, %rax", "btrq $63, %rax",
        "movabsq $0x7FF0000000000000, %rcx", "cmpq %rcx, %rax", "jae .Lround_half_kept",
        "movabsq $0x40EFFE0000000000, %rcx", "cmpq %rcx, %rax", "jae .Lround_half_inf",
        "movabsq $0x3F10000000000000, %rcx", "cmpq %rcx, %rax", "jb .Lround_half_tiny",
        "movq %rax, %rcx", "shrq $42, %rcx", "andl $1, %ecx", "addq %rcx, %rax",
        "movabsq $0x1FFFFFFFFFF, %rcx", "addq %rcx, %rax", "shrq $42, %rax", "shlq $42, %rax",
        "jmp .Lround_half_sign",
        ".Lround_half_inf:", "movabsq $0x7FF0000000000000, %rax", "jmp .Lround_half_sign",
        ".Lround_half_tiny:", "movq %rax, %xmm0", "addsd .Lround_half_step(%rip), %xmm0",
        "subsd .Lround_half_step(%rip), %xmm0", "movq %xmm0, %rax",
        ".Lround_half_sign:", "btq $63, %rdx", "jnc .Lround_half_out", "btsq $63, %rax",
        ".Lround_half_out:", "movq %rax, %xmm0",
        ".Lround_half_kept:", "popq %rdx", "popq %rcx", "popq %rax", "ret",
    };
    emit(out, std::string(kRoundHalfLabel) + ":");
    for (const char* line : lines) emit(out, line);
    emit(rdata, ".align 8");
    emit(rdata, ".Lround_half_step: .quad 0x41B0000000000000"); // 2^28
}

// The routines emitToCFloat(16) and emitFromCFloat(16) call, written once
// after the functions that call them; they keep every register but their
// result's and the flags. The first takes the double in %xmm0, rounds it to
// half precision and gives the half's bits in %eax (the rest of %rax zero,
// %xmm0 spent): infinities stay, a NaN stays quiet with the top of its
// payload, a normal half is the double's exponent rebased by 1008 with the
// top 10 bits of its fraction, and below the smallest normal half (2^-14)
// the bits are the value's count of steps of 2^-24. The second reads a half
// from the low 16 bits of %xmm0 and gives its value as a double there, the
// same rules backwards.
void Codegen::emitHalfWidth(std::string& out) {
    static const char* const toBits[] = {
        "pushq %rcx", "pushq %rdx",
        "movq %xmm0, %rax", "movq %rax, %rdx", "shrq $48, %rdx", "andl $0x8000, %edx", "btrq $63, %rax",
        "movabsq $0x7FF0000000000000, %rcx", "cmpq %rcx, %rax", "jae .Lzelk_half_bits_special",
        "movabsq $0x3F10000000000000, %rcx", "cmpq %rcx, %rax", "jb .Lzelk_half_bits_tiny",
        "movabsq $0x3F00000000000000, %rcx", "subq %rcx, %rax", "shrq $42, %rax", "jmp .Lzelk_half_bits_sign",
        ".Lzelk_half_bits_special:", "je .Lzelk_half_bits_inf", "shrq $42, %rax", "andl $0x3FF, %eax",
        "orl $0x7E00, %eax", "jmp .Lzelk_half_bits_sign",
        ".Lzelk_half_bits_inf:", "movl $0x7C00, %eax", "jmp .Lzelk_half_bits_sign",
        ".Lzelk_half_bits_tiny:", "movq %rax, %xmm0", "mulsd .Lzelk_half_steps(%rip), %xmm0",
        "cvttsd2si %xmm0, %eax",
        ".Lzelk_half_bits_sign:", "orl %edx, %eax", "popq %rdx", "popq %rcx", "ret",
    };
    static const char* const toValue[] = {
        "pushq %rax", "pushq %rcx", "pushq %rdx",
        "movd %xmm0, %eax", "movzwl %ax, %eax", "movl %eax, %edx", "andl $0x8000, %edx", "shlq $48, %rdx",
        "andl $0x7FFF, %eax", "cmpl $0x7C00, %eax", "jae .Lzelk_half_value_special",
        "cmpl $0x400, %eax", "jb .Lzelk_half_value_tiny",
        "shlq $42, %rax", "movabsq $0x3F00000000000000, %rcx", "addq %rcx, %rax", "jmp .Lzelk_half_value_sign",
        ".Lzelk_half_value_special:", "shlq $42, %rax", "movabsq $0x7FF0000000000000, %rcx", "orq %rcx, %rax",
        "jmp .Lzelk_half_value_sign",
        ".Lzelk_half_value_tiny:", "cvtsi2sdl %eax, %xmm0", "mulsd .Lzelk_half_step(%rip), %xmm0",
        "movq %xmm0, %rax",
        ".Lzelk_half_value_sign:", "orq %rdx, %rax", "movq %rax, %xmm0",
        "popq %rdx", "popq %rcx", "popq %rax", "ret",
    };
    emit(out, std::string(kHalfBitsLabel) + ":");
    emit(out, "call " + std::string(kRoundHalfLabel));
    for (const char* line : toBits) emit(out, line);
    emit(out, std::string(kHalfValueLabel) + ":");
    for (const char* line : toValue) emit(out, line);
    emit(rdata, ".align 8");
    emit(rdata, ".Lzelk_half_steps: .quad 0x4170000000000000"); // 2^24
    emit(rdata, ".Lzelk_half_step: .quad 0x3E70000000000000");  // 2^-24
}

// A call of the current function with one written argument per parameter,
// all by value, may become a jump back to its body: the frame is reused.
// An instance method does not qualify (its receiver may differ), nor a
// function with ensure conditions, which check every return.
bool Codegen::canSelfTailCall(const FunctionDecl* callee, size_t argc) const {
    const FunctionDecl* f = currentFunction;
    if (!f || callee != f || (f->isMethod && !f->isStatic) || !f->ensures.empty()) return false;
    if (argc != f->params.size()) return false;
    for (const auto& p : f->params)
        if (p->isRef || p->isOut || p->isIn) return false;
    // A loop back to the body would skip the releases of the lock and try
    // statements it leaves.
    return lockSlots.empty() && tryRecords.empty();
}

bool Codegen::canSelfTailCallHir(const HirCall* call) const {
    if (call->callKind != HirCallKind::User && call->callKind != HirCallKind::ModuleCall) return false;
    return canSelfTailCall(call->decl, call->args.size());
}

// The arguments, each left by `genArg`, wait in a block below the stack
// pointer until every one is evaluated, so an argument reading a parameter
// sees its old value; then they go to the parameters' homes.
void Codegen::emitSelfTailCall(size_t n, const std::function<const Type&(size_t)>& genArg) {
    const FunctionDecl* f = currentFunction;
    const int64_t area = (static_cast<int64_t>(n) * 8 + 15) / 16 * 16;
    if (area > 0) emit("subq $" + std::to_string(area) + ", %rsp");
    int held = 0;
    for (size_t i = 0; i < n; ++i) {
        const Type& pt = f->params[i]->type;
        const Type& at = genArg(i);
        if (isFloat(pt)) {
            emitToFloat(at, pt);
            emit("movsd %xmm0, " + std::to_string(8 * i) + "(%rsp)");
        } else {
            emit("movq %rax, " + std::to_string(8 * i) + "(%rsp)");
            if (i + 1 < n && !holdsNoReference(pt)) emitHold("%rax", held);
        }
    }
    const std::string sym = fnLabel(currentFunction);
    for (size_t i = 0; i < n; ++i) {
        Local* l = findLocal(f->params[i]->name);
        if (!l || l->slot < 0) internalError("a parameter without a home in a self tail call");
        const std::string src = std::to_string(8 * i) + "(%rsp)";
        if (isFloat(f->params[i]->type)) {
            emit("movsd " + src + ", %xmm0");
            emit("movsd %xmm0, " + slotRef(l->slot));
        } else if (slotRegs.count(l->slot) && !mirroredSlots.count(l->slot)) {
            emit("movq " + src + ", " + slotRef(l->slot));
        } else {
            emit("movq " + src + ", %rax");
            storeSlot(l->slot, "%rax");
        }
    }
    if (area > 0) emit("addq $" + std::to_string(area) + ", %rsp");
    releaseHeld(held);
    emit("jmp .L_" + sym + "_body");
}

void Codegen::emitSelfTailCallHir(const HirCall* call) {
    emitSelfTailCall(call->args.size(), [&](size_t i) -> const Type& {
        genHirExpr(call->args[i].get());
        genStructHome(currentFunction->params[i]->type, call->args[i].get());
        return call->args[i]->type;
    });
}

// Index in %rax, the array base at (%rsp) of an open 16-byte temporary.
void Codegen::emitBoundsCheck(int64_t length) {
    const std::string ok = newLabel("bc_ok");
    emit("cmpq $" + std::to_string(length) + ", %rax");
    emit("jb " + ok);
    emit("movq %rax, %rcx");
    emit("movq $" + std::to_string(length) + ", %rdx");
    emitRuntimeCall("zelk_bounds_check");
    emit(ok + ":");
}

void Codegen::emitArrayBaseLoad(const Local& local) {
    if (local.isGlobal && local.tlsOffset >= 0) {
        emitTlsAddressKeeping(local.tlsOffset);
        return;
    }
    if (local.isGlobal) {
        emit("leaq " + local.globalLabel + "(%rip), %rax");
        return;
    }
    if (local.byRef || isBoxed(local)) {
        emit("movq " + slotRef(local.slot) + ", %rax");
        return;
    }
    emit("leaq " + slotRefMem(local.slot) + ", %rax");
}

// The array at %rax copied over the array variable `target`, whose base is
// left in %rax. %rdi and %rsi are saved by the frame.
void Codegen::emitArrayCopyInto(const Local& target) {
    const int64_t words = std::max<int64_t>(1, (typeSize(target.type) + 7) / 8);
    emit("movq %rax, %rsi");
    emitArrayBaseLoad(target);
    emit("movq %rax, %rdi");
    emit("movq $" + std::to_string(words) + ", %rcx");
    emit("rep movsq");
    emit("leaq -" + std::to_string(8 * words) + "(%rdi), %rax");
    if (!semantic.heldStruct(target.type)) return;
    genStructsOwn(target.type, [] {}); // copies of the structs, its own
    emitArrayBaseLoad(target);
}

// Copies the fixed array of type `t` at %rsi over the one at %rdi (a row
// of an array of arrays, wherever that lives); copied references are
// announced to the collector for the row's block. %rdi and %rsi are saved
// by the frame.
void Codegen::emitArrayRowCopy(const Type& t) {
    const int64_t words = (typeSize(t) + 7) / 8;
    const Type* elem = &t;
    while (elem->kind == TypeKind::Array && elem->elem) elem = elem->elem.get();
    emit("movq $" + std::to_string(words) + ", %rcx");
    emit("rep movsq");
    if (!isGcPointer(*elem)) return;
    emit("leaq -" + std::to_string(8 * words) + "(%rdi), %rcx");
    emit("movq $" + std::to_string(8 * words) + ", %rdx");
    emitRangeBarrier();
}

// The address of the word at `offset` in the thread's block of threadlocal
// globals in %rax; every other scratch register and %xmm0-%xmm1 keep their
// values, as a global's address would leave them.
void Codegen::emitTlsAddressKeeping(int offset) {
    static const char* const kept[] = {"%rcx", "%rdx", "%r8", "%r9", "%r10", "%r11"};
    for (const char* r : kept) emit(std::string("pushq ") + r);
    emit("subq $16, %rsp");
    emit("movsd %xmm0, (%rsp)");
    emit("movsd %xmm1, 8(%rsp)");
    emitRuntimeCall("zelk_tls_block");
    emit("movsd (%rsp), %xmm0");
    emit("movsd 8(%rsp), %xmm1");
    emit("addq $16, %rsp");
    for (int i = 5; i >= 0; --i) emit(std::string("popq ") + kept[i]);
    if (offset) emit("addq $" + std::to_string(offset) + ", %rax");
}

// A chain of concatenations, its `n` terms left by `genTerm` in %rax in
// order: each goes straight into one growing buffer, so no string between
// the terms is made and the time follows the result's length.
void Codegen::emitConcatChain(size_t n, const std::function<void(size_t)>& genTerm) {
    const int buf = newSlot();
    gcRootSlots.push_back(buf);
    for (size_t i = 0; i < n; ++i) {
        genTerm(i);
        emit("movq %rax, %rdx");
        emit(i ? "movq " + slotRef(buf) + ", %rcx" : std::string("xorl %ecx, %ecx"));
        emitRuntimeCall("zelk_strbuf_add");
        emit("movq %rax, " + slotRef(buf));
    }
    emit("movq %rax, %rcx");
    emitRuntimeCall("zelk_strbuf_end");
}

} // namespace zelk
