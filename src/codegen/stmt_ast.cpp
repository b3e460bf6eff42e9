// Functions and statements emitted straight from the checked syntax tree:
// the fallback of the x64 generator for functions without a HIR body, and
// the whole program when `fromSyntaxTree` is set. Frames, the exit path and
// the runtime contract are the HIR path's (frame.cpp); constructs this path
// does not build are refused as not available.
#include "codegen/codegen.h"

#include <algorithm>

#include "hir/hir_walk.h"
#include "support/stack_room.h"

namespace zelk {

namespace {

bool returnsValue(const FunctionDecl* f) { return f->hasReturnType && f->returnType.kind != TypeKind::Void; }

} // namespace

void Codegen::genFunction(FunctionDecl* decl) {
    if (!decl->body || decl->isExtern) return;
    // Task and lambda bodies are the generator's own functions, emitted from
    // their queues, never from the analyser's list.
    if (decl->isTaskBody || decl->isLambdaBody) internalError("a task or lambda body among the functions");
    genAstFunction(decl, nodeCast<BlockStmt>(decl->body.get()));
}

// The function `decl` with the statements of `body`.
void Codegen::genAstFunction(FunctionDecl* decl, BlockStmt* body) {
    emitFunction(
        decl,
        [&] {
            planAstRegisters(decl, body, nullptr);
            ownership = hirContainerOwnership(decl->isLambdaBody ? hirNestedBodyOf(body) : hirBodyOf(decl));
        },
        [&] {
            scopes.emplace_back();
            if (decl->isEntryPoint) genAstRunTimeGlobals();
            for (const ExprPtr& c : decl->requires_) genAstAssert(c.get(), c->line);
            for (StmtPtr& s : body->stmts) genAstStmt(s.get());
            if (!returnsValue(decl))
                for (const ExprPtr& c : decl->ensures) genAstAssert(c.get(), c->line);
            popScope();
        });
}

const HirBlock* Codegen::hirBodyOf(const FunctionDecl* decl) {
    if (hirBodies.empty())
        for (const HirFunction& f : semantic.hir.functions)
            if (f.decl && f.body) hirBodies[f.decl] = f.body.get();
    auto it = hirBodies.find(decl);
    return it == hirBodies.end() ? nullptr : it->second;
}

namespace {

void collectNestedBodies(const HirStmt* s, std::unordered_map<const Node*, const HirBlock*>& found);

void collectNestedBodies(const HirExpr* e, std::unordered_map<const Node*, const HirBlock*>& found) {
    if (stack_room::low()) return withStackRoom([&] { collectNestedBodies(e, found); }); // chains nest deeply
    hirChildren(
        e, [&](const HirStmt* c) { collectNestedBodies(c, found); },
        [&](const HirExpr* c) { collectNestedBodies(c, found); });
}

void collectNestedBodies(const HirStmt* s, std::unordered_map<const Node*, const HirBlock*>& found) {
    if (s->kind == HirStmtKind::Block) {
        auto* b = static_cast<const HirBlock*>(s);
        if (b->source) found[b->source] = b;
    }
    hirChildren(
        s, [&](const HirStmt* c) { collectNestedBodies(c, found); },
        [&](const HirExpr* c) { collectNestedBodies(c, found); });
}

} // namespace

// A body the lowering dropped (unreachable code) has none: its lists and
// maps are then left to the program's end.
const HirBlock* Codegen::hirNestedBodyOf(const Stmt* body) {
    if (!hirNestedBodiesFilled) {
        hirNestedBodiesFilled = true;
        for (const HirFunction& f : semantic.hir.functions)
            if (f.body) collectNestedBodies(f.body.get(), hirNestedBodies);
    }
    auto it = hirNestedBodies.find(body);
    return it == hirNestedBodies.end() ? nullptr : it->second;
}

// A list or map local the function owns: a declaration that runs again
// frees the one it made last time, and the exit frees the last one.
void Codegen::emitAstOwnedContainer(int slot, const std::string& name, bool isList) {
    if (!ownership.owns(name)) return;
    if (!loopStack.empty())
        emitFreeUnlessNull(slotRef(slot), isList ? "zelk_list_free" : "zelk_map_free",
                           isList ? "list_free_skip" : "map_free_skip");
    ownedListSlots.insert(slot);
}

// The entry function first gives the globals whose initialisers are
// computed their values, in declaration order.
void Codegen::genAstRunTimeGlobals() {
    for (VarDecl* g : semantic.globals) {
        if (!g->initAtRunTime) continue;
        Local* l = findLocal(g->name);
        if (!l) internalError("the global '" + g->name + "' without a home"); // every global has one
        markLine(g->sourceFile == currentFunction->sourceFile ? g->line : currentFunction->line);
        if (!g->init) {
            // A zeroed struct, or the cell a local of the type starts with.
            if (!genAstStartValue(g->type)) genNewInstance(g->type.name, StoragePolicy::Heap);
            emit("movq %rax, " + astPlace(*l));
            continue;
        }
        if (g->type.kind == TypeKind::Array) {
            genAstArrayGlobalInit(*l, g->init.get());
            continue;
        }
        genAstValueAs(g->init.get(), g->type);
        emit((isFloat(g->type) ? "movsd %xmm0, " : "movq %rax, ") + astPlace(*l));
    }
}

bool Codegen::genAstStartValue(const Type& t) {
    if (semantic.startCellBytes(t) == 0) return false;
    genStartBlock(t);
    return true;
}

// A fixed-array global's elements from a literal, or copied from the
// array that `init` gives.
void Codegen::genAstArrayGlobalInit(const Local& global, Expr* init) {
    if (init->exprKind() == ExprKind::ArrayLit) {
        genAstStoreArrayLit(global, global.type, nodeCast<ArrayLitExpr>(init), 0);
        return;
    }
    genAstExpr(init);
    emitArrayCopyInto(global);
}

void Codegen::genAstBlock(Stmt* s) {
    if (!s) return;
    scopes.emplace_back();
    if (s->stmtKind() == StmtKind::Block)
        for (StmtPtr& c : nodeCast<BlockStmt>(s)->stmts) genAstStmt(c.get());
    else
        genAstStmt(s);
    popScope();
}

void Codegen::genAstStmt(Stmt* s) {
    if (!s) return;
    if (s->stmtKind() != StmtKind::Block) markLine(s->line);
    switch (s->stmtKind()) {
    case StmtKind::Block: genAstBlock(s); return;
    case StmtKind::If: {
        auto* i = nodeCast<IfStmt>(s);
        const std::string elseL = newLabel("if_else");
        const std::string endL = newLabel("if_end");
        genAstCond(i->cond.get(), elseL, false);
        genAstBlock(i->thenStmt.get());
        if (i->elseStmt) {
            emit("jmp " + endL);
            emit(elseL + ":");
            genAstBlock(i->elseStmt.get());
            emit(endL + ":");
        } else {
            emit(elseL + ":");
        }
        return;
    }
    case StmtKind::While: {
        auto* w = nodeCast<WhileStmt>(s);
        genAstLoop(nullptr, w->cond.get(), nullptr, w->body.get(), false);
        return;
    }
    case StmtKind::DoWhile: {
        auto* w = nodeCast<DoWhileStmt>(s);
        genAstLoop(nullptr, w->cond.get(), nullptr, w->body.get(), true);
        return;
    }
    case StmtKind::For: {
        auto* f = nodeCast<ForStmt>(s);
        scopes.emplace_back();
        genAstLoop(f->init.get(), f->cond.get(), f->step.get(), f->body.get(), false);
        popScope();
        return;
    }
    case StmtKind::Break:
    case StmtKind::Continue:
        if (loopStack.empty()) return;
        leaveStatements(loopStack.back().lockDepth, loopStack.back().tryDepth);
        emit("jmp " + (s->stmtKind() == StmtKind::Break ? loopStack.back().breakLabel : loopStack.back().continueLabel));
        return;
    case StmtKind::Return: genAstReturn(nodeCast<ReturnStmt>(s)); return;
    case StmtKind::ExprStmt: genAstEffect(nodeCast<ExprStmt>(s)->expr.get()); return;
    case StmtKind::VarDecl:
        for (auto& d : nodeCast<StmtVarDecl>(s)->decls) genAstVarDecl(d.get());
        return;
    case StmtKind::Switch: genAstSwitch(nodeCast<SwitchStmt>(s)); return;
    case StmtKind::Panic:
        genAstExpr(nodeCast<PanicStmt>(s)->expr.get());
        emit("movq %rax, %rcx");
        emitRuntimeCall("zelk_panic");
        return;
    case StmtKind::Assert: genAstAssert(nodeCast<AssertStmt>(s)->expr.get(), s->line); return;
    case StmtKind::Foreach: genAstForeach(nodeCast<ForeachStmt>(s)); return;
    case StmtKind::Try: {
        auto* t = nodeCast<TryStmt>(s);
        emitTry([&] { genAstBlock(t->tryBody.get()); }, t->hasCatch, t->catchType, t->catchName,
                [&] { genAstBlock(t->catchBody.get()); });
        return;
    }
    case StmtKind::Throw: {
        Expr* v = nodeCast<ThrowStmt>(s)->expr.get();
        genAstExpr(v);
        emitThrow(v->type);
        return;
    }
    case StmtKind::Lock: genAstLock(nodeCast<LockStmt>(s)); return;
    case StmtKind::Spawn: genAstSpawnStmt(nodeCast<SpawnStmt>(s)); return;
    case StmtKind::Parallel: genAstParallel(nodeCast<ParallelStmt>(s)); return;
    case StmtKind::Destructure: genAstDestructure(nodeCast<StmtDestructure>(s)); return;
    }
}

// An expression evaluated for its effects only.
void Codegen::genAstEffect(Expr* e) {
    if (e && e->exprKind() == ExprKind::Unary) {
        auto* u = nodeCast<UnaryExpr>(e);
        if (u->op == UnaryOp::PostInc || u->op == UnaryOp::PostDec) {
            genAstIncDec(u, u->op == UnaryOp::PostInc ? UnaryOp::PreInc : UnaryOp::PreDec);
            return;
        }
    }
    genAstExpr(e);
}

void Codegen::genAstAssert(Expr* cond, int line) {
    const std::string ok = newLabel("assert_ok");
    genAstCond(cond, ok, true);
    emitAssertFailure(line);
    emit(ok + ":");
}

// while, do-while and for: the condition at the bottom after a safepoint
// poll; `continue` goes to the step.
void Codegen::genAstLoop(Stmt* init, Expr* cond, Expr* step, Stmt* body, bool bodyFirst) {
    const std::string condL = newLabel("loop_cond");
    const std::string bodyL = newLabel("loop_body");
    const std::string stepL = newLabel("loop_step");
    const std::string endL = newLabel("loop_end");
    if (init) genAstStmt(init);
    loopStack.push_back({endL, stepL, lockSlots.size(), tryRecords.size()});
    if (!bodyFirst) emit("jmp " + condL);
    emit(bodyL + ":");
    genAstBlock(body);
    emit(stepL + ":");
    if (step) genAstEffect(step);
    emit(condL + ":");
    emitSafepointPoll();
    if (cond) genAstCond(cond, bodyL, true);
    else emit("jmp " + bodyL);
    emit(endL + ":");
    loopStack.pop_back();
}

void Codegen::genAstReturn(ReturnStmt* r) {
    Expr* v = r->value.get();
    if (v && resultPtrSlot >= 0) {
        genAstExpr(v);
        genReturnedArrayCopy(v->type);
        emitAstReturnOf(v->type);
        return;
    }
    if (v && v->exprKind() == ExprKind::Call) {
        auto* c = nodeCast<CallExpr>(v);
        if (astPlainCall(c) && canSelfTailCall(c->decl, c->args.size())) {
            emitSelfTailCall(c->args.size(), [&](size_t i) -> const Type& {
                genAstExpr(c->args[i].get());
                genAstStructHome(currentFunction->params[i]->type, c->args[i].get());
                return c->args[i]->type;
            });
            return;
        }
    }
    const bool hasValue = v && returnsValue(currentFunction);
    if (v) {
        genAstExpr(v);
        if (hasValue) genAstStructHome(currentFunction->returnType, v);
        if (hasValue) genReturnedArrayCopy(v->type);
        if (hasValue && isFloat(currentFunction->returnType)) emitToFloat(v->type, currentFunction->returnType);
    }
    emitAstReturnValue(hasValue);
}

// The value of type `t` just left in %rax or %xmm0 leaves the function
// (return and the early return of `?`): a task's goes to its result word,
// any other function's is its value.
void Codegen::emitAstReturnOf(const Type& t) {
    if (resultPtrSlot < 0) {
        emitAstReturnValue(returnsValue(currentFunction));
        return;
    }
    emitTaskResultStore(t);
    emitAstReturnValue(false);
}

// Returns the value in %rax or %xmm0 (when `hasValue`) after the ensures
// conditions, leaving every try and lock on the way.
void Codegen::emitAstReturnValue(bool hasValue) {
    if (hasValue && returnSlot < 0) {
        returnSlot = newSlot();
        markPlainUnless(returnSlot, currentFunction->returnType);
        returnIsFloat = isFloat(currentFunction->returnType);
    }
    if (!currentFunction->ensures.empty()) {
        // The conditions may name the value as `result`.
        Local l;
        l.type = hasValue ? currentFunction->returnType : Type{};
        l.slot = newSlot();
        emit(std::string(hasValue && returnIsFloat ? "movsd %xmm0, " : "movq %rax, ") + slotRef(l.slot));
        scopes.emplace_back();
        scopes.back()["result"] = l;
        for (const ExprPtr& c : currentFunction->ensures) genAstAssert(c.get(), c->line);
        popScope();
        emit(std::string(hasValue && returnIsFloat ? "movsd " : "movq ") + slotRef(l.slot) +
             (hasValue && returnIsFloat ? ", %xmm0" : ", %rax"));
    }
    leaveStatements(0, 0);
    emit("jmp .Lret_" + fnLabel(currentFunction));
}

// A local of one word (scalar, string, pointer, function value, object,
// list, map or tuple, the last three under any policy) in a frame slot, or a
// fixed array inline in the frame; every other kind of local waits for its
// own emitter. The name is visible only after its initialiser.
void Codegen::genAstVarDecl(VarDecl* d) {
    const Type& t = d->type;
    const StoragePolicy policy = localPolicy(t, d->storage);
    if (policy != StoragePolicy::Auto && policy != StoragePolicy::Stack && !ownsStorage(t)) {
        genAstPolicyDecl(d, policy);
        return;
    }
    Expr* init = d->init.get();
    const bool literal = init && init->exprKind() == ExprKind::ArrayLit;
    Local l;
    l.type = t;
    l.isAtomic = d->isAtomic;
    if (t.kind == TypeKind::Array) {
        // The lowest slot of the block is the base.
        const int64_t words = std::max<int64_t>(1, (typeSize(t) + 7) / 8);
        slotCount += static_cast<int>(words);
        l.slot = slotCount - 1;
        addInlineRoots(l.slot, t);
        if (init && !literal) genAstExpr(init);
        emitFrameArrayFill(l.slot, words, init && !literal);
        if (literal) genAstStoreArrayLit(l, t, nodeCast<ArrayLitExpr>(init), 0);
        else genStructsOwn(t, [&] { emitArrayBaseLoad(l); });
        scopes.back()[d->name] = l;
        if (debug) dbgAddLocal(d->name, t, l.slot, false, false, true);
        return;
    }
    l.slot = newSlot();
    markPlainUnless(l.slot, t);
    if (!d->isAtomic) tryAllocReg(l.slot, t, d->storage, false, d->name);
    const std::string S = slotRef(l.slot);
    switch (t.kind) {
    case TypeKind::Int:
    case TypeKind::UInt:
    case TypeKind::Float:
    case TypeKind::Bool:
    case TypeKind::Char:
    case TypeKind::String:
    case TypeKind::Enum:
    case TypeKind::Task:
    case TypeKind::Channel:
    case TypeKind::Ptr:
    case TypeKind::Func:
        if (init) genAstValueAs(init, t);
        else if (!genAstStartValue(t)) emit(isFloat(t) ? "xorpd %xmm0, %xmm0" : "xorl %eax, %eax");
        break;
    case TypeKind::Option:
    case TypeKind::Result:
        if (init) genAstExpr(init);
        else genAstStartValue(t);
        break;
    case TypeKind::Class:
        if (init) {
            genAstExpr(init);
            genAstStructHome(t, init);
        } else if (isInterfaceType(t)) emit("xorl %eax, %eax");
        else genNewInstance(t.name, StoragePolicy::Stack);
        break;
    case TypeKind::Map:
        emitAstOwnedContainer(l.slot, d->name, false);
        if (init && !literal && init->exprKind() != ExprKind::New) {
            genAstExpr(init);
        } else {
            emit("movq $" + std::to_string(mapKeyKind(t)) + ", %rcx");
            emitRuntimeCall("zelk_map_new");
        }
        mapSlots.push_back(l.slot);
        break;
    case TypeKind::Tuple:
        if (init) genAstExpr(init);
        emitTupleOwnCopy(t, !init, init && init->exprKind() == ExprKind::TupleLit);
        break;
    case TypeKind::List:
        emitAstOwnedContainer(l.slot, d->name, true);
        if (init && !literal) {
            genAstExpr(init);
        } else {
            emitRuntimeCall("zelk_list_new");
            emit("movq %rax, " + S);
            if (literal) genAstListLiteralInto(l.slot, nodeCast<ArrayLitExpr>(init), t);
        }
        listSlots.push_back(l.slot);
        break;
    case TypeKind::Mutex:
    case TypeKind::Semaphore:
    case TypeKind::Event:
    case TypeKind::Barrier:
        emitSyncNew(t, d->ctorArg);
        break;
    case TypeKind::Array: // made inline above
    case TypeKind::Void:
    case TypeKind::Literal:
    case TypeKind::Module:
    case TypeKind::TypeParam:
    case TypeKind::Unresolved:
        // No declaration the analysis accepts has such a type (a generic
        // function is emitted only as its instances).
        internalError("the local '" + d->name + "' of kind " + std::to_string(static_cast<int>(t.kind)));
    }
    if (isFloat(t)) emit("movsd %xmm0, " + S);
    else storeSlot(l.slot, "%rax");
    scopes.back()[d->name] = l;
    if (debug) dbgAddLocal(d->name, t, l.slot, false, false, false);
    if (isGcPointer(t) || t.kind == TypeKind::List || t.kind == TypeKind::Map) gcRootSlots.push_back(l.slot);
}

// A local under the heap, arena, pool or shared policy. An object is made
// by the policy only without an initialiser; a scalar or a fixed array
// lives in a box of the policy, its slot holding the box's address.
// Storage the policy gave to a box is released at exit where ownership.cpp
// finds the variable handed on by no use; an object made so stays, since it
// may escape.
void Codegen::genAstPolicyDecl(VarDecl* d, StoragePolicy policy) {
    const Type& t = d->type;
    const TypeKind k = t.kind;
    // The analysis takes threadlocal on globals only.
    if (policy == StoragePolicy::ThreadLocal) internalError("the threadlocal local '" + d->name + "'");
    Expr* init = d->init.get();
    Local l;
    l.type = t;
    l.slot = newSlot();
    const std::string S = slotRef(l.slot);
    if (k == TypeKind::Class) {
        if (init) {
            genAstExpr(init);
            genAstStructHome(t, init);
        } else if (isInterfaceType(t)) emit("xorl %eax, %eax");
        else genNewInstance(t.name, policy);
        emit("movq %rax, " + S);
        if (!init && policy == StoragePolicy::Arena) arenaEscapes = true;
    } else {
        const int64_t size = k == TypeKind::Array ? std::max<int64_t>(8, typeSize(t)) : 8;
        genPolicyAlloc(policy, size);
        emit("movq %rax, " + S);
        if (k == TypeKind::Array) {
            l.policy = policy;
            if (init && init->exprKind() == ExprKind::ArrayLit) {
                genAstStoreArrayLit(l, t, nodeCast<ArrayLitExpr>(init), 0);
            } else if (init) {
                genAstExpr(init);
                emitBoxFill(l.slot, size / 8);
            }
            if (!init || init->exprKind() != ExprKind::ArrayLit) genStructsOwn(t, [&] { emit("movq " + S + ", %rax"); });
        } else {
            l.byRef = true;
            // A tuple's box stays zeroed, as on the HIR path.
            if (init || (k != TypeKind::Tuple && genAstStartValue(t))) {
                if (init) genAstValueAs(init, t);
                emit("movq " + S + ", %rcx");
                emit(isFloat(t) ? "movsd %xmm0, (%rcx)" : "movq %rax, (%rcx)");
            }
        }
        if (policy != StoragePolicy::Heap && ownership.releases(d->name)) heapSlots.push_back({l.slot, policy, size, ""});
    }
    gcRootSlots.push_back(l.slot);
    scopes.back()[d->name] = l;
    if (debug) dbgAddLocal(d->name, t, l.slot, l.byRef, false, false);
}

// The elements of a literal added to the list in `listSlot`, nested list
// literals as lists of their own; the list is left in %rax.
void Codegen::genAstListLiteralInto(int listSlot, ArrayLitExpr* lit, const Type& listType) {
    const Type* elem = listType.elem.get();
    for (ExprPtr& el : lit->elements) {
        if (elem && elem->kind == TypeKind::List && el->exprKind() == ExprKind::ArrayLit) {
            const int inner = newSlot();
            emitRuntimeCall("zelk_list_new");
            emit("movq %rax, " + slotRef(inner));
            genAstListLiteralInto(inner, nodeCast<ArrayLitExpr>(el.get()), *elem);
        } else {
            genAstExpr(el.get());
        }
        emitListAdd(slotRef(listSlot), elem ? *elem : el->type, el->type);
    }
    emit("movq " + slotRef(listSlot) + ", %rax");
}

// The elements of a literal stored from byte `offset` of the fixed array
// `local`, nested literals in place; gives the offset after them.
int64_t Codegen::genAstStoreArrayLit(const Local& local, const Type& arrayType, ArrayLitExpr* lit, int64_t offset) {
    const Type elem = arrayType.elem ? *arrayType.elem : Type{};
    const int64_t stride = elementStride(elem);
    for (ExprPtr& el : lit->elements) {
        if (el->exprKind() == ExprKind::ArrayLit) {
            genAstStoreArrayLit(local, elem, nodeCast<ArrayLitExpr>(el.get()), offset);
        } else if (isFloat(elem) || isFloat(el->type)) {
            genAstValueAs(el.get(), elem);
            emitArrayBaseLoad(local);
            emit("movsd %xmm0, " + std::to_string(offset) + "(%rax)");
        } else {
            genAstExpr(el.get());
            emit("movq %rax, %rdx");
            emitArrayBaseLoad(local);
            emit("movq %rdx, " + std::to_string(offset) + "(%rax)");
        }
        offset += stride;
    }
    return offset;
}

// foreach over a list (its length read once) or a fixed array: each
// element a new local. A fixed array is walked in a copy taken before the
// loop, so what the body stores into the array shows in no later element.
void Codegen::genAstForeach(ForeachStmt* f) {
    if (f->isParallel) {
        genAstParallelForeach(f);
        return;
    }
    const Type& ct = f->iterable->type;
    const bool isList = ct.kind == TypeKind::List;
    // The analysis runs foreach over lists and fixed arrays only.
    if (!isList && ct.kind != TypeKind::Array) internalError("foreach over a " + debugTypeName(ct, true));
    const int coll = isList ? newSlot() : newPlainSlot();
    const int count = newPlainSlot();
    const int index = newPlainSlot();
    if (isList) genAstExpr(f->iterable.get());
    else emitArrayBaseLoad(emitArrayCopy(ct, [&] { genAstExpr(f->iterable.get()); }));
    emit("movq %rax, " + slotRef(coll));
    if (isList) {
        gcRootSlots.push_back(coll);
        emit("movq %rax, %rcx");
        emitRuntimeCall("zelk_list_len");
    } else {
        emit("movq $" + std::to_string(ct.count) + ", %rax");
    }
    emit("movq %rax, " + slotRef(count));
    emit("movq $0, " + slotRef(index));
    genAstForeachLoop(f, coll, index, count, "$1");
}

// The loop of a foreach over the collection in slot `coll`: the index in
// slot `index` runs below slot `bound` by `step`, an operand.
void Codegen::genAstForeachLoop(ForeachStmt* f, int coll, int index, int bound, const std::string& step) {
    const Type& ct = f->iterable->type;
    const bool isList = ct.kind == TypeKind::List;
    const std::string condL = newLabel("foreach_cond");
    const std::string bodyL = newLabel("foreach_body");
    const std::string stepL = newLabel("foreach_step");
    const std::string endL = newLabel("foreach_end");
    loopStack.push_back({endL, stepL, lockSlots.size(), tryRecords.size()});
    emit("jmp " + condL);
    emit(bodyL + ":");
    scopes.emplace_back();
    Local v;
    v.type = f->varType;
    // A row of a fixed array is copied, where a local of its type lives.
    const bool row = v.type.kind == TypeKind::Array;
    if (!row) v.slot = newSlot();
    const auto genElementAddress = [&] {
        emit("movq " + slotRef(index) + ", %rax");
        if (isList) {
            emit("movq " + slotRef(coll) + ", %rdx");
            emitListElementAddress();
        } else {
            emit("imulq $" + std::to_string(ct.elem ? elementStride(*ct.elem) : 8) + ", %rax, %rax");
            emit("addq " + slotRef(coll) + ", %rax");
        }
    };
    if (row) {
        v = emitArrayCopy(v.type, genElementAddress);
    } else {
        genElementAddress();
        // An element the analysis casts is read as its own type first.
        const Type& item = f->castsItem ? *ct.elem : v.type;
        emit(isFloat(item) ? "movsd (%rax), %xmm0" : "movq (%rax), %rax");
        if (f->castsItem) emitCast(item, v.type);
        genAstStructHome(v.type, nullptr); // the variable is a copy of the element
        emit(isFloat(v.type) ? "movsd %xmm0, " + slotRef(v.slot) : "movq %rax, " + slotRef(v.slot));
    }
    if (!row) markPlainUnless(v.slot, v.type);
    scopes.back()[f->varName] = v;
    if (debug) dbgAddLocal(f->varName, v.type, v.slot, false, false, row && !isBoxed(v));
    genAstBlock(f->body.get());
    popScope();
    emit(stepL + ":");
    if (step[0] == '$') {
        emit("addq " + step + ", " + slotRef(index));
    } else {
        emit("movq " + step + ", %rax");
        emit("addq %rax, " + slotRef(index));
    }
    emit(condL + ":");
    emitSafepointPoll();
    emit("movq " + slotRef(index) + ", %rax");
    emit("cmpq " + slotRef(bound) + ", %rax");
    emit("jl " + bodyL);
    emit(endL + ":");
    loopStack.pop_back();
}

// var (a, b) = e: a copy of the tuple (unless e is a literal), then one
// local a word.
void Codegen::genAstDestructure(StmtDestructure* d) {
    if (d->type.kind != TypeKind::Tuple) return;
    const int tup = newSlot();
    genAstExpr(d->init.get());
    emitTupleOwnCopy(d->type, false, d->init->exprKind() == ExprKind::TupleLit);
    emit("movq %rax, " + slotRef(tup));
    gcRootSlots.push_back(tup);
    for (size_t j = 0; j < d->names.size() && j < d->type.elems.size(); ++j) {
        Local l;
        l.type = d->type.elems[j];
        l.slot = newSlot();
        const std::string at = std::to_string(8 * j) + "(%rax)";
        emit("movq " + slotRef(tup) + ", %rax");
        if (isFloat(l.type)) {
            emit("movsd " + at + ", %xmm0");
            // A tuple made of wider elements than its type's holds them unrounded.
            emitRoundTo(floatPrecision(l.type));
            emit("movsd %xmm0, " + slotRef(l.slot));
        } else {
            emit("movq " + at + ", %rax");
            emit("movq %rax, " + slotRef(l.slot));
        }
        if (isGcPointer(l.type)) gcRootSlots.push_back(l.slot);
        scopes.back()[d->names[j]] = l;
    }
}

// Cases compare in order and never fall through; break leaves the switch,
// continue the loop around it.
void Codegen::genAstSwitch(SwitchStmt* s) {
    const std::string endL = newLabel("switch_end");
    const int subject = newSlot();
    genAstExpr(s->subject.get());
    emit("movq %rax, " + slotRef(subject));
    std::vector<std::string> labels;
    for (const SwitchCase& c : s->cases) {
        labels.push_back(newLabel("switch_case"));
        emitCompareWord(c.value, slotRef(subject), "%rax");
        emit("je " + labels.back());
    }
    const std::string defaultL = newLabel("switch_default");
    emit("jmp " + defaultL);
    // break leaves the switch; continue still belongs to the loop around it.
    loopStack.push_back({endL, loopStack.empty() ? endL : loopStack.back().continueLabel, lockSlots.size(),
                         tryRecords.size()});
    for (size_t i = 0; i < s->cases.size(); ++i) {
        emit(labels[i] + ":");
        scopes.emplace_back();
        for (StmtPtr& st : s->cases[i].body) genAstStmt(st.get());
        popScope();
        emit("jmp " + endL);
    }
    emit(defaultL + ":");
    scopes.emplace_back();
    for (StmtPtr& st : s->defaultBody) genAstStmt(st.get());
    popScope();
    emit(endL + ":");
    loopStack.pop_back();
}

} // namespace zelk
