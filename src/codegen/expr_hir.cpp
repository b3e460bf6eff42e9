// Expressions of the HIR path: literals, variables, members, indexing,
// assignments and conditions. A value leaves in %rax, or as a double in
// %xmm0 when its type is float; addresses of places leave in %rax.
#include "codegen/codegen.h"

namespace zelk {

// A value held in one integer word: what a compare can read in place.
bool Codegen::wordSized(const Type& t) {
    switch (t.kind) {
    case TypeKind::Int:
    case TypeKind::UInt:
    case TypeKind::Bool:
    case TypeKind::Char:
    case TypeKind::Enum:
        return t.bits <= 64;
    default:
        return false;
    }
}

// A local whose slot (or register) holds the value itself.
bool Codegen::isFrameValue(const Local& l) { return !l.isGlobal && !l.byRef && !isBoxed(l); }

bool Codegen::isBoxed(const Local& l) {
    return !l.isGlobal && l.policy >= StoragePolicy::Heap && l.policy <= StoragePolicy::Shared;
}

// Bytes of one element of a list or fixed array.
int64_t Codegen::elementStride(const Type& elem) {
    switch (elem.kind) {
    case TypeKind::Array:
    case TypeKind::Tuple:
        return typeSize(elem);
    case TypeKind::Int:
    case TypeKind::UInt:
    case TypeKind::Float:
        return elem.bits > 64 ? (int64_t(elem.bits) + 7) / 8 : 8;
    default:
        return 8;
    }
}

Codegen::Local* Codegen::localOfVar(const HirExpr* e) {
    if (!e || e->kind != HirExprKind::Var) return nullptr;
    auto* v = static_cast<const HirVar*>(e);
    // A constant, and a field or property of `this`, is no variable, even
    // where a global of its name exists: the analysis resolved the name.
    if (v->isConst || v->isThisField || v->isProperty) return nullptr;
    if (v->isGlobal) {
        auto g = globalLocals.find(v->name);
        return g == globalLocals.end() ? nullptr : &g->second;
    }
    return findLocal(v->name);
}

// The global that a module's name reaches (`zz.arr`), or null.
Codegen::Local* Codegen::moduleGlobalOf(const HirExpr* e) {
    if (!e || e->kind != HirExprKind::Member) return nullptr;
    auto* m = static_cast<const HirMember*>(e);
    if (!m->isModuleGlobal || !m->moduleGlobal) return nullptr;
    auto g = globalLocals.find(m->moduleGlobal->name);
    return g == globalLocals.end() ? nullptr : &g->second;
}

void Codegen::genHirExpr(HirExpr* e) {
    if (stack_room::low()) return withStackRoom([&] { genHirExpr(e); }); // chains nest deeply
    if (!e) {
        emit("xorl %eax, %eax");
        return;
    }
    switch (e->kind) {
    case HirExprKind::IntLit: {
        const int64_t v = static_cast<HirIntLit*>(e)->value;
        if (v == 0) emit("xorl %eax, %eax");
        else emitLoadWord(v, "%rax");
        return;
    }
    case HirExprKind::FloatLit: {
        const double v = static_cast<HirFloatLit*>(e)->value;
        emit("movsd " + floatLiteral(v, floatPrecision(e->type)) + "(%rip), %xmm0");
        return;
    }
    case HirExprKind::StringLit:
        emit("leaq " + internString(static_cast<HirStringLit*>(e)->value) + "(%rip), %rax");
        return;
    case HirExprKind::CharLit: emit("movq $" + std::to_string(static_cast<HirCharLit*>(e)->value) + ", %rax"); return;
    case HirExprKind::BoolLit: emit(static_cast<HirBoolLit*>(e)->value ? "movq $1, %rax" : "xorl %eax, %eax"); return;
    case HirExprKind::NullLit: emit("xorl %eax, %eax"); return;
    case HirExprKind::Var: genHirVar(static_cast<HirVar*>(e)); return;
    case HirExprKind::Member: genHirMember(static_cast<HirMember*>(e)); return;
    case HirExprKind::Index: genHirIndex(static_cast<HirIndex*>(e)); return;
    case HirExprKind::ArrayLit: genHirArrayLitValue(static_cast<HirArrayLit*>(e)); return;
    case HirExprKind::TupleLit: genHirTupleLit(static_cast<HirTupleLit*>(e)); return;
    case HirExprKind::Call: genHirCall(static_cast<HirCall*>(e)); return;
    case HirExprKind::Binary: genHirBinary(static_cast<HirBinary*>(e)); return;
    case HirExprKind::Unary: genHirUnary(static_cast<HirUnary*>(e)); return;
    case HirExprKind::Assign: genHirAssign(static_cast<HirAssign*>(e)); return;
    case HirExprKind::Cast: genHirCast(static_cast<HirCast*>(e)); return;
    case HirExprKind::StructCopy:
        genHirExpr(static_cast<HirStructCopy*>(e)->operand.get());
        genStructCopy(e->type);
        return;
    case HirExprKind::New: genHirNew(static_cast<HirNew*>(e)); return;
    case HirExprKind::This: {
        Local* t = findLocal("this");
        emit(t ? "movq " + slotRef(t->slot) + ", %rax" : "xorl %eax, %eax");
        return;
    }
    case HirExprKind::CellTag:
        genHirExpr(static_cast<HirCellTag*>(e)->operand.get());
        emit("movq (%rax), %rax");
        return;
    case HirExprKind::LoadAt: {
        auto* l = static_cast<HirLoadAt*>(e);
        genHirExpr(l->operand.get());
        const std::string at = std::to_string(l->offset) + "(%rax)";
        // A fixed array inside the block (a row of a 2-D array) is its address.
        if (e->type.kind == TypeKind::Array) emit("leaq " + at + ", %rax");
        else emit(isFloat(e->type) ? "movsd " + at + ", %xmm0" : "movq " + at + ", %rax");
        return;
    }
    case HirExprKind::OptCtor: genHirOptCtor(static_cast<HirOptCtor*>(e)); return;
    case HirExprKind::SpawnExpr: genHirSpawnExpr(static_cast<HirSpawnExpr*>(e)); return;
    case HirExprKind::AwaitExpr: genHirAwait(static_cast<HirAwaitExpr*>(e)); return;
    case HirExprKind::Lambda: genHirLambda(static_cast<HirLambda*>(e)); return;
    }
}

void Codegen::genHirVar(HirVar* v) {
    if (currentFunction) {
        auto va = currentFunction->valueArgs.find(v->name);
        if (va != currentFunction->valueArgs.end()) {
            emitLoadWord(va->second, "%rax");
            return;
        }
    }
    Local* l = localOfVar(v);
    if (l) {
        const bool fl = isFloat(l->type);
        if (l->type.kind == TypeKind::Array) {
            emitArrayBaseLoad(*l);
        } else if (l->type.kind == TypeKind::List && (!l->isGlobal || l->tlsOffset < 0)) {
            emit("movq " + (l->isGlobal ? l->globalLabel + "(%rip)" : slotRef(l->slot)) + ", %rax");
        } else if (l->byRef) {
            emit("movq " + slotRef(l->slot) + ", %rcx");
            emit(fl ? "movsd (%rcx), %xmm0" : "movq (%rcx), %rax");
        } else if (isBoxed(*l)) {
            emit("movq " + slotRef(l->slot) + ", %rcx");
            const TypeKind k = l->type.kind;
            if (fl) emit("movsd (%rcx), %xmm0");
            else if (k == TypeKind::Class || k == TypeKind::Map || k == TypeKind::Tuple) emit("movq %rcx, %rax");
            else emit("movq (%rcx), %rax");
        } else if (l->isGlobal && l->tlsOffset < 0) {
            emit((fl ? "movsd " : "movq ") + l->globalLabel + "(%rip), " + (fl ? "%xmm0" : "%rax"));
        } else if (l->isGlobal) {
            emitRuntimeCall("zelk_tls_block");
            const std::string at = std::to_string(l->tlsOffset) + "(%rax)";
            emit(fl ? "movsd " + at + ", %xmm0" : "movq " + at + ", %rax");
        } else {
            emit((fl ? "movsd " : "movq ") + slotRef(l->slot) + ", " + (fl ? "%xmm0" : "%rax"));
        }
        return;
    }
    if (v->isProperty && v->getter) {
        // `this` is of the accessor's class at least: an override runs.
        HirThis self;
        self.type = Type::makeClass(v->getter->className);
        genHirCallInternal(v->getter, {}, v->getter->isStatic ? nullptr : &self, false);
        return;
    }
    if (v->isThisField) {
        Local* t = findLocal("this");
        if (!t) {
            emit("xorl %eax, %eax");
            return;
        }
        emit("movq " + slotRef(t->slot) + ", %rcx");
        const std::string at = (v->thisFieldOffset > 0 ? std::to_string(v->thisFieldOffset) : "") + "(%rcx)";
        if (v->type.kind == TypeKind::Array) emit("leaq " + at + ", %rax");
        else emit(isFloat(v->type) ? "movsd " + at + ", %xmm0" : "movq " + at + ", %rax");
        return;
    }
    if (v->isConst) {
        emitLoadWord(v->constValue, "%rax");
        return;
    }
    emit("xorl %eax, %eax");
}

void Codegen::genHirCellCheckedLoad(const std::string& prefix, int64_t tag, const std::string& msg, bool fl) {
    const std::string ok = newLabel(prefix);
    emit("cmpq $" + std::to_string(tag) + ", (%rax)");
    emit("je " + ok);
    emit("leaq " + internString(msg) + "(%rip), %rcx");
    emitRuntimeCall("zelk_panic");
    emit(ok + ":");
    emit(fl ? "movsd 8(%rax), %xmm0" : "movq 8(%rax), %rax");
}

void Codegen::genHirMember(HirMember* m) {
    if (m->isProperty && m->getter) {
        genHirCallInternal(m->getter, {}, m->getter->isStatic ? nullptr : m->object.get(), false);
        return;
    }
    if (m->isVariantCtor) {
        genHirEnumCtor(m->enumName, m->variantIndex, {});
        return;
    }
    if (m->isEnumConst) {
        emitLoadWord(m->enumValue, "%rax");
        return;
    }
    if (m->isModuleRef) {
        emit("xorl %eax, %eax");
        return;
    }
    if (m->isModuleGlobal && m->moduleGlobal) {
        // A fixed array's value is its address.
        if (Local* g = moduleGlobalOf(m); g && g->type.kind == TypeKind::Array) {
            emitArrayBaseLoad(*g);
            return;
        }
        const std::string& name = m->moduleGlobal->name;
        const bool fl = isFloat(m->type);
        auto word = tls.offsets.find(name);
        if (word == tls.offsets.end()) {
            emit((fl ? "movsd .Lg_" : "movq .Lg_") + name + "(%rip), " + (fl ? "%xmm0" : "%rax"));
        } else {
            emitRuntimeCall("zelk_tls_block");
            const std::string at = std::to_string(word->second) + "(%rax)";
            emit(fl ? "movsd " + at + ", %xmm0" : "movq " + at + ", %rax");
        }
        return;
    }
    if (m->isCancelled) {
        emitRuntimeCall("zelk_task_iscancelled");
        return;
    }
    if (m->isConstMember) {
        emitLoadWord(m->constValue, "%rax");
        return;
    }
    if (m->isTaskWait) {
        genHirExpr(m->object.get());
        emit("movq %rax, %rcx");
        emitRuntimeCall("zelk_wait_task");
        if (isFloat(m->type)) emit("movq %rax, %xmm0");
        return;
    }
    if (m->isListLength || m->isMapLength) {
        genHirExpr(m->object.get());
        emit("movq %rax, %rcx");
        emitRuntimeCall(m->isListLength ? "zelk_list_len" : "zelk_map_len");
        return;
    }
    genHirExpr(m->object.get());
    const bool fl = isFloat(m->type);
    if (emitCellProperty(cellPropertyOf(*m), fl)) return;
    const std::string at = std::to_string(m->index) + "(%rax)";
    if (m->type.kind == TypeKind::Array) emit("leaq " + at + ", %rax");
    else emit(fl ? "movsd " + at + ", %xmm0" : "movq " + at + ", %rax");
    // A tuple made of wider elements than its type's holds them unrounded.
    if (m->object->type.kind == TypeKind::Tuple && floatPrecision(m->type) < 64) emitRoundTo(floatPrecision(m->type));
}

// A property of the option or result cell in %rax: a test of its tag, or
// its payload after the check; false for none.
bool Codegen::emitCellProperty(CellProperty p, bool isFloatValue) {
    switch (p) {
    case CellProperty::None: return false;
    case CellProperty::IsOk:
    case CellProperty::IsErr:
    case CellProperty::IsSome:
    case CellProperty::IsNone: {
        const bool one = p == CellProperty::IsErr || p == CellProperty::IsSome;
        emit(std::string("cmpq $") + (one ? "1" : "0") + ", (%rax)");
        emit("sete %al");
        emit("movzbq %al, %rax");
        return true;
    }
    case CellProperty::ResultValue:
        genHirCellCheckedLoad("res_val_ok", 0, "Result.Value called on Err", isFloatValue);
        return true;
    case CellProperty::ResultError:
        genHirCellCheckedLoad("res_err_ok", 1, "Result.Error called on Ok", isFloatValue);
        return true;
    case CellProperty::OptionValue:
        genHirCellCheckedLoad("opt_val_ok", 1, "Option.Value called on None", isFloatValue);
        return true;
    }
    return false;
}

void Codegen::genHirIndex(HirIndex* ix) {
    const Type& ot = ix->object->type;
    if (ix->isRawBuffer) {
        genHirRawElementAddr(ix);
    } else if (ot.kind == TypeKind::String) {
        int held = 0;
        emit("subq $16, %rsp");
        genHirExpr(ix->object.get());
        emit("movq %rax, (%rsp)");
        emitHold("%rax", held);
        genHirExpr(ix->index.get());
        emit("movq %rax, %rdx");
        emit("movq (%rsp), %rcx");
        emit("addq $16, %rsp");
        releaseHeld(held);
        emitRuntimeCall("zelk_str_char_index");
        return;
    } else if (ot.kind == TypeKind::List) {
        genHirListIndexAddr(ix->object.get(), ix->index.get());
    } else {
        genHirAddr(ix);
    }
    if (ix->type.kind == TypeKind::Array) return;
    emit(isFloat(ix->type) ? "movsd (%rax), %xmm0" : "movq (%rax), %rax");
}

// The line that loads an array variable's base address into %rcx without
// touching another register, or "" when the base must be computed.
std::string Codegen::arrayBaseOperand(HirExpr* object) {
    Local* l = localOfVar(object);
    if (!l || l->type.kind != TypeKind::Array) return "";
    if (l->isGlobal) return l->tlsOffset < 0 ? "leaq " + l->globalLabel + "(%rip), %rcx" : "";
    if (l->byRef || isBoxed(*l)) return "movq " + slotRef(l->slot) + ", %rcx";
    return "leaq " + slotRefMem(l->slot) + ", %rcx";
}

// A list's own element buffer, one word an element, walked by a loop that
// checked the bounds: the element's address in %rax.
void Codegen::genHirRawElementAddr(HirIndex* ix) {
    genHirExpr(ix->object.get());
    genHirBesideHeld(ix->index.get(), "%rcx");
    emit("leaq (%rcx,%rax,8), %rax");
}

// With a word in %rax: computes `e` into %rax while that word waits in a
// scratch register, or on the stack when `e` calls, and leaves it in `reg`.
void Codegen::genHirBesideHeld(HirExpr* e, const std::string& reg) {
    if (const std::string hold = intHoldReg(); !hold.empty() && hirCallsNothing(e)) {
        emit("movq %rax, " + hold);
        ++intHeld;
        genHirExpr(e);
        --intHeld;
        emit("movq " + hold + ", " + reg);
        return;
    }
    // The word (an array's address, which may lie inside an object) is
    // held for the collector too.
    int held = 0;
    emit("subq $16, %rsp");
    emit("movq %rax, (%rsp)");
    emitHold("%rax", held);
    genHirExpr(e);
    emit("movq (%rsp), " + reg);
    emit("addq $16, %rsp");
    releaseHeld(held);
}

void Codegen::genHirListIndexAddr(HirExpr* list, HirExpr* index) {
    Local* l = localOfVar(list);
    // A list variable is read in place after the index, unless the index may
    // change it.
    const bool plain = l && l->type.kind == TypeKind::List && !l->byRef && (!l->isGlobal || l->tlsOffset < 0) &&
                       (hirCallsNothing(index) || (isFrameValue(*l) && !hirExprWrites(index, static_cast<HirVar*>(list)->name)));
    if (plain) {
        genHirExpr(index);
        emit("movq " + (l->isGlobal ? l->globalLabel + "(%rip)" : slotRef(l->slot)) + ", %rdx");
    } else {
        genHirExpr(list);
        genHirBesideHeld(index, "%rdx");
    }
    emitListElementAddress();
}

// The list record in %rdx, the index in %rax: the address of the element
// in %rax after an inline check against the record's length word (the
// runtime reports a failing index). A list holds one word per element.
void Codegen::emitListElementAddress() {
    const std::string ok = newLabel("lc_ok");
    const std::string bad = newLabel("lc_bad");
    emit("testq %rdx, %rdx");
    emit("je " + bad);
    emit("cmpq (%rdx), %rax");
    emit("jb " + ok);
    emit(bad + ":");
    emit("movq %rax, %rcx");
    emitRuntimeCall("zelk_list_check");
    emit(ok + ":");
    emit("movq 16(%rdx), %rdx");
    emit("leaq (%rdx,%rax,8), %rax");
}

void Codegen::genHirAddr(HirExpr* e) {
    if (stack_room::low()) return withStackRoom([&] { genHirAddr(e); }); // chains nest deeply
    switch (e->kind) {
    case HirExprKind::Member: {
        auto* m = static_cast<HirMember*>(e);
        if (m->isModuleGlobal && m->moduleGlobal) {
            auto word = tls.offsets.find(m->moduleGlobal->name);
            if (word == tls.offsets.end()) {
                emit("leaq .Lg_" + m->moduleGlobal->name + "(%rip), %rax");
            } else {
                emitRuntimeCall("zelk_tls_block");
                if (word->second) emit("addq $" + std::to_string(word->second) + ", %rax");
            }
            return;
        }
        if (m->isModuleRef) {
            emit("xorl %eax, %eax");
            return;
        }
        genHirExpr(m->object.get());
        if (m->index) emit("addq $" + std::to_string(m->index) + ", %rax");
        return;
    }
    case HirExprKind::Index: {
        auto* ix = static_cast<HirIndex*>(e);
        if (ix->isRawBuffer) {
            genHirRawElementAddr(ix);
            return;
        }
        if (ix->object->type.kind == TypeKind::List) {
            genHirListIndexAddr(ix->object.get(), ix->index.get());
            return;
        }
        const Type& at = ix->object->type;
        const int64_t stride = at.elem ? elementStride(*at.elem) : 8;
        const std::string base = arrayBaseOperand(ix->object.get());
        if (!base.empty()) {
            // The base is a constant address or a slot: the index alone is
            // computed, then scaled onto it; an index in a register that
            // needs no check is used where it is.
            const std::string indexReg = wordRegister(ix->index.get());
            if (stride == 8 && !indexReg.empty() && at.count > 0 && canElideHirBoundsCheck(ix->index.get(), at.count)) {
                emit(base);
                emit("leaq (%rcx," + indexReg + ",8), %rax");
                return;
            }
            genHirExpr(ix->index.get());
            if (at.count > 0 && !canElideHirBoundsCheck(ix->index.get(), at.count)) emitBoundsCheck(at.count);
            emit(base);
            if (stride == 8) {
                emit("leaq (%rcx,%rax,8), %rax");
            } else {
                emit("imulq $" + std::to_string(stride) + ", %rax, %rax");
                emit("addq %rcx, %rax");
            }
            return;
        }
        genHirAddr(ix->object.get());
        genHirBesideHeld(ix->index.get(), "%r11");
        if (at.count > 0 && !canElideHirBoundsCheck(ix->index.get(), at.count)) emitBoundsCheck(at.count);
        if (stride == 8) {
            emit("leaq (%r11,%rax,8), %rax");
        } else {
            emit("imulq $" + std::to_string(stride) + ", %rax, %rax");
            emit("addq %r11, %rax");
        }
        return;
    }
    case HirExprKind::Var: {
        auto* v = static_cast<HirVar*>(e);
        Local* l = localOfVar(v);
        if (!l) {
            Local* t = v->isThisField ? findLocal("this") : nullptr;
            if (!t) {
                emit("xorl %eax, %eax");
                return;
            }
            emit("movq " + slotRef(t->slot) + ", %rax");
            if (v->thisFieldOffset) emit("addq $" + std::to_string(v->thisFieldOffset) + ", %rax");
            return;
        }
        if (l->byRef) emit("movq " + slotRef(l->slot) + ", %rax");
        else if (l->isGlobal && l->tlsOffset < 0) emit("leaq " + l->globalLabel + "(%rip), %rax");
        else if (l->isGlobal) {
            emitRuntimeCall("zelk_tls_block");
            if (l->tlsOffset) emit("addq $" + std::to_string(l->tlsOffset) + ", %rax");
        } else if (l->type.kind == TypeKind::List || isBoxed(*l)) {
            emit("movq " + slotRef(l->slot) + ", %rax");
        } else if (l->type.kind == TypeKind::Array) {
            emitArrayBaseLoad(*l);
        } else if (slotRegs.count(l->slot)) {
            internalError("the address of a register variable"); // the plan keeps addressed ones in memory
        } else {
            emit("leaq " + slotRefMem(l->slot) + ", %rax");
        }
        return;
    }
    default:
        // An array value that is not a variable (a call's result, a
        // conditional) is its block's address already.
        if (e->type.kind != TypeKind::Array) internalError("the address of a value that is not a place");
        genHirExpr(e);
        return;
    }
}

void Codegen::genHirCond(HirExpr* e, const std::string& label) { genCondJump(e, label, false); }

void Codegen::genHirCondTrue(HirExpr* e, const std::string& label) { genCondJump(e, label, true); }

// Jumps to `label` when the condition is true (or false), without making
// the 0 or 1 of the condition first where its form allows.
void Codegen::genCondJump(HirExpr* e, const std::string& label, bool jumpIfTrue) {
    if (stack_room::low()) return withStackRoom([&] { genCondJump(e, label, jumpIfTrue); }); // chains nest deeply
    if (e && e->kind == HirExprKind::BoolLit) {
        if (static_cast<HirBoolLit*>(e)->value == jumpIfTrue) emit("jmp " + label);
        return;
    }
    if (e && e->kind == HirExprKind::Unary && static_cast<HirUnary*>(e)->op == UnaryOp::Not) {
        genCondJump(static_cast<HirUnary*>(e)->operand.get(), label, !jumpIfTrue);
        return;
    }
    if (e && e->kind == HirExprKind::Binary) {
        auto* b = static_cast<HirBinary*>(e);
        if (b->op == BinOp::And || b->op == BinOp::Or) {
            emitLogicalJump(b->op == BinOp::And, label, jumpIfTrue, [&](bool right, const std::string& to, bool w) {
                genCondJump(right ? b->rhs.get() : b->lhs.get(), to, w);
            });
            return;
        }
        if (genCompareJump(b, label, jumpIfTrue)) return;
    }
    genHirExpr(e);
    emit("testq %rax, %rax");
    emit((jumpIfTrue ? "jne " : "je ") + label);
}

// Whether `e` is a float field of an object that a variable holds: the
// object's load touches no %xmm register, so the field can be the memory
// operand of an operation on %xmm0.
bool Codegen::hirFloatField(const HirExpr* e) const {
    if (!e || e->kind != HirExprKind::Member || !isFloat(e->type)) return false;
    auto* m = static_cast<const HirMember*>(e);
    if (m->index < 0 || m->isProperty || m->isEnumConst || m->isConstMember || m->isModuleRef ||
        m->isModuleGlobal || m->isVariantCtor || m->isCancelled || m->isTaskWait || m->isAtomic ||
        cellPropertyOf(*m) != CellProperty::None || !m->object)
        return false;
    const HirExpr* o = m->object.get();
    if (o->kind == HirExprKind::This) return true;
    return o->kind == HirExprKind::Var && hirCallsNothing(o);
}

// The register holding a word-sized local read by `e`, or "".
std::string Codegen::wordRegister(const HirExpr* e) {
    Local* l = localOfVar(e);
    if (!l || !isFrameValue(*l) || !wordSized(l->type)) return "";
    auto reg = slotRegs.find(l->slot);
    return reg == slotRegs.end() || inXmmReg(l->slot) ? "" : reg->second;
}

std::string Codegen::simpleFloatOperand(HirExpr* e, int bits) {
    if (!e) return "";
    if (e->kind == HirExprKind::FloatLit) return floatLiteral(static_cast<HirFloatLit*>(e)->value, bits) + "(%rip)";
    if (e->kind == HirExprKind::IntLit)
        return floatLiteral(static_cast<double>(static_cast<HirIntLit*>(e)->value), bits) + "(%rip)";
    Local* l = localOfVar(e);
    if (!l || !isFloat(l->type) || l->byRef || isBoxed(*l)) return "";
    if (l->isGlobal) return l->tlsOffset < 0 ? l->globalLabel + "(%rip)" : "";
    return slotRef(l->slot);
}

bool Codegen::genCompareJump(HirBinary* b, const std::string& label, bool t) {
    if (b->op < BinOp::Eq || b->op > BinOp::Ge) return false;
    if (b->isStringEquality || b->equalsMethod || b->compareMethod) return false;
    const TypeKind lk = b->lhs->type.kind;
    if (isCompositeEquality(b->lhs->type) || lk == TypeKind::String) return false;
    if (isFloat(b->lhs->type) || isFloat(b->rhs->type)) {
        // left in %xmm1, right in %xmm0
        genFloatOperands(b, operandPrecision(b->op, b->type, b->lhs->type, b->rhs->type));
        emitFloatCompareJump(b->op, label, t);
        return true;
    }
    const IntOrder order = hirIntOrder(b);
    if (isMixedOrder(order)) return false; // the value's own sequence
    HirExpr* r = b->rhs.get();
    if (r->kind == HirExprKind::IntLit && fitsImm32(static_cast<HirIntLit*>(r)->value)) {
        const std::string imm = immediateOf(static_cast<HirIntLit*>(r)->value);
        Local* l = localOfVar(b->lhs.get());
        if (l && isFrameValue(*l) && wordSized(l->type)) {
            emit("cmpq " + imm + ", " + slotRef(l->slot));
        } else {
            genHirExpr(b->lhs.get());
            emit("cmpq " + imm + ", %rax");
        }
    } else if (r->kind == HirExprKind::NullLit) {
        genHirExpr(b->lhs.get());
        emit("testq %rax, %rax");
    } else if (const std::string left = wordRegister(b->lhs.get()), right = wordRegister(r);
               !left.empty() && !right.empty()) {
        emit("cmpq " + right + ", " + left);
    } else {
        genIntOperands(b, "%rdx");
        emit("cmpq %rdx, %rax");
    }
    emitIntCompareJump(b->op, order == IntOrder::Unsigned, label, t);
    return true;
}

// `a && b` (`isAnd`) or `a || b` as a jump to `label` when it is `when`;
// `operand(right, to, w)` jumps to `to` when an operand is `w`. And jumping
// on false and Or jumping on true go straight to the label from either
// operand; the other two skip past the second.
void Codegen::emitLogicalJump(bool isAnd, const std::string& label, bool when,
                              const std::function<void(bool, const std::string&, bool)>& operand) {
    if (isAnd != when) {
        operand(false, label, when);
        operand(true, label, when);
        return;
    }
    const std::string skip = newLabel("cond_skip");
    operand(false, skip, !when);
    operand(true, label, when);
    emit(skip + ":");
}

// After a cmpq of the left operand with the right: jumps to `label` when
// `op` holds (or, `t` false, when it does not).
void Codegen::emitIntCompareJump(BinOp op, bool uns, const std::string& label, bool t) {
    static const char* const sgn[] = {"je", "jne", "jl", "jg", "jle", "jge"};
    static const char* const sgnNot[] = {"jne", "je", "jge", "jle", "jg", "jl"};
    static const char* const usg[] = {"je", "jne", "jb", "ja", "jbe", "jae"};
    static const char* const usgNot[] = {"jne", "je", "jae", "jbe", "ja", "jb"};
    const int idx = static_cast<int>(op) - static_cast<int>(BinOp::Eq);
    emit(std::string(t ? (uns ? usg[idx] : sgn[idx]) : (uns ? usgNot[idx] : sgnNot[idx])) + " " + label);
}

// The left operand in %xmm1, the right in %xmm0: jumps to `label` when
// `op` holds (or, `t` false, when it does not), IEEE-wise.
void Codegen::emitFloatCompareJump(BinOp op, const std::string& label, bool t) {
    const bool swap = op == BinOp::Lt || op == BinOp::Le;
    emit(swap ? "ucomisd %xmm1, %xmm0" : "ucomisd %xmm0, %xmm1");
    const bool strict = op == BinOp::Lt || op == BinOp::Gt;
    if (op != BinOp::Eq && op != BinOp::Ne) {
        emit(std::string(t ? (strict ? "ja " : "jae ") : (strict ? "jbe " : "jb ")) + label);
        return;
    }
    // Unordered (NaN) is unequal.
    if ((op == BinOp::Eq) == t) {
        const std::string skip = newLabel("cond_skip");
        emit("jp " + skip);
        emit("je " + label);
        emit(skip + ":");
    } else {
        emit("jp " + label);
        emit("jne " + label);
    }
}

void Codegen::genHirArrayLitValue(HirArrayLit* lit) {
    emitArrayLitValue(lit->type, [&](const Local& block) { genHirStoreArrayLit(block, lit->type, lit, 0); });
}

int64_t Codegen::genHirStoreArrayLit(const Local& local, const Type& arrayType, HirArrayLit* lit, int64_t d) {
    const Type elem = arrayType.elem ? *arrayType.elem : Type{};
    const int64_t stride = elementStride(elem);
    for (HirExprPtr& el : lit->elements) {
        if (el->kind == HirExprKind::ArrayLit) {
            genHirStoreArrayLit(local, elem, static_cast<HirArrayLit*>(el.get()), d);
        } else if (isFloat(elem) || isFloat(el->type)) {
            genHirExpr(el.get());
            emitToFloat(el->type, isFloat(elem) ? elem : el->type);
            emitArrayBaseLoad(local);
            emit("movsd %xmm0, " + std::to_string(d) + "(%rax)");
        } else {
            genHirExpr(el.get());
            emit("movq %rax, %rdx");
            emitArrayBaseLoad(local);
            emit("movq %rdx, " + std::to_string(d) + "(%rax)");
        }
        d += stride;
    }
    return d;
}

} // namespace zelk
