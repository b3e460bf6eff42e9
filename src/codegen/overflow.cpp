// Overflow policies of integer and float results: checked values are
// tested, wrapping ones cut to their width, saturating ones clamped.
// Integers arrive and leave in %rax, floats (as doubles) in %xmm0. Checked
// and saturating integers see the mathematical result: an operation that
// leaves the 64-bit word is caught by its flag before the range is looked at.
#include "codegen/codegen.h"
#include "hir/int_policy.h"

namespace zelk {

namespace {

bool narrowInt(const Type& t) {
    return (t.kind == TypeKind::Int || t.kind == TypeKind::UInt) && t.bits >= 1 && t.bits <= 63;
}

int64_t typeMin(const Type& t) { return t.kind == TypeKind::UInt ? 0 : -(int64_t{1} << (t.bits - 1)); }

int64_t typeMax(const Type& t) {
    const unsigned w = t.kind == TypeKind::UInt ? t.bits : t.bits - 1;
    return static_cast<int64_t>((uint64_t{1} << w) - 1);
}

} // namespace

// Keeps the low bits of the type's width, extended by its signedness.
void Codegen::narrowToType(const Type& t) {
    if (!narrowInt(t)) return;
    const std::string s = std::to_string(64 - t.bits);
    emit("shlq $" + s + ", %rax");
    emit((t.kind == TypeKind::Int ? "sarq $" : "shrq $") + s + ", %rax");
}

// After an operation whose flags tell whether its result left the word
// (`exit`): for a checked or saturating `t`, a result beyond the word stops
// the program with its exact value, or becomes the word's extreme on its side,
// which the range clamp that follows brings to the type's own.
void Codegen::emitWordExit(WordExit exit, const Type& t) {
    if (!exactPolicyInt(t)) return;
    const bool carry = exit == WordExit::UnsignedSum || exit == WordExit::UnsignedDiff ||
                       exit == WordExit::UnsignedProduct || exit == WordExit::UnsignedNegation;
    const std::string within = newLabel("word_ok");
    emit((carry ? "jnc " : "jno ") + within);
    if (t.overflow == OverflowPolicy::Saturate) {
        switch (exit) {
        case WordExit::SignedSum:
            emit("sarq $63, %rax");
            emit("btcq $63, %rax");
            break;
        case WordExit::SignedProduct:
            emit("sarq $63, %rdx");
            emit("movabsq $9223372036854775807, %rax");
            emit("xorq %rdx, %rax");
            break;
        case WordExit::SignedNegation: emit("notq %rax"); break;
        case WordExit::UnsignedSum:
        case WordExit::UnsignedProduct: emit("movq $-1, %rax"); break;
        case WordExit::UnsignedDiff:
        case WordExit::UnsignedNegation: emit("xorl %eax, %eax"); break;
        }
    } else {
        // The exact result, high word in %rdx, low word in %rcx.
        emit("movq %rax, %rcx");
        switch (exit) {
        case WordExit::SignedSum:
            emit("movq %rax, %rdx");
            emit("sarq $63, %rdx");
            emit("notq %rdx");
            break;
        case WordExit::UnsignedSum: emit("movl $1, %edx"); break;
        case WordExit::UnsignedDiff:
        case WordExit::UnsignedNegation: emit("movq $-1, %rdx"); break;
        case WordExit::SignedNegation: emit("xorl %edx, %edx"); break;
        case WordExit::SignedProduct:
        case WordExit::UnsignedProduct: break;
        }
        emit("movq $" + std::to_string(overflowShape(t, exit == WordExit::UnsignedProduct)) + ", %r8");
        emitRuntimeCall("zelk_int_overflow");
    }
    emit(within + ":");
}

// %rax `op` `rhs` (+, - or *; a register or an immediate), then the policy
// of `t`. Products of checked and saturating types take the one-operand
// multiply, whose high half is the exact product's: they clobber %rdx, and
// %rcx when the factor is an immediate.
void Codegen::emitPolicyArith(BinOp op, const std::string& rhs, const Type& t) {
    const char* insn = op == BinOp::Add ? "addq " : op == BinOp::Sub ? "subq " : "imulq ";
    if (!exactPolicyInt(t)) {
        emit(insn + rhs + ", %rax");
        applyOverflowPolicy(t);
        return;
    }
    const bool uns = unsignedWord(t);
    if (op == BinOp::Mul) {
        if (rhs != "%rcx") emit("movq " + rhs + ", %rcx");
        emit(uns ? "mulq %rcx" : "imulq %rcx");
        emitWordExit(uns ? WordExit::UnsignedProduct : WordExit::SignedProduct, t);
    } else {
        emit(insn + rhs + ", %rax");
        emitWordExit(!uns ? WordExit::SignedSum : op == BinOp::Add ? WordExit::UnsignedSum : WordExit::UnsignedDiff, t);
    }
    applyOverflowPolicy(t);
}

// The negation of %rax as a value of type `t`.
void Codegen::emitPolicyNegate(const Type& t) {
    emit("negq %rax");
    emitWordExit(unsignedWord(t) ? WordExit::UnsignedNegation : WordExit::SignedNegation, t);
    applyOverflowPolicy(t);
}

// An integer of type `from` in %rax as a value of the integer type `to`.
// Checked and saturating targets apply their policy to the source's value:
// a 64-bit unsigned value from 2^63 up is above every signed word, a
// negative one below every unsigned value. Other targets keep the low bits
// of their width.
void Codegen::emitIntCast(const Type& from, const Type& to) {
    if (!exactPolicyInt(to)) {
        narrowToType(to);
        return;
    }
    const bool fromUnsigned = unsignedWord(from);
    if (fromUnsigned != unsignedWord(to)) {
        const std::string within = newLabel("cast_ok");
        emit("testq %rax, %rax");
        emit("jns " + within);
        if (to.overflow == OverflowPolicy::Saturate) {
            emit(fromUnsigned ? "movabsq $9223372036854775807, %rax" : "xorl %eax, %eax");
        } else {
            emit("movq %rax, %rcx");
            emit(fromUnsigned ? "xorl %edx, %edx" : "movq $-1, %rdx");
            emit("movq $" + std::to_string(overflowShape(to, fromUnsigned)) + ", %r8");
            emitRuntimeCall("zelk_int_overflow");
        }
        emit(within + ":");
    }
    applyOverflowPolicy(to);
}

// The double in %xmm0 as the word of the checked or saturating integer type
// `to` in %rax, before its range policy, dropping its fraction. A value
// beyond the word, an infinity or a NaN stops a checked type; a saturating
// one takes the word's extreme on its side, and 0 for a NaN.
void Codegen::emitFloatToPolicyInt(const Type& to) {
    const bool uns = unsignedWord(to);
    const std::string above = newLabel("f2i_above"), below = newLabel("f2i_below");
    const std::string nan = newLabel("f2i_nan"), done = newLabel("f2i_done");
    emit("ucomisd " + floatConst(uns ? 18446744073709551616.0 : 9223372036854775808.0) + "(%rip), %xmm0");
    emit("jp " + nan);
    emit("jae " + above);
    emit("ucomisd " + floatConst(uns ? -1.0 : -9223372036854775808.0) + "(%rip), %xmm0");
    emit((uns ? "jbe " : "jb ") + below);
    if (uns) emitFloatToUInt64();
    else emit("cvttsd2siq %xmm0, %rax");
    emit("jmp " + done);
    emit(above + ":");
    if (to.overflow == OverflowPolicy::Checked) {
        emit(below + ":");
        emit(nan + ":");
        emit("movq $" + std::to_string(overflowShape(to, false)) + ", %rdx");
        emitRuntimeCall("zelk_float_int_overflow");
    } else {
        emit(uns ? "movq $-1, %rax" : "movabsq $9223372036854775807, %rax");
        emit("jmp " + done);
        emit(below + ":");
        emit(uns ? "xorl %eax, %eax" : "movabsq $-9223372036854775808, %rax");
        emit("jmp " + done);
        emit(nan + ":");
        emit("xorl %eax, %eax");
    }
    emit(done + ":");
}

void Codegen::applyOverflowPolicy(const Type& t) {
    if (!narrowInt(t)) return;
    switch (t.overflow) {
    case OverflowPolicy::None:
    case OverflowPolicy::Promote:
        return;
    case OverflowPolicy::Checked: {
        // In range: two compares; out of range: the runtime's report.
        const std::string ok = newLabel("ovf_ok");
        const std::string fail = newLabel("ovf_fail");
        emit("movq $" + std::to_string(typeMin(t)) + ", %rdx");
        emit("cmpq %rdx, %rax");
        emit("jl " + fail);
        emit("movq $" + std::to_string(typeMax(t)) + ", %rdx");
        emit("cmpq %rdx, %rax");
        emit("jle " + ok);
        emit(fail + ":");
        emit("movq %rax, %rcx");
        emit("movq $" + std::to_string(typeMin(t)) + ", %rdx");
        emit("movq $" + std::to_string(typeMax(t)) + ", %r8");
        emitRuntimeCall("zelk_overflow_check");
        emit(ok + ":");
        return;
    }
    case OverflowPolicy::Wrap:
        narrowToType(t);
        return;
    case OverflowPolicy::Saturate:
        break;
    }
    emit("movq $" + std::to_string(typeMin(t)) + ", %rdx");
    emit("cmpq %rdx, %rax");
    emit("cmovl %rdx, %rax");
    emit("movq $" + std::to_string(typeMax(t)) + ", %rdx");
    emit("cmpq %rdx, %rax");
    emit("cmovg %rdx, %rax");
}

void Codegen::applyFloatOverflowPolicy(const Type& t, int bits) {
    if (t.overflow != OverflowPolicy::Checked && t.overflow != OverflowPolicy::Saturate) return;
    const std::string sfx = bits == 32 ? "_32" : "";
    const std::string maxL = bits == 32 ? ".Lflt_max" : ".Ldbl_max";
    const std::string minL = bits == 32 ? ".Lflt_min" : ".Ldbl_min";
    const std::string done = newLabel("sat_done" + sfx);
    if (t.overflow == OverflowPolicy::Checked) {
        const std::string fail = newLabel("flt_chk_fail" + sfx);
        emit("movsd " + maxL + "(%rip), %xmm1");
        emit("ucomisd %xmm1, %xmm0");
        emit("jp " + fail);
        emit("ja " + fail);
        emit("movsd " + minL + "(%rip), %xmm1");
        emit("ucomisd %xmm1, %xmm0");
        emit("jp " + fail);
        emit("jb " + fail);
        emit("jmp " + done);
        emit(fail + ":");
        emit("leaq " + internString("overflow em operação float") + "(%rip), %rcx");
        emitRuntimeCall("zelk_panic");
        emit(done + ":");
        return;
    }
    const std::string nan = newLabel("sat_nan" + sfx);
    const std::string inf = newLabel("sat_inf" + sfx);
    const std::string ninf = newLabel("sat_neg_inf" + sfx);
    emit("movsd " + maxL + "(%rip), %xmm1");
    emit("ucomisd %xmm1, %xmm0");
    emit("jp " + nan);
    emit("ja " + inf);
    emit("movsd " + minL + "(%rip), %xmm1");
    emit("ucomisd %xmm1, %xmm0");
    emit("jp " + nan);
    emit("jb " + ninf);
    emit("jmp " + done);
    emit(nan + ":");
    emit("movsd " + maxL + "(%rip), %xmm0");
    emit("jmp " + done);
    emit(inf + ":");
    emit("movsd " + maxL + "(%rip), %xmm0");
    emit("jmp " + done);
    emit(ninf + ":");
    emit("movsd " + minL + "(%rip), %xmm0");
    emit(done + ":");
}

} // namespace zelk
