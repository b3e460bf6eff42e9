// One HIR function as one IR definition: the signature, the entry block
// with a slot per parameter (and in `main` the start-up: the command line,
// the thread-local block, the global lists and maps and the global roots),
// the body, and at its end, when the body falls off it, the return, or the
// run-time failure of a body with a result that ended without one.
#include "irgen/irgen.h"
#include "semantic/written_names.h"

namespace zelk {

namespace {

std::string zeroReturn(const std::string& rt) {
    if (rt == "void") return "ret void";
    if (rt == "ptr") return "ret ptr null";
    if (rt == "half" || rt == "float" || rt == "double" || rt == "fp128") return "ret " + rt + " 0.0";
    return "ret " + rt + " 0";
}

} // namespace

std::string Irgen::entryArgs() {
    const std::string r = newTemp();
    emit(r + " = call ptr @zelk_args()");
    return r;
}

void Irgen::genFunction(const HirFunction& fn) {
    const FunctionDecl* decl = fn.decl;
    const std::string symbol = decl ? fnLabel(decl) : irName('@', fn.name + "." + std::to_string(fn.params.size()));
    const bool method = fn.isMethod && decl && !decl->isStatic;
    const Type rt = decl && decl->isConstructor ? kindType(TypeKind::Void) : fn.returnType;
    // An async function runs as a task: its arguments come in a block.
    const std::string hidden = decl && decl->isAsync ? "async" : method ? "this" : "";
    genBody(symbol, decl, hidden, fn.params, rt, fn.body.get(), nullptr, fn.name);
}

// Lambda and task bodies met while bodies are emitted are defined
// afterwards, each with empty scopes and slots; a body may queue more.
void Irgen::genPendingBodies() {
    for (size_t i = 0; i < pendingBodies.size(); ++i) {
        const PendingBody p = pendingBodies[i];
        const std::string title = p.symbol.substr(1);
        switch (p.kind) {
        case PendingBody::Lambda:
            curLambda = p.lambda;
            genBody(p.symbol, nullptr, "env", p.lambda->params, p.lambda->returnType, p.body, p.captures, title);
            curLambda = nullptr;
            break;
        case PendingBody::Task:
            curSpawn = p.spawn;
            genBody(p.symbol, nullptr, "task", {}, p.result, p.body, p.captures, title);
            curSpawn = nullptr;
            break;
        case PendingBody::ForeachPart:
            curForeach = p.foreach;
            genBody(p.symbol, nullptr, "task", {}, kindType(TypeKind::Void), nullptr, p.captures, title);
            curForeach = nullptr;
            break;
        }
    }
    pendingBodies.clear();
}

void Irgen::genBody(const std::string& symbol, const FunctionDecl* decl, const std::string& hidden,
                    const std::vector<HirParam>& params, const Type& returnType, const HirBlock* body,
                    const std::vector<Capture>* captures, const std::string& title) {
    const bool entry = decl && decl->isEntryPoint;
    if (!definedFns.insert(symbol).second) return;
    curFunction = decl;
    curReturnType = returnType;
    returnSeen = false;
    scopes.clear();
    scopes.emplace_back();
    localSlots.clear();
    directNames.clear();
    refSlots.clear();
    slotCounter = 0;
    allocas.clear();
    out.clear();
    lastLine.clear();
    loopStack.clear();
    cleanups.clear();
    ownedContainers.clear();
    // A foreach part owns what its loop body makes.
    const HirBlock* ownBody = curForeach ? curForeach->body.get() : body;
    ownsContainers = !wasmMode && ownBody;
    containerOwnership = ownsContainers ? hirContainerOwnership(ownBody) : ContainerOwnership{};
    wasmCatchLabels.clear();
    wasmPropLabel.clear();
    selfTailLabel.clear();
    hasTry = false;
    hasHugeSwitch = false;
    inTaskBody = hidden == "task" || hidden == "async";
    if (debugMode) dbgStartFunction(decl ? decl->name : title, decl ? decl->sourceFile : "", decl);
    std::vector<std::pair<std::string, std::string>> dbgParamValues;
    const std::string rt = entry ? "i32" : inTaskBody ? "void" : llvmType(returnType);

    std::string signature, prologue;
    const std::string entryLabel = newLabel("entry");
    currentBlock = entryLabel;
    if (entry && !wasmMode) {
        // No slot tables here: the collector must scan the machine stacks.
        emit("call void @zelk_gc_scan_stacks()");
        emit("call void @zelk_init_args(i32 %.argc, ptr %.argv)");
    }
    const bool method = decl && decl->isMethod && !decl->isStatic;
    if (inTaskBody) {
        signature = "ptr %.hidden.env, ptr %.hidden.result";
        if (method && hidden == "async") {
            // An async method's receiver is word 0 of its argument block.
            const std::string w = newTemp(), slot = emitAllocaSlot("this", Type::makeClass(decl->className));
            emit(w + " = load ptr, ptr %.hidden.env, align 8");
            emit("store ptr " + w + ", ptr " + slot + ", align 8");
            dbgMirrorStore("this", w, "ptr", Type::makeClass(decl->className));
        }
    } else if (!hidden.empty()) {
        signature = "ptr %.hidden." + hidden;
        if (hidden == "this") {
            const std::string slot = "%.lp.this";
            prologue += "  " + slot + " = alloca ptr, align 8\n";
            prologue += "  store ptr %.hidden.this, ptr " + slot + ", align 8\n";
            const Type self = decl ? Type::makeClass(decl->className) : kindType(TypeKind::Ptr);
            localSlots["this"].push_back({slot, self});
            scopes.back()["this"] = slot;
            dbgReserveSlot("this", slot, self, false, true);
            dbgParamValues.emplace_back(slot, "%.hidden.this");
        }
    }
    for (size_t i = 0; i < params.size(); ++i) {
        const auto& [name, type] = params[i];
        const Param* p = decl && i < decl->params.size() ? decl->params[i].get() : nullptr;
        const bool byRef = p && (p->isRef || p->isOut || p->isIn);
        const std::string T = byRef ? "ptr" : llvmType(type);
        const std::string slot = localName((byRef ? ".ls" : ".lp") + std::to_string(i) + ".", name);
        const std::string value = paramValueName(i, name);
        prologue += "  " + slot + " = alloca " + T + ", align 8\n";
        if (byRef) refSlots.insert(slot);
        dbgReserveSlot(name, slot, type, byRef, true);
        localSlots[name].push_back({slot, type});
        scopes.back()[name] = slot;
        if (hidden == "async") {
            // The argument's word in the block; an array's word is its
            // address, and so is the word of an integer wider than it.
            std::string a = newTemp();
            const std::string w = newTemp(), W = memWordType(T);
            const size_t word = i + (method ? 1 : 0);
            emit(a + " = getelementptr inbounds i8, ptr %.hidden.env, i64 " + std::to_string(8 * word));
            if (!byRef && valueSlotBytes(type) > 8) {
                const std::string at = newTemp();
                emit(at + " = load ptr, ptr " + a + ", align 8");
                a = at;
            }
            emit(w + " = load " + W + ", ptr " + a + ", align 8");
            const std::string v = convertValue(w, type, W, T);
            emit("store " + T + " " + v + ", ptr " + slot + ", align 8");
            if (!byRef) dbgMirrorStore(name, v, T, type);
        } else if (entry) {
            // `main` receives the C command line: a list parameter of Main
            // gets the program's arguments, any other starts at zero.
            emit("store " + T + " " + (type.kind == TypeKind::List ? entryArgs() : T == "ptr" ? "null" : "0") + ", " +
                 ptrTo(T) + " " + slot + ", align 8");
        } else {
            signature += (signature.empty() ? "" : ", ") + T + " " + value;
            prologue += "  store " + T + " " + value + ", " + ptrTo(T) + " " + slot + ", align 8\n";
            dbgParamValues.emplace_back(slot, value);
        }
        if (!byRef) directNames[name] = value;
    }
    if (captures) {
        // Each captured value is a copy in a slot of the environment.
        int64_t bytes = 0;
        const std::vector<int64_t> offsets = environmentOffsets(*captures, bytes);
        for (size_t k = 0; k < captures->size(); ++k) {
            const Capture& c = (*captures)[k];
            const std::string T = llvmType(c.type), W = memWordType(T);
            const std::string a = newTemp(), w = newTemp();
            emit(a + " = getelementptr inbounds i8, ptr %.hidden.env, i64 " + std::to_string(offsets[k]));
            emit(w + " = load " + W + ", ptr " + a + ", align 8");
            const std::string slot = emitAllocaSlot(c.name, c.type);
            // Every call of a lambda starts from the struct it was made with.
            const std::string value = hidden == "env" ? structHome(w, c.type, nullptr) : w;
            const std::string v = convertValue(value, c.type, W, T);
            emit("store " + T + " " + v + ", ptr " + slot + ", align 8");
            dbgMirrorStore(c.name, v, T, c.type);
        }
    }
    if (decl && !entry && !inTaskBody && !method && body && hasSelfTailCall(body, decl)) {
        // The parameters are stored; a self tail call stores them anew and
        // comes back here, so the recursion runs in one frame.
        selfTailLabel = newLabel("tail");
        emit("br label %" + selfTailLabel);
        emitLabel(selfTailLabel);
    }
    if (programSpawns) emitSafepointPoll();
    if (entry) {
        // A WebAssembly module's `main` is `i32 main()`, and it has no
        // collector to tell about classes and roots.
        signature = wasmMode ? "" : "i32 %.argc, ptr %.argv";
        if (!wasmMode) out += classDescInit;
        if (tlsBytes > 0)
            emit("call void @zelk_tls_setup(i32 " + std::to_string(tlsBytes) + ", ptr " +
                 (tlsContainers ? "@.tls.containers" : "null") + ", i32 " + std::to_string(tlsContainers) + ")");
        writeGlobalContainers();
        if (!wasmMode) writeGlobalRoots();
        writeGlobalStructs();
    }
    if (curForeach) genForeachPart(curForeach);
    else genBlock(body);
    if (!curBlockTerminated()) {
        const bool reachesEnd = decl        ? decl->reachesEnd
                                : curLambda ? curLambda->reachesEnd
                                            : curSpawn && curSpawn->reachesEnd;
        if (reachesEnd) {
            // A body with a result whose end the analysis found reachable.
            const std::string title = decl ? functionName(*decl, &sema) : curLambda ? "lambda" : "spawn";
            const int line = decl ? decl->line : curLambda ? curLambda->line : curSpawn->line;
            emit("call void @zelk_missing_return(ptr " + genHirStringLit(title) + ", i64 " + std::to_string(line) + ")");
            emit("unreachable");
        } else {
            if (entry) emitMainJoin();
            emitOwnedFrees();
            dbgEmitLeave();
            emit(zeroReturn(rt));
        }
    }
    writeWasmPropagation(rt, entry);
    const std::string debugFrame = dbgFrameText(dbgParamValues);

    module += "\n; Function: " + title + "\n";
    // A try's second return must find every local in its slot.
    const bool optnone = hasTry || hasHugeSwitch;
    module += "define " + rt + " " + symbol + "(" + signature + ")" + (optnone ? " noinline optnone" : "") + " {\n";
    module += entryLabel + ":\n";
    module += prologue;
    module += allocas;
    module += debugFrame;
    module += out;
    module += "}\n";
}

} // namespace zelk
