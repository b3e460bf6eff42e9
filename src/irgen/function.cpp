// One HIR function as one IR definition: the signature, the entry block
// with a slot per parameter (and in `main` the start-up: the command line,
// the thread-local block, the global lists and maps and the global roots),
// the body, and the return at its end when the body falls off it.
#include "irgen/irgen.h"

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
    if (decl && decl->isTaskBody) unsupported("tasks");
    if (decl && decl->isLambdaBody) unsupported("closures");
    if (decl && decl->isAsync) unsupported("tasks");
    if (fn.isMethod && (!decl || !decl->isStatic)) unsupported("class objects");
    const bool entry = decl && decl->isEntryPoint;
    const std::string symbol = decl ? fnLabel(decl) : "@" + fn.name + "." + std::to_string(fn.params.size());
    if (!definedFns.insert(symbol).second) return;
    curFunction = decl;
    curReturnType = fn.returnType;
    returnSeen = false;
    scopes.clear();
    scopes.emplace_back();
    localSlots.clear();
    directNames.clear();
    slotCounter = 0;
    allocas.clear();
    out.clear();
    lastLine.clear();
    loopStack.clear();
    if (debugMode) dbgStartFunction(fn);
    std::vector<std::pair<std::string, std::string>> dbgParamValues;
    const std::string rt = entry ? "i32" : llvmType(fn.returnType);

    std::string signature, prologue;
    const std::string entryLabel = newLabel("entry");
    currentBlock = entryLabel;
    if (entry) emit("call void @zelk_init_args(i32 %.argc, ptr %.argv)");
    for (size_t i = 0; i < fn.params.size(); ++i) {
        const auto& [name, type] = fn.params[i];
        const Param* p = decl && i < decl->params.size() ? decl->params[i].get() : nullptr;
        const bool byRef = p && (p->isRef || p->isOut || p->isIn);
        if (p && isStructType(p->type)) unsupported("class objects");
        const std::string T = byRef ? "ptr" : llvmType(type);
        const std::string slot = std::string(byRef ? "%.ls" : "%.lp") + std::to_string(i) + "." + name;
        prologue += "  " + slot + " = alloca " + T + ", align 8\n";
        if (entry) {
            // `main` receives the C command line: a list parameter of Main
            // gets the program's arguments, any other starts at zero.
            emit("store " + T + " " + (type.kind == TypeKind::List ? entryArgs() : T == "ptr" ? "null" : "0") + ", " +
                 ptrTo(T) + " " + slot + ", align 8");
        } else {
            signature += (signature.empty() ? "" : ", ") + T + " %." + name;
            prologue += "  store " + T + " %." + name + ", " + ptrTo(T) + " " + slot + ", align 8\n";
        }
        dbgReserveSlot(name, type, byRef, true);
        if (!entry) dbgParamValues.emplace_back(name, "%." + name);
        localSlots[name].push_back({slot, type});
        scopes.back()[name] = slot;
        if (!byRef) directNames.insert(name);
    }
    if (entry) {
        signature = "i32 %.argc, ptr %.argv";
        if (tlsBytes > 0) emit("call void @zelk_tls_setup(i32 " + std::to_string(tlsBytes) + ")");
        writeGlobalContainers();
        writeGlobalRoots();
    }
    genBlock(fn.body.get());
    if (!curBlockTerminated()) {
        dbgEmitLeave();
        emit(zeroReturn(rt));
    }
    const std::string debugFrame = dbgFrameText(dbgParamValues);

    module += "\n; Function: " + fn.name + "\n";
    module += "define " + rt + " " + symbol + "(" + signature + ") {\n";
    module += entryLabel + ":\n";
    module += prologue;
    module += allocas;
    module += debugFrame;
    module += out;
    module += "}\n";
}

} // namespace zelk
