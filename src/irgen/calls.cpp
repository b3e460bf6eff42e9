// Calls: the dispatch by call kind, calls of program functions, of native
// library functions (in their C types), and of runtime functions by symbol
// with or without a row of the built-in table. Every call uses the type its
// callee is declared with.
#include "irgen/irgen.h"
#include "semantic/stdbuiltins.h"

namespace zelk {

namespace {

std::string sbParamType(SBType t) {
    switch (t) {
    case SBType::Float: return "double";
    case SBType::String:
    case SBType::List:
    case SBType::IntList:
    case SBType::Ptr: return "ptr";
    case SBType::Int:
    case SBType::Bool:
    case SBType::Void:
    case SBType::Int64:
    case SBType::IntArgs: return "i64";
    }
    return "i64";
}

std::string sbReturnType(SBType t) { return t == SBType::Void ? "void" : sbParamType(t); }

} // namespace

std::string sbDeclaration(const StdBuiltin& row) {
    std::string params;
    for (SBType p : row.params) {
        if (p == SBType::Void) continue;
        params += (params.empty() ? "" : ", ") + sbParamType(p);
    }
    return "declare " + sbReturnType(row.ret) + " @" + row.cname + "(" + params + ")";
}

std::string Irgen::genHirCall(const HirCall* c) {
    if (c->isFolded) return convertValue(std::to_string(c->foldedValue), kindType(TypeKind::Int), "i64", llvmType(c->type));
    switch (c->callKind) {
    case HirCallKind::User:
    case HirCallKind::ModuleCall: return genUserCall(c);
    case HirCallKind::Runtime: return genRuntimeCall(c);
    case HirCallKind::Print: return genPrint(c);
    case HirCallKind::ActorCall: return genActorCall(c);
    case HirCallKind::TaskWait: return genTaskWait(c->args[0].get(), c->type);
    case HirCallKind::TaskCancel:
        emit("call void @zelk_cancel_task(ptr " + genAs(c->args[0].get(), "ptr") + ")");
        return llvmType(c->type) == "void" ? "" : convertValue("0", kindType(TypeKind::Int), "i64", llvmType(c->type));
    case HirCallKind::Async: return genAsyncCall(c);
    case HirCallKind::ChannelSend: return genChannelSend(c);
    case HirCallKind::ChannelReceive: {
        const std::string ch = genAs(c->args[0].get(), "ptr"), r = newTemp();
        emit(r + " = call i64 @zelk_channel_receive(ptr " + ch + ")");
        return castPayloadFromI64(r, c->type);
    }
    case HirCallKind::Sync: return genSyncCall(c);
    case HirCallKind::Indirect: return genIndirectCall(c);
    case HirCallKind::Reserved10: return "0";
    case HirCallKind::ClockNs:
    case HirCallKind::ListAdd:
    case HirCallKind::ListWithCapacity:
    case HirCallKind::MapPut:
    case HirCallKind::MapGet:
    case HirCallKind::MapContains:
    case HirCallKind::MapRemove:
    case HirCallKind::MapClear:
    case HirCallKind::VariantCtor:
    case HirCallKind::FromInt:
    case HirCallKind::Serialize:
    case HirCallKind::StrEq:
    case HirCallKind::StrCmp:
    case HirCallKind::ToStr:
    case HirCallKind::AddrOf:
    case HirCallKind::ArenaReset:
    case HirCallKind::Sqrt:
    case HirCallKind::ResultIsOk:
    case HirCallKind::ResultIsErr:
    case HirCallKind::ResultUnwrap:
    case HirCallKind::ResultUnwrapErr:
    case HirCallKind::ResultUnwrapOr:
    case HirCallKind::OptionIsSome:
    case HirCallKind::OptionIsNone:
    case HirCallKind::OptionUnwrap:
    case HirCallKind::OptionUnwrapOr: return genBuiltinCall(c);
    }
    return "0";
}

// The address a ref, out or in parameter receives: the argument's own
// place (a variable, an element, an object's field or a module's global),
// or a fresh slot holding its value when it has none. A fixed array's
// parameter is a word holding the array's address wherever the array
// lies; the callee writes the elements, never the word.
std::string Irgen::argAddress(const HirExpr* e, const Type& paramType) {
    if (paramType.kind == TypeKind::Array) {
        const std::string slot = emitAllocaSlot("__arg", paramType);
        emit("store ptr " + genAs(e, "ptr") + ", ptr " + slot + ", align 8");
        return slot;
    }
    const auto* m = e->kind == HirExprKind::Member ? static_cast<const HirMember*>(e) : nullptr;
    const bool addressable = e->kind == HirExprKind::Index ||
                             (e->kind == HirExprKind::Var && !static_cast<const HirVar*>(e)->isConst) ||
                             (m && (m->isModuleGlobal || (m->object && m->index >= 0 && !m->isProperty)));
    if (addressable) return genLValueAddress(e);
    const std::string t = llvmType(paramType);
    const std::string slot = emitAllocaSlot("__arg", paramType);
    emit("store " + t + " " + genAs(e, t) + ", " + ptrTo(t) + " " + slot + ", align 8");
    return slot;
}

std::string Irgen::genUserCall(const HirCall* c) {
    const FunctionDecl* d = c->decl;
    if (!d) return "0";
    if (d->isAsync) return genAsyncCall(c);
    if (d->isExtern) return genExternCall(c);
    const bool instance = d->isMethod && !d->isStatic && !c->args.empty();
    std::string self;
    std::vector<const HirExpr*> args;
    for (size_t i = 0; i < c->args.size(); ++i) {
        if (instance && i == 0) self = genAs(c->args[0].get(), "ptr");
        else args.push_back(c->args[i].get());
    }
    const Type* receiverType = instance ? &c->args[0]->type : nullptr;
    const std::string r = genProgramCall(d, self, receiverType, c->isMethodCall, args);
    const std::string rt = d->isConstructor ? "void" : llvmType(d->returnType);
    if (rt == "void") return llvmType(c->type) == "void" ? "" : "0";
    return convertValue(r, d->returnType, rt, llvmType(c->type));
}

// The C type of a native library's parameter or result: narrow integers,
// bools and chars in their own width, a float in 32 bits.
std::string Irgen::cType(const Type& t) const {
    switch (t.kind) {
    case TypeKind::Int:
    case TypeKind::UInt:
    case TypeKind::Enum: return t.bits <= 8 ? "i8" : t.bits <= 16 ? "i16" : t.bits <= 32 ? "i32" : llvmType(t);
    default: return llvmType(t);
    }
}

std::string Irgen::genExternCall(const HirCall* c) {
    const FunctionDecl* d = c->decl;
    std::string args;
    for (size_t i = 0; i < c->args.size(); ++i) {
        const HirExpr* a = c->args[i].get();
        const Type& pt = i < d->params.size() ? d->params[i]->type : a->type;
        const std::string t = cType(pt);
        args += (args.empty() ? "" : ", ") + t + " " + convertValue(genAs(a, llvmType(pt)), pt, llvmType(pt), t);
    }
    const Type rtType = d->hasReturnType ? d->returnType : kindType(TypeKind::Void);
    const std::string rt = cType(rtType);
    if (rt == "void") {
        emit("call void " + fnLabel(d) + "(" + args + ")");
        return llvmType(c->type) == "void" ? "" : "0";
    }
    const std::string r = newTemp();
    emit(r + " = call " + rt + " " + fnLabel(d) + "(" + args + ")");
    return convertValue(convertValue(r, rtType, rt, llvmType(rtType)), rtType, llvmType(rtType), llvmType(c->type));
}

// A runtime function by its C symbol: through its row of the built-in
// table when one matches, else with every argument as a word or pointer.
// An integer result is the runtime's whole word; a bool keeps its low
// byte, as the x64 generator does.
std::string Irgen::genRuntimeCall(const HirCall* c) {
    const std::string T = llvmType(c->type);
    const int rowIndex = c->name.empty() ? -1 : findStdBuiltinBySymbol(c->name, c->args.size());
    std::string args;
    if (rowIndex >= 0) {
        const StdBuiltin& row = stdBuiltinTable()[rowIndex];
        for (size_t i = 0; i < c->args.size(); ++i) {
            const std::string t = sbParamType(row.params[i]);
            args += (args.empty() ? "" : ", ") + t + " " + genAs(c->args[i].get(), t);
        }
        const std::string rt = sbReturnType(row.ret);
        if (rt == "void") {
            emit("call void @" + c->name + "(" + args + ")");
            return T == "void" ? "" : "0";
        }
        std::string r = newTemp();
        emit(r + " = call " + rt + " @" + c->name + "(" + args + ")");
        if (row.ret == SBType::Bool) {
            const std::string n = newTemp(), w = newTemp();
            emit(n + " = trunc i64 " + r + " to i8");
            emit(w + " = zext i8 " + n + " to i64");
            r = w;
        }
        if (rt == "i64") return castPayloadFromI64(r, c->type);
        return convertValue(r, c->type, rt, T);
    }
    std::vector<std::string> types;
    for (const HirExprPtr& a : c->args) {
        const bool p = isPointerType(a->type);
        const std::string v = genAs(a.get(), p ? "ptr" : llvmType(a->type));
        types.push_back(p ? "ptr" : "i64");
        args += (args.empty() ? "" : ", ") + types.back() + " " + (p ? v : extendToI64(v, a->type));
    }
    if (c->name == "zelk_match_fail") {
        emit("call void @zelk_match_fail()");
        emit("unreachable");
        return T == "void" ? "" : convertValue("0", kindType(TypeKind::Int), "i64", T);
    }
    const bool ptrResult = c->name == "zelk_list_data" || c->name == "zelk_list_slice";
    noteRuntimeDeclaration(c->name, ptrResult ? "ptr" : "i64", types);
    const std::string r = newTemp();
    emit(r + " = call " + (ptrResult ? "ptr" : "i64") + " @" + c->name + "(" + args + ")");
    return ptrResult ? convertValue(r, c->type, "ptr", T) : castPayloadFromI64(r, c->type);
}

} // namespace zelk
