// Values the syntax-tree path builds beside the plain expressions: lambdas
// as closures and calls through function values, property reads, ?. calls
// and ?[], the places of ref, out and in arguments, threadlocal and module
// globals, and list and array literals as values. The closures, their
// environments and the call sequences are the HIR path's (cells.cpp,
// calls_hir.cpp).
#include "codegen/codegen.h"

#include <algorithm>

namespace zelk {

// A lambda's body becomes a function of its own, emitted once the current
// one is done; the closure is left in %rax.
void Codegen::genAstLambda(LambdaExpr* l) {
    std::vector<HirParam> params;
    params.reserve(l->params.size());
    for (const LambdaExpr::Param& p : l->params) params.emplace_back(p.name, p.type);
    FunctionDecl* fn = makeLambdaDecl(params, l->returnType, l->captures);
    fn->reachesEnd = l->reachesEnd;
    fn->line = l->line;
    pendingAstLambdas.emplace_back(fn, l->body.get());
    emitClosure(fn, l->captures, l->fnName);
}

void Codegen::genPendingAstLambdas() {
    // Lambdas met while one is emitted join the same drain.
    for (size_t i = 0; i < pendingAstLambdas.size(); ++i) {
        auto [decl, body] = pendingAstLambdas[i];
        if (body) {
            genAstFunction(decl, body);
        } else {
            BlockStmt empty;
            genAstFunction(decl, &empty);
        }
    }
    pendingAstLambdas.clear();
}

void Codegen::genAstIndirectCall(CallExpr* c) {
    emitIndirectCall(
        c->callee->type, c->args.size(), [&] { genAstExpr(c->callee.get()); },
        [&](size_t i) -> const Type& {
            genAstExpr(c->args[i].get());
            return c->args[i]->type;
        });
}

// A property's getter, or its setter given `value`, called on `object`, or
// on this when `object` is null; a static accessor takes no receiver.
void Codegen::genAstAccessor(FunctionDecl* accessor, Expr* object, Expr* value) {
    std::function<void()> genReceiver;
    int vslot = -1;
    if (!accessor->isStatic) {
        if (object) {
            genReceiver = [this, object] { genAstExpr(object); };
            vslot = virtualSlotOf(accessor, object->type);
        } else {
            Local* self = findLocal("this");
            // The analysis binds a property by its plain name only inside a
            // method or a lambda of one, where `this` is a local.
            if (!self) internalError("a property of this without this");
            const int s = self->slot;
            genReceiver = [this, s] { emit("movq " + slotRef(s) + ", %rax"); };
            vslot = virtualSlotOf(accessor, self->type);
        }
    }
    emitProgramCall(
        accessor, value ? 1 : 0, genReceiver,
        [&](size_t, const Param* p) {
            const Type& t = p ? p->type : value->type;
            genAstValueAs(value, t);
            return isFloat(t);
        },
        vslot, nullptr);
}

// p = v for a property, named plainly in a method or through its object:
// its setter runs. Gives whether the target is a property.
bool Codegen::genAstPropertySet(AssignExpr* a) {
    Expr* target = a->target.get();
    FunctionDecl* setter = nullptr;
    Expr* object = nullptr;
    if (target->exprKind() == ExprKind::Ident && nodeCast<IdentExpr>(target)->isProperty) {
        setter = nodeCast<IdentExpr>(target)->setter;
    } else if (target->exprKind() == ExprKind::Member && nodeCast<MemberExpr>(target)->isProperty) {
        setter = nodeCast<MemberExpr>(target)->setter;
        object = nodeCast<MemberExpr>(target)->object.get();
    } else {
        return false;
    }
    // The analysis refuses compound assignments to properties.
    if (a->op != AssignOp::Assign) internalError("a compound assignment to a property");
    if (!setter) {
        emit("xorl %eax, %eax");
        return true;
    }
    genAstAccessor(setter, setter->isStatic ? nullptr : object, a->value.get());
    return true;
}

// ---- optional access and reference arguments --------------------------------

// The result `t` of an optional access that found its value: Some of the
// value `genValue` leaves, or the value itself (a reference, or a call's
// result of another type).
void Codegen::emitOptHit(const Type& t, const std::function<const Type&()>& genValue) {
    if (t.kind != TypeKind::Option) {
        genValue();
        return;
    }
    emitOptCell("Some", genValue);
}

// The result of an optional access that missed: null, None, or zero.
void Codegen::emitOptMiss(const Type& t) {
    if (t.kind == TypeKind::Option) emitOptCell("None", {});
    else if (isFloat(t)) emit("xorpd %xmm0, %xmm0");
    else emit("xorl %eax, %eax");
}

// o?.m(args): a method call, virtual where the method is, that runs (with
// its arguments evaluated) only when o is not null; on an actor under its
// lock, and an async method as a task.
void Codegen::genAstOptCall(CallExpr* c) {
    auto* m = nodeCast<OptMemberExpr>(c->callee.get());
    FunctionDecl* callee = m->accessor;
    if (!callee) internalError("o?.m(...) without its method"); // the analysis resolves it or refuses the call
    const Type& t = c->type;
    const std::string missL = newLabel("optc_miss");
    const std::string endL = newLabel("optc_end");
    const int obj = newSlot();
    gcRootSlots.push_back(obj);
    genAstExpr(m->object.get());
    emit("movq %rax, " + slotRef(obj));
    emit("testq %rax, %rax");
    emit("je " + missL);
    const size_t n = std::max(c->args.size(), callee->params.size());
    std::function<void()> genReceiver;
    int vslot = -1;
    if (!callee->isStatic) {
        genReceiver = [this, obj] { emit("movq " + slotRef(obj) + ", %rax"); };
        vslot = virtualSlotOf(callee, m->object->type);
    }
    const Type task = t.kind == TypeKind::Option && t.elem ? *t.elem : t;
    const auto receiver = [this, obj] { emit("movq " + slotRef(obj) + ", %rax"); };
    emitOptHit(t, [&]() -> const Type& {
        if (c->isAsyncCall) {
            std::vector<const Type*> types{&m->object->type};
            for (size_t j = 0; j < n; ++j)
                types.push_back(j < c->args.size() ? &c->args[j]->type : &callee->params[j]->type);
            emitAsyncCall(callee, types, [&](size_t i) {
                if (i == 0) receiver();
                else genAstArgOf(c->args, callee, i - 1);
            }, c->isActorCall, vslot);
            return task;
        }
        const auto call = [&] {
            emitProgramCall(
                callee, n, genReceiver, [&](size_t j, const Param* p) { return genAstCallArg(c->args, callee, j, p); },
                vslot, nullptr);
        };
        if (c->isActorCall) emitActorCall(receiver, [&](int) { call(); }, callee->returnType);
        else call();
        return callee->returnType;
    });
    emit("jmp " + endL);
    emit(missL + ":");
    if (t.kind != TypeKind::Void) emitOptMiss(t);
    emit(endL + ":");
}

// o?[i]: a miss for a null object and for an index outside 0..length-1.
void Codegen::genAstOptIndex(OptIndexExpr* o) {
    const Type& ot = o->object->type;
    const Type& t = o->type;
    const bool isString = ot.kind == TypeKind::String;
    // The analysis takes ?[ on strings, lists and fixed arrays whose element
    // fits an option's payload word.
    const Type elem = ot.elem ? *ot.elem : Type();
    if ((!isString && ot.kind != TypeKind::List && ot.kind != TypeKind::Array) || elem.kind == TypeKind::Array)
        internalError("?[ on a " + debugTypeName(ot, true));
    const std::string missL = newLabel("opti_miss");
    const std::string endL = newLabel("opti_end");
    const int obj = newSlot();
    const int idx = newSlot();
    gcRootSlots.push_back(obj);
    genAstExpr(o->object.get());
    emit("movq %rax, " + slotRef(obj));
    genAstExpr(o->index.get());
    emit("movq %rax, " + slotRef(idx));
    if (ot.kind == TypeKind::Array) {
        emit("cmpq $" + std::to_string(ot.count) + ", %rax");
    } else {
        emit("movq " + slotRef(obj) + ", %rcx");
        emit("testq %rcx, %rcx");
        emit("je " + missL);
        emitRuntimeCall(isString ? "zelk_str_len" : "zelk_list_len");
        emit("cmpq %rax, " + slotRef(idx));
    }
    // Unsigned: a negative index is out of range too.
    emit("jae " + missL);
    emitOptHit(t, [&]() -> const Type& {
        emit("movq " + slotRef(idx) + ", %rax");
        if (isString) {
            emit("movq %rax, %rdx");
            emit("movq " + slotRef(obj) + ", %rcx");
            emitRuntimeCall("zelk_str_char_index");
            return t.elem ? *t.elem : t;
        }
        if (ot.kind == TypeKind::List) {
            emit("movq " + slotRef(obj) + ", %rdx");
            emit("movq 16(%rdx), %rdx");
            emit("leaq (%rdx,%rax,8), %rax");
        } else {
            emit("imulq $" + std::to_string(elementStride(elem)) + ", %rax, %rax");
            emit("addq " + slotRef(obj) + ", %rax");
        }
        emit(isFloat(elem) ? "movsd (%rax), %xmm0" : "movq (%rax), %rax");
        return ot.elem ? *ot.elem : t;
    });
    emit("jmp " + endL);
    emit(missL + ":");
    emitOptMiss(t);
    emit(endL + ":");
}

// Whether `e` is a place with an address of its own.
bool Codegen::astAddressable(Expr* e) {
    switch (e->exprKind()) {
    case ExprKind::Index: {
        const TypeKind k = nodeCast<IndexExpr>(e)->object->type.kind;
        return k == TypeKind::List || k == TypeKind::Array;
    }
    case ExprKind::Member: return astPlainField(nodeCast<MemberExpr>(e));
    case ExprKind::Ident: {
        auto* id = nodeCast<IdentExpr>(e);
        if (id->isProperty || id->symbolKind == 4) return false;
        return (id->symbolKind == 3 && findLocal("this")) || astLocal(e);
    }
    default:
        return false;
    }
}

// The address a ref, out or in parameter receives; an `in` argument that
// is no place is passed as the address of a copy of its value, a fixed
// array as its value, which is its address.
void Codegen::genAstArgAddress(Expr* a, bool isIn) {
    if (!isIn || astAddressable(a)) {
        genAstAddr(a);
        return;
    }
    genAstExpr(a);
    if (a->type.kind != TypeKind::Array) emitValueAddress(a->type);
}

// ---- globals and literals ---------------------------------------------------

// The address of a global; a threadlocal lies in the thread's block.
void Codegen::genAstGlobalAddr(const Local& l) {
    if (l.tlsOffset < 0) {
        emit("leaq " + l.globalLabel + "(%rip), %rax");
        return;
    }
    emitRuntimeCall("zelk_tls_block");
    if (l.tlsOffset) emit("addq $" + std::to_string(l.tlsOffset) + ", %rax");
}

// A literal as a new list of type `listType`, left in %rax; whatever held a
// list before keeps it.
void Codegen::genAstListLiteral(ArrayLitExpr* lit, const Type& listType) {
    const int fresh = newSlot();
    gcRootSlots.push_back(fresh);
    emitRuntimeCall("zelk_list_new");
    emit("movq %rax, " + slotRef(fresh));
    genAstListLiteralInto(fresh, lit, listType);
}

void Codegen::genAstArrayLitValue(ArrayLitExpr* lit) {
    emitArrayLitValue(lit->type, [&](const Local& block) { genAstStoreArrayLit(block, lit->type, lit, 0); });
}

// ---- members of cells and derived comparisons ---------------------------------


} // namespace zelk
