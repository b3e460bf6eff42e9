// Semantic analysis: which thrown values a catch clause takes. The rule
// lives here and only here; both back ends turn it into a table per catch
// clause (the classes and the value types it takes, ExcLabels) and a tag
// per throw, and the runtime's zelk_exc_catches looks the tag up. A value
// the clause does not take goes on to the next handler outward.
#include "semantic/semantic.h"

namespace zelk {

// A thrown value's type as tags name it: the policy does not change what
// the word holds, and a float literal is a double. An integer literal keeps
// its own type, which every integer catch takes.
Type Semantic::thrownType(const Type& t) const {
    Type n = t;
    if (n.kind == TypeKind::Float && n.bits == 0) n.bits = 64;
    n.overflow = OverflowPolicy::None;
    return n;
}

// A class or interface value that is not a struct: a reference whose class
// at run time decides which catches take it.
bool Semantic::isObjectType(const Type& t) const {
    return t.kind == TypeKind::Class && classInfo(t.name) && !isStructType(t);
}

// The rule. `thrown` is the value's type as the throw tags it (for an object
// its class at run time, or its static type when it is null):
// - a catch of a class or interface takes objects of that class, of its
//   subclasses and of the classes that implement it;
// - a catch of an integer type takes the integers the checker lets
//   initialise its variable (a narrower signed or unsigned value: the thrown
//   word already holds it extended), a catch of a char a narrower char, a
//   catch of a bool any bool; an integer wider than the word is thrown as
//   the address of its block, so there only the same type is taken;
// - any other catch takes values of its own type (a struct its own struct,
//   a float the same width, a list, option or tuple the same element types).
bool Semantic::catchTakes(const Type& c, const Type& thrown) const {
    const Type t = thrownType(thrown);
    if (isObjectType(c)) return isObjectType(t) && (t.name == c.name || isAssignableClass(c, t));
    if (isObjectType(t)) return false;
    if (typeKey(c) == typeKey(t)) return true;
    const bool ints = (c.kind == TypeKind::Int || c.kind == TypeKind::UInt) &&
                      (t.kind == TypeKind::Int || t.kind == TypeKind::UInt);
    if (ints) return c.bits <= 64 && t.bits <= 64 && isAssignable(c, t);
    if (c.kind == TypeKind::Char && t.kind == TypeKind::Char) return t.bits <= c.bits;
    return c.kind == TypeKind::Bool && t.kind == TypeKind::Bool;
}

std::string ExcLabels::keyOf(const Semantic& sema, const Type& thrown) {
    const std::string key = sema.typeKey(thrown);
    auto [it, fresh] = keys.try_emplace(key, Key{keyPrefix + std::to_string(keys.size()), thrown});
    return it->second.label;
}

std::string ExcLabels::tableOf(const Type& catchType) {
    tables.emplace_back(tablePrefix + std::to_string(tables.size()), catchType);
    return tables.back().first;
}

// The concrete classes whose objects the clause takes (each stands for its
// virtual table) and, of the value types the module throws, those it takes.
CatchTable ExcLabels::entries(const Semantic& sema, const Type& catchType) const {
    CatchTable table;
    if (sema.isObjectType(catchType))
        for (const auto& [name, ci] : sema.classes)
            if (ci.hasVirtuals && !ci.isGeneric && !(ci.decl && ci.decl->isInterface) &&
                sema.catchTakes(catchType, Type::makeClass(name)))
                table.classes.push_back(name);
    for (const auto& [key, k] : keys)
        if (sema.catchTakes(catchType, k.type)) table.keys.push_back(k.label);
    return table;
}

// The class whose virtual table tags a thrown object of static type `t`
// while it is null; empty for an interface, which is tagged by its key.
std::string Semantic::objectTagClass(const Type& t) const {
    const ClassInfo* ci = classInfo(t.name);
    return ci && ci->hasVirtuals && !ci->isGeneric && !(ci->decl && ci->decl->isInterface) ? t.name : "";
}

} // namespace zelk
