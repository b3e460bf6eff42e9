// Semantic analysis: what a name written alone means. `nameMeaning` is the
// one home of the rule; the identifier check applies it and writes the
// resolution into the node, which the lowering, both back ends, the
// language server and the debug adapter read.
//
// A bare name N, in a function of module M, is the first of:
//  1. a local, pattern binding, parameter or compile-time constant of an
//     enclosing scope, innermost first;
//  2. a class, struct, interface, actor or enumeration written N (inside a
//     module that declares one, its own; elsewhere the only one visible);
//  3. in an instance method, a field of `this` that the method may reach
//     (its class's own, then each base's; a struct's own) or a property,
//     when a global named N exists too: a field is never another global;
//  4. a global of M;
//  5. a global of another module, unless it is private (reached only from
//     its module) or internal (only from its module or file);
//  6. a module name or alias, or the first part of a dotted module name;
//  7. a `using` alias;
//  8. in an instance method, a field or property of `this` (step 3 without
//     a global of the name; a field the method may not reach is refused).
// A global of another module that M may not name gives its own refusal;
// anything else is unknown. Step 8 stays after 6 and 7 so that a field
// named like a module or an alias leaves the module or alias meant, as it
// always was. In a task body the fields of `this` are out of reach: a name
// that means one is refused there.
#include <utility>

#include "semantic/semantic.h"

