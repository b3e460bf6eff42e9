// Overflow policies of integer and float results: checked values are
// tested, wrapping ones cut to their width, saturating ones clamped.
// Integers arrive and leave in %rax, floats (as doubles) in %xmm0. Checked
// and saturating integers see the mathematical result of operands read as
// their own types read them (the integer rule, hir/int_policy.h): an
// operation that leaves the 64-bit word is caught by its flag, or computed
// exactly in %rdx:%rax, before the range is looked at.
#include "codegen/codegen.h"
#include "hir/int_policy.h"

namespace zelk {

namespace {

bool narrowInt(const Type& t) {
    return (t.kind == TypeKind::Int || t.kind == TypeKind::UInt) && t.bits >= 1 && t.bits <= 63;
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

// %rax `op` `rhs` (+, - or *; a register or an immediate), operands that
// stand in their words as `left` and `right`, then the policy of `t`.
// Checked and saturating types see the mathematical result: operands of one
// reading take the flags of their operation; a signed operand that may be
// negative against an unsigned one that may pass 2^63 takes the exact
// result in %rdx:%rax. Products take the one-operand multiply, whose high
// half is the exact product's. Clobbers %rdx, and %rcx and %r11 when the
// operand is an immediate or the readings are mixed.
void Codegen::emitPolicyArith(BinOp op, const std::string& rhs, const Type& t, IntOperand left, IntOperand right) {
    const char* insn = op == BinOp::Add ? "addq " : op == BinOp::Sub ? "subq " : "imulq ";
    if (!exactPolicyInt(t)) {
        emit(insn + rhs + ", %rax");
        applyOverflowPolicy(t);
        return;
    }
    const std::optional<WordReading> reading = commonReading(left, right);
    if (!reading || !wordFlagsSuffice(op, *reading, t)) {
        if (rhs != "%rcx") emit("movq " + rhs + ", %rcx");
        emitExactArith(op, t, left, right);
        return;
    }
    const bool uns = *reading == WordReading::Unsigned;
    if (op == BinOp::Mul) {
        if (rhs != "%rcx") emit("movq " + rhs + ", %rcx");
        emit(uns ? "mulq %rcx" : "imulq %rcx");
        emitWordExit(uns ? WordExit::UnsignedProduct : WordExit::SignedProduct, t);
    } else {
        emit(insn + rhs + ", %rax");
        emitWordExit(!uns ? WordExit::SignedSum : op == BinOp::Add ? WordExit::UnsignedSum : WordExit::UnsignedDiff, t);
    }
    emitFitWord(t, *reading);
}

// %rax `op` %rcx exactly, each operand read as signed when it may be
// negative (`left`, `right`), then the policy of the checked or saturating
// `t`. The exact result is signed in %rdx:%rax: a sum or difference carries
// into the high words of its operands; a product has one signed and one
// unsigned factor, and the unsigned product is corrected by the unsigned
// factor where the signed one is negative.
void Codegen::emitExactArith(BinOp op, const Type& t, IntOperand left, IntOperand right) {
    const bool leftSigned = left.mayBeNegative;
    if (op == BinOp::Mul) {
        emit(leftSigned ? "movq %rax, %r11" : "movq %rcx, %r11");
        emit("sarq $63, %r11");
        emit(leftSigned ? "andq %rcx, %r11" : "andq %rax, %r11");
        emit("mulq %rcx");
        emit("subq %r11, %rdx");
    } else {
        if (leftSigned) {
            emit("movq %rax, %rdx");
            emit("sarq $63, %rdx");
        } else {
            emit("xorl %edx, %edx");
        }
        if (right.mayBeNegative) {
            emit("movq %rcx, %r11");
            emit("sarq $63, %r11");
        } else {
            emit("xorl %r11d, %r11d");
        }
        emit(op == BinOp::Add ? "addq %rcx, %rax" : "subq %rcx, %rax");
        emit(op == BinOp::Add ? "adcq %r11, %rdx" : "sbbq %r11, %rdx");
    }
    emitFitExact(t);
}

// The exact signed result in %rdx:%rax as a value of the checked or
// saturating `t` in %rax. Beyond the word of `t`'s reading a checked type
// stops with the exact value and a saturating one takes the word's extreme
// on its side; then the range of `t`.
void Codegen::emitFitExact(const Type& t) { emitFitWord(t, emitExactToWord(t)); }

// The exact signed result in %rdx:%rax as a word of the checked or
// saturating `t`'s reading, returned, before its range.
WordReading Codegen::emitExactToWord(const Type& t) {
    const WordReading reading = readingOf(t);
    const std::string within = newLabel("exact_ok");
    if (reading == WordReading::Unsigned) {
        emit("testq %rdx, %rdx");
    } else {
        emit("movq %rax, %r11");
        emit("sarq $63, %r11");
        emit("cmpq %r11, %rdx");
    }
    emit("je " + within);
    if (t.overflow == OverflowPolicy::Saturate) {
        emit("movq %rdx, %rax");
        emit("sarq $63, %rax");
        emit("notq %rax");
        if (reading == WordReading::Signed) emit("btcq $63, %rax");
    } else {
        emit("movq %rax, %rcx");
        emit("movq $" + std::to_string(overflowShape(t, false)) + ", %r8");
        emitRuntimeCall("zelk_int_overflow");
    }
    emit(within + ":");
    return reading;
}

// The negation of %rax as a value of type `t`.
void Codegen::emitPolicyNegate(const Type& t) {
    emit("negq %rax");
    emitWordExit(unsignedWord(t) ? WordExit::UnsignedNegation : WordExit::SignedNegation, t);
    applyOverflowPolicy(t);
}

// An integer of type `from` in %rax as a value of the integer type `to`.
// Checked and saturating targets take the source's value as its type reads
// it; a source whose values all lie in the target's range needs nothing.
// Other targets keep the low bits of their width.
void Codegen::emitIntCast(const Type& from, const Type& to) {
    if (!exactPolicyInt(to)) {
        narrowToType(to);
        return;
    }
    if (domainWithin(domainOf(from), domainOf(to))) return;
    emitFitWord(to, readingOf(from));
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

// The policy of `t` on a value of its own in %rax.
void Codegen::applyOverflowPolicy(const Type& t) { emitFitWord(t, readingOf(t)); }

// The word in %rax, read by `reading`, as a value of type `t`: wrap keeps
// the low bits of its width, saturate clamps to its range and checked stops
// the program outside it; other policies keep the word. Clobbers %rdx, and
// %rcx, %r8 and the registers of a runtime call on a failing check.
void Codegen::emitFitWord(const Type& t, WordReading reading) {
    if (!isIntType(t)) return;
    if (t.overflow == OverflowPolicy::Wrap) {
        narrowToType(t);
        return;
    }
    if (!exactPolicyInt(t)) return;
    const IntValue lo = rangeMin(t), hi = rangeMax(t);
    const bool uns = reading == WordReading::Unsigned;
    // An unsigned word is never below the range; a signed one never above
    // the largest unsigned type's.
    const bool testLow = !uns && lo > INT64_MIN;
    const bool testHigh = uns ? hi < IntValue(UINT64_MAX) : hi < INT64_MAX;
    if (!testLow && !testHigh) return;
    if (t.overflow == OverflowPolicy::Saturate) {
        if (testLow) {
            emit("movq $" + std::to_string(int64_t(lo)) + ", %rdx");
            emit("cmpq %rdx, %rax");
            emit("cmovl %rdx, %rax");
        }
        if (testHigh) {
            emit("movq $" + std::to_string(int64_t(hi)) + ", %rdx");
            emit("cmpq %rdx, %rax");
            emit(uns ? "cmova %rdx, %rax" : "cmovg %rdx, %rax");
        }
        return;
    }
    const std::string ok = newLabel("ovf_ok");
    const std::string fail = newLabel("ovf_fail");
    if (testLow) {
        emit("movq $" + std::to_string(int64_t(lo)) + ", %rdx");
        emit("cmpq %rdx, %rax");
        emit("jl " + fail);
    }
    if (testHigh) {
        emit("movq $" + std::to_string(int64_t(hi)) + ", %rdx");
        emit("cmpq %rdx, %rax");
        emit((uns ? "jbe " : "jle ") + ok);
    } else {
        emit("jmp " + ok);
    }
    emit(fail + ":");
    emit("movq %rax, %rcx");
    if (!uns && keepsRange(t)) {
        // In reach of the runtime's word check, which names the range.
        emit("movq $" + std::to_string(int64_t(lo)) + ", %rdx");
        emit("movq $" + std::to_string(int64_t(hi)) + ", %r8");
        emitRuntimeCall("zelk_overflow_check");
    } else {
        if (uns) emit("xorl %edx, %edx");
        else {
            emit("movq %rax, %rdx");
            emit("sarq $63, %rdx");
        }
        emit("movq $" + std::to_string(overflowShape(t, uns)) + ", %r8");
        emitRuntimeCall("zelk_int_overflow");
    }
    emit(ok + ":");
}

void Codegen::applyFloatOverflowPolicy(const Type& t, int bits) {
    if (t.overflow != OverflowPolicy::Checked && t.overflow != OverflowPolicy::Saturate) return;
    const std::string sfx = bits == 64 ? "" : "_" + std::to_string(bits);
    const std::string maxL = bits == 16 ? ".Lhalf_max" : bits == 32 ? ".Lflt_max" : ".Ldbl_max";
    const std::string minL = bits == 16 ? ".Lhalf_min" : bits == 32 ? ".Lflt_min" : ".Ldbl_min";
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
