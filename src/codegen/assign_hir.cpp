// Assignments of the HIR path: plain and compound stores to variables
// (registers, frame slots, globals, threadlocals), list and array elements
// and module globals, atomic updates, list literals and array copies.
#include "codegen/codegen.h"
#include "hir/int_policy.h"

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

// The operator of an integer compound assignment that is no division.
BinOp intCompoundBinOp(AssignOp op) {
    return op == AssignOp::AddAssign ? BinOp::Add : op == AssignOp::SubAssign ? BinOp::Sub : BinOp::Mul;
}

bool isAtomicTarget(const HirExpr* t) {
    if (t->kind == HirExprKind::Var) return static_cast<const HirVar*>(t)->isAtomic;
    if (t->kind == HirExprKind::Member) return static_cast<const HirMember*>(t)->isAtomic;
    return false;
}

} // namespace

// `=`, `+=` and `-=` on the atomic word whose address `genAddr` leaves in
// %rax, with the value `genValue` leaves; the address is found first, and
// waits in a scratch register unless the value `calls`. A compound update
// leaves the new value in %rax; `=` is an exchange and leaves the word's
// old one.
void Codegen::emitAtomicAssign(AssignOp op, const std::function<void()>& genAddr,
                               const std::function<void()>& genValue, bool calls) {
    if (op == AssignOp::Assign) {
        genAddr();
        std::string at = intHoldReg();
        if (calls || at.empty()) {
            // A field's address keeps its object alive while the value runs.
            const int t = newSlot();
            gcRootSlots.push_back(t);
            emit("movq %rax, " + slotRef(t));
            genValue();
            emit("movq " + slotRef(t) + ", %rdx");
            at = "%rdx";
        } else {
            emit("movq %rax, " + at);
            ++intHeld;
            genValue();
            --intHeld;
        }
        emit("xchgq %rax, (" + at + ")");
        return;
    }
    // The analyser admits no other update of an atomic place: none may
    // pass for an addition.
    // The analysis takes =, += and -= on atomics only.
    if (op != AssignOp::AddAssign && op != AssignOp::SubAssign) internalError("an atomic compound assignment");
    genAddr();
    int held = 0;
    emit("subq $16, %rsp");
    emit("movq %rax, 8(%rsp)");
    emitHold("%rax", held); // the word may lie inside an object
    genValue();
    if (op == AssignOp::SubAssign) emit("negq %rax");
    emit("movq %rax, %rcx");
    emit("movq 8(%rsp), %r8");
    emit("lock xaddq %rax, (%r8)");
    emit("addq %rcx, %rax");
    emit("addq $16, %rsp");
    releaseHeld(held);
}

