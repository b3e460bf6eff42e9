// Semantic analysis: generic instantiation. Takes a generic function, method
// or class with concrete type arguments and gives its copy: named, cached
// once per key, queued for checking; class instances get their base
// instance, layout, methods, constructors, properties and derived helpers.
// Also infers the type arguments of a generic call from its arguments.
#include "semantic/clone.h"
#include "semantic/written_names.h"

namespace zelk {

namespace {

// Instantiation that feeds on itself (a generic naming itself with a larger
// argument) is stopped by these two bounds instead of running forever. Only
// instances count: a program may declare any number of ordinary classes.
constexpr size_t kMaxInstanceKey = 1024;
constexpr size_t kMaxInstances = 50000;
// Instances made while making another (a base instance, a field's type)
// nest this deep at most.
constexpr int kMaxInstanceDepth = 200;

bool isMainModule(const std::string& m) { return m.empty() || m == "main"; }

// The main module's instances keep their plain names; another module's carry
// its name, so same-named generics of two modules never share an instance.
std::string modulePrefix(const std::string& module) {
    return isMainModule(module) ? "" : labelSafe(module) + ".";
}

std::string joinNames(const std::vector<TypeParam>& params) {
    std::string s;
    for (size_t i = 0; i < params.size(); ++i) s += (i ? "," : "") + params[i].name;
    return s;
}

} // namespace

bool mentionsTypeParam(const Type& t) {
    if (t.kind == TypeKind::TypeParam) return true;
    if ((t.elem && mentionsTypeParam(*t.elem)) || (t.elem2 && mentionsTypeParam(*t.elem2))) return true;
    for (const Type& a : t.args)
        if (mentionsTypeParam(a)) return true;
    for (const Type& e : t.elems)
        if (mentionsTypeParam(e)) return true;
    return false;
}

// `shown` names the instance as the program writes it, never by its key or
// the label-safe name that stands for it in the program.
void Semantic::limitInstances(const std::string& key, int line, const std::string& shown) {
    if (key.size() > kMaxInstanceKey || instanceCache.size() + classInstanceCount > kMaxInstances)
        error(line, "limite de instâncias genéricas excedido em '" + shown.substr(0, 80) +
                        "' (instanciação recursiva sem fim?)");
}

FunctionDecl* Semantic::genericFunctionInstance(FunctionDecl* generic, const std::vector<Type>& typeArgs,
                                                int line) {
    const std::string& name = generic->name;
    if (typeArgs.size() != generic->typeParams.size())
        error(line, "'" + name + "' espera " + std::to_string(generic->typeParams.size()) +
                        " argumento(s) de tipo, veio " + std::to_string(typeArgs.size()));
    checkConstraints(generic, typeArgs, line);
    const std::string args = argsKey(typeArgs);
    // Module and arity tell apart the templates that share a name.
    const std::string qualified =
        (isMainModule(generic->moduleName) ? std::string("main") : generic->moduleName) + "." + name;
    const std::string key = qualified + "/" + std::to_string(generic->params.size()) + "[" + args + "]";
    if (auto it = instanceCache.find(key); it != instanceCache.end()) return it->second;
    limitInstances(key, line, shownInstance(qualified, typeArgs));
    TypeSubst subst;
    for (size_t i = 0; i < typeArgs.size(); ++i) subst[generic->typeParams[i].name] = typeArgs[i];
    std::unique_ptr<FunctionDecl> copy = cloneFunction(*generic, subst);
    copy->className.clear();
    copy->isMethod = false;
    copy->name = modulePrefix(generic->moduleName) + name + labelSafe("[" + args + "]");
    copy->instanceOf = generic->instanceOf ? generic->instanceOf : generic;
    copy->typeArgs = typeArgs;
    FunctionDecl* raw = copy.get();
    instanceCache[key] = raw;
    ownedDecls.push_back(std::move(copy));
    pendingInstances.push_back(raw);
    return raw;
}

FunctionDecl* Semantic::methodInstance(FunctionDecl* method, const std::string& className,
                                       const std::vector<std::pair<std::string, Type>>& classBindings,
                                       const std::vector<Type>& methodTypeArgs, int line) {
    const std::string& name = method->name;
    if (methodTypeArgs.size() != method->typeParams.size())
        error(line, "método '" + name + "' espera " + std::to_string(method->typeParams.size()) +
                        " argumento(s) de tipo (" + joinNames(method->typeParams) + "), veio " +
                        std::to_string(methodTypeArgs.size()));
    checkConstraints(method, methodTypeArgs, line);
    // The arity tells apart overloads (and constructors) of one name.
    std::string key = name + "/" + std::to_string(method->params.size()) + "@" + className + "#";
    for (const auto& [param, type] : classBindings) key += param + "=" + typeKey(type) + ";";
    const std::string own = argsKey(methodTypeArgs);
    key += "|" + own;
    if (auto it = instanceCache.find(key); it != instanceCache.end()) return it->second;
    limitInstances(key, line, displayName(className, this) + "." + shownInstance(name, methodTypeArgs));
    TypeSubst subst;
    for (const auto& [param, type] : classBindings) subst[param] = type;
    for (size_t i = 0; i < methodTypeArgs.size(); ++i) subst[method->typeParams[i].name] = methodTypeArgs[i];
    std::unique_ptr<FunctionDecl> copy = cloneFunction(*method, subst);
    copy->className = className;
    copy->isMethod = true;
    if (!methodTypeArgs.empty()) copy->name = name + labelSafe("[" + own + "]");
    copy->instanceOf = method->instanceOf ? method->instanceOf : method;
    copy->typeArgs = methodTypeArgs;
    FunctionDecl* raw = copy.get();
    instanceCache[key] = raw;
    ownedDecls.push_back(std::move(copy));
    pendingInstances.push_back(raw);
    // A generic method is dispatched for each list of its own arguments on
    // its own: the overrides below get their copies (copyGenericOverrides).
    if (auto owner = classes.find(className); owner != classes.end() && !methodTypeArgs.empty()) {
        owner->second.methodCopies.push_back(raw);
        if (!owner->second.decl->isStruct) countSlot(raw->name, raw->params.size());
    }
    return raw;
}

// An instance may be asked for while registration has not reached its
// generic yet: the generic's bases, members and properties are settled
// first, in the generic's own module.
void Semantic::completeGeneric(ClassInfo& generic) {
    const std::string savedModule = currentModule, savedFile = currentFile;
    validateClassHead(generic);
    validateClassBody(generic);
    currentModule = savedModule;
    currentFile = savedFile;
}

// Gives null for arguments that still name type parameters: such a type is
// written inside a generic template, which is never checked or emitted;
// each instance of the template resolves its own concrete copy.
ClassInfo* Semantic::instantiateClassInfo(const std::string& genericName, const std::vector<Type>& typeArgs,
                                          int line) {
    for (const Type& a : typeArgs)
        if (mentionsTypeParam(a)) return nullptr;
    const std::string mangled = mangleClassName(genericName, typeArgs);
    if (auto it = classes.find(mangled); it != classes.end()) return &it->second;
    auto found = classes.find(genericName);
    if (found == classes.end()) error(line, "tipo desconhecido '" + genericName + "'");
    ClassInfo& generic = found->second;
    const ClassDecl* decl = generic.decl;
    if (!generic.isGeneric) error(line, "'" + decl->name + "' não é classe genérica");
    if (typeArgs.size() != generic.typeParamNames.size())
        error(line, "'" + decl->name + "' espera " + std::to_string(generic.typeParamNames.size()) +
                        " argumento(s) de tipo, veio " + std::to_string(typeArgs.size()));
    checkTypeArgs(decl->typeParams, typeArgs, line);
    // Spelled only for the message: an instance nested deep has a long name.
    if (mangled.size() > kMaxInstanceKey || instanceCache.size() + classInstanceCount > kMaxInstances ||
        instanceDepth >= kMaxInstanceDepth)
        limitInstances(std::string(kMaxInstanceKey + 1, ' '), line, shownInstance(genericName, typeArgs));
    struct Nesting {
        int& depth;
        explicit Nesting(int& d) : depth(d) { ++depth; }
        ~Nesting() { --depth; }
    } nesting(instanceDepth);
    completeGeneric(generic);

    ClassInfo fresh;
    fresh.decl = generic.decl;
    fresh.baseName = generic.baseName;
    // From the declaration: the generic's record may still be filling when
    // one of its own fields names this instance.
    fresh.derives = decl->derives;
    fresh.typeParamNames = generic.typeParamNames;
    fresh.typeArgs = typeArgs;
    fresh.genericOrigin = genericName;
    fresh.isInstance = true;
    fresh.hasVirtuals = !decl->isStruct;
    fresh.laidOut = true;
    fresh.layingOut = true; // its fields wait for its base's layout
    // Stored before anything else is resolved, so that a field, method or
    // property naming this very instance finds it instead of recursing.
    ClassInfo& inst = classes.emplace(mangled, std::move(fresh)).first->second;
    ++classInstanceCount;
    // Members are resolved, and their errors reported, in the generic's file.
    const std::string savedModule = currentModule, savedFile = currentFile;
    currentModule = decl->moduleName;
    currentFile = decl->sourceFile;
    instantiateMembers(inst, generic, mangled, line);
    currentModule = savedModule;
    currentFile = savedFile;
    return &inst;
}

// The base instance, interface arguments, then methods, constructors and
// properties copied for the instance's arguments; the fields last, after
// the base's.
void Semantic::instantiateMembers(ClassInfo& inst, const ClassInfo& generic, const std::string& name, int line) {
    const ClassDecl* decl = inst.decl;
    TypeSubst subst;
    std::vector<std::pair<std::string, Type>> bindings;
    for (size_t i = 0; i < inst.typeParamNames.size(); ++i) {
        subst[inst.typeParamNames[i]] = inst.typeArgs[i];
        bindings.emplace_back(inst.typeParamNames[i], inst.typeArgs[i]);
    }
    instantiateBase(inst, generic, subst, line);
    const auto& written = generic.baseTypeArgs.empty() ? decl->baseTypeArgs : generic.baseTypeArgs;
    for (const std::vector<Type>& args : written) {
        std::vector<Type> out;
        for (const Type& t : args) out.push_back(substType(t, subst));
        inst.baseTypeArgs.push_back(std::move(out));
    }
    // From the declaration: the generic's own lists may still be filling when
    // one of its fields names an instance of it.
    for (const auto& m : decl->methods) {
        if (m->isConstructor) inst.constructors.push_back(methodInstance(m.get(), name, bindings, {}, line));
        else if (m->typeParams.empty()) inst.methods.push_back(methodInstance(m.get(), name, bindings, {}, line));
    }
    // The generic registers its properties after its layout, which may be
    // what made this instance: then they are copied once registered.
    if (propertiesRegistered.count(&generic)) instantiateProperties(inst, generic, line);
    else propertyWaiters[&generic].push_back({&inst, line});
    finishInstanceLayout(inst);
}

void Semantic::instantiateProperties(ClassInfo& inst, const ClassInfo& generic, int line) {
    const std::string savedModule = currentModule, savedFile = currentFile;
    currentModule = inst.decl->moduleName;
    currentFile = inst.decl->sourceFile;
    const std::string name = mangleClassName(inst.genericOrigin, inst.typeArgs);
    TypeSubst subst;
    std::vector<std::pair<std::string, Type>> bindings;
    for (size_t i = 0; i < inst.typeParamNames.size() && i < inst.typeArgs.size(); ++i) {
        subst[inst.typeParamNames[i]] = inst.typeArgs[i];
        bindings.emplace_back(inst.typeParamNames[i], inst.typeArgs[i]);
    }
    for (const auto& [prop, info] : generic.properties) {
        PropInfo copy;
        copy.type = resolveType(substType(info.type, subst), line);
        copy.access = info.access;
        if (info.getter) copy.getter = methodInstance(info.getter, name, bindings, {}, line);
        if (info.setter) copy.setter = methodInstance(info.setter, name, bindings, {}, line);
        inst.properties[prop] = copy;
    }
    currentModule = savedModule;
    currentFile = savedFile;
}

// Called once a generic's properties are registered.
void Semantic::releasePropertyWaiters(const ClassInfo& generic) {
    propertiesRegistered.insert(&generic);
    auto it = propertyWaiters.find(&generic);
    if (it == propertyWaiters.end()) return;
    std::vector<std::pair<ClassInfo*, int>> waiting = std::move(it->second);
    propertyWaiters.erase(it);
    for (const auto& [inst, line] : waiting) instantiateProperties(*inst, generic, line);
}

// A generic base class with arguments: refused when they do not fit; any
// class but a generic one derives from the base's instance at once.
void Semantic::settleBaseClass(ClassInfo& ci, const std::string& written) {
    const int line = ci.decl->line;
    const ClassInfo& base = classes.at(ci.baseName);
    if (!base.isGeneric) {
        if (!ci.baseClassArgs.empty())
            error(line, "'" + written + "' não é classe genérica (não aceita <...>)");
        return;
    }
    if (ci.baseClassArgs.size() != base.typeParamNames.size())
        error(line, "'" + written + "' espera " + std::to_string(base.typeParamNames.size()) +
                        " argumento(s) de tipo, veio " + std::to_string(ci.baseClassArgs.size()));
    // Until the base instance is known this class cannot be laid out: a
    // layout asked for meanwhile is refused, an instance deriving from it
    // waits.
    const bool settling = !ci.isGeneric;
    if (settling) ci.layingOut = true;
    std::vector<Type> args;
    for (const Type& a : ci.baseClassArgs) {
        Type r = resolveType(a, line);
        if (r.kind == TypeKind::Void) error(line, "argumento de tipo inválido (void) para '" + written + "'");
        args.push_back(std::move(r));
    }
    if (!settling) return; // each instance derives from its own base instance
    const std::string origin = ci.baseName;
    if (instantiateClassInfo(origin, args, line)) {
        ci.baseName = mangleClassName(origin, args);
        ci.baseClassArgs = std::move(args);
    }
    ci.layingOut = false;
}

// The instance of a generic base for this instance's arguments: `Derived<int>`
// of `Derived<T> : Base<T>` derives from `Base<int>`.
void Semantic::instantiateBase(ClassInfo& inst, const ClassInfo& generic, const TypeSubst& subst, int line) {
    if (generic.baseName.empty() || generic.baseClassArgs.empty()) return;
    const std::string origin = generic.baseName;
    const std::vector<Type> written = generic.baseClassArgs;
    std::vector<Type> args;
    for (const Type& a : written) args.push_back(resolveType(substType(a, subst), line));
    if (!instantiateClassInfo(origin, args, line)) return;
    inst.baseName = mangleClassName(origin, args);
    inst.baseClassArgs = std::move(args);
}

// The fields start after the base's; a base still being laid out (its own
// fields name this instance) takes the instance along when it is done.
void Semantic::finishInstanceLayout(ClassInfo& inst) {
    ClassInfo* base = nullptr;
    if (!inst.decl->isStruct && !inst.baseName.empty())
        if (auto it = classes.find(inst.baseName); it != classes.end()) base = &it->second;
    if (base && !base->laidOut && !base->layingOut) layoutClass(*base);
    if (base && base->layingOut) {
        layoutWaiters[base].push_back(&inst);
        return;
    }
    layoutInstance(inst);
}

void Semantic::layoutInstance(ClassInfo& inst) {
    const ClassDecl* decl = inst.decl;
    const std::string savedModule = currentModule, savedFile = currentFile;
    currentModule = decl->moduleName;
    currentFile = decl->sourceFile;
    TypeSubst subst;
    for (size_t i = 0; i < inst.typeParamNames.size() && i < inst.typeArgs.size(); ++i)
        subst[inst.typeParamNames[i]] = inst.typeArgs[i];
    int32_t start = decl->isStruct ? 0 : 8;
    if (!decl->isStruct && !inst.baseName.empty())
        if (auto base = classes.find(inst.baseName); base != classes.end()) start = base->second.size;
    const int32_t end = layoutFields(inst, start, &subst);
    inst.size = end < 8 ? 8 : end;
    inst.layingOut = false;
    if (!inst.derives.empty()) synthDerivedHelpers(inst, true);
    currentModule = savedModule;
    currentFile = savedFile;
    releaseLayoutWaiters(inst);
}

void Semantic::releaseLayoutWaiters(const ClassInfo& base) {
    auto it = layoutWaiters.find(&base);
    if (it == layoutWaiters.end()) return;
    std::vector<ClassInfo*> waiting = std::move(it->second);
    layoutWaiters.erase(it);
    for (ClassInfo* w : waiting) layoutInstance(*w);
}

// ---- type-argument inference ----

namespace {

// Binds type parameters by matching a parameter's written type against an
// argument's type; the parameter type drives, mismatches are left to the
// argument check of the call.
struct Unifier {
    Semantic& sem;
    TypeSubst& bindings;
    int line;

