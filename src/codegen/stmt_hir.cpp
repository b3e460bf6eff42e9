// Statements of the HIR path: control flow, returns, checks and the local
// declarations, which choose a variable's slot or register, create its list
// or map, register it with the collector and run its initialiser.
#include "codegen/codegen.h"

#include "hir/hir_walk.h"

namespace zelk {

void Codegen::markLine(int line) {
    if (line <= 0 || line == lastMarkedLine) return;
    emit("# [line " + std::to_string(line) + "]");
    if (debug) emitDebugTrap(line);
    lastMarkedLine = line;
}

// A loop's back edge and a function's entry poll the collector's word: a
// compare and a branch not taken, unless a collection waits for this thread.
void Codegen::emitSafepointPoll() {
    const std::string stub = newLabel("sp_call");
    const std::string back = newLabel("sp_back");
    emit("cmpl $0, zelk_gc_poll(%rip)");
    emit("jne " + stub);
    emit(back + ":");
    emit(pollStubs, stub + ":");
    emit(pollStubs, "subq $32, %rsp");
    emit(pollStubs, "call zelk_safepoint");
    emit(pollStubs, "addq $32, %rsp");
    emit(pollStubs, "jmp " + back);
}

void Codegen::genHirBlockStmts(HirBlock* b, bool pushScope) {
    if (!b) return;
    if (pushScope) scopes.emplace_back();
    for (HirStmtPtr& s : b->stmts) genHirStmt(s.get());
    if (pushScope) popScope();
}

void Codegen::genHirStmt(HirStmt* s) {
    if (!s) return;
    if (s->kind != HirStmtKind::Block) markLine(s->line);
    switch (s->kind) {
    case HirStmtKind::Block: {
        auto* b = static_cast<HirBlock*>(s);
        genHirBlockStmts(b, b->scoped);
        return;
    }
    case HirStmtKind::VarDecl: genHirVarDecl(static_cast<HirVarDecl*>(s)); return;
    case HirStmtKind::ExprStmt: genHirEffect(static_cast<HirExprStmt*>(s)->expr.get()); return;
    case HirStmtKind::Return: genHirReturn(static_cast<HirReturn*>(s)); return;
    case HirStmtKind::If: genHirIf(static_cast<HirIf*>(s)); return;
    case HirStmtKind::While: genHirWhile(static_cast<HirWhile*>(s)); return;
    case HirStmtKind::DoWhile: genHirDoWhile(static_cast<HirDoWhile*>(s)); return;
    case HirStmtKind::For: genHirFor(static_cast<HirFor*>(s)); return;
    case HirStmtKind::Break:
        if (loopStack.empty()) return;
        leaveStatements(loopStack.back().lockDepth, loopStack.back().tryDepth);
        emit("jmp " + loopStack.back().breakLabel);
        return;
    case HirStmtKind::Continue:
        if (loopStack.empty()) return;
        leaveStatements(loopStack.back().lockDepth, loopStack.back().tryDepth);
        emit("jmp " + loopStack.back().continueLabel);
        return;
    case HirStmtKind::Panic:
        genHirExpr(static_cast<HirPanic*>(s)->expr.get());
        emit("movq %rax, %rcx");
        emitRuntimeCall("zelk_panic");
        return;
    case HirStmtKind::Assert: genHirAssert(static_cast<HirAssert*>(s)); return;
    case HirStmtKind::Throw: genHirThrow(static_cast<HirThrow*>(s)); return;
    case HirStmtKind::Try: genHirTry(static_cast<HirTry*>(s)); return;
    case HirStmtKind::Lock: genHirLock(static_cast<HirLock*>(s)); return;
    case HirStmtKind::Spawn: genHirSpawnStmt(static_cast<HirSpawn*>(s)); return;
    case HirStmtKind::Parallel: genHirParallel(static_cast<HirParallel*>(s)); return;
    case HirStmtKind::ParallelForeach: genHirParallelForeach(static_cast<HirParallelForeach*>(s)); return;
    }
}

// An expression evaluated for its effects only: a postfix step need not
// keep the old value.
void Codegen::genHirEffect(HirExpr* e) {
    if (stack_room::low()) return withStackRoom([&] { genHirEffect(e); }); // chains nest deeply
    if (e && e->kind == HirExprKind::Unary) {
        auto* u = static_cast<HirUnary*>(e);
        if (u->op == UnaryOp::PostInc || u->op == UnaryOp::PostDec) {
            const UnaryOp asPrefix = u->op == UnaryOp::PostInc ? UnaryOp::PreInc : UnaryOp::PreDec;
            genHirIncDec(u, asPrefix);
            return;
        }
    }
    genHirExpr(e);
}

void Codegen::genHirReturn(HirReturn* r) {
    const std::string exitLabel = "jmp .Lret_" + fnLabel(currentFunction);
    HirExpr* v = r->value.get();
    if (v && v->kind == HirExprKind::Call && canSelfTailCallHir(static_cast<HirCall*>(v))) {
        emitSelfTailCallHir(static_cast<HirCall*>(v));
        return;
    }
    if (v && resultPtrSlot >= 0) {
        genHirExpr(v);
        genReturnedArrayCopy(v->type);
        emitTaskResultStore(v->type);
    } else if (v) {
        genHirExpr(v);
        if (currentFunction->hasReturnType && currentFunction->returnType.kind != TypeKind::Void) {
            const bool fl = isFloat(currentFunction->returnType);
            genStructHome(currentFunction->returnType, v);
            genReturnedArrayCopy(v->type);
            if (fl) emitToFloat(v->type, currentFunction->returnType);
            // The value travels in %rax or %xmm0 to the exit, which keeps it
            // in the return slot only around calls of its own.
            if (returnSlot < 0) {
                returnSlot = newSlot();
                markPlainUnless(returnSlot, currentFunction->returnType);
                returnIsFloat = fl;
            }
        }
    }
    leaveStatements(0, 0);
    emit(exitLabel);
}

void Codegen::genHirIf(HirIf* s) {
    const std::string elseL = newLabel("if_else");
    const std::string endL = newLabel("if_end");
    genHirCond(s->cond.get(), elseL);
    genHirBlockStmts(s->thenBlock.get(), true);
    if (s->elseStmt) {
        emit("jmp " + endL);
        emit(elseL + ":");
        if (s->elseStmt->kind == HirStmtKind::Block) genHirBlockStmts(static_cast<HirBlock*>(s->elseStmt.get()), true);
        else genHirStmt(s->elseStmt.get());
        emit(endL + ":");
    } else {
        emit(elseL + ":");
    }
}

void Codegen::genHirWhile(HirWhile* s) {
    const std::string condL = newLabel("while_cond");
    const std::string bodyL = newLabel("while_body");
    const std::string endL = newLabel("while_end");
    loopStack.push_back({endL, condL, lockSlots.size(), tryRecords.size()});
    emit("jmp " + condL);
    emit(bodyL + ":");
    genHirBlockStmts(s->body.get(), true);
    emit(condL + ":");
    emitSafepointPoll();
    genHirCondTrue(s->cond.get(), bodyL);
    emit(endL + ":");
    loopStack.pop_back();
}

void Codegen::genHirDoWhile(HirDoWhile* s) {
    const std::string bodyL = newLabel("dowhile_body");
    const std::string condL = newLabel("dowhile_cond");
    const std::string endL = newLabel("dowhile_end");
    loopStack.push_back({endL, condL, lockSlots.size(), tryRecords.size()});
    emit(bodyL + ":");
    genHirBlockStmts(s->body.get(), true);
    emit(condL + ":");
    emitSafepointPoll();
    genHirCondTrue(s->cond.get(), bodyL);
    emit(endL + ":");
    loopStack.pop_back();
}

namespace {

bool isVarNamed(const HirExpr* e, const std::string& name) {
    return e && e->kind == HirExprKind::Var && static_cast<const HirVar*>(e)->name == name;
}

bool stmtWrites(const HirStmt* s, const std::string& name, bool inRegister = false);

template <class Node>
bool childWrites(const Node* n, const std::string& name, bool inRegister) {
    bool found = false;
    hirChildren(
        n, [&](const HirStmt* c) { found = found || stmtWrites(c, name, inRegister); },
        [&](const HirExpr* c) { found = found || hirExprWrites(c, name, inRegister); });
    return found;
}

// Whether `s` (or anything below it) writes the variable `name`, takes its
// address or declares another of its name. Statements whose code this
// generator does not follow count as writing.
bool stmtWrites(const HirStmt* s, const std::string& name, bool inRegister) {
    switch (s->kind) {
    case HirStmtKind::VarDecl:
        if (static_cast<const HirVarDecl*>(s)->name == name) return true;
        break;
    case HirStmtKind::Throw:
    case HirStmtKind::Try:
    case HirStmtKind::Lock:
    case HirStmtKind::Spawn:
    case HirStmtKind::Parallel:
    case HirStmtKind::ParallelForeach:
        return true;
    default:
        break;
    }
    return childWrites(s, name, inRegister);
}

// A counted loop's variable is known to stay in [start, bound) when it starts
// non-negative (a literal, or `startKnown`: an expression of known range,
// such as an outer loop's variable plus one), only the step increments it,
// and its type holds every value below the bound.
bool loopVarStaysNonNegative(const HirFor* f, int64_t bound, bool startKnown) {
    auto* d = static_cast<const HirVarDecl*>(f->init.get());
    if (!d->init) return false;
    const bool literal =
        d->init->kind == HirExprKind::IntLit && static_cast<const HirIntLit*>(d->init.get())->value >= 0;
    if (!literal && !startKnown) return false;
    const Type& t = d->type;
    if (t.kind != TypeKind::Int && t.kind != TypeKind::UInt) return false;
    if (t.bits < 64) {
        const int64_t max = (int64_t{1} << (t.kind == TypeKind::Int ? t.bits - 1 : t.bits)) - 1;
        if (bound - 1 > max) return false;
    }
    const HirExpr* step = f->step.get();
    bool stepOk = false;
    if (step && step->kind == HirExprKind::Unary) {
        auto* u = static_cast<const HirUnary*>(step);
        stepOk = (u->op == UnaryOp::PostInc || u->op == UnaryOp::PreInc) && isVarNamed(u->operand.get(), d->name);
    } else if (step && step->kind == HirExprKind::Assign) {
        auto* a = static_cast<const HirAssign*>(step);
        stepOk = a->op == AssignOp::AddAssign && isVarNamed(a->target.get(), d->name) && a->value &&
                 a->value->kind == HirExprKind::IntLit && static_cast<const HirIntLit*>(a->value.get())->value >= 0;
    }
    return stepOk && !(f->cond && hirExprWrites(f->cond.get(), d->name)) &&
           !(f->body && stmtWrites(f->body.get(), d->name));
}

} // namespace

// Whether `e` (or anything below it) writes the variable `name` or takes
// its address: an assignment, an increment, an argument (which may be
// passed by reference, unless the variable is `inRegister`: one whose
// address is taken stays in memory), a lambda or task that may capture it.
bool hirExprWrites(const HirExpr* e, const std::string& name, bool inRegister) {
    if (stack_room::low()) return withStackRoom([&] { return hirExprWrites(e, name, inRegister); }); // chains nest deeply
    switch (e->kind) {
    case HirExprKind::Assign:
        if (isVarNamed(static_cast<const HirAssign*>(e)->target.get(), name)) return true;
        break;
    case HirExprKind::Unary: {
        auto* u = static_cast<const HirUnary*>(e);
        if (u->op != UnaryOp::Neg && u->op != UnaryOp::Not && u->op != UnaryOp::BitNot &&
            isVarNamed(u->operand.get(), name))
            return true;
        break;
    }
    case HirExprKind::Call:
        // Passed to a function, it may be passed by reference.
        for (const HirExprPtr& a : static_cast<const HirCall*>(e)->args)
            if (!inRegister && isVarNamed(a.get(), name) && static_cast<const HirCall*>(e)->callKind != HirCallKind::Print)
                return true;
        break;
    case HirExprKind::New:
        for (const HirExprPtr& a : static_cast<const HirNew*>(e)->args)
            if (!inRegister && isVarNamed(a.get(), name)) return true;
        break;
    case HirExprKind::Lambda:
    case HirExprKind::SpawnExpr:
        return true;
    default:
        break;
    }
    return childWrites(e, name, inRegister);
}

void Codegen::genHirFor(HirFor* s) {
    const std::string condL = newLabel("for_cond");
    const std::string bodyL = newLabel("for_body");
    const std::string stepL = newLabel("for_step");
    const std::string endL = newLabel("for_end");
    loopStack.push_back({endL, stepL, lockSlots.size(), tryRecords.size()});
    std::string bv;
    int64_t bound = 0;
    bool hasBound = extractLoopBound(s, bv, bound);
    if (hasBound) {
        // Every known maximum has 0 as its minimum (see maxIndexForHir).
        const auto* d = static_cast<const HirVarDecl*>(s->init.get());
        hasBound = loopVarStaysNonNegative(s, bound, d->init && maxIndexForHir(d->init.get()) >= 0);
    }
    int64_t previous = -1;
    if (hasBound) {
        previous = getLoopBound(bv);
        loopBounds[bv] = bound;
    }
    scopes.emplace_back();
    genHirStmt(s->init.get());
    emit("jmp " + condL);
    emit(bodyL + ":");
    genHirBlockStmts(s->body.get(), true);
    emit(stepL + ":");
    if (s->step) genHirEffect(s->step.get());
    emit(condL + ":");
    emitSafepointPoll();
    if (s->cond) genHirCondTrue(s->cond.get(), bodyL);
    else emit("jmp " + bodyL);
    emit(endL + ":");
    popScope();
    loopStack.pop_back();
    if (hasBound) {
        if (previous < 0) loopBounds.erase(bv);
        else loopBounds[bv] = previous;
    }
}

void Codegen::genHirAssert(HirAssert* s) {
    const std::string ok = newLabel("assert_ok");
    genHirCondTrue(s->expr.get(), ok);
    emitAssertFailure(s->line);
    emit(ok + ":");
}

// A tuple variable's own tuple: a new one without an initialiser, the
// initialiser's literal, else a copy of the tuple in %rax; left in %rax.
void Codegen::emitTupleOwnCopy(const Type& t, bool fresh, bool literal) {
    if (literal) return;
    if (fresh) {
        genStartBlock(t); // its elements at their starts, as a declared tuple's
        return;
    }
    emit("movq %rax, %rcx");
    emit("movq $" + std::to_string(t.elems.size()) + ", %rdx");
    emitRuntimeCall("zelk_tuple_clone");
}

// The box whose address is in slot `slot` gets a copy of the `words`
// words at %rax. %rdi and %rsi are saved by the frame.
void Codegen::emitBoxFill(int slot, int64_t words) {
    emit("movq %rax, %rsi");
    emit("movq " + slotRef(slot) + ", %rdi");
    emit("movq $" + std::to_string(words) + ", %rcx");
    emit("rep movsq");
}

// The fixed array of `words` words whose base is slot `slot`: zeroed, or a
// copy of the array at %rax. %rdi and %rsi are saved by the frame.
void Codegen::emitFrameArrayFill(int slot, int64_t words, bool copy) {
    if (copy) emit("movq %rax, %rsi");
    emit("leaq " + slotRefMem(slot) + ", %rdi");
    if (!copy) emit("xorl %eax, %eax");
    emit("movq $" + std::to_string(words) + ", %rcx");
    emit(copy ? "rep movsq" : "rep stosq");
}

void Codegen::emitAssertFailure(int line) {
    const std::string msg = internString("assert falhou (linha " + std::to_string(line) + ")");
    emit("xorl %ecx, %ecx");
    emit("leaq " + msg + "(%rip), %rdx");
    emitRuntimeCall("zelk_assert");
}

// ---- declarations -----------------------------------------------------------

void Codegen::genHirListLiteralInto(int listSlot, HirArrayLit* lit, const Type& listType) {
    const bool nested = listType.elem && listType.elem->kind == TypeKind::List;
    for (HirExprPtr& el : lit->elements) {
        if (nested && el->kind == HirExprKind::ArrayLit) {
            const int inner = newSlot();
            emitRuntimeCall("zelk_list_new");
            emit("movq %rax, " + slotRef(inner));
            genHirListLiteralInto(inner, static_cast<HirArrayLit*>(el.get()), *listType.elem);
            emit("movq " + slotRef(inner) + ", %rax");
        } else {
            genHirExpr(el.get());
        }
        // Elements take the list's element type: an integer literal in a
        // list of floats is converted.
        emitListAdd(slotRef(listSlot), listType.elem ? *listType.elem : el->type, el->type);
    }
}

void Codegen::genHirVarDecl(HirVarDecl* d) {
    Local l;
    l.type = d->type;
    const StoragePolicy policy = localPolicy(d->type, d->storage);
    l.policy = policy == StoragePolicy::Auto || ownsStorage(d->type) ? StoragePolicy::Stack : policy;
    l.slot = newSlot();
    l.isAtomic = d->isAtomic;
    const TypeKind k = d->type.kind;
    switch (k) {
    default: break;
    }
    const bool boxed = isBoxed(l);
    if (!boxed) markPlainUnless(l.slot, d->type);
    int64_t words = 1;
    if (k == TypeKind::Array && !boxed) {
        words = (typeSize(d->type) + 7) / 8;
        if (words < 1) words = 1;
        slotCount += static_cast<int>(words - 1);
        l.slot = slotCount - 1;
    } else if (!d->isAtomic && !addrTakenLocals.count(d->name)) {
        tryAllocReg(l.slot, d->type, l.policy, false, d->name);
    }
    scopes.back()[d->name] = l;
    if (debug && !d->isTemp) dbgAddLocal(d->name, d->type, l.slot, false, false, k == TypeKind::Array && !boxed);
    const std::string S = slotRef(l.slot);
    HirExpr* init = d->init.get();

    if (d->isTemp) {
        if (!init) return;
        genHirExpr(init);
        genStructHome(d->type, init); // a loop variable, a binding
        if (isFloat(d->type)) {
            emitToFloat(init->type, d->type);
            emit("movsd %xmm0, " + S);
        } else {
            storeSlot(l.slot, "%rax");
        }
        if (isGcPointer(d->type)) gcRootSlots.push_back(l.slot);
        return;
    }
    if (boxed) {
        genHirBoxedDecl(d, l);
        return;
    }
    switch (k) {
    case TypeKind::Mutex:
    case TypeKind::Semaphore:
    case TypeKind::Event:
    case TypeKind::Barrier:
        genHirSyncDecl(d, l);
        return;
    case TypeKind::Class:
        genHirClassDecl(d, l);
        return;
    case TypeKind::Tuple:
        if (init) genHirExpr(init);
        emitTupleOwnCopy(d->type, !init, init && init->kind == HirExprKind::TupleLit);
        emit("movq %rax, " + S);
        gcRootSlots.push_back(l.slot);
        return;
    case TypeKind::Array:
        addInlineRoots(l.slot, d->type);
        if (init && init->kind != HirExprKind::ArrayLit) {
            genHirExpr(init);
            emitFrameArrayFill(l.slot, words, true);
        } else {
            emitFrameArrayFill(l.slot, words, false);
            if (init) genHirStoreArrayLit(l, d->type, static_cast<HirArrayLit*>(init), 0);
        }
        if (!init || init->kind != HirExprKind::ArrayLit) genStructsOwn(d->type, [&] { emitArrayBaseLoad(l); });
        return;
    case TypeKind::List: {
        const bool owned = ownership.owns(d->name);
        // A declaration that runs again frees the list it made last time.
        if (owned && !loopStack.empty()) emitFreeUnlessNull(S, "zelk_list_free", "list_free_skip");
        if (init && init->kind == HirExprKind::ArrayLit) {
            emitRuntimeCall("zelk_list_new");
            emit("movq %rax, " + S);
            genHirListLiteralInto(l.slot, static_cast<HirArrayLit*>(init), d->type);
        } else {
            if (init) genHirExpr(init);
            else emitRuntimeCall("zelk_list_new");
            emit("movq %rax, " + S);
        }
        listSlots.push_back(l.slot);
        gcRootSlots.push_back(l.slot);
        if (owned) ownedListSlots.insert(l.slot);
        return;
    }
    case TypeKind::Map: {
        const bool owned = ownership.owns(d->name);
        if (owned && !loopStack.empty()) emitFreeUnlessNull(S, "zelk_map_free", "map_free_skip");
        if (init && init->kind != HirExprKind::ArrayLit && init->kind != HirExprKind::New) {
            genHirExpr(init);
        } else {
            emit("movq $" + std::to_string(mapKeyKind(d->type)) + ", %rcx");
            emitRuntimeCall("zelk_map_new");
        }
        emit("movq %rax, " + S);
        mapSlots.push_back(l.slot);
        gcRootSlots.push_back(l.slot);
        if (owned) ownedListSlots.insert(l.slot);
        return;
    }
    default:
        break;
    }
    if (init) {
        genHirExpr(init);
        if (isFloat(d->type)) {
            emitToFloat(init->type, d->type);
            emit("movsd %xmm0, " + S);
        } else {
            emit("movq %rax, " + S);
        }
    } else if (isGcPointer(d->type)) {
        emit("movq $0, " + S);
    }
    if (isGcPointer(d->type) && !slotRegs.count(l.slot)) gcRootSlots.push_back(l.slot);
}

// A class variable: its initialiser (a struct copied unless freshly made),
// or without one a new zeroed instance (none for an interface).
void Codegen::genHirClassDecl(HirVarDecl* d, const Local& l) {
    HirExpr* init = d->init.get();
    if (init) {
        genHirExpr(init);
        genStructHome(d->type, init);
    } else if (isInterfaceType(d->type)) {
        emit("xorl %eax, %eax");
    } else {
        genNewInstance(d->type.name, l.policy);
    }
    storeSlot(l.slot, "%rax");
    gcRootSlots.push_back(l.slot);
    // Only storage the policy gave is the policy's to release; an initialiser
    // made a collected object.
    const bool fromPolicy = l.policy == StoragePolicy::Arena || l.policy == StoragePolicy::Pool ||
                            l.policy == StoragePolicy::Shared;
    if (fromPolicy && !init && !isInterfaceType(d->type))
        releaseAtExit(d->name, {l.slot, l.policy, classSize(d->type.name), d->type.name});
}

// Storage that the exit frees when the variable never hands its value away
// (ownership.cpp); otherwise it stays (a leak at worst), and so does an arena
// it came from. A shared instance whose list or map fields reach something
// else is given back without them.
void Codegen::releaseAtExit(const std::string& var, HeapSlotInfo info) {
    const bool escapes = !ownership.releases(var) || addrTakenLocals.count(var);
    if (escapes) {
        if (info.policy == StoragePolicy::Arena) arenaEscapes = true;
        return;
    }
    if (!ownership.freesFields(var)) info.name.clear();
    heapSlots.push_back(info);
}

// An instance without constructor call: zeroed storage of the policy, its
// virtual table and its list and map fields.
void Codegen::genNewInstance(const std::string& cls, StoragePolicy policy) {
    auto id = classIds.find(cls);
    if (policy == StoragePolicy::Stack || policy == StoragePolicy::Heap) {
        emit("movq $" + std::to_string(classSize(cls)) + ", %rcx");
        if (id != classIds.end()) {
            emit("movq $" + std::to_string(id->second) + ", %rdx");
            emitRuntimeCall("zelk_shared_alloc_typed");
        } else {
            emitRuntimeCall("zelk_shared_alloc");
        }
    } else {
        genPolicyAlloc(policy, classSize(cls));
    }
    auto ci = semantic.classes.find(cls);
    if (ci != semantic.classes.end() && ci->second.hasVirtuals) {
        emit("leaq .Lvt_" + cls + "(%rip), %r10");
        emit("movq %r10, (%rax)");
    }
    emit("movq %rax, %r10");
    genInitClassFields(cls);
    emit("movq %r10, %rax");
}

// A variable kept in storage of its policy: objects, arrays, lists, maps and
// tuples are that storage themselves; any other value lives in an 8-byte box.
void Codegen::genHirBoxedDecl(HirVarDecl* d, const Local& l) {
    const TypeKind k = d->type.kind;
    HirExpr* init = d->init.get();
    const std::string S = slotRef(l.slot);
    if (k == TypeKind::Class) {
        genHirClassDecl(d, l);
        return;
    }
    const int64_t size = k == TypeKind::Array ? std::max<int64_t>(8, typeSize(d->type)) : 8;
    genPolicyAlloc(l.policy, size);
    emit("movq %rax, " + S);
    if (k == TypeKind::Array) {
        if (init && init->kind == HirExprKind::ArrayLit) {
            genHirStoreArrayLit(l, d->type, static_cast<HirArrayLit*>(init), 0);
        } else if (init) {
            genHirExpr(init);
            emitBoxFill(l.slot, size / 8);
        }
        if (!init || init->kind != HirExprKind::ArrayLit) genStructsOwn(d->type, [&] { emit("movq " + S + ", %rax"); });
    } else if (init) {
        genHirExpr(init);
        if (isFloat(d->type)) emitToFloat(init->type, d->type);
        emit("movq " + S + ", %rcx");
        emit(isFloat(d->type) ? "movsd %xmm0, (%rcx)" : "movq %rax, (%rcx)");
    }
    gcRootSlots.push_back(l.slot);
    if (l.policy != StoragePolicy::Heap) releaseAtExit(d->name, {l.slot, l.policy, size, ""});
}

} // namespace zelk