// One indivisible read-modify-write of the word at the address `genAddr`
// leaves in %rax: its value `op` (+ - * / %) the operand `genValue` leaves
// (%rax, or %xmm0 when `valueType` is a float), in the place's type `t`.
// The address and the operand are taken once; then the word is read, the
// result computed and put in with a compare-and-exchange, which starts over
// when another thread changed the word meanwhile. Leaves the result (the
// word's old value when `old`) in %rax, or %xmm0 for a float place. A sum
// or difference whose type keeps the whole word is one exchange-and-add.
// Every such place here is one word: floats of every width live in a
// double, and no integer wider than the word is built.
void Codegen::emitCasUpdate(BinOp op, const Type& t, const Type& valueType, const std::function<void()>& genAddr,
                            const std::function<void()>& genValue, bool old) {
    const bool fl = isFloat(t);
    const int addr = newSlot();
    genAddr();
    emit("movq %rax, " + slotRef(addr));
    genValue();
    if ((op == BinOp::Add || op == BinOp::Sub) && isIntType(t) && !isFloat(valueType) && !exactPolicyInt(t) &&
        (t.overflow != OverflowPolicy::Wrap || t.bits >= 64)) {
        if (op == BinOp::Sub) emit("negq %rax");
        emit("movq %rax, %rcx");
        emit("movq " + slotRef(addr) + ", %rdx");
        emit("lock xaddq %rax, (%rdx)");
        if (!old) emit("addq %rcx, %rax");
        return;
    }
    const int operand = newSlot(), seen = newSlot();
    if (fl) {
        emitToFloat(valueType, t);
        emit("movsd %xmm0, " + slotRef(operand));
    } else {
        if (isFloat(valueType)) emit("cvttsd2siq %xmm0, %rax"); // counted in the place's type
        emit("movq %rax, " + slotRef(operand));
    }
    const std::string again = newLabel("cas_again");
    emit(again + ":");
    emit("movq " + slotRef(addr) + ", %rdx");
    emit("movq (%rdx), %rax");
    emit("movq %rax, " + slotRef(seen));
    if (fl) {
        emit("movq %rax, %xmm1");
        emit("movsd " + slotRef(operand) + ", %xmm0");
        emitFloatArith(op, t);
        emit("movq %xmm0, %rcx");
    } else {
        emit("movq " + slotRef(operand) + ", %rcx");
        emitIntArith(op, t, t, isFloat(valueType) ? makeType(TypeKind::Int) : valueType);
        emit("movq %rax, %rcx");
    }
    emit("movq " + slotRef(seen) + ", %rax");
    emit("movq " + slotRef(addr) + ", %rdx");
    emit("lock cmpxchgq %rcx, (%rdx)");
    emit("jne " + again);
    // %rax holds the old value, %rcx the new one.
    if (!old) emit("movq %rcx, %rax");
    if (fl) emit("movq %rax, %xmm0");
}

// ++ or -- of such a place: an update by 1; leaves the old value when
// `post`, else the new one.
void Codegen::emitCasStep(bool inc, bool post, const Type& t, const std::function<void()>& genAddr) {
    const Type one = makeType(TypeKind::Int);
    emitCasUpdate(inc ? BinOp::Add : BinOp::Sub, t, one, genAddr, [&] { emit("movq $1, %rax"); }, post);
}

