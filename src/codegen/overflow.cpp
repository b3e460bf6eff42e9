// Overflow policies of narrow integer and of float results: checked values
// are tested, wrapping ones cut to their width, saturating ones clamped.
// Integers arrive and leave in %rax, floats (as doubles) in %xmm0.
#include "codegen/codegen.h"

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