namespace zelk {

namespace {

bool reachesGlobal(const VarDecl* v, const std::string& module, const std::string& file) {
    if (v->moduleName == module) return true;
    switch (v->access) {
    case Access::Public:
    case Access::Protected: return true;
    case Access::Private: return false;
    case Access::Internal: return v->sourceFile == file;
    }
    return false;
}

} // namespace

bool Semantic::globalReachable(const VarDecl* v) const { return reachesGlobal(v, currentModule, currentFile); }

// Reads the tables only; the class queries it shares with the checks take
// their records as writable.
Semantic::NameMeaning Semantic::nameMeaning(const std::string& name) const {
    auto& sem = const_cast<Semantic&>(*this);
    NameMeaning m;
    // Step 1: every scope but the outermost, which holds the program's names.
    for (size_t i = scopes.size(); i-- > 1;) {
        auto it = scopes[i].entries.find(name);
        if (it == scopes[i].entries.end()) continue;
        m.kind = NameMeaning::Scoped;
        m.entry = &it->second;
        m.scopeIndex = i;
        return m;
    }
    const Scope::Entry* outer = nullptr;
    if (!scopes.empty())
        if (auto it = scopes.front().entries.find(name); it != scopes.front().entries.end()) outer = &it->second;
    if (outer && outer->info.kind != SymbolKind::Global) {
        const bool type = outer->info.kind == SymbolKind::Class || outer->info.kind == SymbolKind::Enum;
        m.kind = type ? NameMeaning::TypeName : NameMeaning::Scoped;
        m.entry = outer;
        return m;
    }
    ClassInfo* self = nullptr;
    if (currentFunction && currentFunction->isMethod && !currentFunction->isStatic)
        if (auto it = sem.classes.find(currentFunction->className); it != sem.classes.end()) self = &it->second;
    if (self && outer) {
        if (ClassInfo* owner = sem.findFieldOwner(*self, name)) {
            auto acc = owner->fieldAccess.find(name);
            if (canAccessMember(*owner, acc == owner->fieldAccess.end() ? Access::Public : acc->second)) {
                m.kind = NameMeaning::Member;
                m.owner = self;
                return m;
            }
        } else if (sem.findProperty(*self, name)) {
            m.kind = NameMeaning::Member;
            m.owner = self;
            return m;
        }
    }
    if (outer) {
        m.entry = outer;
        m.kind = globalReachable(outer->global) ? NameMeaning::Global : NameMeaning::HiddenGlobal;
        if (m.kind == NameMeaning::Global) return m;
    }
    if (std::string key = moduleKey(name); !key.empty()) {
        m.kind = NameMeaning::Module;
        m.module = key;
        return m;
    }
    if (isModulePrefix(name)) {
        m.kind = NameMeaning::Module;
        m.module = name;
        return m;
    }
    if (typeAliases.count(name)) {
        m.kind = NameMeaning::Alias;
        return m;
    }
    if (self && m.kind != NameMeaning::HiddenGlobal) {
        m.kind = NameMeaning::Member;
        m.owner = self;
    }
    return m;
}

Type Semantic::checkIdent(IdentExpr* e) {
    const std::string& n = e->name;
    NameMeaning m = nameMeaning(n);
    switch (m.kind) {
    case NameMeaning::Scoped:
        return checkIdentFound(e, m.entry->info, m.entry->type, m.entry->policy, m.scopeIndex);
    case NameMeaning::TypeName: {
        // The written name of the class or enumeration the context means.
        Type t = m.entry->type;
        if (declaredInModules(n) > 1) {
            Type written = t;
            written.name = n;
            t = resolveShortName(written, e->line);
        }
        checkIdentFound(e, m.entry->info, t, m.entry->policy, 0);
        return t;
    }
    case NameMeaning::Global: return checkIdentFound(e, m.entry->info, m.entry->type, m.entry->policy, 0);
    case NameMeaning::Module: {
        Type t = makeType(TypeKind::Module, 64);
        t.name = m.module;
        return t;
    }
    case NameMeaning::Alias:
        e->symbolKind = static_cast<int32_t>(SymbolKind::Alias);
        return resolveType(typeAliases.at(n), e->line);
    case NameMeaning::Member:
        if (spawnDepth > 0) error(e->line, "'spawn' não captura 'this' no M2; use uma variável global");
        return checkImplicitMember(e, *m.owner);
    case NameMeaning::HiddenGlobal:
    case NameMeaning::None: break;
    }
    for (size_t i = parallelBranch.size(); i-- > 0;) {
        auto it = parallelBranchVars[i].find(n);
        if (it != parallelBranchVars[i].end() && it->second != parallelBranch[i])
            error(e->line, "variável '" + n + "' pertence a OUTRA parte do `parallel` (cada parte tem escopo "
                           "próprio de tarefa; declare-a num bloco { } ou use uma variável global)");
    }
    if (m.kind == NameMeaning::HiddenGlobal)
        error(e->line, "global '" + n + "' é " + (m.entry->global->access == Access::Private ? "private" : "internal") +
                           " no módulo '" + m.entry->global->moduleName + "'");
    error(e->line, "símbolo desconhecido '" + n + "'");
}

Type Semantic::checkIdentFound(IdentExpr* e, const SymbolInfo& s, Type t, StoragePolicy p,
                               size_t scopeIndex) {
    const std::string& n = e->name;
    if (s.kind == SymbolKind::Local || s.kind == SymbolKind::Param) captureName(n, t, p, scopeIndex, e->line);
    if (isOutParam(s) && n != outArgName) outReadCheck(e->line, n);
    if (!inAssignTarget && s.kind == SymbolKind::Local && movedNames.count(n))
        error(e->line, "USE AFTER MOVE: '" + n + "' teve sua posse transferida e não pode mais ser usada");
    e->symbolKind = static_cast<int32_t>(s.kind);
    e->thisFieldOffset = s.index;
    e->symbol = s.symbol;
    e->constValue = s.constValue;
    e->isAtomic = s.isAtomic;
    e->atomicUpdate = s.atomicUpdate;
    if (!inAssignTarget) checkArenaUaf(e, e->line);
    return t;
}

// A field or property of `this` named without the prefix.
Type Semantic::checkImplicitMember(IdentExpr* e, ClassInfo& cls) {
    const std::string& n = e->name;
    if (ClassInfo* k = findFieldOwner(cls, n)) {
        auto acc = k->fieldAccess.find(n);
        const Access access = acc == k->fieldAccess.end() ? Access::Public : acc->second;
        if (!canAccessMember(*k, access))
            error(e->line, "campo '" + n + "' não é acessível aqui (" +
                               (access == Access::Private ? "privado" : "protegido") + ")");
        const FieldInfo& f = k->fields.at(n);
        captureThis(e->line);
        e->symbolKind = static_cast<int32_t>(SymbolKind::Field);
        e->thisFieldOffset = f.offset;
        e->symbol.clear();
        auto at = k->fieldAtomic.find(n);
        e->isAtomic = at != k->fieldAtomic.end() && at->second;
        e->atomicUpdate = atomicUpdatePlace(SymbolKind::Field, StoragePolicy::Auto, f.type, e->isAtomic);
        return f.type;
    }
    if (PropInfo* prop = findProperty(cls, n)) {
        captureThis(e->line);
        e->isProperty = true;
        e->getter = prop->getter;
        e->setter = prop->setter;
        if (!prop->getter && !inAssignTarget)
            error(e->line, "propriedade '" + n + "' não possui 'get' (somente escrita)");
        return prop->type;
    }
    error(e->line, "símbolo desconhecido '" + n + "'");
}

} // namespace zelk