void Codegen::genHirAssign(HirAssign* a) {
    HirExpr* target = a->target.get();
    HirExpr* value = a->value.get();
    const Type& T = a->type.kind == TypeKind::Unresolved ? target->type : a->type;
    if (genHirPropertySet(a)) return;
    if (isAtomicTarget(target)) {
        emitAtomicAssign(a->op, [&] { genHirAddr(target); }, [&] { genHirExpr(value); }, !hirCallsNothing(value));
        return;
    }
    if (a->op != AssignOp::Assign && hirAtomicUpdate(target)) {
        emitCasUpdate(astCompoundOp(a->op, T), T, value->type, [&] { genHirAddr(target); }, [&] { genHirExpr(value); },
                      false);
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
    if (Local* whole = T.kind == TypeKind::Array ? (tl ? tl : moduleGlobalOf(target)) : nullptr) {
        // The value names an array or leaves one (a call's block).
        if (Local* source = localOfVar(value)) emitArrayBaseLoad(*source);
        else genHirExpr(value);
        emitArrayCopyInto(*whole);
        return;
    }
    if (T.kind == TypeKind::Array && genHirFieldArrayStore(a)) return;
    if (T.kind == TypeKind::Array && target->kind == HirExprKind::Index) {
        // A row of an array of arrays receives a copy.
        genHirAddr(target);
        emit("subq $16, %rsp");
        emit("movq %rax, (%rsp)");
        genHirExpr(value);
        emit("movq %rax, %rsi");
        emit("movq (%rsp), %rdi");
        emit("addq $16, %rsp");
        emitArrayRowCopy(T);
        return;
    }
    if (target->kind != HirExprKind::Var) {
        genHirPlaceStore(a);
        return;
    }
    // A variable's place never moves: the value goes first.
    if (isFloat(T)) {
        genHirExpr(value);
        emitToFloat(value->type, target->type);
        if (tl && isFrameValue(*tl)) {
            emit("movsd %xmm0, " + slotRef(tl->slot));
        } else if (tl && tl->isGlobal && tl->tlsOffset < 0) {
            emit("movsd %xmm0, " + tl->globalLabel + "(%rip)");
        } else {
            const int t = newSlot();
            emit("movsd %xmm0, " + slotRef(t));
            genHirAddr(target);
            emit("movsd " + slotRef(t) + ", %xmm0");
            emit("movsd %xmm0, (%rax)");
        }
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
    if (tl && tl->isGlobal && tl->tlsOffset < 0 && T.kind != TypeKind::Array && !listLiteral && !isStructType(T)) {
        genHirExpr(value);
        emit("movq %rax, " + tl->globalLabel + "(%rip)");
        return;
    }
    genHirVarStore(a);
}

// The value of a plain assignment in a new slot (a new list for a list
// literal, a copy for a structure), and the slot.
int Codegen::genHirValueInSlot(HirExpr* value, const Type& t) {
    const int v = newSlot();
    if (t.kind == TypeKind::List && value->kind == HirExprKind::ArrayLit) {
        emitRuntimeCall("zelk_list_new");
        emit("movq %rax, " + slotRef(v));
        genHirListLiteralInto(v, static_cast<HirArrayLit*>(value), t);
        return v;
    }
    genHirExpr(value);
    if (isFloat(t)) {
        emitToFloat(value->type, t);
        emit("movsd %xmm0, " + slotRef(v));
        return v;
    }
    genStructHome(t, value);
    emit("movq %rax, " + slotRef(v));
    return v;
}

// Any other variable (a field of this, a box, a threadlocal, a reference
// parameter): the value waits in a slot while the place is computed; a
// reference stored into a collected block passes the write barrier.
void Codegen::genHirVarStore(HirAssign* a) {
    HirExpr* target = a->target.get();
    HirExpr* value = a->value.get();
    const Type& T = a->type.kind == TypeKind::Unresolved ? target->type : a->type;
    Local* tl = localOfVar(target);
    const bool collection = tl && tl->byRef && (tl->type.kind == TypeKind::List || tl->type.kind == TypeKind::Map);
    if (const std::string hold = intHoldReg(); !hold.empty() && wordSized(T) && !isGcPointer(T) &&
                                               wordSized(value->type) && hirCallsNothing(target) && !collection) {
        // A plain word waits in a scratch register while the address is
        // computed.
        genHirExpr(value);
        emit("movq %rax, " + hold);
        ++intHeld;
        int64_t offset = 0;
        if (!genFieldStoreObject(target, offset)) genHirAddr(target);
        --intHeld;
        emit("movq " + hold + ", " + (offset ? std::to_string(offset) : "") + "(%rax)");
        emit("movq " + hold + ", %rax");
        return;
    }
    const int t = genHirValueInSlot(value, T);
    const bool ref = isGcPointer(T);
    int64_t offset = 0;
    if (genFieldStoreObject(target, offset)) {
        emit("movq " + slotRef(t) + ", %rdx");
        emit("movq %rdx, " + std::to_string(offset) + "(%rax)");
        if (ref) emitObjectBarrier(offset);
        emit("movq " + slotRef(t) + ", %rax");
        return;
    }
    if (collection) {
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

// A store into a field or an element: its place (the object, the list and
// the index) is found before the value runs. A value that calls nothing
// runs while the address waits in a scratch register; any other may change
// the variables that found the place or move a list's elements, so the
// place waits in slots and its address is formed again for the store.
void Codegen::genHirPlaceStore(HirAssign* a) {
    HirExpr* target = a->target.get();
    HirExpr* value = a->value.get();
    const Type& T = a->type.kind == TypeKind::Unresolved ? target->type : a->type;
    const std::string hold = intHoldReg();
    const bool word = wordSized(T) && !isGcPointer(T) && wordSized(value->type);
    std::string operand = word ? wordRegister(value) : "";
    if (word && value->kind == HirExprKind::IntLit && fitsImm32(static_cast<HirIntLit*>(value)->value))
        operand = immediateOf(static_cast<HirIntLit*>(value)->value);
    Local* vl = isFloat(T) && isFloat(value->type) ? localOfVar(value) : nullptr;
    if (vl && isFrameValue(*vl) && inXmmReg(vl->slot)) operand = slotRef(vl->slot);
    if (!operand.empty()) {
        // A literal or a register variable is stored as it stands.
        int64_t offset = 0;
        if (!genFieldStoreObject(target, offset)) genHirAddr(target);
        const std::string move = vl ? "movsd " : "movq ";
        emit(move + operand + ", " + (offset ? std::to_string(offset) : "") + "(%rax)");
        emit(vl ? "movapd " + operand + ", %xmm0" : "movq " + operand + ", %rax");
        return;
    }
    if (!hold.empty() && hirCallsNothing(value) && !isStructType(T) && (isFloat(T) || word)) {
        int64_t offset = 0;
        if (!genFieldStoreObject(target, offset)) genHirAddr(target);
        emit("movq %rax, " + hold);
        ++intHeld;
        genHirExpr(value);
        --intHeld;
        const std::string at = (offset ? std::to_string(offset) : "") + "(" + hold + ")";
        if (isFloat(T)) {
            emitToFloat(value->type, T);
            emit("movsd %xmm0, " + at);
        } else {
            emit("movq %rax, " + at);
        }
        return;
    }
    const HeldPlace place = holdHirPlace(target, value, isStructType(T) || !hirCallsNothing(value));
    const int v = genHirValueInSlot(value, T);
    emitHeldPlace(place);
    const std::string at = (place.offset ? std::to_string(place.offset) : "") + "(%rax)";
    if (isFloat(T)) {
        emit("movsd " + slotRef(v) + ", %xmm0");
        emit("movsd %xmm0, " + at);
        return;
    }
    emit("movq " + slotRef(v) + ", %rdx");
    emit("movq %rdx, " + at);
    if (isGcPointer(T) && place.field) {
        emitObjectBarrier(place.offset);
    } else if (isGcPointer(T) && storeNeedsAddressBarrier(target)) {
        emit("movq %rax, %rcx");
        emitAddressBarrier();
    }
    emit("movq " + slotRef(v) + ", %rax");
}

// An operand that gives, after `later` ran, the value `e` had before: a
// literal; `this`, a local none of `later` writes, or a global when none of
// them calls, read where it lives; else a new slot (a root of the
// collector when `root`) that `e` is evaluated into now.
std::string Codegen::heldOperand(HirExpr* e, std::initializer_list<const HirExpr*> later, bool root) {
    if (e->kind == HirExprKind::IntLit && fitsImm32(static_cast<HirIntLit*>(e)->value))
        return immediateOf(static_cast<HirIntLit*>(e)->value);
    Local* l = e->kind == HirExprKind::This ? findLocal("this") : localOfVar(e);
    if (l && l->type.kind != TypeKind::Array && !isFloat(l->type) && !l->isAtomic) {
        const std::string name = e->kind == HirExprKind::This ? "this" : static_cast<HirVar*>(e)->name;
        bool quiet = true;
        for (const HirExpr* x : later)
            quiet = quiet && (isFrameValue(*l) ? !hirExprWrites(x, name, slotRegs.count(l->slot) > 0)
                                               : hirCallsNothing(x));
        if (quiet && isFrameValue(*l)) return slotRef(l->slot);
        if (quiet && l->isGlobal && l->tlsOffset < 0) return l->globalLabel + "(%rip)";
    }
    genHirExpr(e);
    const int t = newSlot();
    if (root) gcRootSlots.push_back(t);
    emit("movq %rax, " + slotRef(t));
    return slotRef(t);
}

// The place of an assignment whose value runs after it, kept so that the
// value cannot move it (HeldPlace). `collects` tells that a collection may
// run meanwhile: the objects then wait in roots. A list element's index is
// checked now, before the value, and its address left in %rax.
Codegen::HeldPlace Codegen::holdHirPlace(HirExpr* target, HirExpr* value, bool collects) {
    HeldPlace p;
    HirExpr* object = nullptr;
    if (target->kind == HirExprKind::Member) {
        auto* m = static_cast<HirMember*>(target);
        if (!m->isModuleGlobal && !m->isModuleRef) object = m->object.get();
    }
    Local* self = findLocal("this");
    if (object) {
        p.field = true;
        p.offset = static_cast<HirMember*>(target)->index;
        p.base = heldOperand(object, {value}, collects);
        return p;
    }
    if (target->kind == HirExprKind::Var && static_cast<HirVar*>(target)->isThisField && self &&
        !localOfVar(target)) {
        p.field = true;
        p.offset = static_cast<HirVar*>(target)->thisFieldOffset;
        p.base = slotRef(self->slot);
        return p;
    }
    auto* ix = target->kind == HirExprKind::Index ? static_cast<HirIndex*>(target) : nullptr;
    if (ix && !ix->isRawBuffer && ix->object->type.kind == TypeKind::List) {
        p.list = true;
        p.base = heldOperand(ix->object.get(), {ix->index.get(), value}, collects);
        p.index = heldOperand(ix->index.get(), {value}, false);
        emitHeldPlace(p);
        return p;
    }
    genHirAddr(target);
    const int t = newSlot();
    if (collects && storeNeedsAddressBarrier(target)) gcRootSlots.push_back(t);
    emit("movq %rax, " + slotRef(t));
    p.base = slotRef(t);
    return p;
}

// A held place in %rax: the object of a field (at `offset`), the address
// of anything else; a list element's index is checked again.
void Codegen::emitHeldPlace(const HeldPlace& p) {
    if (!p.list) {
        emit("movq " + p.base + ", %rax");
        return;
    }
    emit("movq " + p.index + ", %rax");
    emit("movq " + p.base + ", %rdx");
    emitListElementAddress();
}

void Codegen::genHirAssignCompound(HirAssign* a) {
    HirExpr* target = a->target.get();
    HirExpr* value = a->value.get();
    const Type& T = a->type.kind == TypeKind::Unresolved ? target->type : a->type;
    if (T.kind == TypeKind::String) internalError("a compound assignment to a string"); // numbers only
    Local* tl = localOfVar(target);
    // A value that changes the register variable runs after its old value
    // was put aside.
    const bool writesVar = tl && slotRegs.count(tl->slot) &&
                           hirExprWrites(value, static_cast<HirVar*>(target)->name, true);
    if (!isFloat(T) && !isStructType(T) && tl && slotRegs.count(tl->slot)) {
        const std::string reg = slotRef(tl->slot);
        const char* op = intCompoundOp(a->op);
        if (op && value->kind == HirExprKind::IntLit &&
            (T.overflow == OverflowPolicy::None || (T.bits >= 64 && !exactPolicyInt(T)))) {
            const int64_t v = static_cast<HirIntLit*>(value)->value;
            if (fitsImm32(v)) {
                emit(std::string(op) + " $" + std::to_string(v) + ", " + reg);
                emit("movq " + reg + ", %rax");
                return;
            }
        }
        std::string old = reg;
        if (writesVar) {
            old = slotRef(newSlot());
            emit("movq " + reg + ", " + old);
        }
        genHirExpr(value);
        if (isFloat(value->type)) emit("cvttsd2siq %xmm0, %rax"); // a float value counts in the variable's type
        emit("movq %rax, %rcx");
        emit("movq " + old + ", %rax");
        if (op) {
            emitPolicyArith(intCompoundBinOp(a->op), "%rcx", T, operandOf(target->type), hirOperandOf(value));
        } else {
            emitFitWord(T, emitDivide(a->op == AssignOp::ModAssign, operandOf(target->type), hirOperandOf(value), T));
        }
        emit("movq %rax, " + reg);
        return;
    }
    if (isFloat(T) && tl && inXmmReg(tl->slot)) {
        const std::string reg = slotRef(tl->slot);
        const std::string old = writesVar ? slotRef(newSlot()) : "";
        if (writesVar) emit("movsd " + reg + ", " + old);
        genHirExpr(value);
        emitToFloat(value->type, T);
        if (writesVar) emit("movsd " + old + ", " + reg);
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
        if (floatPrecision(T) < 64 || T.overflow == OverflowPolicy::Checked || T.overflow == OverflowPolicy::Saturate) {
            emitFloatResult(T);
            emit("movapd %xmm0, " + reg);
        }
        return;
    }
    // Any other place is found first. A variable of the frame that the value
    // leaves alone is read and written where it lives, after the value. A
    // value that calls nothing runs while the address waits in a scratch
    // register, and the old value is read after it; then the address stays
    // there for a float (in %rax for a remainder), and waits on the stack
    // for an integer (a checked policy may call the runtime). Any other
    // value runs after the old value was put aside, and the address is
    // formed again.
    const bool fl = isFloat(T);
    const std::string hold = intHoldReg();
    const bool inFrame = tl && isFrameValue(*tl) && !hirExprWrites(value, static_cast<HirVar*>(target)->name);
    std::string at;      // the old value's operand
    int old = -1;        // a slot the old value was put aside in
    bool held = false;   // the address waited in a scratch register
    HeldPlace place;
    if (inFrame) {
        genHirExpr(value);
        at = slotRef(tl->slot);
    } else if (!hold.empty() && hirCallsNothing(value)) {
        genHirAddr(target);
        emit("movq %rax, " + hold);
        ++intHeld;
        genHirExpr(value);
        --intHeld;
        held = true;
        at = "(" + hold + ")";
        if (!fl) {
            emit("subq $16, %rsp");
            emit("movq " + hold + ", (%rsp)");
        }
    } else {
        place = holdHirPlace(target, value, true);
        if (!place.list) emitHeldPlace(place);
        const std::string in = (place.offset ? std::to_string(place.offset) : "") + "(%rax)";
        old = newSlot();
        at = slotRef(old);
        emit(fl ? "movsd " + in + ", %xmm0" : "movq " + in + ", %rax");
        emit(fl ? "movsd %xmm0, " + at : "movq %rax, " + at);
        genHirExpr(value);
    }
    if (fl) {
        emitToFloat(value->type, T);
        if (held && a->op == AssignOp::ModAssign) {
            // The remainder's call keeps %rax.
            emit("movq " + hold + ", %rax");
            at = "(%rax)";
        }
        emit("movsd " + at + ", %xmm1");
        switch (a->op) {
        case AssignOp::AddAssign: emit("addsd %xmm0, %xmm1"); break;
        case AssignOp::SubAssign: emit("subsd %xmm0, %xmm1"); break;
        case AssignOp::MulAssign: emit("mulsd %xmm0, %xmm1"); break;
        case AssignOp::DivAssign: emit("divsd %xmm0, %xmm1"); break;
        case AssignOp::ModAssign: emitFloatRemainder(); break;
        default: break;
        }
        emit("movapd %xmm1, %xmm0");
        emitFloatResult(T); // touches no word register
    } else {
        if (isFloat(value->type)) emit("cvttsd2siq %xmm0, %rax"); // counted in the place's type
        emit("movq %rax, %rcx");
        emit("movq " + at + ", %rax");
        if (intCompoundOp(a->op)) {
            emitPolicyArith(intCompoundBinOp(a->op), "%rcx", T, operandOf(target->type), hirOperandOf(value));
        } else {
            emitFitWord(T, emitDivide(a->op == AssignOp::ModAssign, operandOf(target->type), hirOperandOf(value), T));
        }
    }
    const std::string result = fl ? "%xmm0" : "%rax";
    const std::string move = fl ? "movsd " : "movq ";
    if (inFrame) {
        if (fl) emit("movsd %xmm0, " + at);
        else storeSlot(tl->slot, "%rax");
    } else if (held && fl) {
        emit("movsd %xmm0, " + at);
    } else if (held) {
        emit("movq (%rsp), %rdx");
        emit("movq %rax, (%rdx)");
        emit("addq $16, %rsp");
    } else {
        // The address goes to %rax: an integer result waits in %rdx.
        const int r = newSlot();
        const std::string kept = fl ? "%xmm0" : "%rdx";
        emit(move + result + ", " + slotRef(r));
        emitHeldPlace(place);
        emit(move + slotRef(r) + ", " + kept);
        emit(move + kept + ", " + (place.offset ? std::to_string(place.offset) : "") + "(%rax)");
        if (!fl) emit("movq %rdx, %rax");
    }
}

// For a store into a field: the object it writes to (the member's object,
// or `this` for a field named without receiver) into %rax and the field's
// offset; false, emitting nothing, for any other place.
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

// xs = {a, b}: a new list takes the variable's place; the previous one is
// freed after it only where ownership.cpp finds that nothing else reads it.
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
    if (ownedListSlots.count(target->slot) && ownership.freesOnAssign(static_cast<HirVar*>(a->target.get())->name))
        emitFreeUnlessNull(slotRef(prev), "zelk_list_free", "list_free_skip");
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
                           [&] { genHirExpr(a->value.get()); }, !hirCallsNothing(a->value.get()));
        return true;
    }
    if (target->kind != HirExprKind::Var || !static_cast<HirVar*>(target)->isThisField) return false;
    const auto* v = static_cast<HirVar*>(target);
    Local* self = findLocal("this");
    if (!self) return false;
    emitFieldArrayCopy(target->type, v->thisFieldOffset, [&] { emit("movq " + slotRef(self->slot) + ", %rax"); },
                       [&] { genHirExpr(a->value.get()); }, !hirCallsNothing(a->value.get()));
    return true;
}

// Copies the fixed array of type `t` whose address `genValue` leaves into
// the field at byte `offset` of the object `genObject` leaves, found first;
// copied references pass the barrier of the copied range. Leaves the
// field's address.
void Codegen::emitFieldArrayCopy(const Type& t, int64_t offset, const std::function<void()>& genObject,
                                 const std::function<void()>& genValue, bool calls) {
    const Type* elem = &t;
    while (elem->kind == TypeKind::Array && elem->elem) elem = elem->elem.get();
    const int object = newSlot();
    if (calls) gcRootSlots.push_back(object); // the value may collect
    genObject();
    emit("movq %rax, " + slotRef(object));
    genValue();
    emit("movq %rax, %rsi");
    emit("movq " + slotRef(object) + ", %rax");
    emit("leaq " + std::to_string(offset) + "(%rax), %rdi");
    emit("movq $" + std::to_string((typeSize(t) + 7) / 8) + ", %rcx");
    emit("rep movsq");
    if (isGcPointer(*elem)) {
        emit("leaq " + std::to_string(offset) + "(%rax), %rcx");
        emit("movq $" + std::to_string((typeSize(t) + 7) / 8 * 8) + ", %rdx");
        emitRangeBarrier();
        emit("movq " + slotRef(object) + ", %rax");
    }
    emit("addq $" + std::to_string(offset) + ", %rax");
}

} // namespace zelk
