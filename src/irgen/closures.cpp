// Closures: a lambda is a collected two-word block (its function, its
// environment) and the environment a collected block with a word per
// captured value, copied when the lambda is made. The lambda's function
// takes the environment first; its body is defined after the current one.
#include "irgen/irgen.h"

namespace zelk {

// The current value of a local variable by name (a ref parameter's target
// value), or empty when the function has no such local.
std::string Irgen::localValue(const std::string& name) {
    auto it = localSlots.find(name);
    if (it == localSlots.end() || it->second.empty()) return "";
    const auto& [slot, type] = it->second.back();
    const std::string T = llvmType(type);
    std::string addr = slot;
    if (isRefSlot(slot)) {
        addr = newTemp();
        emit(addr + " = load ptr, ptr " + slot + ", align 8");
    }
    const std::string r = newTemp();
    emit(r + " = load " + T + ", ptr " + addr + ", align 8");
    return r;
}

std::vector<int64_t> Irgen::environmentOffsets(const std::vector<Capture>& captures, int64_t& bytes) {
    std::vector<int64_t> offsets;
    bytes = 0;
    for (const Capture& c : captures) {
        offsets.push_back(bytes);
        bytes += valueSlotBytes(c.type);
    }
    return offsets;
}

// A collected block with a slot per captured value ("null" for none). The
// values are read (a struct copied) before the block is made. The slot of
// `self`, the variable a lambda initialises, is left for the closure
// itself: its index goes to `selfSlot`.
std::string Irgen::fillEnvironment(const std::vector<Capture>& captures, const std::string& self, int* selfSlot) {
    if (captures.empty()) return "null";
    int64_t bytes = 0;
    const std::vector<int64_t> offsets = environmentOffsets(captures, bytes);
    std::vector<BlockWord> words;
    for (size_t i = 0; i < captures.size(); ++i) {
        const Capture& c = captures[i];
        if (!self.empty() && c.name == self) {
            if (selfSlot) *selfSlot = static_cast<int>(i);
            continue;
        }
        const std::string v = localValue(c.name);
        if (v.empty()) continue; // a global: the body reads it in place
        auto& slots = localSlots[c.name];
        const Type& held = slots.back().second;
        const std::string T = llvmType(held), W = memWordType(llvmType(c.type));
        const std::string value = structHome(v, held, nullptr); // a struct is taken as it is now
        words.push_back({offsets[i], W, convertValue(value, held, T, W)});
    }
    return newBlockWith(collectedBlock(std::to_string(bytes)), words);
}

// The environment first, then the record: the record is young when it
// receives the environment. The environment may be old by then, so the
// closure stored into it for a lambda that calls itself passes the barrier.
std::string Irgen::genHirLambda(const HirLambda* l) {
    const std::string symbol = "@.lambda." + std::to_string(lambdaCounter++);
    pendingBodies.push_back({PendingBody::Lambda, symbol, l->body.get(), &l->captures, l, nullptr});
    int selfSlot = -1;
    const std::string env = fillEnvironment(l->captures, l->fnName, &selfSlot);
    const std::string closure = newBlockWith(collectedBlock("16"), {{0, "ptr", symbol}, {8, "ptr", env}});
    if (selfSlot >= 0) {
        int64_t bytes = 0;
        const int64_t at = environmentOffsets(l->captures, bytes)[static_cast<size_t>(selfSlot)];
        const std::string a = newTemp();
        emit(a + " = getelementptr inbounds i8, ptr " + env + ", i64 " + std::to_string(at));
        emit("store ptr " + closure + ", ptr " + a + ", align 8");
        storeBarrier(l->captures[static_cast<size_t>(selfSlot)].type, a, closure);
    }
    return closure;
}

// A call through a closure: the environment is the hidden first argument.
std::string Irgen::genIndirectCall(const HirCall* c) {
    const Type& ft = c->callee->type;
    const std::string closure = genAs(c->callee.get(), "ptr");
    std::string operands;
    for (size_t i = 0; i < c->args.size(); ++i) {
        const HirExpr* a = c->args[i].get();
        const std::string t = llvmType(i < ft.args.size() ? ft.args[i] : a->type);
        operands += ", " + t + " " + genAs(a, t);
    }
    const std::string fp = newTemp(), ea = newTemp(), env = newTemp();
    emit(fp + " = load ptr, ptr " + closure + ", align 8");
    emit(ea + " = getelementptr inbounds i8, ptr " + closure + ", i64 8");
    emit(env + " = load ptr, ptr " + ea + ", align 8");
    const Type rtType = ft.elem ? *ft.elem : kindType(TypeKind::Void);
    const std::string rt = llvmType(rtType);
    emitCalleeFrameClear();
    if (rt == "void") {
        emit("call void " + fp + "(ptr " + env + operands + ")");
        emitWasmExcGuard();
        return llvmType(c->type) == "void" ? "" : "0";
    }
    const std::string r = newTemp();
    emit(r + " = call " + rt + " " + fp + "(ptr " + env + operands + ")");
    emitWasmExcGuard();
    return convertValue(r, rtType, rt, llvmType(c->type));
}

} // namespace zelk
