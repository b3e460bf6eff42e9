// Semantic analysis: call checking. Resolves what a call names (a function
// value, a free or module function, a class method, a base method), checks
// the arguments against the parameters with the out and ref rules, and
// records the resolution on the call for the lowering. The built-in
// functions and the methods of built-in types are checked in builtins.cpp.
#include <algorithm>

#include "semantic/semantic.h"
#include "semantic/written_names.h"

namespace zelk {

namespace {

Type voidType() {
    Type t;
    t.kind = TypeKind::Void;
    return t;
}

const char* levelWord(Access a) { return a == Access::Private ? "privado" : "protegido"; }

} // namespace

Type Semantic::checkCall(CallExpr* call) {
    Type t;
    Expr* callee = call->callee.get();
    switch (callee->exprKind()) {
    case ExprKind::Lambda: {
        Type ft = checkExpr(callee, Type());
        if (ft.kind != TypeKind::Func) error(call->line, "callee inválido para chamada");
        return checkFuncCall(call, ft);
    }
    case ExprKind::Ident: t = checkIdentCall(call, static_cast<IdentExpr*>(callee)); break;
    case ExprKind::Member: t = checkMemberCall(call, static_cast<MemberExpr*>(callee)); break;
    case ExprKind::OptMember: return checkOptMethodCall(call, static_cast<OptMemberExpr*>(callee));
    case ExprKind::IntLit:
    case ExprKind::FloatLit:
    case ExprKind::StringLit:
    case ExprKind::CharLit:
    case ExprKind::BoolLit:
    case ExprKind::NullLit:
    case ExprKind::Index:
    case ExprKind::OptIndex:
    case ExprKind::ArrayLit:
    case ExprKind::TupleLit:
    case ExprKind::Call:
    case ExprKind::Binary:
    case ExprKind::Unary:
    case ExprKind::Assign:
    case ExprKind::Ternary:
    case ExprKind::Cast:
    case ExprKind::New:
    case ExprKind::This:
    case ExprKind::Match:
    case ExprKind::OptCtor:
    case ExprKind::Try:
    case ExprKind::Coalesce:
    case ExprKind::Spawn:
    case ExprKind::Await: error(call->line, "callee inválido");
    }
    call->type = t;
    return t;
}

Type Semantic::checkIdentCall(CallExpr* call, IdentExpr* callee) {
    const std::string& n = callee->name;
    const int line = call->line;
    SymbolInfo s;
    Type st;
    if (lookup(n, s, st, nullptr, nullptr, nullptr) &&
        (s.kind == SymbolKind::Local || s.kind == SymbolKind::Param) && st.kind == TypeKind::Func) {
        checkExpr(callee, Type());
        return checkFuncCall(call, st);
    }
    if (std::optional<Type> t = checkBuiltinCall(call, n)) return *t;
    if (auto g = genericFunctions.find(n); g != genericFunctions.end()) {
        FunctionDecl* tmpl = nullptr;
        for (FunctionDecl* f : g->second)
            if (f->params.size() == call->args.size()) {
                tmpl = f;
                break;
            }
        if (!tmpl)
            error(line, "função genérica '" + n + "' não tem versão com " + std::to_string(call->args.size()) +
                            " argumento(s)");
        return bindFunction(call, genericInstanceFor(call, tmpl));
    }
    if (FunctionDecl* f = findFunction(n, call->args.size(), line)) {
        if (!call->typeArgs.empty()) error(line, "'" + n + "' não é genérica (remova <...>)");
        return bindFunction(call, f);
    }
    error(line, "função desconhecida '" + n + "'");
}

// The instance of the generic function `tmpl` for the call's written type
// arguments, or for those its arguments give.
FunctionDecl* Semantic::genericInstanceFor(CallExpr* call, FunctionDecl* tmpl) {
    const int line = call->line;
    std::vector<Type> typeArgs;
    if (call->typeArgs.empty()) typeArgs = inferTypeArgs(tmpl, call->args, line);
    else
        for (const Type& t : call->typeArgs) typeArgs.push_back(resolveType(t, line));
    FunctionDecl* inst = genericFunctionInstance(tmpl, typeArgs, line);
    if (!inst) error(line, "função desconhecida '" + tmpl->name + "'");
    return inst;
}

// The one rule for a call whose function or method is resolved, however
// the callee was named: a free function `f(...)`, a generic instance
// `f<T>(...)` (type arguments written or inferred), a module-qualified
// function `Mod.f(...)`, `alias.f(...)` or `Mod.f<T>(...)`, a method
// through an object `o.m(...)` or `o?.m(...)` (markActorCall first) and a
// base method `base.m(...)`. It records `f`, warns when `f` is deprecated,
// checks the arguments, folds a compile-time function called with integer
// literals, and makes the call of an async function or method a task.
Type Semantic::bindFunction(CallExpr* call, FunctionDecl* f) {
    call->decl = f;
    if (f->deprecated) warnDeprecated(call->line, f, "'" + f->name + "' is deprecated");
    checkArguments(call, f);
    Type t = resolveType(f->hasReturnType ? f->returnType : voidType(), call->line);
    if (f->isCompiletime && !f->isMethod && f->returnType.kind == TypeKind::Int &&
        f->params.size() == call->args.size() &&
        std::all_of(call->args.begin(), call->args.end(),
                    [](const ExprPtr& a) { return a->exprKind() == ExprKind::IntLit; })) {
        std::vector<int64_t> values;
        for (const ExprPtr& a : call->args) values.push_back(static_cast<IntLitExpr*>(a.get())->value);
        if (std::optional<int64_t> v = evalCompiletime(f, values, 0)) {
            call->isFolded = true;
            call->foldedValue = *v;
        }
    }
    if (f->isAsync) {
        call->isAsyncCall = true;
        t = Type::makeTask(t);
    }
    return t;
}

// Arguments against parameters: each is checked with its parameter's type
// as the expected type, the out and ref rules are applied, and its type
// must suit the parameter.
void Semantic::checkArguments(CallExpr* call, FunctionDecl* f) {
    for (size_t i = 0; i < call->args.size(); ++i) {
        if (i < f->params.size()) checkArgument(call->args[i], *f->params[i], i, f->name);
        else checkExpr(call->args[i].get(), Type());
    }
}

void Semantic::checkArgument(ExprPtr& argSlot, const Param& p, size_t index, const std::string& callee) {
    Expr* arg = argSlot.get();
    const Type pt = resolveType(p.type, p.line);
    const std::string outName = p.isOut ? outDirectName(arg) : "";
    outArgName = outName;
    Type at = checkExpr(arg, pt);
    outArgName.clear();
    if (p.isRef) requireLvalue(arg, p.isOut ? "'out'" : "'ref'");
    else if (p.isOut) requireLvalue(arg, "'out'");
    if (p.isRef || p.isOut) refuseConstWrite(arg->line, arg);
    if (!outName.empty()) outAssigned.insert(outName);
    // A variable passed by reference is written as the parameter's type:
    // it must be stored the same way and hold the same range, which the
    // policy of either type may keep.
    const bool byRef = p.isRef || p.isOut;
    if (!isAssignable(pt, at) ||
        (byRef && (changesRepresentation(pt, at) || leavesPolicyRange(pt, at) || leavesPolicyRange(at, pt))))
        error(arg->line, "argumento " + std::to_string(index + 1) + " incompatível com o parâmetro '" + p.name +
                             "' de '" + callee + "'");
    if (!byRef) convertInto(argSlot, pt);
}

Type Semantic::checkMemberCall(CallExpr* call, MemberExpr* callee) {
    if (callee->isBaseAccess) return checkBaseCall(call, callee);
    const int line = call->line;
    if (!callee->object) error(line, "callee inválido");
    typeNameAllowed = true;
    Type o = checkExpr(callee->object.get(), Type());
    checkNullDeref(callee->object.get(), o, line);
    checkArenaUaf(callee->object.get(), line);
    noteLockAccess(callee->object.get(), line);
    if (o.kind == TypeKind::Class) return checkMethodCall(call, callee, o);
    if (o.kind == TypeKind::Module) return checkModuleCall(call, callee, o);
    const TypeKind k = o.kind;
    if (k == TypeKind::Enum || k == TypeKind::List || k == TypeKind::Map || k == TypeKind::Option ||
        k == TypeKind::Result || k == TypeKind::Task || k == TypeKind::Channel || k == TypeKind::Mutex ||
        k == TypeKind::Semaphore || k == TypeKind::Event || k == TypeKind::Barrier) {
        const Type t = checkBuiltinMethod(call, callee->member, o);
        checkGlobalRaceCall(call, callee->object.get(), callee->member);
        return t;
    }
    error(line, "chamada de método em tipo não-classe");
}

Type Semantic::checkMethodCall(CallExpr* call, MemberExpr* callee, const Type& receiver) {
    const int line = call->line;
    const std::string& m = callee->member;
    auto it = classes.find(receiver.name);
    if (it == classes.end()) error(line, "método '" + m + "' não encontrado em '" + receiver.name + "'");
    ClassInfo& ci = it->second;
    FunctionDecl* method = findMethod(ci, m, call->args.size(), line, &call->typeArgs);
    if (!method) error(line, "método '" + m + "' não encontrado em '" + receiver.name + "'");
    auto owner = classes.find(method->className);
    if (owner != classes.end() && !canAccessMember(owner->second, method->access))
        error(line, "método '" + m + "' de '" + receiver.name + "' não é acessível aqui (" +
                        levelWord(method->access) + ")");
    // `C.m()` names the class, not an object: only a static method has no receiver to pass.
    if (!method->isStatic && namesClass(callee->object.get()))
        error(line, "método de instância '" + m + "' chamado pelo nome da classe '" + receiver.name +
                        "'; use um objeto");
    markActorCall(call, method, receiver.name, callee->object.get());
    return bindFunction(call, method);
}

// Whether a call of `method` on an object of class `cls` runs under the
// object's lock, for every call that names a method of an object
// (`o.m(...)`, `o?.m(...)`, and `base.m(...)` with a null `object`): on an
// actor, every call of an async method, whose task may run after its
// caller has let the lock go, and every other call but those of the
// actor's own methods on `this`, which hold the lock already (through any
// other reference the lock is taken again, which its holder may). The
// object decides at run time: a holder that waits for the task lends it
// the lock (the runtime's object locks), so no caller deadlocks on its
// own actor.
void Semantic::markActorCall(CallExpr* call, const FunctionDecl* method, const std::string& cls, const Expr* object) {
    auto it = classes.find(cls);
    if (it == classes.end() || !it->second.decl->isActor || method->isStatic) return;
    const bool onThis = !object || object->exprKind() == ExprKind::This;
    const bool selfCall = currentFunction && currentFunction->className == cls && onThis;
    if (!selfCall || method->isAsync) call->isActorCall = true;
}

Type Semantic::checkBaseCall(CallExpr* call, MemberExpr* callee) {
    const int line = call->line;
    const std::string& m = callee->member;
    if (!currentFunction || currentFunction->className.empty())
        error(line, "'base.' só pode ser usado dentro de métodos de classe");
    auto c = classes.find(currentFunction->className);
    const std::string cname = currentFunction->className;
    if (c != classes.end() && c->second.baseName.empty()) error(line, "'" + cname + "' não possui classe base");
    FunctionDecl* method = nullptr;
    if (c != classes.end())
        if (auto b = classes.find(c->second.baseName); b != classes.end())
            method = findMethod(b->second, m, call->args.size(), line, nullptr);
    if (!method) error(line, "método '" + m + "' não encontrado na base de '" + cname + "'");
    auto owner = classes.find(method->className);
    if (owner != classes.end() && !canAccessMember(owner->second, method->access))
        error(line, "método '" + m + "' da base não é acessível aqui (" + levelWord(method->access) + ")");
    call->isImplicitMethodCall = true;
    if (!method->isStatic) captureThis(line); // the receiver is this
    markActorCall(call, method, cname, nullptr);
    return bindFunction(call, method);
}

Type Semantic::checkModuleCall(CallExpr* call, MemberExpr* callee, const Type& module) {
    const int line = call->line;
    FunctionDecl* f = moduleFunction(module.name, callee->member, call->args.size(), line);
    if (!f) {
        if (module.name == "std" || module.name.rfind("std.", 0) == 0)
            if (std::optional<Type> t = checkStdModuleCall(call, callee->member)) return *t;
        error(line, "função '" + callee->member + "' não existe no módulo '" + module.name + "'");
    }
    call->isModuleCall = true;
    return bindFunction(call, f->typeParams.empty() ? f : genericInstanceFor(call, f));
}

Type Semantic::checkFuncCall(CallExpr* call, const Type& fnType) {
    const int line = call->line;
    if (fnType.args.size() != call->args.size())
        error(line, "lambda espera " + std::to_string(fnType.args.size()) + " argumento(s), recebeu " +
                        std::to_string(call->args.size()));
    if (!call->typeArgs.empty()) error(line, "chamada de lambda não aceita argumentos de tipo <...>");
    for (size_t i = 0; i < call->args.size(); ++i) {
        const Type p = resolveType(fnType.args[i], line);
        if (!checkInto(call->args[i], p))
            error(call->args[i]->line, "argumento " + std::to_string(i + 1) + " incompatível: esperado '" +
                                           typeName(p, this) + "'");
    }
    call->isIndirect = true;
    call->calleeType = fnType;
    Type r = fnType.elem ? resolveType(*fnType.elem, line) : voidType();
    call->type = r;
    return r;
}

} // namespace zelk
