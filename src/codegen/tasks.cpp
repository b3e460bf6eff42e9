// Concurrency of the HIR path: task functions made from spawned blocks,
// parallel branches and parallel-foreach parts, their spawn sites, await,
// async and actor calls, channels, synchronisation objects and the lock
// statement. Every parallel statement waits only for its own tasks.
#include "codegen/codegen.h"

#include "hir/hir_walk.h"

namespace zelk {

FunctionDecl* Codegen::makeHirTaskFunction(HirBlockPtr body, const std::vector<Capture>& captures,
                                           const std::string& label) {
    FunctionDecl* raw = makeTaskDecl(captures, label);
    pendingHirTasks.push_back({raw, std::move(body)});
    return raw;
}

// The declaration of a task function taking `captures` in its environment;
// the caller queues its body.
FunctionDecl* Codegen::makeTaskDecl(const std::vector<Capture>& captures, const std::string& label) {
    auto f = std::make_unique<FunctionDecl>();
    f->name = "__task_" + std::to_string(taskCounter++);
    f->moduleName = "spawn";
    f->returnType.kind = TypeKind::Void;
    f->hasReturnType = true;
    f->isTaskBody = true;
    f->captures = captures;
    f->auxName = label;
    FunctionDecl* raw = f.get();
    ownedDecls.push_back(std::move(f));
    return raw;
}

// The environment is a collected block the task record keeps alive; the
// runtime frees it once the task has run.
void Codegen::emitSpawnSite(FunctionDecl* decl, const std::vector<Capture>& captures) {
    spawnedTasks = true;
    if (captures.empty()) {
        emit("xorl %edx, %edx");
    } else {
        const int env = newSlot();
        genCellAlloc(8 * static_cast<int64_t>(captures.size()));
        emit("movq %rax, " + slotRef(env));
        fillEnvironment(env, captures);
        emit("movq " + slotRef(env) + ", %rdx");
    }
    emit("leaq " + fnLabel(decl) + "(%rip), %rcx");
    emitRuntimeCall("zelk_spawn_task_ex");
}

// Whether the program starts a task anywhere: then `main` waits for all of
// them on its way out, however it leaves.
bool hirProgramSpawns(const HirProgram& program) {
    struct Finder {
        bool found = false;
        void stmt(const HirStmt* s) {
            if (found) return;
            if (s->kind == HirStmtKind::Spawn || s->kind == HirStmtKind::Parallel ||
                s->kind == HirStmtKind::ParallelForeach) {
                found = true;
                return;
            }
            hirChildren(s, [&](const HirStmt* c) { stmt(c); }, [&](const HirExpr* c) { expr(c); });
        }
        void expr(const HirExpr* e) {
            if (found) return;
            if (stack_room::low()) return withStackRoom([&] { expr(e); }); // chains nest deeply
            if (e->kind == HirExprKind::SpawnExpr ||
                (e->kind == HirExprKind::Call && static_cast<const HirCall*>(e)->callKind == HirCallKind::Async)) {
                found = true;
                return;
            }
            hirChildren(e, [&](const HirStmt* c) { stmt(c); }, [&](const HirExpr* c) { expr(c); });
        }
    } finder;
    for (const HirFunction& fn : program.functions)
        if (fn.body) finder.stmt(fn.body.get());
    return finder.found;
}

bool Codegen::programSpawns() const { return hirProgramSpawns(semantic.hir); }

void Codegen::genHirSpawnStmt(HirSpawn* s) {
    FunctionDecl* fn = makeHirTaskFunction(std::move(s->block), s->captures, "");
    emitSpawnSite(fn, s->captures);
}

// Branches run as tasks of a region of their own, so a parallel statement
// in a function that a task calls waits only for its branches.
void Codegen::genHirParallel(HirParallel* p) {
    spawnedTasks = true;
    if (p->deterministic) {
        for (HirBlockPtr& b : p->branches) genHirBlockStmts(b.get(), true);
        return;
    }
    emitParallelRegion(p->branches.size(), p->captures, [&](size_t i, const std::vector<Capture>& caps) {
        return makeHirTaskFunction(std::move(p->branches[i]), caps, "");
    });
}

// Spawns `n` branches, the task function of each from `makeBranch`, in a
// region of their own and waits for them.
void Codegen::emitParallelRegion(
    size_t n, const std::vector<std::vector<Capture>>& captures,
    const std::function<FunctionDecl*(size_t, const std::vector<Capture>&)>& makeBranch) {
    spawnedTasks = true;
    const std::vector<Capture> none;
    emitRuntimeCall("zelk_region_begin");
    for (size_t i = 0; i < n; ++i) {
        const std::vector<Capture>& caps = i < captures.size() ? captures[i] : none;
        emitSpawnSite(makeBranch(i, caps), caps);
    }
    emitRuntimeCall("zelk_region_join");
}

void Codegen::genHirSpawnExpr(HirSpawnExpr* s) {
    const std::string label = s->type.elem ? "task<T>" : "task<void>";
    FunctionDecl* fn = makeHirTaskFunction(std::move(s->body), s->captures, label);
    fn->reachesEnd = s->reachesEnd;
    fn->line = s->line;
    emitSpawnSite(fn, s->captures);
}

void Codegen::genHirAwait(HirAwaitExpr* a) {
    HirExpr* op = a->operand.get();
    if (op->kind == HirExprKind::Call && static_cast<HirCall*>(op)->callKind == HirCallKind::ChannelReceive) {
        genHirExpr(op);
        return;
    }
    genHirExpr(op);
    emitWaitTask(a->type);
}

// Waits for the task in %rax; its value comes back as one of type `t`.
void Codegen::emitWaitTask(const Type& t) {
    emit("movq %rax, %rcx");
    emitRuntimeCall("zelk_wait_task");
    if (isFloat(t)) emit("movq %rax, %xmm0");
}

// A task's value, of type `t` in %rax or %xmm0, goes to its result word
// through the runtime, which passes the record's barrier with the store:
// the record may be old, and the body may park on its way out (freeing
// its locals does).
void Codegen::emitTaskResultStore(const Type& t) {
    emit(isFloat(t) ? "movq %xmm0, %rdx" : "movq %rax, %rdx");
    emit("movq " + slotRef(resultPtrSlot) + ", %rcx");
    emitRuntimeCall("zelk_task_set_result");
}

void Codegen::genHirLock(HirLock* l) {
    emitLock([&] { genHirExpr(l->expr.get()); }, [&] { genHirBlockStmts(l->body.get(), true); });
}

// The object `genTarget` leaves in %rax is locked while `genBody` runs;
// every way out of the body (its end, return, break, continue) releases
// it, and a throw releases it through the runtime's unwind mark.
void Codegen::emitLock(const std::function<void()>& genTarget, const std::function<void()>& genBody) {
    const int k = newSlot();
    genTarget();
    emit("movq %rax, " + slotRef(k));
    emit("movq %rax, %rcx");
    emitRuntimeCall("zelk_lock_begin");
    lockSlots.push_back(k);
    genBody();
    lockSlots.pop_back();
    emit("movq " + slotRef(k) + ", %rcx");
    emitRuntimeCall("zelk_lock_end");
}

// A jump out of lock and try statements (return, break, continue) releases
// the locks taken since `lockDepth`, innermost first, and unlinks the try
// records since `tryDepth`: the record outside the outermost one left
// becomes the innermost. The value in %rax or %xmm0 survives.
void Codegen::leaveStatements(size_t lockDepth, size_t tryDepth) {
    if (lockSlots.size() <= lockDepth && tryRecords.size() <= tryDepth) return;
    const int keep = newSlot();
    const int keepF = newPlainSlot();
    emit("movq %rax, " + slotRef(keep));
    emit("movsd %xmm0, " + slotRef(keepF));
    for (size_t i = lockSlots.size(); i > lockDepth; --i) {
        emit("movq " + slotRef(lockSlots[i - 1]) + ", %rcx");
        emitRuntimeCall("zelk_lock_end");
    }
    if (tryRecords.size() > tryDepth) emitRecordUnlink(tryRecords[tryDepth]);
    emit("movq " + slotRef(keep) + ", %rax");
    emit("movsd " + slotRef(keepF) + ", %xmm0");
}

void Codegen::genHirSyncDecl(HirVarDecl* d, const Local& l) {
    emitSyncNew(d->type, d->ctorArg);
    emit("movq %rax, " + slotRef(l.slot));
}

// A new mutex, semaphore, event or barrier in %rax; `ctorArg` is N of
// `semaphore s(N)` and `barrier b(N)`, -1 when absent.
void Codegen::emitSyncNew(const Type& t, int64_t ctorArg) {
    switch (t.kind) {
    case TypeKind::Mutex: emitRuntimeCall("zelk_mutex_new"); break;
    case TypeKind::Event: emitRuntimeCall("zelk_event_new"); break;
    case TypeKind::Semaphore:
        emitLoadWord(ctorArg < 0 ? 0 : ctorArg, "%rcx");
        emitRuntimeCall("zelk_semaphore_new");
        break;
    default:
        emitLoadWord(ctorArg < 0 ? 0 : ctorArg, "%rcx");
        emitRuntimeCall("zelk_barrier_new");
        break;
    }
}

void Codegen::genHirSyncCall(HirCall* c) {
    genHirExpr(c->args[0].get());
    emitSyncOp(c->syncOp);
}

// The operation `op` on the synchronisation object in %rax.
void Codegen::emitSyncOp(SyncOp op) {
    emit("movq %rax, %rcx");
    switch (op) {
    case SyncOp::MutexLock: emitRuntimeCall("zelk_mutex_lock"); return;
    case SyncOp::MutexUnlock: emitRuntimeCall("zelk_mutex_unlock"); return;
    case SyncOp::SemaphoreWait: emitRuntimeCall("zelk_semaphore_wait"); return;
    case SyncOp::SemaphoreSignal: emitRuntimeCall("zelk_semaphore_signal"); return;
    case SyncOp::EventWait: emitRuntimeCall("zelk_event_wait"); return;
    case SyncOp::EventSet: emitRuntimeCall("zelk_event_set"); return;
    case SyncOp::EventReset: emitRuntimeCall("zelk_event_reset"); return;
    case SyncOp::BarrierWait: emitRuntimeCall("zelk_barrier_wait"); return;
    case SyncOp::None: return;
    }
}

void Codegen::genHirChannelSend(HirCall* c) {
    emitChannelSend([&] { genHirExpr(c->args[0].get()); },
                    [&]() -> const Type& {
                        genHirExpr(c->args[1].get());
                        return c->args[1]->type;
                    });
}

// Sends the value `genValue` leaves (as a word) to the channel `genChannel`
// leaves in %rax.
void Codegen::emitChannelSend(const std::function<void()>& genChannel, const std::function<const Type&()>& genValue) {
    const int ch = newSlot();
    genChannel();
    emit("movq %rax, " + slotRef(ch));
    if (isFloat(genValue())) emit("movq %xmm0, %rax");
    emit("movq %rax, %rdx");
    emit("movq " + slotRef(ch) + ", %rcx");
    emitRuntimeCall("zelk_channel_send");
}

void Codegen::genHirActorCall(HirCall* c) {
    emitActorCall([&] { genHirExpr(c->args[0].get()); },
                  [&](int r) {
                      HirVar self;
                      self.name = "__actor_" + std::to_string(r);
                      self.type = c->args[0]->type;
                      Local l;
                      l.type = self.type;
                      l.slot = r;
                      scopes.back()[self.name] = l;
                      std::vector<HirExpr*> args;
                      for (size_t i = 1; i < c->args.size(); ++i) args.push_back(c->args[i].get());
                      if (c->decl) genHirCallInternal(c->decl, args, &self, false);
                  },
                  c->type);
}

// The receiver `genReceiver` leaves in %rax is evaluated once, into the
// slot `genCall` calls the method on: the object locked is the object
// called. The value of type `t` survives the unlock.
void Codegen::emitActorCall(const std::function<void()>& genReceiver, const std::function<void(int)>& genCall,
                            const Type& t) {
    const int r = newSlot();
    genReceiver();
    emit("movq %rax, " + slotRef(r));
    emit("movq %rax, %rcx");
    emitRuntimeCall("zelk_lock_begin");
    genCall(r);
    const int v = newSlot();
    const bool fl = isFloat(t);
    if (t.kind != TypeKind::Void) emit((fl ? "movsd %xmm0, " : "movq %rax, ") + slotRef(v));
    emit("movq " + slotRef(r) + ", %rcx");
    emitRuntimeCall("zelk_lock_end");
    if (t.kind != TypeKind::Void) emit((fl ? "movsd " : "movq ") + slotRef(v) + (fl ? ", %xmm0" : ", %rax"));
}

// An async method dispatches as any method call does; through `base` it
// does not.
void Codegen::genHirAsyncCall(HirCall* c) {
    std::vector<const Type*> types;
    for (const HirExprPtr& a : c->args) types.push_back(&a->type);
    const bool method = c->decl && c->decl->isMethod && !c->decl->isStatic && !c->args.empty();
    const int vslot = method && !c->isMethodCall ? virtualSlotOf(c->decl, c->args[0]->type) : -1;
    emitAsyncCall(c->decl, types, [&](size_t i) { genHirExpr(c->args[i].get()); }, c->locksReceiver, vslot);
}

// An async call runs the function as a task; its arguments (of `types`,
// the receiver first) travel in a block that becomes the task's
// environment, which the task record keeps from the spawn until the task
// has run. The block is allocated before the arguments are evaluated,
// which may make it old: a reference passes the barrier. A fixed array is
// copied into the block after the argument words. The task of a method
// called on an actor (`locked`) holds the actor's lock while it runs. A
// virtual slot >= 0 takes the task's function from the receiver's table:
// an async method's entry there is its task function.
void Codegen::emitAsyncCall(FunctionDecl* decl, const std::vector<const Type*>& types,
                            const std::function<void(size_t)>& genArg, bool locked, int vslot) {
    spawnedTasks = true;
    if (!decl) {
        emit("xorl %eax, %eax");
        return;
    }
    const size_t n = types.size();
    if (n == 0) {
        emit("xorl %edx, %edx");
    } else {
        int64_t size = 8 * static_cast<int64_t>(n);
        for (const Type* t : types)
            if (t->kind == TypeKind::Array && typeSize(*t) > 0) size += (typeSize(*t) + 7) / 8 * 8;
        const int b = newSlot();
        genCellAlloc(size);
        emit("movq %rax, " + slotRef(b));
        int64_t q = 8 * static_cast<int64_t>(n);
        for (size_t i = 0; i < n; ++i) {
            const Type& at = *types[i];
            genArg(i);
            const int64_t z = at.kind == TypeKind::Array ? typeSize(at) : 0;
            if (z > 0) {
                const int64_t words = (z + 7) / 8;
                emit("movq %rax, %rsi");
                emit("movq " + slotRef(b) + ", %rax");
                emit("leaq " + std::to_string(q) + "(%rax), %rdi");
                emit("movq $" + std::to_string(words) + ", %rcx");
                emit("rep movsq");
                emit("movq " + slotRef(b) + ", %rax");
                emit("leaq " + std::to_string(q) + "(%rax), %r10");
                emit("movq %r10, " + std::to_string(8 * i) + "(%rax)");
                if (!holdsNoReference(at.elem ? *at.elem : at)) {
                    emit("leaq " + std::to_string(q) + "(%rax), %rcx");
                    emit("movq $" + std::to_string(words * 8) + ", %rdx");
                    emitRangeBarrier();
                }
                q += words * 8;
                continue;
            }
            emitStoreIntoNew(b, 8 * static_cast<int64_t>(i), at);
        }
        emit("movq " + slotRef(b) + ", %rdx");
    }
    if (vslot >= 0 && n > 0) {
        emit("movq (%rdx), %rax");
        emit("movq (%rax), %r10");
        emit("movq " + std::to_string(8 * vslot) + "(%r10), %rcx");
    } else {
        emit("leaq " + fnLabel(decl) + "(%rip), %rcx");
    }
    if (!locked) {
        emitRuntimeCall("zelk_spawn_task_ex");
        return;
    }
    emit("movq (%rdx), %r8");
    emitRuntimeCall("zelk_spawn_task_locked");
}

// ---- parallel foreach -------------------------------------------------------

namespace {

HirExprPtr var(const std::string& name, const Type& t) {
    auto v = std::make_unique<HirVar>();
    v->name = name;
    v->type = t;
    return v;
}

HirExprPtr intLit(int64_t value, const Type& t) {
    auto l = std::make_unique<HirIntLit>();
    l->value = value;
    l->type = t;
    return l;
}

HirExprPtr binary(BinOp op, HirExprPtr l, HirExprPtr r, const Type& t) {
    auto b = std::make_unique<HirBinary>();
    b->op = op;
    b->lhs = std::move(l);
    b->rhs = std::move(r);
    b->type = t;
    return b;
}

std::unique_ptr<HirVarDecl> declare(const std::string& name, const Type& t, HirExprPtr init) {
    auto d = std::make_unique<HirVarDecl>();
    d->name = name;
    d->type = t;
    d->init = std::move(init);
    return d;
}

} // namespace

// The body of one part: a loop over the indices the part's environment
// gives, declaring the element variable at each.
HirBlockPtr Codegen::makeForeachPartBody(HirParallelForeach* f, bool batched) {
    Type i64;
    i64.kind = TypeKind::Int;
    Type boolT;
    boolT.kind = TypeKind::Bool;
    const Type& collT = f->iterable->type;
    auto block = std::make_unique<HirBlock>();
    HirExprPtr bound;
    if (batched) {
        bound = binary(BinOp::Add, var("__start", i64), var("__count", i64), i64);
    } else if (collT.kind == TypeKind::List) {
        auto len = std::make_unique<HirMember>();
        len->object = var("__coll", collT);
        len->member = "Length";
        len->isListLength = true;
        len->type = i64;
        block->stmts.push_back(declare("__n", i64, std::move(len)));
        bound = var("__n", i64);
    } else {
        bound = intLit(collT.count, i64);
    }
    auto loop = std::make_unique<HirFor>();
    loop->init = declare("__j", i64, var(batched ? "__start" : "__p", i64));
    loop->cond = binary(BinOp::Lt, var("__j", i64), std::move(bound), boolT);
    if (batched) {
        auto inc = std::make_unique<HirUnary>();
        inc->op = UnaryOp::PostInc;
        inc->operand = var("__j", i64);
        inc->type = i64;
        loop->step = std::move(inc);
    } else {
        auto step = std::make_unique<HirAssign>();
        step->op = AssignOp::Assign;
        step->target = var("__j", i64);
        step->value = binary(BinOp::Add, var("__j", i64), var("__step", i64), i64);
        step->type = i64;
        loop->step = std::move(step);
    }
    auto body = std::make_unique<HirBlock>();
    auto element = std::make_unique<HirIndex>();
    element->object = var("__coll", collT);
    element->index = var("__j", i64);
    element->type = f->elemType;
    body->stmts.push_back(declare(f->varName, f->elemType, std::move(element)));
    if (f->body)
        for (HirStmtPtr& s : f->body->stmts) body->stmts.push_back(std::move(s));
    loop->body = std::move(body);
    block->stmts.push_back(std::move(loop));
    return block;
}

void Codegen::genHirParallelForeach(HirParallelForeach* f) {
    const bool batched = f->batch >= 1;
    Type i64;
    i64.kind = TypeKind::Int;
    const Type& collT = f->iterable->type;
    std::vector<Capture> caps{{"__coll", collT}, {batched ? "__start" : "__p", i64}, {batched ? "__count" : "__step", i64}};
    FunctionDecl* part = makeHirTaskFunction(makeForeachPartBody(f, batched), caps, "");
    emitParallelForeach(part, collT, f->batch, [&] {
        if (collT.kind == TypeKind::List) {
            genHirExpr(f->iterable.get());
        } else {
            auto* v = static_cast<HirVar*>(f->iterable.get());
            emit("leaq " + (v->symbol.empty() ? ".Lg_" + v->name : v->symbol.str()) + "(%rip), %rax");
        }
    });
}

// Spawns the parts of a parallel foreach over the collection of type
// `collT` that `genIterable` leaves in %rax (a list, or an array's
// address), in a region of their own, and waits for them. Each part runs
// `part` with the collection and either its first index and stride (one
// part a worker) or its first index and count (`batch` elements a part).
void Codegen::emitParallelForeach(FunctionDecl* part, const Type& collT, int64_t batch,
                                  const std::function<void()>& genIterable) {
    spawnedTasks = true;
    const int64_t b = batch;
    const bool batched = b >= 1;
    const bool isList = collT.kind == TypeKind::List;
    emitRuntimeCall("zelk_region_begin");
    const int n = newPlainSlot();
    const int q = newPlainSlot();
    if (isList) {
        genIterable();
        emit("movq %rax, %rcx");
        emitRuntimeCall("zelk_list_len");
    } else {
        emit("movq $" + std::to_string(collT.count) + ", %rax");
    }
    emit("movq %rax, " + slotRef(n));
    if (!batched) {
        const std::string positive = newLabel("pf_gt0");
        emitRuntimeCall("zelk_worker_count");
        emit("movq " + slotRef(n) + ", %rcx");
        emit("cmpq %rcx, %rax");
        emit("cmovg %rcx, %rax");
        emit("testq %rax, %rax");
        emit("jne " + positive);
        emit("movq $1, %rax");
        emit(positive + ":");
    } else {
        emit("addq $" + std::to_string(b - 1) + ", %rax");
        emit("movq $" + std::to_string(b) + ", %rcx");
        emit("cqto");
        emit("idivq %rcx");
    }
    emit("movq %rax, " + slotRef(q));
    const int i = newPlainSlot();
    const std::string loop = newLabel("pf_sp");
    const std::string done = newLabel("pf_spe");
    emit("movq $0, " + slotRef(i));
    emit(loop + ":");
    emit("movq " + slotRef(i) + ", %rax");
    emit("cmpq " + slotRef(q) + ", %rax");
    emit("jge " + done);
    const int env = newSlot();
    genCellAlloc(24);
    emit("movq %rax, " + slotRef(env));
    genIterable();
    emit("movq " + slotRef(env) + ", %r11");
    emit("movq %rax, 0(%r11)");
    emit("movq " + slotRef(i) + ", %rax");
    if (!batched) {
        emit("movq %rax, 8(%r11)");
        emit("movq " + slotRef(q) + ", %rax");
        emit("movq %rax, 16(%r11)");
    } else {
        const std::string capped = newLabel("pf_cnt");
        emit("imulq $" + std::to_string(b) + ", %rax, %rax");
        emit("movq %rax, 8(%r11)");
        emit("movq " + slotRef(n) + ", %rax");
        emit("subq 8(%r11), %rax");
        emit("cmpq $" + std::to_string(b) + ", %rax");
        emit("jle " + capped);
        emit("movq $" + std::to_string(b) + ", %rax");
        emit(capped + ":");
        emit("movq %rax, 16(%r11)");
    }
    emit("movq %r11, %rdx");
    emit("leaq " + fnLabel(part) + "(%rip), %rcx");
    emitRuntimeCall("zelk_spawn_task_ex");
    emit("addq $1, " + slotRef(i));
    emit("jmp " + loop);
    emit(done + ":");
    emitRuntimeCall("zelk_region_join");
}

} // namespace zelk