    void unify(const Type& p, const Type& a) {
        switch (p.kind) {
        case TypeKind::TypeParam: {
            auto it = bindings.find(p.name);
            if (it == bindings.end()) bindings[p.name] = a;
            else if (!(it->second == a)) sem.error(line, "inferência inconsistente para '" + p.name + "'");
            return;
        }
        case TypeKind::Class:
            if (a.kind == TypeKind::Class) {
                const std::vector<Type>& args = argsOf(a);
                for (size_t i = 0; i < p.args.size() && i < args.size(); ++i) unify(p.args[i], args[i]);
            }
            return;
        case TypeKind::List:
        case TypeKind::Option:
            if (a.kind == p.kind && p.elem && a.elem) unify(*p.elem, *a.elem);
            return;
        case TypeKind::Result:
            if (a.kind != TypeKind::Result) return;
            if (p.elem && a.elem) unify(*p.elem, *a.elem);
            if (p.elem2 && a.elem2) unify(*p.elem2, *a.elem2);
            return;
        case TypeKind::Void:
        case TypeKind::Int:
        case TypeKind::UInt:
        case TypeKind::Float:
        case TypeKind::Bool:
        case TypeKind::Char:
        case TypeKind::String:
        case TypeKind::Ptr:
        case TypeKind::Enum:
        case TypeKind::Array:
        case TypeKind::Map:
        case TypeKind::Tuple:
        case TypeKind::Literal:
        case TypeKind::Module:
        case TypeKind::Task:
        case TypeKind::Channel:
        case TypeKind::Mutex:
        case TypeKind::Semaphore:
        case TypeKind::Event:
        case TypeKind::Barrier:
        case TypeKind::Func:
        case TypeKind::Unresolved: return;
        }
    }

