// try, throw and lock. A try links a runtime handler record; the runtime's
// zelk_exc_begin returns 0 on entry and 1 when a throw resumes there, with
// the thread's root and lock stacks put back to the mark taken at the try,
// which releases the locks taken since. A throw tags its value with its
// type; a catch looks the tag up in its table (zelk_exc_catches), throws
// a value it does not take on to the next handler and casts a number it
// takes into its own type. A function holding a try is kept
// out of the optimiser (noinline optnone), so every local lives in its slot
// across the second return. Leaving a try or a lock body early (return,
// break, continue) ends the records and releases the locks it crosses,
// innermost first.
#include "irgen/irgen.h"

namespace zelk {

namespace {

// The runtime's zelk_exc_catches, for WebAssembly modules, which are linked
// without the runtime.
const char* const kWasmCatches = R"(define private i64 @zelk_exc_catches(i64 %value, i64 %tag, ptr %table) {
entry:
  %flag = and i64 %tag, 1
  %isObject = icmp ne i64 %flag, 0
  %notNull = icmp ne i64 %value, 0
  %live = and i1 %isObject, %notNull
  br i1 %live, label %object, label %plain
object:
  %obj = inttoptr i64 %value to ptr
  %vt = load ptr, ptr %obj, align 8
  %vtKey = ptrtoint ptr %vt to i64
  br label %look
plain:
  %tagKey = sub i64 %tag, %flag
  br label %look
look:
  %key = phi i64 [ %vtKey, %object ], [ %tagKey, %plain ]
  %n = load i64, ptr %table, align 8
  %keys = getelementptr inbounds { i64, [0 x ptr] }, ptr %table, i32 0, i32 1
  br label %loop
loop:
  %i = phi i64 [ 0, %look ], [ %next, %step ]
  %more = icmp slt i64 %i, %n
  br i1 %more, label %step, label %no
step:
  %slot = getelementptr inbounds ptr, ptr %keys, i64 %i
  %cand = load ptr, ptr %slot, align 8
  %candKey = ptrtoint ptr %cand to i64
  %hit = icmp eq i64 %candKey, %key
  %next = add i64 %i, 1
  br i1 %hit, label %yes, label %loop
yes:
  ret i64 1
no:
  ret i64 0
}
)";

} // namespace

void Irgen::emitCleanups(size_t keep) {
    for (size_t i = cleanups.size(); i > keep; --i) {
        const Cleanup& c = cleanups[i - 1];
        if (c.isTry) {
            emit("call void @zelk_exc_end(ptr " + c.value + ")");
            emit("call void @zelk_exc_free(ptr " + c.value + ")");
        } else {
            emit("call void @zelk_lock_end(ptr " + c.value + ")");
        }
    }
}

// Cleanups opened inside the innermost loop: those a break or continue leaves.
size_t Irgen::loopCleanupBase() const {
    return loopStack.empty() ? 0 : loopStack.back().cleanupDepth;
}

// The thrown number `word` tagged `tag` cast into the catch type, as a
// declaration of that type takes it (ExcLabels::castsOf).
std::string Irgen::catchCasts(const Type& catchType, const std::string& word, const std::string& tag) {
    const std::vector<CatchCast> casts = excLabels.castsOf(catchType);
    if (casts.empty()) return word;
    const std::string done = newLabel("catch.cast.end");
    std::string arms;
    for (const CatchCast& cast : casts) {
        const std::string hit = newTemp(), yes = newTemp(), casting = newLabel("catch.cast"),
                          next = newLabel("catch.cast.next");
        emit(hit + " = call i64 @zelk_exc_catches(i64 " + word + ", i64 " + tag + ", ptr " + cast.table + ")");
        emit(yes + " = icmp ne i64 " + hit + ", 0");
        emit("br i1 " + yes + ", label %" + casting + ", label %" + next);
        emitLabel(casting);
        const std::string v = castToInt(word, cast.from, "i64", catchType);
        arms += "[ " + v + ", %" + currentBlock + " ], ";
        emit("br label %" + done);
        emitLabel(next);
    }
    arms += "[ " + word + ", %" + currentBlock + " ]";
    emit("br label %" + done);
    emitLabel(done);
    const std::string r = newTemp();
    emit(r + " = phi i64 " + arms);
    return r;
}

