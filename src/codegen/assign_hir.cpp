// Assignments of the HIR path: plain and compound stores to variables
// (registers, frame slots, globals, threadlocals), list and array elements
// and module globals, atomic updates, list literals and array copies.
#include "codegen/codegen.h"

namespace zelk {

namespace {

const char* intCompoundOp(AssignOp op) {
    switch (op) {
    case AssignOp::AddAssign: return "addq";
    case AssignOp::SubAssign: return "subq";
    case AssignOp::MulAssign: return "imulq";
    default: return nullptr;
    }
}

bool isAtomicTarget(const HirExpr* t) {
    if (t->kind == HirExprKind::Var) return static_cast<const HirVar*>(t)->isAtomic;
    if (t->kind == HirExprKind::Member) return static_cast<const HirMember*>(t)->isAtomic;
    return false;
}

} // namespace

// `=`, `+=` and `-=` on the atomic word whose address `genAddr` leaves in
// %rax, with the value `genValue` leaves. A compound update leaves the new
// value in %rax; `=` is an exchange and leaves the word's old one.
void Codegen::emitAtomicAssign(AssignOp op, const std::function<void()>& genAddr,
                               const std::function<void()>& genValue) {
    if (op == AssignOp::Assign) {
        const int t = newSlot();
        genValue();
        emit("movq %rax, " + slotRef(t));
        genAddr();
        emit("movq " + slotRef(t) + ", %rdx");
        emit("xchgq %rdx, (%rax)");
        emit("movq %rdx, %rax");
        return;
    }
    // The analyser admits no other update of an atomic place: none may
    // pass for an addition.
    // The analysis takes =, += and -= on atomics only.
    if (op != AssignOp::AddAssign && op != AssignOp::SubAssign) internalError("an atomic compound assignment");
    genAddr();
    emit("subq $16, %rsp");
    emit("movq %rax, 8(%rsp)");
    genValue();
    if (op == AssignOp::SubAssign) emit("negq %rax");
    emit("movq %rax, %rcx");
    emit("movq 8(%rsp), %r8");
    emit("lock xaddq %rax, (%r8)");
    emit("addq %rcx, %rax");
    emit("addq $16, %rsp");
}

void Codegen::genHirAssign(HirAssign* a) {
    HirExpr* target = a->target.get();
    HirExpr* value = a->value.get();
    const Type& T = a->type.kind == TypeKind::Unresolved ? target->type : a->type;
    if (genHirPropertySet(a)) return;
    if (isAtomicTarget(target)) {
        emitAtomicAssign(a->op, [&] { genHirAddr(target); }, [&] { genHirExpr(value); });
        return;
    }
    if (a->op != AssignOp::Assign) {
        genHirAssignCompound(a);
        return;
    }
    Local* tl = localOfVar(target);
    if (tl && T.kind == TypeKind::List && value->kind == HirExprKind::ArrayLit && !tl->isGlobal && !tl->byRef) {
        genHirListAssignLiteral(a, tl);
        return;
    }
    if (T.kind == TypeKind::Tuple && tl && isFrameValue(*tl)) {
        genHirTupleAssign(a, tl);
        return;
    }
    if (tl && T.kind == TypeKind::Array && value->kind == HirExprKind::Var) {
        if (Local* sl = localOfVar(value)) {
            genHirArrayCopy(a, tl, sl);
            return;
        }
    }
    if (T.kind == TypeKind::Array && genHirFieldArrayStore(a)) return;
    if (isFloat(T)) {
        genHirFloatStore(a);
        return;
    }
    // A variable holding a list, a map or a scalar gets the new value in its
    // slot or register.
    const TypeKind tk = T.kind;
    const bool objectKind = tk == TypeKind::Class || tk == TypeKind::List || tk == TypeKind::Map ||
                            tk == TypeKind::Tuple;
    if (tl && !tl->isGlobal && !tl->byRef && (!isBoxed(*tl) || objectKind) && tk != TypeKind::Array &&
        !isStructType(T)) {
        genHirExpr(value);
        storeSlot(tl->slot, "%rax");
        return;
    }
    const bool listLiteral = T.kind == TypeKind::List && value->kind == HirExprKind::ArrayLit;
    if (tl && tl->isGlobal && tl->tlsOffset < 0 && T.kind != TypeKind::Array && !listLiteral) {
        genHirExpr(value);
        emit("movq %rax, " + tl->globalLabel + "(%rip)");
        return;
    }
    genHirGeneralStore(a);
}

// The value waits in a slot while the place is computed; a reference
// stored into a collected block passes the write barrier.
void Codegen::genHirGeneralStore(HirAssign* a) {
    HirExpr* target = a->target.get();
    HirExpr* value = a->value.get();
    const Type& T = a->type.kind == TypeKind::Unresolved ? target->type : a->type;
    if (genHirWordStoreBesideHeld(target, value, T)) return;
    const int t = newSlot();
    if (T.kind == TypeKind::List && value->kind == HirExprKind::ArrayLit) {
        emitRuntimeCall("zelk_list_new");
        emit("movq %rax, " + slotRef(t));
        genHirListLiteralInto(t, static_cast<HirArrayLit*>(value), T);
    } else {
        genHirExpr(value);
        if (isStructType(T)) genStructCopy(T);
        emit("movq %rax, " + slotRef(t));
    }
    const bool ref = isGcPointer(T);
    int64_t offset = 0;
    if (genFieldStoreObject(target, offset)) {
        emit("movq " + slotRef(t) + ", %rdx");
        emit("movq %rdx, " + std::to_string(offset) + "(%rax)");
        if (ref) emitObjectBarrier();
        emit("movq " + slotRef(t) + ", %rax");
        return;
    }
    Local* tl = localOfVar(target);
    if (tl && tl->byRef && (tl->type.kind == TypeKind::List || tl->type.kind == TypeKind::Map)) {
        // A list or map passed by reference: the caller's variable changes.
        emit("movq " + slotRef(tl->slot) + ", %rax");
    } else {
        genHirAddr(target);
    }
    emit("movq " + slotRef(t) + ", %rdx");
    emit("movq %rdx, (%rax)");
    if (ref && storeNeedsAddressBarrier(target)) {
        emit("movq %rax, %rcx");
        emitAddressBarrier();
    }
    emit("movq " + slotRef(t) + ", %rax");
}

// For a store into a field: the object it writes to (the member's object,
// or `this` for a field named without receiver) into %rax and the field's
// offset; false, emitting nothing, for any other place.
// A plain word (no reference, nothing the list of a literal makes) stored
// to a place whose address calls nothing: the value waits in a scratch
// register while the address is computed. False when the store is not of
// that form, or no register is free.
bool Codegen::genHirWordStoreBesideHeld(HirExpr* target, HirExpr* value, const Type& t) {
    const std::string hold = intHoldReg();
    if (hold.empty() || !wordSized(t) || isGcPointer(t) || !wordSized(value->type) || !hirCallsNothing(target))
        return false;
    Local* tl = localOfVar(target);
    if (tl && tl->byRef && (tl->type.kind == TypeKind::List || tl->type.kind == TypeKind::Map)) return false;
    genHirExpr(value);
    emit("movq %rax, " + hold);
    ++intHeld;
    int64_t offset = 0;
    if (!genFieldStoreObject(target, offset)) genHirAddr(target);
    --intHeld;
    emit("movq " + hold + ", " + (offset ? std::to_string(offset) : "") + "(%rax)");
    emit("movq " + hold + ", %rax");
    return true;
}

bool Codegen::genFieldStoreObject(HirExpr* target, int64_t& offset) {
    if (target->kind == HirExprKind::Member) {
        auto* m = static_cast<HirMember*>(target);
        if (m->isModuleGlobal || m->isModuleRef) return false;
        genHirExpr(m->object.get());
        offset = m->index;
        return true;
    }
    if (target->kind != HirExprKind::Var) return false;
    auto* v = static_cast<HirVar*>(target);
    Local* self = v->isThisField && !localOfVar(v) ? findLocal("this") : nullptr;
    if (!self) return false;
    emit("movq " + slotRef(self->slot) + ", %rax");
    offset = v->thisFieldOffset;
    return true;
}

// Element stores into arrays of the frame or the data section need no
// barrier: the collector reads those whole. Anything else may be a
// collected block or a scanned buffer.
bool Codegen::storeNeedsAddressBarrier(HirExpr* target) {
    if (target->kind != HirExprKind::Index) {
        Local* l = localOfVar(target);
        return l && isBoxed(*l);
    }
    HirExpr* object = static_cast<HirIndex*>(target)->object.get();
    Local* l = localOfVar(object);
    if (l && object->type.kind == TypeKind::Array && !l->byRef && !isBoxed(*l)) return false;
    return true;
}

bool Codegen::genHirPropertySet(HirAssign* a) {
    HirExpr* target = a->target.get();
    FunctionDecl* setter = nullptr;
    HirExpr* receiver = nullptr;
    HirThis self;
    if (target->kind == HirExprKind::Var && static_cast<HirVar*>(target)->isProperty) {
        setter = static_cast<HirVar*>(target)->setter;
        if (setter) self.type = Type::makeClass(setter->className);
        receiver = &self;
    } else if (target->kind == HirExprKind::Member && static_cast<HirMember*>(target)->isProperty) {
        setter = static_cast<HirMember*>(target)->setter;
        receiver = static_cast<HirMember*>(target)->object.get();
    } else {
        return false;
    }
    if (!setter) {
        emit("xorl %eax, %eax");
        return true;
    }
    genHirCallInternal(setter, {a->value.get()}, setter->isStatic ? nullptr : receiver, false);
    return true;
}

void Codegen::genHirFloatStore(HirAssign* a) {
    HirExpr* target = a->target.get();
    HirExpr* value = a->value.get();
    Local* tl = localOfVar(target);
    if (tl && isFrameValue(*tl)) {
        genHirExpr(value);
        emitToFloat(value->type, target->type);
        emit("movsd %xmm0, " + slotRef(tl->slot));
        return;
    }
    if (tl && tl->isGlobal && tl->tlsOffset < 0) {
        genHirExpr(value);
        emitToFloat(value->type, target->type);
        emit("movsd %xmm0, " + tl->globalLabel + "(%rip)");
        return;
    }
    genHirExpr(value);
    emitToFloat(value->type, target->type);
    genHirAddrBesideFloat(target);
    emit("movsd %xmm0, (%rax)");
}

// With a float in %xmm0: the address of the place `target` in %rax, the
// float again in %xmm0. It waits in a scratch register while the address
// is computed, or in a frame slot when that calls.
void Codegen::genHirAddrBesideFloat(HirExpr* target) {
    if (xmmHeld < 4 && hirCallsNothing(target)) {
        const std::string hold = "%xmm" + std::to_string(2 + xmmHeld);
        emit("movapd %xmm0, " + hold);
        ++xmmHeld;
        genHirAddr(target);
        --xmmHeld;
        emit("movapd " + hold + ", %xmm0");
        return;
    }
    const int t = newSlot();
    emit("movsd %xmm0, " + slotRef(t));
    genHirAddr(target);
    emit("movsd " + slotRef(t) + ", %xmm0");
}

void Codegen::genHirAssignCompound(HirAssign* a) {
    HirExpr* target = a->target.get();
    HirExpr* value = a->value.get();
    const Type& T = a->type.kind == TypeKind::Unresolved ? target->type : a->type;
    const bool uns = T.kind == TypeKind::UInt;
    if (T.kind == TypeKind::String) internalError("a compound assignment to a string"); // numbers only
    Local* tl = localOfVar(target);
    if (!isFloat(T) && !isStructType(T) && tl && slotRegs.count(tl->slot)) {
        const std::string reg = slotRef(tl->slot);
        const char* op = intCompoundOp(a->op);
        if (op && value->kind == HirExprKind::IntLit &&
            (T.overflow == OverflowPolicy::None || T.bits >= 64)) {
            const int64_t v = static_cast<HirIntLit*>(value)->value;
            if (v >= INT32_MIN && v <= INT32_MAX) {
                emit(std::string(op) + " $" + std::to_string(v) + ", " + reg);
                emit("movq " + reg + ", %rax");
                return;
            }
        }
        genHirExpr(value);
        emit("movq %rax, %rcx");
        emit("movq " + reg + ", %rax");
        if (op) emit(std::string(op) + " %rcx, %rax");
        else emitDivide(a->op == AssignOp::ModAssign, uns);
        applyOverflowPolicy(T);
        emit("movq %rax, " + reg);
        return;
    }
    if (isFloat(T) && tl && inXmmReg(tl->slot)) {
        const std::string reg = slotRef(tl->slot);
        genHirExpr(value);
        emitToFloat(value->type, T);
        switch (a->op) {
        case AssignOp::AddAssign: emit("addsd %xmm0, " + reg); break;
        case AssignOp::SubAssign: emit("subsd %xmm0, " + reg); break;
        case AssignOp::MulAssign: emit("mulsd %xmm0, " + reg); break;
        case AssignOp::DivAssign: emit("divsd %xmm0, " + reg); break;
        case AssignOp::ModAssign:
            emit("movapd " + reg + ", %xmm1");
            emitFloatRemainder();
            emit("movapd %xmm1, " + reg);
            break;
        default: break;
        }
        emit("movapd " + reg + ", %xmm0");
        if (isSingle(T) || T.overflow == OverflowPolicy::Checked || T.overflow == OverflowPolicy::Saturate) {
            emitFloatResult(T);
            emit("movapd %xmm0, " + reg);
        }
        return;
    }
    if (isFloat(T)) {
        genHirExpr(value);
        emitToFloat(value->type, T);
        genHirAddrBesideFloat(target);
        emit("movsd (%rax), %xmm1");
        switch (a->op) {
        case AssignOp::AddAssign: emit("addsd %xmm0, %xmm1"); break;
        case AssignOp::SubAssign: emit("subsd %xmm0, %xmm1"); break;
        case AssignOp::MulAssign: emit("mulsd %xmm0, %xmm1"); break;
        case AssignOp::DivAssign: emit("divsd %xmm0, %xmm1"); break;
        case AssignOp::ModAssign: emitFloatRemainder(); break;
        default: break;
        }
        // The float policies never call out: %r8 keeps the address.
        emit("movq %rax, %r8");
        emit("movapd %xmm1, %xmm0");
        emitFloatResult(T);
        emit("movsd %xmm0, (%r8)");
        return;
    }
    const int t = newSlot();
    genHirExpr(value);
    emit("movq %rax, " + slotRef(t));
    genHirAddr(target);
    // The address waits on the stack: a checked policy may call the runtime.
    emit("subq $16, %rsp");
    emit("movq %rax, (%rsp)");
    emit("movq (%rax), %rax");
    emit("movq " + slotRef(t) + ", %rcx");
    if (const char* op = intCompoundOp(a->op)) emit(std::string(op) + " %rcx, %rax");
    else emitDivide(a->op == AssignOp::ModAssign, uns);
    applyOverflowPolicy(T);
    emit("movq (%rsp), %rdx");
    emit("movq %rax, (%rdx)");
    emit("addq $16, %rsp");
}

// xs = {a, b}: a new list takes the variable's place; the previous one is
// freed after it only when this function owns it.
void Codegen::genHirListAssignLiteral(HirAssign* a, Local* target) {
    const int prev = newSlot();
    const int fresh = newSlot();
    emit("movq " + slotRef(target->slot) + ", %rax");
    emit("movq %rax, " + slotRef(prev));
    emitRuntimeCall("zelk_list_new");
    emit("movq %rax, " + slotRef(fresh));
    genHirListLiteralInto(fresh, static_cast<HirArrayLit*>(a->value.get()), a->target->type);
    emit("movq " + slotRef(fresh) + ", %rax");
    emit("movq %rax, " + slotRef(target->slot));
    if (ownedListSlots.count(target->slot)) emitFreeUnlessNull(slotRef(prev), "zelk_list_free", "list_free_skip");
    emit("movq " + slotRef(target->slot) + ", %rax");
}

// A fixed array assigned to a field of an object (named with the object
// or as a field of this) is copied into the field.
bool Codegen::genHirFieldArrayStore(HirAssign* a) {
    HirExpr* target = a->target.get();
    if (target->kind == HirExprKind::Member) {
        auto* m = static_cast<HirMember*>(target);
        if (!m->object || m->index < 0 || m->isModuleGlobal) return false;
        emitFieldArrayCopy(target->type, m->index, [&] { genHirExpr(m->object.get()); },
                           [&] { genHirExpr(a->value.get()); });
        return true;
    }
    if (target->kind != HirExprKind::Var || !static_cast<HirVar*>(target)->isThisField) return false;
    const auto* v = static_cast<HirVar*>(target);
    Local* self = findLocal("this");
    if (!self || findLocal(v->name)) return false;
    emitFieldArrayCopy(target->type, v->thisFieldOffset, [&] { emit("movq " + slotRef(self->slot) + ", %rax"); },
                       [&] { genHirExpr(a->value.get()); });
    return true;
}

// Copies the fixed array of type `t` whose address `genValue` leaves into
// the field at byte `offset` of the object `genObject` leaves; copied
// references pass the object's write barrier. Leaves the field's address.
void Codegen::emitFieldArrayCopy(const Type& t, int64_t offset, const std::function<void()>& genObject,
                                 const std::function<void()>& genValue) {
    const Type* elem = &t;
    while (elem->kind == TypeKind::Array && elem->elem) elem = elem->elem.get();
    genValue();
    emit("subq $16, %rsp");
    emit("movq %rax, 8(%rsp)");
    genObject();
    emit("movq %rax, (%rsp)");
    emit("leaq " + std::to_string(offset) + "(%rax), %rdi");
    emit("movq 8(%rsp), %rsi");
    emit("movq $" + std::to_string((typeSize(t) + 7) / 8) + ", %rcx");
    emit("rep movsq");
    emit("movq (%rsp), %rax");
    if (isGcPointer(*elem)) emitObjectBarrier();
    emit("addq $16, %rsp");
    emit("addq $" + std::to_string(offset) + ", %rax");
}

void Codegen::genHirArrayCopy(HirAssign* a, Local* target, Local* source) {
    const int64_t words = (typeSize(a->target->type) + 7) / 8;
    emitArrayBaseLoad(*source);
    emit("movq %rax, %r8");
    emitArrayBaseLoad(*target);
    emit("movq %rax, %rdi");
    emit("movq %r8, %rsi");
    emit("movq $" + std::to_string(words) + ", %rcx");
    emit("rep movsq");
}

} // namespace zelk
