// Semantic analysis: class and enumeration validation, the last passes of
// registration. Completes each class record (bases, actors, layout, methods,
// variance, properties, derive list) and validates the payloads and derive
// lists of enumerations; overrides.cpp checks the members against their
// bases and interfaces.
#include <algorithm>
#include <set>

#include "semantic/clone.h"

namespace zelk {

namespace {

const char* const kClassTraits[] = {"Equatable", "Comparable", "Hashable", "Cloneable", "Sendable"};

// A generic class's own type parameters, written as plain names anywhere in
// its base's arguments, become type-parameter types for its instances to
// substitute.
void markOwnParams(const ClassInfo& ci, std::vector<Type>& args) {
    if (!ci.isGeneric) return;
    TypeSubst own;
    for (const std::string& n : ci.typeParamNames) own[n] = typeParamType(n);
    for (Type& t : args) t = substType(t, own);
}

} // namespace

// Interface rules, bases, actors and cycles. Run for every class before any
// layout, so that a class laid out early (as the base of a class whose name
// sorts first) already knows its own base.
// A generic class may be completed early, when an instance of it is made
// while another class is validated; each class is validated once.
void Semantic::validateClassHead(ClassInfo& ci) {
    if (ci.isInstance || !headsValidated.insert(&ci).second) return; // instances: made complete by instantiation
    ClassDecl* c = ci.decl;
    enterDecl(c);
    if (c->isInterface) {
        if (!c->fields.empty())
            error(c->fields.front()->line, "interface '" + c->name + "' não pode ter campo de dados");
        for (const auto& m : c->methods) {
            if (m->isConstructor) error(m->line, "interface '" + c->name + "' não pode ter construtor");
            if (m->isStatic) error(m->line, "interface '" + c->name + "' não pode ter método static");
            if (m->body)
                error(m->line, "método de interface '" + c->name + "." + m->name + "' não pode ter corpo");
        }
    }
    resolveBases(ci);
    checkActorAndCycles(ci);
}

void Semantic::validateClassBody(ClassInfo& ci) {
    if (ci.isInstance || !bodiesValidated.insert(&ci).second) return;
    ClassDecl* c = ci.decl;
    layoutClass(ci);
    enterDecl(c);
    registerMembers(ci);
    checkVariancePositions(ci);
    registerProperties(ci);
    ci.derives = c->derives;
    for (const std::string& d : ci.derives)
        if (std::find(std::begin(kClassTraits), std::end(kClassTraits), d) == std::end(kClassTraits))
            error(c->line, "traço '" + d + "' não existe para struct/class (disponíveis: Equatable, "
                           "Comparable, Hashable, Cloneable, Sendable)");
    if (!ci.derives.empty() && !ci.isGeneric) synthDerivedHelpers(ci, false);
}

void Semantic::resolveBases(ClassInfo& ci) {
    ClassDecl* c = ci.decl;
    const std::string self = canonicalType(c->name, c->line);
    std::vector<std::string> ifaces;
    std::vector<std::vector<Type>> ifaceArgs;
    for (size_t i = 0; i < c->baseNames.size(); ++i) {
        const std::string& written = c->baseNames[i];
        const std::string lookupName = written.substr(0, written.find('<'));
        std::vector<std::string> found;
        if (auto it = classesByShortName.find(lookupName); it != classesByShortName.end())
            for (const std::string& q : it->second) {
                auto k = classes.find(q);
                if (k == classes.end()) continue;
                const ClassDecl* d = k->second.decl;
                if (d->access != Access::Internal || visibleFrom(d->moduleName, d->sourceFile, d->access))
                    found.push_back(q);
            }
        std::sort(found.begin(), found.end());
        found.erase(std::unique(found.begin(), found.end()), found.end());
        ownTypeFirst(found, lookupName);
        if (found.empty()) error(c->line, "tipo base ou interface '" + written + "' não encontrado");
        if (found.size() > 1) error(c->line, "tipo base ou interface '" + written + "' é ambíguo");
        const std::string& q = found.front();
        if (classes.at(q).decl->isInterface) {
            const ClassInfo& iface = classes.at(q);
            std::vector<Type> args = i < c->baseTypeArgs.size() ? c->baseTypeArgs[i] : std::vector<Type>{};
            if (!args.empty() && args.size() != iface.typeParamNames.size())
                error(c->line, "'" + iface.decl->name + "' espera " + std::to_string(iface.typeParamNames.size()) +
                                   " argumento(s) de tipo, veio " + std::to_string(args.size()));
            ifaces.push_back(q);
            ifaceArgs.push_back(std::move(args));
            continue;
        }
        if (i == 0 && !c->isStruct && !c->isInterface) {
            if (q == self || q == c->name) error(c->line, "classe '" + c->name + "' não pode herdar de si mesma");
            ci.baseName = q;
            ci.baseClassArgs = i < c->baseTypeArgs.size() ? c->baseTypeArgs[i] : std::vector<Type>{};
            markOwnParams(ci, ci.baseClassArgs);
            settleBaseClass(ci, written);
        } else if (c->isStruct) {
            error(c->line, "struct '" + c->name + "' não herda de classe; '" + written +
                               "' é classe (struct só implementa interfaces)");
        } else if (c->isInterface) {
            error(c->line, "interface '" + c->name + "' não pode herdar de classe '" + written + "'");
        } else {
            error(c->line, "em '" + c->name + "' só o primeiro tipo pós ':' pode ser classe base; '" +
                               written + "' é classe (declare-o antes das interfaces)");
        }
    }
    for (auto& args : ifaceArgs)
        for (Type& t : args) {
            const bool ownParam =
                t.kind == TypeKind::TypeParam ||
                std::find(ci.typeParamNames.begin(), ci.typeParamNames.end(), t.name) != ci.typeParamNames.end();
            if (ci.isGeneric && ownParam) t = typeParamType(t.name);
            else t = resolveType(t, c->line);
        }
    c->baseNames = std::move(ifaces);
    c->baseTypeArgs = ifaceArgs;
    ci.baseTypeArgs = std::move(ifaceArgs);
}

void Semantic::checkActorAndCycles(ClassInfo& ci) {
    ClassDecl* c = ci.decl;
    if (c->isActor) {
        if (!ci.baseName.empty()) error(c->line, "actor '" + c->name + "' não pode herdar de classe");
        if (!c->baseNames.empty()) error(c->line, "actor '" + c->name + "' não pode implementar interface");
        if (!c->properties.empty()) error(c->line, "actor '" + c->name + "' não pode ter propriedade; use método");
        for (const auto& m : c->methods)
            for (const auto& p : m->params)
                if (p->isRef || p->isOut)
                    error(p->line, "método de actor '" + m->name + "': parâmetros somente por valor");
        return;
    }
    if (ci.baseName.empty()) return;
    if (ci.isGeneric)
        warn(c->line, "herança de classe genérica é experimental (prefira classes não-genéricas ou "
                      "composição para garantir máxima estabilidade)");
    // The walk up the chain stops at its end or at a class whose bases are
    // not resolved yet (its base name is still empty). A class not resolved
    // before this one can lie on no chain but as such a stop, so each class
    // keeps the stop its chain reached, found again from there (and saved
    // along the way) when that class has been resolved since: every class
    // is passed over about once in all, where a walk from every class would
    // pass over the whole chain above it.
    auto next = [&](const ClassInfo* k) -> const ClassInfo* {
        if (auto stop = chainStops.find(k); stop != chainStops.end()) return stop->second;
        return classInfo(k->baseName);
    };
    auto resolved = [&](const ClassInfo* k) { return k->isInstance || headsValidated.count(k); };
    std::vector<const ClassInfo*> passed;
    const ClassInfo* k = classInfo(ci.baseName);
    for (size_t steps = 0; k && k != &ci && resolved(k) && steps <= classes.size(); ++steps) {
        passed.push_back(k);
        k = next(k);
    }
    if (k == &ci) error(c->line, "herança circular detectada na classe '" + c->name + "'");
    for (const ClassInfo* p : passed) chainStops[p] = k;
    chainStops[&ci] = k;
}

void Semantic::registerMembers(ClassInfo& ci) {
    const ClassDecl* c = ci.decl;
    for (const auto& m : c->methods) {
        for (const TypeParam& tp : m->typeParams)
            if (tp.variance != 0)
                error(m->line, "variância (in/out) só é permitida em interfaces ('" + tp.name + "' em '" +
                                   m->name + "')");
        const std::string n = std::to_string(m->params.size());
        if (m->isConstructor) {
            for (const FunctionDecl* k : ci.constructors)
                if (k->params.size() == m->params.size())
                    error(m->line, "construtor de '" + c->name + "' com " + n +
                                       " parâmetro(s) já declarado (overload exige aridades distintas)");
            ci.constructors.push_back(m.get());
            continue;
        }
        for (const FunctionDecl* k : ci.methods)
            if (k->name == m->name && k->params.size() == m->params.size())
                error(m->line, "método '" + m->name + "' com " + n + " parâmetro(s) já declarado em '" +
                                   c->name + "' (overload exige aridades distintas)");
        ci.methods.push_back(m.get());
    }
}

void Semantic::checkVariancePositions(ClassInfo& ci) {
    const ClassDecl* c = ci.decl;
    if (!c->isInterface || !ci.isGeneric) return;
    for (const TypeParam& tp : c->typeParams) {
        for (const FunctionDecl* m : ci.methods) {
            if (tp.variance == 1)
                for (const auto& p : m->params)
                    if (typeUsesTypeVar(p->type, tp.name))
                        error(p->line, "tipo covariante 'out " + tp.name +
                                           "' não pode ser usado como parâmetro de método (posição contravariante)");
            if (tp.variance == 2 && m->hasReturnType && typeUsesTypeVar(m->returnType, tp.name))
                error(m->line, "tipo contravariante 'in " + tp.name +
                                   "' não pode ser usado como retorno de método (posição covariante)");
        }
    }
}

void Semantic::registerProperties(ClassInfo& ci) {
    ClassDecl* c = ci.decl;
    for (const auto& p : c->properties) {
        Type t = resolveType(p->type, p->line);
        if (c->isInterface) error(p->line, "interface '" + c->name + "' não pode ter propriedade");
        if (ci.isGeneric) warn(p->line, "propriedade em classe genérica tem suporte experimental");
        if (ci.properties.count(p->name))
            error(p->line, "propriedade '" + p->name + "' duplicada em '" + c->name + "'");
        PropInfo info;
        info.type = t;
        info.access = p->access;
        if (p->getter) info.getter = makeAccessor(p.get(), ci, t, true);
        if (p->setter) info.setter = makeAccessor(p.get(), ci, t, false);
        ci.properties[p->name] = info;
    }
    numberPropertySlots(ci);
    if (ci.isGeneric) releasePropertyWaiters(ci);
}

// A property's get or set block becomes a method of the class, owned by
// the analyser and listed for checking and lowering.
FunctionDecl* Semantic::makeAccessor(PropertyDecl* p, ClassInfo& ci, const Type& type, bool getter) {
    auto f = std::make_unique<FunctionDecl>();
    f->line = p->line;
    f->name = (getter ? "get_" : "set_") + p->name;
    f->className = canonicalType(ci.decl->name, ci.decl->line);
    f->isMethod = true;
    f->isStatic = p->isStatic;
    f->access = p->access;
    f->moduleName = ci.decl->moduleName;
    f->sourceFile = ci.decl->sourceFile;
    if (getter) {
        f->returnType = type;
        f->hasReturnType = true;
        f->body = std::move(p->getter);
    } else {
        f->returnType.kind = TypeKind::Void;
        auto value = std::make_unique<Param>();
        value->name = "value";
        value->type = type;
        value->line = p->line;
        f->params.push_back(std::move(value));
        f->body = std::move(p->setter);
    }
    FunctionDecl* raw = f.get();
    ownedDecls.push_back(std::move(f));
    // A generic class's accessors are templates: each instance gets copies.
    if (!ci.isGeneric) functions.push_back({raw, "", ci.decl->moduleName});
    return raw;
}

void Semantic::validateEnum(EnumDecl* e) {
    enterDecl(e);
    // A second variant of the same name could never be named: lookups find the first.
    std::set<std::string> names;
    for (const EnumEntry& entry : e->entries)
        if (!names.insert(entry.name).second)
            error(e->line, "variante '" + entry.name + "' duplicada no enum '" + e->name + "'");
    int32_t widest = 0;
    for (EnumEntry& entry : e->entries) {
        if (!entry.hasPayload) continue;
        e->hasPayloads = true;
        for (EnumParam& p : entry.payload) {
            Type t = resolveType(p.type, p.line);
            if (t.kind == TypeKind::Void) error(p.line, "payload de variante não pode ser void");
            if (t.kind == TypeKind::Array) error(p.line, "payload de array não suportado (use list ou classe)");
            requireWordSlot(WordSlot::EnumPayload, t, p.line);
            p.type = t;
        }
        widest = std::max<int32_t>(widest, static_cast<int32_t>(8 * entry.payload.size()));
    }
    for (const std::string& d : e->derives) {
        if (d == "Equatable" || d == "Serializable") continue;
        if (d == "Comparable") {
            if (e->hasPayloads) error(e->line, "'derive Comparable' exige enum de valores simples");
            continue;
        }
        error(e->line, "traço derivado desconhecido '" + d + "' (disponíveis: Equatable, Comparable, Serializable)");
    }
    e->maxPayloadBytes = widest;
}

} // namespace zelk