    // A resolved instance carries its arguments in its class record, not in
    // the type; `Box<T>` against `Box<int>` still binds T.
    const std::vector<Type>& argsOf(const Type& a) const {
        if (a.args.empty())
            if (auto it = sem.classes.find(a.name); it != sem.classes.end() && it->second.isInstance)
                return it->second.typeArgs;
        return a.args;
    }
};

} // namespace

std::vector<Type> Semantic::inferTypeArgs(FunctionDecl* fn, const std::vector<ExprPtr>& args, int line) {
    const std::string& f = fn->name;
    if (fn->params.size() != args.size())
        error(line, "esperava " + std::to_string(fn->params.size()) + " argumento(s) em '" + f + "', veio " +
                        std::to_string(args.size()));
    TypeSubst bindings;
    Unifier u{*this, bindings, line};
    for (size_t i = 0; i < args.size(); ++i) {
        Expr* arg = args[i].get();
        Type a = arg->type;
        if (a.kind == TypeKind::Unresolved) {
            if (arg->exprKind() == ExprKind::OptCtor)
                error(line, "não foi possível inferir os tipos de '" + f + "' (Some/Ok sem tipo): informe-os "
                            "explicitamente, ex.: '" + f + "<int>(...)'");
            a = checkExpr(arg, Type());
        }
        u.unify(fn->params[i]->type, a);
    }
    std::vector<Type> out;
    for (const TypeParam& tp : fn->typeParams) {
        auto it = bindings.find(tp.name);
        if (it == bindings.end())
            error(line, "não foi possível inferir o tipo paramétrico '" + tp.name + "' — informe os argumentos "
                        "de tipo explicitamente: '" + f + "<...>(...)'");
        out.push_back(it->second);
    }
    return out;
}

} // namespace zelk