// The catch block with its variable bound to the thrown word.
void Irgen::genCatch(const HirTry* t, const std::string& word, const std::string& tag) {
    scopes.emplace_back();
    const std::string v = castPayloadFromI64(catchCasts(t->catchType, word, tag), t->catchType);
    const std::string slot = emitAllocaSlot(t->catchVar, t->catchType);
    emit("store " + llvmType(t->catchType) + " " + v + ", ptr " + slot + ", align 8");
    dbgMirrorStore(t->catchVar, v, llvmType(t->catchType), t->catchType);
    genBlock(t->catchBlock.get());
    for (const auto& [name, s] : scopes.back()) {
        auto& stack = localSlots[name];
        if (!stack.empty() && stack.back().first == s) stack.pop_back();
    }
    popScope();
}

void Irgen::genHirTry(const HirTry* t) {
    if (wasmMode) {
        const std::string handler = newLabel("try.catch"), done = newLabel("try.end");
        wasmCatchLabels.push_back({handler, cleanups.size()});
        genBlock(t->tryBlock.get());
        wasmCatchLabels.pop_back();
        emitBrIfOpen(done);
        emitLabel(handler);
        emit("store i32 0, ptr @zelk_exc_flag, align 4");
        if (t->hasCatch) {
            const std::string word = newTemp(), tag = newTemp();
            emit(word + " = load i64, ptr @zelk_exc_payload, align 8");
            emit(tag + " = load i64, ptr @zelk_exc_tag, align 8");
            emitCatchTest(t->catchType, word, tag, [&] {
                emit("store i32 1, ptr @zelk_exc_flag, align 4");
                wasmRaise();
            });
            genCatch(t, word, tag);
        }
        emitBrIfOpen(done);
        emitLabel(done);
        return;
    }
    hasTry = true;
    const std::string mark = newSlotName("mark");
    allocas += "  " + mark + " = alloca [2 x i64], align 8\n";
    const std::string rec = newTemp(), state = newTemp(), thrown = newTemp();
    emit(rec + " = call ptr @zelk_exc_new()");
    emit("call void @zelk_unwind_mark(ptr " + mark + ")");
    emit("call void @zelk_exc_push(ptr " + rec + ")");
    emit(state + " = call i32 @zelk_exc_begin(ptr " + rec + ")");
    emit(thrown + " = icmp ne i32 " + state + ", 0");
    const std::string body = newLabel("try.body"), handler = newLabel("try.catch"), done = newLabel("try.end");
    emit("br i1 " + thrown + ", label %" + handler + ", label %" + body);
    emitLabel(body);
    cleanups.push_back({true, rec});
    genBlock(t->tryBlock.get());
    cleanups.pop_back();
    if (!curBlockTerminated()) {
        emit("call void @zelk_exc_end(ptr " + rec + ")");
        emit("call void @zelk_exc_free(ptr " + rec + ")");
        emit("br label %" + done);
    }
    emitLabel(handler);
    emit("call void @zelk_unwind_to(ptr " + mark + ")");
    const std::string payload = newTemp(), tag = newTemp();
    emit(payload + " = call ptr @zelk_exc_payload(ptr " + rec + ")");
    emit(tag + " = call i64 @zelk_exc_tag(ptr " + rec + ")");
    emit("call void @zelk_exc_free(ptr " + rec + ")");
    if (t->hasCatch) {
        const std::string word = newTemp();
        emit(word + " = ptrtoint ptr " + payload + " to i64");
        emitCatchTest(t->catchType, word, tag, [&] {
            emit("call void @zelk_throw(ptr " + payload + ", i64 " + tag + ")");
            emit("unreachable");
        });
        genCatch(t, word, tag);
    }
    emitBrIfOpen(done);
    emitLabel(done);
}

void Irgen::genHirThrow(const HirThrow* t) {
    const Type& ty = t->expr->type;
    const std::string word = extendToI64(genAs(t->expr.get(), llvmType(ty)), ty);
    const std::string tag = newTemp();
    emit(tag + " = ptrtoint ptr " + throwTag(ty) + " to i64");
    if (wasmMode) {
        emit("store i64 " + word + ", ptr @zelk_exc_payload, align 8");
        emit("store i64 " + tag + ", ptr @zelk_exc_tag, align 8");
        emit("store i32 1, ptr @zelk_exc_flag, align 4");
        wasmRaise();
        return;
    }
    const std::string p = newTemp();
    emit(p + " = inttoptr i64 " + word + " to ptr");
    emit("call void @zelk_throw(ptr " + p + ", i64 " + tag + ")");
    emit("unreachable");
}

