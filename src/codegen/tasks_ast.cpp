// Concurrency emitted straight from the checked syntax tree: lock
// statements, spawned blocks and expressions, parallel blocks and parallel
// foreach (whose bodies become this path's own task functions), await and
// the calls on tasks, channels, synchronisation objects, actors and async
// functions, and atomic variables. The sequences are the HIR path's
// (tasks.cpp).
#include "codegen/codegen.h"

#include <algorithm>

namespace zelk {

// The task functions queued since the last call, those queued while one is
// emitted (nested spawns) included.
void Codegen::genPendingAstTasks() {
    for (size_t i = 0; i < pendingAstTasks.size(); ++i) {
        const PendingAstTask task = pendingAstTasks[i];
        emitFunction(
            task.decl,
            [&] {
                planAstRegisters(task.decl, task.body, task.part);
                ownership = hirContainerOwnership(hirNestedBodyOf(task.part ? task.part->body.get() : task.body));
            },
            [&] {
                scopes.emplace_back();
                if (task.part) genAstForeachPart(task.part);
                else genAstBlock(task.body);
                popScope();
            });
    }
    pendingAstTasks.clear();
}

FunctionDecl* Codegen::queueAstTask(Stmt* body, ForeachStmt* part, const std::vector<Capture>& captures,
                                    const std::string& label) {
    FunctionDecl* fn = makeTaskDecl(captures, label);
    pendingAstTasks.push_back({fn, body, part});
    return fn;
}

void Codegen::genAstLock(LockStmt* l) {
    emitLock([&] { genAstExpr(l->target.get()); }, [&] { genAstBlock(l->body.get()); });
}

void Codegen::genAstSpawnStmt(SpawnStmt* s) {
    emitSpawnSite(queueAstTask(s->body.get(), nullptr, s->captures, ""), s->captures);
}

void Codegen::genAstSpawnExpr(SpawnExpr* s) {
    const std::string label = s->type.elem ? "task<T>" : "task<void>";
    FunctionDecl* fn = queueAstTask(s->body.get(), nullptr, s->captures, label);
    fn->reachesEnd = s->reachesEnd;
    fn->line = s->line;
    emitSpawnSite(fn, s->captures);
}

void Codegen::genAstParallel(ParallelStmt* p) {
    if (p->deterministic) {
        spawnedTasks = true;
        for (StmtPtr& b : p->branches) genAstBlock(b.get());
        return;
    }
    emitParallelRegion(p->branches.size(), p->branchCaptures, [&](size_t i, const std::vector<Capture>& caps) {
        return queueAstTask(p->branches[i].get(), nullptr, caps, "");
    });
}

// The parts' environment: the collection, then the first index and the
// stride, or the first index and the count of a batch.
void Codegen::genAstParallelForeach(ForeachStmt* f) {
    const bool batched = f->batchSize >= 1;
    const Type& collT = f->iterable->type;
    if (collT.kind != TypeKind::List && collT.kind != TypeKind::Array) // as for foreach
        internalError("parallel foreach over a " + debugTypeName(collT, true));
    Type i64;
    i64.kind = TypeKind::Int;
    const std::vector<Capture> caps{
        {"__coll", collT}, {batched ? "__start" : "__p", i64}, {batched ? "__count" : "__step", i64}};
    FunctionDecl* part = queueAstTask(nullptr, f, caps, "");
    emitParallelForeach(part, collT, f->batchSize, [&] { genAstExpr(f->iterable.get()); });
}

// The body of one part: the indices from its first, by its stride or up to
// the end of its batch.
void Codegen::genAstForeachPart(ForeachStmt* f) {
    const bool batched = f->batchSize >= 1;
    const Type& collT = f->iterable->type;
    const Local* coll = findLocal("__coll");
    const Local* first = findLocal(batched ? "__start" : "__p");
    const Local* step = findLocal(batched ? "__count" : "__step");
    if (!coll || !first || !step) return;
    const int index = newPlainSlot();
    const int bound = newPlainSlot();
    emit("movq " + slotRef(first->slot) + ", %rax");
    emit("movq %rax, " + slotRef(index));
    if (batched) {
        emit("addq " + slotRef(step->slot) + ", %rax");
    } else if (collT.kind == TypeKind::List) {
        emit("movq " + slotRef(coll->slot) + ", %rcx");
        emitRuntimeCall("zelk_list_len");
    } else {
        emit("movq $" + std::to_string(collT.count) + ", %rax");
    }
    emit("movq %rax, " + slotRef(bound));
    genAstForeachLoop(f, coll->slot, index, bound, batched ? "$1" : slotRef(step->slot));
}

void Codegen::genAstAwait(AwaitExpr* a) {
    Expr* op = a->operand.get();
    genAstExpr(op);
    // Awaiting a receive is the receive.
    if (op->exprKind() == ExprKind::Call && nodeCast<CallExpr>(op)->isChannelReceive) return;
    emitWaitTask(a->type);
}

// t.Wait and t.IsCancelled written without parentheses.
void Codegen::genAstTaskMember(MemberExpr* m) {
    if (m->isCancelled) {
        emitRuntimeCall("zelk_task_iscancelled");
        return;
    }
    genAstExpr(m->object.get());
    emitWaitTask(m->type);
}

// Calls on tasks, channels, synchronisation objects and actors, and async
// calls; false for any other call. `object` is the receiver written before
// the dot, or null.
bool Codegen::genAstConcurrencyCall(CallExpr* c, Expr* object) {
    if (c->isAsyncCall) {
        genAstAsyncCall(c, object);
        return true;
    }
    const bool onObject = c->isTaskWait || c->isTaskCancel || c->isChannelSend || c->isChannelReceive ||
                          c->syncOp != 0 || (c->isActorCall && astActorSlot < 0);
    if (!onObject) return false;
    // The analysis marks these only on calls through a member.
    if (onObject && !object) internalError("a method of a built-in type without its object");
    if (c->isActorCall && astActorSlot < 0) {
        emitActorCall([&] { genAstExpr(object); },
                      [&](int r) {
                          astActorSlot = r;
                          genAstCall(c);
                      },
                      c->type);
        return true;
    }
    if (c->isChannelSend) {
        emitChannelSend([&] { genAstExpr(object); },
                        [&]() -> const Type& {
                            genAstExpr(c->args[0].get());
                            return c->args[0]->type;
                        });
        return true;
    }
    genAstExpr(object);
    if (c->isTaskWait) {
        emitWaitTask(c->type);
    } else if (c->syncOp != 0) {
        emitSyncOp(static_cast<SyncOp>(c->syncOp));
    } else {
        emit("movq %rax, %rcx");
        emitRuntimeCall(c->isTaskCancel ? "zelk_cancel_task" : "zelk_channel_receive");
        if (c->isChannelReceive && isFloat(c->type)) emit("movq %rax, %xmm0");
    }
    return true;
}

// The receiver of a method first (the object before the dot, else this),
// then every parameter's argument or default. The task of a method called
// on an actor holds the actor's lock. A method dispatches as any method call
// does; through `base` it does not.
void Codegen::genAstAsyncCall(CallExpr* c, Expr* object) {
    FunctionDecl* callee = c->decl;
    if (!callee) internalError("an async call without its function");
    const bool hasReceiver = callee->isMethod && !callee->isStatic;
    Local* self = hasReceiver && !object ? findLocal("this") : nullptr;
    // A method named plainly is called inside a method of its class.
    if (hasReceiver && !object && !self) internalError("an async method call without this");
    auto* m = c->callee && c->callee->exprKind() == ExprKind::Member ? nodeCast<MemberExpr>(c->callee.get()) : nullptr;
    const bool direct = c->isImplicitMethodCall || (m && m->isBaseAccess);
    const int vslot = hasReceiver && !direct ? virtualSlotOf(callee, object ? object->type : self->type) : -1;
    const size_t first = hasReceiver ? 1 : 0;
    const size_t n = std::max(c->args.size(), callee->params.size());
    std::vector<const Type*> types;
    if (hasReceiver) types.push_back(object ? &object->type : &self->type);
    for (size_t j = 0; j < n; ++j) types.push_back(j < c->args.size() ? &c->args[j]->type : &callee->params[j]->type);
    emitAsyncCall(callee, types, [&](size_t i) {
        if (i < first) {
            if (object) genAstExpr(object);
            else emit("movq " + slotRef(self->slot) + ", %rax");
            return;
        }
        genAstArgOf(c->args, callee, i - first);
    }, c->isActorCall, vslot);
}

// Whether `e` names an atomic variable or field.
bool Codegen::astIsAtomic(Expr* e) {
    if (e && e->exprKind() == ExprKind::Member) return astAtomicField(nodeCast<MemberExpr>(e));
    if (!e || e->exprKind() != ExprKind::Ident) return false;
    auto* id = nodeCast<IdentExpr>(e);
    if (id->symbolKind == 3) return id->isAtomic && !id->isProperty;
    const Local* l = astLocal(e);
    return l && l->isAtomic;
}

// An atomic field of a class object, read and written in place.
bool Codegen::astAtomicField(const MemberExpr* m) {
    return m->isAtomic && m->object && m->object->type.kind == TypeKind::Class && m->index >= 0 && !m->isProperty &&
           !m->isModuleGlobal;
}

// Whether every read-modify-write of the place is one indivisible update
// (the analysis decides: atomicUpdatePlace).
bool Codegen::astAtomicUpdate(const Expr* place) {
    if (place->exprKind() == ExprKind::Ident) return nodeCast<IdentExpr>(place)->atomicUpdate;
    if (place->exprKind() == ExprKind::Member) return nodeCast<MemberExpr>(place)->atomicUpdate;
    return false;
}

void Codegen::genAstAtomicAssign(AssignExpr* a) {
    emitAtomicAssign(a->op, [&] { genAstAddr(a->target.get()); }, [&] { genAstExpr(a->value.get()); },
                     !astCallsNothing(a->value.get()));
}

} // namespace zelk
