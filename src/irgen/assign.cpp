// Assignments: plain stores to variables (locals, ref parameters, globals,
// thread-local globals), to elements and module globals, with the copies
// that value types need (tuples, fixed arrays, list literals), compound
// assignments with the target type's overflow policy, and atomic updates.
#include "irgen/irgen.h"

#include <algorithm>
#include <cstdlib>

#include "hir/hir_walk.h"

namespace zelk {

namespace {

// An object's field, named with its object or as a field of this.
bool isFieldPlace(const HirExpr* t) {
    if (t->kind == HirExprKind::Var) return static_cast<const HirVar*>(t)->isThisField;
    if (t->kind != HirExprKind::Member) return false;
    const auto* m = static_cast<const HirMember*>(t);
    return m->object && m->index >= 0 && !m->isModuleGlobal && !m->isProperty;
}

bool isAtomicTarget(const HirExpr* t) {
    if (t->kind == HirExprKind::Var) return static_cast<const HirVar*>(t)->isAtomic;
    if (t->kind == HirExprKind::Member) return static_cast<const HirMember*>(t)->isAtomic;
    return false;
}

BinOp compoundOp(AssignOp op) {
    switch (op) {
    case AssignOp::SubAssign: return BinOp::Sub;
    case AssignOp::MulAssign: return BinOp::Mul;
    case AssignOp::DivAssign: return BinOp::Div;
    case AssignOp::ModAssign: return BinOp::Mod;
    case AssignOp::Assign:
    case AssignOp::AddAssign: return BinOp::Add;
    }
    return BinOp::Add;
}

} // namespace

void Irgen::copyArray(const std::string& dst, const std::string& src, const Type& t) {
    emit("call void @llvm.memcpy.p0.p0.i64(ptr " + dst + ", ptr " + src + ", i64 " + std::to_string(typeSize(t)) +
         ", i1 false)");
}

// The new value n (IR type `type`) of a variable, written where it lives.
void Irgen::writeBackVar(const HirVar* v, const std::string& n, const std::string& type) {
    if (v->isThisField && !hasLocal(v->name)) {
        storeField(thisValue(), v->thisFieldOffset, v->type, n);
        return;
    }
    if (v->isGlobal) {
        const std::string a = globalAddress(v);
        if (wholeByRuntime(v, type)) {
            storeWhole(a, type, n);
            return;
        }
        emit("store " + type + " " + n + ", " + (a.starts_with("@") ? ptrTo(type) : "ptr") + " " + a + ", align 8");
        return;
    }
    const std::string slot = findLocalSlot(v->name);
    if (isRefSlot(slot)) {
        const std::string p = newTemp();
        emit(p + " = load ptr, ptr " + slot + ", align 8");
        emit("store " + type + " " + n + ", ptr " + p + ", align 8");
        return;
    }
    emit("store " + type + " " + n + ", " + ptrTo(type) + " " + slot + ", align 8");
    dbgMirrorStore(v->name, n, type, v->type);
}

// A fixed array that a whole assignment copies into where it lies, also
// from a fresh block: a global's, a module's global's, or the caller's
// array behind a ref, out or in parameter.
bool Irgen::arrayInPlace(const HirExpr* target) const {
    if (target->kind == HirExprKind::Member) return static_cast<const HirMember*>(target)->isModuleGlobal;
    if (target->kind != HirExprKind::Var) return false;
    const auto* v = static_cast<const HirVar*>(target);
    return v->isGlobal || (hasLocal(v->name) && isRefSlot(findLocalSlot(v->name)));
}

Irgen::Place Irgen::genPlace(const HirExpr* target, const HirExpr* value) {
    Place p;
    if (target->kind == HirExprKind::Member) {
        const auto* m = static_cast<const HirMember*>(target);
        if (m->object && m->object->type.kind == TypeKind::Class && !m->isModuleGlobal)
            p.object = genAs(m->object.get(), "ptr");
        else
            p.address = genLValueAddress(target);
        return p;
    }
    if (target->kind != HirExprKind::Index) return p;
    const auto* ix = static_cast<const HirIndex*>(target);
    if (ix->isRawBuffer || ix->object->type.kind != TypeKind::List || !hirMayWrite(value)) {
        p.address = genLValueAddress(target);
        return p;
    }
    p.list = genHirExpr(ix->object.get());
    p.index = genAs(ix->index.get(), "i64");
    inlineListCheck(p.list, p.index);
    return p;
}

// The address of a place found by genPlace, after its value ran.
std::string Irgen::placeAddress(const Place& place, const HirExpr* target) {
    if (!place.address.empty()) return place.address;
    if (!place.list.empty()) return elementAddress(static_cast<const HirIndex*>(target), place.list, place.index);
    if (!place.object.empty())
        return fieldAddress(place.object, std::max<int64_t>(0, static_cast<const HirMember*>(target)->index));
    return genLValueAddress(target);
}

// Stores `value` (of Type valueType, IR type valueIr) into the target,
// whose place `place` holds.
std::string Irgen::genPlainStore(const HirExpr* target, const Place& place, const std::string& value, const Type& vt,
                                 const std::string& valueIr) {
    if (target->kind == HirExprKind::Var) {
        const auto* v = static_cast<const HirVar*>(target);
        const std::string t = llvmType(v->isGlobal ? v->type : actualTypeOf(v));
        const std::string c = convertValue(value, vt, valueIr, t);
        writeBackVar(v, c, t);
        return c;
    }
    if (!place.object.empty()) {
        const std::string t = llvmType(target->type);
        const std::string stored = convertValue(value, vt, valueIr, t);
        storeField(place.object, std::max<int64_t>(0, static_cast<const HirMember*>(target)->index), target->type,
                   stored);
        return stored;
    }
    if (target->kind == HirExprKind::Member || target->kind == HirExprKind::Index) {
        const std::string addr = placeAddress(place, target);
        const std::string t = llvmType(target->type);
        const std::string mem = target->kind == HirExprKind::Index ? memWordType(t) : t;
        const std::string stored = convertValue(value, vt, valueIr, mem);
        if (wholeByRuntime(target, mem)) {
            storeWhole(addr, mem, stored);
            return stored;
        }
        emit("store " + mem + " " + stored + ", ptr " + addr + ", align 8");
        storeBarrier(target->type, addr, stored);
        return convertValue(value, vt, valueIr, t);
    }
    return value;
}

std::string Irgen::genHirAssign(const HirAssign* a) {
    const HirExpr* target = a->target.get();
    const HirExpr* value = a->value.get();
    const Type T = a->type.kind == TypeKind::Unresolved ? target->type : a->type;
    const std::string rt = llvmType(a->type.kind == TypeKind::Unresolved ? T : a->type);
    if ((target->kind == HirExprKind::Var && static_cast<const HirVar*>(target)->isProperty) ||
        (target->kind == HirExprKind::Member && static_cast<const HirMember*>(target)->isProperty))
        return genPropertySet(a);
    if (isAtomicTarget(target)) {
        const std::string t = llvmType(target->type);
        const std::string addr = genLValueAddress(target);
        const std::string v = genAs(value, t);
        const std::string r = newTemp();
        if (a->op == AssignOp::Assign) {
            // An exchange: the value is the word's previous content.
            emit(r + " = atomicrmw xchg " + ptrTo(t) + " " + addr + ", " + t + " " + v + " seq_cst");
            return convertValue(r, target->type, t, rt);
        }
        if (a->op == AssignOp::AddAssign || a->op == AssignOp::SubAssign) {
            emit(r + " = atomicrmw " + (a->op == AssignOp::AddAssign ? "add " : "sub ") + ptrTo(t) + " " + addr + ", " +
                 t + " " + v + " seq_cst");
            const std::string n = newTemp();
            emit(n + " = " + (a->op == AssignOp::AddAssign ? "add " : "sub ") + t + " " + r + ", " + v);
            return convertValue(n, target->type, t, rt);
        }
    }
    if (a->op != AssignOp::Assign) return genCompoundAssign(a);
    // The target's place is found first, then the value runs.
    if (T.kind == TypeKind::List && value->kind == HirExprKind::ArrayLit) {
        const Place place = genPlace(target, value);
        const std::string list = genListFromLiteral(static_cast<const HirArrayLit*>(value), T);
        return convertValue(genPlainStore(target, place, list, T, "ptr"), T, "ptr", rt);
    }
    // Fixed arrays are values: the target's block receives a copy. A local
    // may take a fresh block (a literal's, a new array) instead; a global,
    // a module's global and a ref parameter's array lie in place.
    const bool fresh = value->kind == HirExprKind::ArrayLit || value->kind == HirExprKind::New;
    if (T.kind == TypeKind::Array && ((target->kind == HirExprKind::Var && !fresh) || arrayInPlace(target))) {
        const std::string src = genHirExpr(value);
        const std::string dst = genHirExpr(target);
        copyArray(dst, src, T);
        structsOwn(dst, T); // copies of the structs, its own
        return dst;
    }
    const bool rowPlace = target->kind == HirExprKind::Index &&
                          static_cast<const HirIndex*>(target)->object->type.kind == TypeKind::Array;
    if (T.kind == TypeKind::Array && (isFieldPlace(target) || rowPlace)) {
        // So is a field's array, and a row of an array of arrays.
        const std::string dst = genLValueAddress(target);
        const std::string src = genHirExpr(value);
        copyArray(dst, src, T);
        // The copied references are announced for the block that may be old.
        if (!wasmMode && mayHoldCollected(T))
            emit("call void @zelk_write_barrier_range(ptr " + dst + ", i64 " + std::to_string(typeSize(T)) + ")");
        structsOwn(dst, T); // copies of the structs, its own
        return dst;
    }
    const Place place = genPlace(target, value);
    std::string v = genHirExpr(value);
    std::string vir = valueType(value);
    if (hirTakesStructCopy(sema, T, value)) v = structCopy(v, T), vir = "ptr";
    if (T.kind == TypeKind::Tuple && target->kind == HirExprKind::Var && value->kind != HirExprKind::TupleLit) {
        const std::string c = newTemp();
        emit(c + " = call ptr @zelk_tuple_clone(ptr " + v + ", i64 " + std::to_string(T.elems.size()) + ")");
        v = c;
        vir = "ptr";
    }
    const std::string stored = genPlainStore(target, place, v, value->type, vir);
    return convertValue(stored, target->type, llvmType(target->kind == HirExprKind::Var ? actualTypeOf(target) : target->type), rt);
}

namespace {

// The integer a place of IR type `t` is swapped as by the machine's own
// compare-and-swap: its bits, one word at most; empty for a wider place.
std::string casWordOf(const std::string& t) {
    if (t == "half") return "i16";
    if (t == "float") return "i32";
    if (t == "double" || t == "i64") return "i64";
    return "";
}

// The bytes a store of the IR type `t` writes.
int storeBytesOf(const std::string& t) { return t == "fp128" ? 16 : (std::atoi(t.c_str() + 1) + 7) / 8; }

} // namespace

// One indivisible read-modify-write of such a place: its value `op` the
// operand `v` (of the place's IR type), in the place's type. The place is
// read, the result computed and put in with a compare-and-swap, which
// starts over when another thread changed the place meanwhile. Returns the
// result (the old value when `old`), of the place's IR type.
std::string Irgen::genCasUpdate(const HirExpr* target, BinOp op, const std::string& v, IntOperand right, bool old) {
    const Type& T = target->type;
    const std::string t = llvmType(T), word = casWordOf(t);
    const std::string addr = genLValueAddress(target);
    if (word.empty()) return genWideCasUpdate(addr, T, op, v, right, old);
    const std::string align = std::to_string(storeBytesOf(word));
    const std::string again = newLabel("cas.again"), done = newLabel("cas.done");
    emit("br label %" + again);
    emitLabel(again);
    const std::string seen = newTemp();
    emit(seen + " = load atomic " + word + ", ptr " + addr + " monotonic, align " + align);
    std::string current = seen;
    if (word != t) {
        current = newTemp();
        emit(current + " = bitcast " + word + " " + seen + " to " + t);
    }
    const std::string n = casResult(T, op, current, v, right);
    std::string put = n;
    if (word != t) {
        put = newTemp();
        emit(put + " = bitcast " + t + " " + n + " to " + word);
    }
    const std::string pair = newTemp(), ok = newTemp();
    emit(pair + " = cmpxchg ptr " + addr + ", " + word + " " + seen + ", " + word + " " + put + " seq_cst seq_cst");
    emit(ok + " = extractvalue { " + word + ", i1 } " + pair + ", 1");
    emit("br i1 " + ok + ", label %" + done + ", label %" + again);
    emitLabel(done);
    return old ? current : n;
}

// The same for a place wider than a word (an integer of more than 64 bits,
// a 128-bit float): the runtime reads the place's bytes into `seen`, and
// puts those of `next` in while the place still holds `seen`'s, or else
// refreshes `seen` for the next round.
std::string Irgen::genWideCasUpdate(const std::string& addr, const Type& T, BinOp op, const std::string& v,
                                    IntOperand right, bool old) {
    const std::string t = llvmType(T), bytes = std::to_string(storeBytesOf(t));
    const std::string seen = newSlotName("cas.seen"), next = newSlotName("cas.next");
    allocas += "  " + seen + " = alloca " + t + ", align 16\n";
    allocas += "  " + next + " = alloca " + t + ", align 16\n";
    noteRuntimeDeclaration("zelk_atomic_load_bytes", "void", {"ptr", "ptr", "i64"});
    noteRuntimeDeclaration("zelk_atomic_cas_bytes", "i64", {"ptr", "ptr", "ptr", "i64"});
    emit("call void @zelk_atomic_load_bytes(ptr " + addr + ", ptr " + seen + ", i64 " + bytes + ")");
    const std::string again = newLabel("cas.again"), done = newLabel("cas.done");
    emit("br label %" + again);
    emitLabel(again);
    const std::string current = newTemp();
    emit(current + " = load " + t + ", ptr " + seen + ", align 16");
    const std::string n = casResult(T, op, current, v, right);
    emit("store " + t + " " + n + ", ptr " + next + ", align 16");
    const std::string swapped = newTemp(), ok = newTemp();
    emit(swapped + " = call i64 @zelk_atomic_cas_bytes(ptr " + addr + ", ptr " + seen + ", ptr " + next + ", i64 " +
         bytes + ")");
    emit(ok + " = icmp ne i64 " + swapped + ", 0");
    emit("br i1 " + ok + ", label %" + done + ", label %" + again);
    emitLabel(done);
    return old ? current : n;
}

// Whether the place is updated indivisibly and wider than the machine's
// compare-and-swap: then its reads and stores, too, go through the runtime,
// under the lock its updates take, so none sees or leaves half a value.
bool Irgen::wholeByRuntime(const HirExpr* place, const std::string& t) const {
    return hirAtomicUpdate(place) && casWordOf(t).empty();
}

// The value (IR type `t`) of such a place at `addr`.
std::string Irgen::loadWhole(const std::string& addr, const std::string& t) {
    const std::string seen = newSlotName("whole.seen"), r = newTemp();
    allocas += "  " + seen + " = alloca " + t + ", align 16\n";
    noteRuntimeDeclaration("zelk_atomic_load_bytes", "void", {"ptr", "ptr", "i64"});
    emit("call void @zelk_atomic_load_bytes(ptr " + addr + ", ptr " + seen + ", i64 " +
         std::to_string(storeBytesOf(t)) + ")");
    emit(r + " = load " + t + ", ptr " + seen + ", align 16");
    return r;
}

// Puts `value` (IR type `t`) in such a place at `addr`.
void Irgen::storeWhole(const std::string& addr, const std::string& t, const std::string& value) {
    const std::string next = newSlotName("whole.next");
    allocas += "  " + next + " = alloca " + t + ", align 16\n";
    noteRuntimeDeclaration("zelk_atomic_store_bytes", "void", {"ptr", "ptr", "i64"});
    emit("store " + t + " " + value + ", ptr " + next + ", align 16");
    emit("call void @zelk_atomic_store_bytes(ptr " + addr + ", ptr " + next + ", i64 " +
         std::to_string(storeBytesOf(t)) + ")");
}

// `current` `op` `v` in the place's type `T`, with its overflow policy.
std::string Irgen::casResult(const Type& T, BinOp op, const std::string& current, const std::string& v,
                             IntOperand right) {
    const std::string t = llvmType(T);
    if (T.kind == TypeKind::Float) {
        const std::string n = newTemp();
        emit(n + " = " + llvmBinOp(op, T) + " " + t + " " + current + ", " + v);
        return applyFloatPolicy(n, T);
    }
    if (op == BinOp::Div || op == BinOp::Mod)
        return genDivRem(op, current, v, t, T, operandOf(T), right, T.kind == TypeKind::UInt);
    return genWordOp(op, current, v, T, operandOf(T), right);
}

// The target's place is found first and its old value read, then the value
// runs; the operator runs in the target's type and the result passes its
// overflow policy before it is stored. A place updated indivisibly takes
// the value first, then its compare-and-exchange loop.
std::string Irgen::genCompoundAssign(const HirAssign* a) {
    const HirExpr* target = a->target.get();
    const Type T = target->kind == HirExprKind::Var ? actualTypeOf(target) : target->type;
    const std::string t = llvmType(T);
    if (hirAtomicUpdate(target)) {
        const std::string v = genAs(a->value.get(), t);
        const std::string n = genCasUpdate(target, compoundOp(a->op), v, hirOperandOf(a->value.get()), false);
        return convertValue(n, T, t, llvmType(a->type.kind == TypeKind::Unresolved ? T : a->type));
    }
    const bool isVar = target->kind == HirExprKind::Var;
    const Place place = genPlace(target, a->value.get());
    std::string addr, mem = t, current;
    if (isVar) {
        current = genAs(target, t);
    } else {
        addr = placeAddress(place, target);
        mem = target->kind == HirExprKind::Index ? memWordType(t) : t;
        const std::string o = newTemp();
        emit(o + " = load " + mem + ", ptr " + addr + ", align 8");
        current = convertValue(o, T, mem, t);
    }
    if (T.kind == TypeKind::String) {
        // s += x appends: a new string takes the variable's place.
        const std::string add = genAs(a->value.get(), "ptr");
        const std::string c = newTemp();
        emit(c + " = call ptr @zelk_str_concat(ptr " + current + ", ptr " + add + ")");
        genPlainStore(target, place, c, T, "ptr");
        return c;
    }
    const std::string v = genAs(a->value.get(), t);
    const BinOp op = compoundOp(a->op);
    std::string n;
    if (T.kind == TypeKind::Float) {
        n = newTemp();
        emit(n + " = " + llvmBinOp(op, T) + " " + t + " " + current + ", " + v);
        n = applyFloatPolicy(n, T);
    } else {
        if (op == BinOp::Div || op == BinOp::Mod)
            n = genDivRem(op, current, v, t, T, operandOf(T), hirOperandOf(a->value.get()), T.kind == TypeKind::UInt);
        else n = genWordOp(op, current, v, T, operandOf(T), hirOperandOf(a->value.get()));
    }
    // A value that may change a list finds its element again.
    if (!place.list.empty()) addr = placeAddress(place, target);
    if (isVar) writeBackVar(static_cast<const HirVar*>(target), n, t);
    else emit("store " + mem + " " + convertValue(n, T, t, mem) + ", ptr " + addr + ", align 8");
    if (!isVar) storeBarrier(T, addr, convertValue(n, T, t, mem));
    return convertValue(n, T, t, llvmType(a->type.kind == TypeKind::Unresolved ? T : a->type));
}

} // namespace zelk