// Goes on to the catch block when the catch of `catchType` takes the thrown
// `word` tagged `tag`; `passOn` throws it on otherwise.
void Irgen::emitCatchTest(const Type& catchType, const std::string& word, const std::string& tag,
                          const std::function<void()>& passOn) {
    const std::string takes = newTemp(), yes = newTemp(), caught = newLabel("catch.takes"),
                      other = newLabel("catch.passes");
    emit(takes + " = call i64 @zelk_exc_catches(i64 " + word + ", i64 " + tag + ", ptr " +
         excLabels.tableOf(catchType) + ")");
    emit(yes + " = icmp ne i64 " + takes + ", 0");
    emit("br i1 " + yes + ", label %" + caught + ", label %" + other);
    emitLabel(other);
    passOn();
    emitLabel(caught);
}

// The tag of a thrown value of static type `t`, a constant pointer (see
// zelk_exc_catches): the key of its type, or for an object the virtual
// table of its static class (the key of its interface) plus 1.
std::string Irgen::throwTag(const Type& t) {
    const Type thrown = sema.thrownType(t);
    if (!sema.isObjectType(thrown)) return excLabels.keyOf(sema, thrown);
    const std::string cls = sema.objectTagClass(thrown);
    const std::string base = cls.empty() ? excLabels.keyOf(sema, thrown) : "@\"" + irEscaped(".vt." + cls) + "\"";
    return "getelementptr (i8, ptr " + base + ", i64 1)";
}

std::string Irgen::catchTablesText() const {
    std::string text;
    for (const auto& [key, k] : excLabels.keys) text += k.label + " = private constant i64 0, align 8\n";
    for (const ExcLabels::Table& t : excLabels.tables) {
        const CatchTable table = excLabels.entries(sema, t);
        std::string entries;
        for (const std::string& cls : table.classes)
            entries += (entries.empty() ? "ptr @\"" : ", ptr @\"") + irEscaped(".vt." + cls) + "\"";
        for (const std::string& key : table.keys) entries += (entries.empty() ? "ptr " : ", ptr ") + key;
        const std::string n = std::to_string(table.classes.size() + table.keys.size());
        text += t.label + " = private constant { i64, [" + n + " x ptr] } { i64 " + n + ", [" + n + " x ptr] " +
                (entries.empty() ? "zeroinitializer" : "[" + entries + "]") + " }, align 8\n";
    }
    if (wasmMode && !excLabels.tables.empty()) text += kWasmCatches;
    return text;
}

// Control to the innermost catch of the function, or to its propagation
// exit, releasing the locks on the way.
void Irgen::wasmRaise() {
    if (!wasmCatchLabels.empty()) {
        emitCleanups(wasmCatchLabels.back().cleanupDepth);
        emit("br label %" + wasmCatchLabels.back().label);
        return;
    }
    emitCleanups(0);
    if (wasmPropLabel.empty()) wasmPropLabel = newLabel("exc.propagate");
    emit("br label %" + wasmPropLabel);
}

void Irgen::emitWasmExcGuard() {
    if (!wasmMode) return;
    const std::string f = newTemp(), c = newTemp(), raised = newLabel("exc.raised"), on = newLabel("exc.none");
    emit(f + " = load i32, ptr @zelk_exc_flag, align 4");
    emit(c + " = icmp ne i32 " + f + ", 0");
    emit("br i1 " + c + ", label %" + raised + ", label %" + on);
    emitLabel(raised);
    wasmRaise();
    emitLabel(on);
}

// The exit of a function a throw leaves: the caller tests the flag; `main`
// reports the throw nobody caught and returns 1.
void Irgen::writeWasmPropagation(const std::string& rt, bool entry) {
    if (wasmPropLabel.empty()) return;
    emitLabel(wasmPropLabel);
    if (entry) {
        emit("call void @zelk_panic(ptr " + genHirStringLit("throw sem 'catch' ativo") + ")");
        emit("ret i32 1");
        return;
    }
    if (rt == "void") emit("ret void");
    else if (rt == "ptr") emit("ret ptr null");
    else if (rt == "half" || rt == "float" || rt == "double" || rt == "fp128") emit("ret " + rt + " 0.0");
    else emit("ret " + rt + " 0");
}

// The object stays locked for the body; every way out of it releases the
// lock (a throw through the runtime's unwind mark).
void Irgen::genHirLock(const HirLock* l) {
    const std::string o = genAs(l->expr.get(), "ptr");
    emit("call void @zelk_lock_begin(ptr " + o + ")");
    cleanups.push_back({false, o});
    genBlock(l->body.get());
    cleanups.pop_back();
    if (!curBlockTerminated()) emit("call void @zelk_lock_end(ptr " + o + ")");
}

} // namespace zelk
