// Semantic analysis: declaration registration. Enters every class, enum,
// alias, function and global of the program into the analyser's tables in
// fixed passes, before any body is checked, then validates the classes and
// enumerations (validate.cpp).
#include "semantic/semantic.h"

namespace zelk {

namespace {

bool isSyncKind(TypeKind k) {
    return k == TypeKind::Mutex || k == TypeKind::Semaphore || k == TypeKind::Event ||
           k == TypeKind::Barrier;
}

} // namespace

void Semantic::enterDecl(const Decl* d) {
    currentModule = d->moduleName;
    currentFile = d->sourceFile;
}

void Semantic::registerDeclarations() {
    pushScope(); // the global scope stays for the whole analysis
    for (const DeclPtr& d : program->decls) {
        if (!d) continue;
        enterDecl(d.get());
        switch (d->declKind()) {
        case DeclKind::Class: registerClass(static_cast<ClassDecl*>(d.get())); break;
        case DeclKind::Enum: registerEnum(static_cast<EnumDecl*>(d.get())); break;
        case DeclKind::Using: registerUsing(static_cast<UsingDecl*>(d.get())); break;
        case DeclKind::Function:
        case DeclKind::Var:
        case DeclKind::Module:
        case DeclKind::Import:
        case DeclKind::Property:
        case DeclKind::Specialize:
        case DeclKind::Reflect: break;
        }
    }
    for (const DeclPtr& d : program->decls) {
        if (!d) continue;
        enterDecl(d.get());
        switch (d->declKind()) {
        case DeclKind::Function: registerFunction(static_cast<FunctionDecl*>(d.get())); break;
        case DeclKind::Var: registerGlobal(static_cast<VarDecl*>(d.get())); break;
        case DeclKind::Class:
        case DeclKind::Enum:
        case DeclKind::Module:
        case DeclKind::Import:
        case DeclKind::Using:
        case DeclKind::Property:
        case DeclKind::Specialize:
        case DeclKind::Reflect: break;
        }
    }
    // Passes 3 to 5. Class instances made while validating enter `classes`
    // and are visited when their name sorts after the current one.
    for (auto it = classes.begin(); it != classes.end(); ++it) validateClassHead(it->second);
    for (auto it = classes.begin(); it != classes.end(); ++it) validateClassBody(it->second);
    // Instances are checked once complete, after every function (analyze).
    for (auto it = classes.begin(); it != classes.end(); ++it)
        if (!it->second.isInstance) checkConformance(it->second);
    for (auto it = classes.begin(); it != classes.end(); ++it)
        if (!it->second.isInstance) checkOverrides(it->second);
    for (auto& [name, e] : enums) validateEnum(e);
    for (VarDecl* v : pendingGlobalInits) {
        enterDecl(v);
        checkGlobalInitializer(v);
    }
    pendingGlobalInits.clear();
    currentFile.clear();
}

void Semantic::declareTypeName(const std::string& name, SymbolKind kind, const Type& type) {
    Scope& global = scopes.front();
    if (global.has(name)) return;
    SymbolInfo s;
    s.kind = kind;
    s.name = name;
    Scope::Entry& entry = global.entries[name];
    entry.info = s;
    entry.type = type;
}

void Semantic::registerClass(ClassDecl* c) {
    const std::string q = canonicalType(c->name, c->line);
    if (classes.count(q)) error(c->line, "classe '" + c->name + "' duplicada");
    ClassInfo ci;
    ci.decl = c;
    for (const TypeParam& tp : c->typeParams) {
        if (!c->isInterface && tp.variance != 0)
            error(c->line, "variância (in/out) só é permitida em interfaces ('" + tp.name + "' em '" +
                               c->name + "')");
        ci.typeParamNames.push_back(tp.name);
    }
    ci.isGeneric = !c->typeParams.empty();
    ci.derives = c->derives; // known before any class is validated: a field's struct may sort later
    const bool generic = ci.isGeneric;
    classes.emplace(q, std::move(ci));
    classesByShortName[c->name].push_back(q);
    for (const auto& m : c->methods) {
        m->className = q;
        if (!generic && m->typeParams.empty()) functions.push_back({m.get(), "", c->moduleName});
    }
    declareTypeName(c->name, SymbolKind::Class, Type::makeClass(q));
    // Enums declared in the class are named through it ("Class.Enum").
    for (const auto& e : c->nestedEnums) {
        e->moduleName = c->moduleName;
        e->sourceFile = c->sourceFile;
        const std::string eq = q.substr(0, q.size() - c->name.size()) + e->name;
        if (enums.count(eq)) error(e->line, "enum '" + e->name + "' duplicado");
        enums[eq] = e.get();
        enumsByShortName[e->name].push_back(eq);
    }
}

void Semantic::registerEnum(EnumDecl* e) {
    const std::string q = canonicalType(e->name, e->line);
    if (enums.count(q)) error(e->line, "enum '" + e->name + "' duplicado");
    enums[q] = e;
    enumsByShortName[e->name].push_back(q);
    Type t;
    t.kind = TypeKind::Enum;
    t.name = q;
    declareTypeName(e->name, SymbolKind::Enum, t);
}

void Semantic::registerUsing(UsingDecl* u) {
    if (u->isReexport) {
        const std::string key = (currentModule.empty() ? "main" : currentModule) + "." + u->alias;
        if (reexports.count(key)) error(u->line, "reexportação duplicada de '" + u->alias + "'");
        reexports[key] = u->target.name;
        return;
    }
    if (typeAliases.count(u->alias)) error(u->line, "alias '" + u->alias + "' já definido");
    typeAliases[u->alias] = u->target;
}

void Semantic::registerFunction(FunctionDecl* f) {
    if (!f->isExtern && !f->typeParams.empty() && !f->isMethod) {
        for (const TypeParam& tp : f->typeParams)
            if (tp.variance != 0)
                error(f->line, "variância (in/out) só é permitida em interfaces ('" + tp.name + "' em '" +
                                   f->name + "')");
        genericFunctions[f->name].push_back(f);
        return;
    }
    if (f->isExtern && f->name == "Main") error(f->line, "função extern não pode se chamar 'Main'");
    for (const FunctionDecl* g : overloads[f->name]) {
        if (g->params.size() != f->params.size()) continue;
        if (g->access != Access::Internal || visibleFrom(g->moduleName, g->sourceFile, g->access))
            error(f->line, "função '" + f->name + "' com " + std::to_string(f->params.size()) +
                               " parâmetro(s) já declarada (overload exige aridades distintas)");
    }
    functions.push_back({f, "", f->moduleName});
    overloads[f->name].push_back(f);
    f->isEntryPoint = f->name == "Main" && !f->isMethod;
}

namespace {

// The initialiser of `v` becomes the integer literal `value` of type `t`,
// on the old initialiser's line.
void foldInitializer(VarDecl* v, int64_t value, const Type& t) {
    auto lit = std::make_unique<IntLitExpr>();
    lit->line = v->init->line;
    lit->value = value;
    lit->type = t;
    v->init = std::move(lit);
}

} // namespace

void Semantic::registerGlobal(VarDecl* v) {
    const int line = v->line;
    Type t = resolveType(v->type, line);
    v->type = t;
    if (isSyncKind(t.kind))
        error(line, "primitiva de sincronização não pode ser global: crie a variável localmente (a "
                    "inicialização roda no ponto da declaração)");
    switch (v->storage) {
    case StoragePolicy::ThreadLocal:
        if (v->isAtomic)
            warn(line, "combinar 'atomic' com 'threadlocal' tem semântica de RMW por thread; "
                       "comportamento pode surpreender");
        if (v->init)
            warn(line, "'threadlocal' com inicializador tem suporte limitado (inicializador ignorado, "
                       "bloco da thread inicializado zerado)");
        break;
    case StoragePolicy::Auto:
    case StoragePolicy::Stack:
    case StoragePolicy::Shared: break;
    case StoragePolicy::Heap:
    case StoragePolicy::Arena:
    case StoragePolicy::Pool:
        error(line, std::string("política '") + storagePolicyName(v->storage) +
                        "' não se aplica a variáveis globais (globais vivem em .data)");
    }
    validateAtomicDecl(line, t, v->isAtomic);
    Scope& global = scopes.front();
    if (global.has(v->name))
        error(line, "global '" + v->name + "' definida em mais de um módulo; use nome qualificado (ex.: '" +
                        currentModule + "." + v->name + "')");
    SymbolInfo s;
    s.kind = SymbolKind::Global;
    s.name = v->name;
    s.symbol = ".Lg_" + v->name;
    s.isAtomic = v->isAtomic;
    s.atomicUpdate = atomicUpdatePlace(SymbolKind::Global, v->storage, t, v->isAtomic);
    Scope::Entry& entry = global.entries[v->name];
    entry.info = s;
    entry.policy = v->storage;
    entry.isConst = v->isConst;
    entry.global = v;
    globals.push_back(v);
    global.entries[v->name].type = t;
    if (!v->init) return;
    // A constant is checked and folded now (types and other constants use
    // it); any other initialiser once the classes are complete, since it may
    // create objects and call methods, inherited ones too.
    if (v->isConst) checkGlobalInitializer(v);
    else pendingGlobalInits.push_back(v);
}

// Checked like a local initialiser: against the declared type, or giving the
// type of a `var` global.
void Semantic::checkGlobalInitializer(VarDecl* v) {
    checkInitializer(v, v->isVar ? Type() : v->type);
    const Type& t = v->type;
    if (v->init && !v->isVar) convertIntoPolicy(v->init, t);
    scopes.front().entries[v->name].type = t;
    if (v->isConst && (t.kind == TypeKind::Int || t.kind == TypeKind::UInt)) {
        std::map<std::string, int64_t> env;
        if (std::optional<int64_t> value = evalCtExpr(v->init.get(), env, 0)) foldInitializer(v, *value, t);
    }
}

namespace {

// The forms both back ends write as a global's data word.
bool dataWordInit(const Expr* e) {
    if (Type literal; literalType(e, literal)) return true;
    switch (e->exprKind()) {
    case ExprKind::Member: {
        const auto* m = static_cast<const MemberExpr*>(e);
        if (m->isEnumConst || m->isConstMember) return true;
        break;
    }
    case ExprKind::Unary: {
        const auto* u = static_cast<const UnaryExpr*>(e);
        if (u->op == UnaryOp::Neg && u->operand && u->operand->exprKind() == ExprKind::FloatLit) return true;
        break;
    }
    default: break;
    }
    return constIntOf(e).has_value();
}

// A literal of the fixed-array type `t` both back ends write as data:
// every element a number, a float or a string literal, nested literals
// likewise; a floating element must be written as one (an integer is
// converted when assigned).
bool dataArrayInit(const Expr* e, const Type& t) {
    if (e->exprKind() != ExprKind::ArrayLit || !t.elem) return false;
    const Type& elem = *t.elem;
    for (const ExprPtr& el : static_cast<const ArrayLitExpr*>(e)->elements) {
        if (!el) continue;
        const ExprKind k = el->exprKind();
        bool data = k == ExprKind::FloatLit;
        if (k == ExprKind::ArrayLit) data = dataArrayInit(el.get(), elem);
        else if (elem.kind != TypeKind::Float) data = data || k == ExprKind::StringLit || constIntOf(el.get());
        if (!data) return false;
    }
    return true;
}

} // namespace

// After checking, when the interpreter knows every function. Threadlocal
// initialisers stay ignored.
void Semantic::markRunTimeGlobals() {
    for (VarDecl* g : globals) {
        if (g->storage == StoragePolicy::ThreadLocal) continue;
        if (!g->init) {
            // A struct starts as a zeroed block of its own, made at start-up,
            // and so does a cell or tuple whose zero word is no value.
            g->initAtRunTime = isStructType(g->type) || startCellBytes(g->type) > 0;
            continue;
        }
        const TypeKind k = g->type.kind;
        if (k == TypeKind::Array) {
            g->initAtRunTime = !dataArrayInit(g->init.get(), g->type);
            continue;
        }
        if (k != TypeKind::List && k != TypeKind::Map) {
            if (dataWordInit(g->init.get())) continue;
            // What the interpreter evaluates becomes the literal the back
            // ends write.
            std::map<std::string, int64_t> env;
            const std::optional<int64_t> value =
                k == TypeKind::Int || k == TypeKind::UInt ? evalCtExpr(g->init.get(), env, 0) : std::nullopt;
            if (value) {
                foldInitializer(g, *value, g->type);
                continue;
            }
        }
        g->initAtRunTime = true;
    }
}

} // namespace zelk
