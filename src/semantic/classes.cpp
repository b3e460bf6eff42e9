// Semantic analysis: the class model. Lays out every class once (field
// offsets and sizes, the one layout every later stage reads), numbers the
// program-wide virtual slots, and answers the member, access, slot and
// inheritance queries over the base-class chains.
#include <algorithm>
#include <climits>
#include <functional>
#include <set>

#include "semantic/clone.h"

namespace zelk {

namespace {

bool isSyncKind(TypeKind k) {
    return k == TypeKind::Mutex || k == TypeKind::Semaphore || k == TypeKind::Event ||
           k == TypeKind::Barrier;
}

// Bytes a field occupies in an object.
int64_t fieldWidth(const Type& t) {
    if (t.kind == TypeKind::Int || t.kind == TypeKind::UInt || t.kind == TypeKind::Float)
        return t.bits > 64 ? (int64_t(t.bits) + 7) / 8 : 8;
    if (t.kind == TypeKind::Array || t.kind == TypeKind::Tuple) return typeSize(t);
    return 8;
}

// Every field starts at a multiple of the machine word: nothing narrower
// than a word is stored inline, so this is each field's natural alignment
// as far as the allocator guarantees one, and an atomic word never
// straddles two words.
constexpr int64_t kFieldAlign = 8;

int64_t alignUp(int64_t v) { return (v + kFieldAlign - 1) / kFieldAlign * kFieldAlign; }

} // namespace

void Semantic::layoutClass(ClassInfo& ci) {
    if (ci.laidOut) return;
    if (!ci.isInstance && !ci.layingOut) {
        // Asked for before registration reached this class (as the base of
        // an instance made early): its own base must be known first.
        const std::string savedModule = currentModule, savedFile = currentFile;
        validateClassHead(ci);
        currentModule = savedModule;
        currentFile = savedFile;
        if (ci.laidOut) return;
    }
    if (ci.layingOut)
        error(ci.decl->line, "herança circular detectada ao calcular o layout de '" + ci.decl->name + "'");
    ci.layingOut = true;
    const std::string savedModule = currentModule, savedFile = currentFile;
    currentModule = ci.decl->moduleName;
    currentFile = ci.decl->sourceFile;
    ci.hasVirtuals = !ci.decl->isStruct;
    int32_t start = 8;
    if (ci.decl->isStruct) {
        start = 0;
    } else if (!ci.baseName.empty()) {
        auto base = classes.find(ci.baseName);
        if (base != classes.end()) {
            // An instance base still waiting for its fields derives, through
            // them, from this class.
            if (base->second.isInstance && base->second.layingOut)
                error(ci.decl->line, "herança circular detectada ao calcular o layout de '" + ci.decl->name + "'");
            // A base chain may be as long as the program has classes.
            withStackRoom([&] { layoutClass(base->second); });
            start = base->second.size;
        }
    }
    int32_t end = layoutFields(ci, start);
    ci.size = end < 8 ? 8 : end;
    numberSlots(ci);
    currentModule = savedModule;
    currentFile = savedFile;
    ci.laidOut = true;
    ci.layingOut = false;
    releaseLayoutWaiters(ci);
}

// Lays out the declared fields from `offset` on; returns the end, rounded to
// the field alignment so that a derived class's fields stay aligned too. A
// generic class instance passes its substitution for the written types.
int32_t Semantic::layoutFields(ClassInfo& ci, int32_t offset, const TypeSubst* subst) {
    int64_t at = alignUp(offset);
    for (const auto& field : ci.decl->fields) {
        const int line = field->line;
        Type t = resolveType(subst ? substType(field->type, *subst) : field->type, line);
        if (isSyncKind(t.kind))
            error(line, "primitiva de sincronização não pode ser campo de classe: declare a variável "
                        "em escopo de função (primitivas de sincronização exigem inicialização local "
                        "pelo runtime)");
        int64_t width = fieldWidth(t);
        validateAtomicDecl(line, t, field->isAtomic);
        if (t.kind == TypeKind::Array && t.count == -1) {
            if (!ci.isGeneric) error(line, "dimensão simbólica de array fora de classe genérica");
            width = 8;
        }
        if (ci.fields.count(field->name)) error(line, "campo '" + field->name + "' duplicado");
        if (width < 0 || at + width > INT32_MAX) error(line, "classe grande demais");
        ci.fields[field->name] = FieldInfo{t, static_cast<int32_t>(at)};
        ci.fieldAtomic[field->name] = field->isAtomic;
        ci.fieldAccess[field->name] = field->access;
        at = alignUp(at + width);
        if (at > INT32_MAX) error(line, "classe grande demais");
    }
    return static_cast<int32_t>(at);
}

void Semantic::numberSlots(ClassInfo& ci) {
    if (ci.decl->isStruct) return;
    for (const auto& m : ci.decl->methods)
        if (!m->isConstructor && !m->isStatic) countSlot(m->name, m->params.size());
}

// The accessors of a class's instance properties take slots as methods do,
// so a property redeclared in a derived class overrides its base's.
void Semantic::numberPropertySlots(ClassInfo& ci) {
    if (ci.decl->isStruct) return;
    for (const auto& p : ci.decl->properties) {
        const PropInfo& info = ci.properties[p->name];
        for (const FunctionDecl* a : {info.getter, info.setter})
            if (a && !a->isStatic) countSlot(a->name, a->params.size());
    }
}

void Semantic::countSlot(const std::string& name, size_t arity) {
    std::string key = name + "/" + std::to_string(arity);
    auto it = slotMap.find(key);
    if (it == slotMap.end()) {
        it = slotMap.emplace(key, static_cast<int>(slotMap.size())).first;
        slotKeys.push_back(key);
    }
    ++slotImplCount[it->second];
}

const ClassInfo* Semantic::classInfo(const std::string& name) const {
    auto it = classes.find(name);
    return it == classes.end() ? nullptr : &it->second;
}

void Semantic::genericMethodNeedsTypes(const FunctionDecl& m, int line) const {
    std::string names;
    for (size_t i = 0; i < m.typeParams.size(); ++i) names += (i ? "," : "") + m.typeParams[i].name;
    error(line, "método genérico '" + m.name + "' exige os tipos: <" + names + ">");
}

// A class finds a method in itself or its bases; an interface also in the
// interfaces it extends, at any depth, nearest first.
FunctionDecl* Semantic::findMethod(ClassInfo& ci, const std::string& name, size_t argc, int line,
                                   const std::vector<Type>* typeArgs) {
    if (FunctionDecl* m = findMethodInChain(ci, name, argc, line, typeArgs)) return m;
    if (!ci.decl || !ci.decl->isInterface) return nullptr;
    for (ClassInfo* up : extendedInterfaces(ci, line))
        if (FunctionDecl* m = findMethodInChain(*up, name, argc, line, typeArgs)) return m;
    return nullptr;
}

// The interfaces that the interface `ci` extends, at any depth, each once
// (a cycle or a diamond of extensions included), nearest first: an instance
// of a generic one for the arguments it is reached with.
std::vector<ClassInfo*> Semantic::extendedInterfaces(ClassInfo& ci, int line) {
    std::vector<ClassInfo*> found;
    for (const Supertype& s : supertypes(ci)) {
        if (!s.info->decl || !s.info->decl->isInterface) continue;
        ClassInfo* up = s.args.empty() ? &classes.at(s.origin) : instantiateClassInfo(s.origin, s.args, line);
        if (up && up != &ci) found.push_back(up);
    }
    return found;
}

FunctionDecl* Semantic::findMethodInChain(ClassInfo& ci, const std::string& name, size_t argc, int line,
                                          const std::vector<Type>* typeArgs) {
    const bool hasTypeArgs = typeArgs && !typeArgs->empty();
    ClassInfo* c = &ci;
    for (size_t steps = 0; c && steps <= classes.size(); ++steps) {
        for (FunctionDecl* m : c->methods) {
            if (m->name != name || !arityMatches(m, argc)) continue;
            if (hasTypeArgs && m->typeParams.empty())
                error(line, "'" + name + "' não é genérico (remova <...>)");
            if (m->typeParams.empty() || c->isGeneric) return m;
            // A generic method of an ordinary class: its copy for these
            // arguments (the template itself is never checked or emitted).
            if (!hasTypeArgs) genericMethodNeedsTypes(*m, line);
            std::vector<Type> own;
            for (const Type& t : *typeArgs) own.push_back(resolveType(t, line));
            return methodInstance(m, m->className, {}, own, line);
        }
        if (c->isInstance) {
            auto origin = classes.find(c->genericOrigin);
            if (origin != classes.end()) {
                for (FunctionDecl* m : origin->second.methods) {
                    if (m->name != name || !arityMatches(m, argc)) continue;
                    std::vector<std::pair<std::string, Type>> bindings;
                    for (size_t i = 0; i < c->typeParamNames.size() && i < c->typeArgs.size(); ++i)
                        bindings.emplace_back(c->typeParamNames[i], c->typeArgs[i]);
                    std::vector<Type> own;
                    if (m->typeParams.empty()) {
                        if (hasTypeArgs) error(line, "'" + name + "' não é genérico (remova <...>)");
                    } else {
                        if (!hasTypeArgs) genericMethodNeedsTypes(*m, line);
                        for (const Type& t : *typeArgs) own.push_back(resolveType(t, line));
                    }
                    return methodInstance(m, mangleClassName(c->genericOrigin, c->typeArgs), bindings,
                                          own, line);
                }
            }
        }
        if (c->baseName.empty()) break;
        auto base = classes.find(c->baseName);
        c = base == classes.end() ? nullptr : &base->second;
    }
    return nullptr;
}

namespace {

// The next class up the chain, or null.
template <class Map>
auto* baseOf(Map& classes, const ClassInfo& c) {
    if (c.baseName.empty()) return static_cast<decltype(&classes.begin()->second)>(nullptr);
    auto it = classes.find(c.baseName);
    return it == classes.end() ? nullptr : &it->second;
}

} // namespace

PropInfo* Semantic::findProperty(ClassInfo& ci, const std::string& name) {
    ClassInfo* c = &ci;
    for (size_t steps = 0; c && steps <= classes.size(); ++steps, c = baseOf(classes, *c)) {
        auto it = c->properties.find(name);
        if (it != c->properties.end()) return &it->second;
    }
    return nullptr;
}

bool Semantic::isFieldAtomic(ClassInfo& ci, const std::string& name) {
    ClassInfo* c = &ci;
    for (size_t steps = 0; c && steps <= classes.size(); ++steps, c = baseOf(classes, *c)) {
        auto it = c->fieldAtomic.find(name);
        if (it != c->fieldAtomic.end()) return it->second;
    }
    return false;
}

ClassInfo* Semantic::findFieldOwner(ClassInfo& ci, const std::string& name) {
    ClassInfo* c = &ci;
    for (size_t steps = 0; c && steps <= classes.size(); ++steps, c = baseOf(classes, *c))
        if (c->fields.count(name)) return c;
    return nullptr;
}

Type Semantic::typeOfMember(ClassInfo& ci, const std::string& name, int* offset) {
    ClassInfo* owner = findFieldOwner(ci, name);
    if (!owner) {
        Type v;
        v.kind = TypeKind::Void;
        return v;
    }
    const FieldInfo& f = owner->fields.at(name);
    if (offset) *offset = f.offset;
    return f.type;
}

bool Semantic::canAccessMember(const ClassInfo& ci, Access access) const {
    if (access == Access::Public) return true;
    if (access == Access::Internal)
        return ci.decl->moduleName == currentModule || ci.decl->sourceFile == currentFile;
    if (!currentFunction) return false;
    if (currentFunction->auxFlag2) return true;
    if (!currentFunction->isMethod) return false;
    const ClassInfo* c = classInfo(currentFunction->className);
    if (!c) return false;
    if (access == Access::Private) return c->decl == ci.decl;
    for (size_t steps = 0; c && steps <= classes.size(); ++steps, c = baseOf(classes, *c))
        if (c->decl == ci.decl) return true;
    return false;
}

int Semantic::vslotOf(const std::string& name, size_t arity) const {
    auto it = slotMap.find(name + "/" + std::to_string(arity));
    return it == slotMap.end() ? -1 : it->second;
}

bool Semantic::slotOverridden(int slot) const {
    auto it = slotImplCount.find(slot);
    return it != slotImplCount.end() && it->second > 1;
}

int Semantic::dispatchSlot(const FunctionDecl* callee, const Type& receiverType) const {
    if (!callee->isMethod || callee->isConstructor || callee->isStatic) return -1;
    const bool iface = isInterfaceType(receiverType);
    if (!iface && (receiverType.kind != TypeKind::Class || isStructType(receiverType))) return -1;
    const int slot = vslotOf(callee->name, callee->params.size());
    if (slot < 0) return -1;
    return iface || slotOverridden(slot) ? slot : -1;
}

// A struct field, or a fixed array of structs, holds structs of its own,
// made with the object: a struct that holds itself, directly or through
// others, would never end.
void Semantic::refuseStructCycles() {
    std::map<const ClassInfo*, int> state; // 1 while its fields are walked, 2 when done
    std::function<void(const ClassInfo&)> visit = [&](const ClassInfo& ci) {
        state[&ci] = 1;
        for (const auto& [name, field] : ci.fields) {
            const Type* held = heldStruct(field.type);
            const ClassInfo* f = held ? classInfo(held->name) : nullptr;
            if (!f) continue;
            const int s = state[f];
            if (s == 1)
                error(ci.decl->line, "campo '" + name + "' de '" + ci.decl->name +
                                         "' fecha um ciclo de structs (um struct não pode conter a si mesmo)");
            if (s == 0) withStackRoom([&] { visit(*f); });
        }
        state[&ci] = 2;
    };
    for (const auto& [name, ci] : classes)
        if (ci.decl && ci.decl->isStruct && !ci.isGeneric && state[&ci] == 0) visit(ci);
}

bool Semantic::isStructType(const Type& t) const {
    const ClassInfo* c = t.kind == TypeKind::Class ? classInfo(t.name) : nullptr;
    return c && c->decl && c->decl->isStruct;
}

namespace {

// The element type under every fixed-array level of `t` (`t` itself when it
// is no array) and in `count` how many of them it holds; null for an array
// whose length a value parameter gives.
const Type* innermostElement(const Type& t, int64_t* count) {
    const Type* e = &t;
    int64_t n = 1;
    while (e->kind == TypeKind::Array && e->elem) {
        if (e->count < 1) return nullptr;
        n = e->count > INT32_MAX / n ? INT32_MAX : n * e->count;
        e = e->elem.get();
    }
    if (count) *count = n;
    return e;
}

} // namespace

const Type* Semantic::heldStruct(const Type& t, int64_t* count) const {
    int64_t n = 1;
    const Type* e = innermostElement(t, &n);
    if (!e || !isStructType(*e)) return nullptr;
    if (count) *count = n;
    return e;
}

// The one rule of where storage without a value starts. Every storage that
// comes into being without one starts as a local declared without one does:
// a struct as a zeroed struct of its own, a cell type (option, result, tuple,
// enum with payloads) as a zeroed cell of these bytes, and the words of
// those blocks that hold structs or cells in turn with blocks of their own
// (startWords). The storages, each through startCellBytes / startBlock /
// startWords:
// - locals (Lowerer::startValue, Codegen::genAstStartValue);
// - globals, set at the start of Main (Lowerer::assignRunTimeGlobals,
//   Codegen::genAstRunTimeGlobals) and threadlocal globals, in every
//   thread's block (threadLocalLayout, zelk_tls_setup_structs);
// - fields of classes and structs, inherited and generic-instance fields
//   too, when the object is made (Codegen::genInitClassFields,
//   Irgen::genNewInstance), and of structs made from their shape
//   (zelk_struct_copy_deep: structs held in arrays, nested structs);
// - elements of fixed arrays, nested ones too: locals, globals,
//   threadlocals, fields (genStructsOwn / Irgen::structsOwn through
//   zelk_structs_own);
// - words of cells: a tuple's elements, an enum's first payload, a result's
//   Ok value.
int64_t Semantic::startCellBytes(const Type& t) const {
    if (t.kind == TypeKind::Option || t.kind == TypeKind::Result) return 16;
    if (t.kind == TypeKind::Tuple) return 8 * std::max<int64_t>(1, static_cast<int64_t>(t.elems.size()));
    if (t.kind != TypeKind::Enum) return 0;
    auto e = enums.find(t.name);
    if (e == enums.end() || !e->second || !e->second->hasPayloads || e->second->entries.empty()) return 0;
    return 8 + 8 * static_cast<int64_t>(e->second->entries[0].payload.size());
}

const Type* Semantic::startBlock(const Type& t, int64_t* count) const {
    int64_t n = 1;
    const Type* e = innermostElement(t, &n);
    if (!e || (!isStructType(*e) && startCellBytes(*e) == 0)) return nullptr;
    if (count) *count = n;
    return e;
}

namespace {

// The words of a block of type `block` that hold blocks, before the
// endless ones are dropped.
std::vector<StartWords> directStartWords(const Semantic& sem, const Type& block) {
    std::vector<StartWords> words;
    // A word of a cell: a struct or cell of its own where `t` is one.
    const auto word = [&](int64_t offset, const Type& t) {
        if (t.kind != TypeKind::Array && sem.startBlock(t)) words.push_back({offset, 1, t});
    };
    if (sem.isStructType(block)) {
        const ClassInfo* ci = sem.classInfo(block.name);
        for (int depth = 0; ci && depth <= 64; ++depth) {
            for (const auto& [name, field] : ci->fields) {
                int64_t count = 1;
                if (const Type* b = sem.startBlock(field.type, &count)) words.push_back({field.offset, count, *b});
            }
            ci = ci->baseName.empty() ? nullptr : sem.classInfo(ci->baseName);
        }
        return words;
    }
    // An option starts as None: no words.
    if (block.kind == TypeKind::Result && block.elem) word(8, *block.elem);
    if (block.kind == TypeKind::Tuple)
        for (size_t i = 0; i < block.elems.size(); ++i) word(8 * static_cast<int64_t>(i), block.elems[i]);
    if (block.kind == TypeKind::Enum && sem.startCellBytes(block) > 0) {
        const std::vector<EnumParam>& payload = sem.enums.at(block.name)->entries[0].payload;
        for (size_t i = 0; i < payload.size(); ++i) word(8 + 8 * static_cast<int64_t>(i), payload[i].type);
    }
    return words;
}

// Whether a fresh block of type `from` would make one of type `target`
// again, through the blocks its words start with.
bool startReaches(const Semantic& sem, const Type& from, const Type& target, std::vector<Type>& seen) {
    for (const Type& s : seen)
        if (s == from) return false;
    seen.push_back(from);
    for (const StartWords& w : directStartWords(sem, from))
        if (w.block == target || startReaches(sem, w.block, target, seen)) return true;
    return false;
}

} // namespace

std::vector<StartWords> Semantic::startWords(const Type& block) const {
    std::vector<StartWords> words = directStartWords(*this, block);
    std::erase_if(words, [&](const StartWords& w) {
        std::vector<Type> seen;
        return w.block == block || startReaches(*this, w.block, block, seen);
    });
    return words;
}

bool Semantic::isInterfaceType(const Type& t) const {
    const ClassInfo* c = t.kind == TypeKind::Class ? classInfo(t.name) : nullptr;
    return c && c->decl && c->decl->isInterface;
}

FunctionDecl* Semantic::findOverrideIn(const std::string& className, int slot) const {
    if (slot < 0 || static_cast<size_t>(slot) >= slotKeys.size()) return nullptr;
    const std::string* key = &slotKeys[slot];
    const size_t slash = key->rfind('/');
    const std::string name = key->substr(0, slash);
    const size_t arity = std::stoul(key->substr(slash + 1));
    // The method a lookup finds any number of classes up is the one the
    // virtual table holds.
    const ClassInfo* c = classInfo(className);
    for (size_t steps = 0; c && steps <= classes.size(); ++steps, c = baseOf(classes, *c)) {
        for (FunctionDecl* m : c->methods)
            if (!m->isConstructor && !m->isStatic && m->name == name && m->params.size() == arity)
                return m;
        for (FunctionDecl* m : c->methodCopies)
            if (m->name == name && m->params.size() == arity) return m;
        if (FunctionDecl* a = propertyAccessor(*c, name, arity)) return a;
    }
    return nullptr;
}

// The instance accessor of `c` named "get_P" (no parameter) or "set_P" (one).
FunctionDecl* Semantic::propertyAccessor(const ClassInfo& c, const std::string& name, size_t arity) {
    const bool get = arity == 0 && name.starts_with("get_");
    if (!get && !(arity == 1 && name.starts_with("set_"))) return nullptr;
    auto p = c.properties.find(name.substr(4));
    if (p == c.properties.end()) return nullptr;
    FunctionDecl* a = get ? p->second.getter : p->second.setter;
    return a && !a->isStatic ? a : nullptr;
}

bool Semantic::derivesFrom(const std::string& cls, const std::string& base) const {
    if (cls == base) return true;
    const ClassInfo* c = classInfo(cls);
    for (size_t steps = 0; c && steps <= classes.size(); ++steps) {
        if (c->baseName.empty()) return false;
        if (c->baseName == base) return true;
        c = classInfo(c->baseName);
    }
    return false;
}

// `cls` names `iface` above it, or an instance of the same generic
// interface whose arguments fit by the variance of its type parameters.
bool Semantic::implementsInterface(const std::string& cls, const std::string& iface) const {
    const ClassInfo* target = classInfo(iface);
    if (target && target->isGeneric && !target->isInstance) return false;
    const ClassInfo* c = classInfo(cls);
    if (!c) return false;
    for (const Supertype& s : supertypes(*c)) {
        if (!s.info->decl || !s.info->decl->isInterface) continue;
        if (s.name == iface) return true;
        if (!target || !target->isInstance || s.origin != target->genericOrigin ||
            s.args.size() != target->typeArgs.size())
            continue;
        bool ok = true;
        for (size_t j = 0; ok && j < s.args.size(); ++j) {
            int v = j < s.info->decl->typeParams.size() ? s.info->decl->typeParams[j].variance : 0;
            ok = v == 1   ? isAssignable(target->typeArgs[j], s.args[j])
                 : v == 2 ? isAssignable(s.args[j], target->typeArgs[j])
                          : s.args[j] == target->typeArgs[j];
        }
        if (ok) return true;
    }
    return false;
}

// Every class and interface above `c`, each once (a cycle or a diamond of
// interfaces included), nearest first: its base classes and the interfaces
// that they and the interfaces reached name, each with its type arguments
// substituted through every level on the way up, whether or not the
// instance exists yet (`M<Q> : IC<Q>`, `IC<X> : IB<string, X>` and
// `IB<K, V> : IA<V>` put IC<int>, IB<string, int> and IA<int> above
// M<int>). The one answer for assignability, constraints, method lookup
// through interfaces and the conformance of a class to the interfaces
// above it (`withBase` false: above its own interfaces only, not its base
// class's). A chain that grows without end (`I<T> : I<list<T>>`) is cut
// after as many entries as there are classes, and 256 more.
std::vector<Supertype> Semantic::supertypes(const ClassInfo& c, bool withBase) const {
    std::vector<Supertype> found;
    std::set<std::string> seen;
    const auto add = [&](const std::string& origin, std::vector<Type> args) {
        auto it = classes.find(origin);
        if (it == classes.end() || &it->second == &c) return;
        std::string name = args.empty() ? origin : mangleClassName(origin, args);
        if (seen.insert(name).second) found.push_back({origin, &it->second, std::move(args), std::move(name)});
    };
    // The base class and the interfaces that `r` names, its arguments
    // bound by `subst`.
    const auto above = [&](const ClassInfo& r, const TypeSubst& subst, bool base) {
        if (base && !r.baseName.empty()) {
            const ClassInfo* b = classInfo(r.baseName);
            if (b && b->isInstance) add(b->genericOrigin, b->typeArgs);
            else if (b) add(r.baseName, {});
        }
        if (!r.decl) return;
        const auto& args = r.baseTypeArgs.empty() ? r.decl->baseTypeArgs : r.baseTypeArgs;
        for (size_t i = 0; i < r.decl->baseNames.size(); ++i) {
            std::vector<Type> bound;
            if (i < args.size())
                for (const Type& t : args[i]) bound.push_back(subst.empty() ? t : substType(t, subst));
            add(r.decl->baseNames[i], std::move(bound));
        }
    };
    above(c, {}, withBase);
    const size_t cap = classes.size() + 256;
    for (size_t q = 0; q < found.size() && found.size() < cap; ++q) {
        const Supertype s = found[q];
        // The instance when it exists (its arguments are substituted
        // already), else the generic with its parameters bound.
        if (const ClassInfo* inst = s.args.empty() ? nullptr : classInfo(s.name)) {
            above(*inst, {}, true);
            continue;
        }
        TypeSubst subst;
        for (size_t k = 0; k < s.info->typeParamNames.size() && k < s.args.size(); ++k)
            subst[s.info->typeParamNames[k]] = s.args[k];
        above(*s.info, subst, true);
    }
    return found;
}

int Semantic::findEnumEntry(const EnumDecl* e, const std::string& name) const {
    size_t dot = name.rfind('.');
    const std::string tail = dot == std::string::npos ? name : name.substr(dot + 1);
    for (size_t i = 0; i < e->entries.size(); ++i)
        if (e->entries[i].name == tail) return static_cast<int>(i);
    return -1;
}

bool Semantic::derived(const std::string& typeName, const std::string& trait) const {
    auto hasTrait = [&](const std::vector<std::string>& list) {
        for (const std::string& t : list)
            if (t == trait) return true;
        return false;
    };
    if (auto e = enums.find(typeName); e != enums.end()) return hasTrait(e->second->derives);
    if (const ClassInfo* c = classInfo(typeName)) return hasTrait(c->derives);
    return false;
}

} // namespace zelk
