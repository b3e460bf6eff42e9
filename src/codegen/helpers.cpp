// Emission helpers shared by every emitter of the x64 generator: the
// runtime-call template, the string pool, self tail calls, the fixed-array
// bounds check and base address, constant allocations and float constants.
#include "codegen/codegen.h"

#include <cstring>

#include "codegen/abi.h"

namespace zelk {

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

std::string Codegen::floatConst(double value) {
    const std::string label = newLabel("fld");
    int64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    emit(rdata, ".align 8");
    emit(rdata, label + ": .quad " + std::to_string(bits));
    return label;
}

bool Codegen::canSelfTailCallHir(const HirCall* call) const {
    if (!currentFunction || call->decl != currentFunction) return false;
    if (call->callKind != HirCallKind::User && call->callKind != HirCallKind::ModuleCall) return false;
    if (currentFunction->isMethod && !currentFunction->isStatic) return false;
    if (call->args.size() != currentFunction->params.size()) return false;
    for (const auto& p : currentFunction->params)
        if (p->isRef || p->isOut || p->isIn) return false;
    return true;
}

// The arguments wait in a block below the stack pointer until every one is
// evaluated, so an argument reading a parameter sees its old value.
void Codegen::emitSelfTailCallHir(const HirCall* call) {
    const FunctionDecl* f = currentFunction;
    const size_t n = call->args.size();
    const int64_t area = (static_cast<int64_t>(n) * 8 + 15) / 16 * 16;
    if (area > 0) emit("subq $" + std::to_string(area) + ", %rsp");
    for (size_t i = 0; i < n; ++i) {
        const Type& pt = f->params[i]->type;
        HirExpr* a = call->args[i].get();
        genHirExpr(a);
        if (isStructType(pt)) genStructCopy(pt);
        if (isFloat(pt)) {
            if (!isFloat(a->type)) emitIntToFloat(a->type);
            emit("movsd %xmm0, " + std::to_string(8 * i) + "(%rsp)");
        } else {
            emit("movq %rax, " + std::to_string(8 * i) + "(%rsp)");
        }
    }
    const std::string sym = fnLabel(currentFunction);
    for (size_t i = 0; i < n; ++i) {
        Local* l = findLocal(f->params[i]->name);
        if (!l || l->slot < 0) {
            if (area > 0) emit("addq $" + std::to_string(area) + ", %rsp");
            emit("jmp .Lret_" + sym);
            return;
        }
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
    emit("jmp .L_" + sym + "_body");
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

} // namespace zelk
