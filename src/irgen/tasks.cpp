// Concurrency: task functions made from spawned blocks, parallel branches
// and the parts of a parallel foreach, their spawn sites, await, async and
// actor calls, channels and synchronisation objects, safepoint polls, and
// the join of `main`. A task function is fn(env, &result); its environment
// is a collected block of captured words. Every parallel statement waits
// only for its own tasks, through a region of its own.
#include <tuple>

#include "irgen/irgen.h"

namespace zelk {

void Irgen::emitMainJoin() {
    if (programSpawns) emit("call void @zelk_join_tasks()");
}

// A collection waits until every thread has parked: code that loops
// without calling the runtime asks at each turn.
void Irgen::emitSafepointPoll() {
    if (wasmMode) return; // no collector in a module
    const std::string p = newTemp(), c = newTemp();
    const std::string park = newLabel("safepoint"), on = newLabel("safepoint.done");
    emit(p + " = load volatile i32, ptr @zelk_gc_poll, align 4");
    emit(c + " = icmp ne i32 " + p + ", 0");
    emit("br i1 " + c + ", label %" + park + ", label %" + on);
    emitLabel(park);
    emit("call void @zelk_safepoint()");
    emit("br label %" + on);
    emitLabel(on);
}

// Queues the task function of a block and spawns it; gives the task.
std::string Irgen::queueTask(const HirBlock* body, const std::vector<Capture>& captures, const Type& result,
                             const HirSpawnExpr* spawn) {
    const std::string symbol = "@.task." + std::to_string(taskCounter++);
    pendingBodies.push_back({PendingBody::Task, symbol, body, &captures, nullptr, nullptr, result, spawn});
    const std::string env = fillEnvironment(captures, "", nullptr);
    const std::string t = newTemp();
    emit(t + " = call ptr @zelk_spawn_task_ex(ptr " + symbol + ", ptr " + env + ")");
    return t;
}

void Irgen::genHirSpawn(const HirSpawn* s) { queueTask(s->block.get(), s->captures); }

std::string Irgen::genHirSpawnExpr(const HirSpawnExpr* s) {
    return queueTask(s->body.get(), s->captures, s->type.elem ? *s->type.elem : kindType(TypeKind::Void), s);
}

void Irgen::genHirParallel(const HirParallel* p) {
    if (p->deterministic) {
        for (const HirBlockPtr& b : p->branches) genBlock(b.get());
        return;
    }
    static const std::vector<Capture> none;
    emit("call void @zelk_region_begin()");
    for (size_t i = 0; i < p->branches.size(); ++i)
        queueTask(p->branches[i].get(), i < p->captures.size() ? p->captures[i] : none);
    emit("call void @zelk_region_join()");
}

// The collection is split into parts, each a task over the indices its
// environment gives: start and stride, or start and count in batches.
void Irgen::genHirParallelForeach(const HirParallelForeach* f) {
    const int64_t b = f->batch;
    const bool batched = b >= 1;
    const Type& collT = f->iterable->type;
    const Type i64 = kindType(TypeKind::Int);
    emit("call void @zelk_region_begin()");
    const std::string coll = genAs(f->iterable.get(), "ptr");
    std::string n = std::to_string(collT.count);
    if (collT.kind == TypeKind::List) {
        n = newTemp();
        emit(n + " = call i64 @zelk_list_len(ptr " + coll + ")");
    }
    std::string parts = newTemp();
    if (batched) {
        const std::string up = newTemp();
        emit(up + " = add i64 " + n + ", " + std::to_string(b - 1));
        emit(parts + " = sdiv i64 " + up + ", " + std::to_string(b));
    } else {
        const std::string w = newTemp(), less = newTemp(), m = newTemp(), zero = newTemp();
        emit(w + " = call i64 @zelk_worker_count()");
        emit(less + " = icmp slt i64 " + n + ", " + w);
        emit(m + " = select i1 " + less + ", i64 " + n + ", i64 " + w);
        emit(zero + " = icmp eq i64 " + m + ", 0");
        emit(parts + " = select i1 " + zero + ", i64 1, i64 " + m);
    }
    auto caps = std::make_unique<std::vector<Capture>>(std::vector<Capture>{
        {"__coll", collT}, {batched ? "__start" : "__p", i64}, {batched ? "__count" : "__step", i64}});
    const std::string symbol = "@.task." + std::to_string(taskCounter++);
    pendingBodies.push_back({PendingBody::ForeachPart, symbol, nullptr, caps.get(), nullptr, f});
    partCaptures.push_back(std::move(caps));

    const std::string from = currentBlock, loop = newLabel("pfor.spawn"), body = newLabel("pfor.part"),
                      done = newLabel("pfor.end");
    const std::string i = newTemp(), next = newTemp(), more = newTemp();
    emit("br label %" + loop);
    emitLabel(loop);
    emit(i + " = phi i64 [ 0, %" + from + " ], [ " + next + ", %" + body + " ]");
    emit(more + " = icmp slt i64 " + i + ", " + parts);
    emit("br i1 " + more + ", label %" + body + ", label %" + done);
    emitLabel(body);
    const std::string env = newTemp();
    emit(env + " = " + collectedBlock("24"));
    emit("store ptr " + coll + ", ptr " + env + ", align 8");
    std::string first = i, second = parts;
    if (batched) {
        first = newTemp();
        const std::string rest = newTemp(), full = newTemp();
        second = newTemp();
        emit(first + " = mul i64 " + i + ", " + std::to_string(b));
        emit(rest + " = sub i64 " + n + ", " + first);
        emit(full + " = icmp sgt i64 " + rest + ", " + std::to_string(b));
        emit(second + " = select i1 " + full + ", i64 " + std::to_string(b) + ", i64 " + rest);
    }
    const std::string a1 = newTemp(), a2 = newTemp();
    emit(a1 + " = getelementptr inbounds i8, ptr " + env + ", i64 8");
    emit("store i64 " + first + ", ptr " + a1 + ", align 8");
    emit(a2 + " = getelementptr inbounds i8, ptr " + env + ", i64 16");
    emit("store i64 " + second + ", ptr " + a2 + ", align 8");
    emit("call ptr @zelk_spawn_task_ex(ptr " + symbol + ", ptr " + env + ")");
    emit(next + " = add i64 " + i + ", 1");
    emit("br label %" + loop);
    emitLabel(done);
    emit("call void @zelk_region_join()");
}

// The body of one part: a loop over its indices that declares the element
// variable at each and runs the statement's body.
void Irgen::genForeachPart(const HirParallelForeach* f) {
    const bool batched = f->batch >= 1;
    const Type& collT = f->iterable->type;
    const Type i64 = kindType(TypeKind::Int);
    const std::string coll = localValue("__coll");
    const std::string start = localValue(batched ? "__start" : "__p");
    const std::string other = localValue(batched ? "__count" : "__step");
    std::string bound = std::to_string(collT.count);
    if (batched) {
        bound = newTemp();
        emit(bound + " = add i64 " + start + ", " + other);
    } else if (collT.kind == TypeKind::List) {
        bound = newTemp();
        emit(bound + " = call i64 @zelk_list_len(ptr " + coll + ")");
    }
    const std::string j = emitAllocaSlot("__j", i64);
    emit("store i64 " + start + ", ptr " + j + ", align 8");
    const std::string cond = newLabel("part.cond"), body = newLabel("part.body"), step = newLabel("part.step"),
                      end = newLabel("part.end");
    emit("br label %" + cond);
    emitLabel(cond);
    emitSafepointPoll();
    const std::string jv = newTemp(), more = newTemp();
    emit(jv + " = load i64, ptr " + j + ", align 8");
    emit(more + " = icmp slt i64 " + jv + ", " + bound);
    emit("br i1 " + more + ", label %" + body + ", label %" + end);
    emitLabel(body);
    // The element variable, declared as `var x = __coll[__j]`.
    HirVarDecl element;
    element.name = f->varName;
    element.type = f->elemType;
    auto index = std::make_unique<HirIndex>();
    auto object = std::make_unique<HirVar>();
    object->name = "__coll";
    object->type = collT;
    auto at = std::make_unique<HirVar>();
    at->name = "__j";
    at->type = i64;
    index->object = std::move(object);
    index->index = std::move(at);
    index->type = f->elemType;
    element.init = std::move(index);
    scopes.emplace_back();
    genHirVarDecl(&element);
    loopStack.push_back({end, step, cleanups.size()});
    genBlock(f->body.get());
    loopStack.pop_back();
    popScope();
    emitBrIfOpen(step);
    emitLabel(step);
    const std::string jn = newTemp(), jw = newTemp();
    emit(jn + " = load i64, ptr " + j + ", align 8");
    emit(jw + " = add i64 " + jn + ", " + (batched ? std::string("1") : other));
    emit("store i64 " + jw + ", ptr " + j + ", align 8");
    emit("br label %" + cond);
    emitLabel(end);
}

std::string Irgen::genTaskWait(const HirExpr* task, const Type& result) {
    const std::string t = genAs(task, "ptr");
    const std::string r = newTemp();
    emit(r + " = call i64 @zelk_wait_task(ptr " + t + ")");
    return castPayloadFromI64(r, result);
}

std::string Irgen::genHirAwait(const HirAwaitExpr* a) {
    const HirExpr* op = a->operand.get();
    if (op->kind == HirExprKind::Call && static_cast<const HirCall*>(op)->callKind == HirCallKind::ChannelReceive)
        return genAs(op, llvmType(a->type));
    return genTaskWait(op, a->type);
}

std::string Irgen::genChannelSend(const HirCall* c) {
    const std::string ch = genAs(c->args[0].get(), "ptr");
    const Type& t = c->args[1]->type;
    const std::string w = extendToI64(genAs(c->args[1].get(), llvmType(t)), t);
    emit("call void @zelk_channel_send(ptr " + ch + ", i64 " + w + ")");
    return llvmType(c->type) == "void" ? "" : convertValue("0", kindType(TypeKind::Int), "i64", llvmType(c->type));
}

std::string Irgen::genSyncCall(const HirCall* c) {
    const std::string o = genAs(c->args[0].get(), "ptr");
    const char* fn = nullptr;
    switch (c->syncOp) {
    case SyncOp::MutexLock: fn = "zelk_mutex_lock"; break;
    case SyncOp::MutexUnlock: fn = "zelk_mutex_unlock"; break;
    case SyncOp::SemaphoreWait: fn = "zelk_semaphore_wait"; break;
    case SyncOp::SemaphoreSignal: fn = "zelk_semaphore_signal"; break;
    case SyncOp::EventWait: fn = "zelk_event_wait"; break;
    case SyncOp::EventSet: fn = "zelk_event_set"; break;
    case SyncOp::EventReset: fn = "zelk_event_reset"; break;
    case SyncOp::BarrierWait: fn = "zelk_barrier_wait"; break;
    case SyncOp::None: break;
    }
    if (fn) emit(std::string("call void @") + fn + "(ptr " + o + ")");
    return llvmType(c->type) == "void" ? "" : convertValue("0", kindType(TypeKind::Int), "i64", llvmType(c->type));
}

// The receiver is evaluated once and stays locked for the call; a throw
// out of the call releases it through the catching try's unwind mark.
std::string Irgen::genActorCall(const HirCall* c) {
    const std::string self = genAs(c->args[0].get(), "ptr");
    emit("call void @zelk_lock_begin(ptr " + self + ")");
    std::string r;
    if (c->decl) {
        std::vector<const HirExpr*> args;
        for (size_t i = 1; i < c->args.size(); ++i) args.push_back(c->args[i].get());
        cleanups.push_back({false, self}); // a WebAssembly throw out of the call releases it
        r = genProgramCall(c->decl, self, &c->args[0]->type, false, args);
        cleanups.pop_back();
    }
    emit("call void @zelk_lock_end(ptr " + self + ")");
    const std::string T = llvmType(c->type);
    if (T == "void") return "";
    if (r.empty()) return convertValue("0", kindType(TypeKind::Int), "i64", T);
    return convertValue(r, c->decl->returnType, llvmType(c->decl->returnType), T);
}

// An async call runs the function as a task; its arguments, the receiver
// first, travel in a block that becomes the task's environment, which the
// task record keeps from the spawn until the task has run. The arguments
// are evaluated before the block is made (newBlockWith). A fixed array is
// copied into the block after the argument words, and so is an integer
// wider than the word; the argument's word holds the copy's address.
std::string Irgen::genAsyncCall(const HirCall* c) {
    if (!c->decl) return "null";
    const size_t n = c->args.size();
    // The type the function reads an argument's word as: its parameter's.
    const size_t receiver = c->decl->isMethod && !c->decl->isStatic ? 1 : 0;
    const auto wordType = [&](size_t i) -> const Type& {
        const bool param = i >= receiver && i - receiver < c->decl->params.size();
        return param ? c->decl->params[i - receiver]->type : c->args[i]->type;
    };
    int64_t size = 8 * static_cast<int64_t>(n);
    std::vector<BlockWord> words;
    // After the words: fixed arrays (index, source, offset) and wide values (index, offset).
    std::vector<std::tuple<size_t, std::string, int64_t>> arrays;
    std::vector<std::pair<size_t, int64_t>> wide;
    for (size_t i = 0; i < n; ++i) {
        const HirExpr* a = c->args[i].get();
        const int64_t at = 8 * static_cast<int64_t>(i);
        if (a->type.kind == TypeKind::Array && typeSize(a->type) > 0) {
            arrays.push_back({i, genAs(a, "ptr"), size});
            size += (typeSize(a->type) + 7) / 8 * 8;
            continue;
        }
        if (valueSlotBytes(wordType(i)) > 8) {
            const std::string P = llvmType(wordType(i));
            words.push_back({size, P, genAs(a, P)});
            wide.push_back({i, size});
            size += valueSlotBytes(wordType(i));
            continue;
        }
        const std::string W = memWordType(llvmType(a->type));
        words.push_back({at, W, genAs(a, W)});
    }
    const std::string env = n > 0 ? newBlockWith(collectedBlock(std::to_string(size)), words) : "null";
    const auto pointTo = [&](size_t i, int64_t off) {
        const std::string word = newTemp(), copy = newTemp();
        emit(word + " = getelementptr inbounds i8, ptr " + env + ", i64 " + std::to_string(8 * i));
        emit(copy + " = getelementptr inbounds i8, ptr " + env + ", i64 " + std::to_string(off));
        emit("store ptr " + copy + ", ptr " + word + ", align 8");
        return copy;
    };
    for (const auto& [i, off] : wide) pointTo(i, off);
    for (const auto& [i, src, off] : arrays) copyArray(pointTo(i, off), src, c->args[i]->type);
    // A method dispatches as any method call does, through `base` not.
    const std::string fn = receiver && !words.empty()
                               ? methodEntry(c->decl, words[0].value, &c->args[0]->type, c->isMethodCall)
                               : fnLabel(c->decl);
    const std::string t = newTemp();
    if (c->locksReceiver && !words.empty()) {
        // The task of a method called on an actor holds the lock of the
        // actor, the receiver in word 0.
        emit(t + " = call ptr @zelk_spawn_task_locked(ptr " + fn + ", ptr " + env + ", ptr " + words[0].value + ")");
        return t;
    }
    emit(t + " = call ptr @zelk_spawn_task_ex(ptr " + fn + ", ptr " + env + ")");
    return t;
}

std::string Irgen::genSyncObject(const HirVarDecl* d) {
    const std::string r = newTemp(), arg = std::to_string(d->ctorArg < 0 ? 0 : d->ctorArg);
    switch (d->type.kind) {
    case TypeKind::Mutex: emit(r + " = call ptr @zelk_mutex_new()"); break;
    case TypeKind::Event: emit(r + " = call ptr @zelk_event_new()"); break;
    case TypeKind::Semaphore: emit(r + " = call ptr @zelk_semaphore_new(i64 " + arg + ")"); break;
    default: emit(r + " = call ptr @zelk_barrier_new(i64 " + arg + ")"); break;
    }
    return r;
}

} // namespace zelk
