// Semantic analysis: which thrown values a catch clause takes, and how its
// variable takes a number. The rules live here and only here; both back
// ends turn them into tables per catch clause (the classes and the value
// types it takes or casts, ExcLabels) and a tag per throw, and the
// runtime's zelk_exc_catches looks the tag up. A value the clause does not
// take goes on to the next handler outward.
#include "hir/int_policy.h"
#include "semantic/semantic.h"

namespace zelk {

namespace {

// `t` with no policy anywhere in it.
Type withoutPolicies(const Type& t) {
    Type n = t;
    n.overflow = OverflowPolicy::None;
    if (t.elem) n.elem = makeTypeRef(withoutPolicies(*t.elem));
    if (t.elem2) n.elem2 = makeTypeRef(withoutPolicies(*t.elem2));
    for (Type& e : n.elems) e = withoutPolicies(e);
    for (Type& a : n.args) a = withoutPolicies(a);
    return n;
}

} // namespace

// A thrown value's type as tags name it: a policy does not change what the
// word holds (a catch casts a number into its own type, see
// `ExcLabels::castsOf`), and a float literal is a double. An integer literal
// keeps its own type, which every integer catch takes.
Type Semantic::thrownType(const Type& t) const {
    Type n = withoutPolicies(t);
    if (n.kind == TypeKind::Float && n.bits == 0) n.bits = 64;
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
    if (typeKey(thrownType(c)) == typeKey(t)) return true;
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

std::string ExcLabels::tableOf(const Type& catchType, Part part) {
    tables.push_back({tablePrefix + std::to_string(tables.size()), catchType, part});
    return tables.back().label;
}

// A catch variable takes a number as a declaration of its type takes it:
// the thrown types that `Semantic::castsInto` casts into an integer catch
// are cast. Such a cast depends only on whether the thrown word reads as
// signed or as unsigned (hir/int_policy.h), so the catch looks the tag up
// in one table per reading and casts from a 64-bit word of that reading.
// Any other catch takes the word as it is: a wider integer, a float, char
// or bool of the types it takes holds its value alike, and so does a 64-bit
// integer whose policy looks at no range.
std::vector<CatchCast> ExcLabels::castsOf(const Type& catchType) {
    if (!isIntType(catchType) || catchType.bits > 64 || (catchType.bits == 64 && !exactPolicyInt(catchType)))
        return {};
    Type word;
    word.kind = TypeKind::Int;
    Type unsignedWord = word;
    unsignedWord.kind = TypeKind::UInt;
    return {{tableOf(catchType, Part::CastsSigned), word}, {tableOf(catchType, Part::CastsUnsigned), unsignedWord}};
}

// The concrete classes whose objects the clause takes (each stands for its
// virtual table) and, of the value types the module throws, those it takes;
// for a table of casts, the numbers it casts with that reading.
CatchTable ExcLabels::entries(const Semantic& sema, const Table& t) const {
    CatchTable table;
    if (t.part == Part::Takes && sema.isObjectType(t.catchType))
        for (const auto& [name, ci] : sema.classes)
            if (ci.hasVirtuals && !ci.isGeneric && !(ci.decl && ci.decl->isInterface) &&
                sema.catchTakes(t.catchType, Type::makeClass(name)))
                table.classes.push_back(name);
    for (const auto& [key, k] : keys) {
        if (!sema.catchTakes(t.catchType, k.type)) continue;
        if (t.part == Part::Takes ||
            (sema.castsInto(t.catchType, k.type) && unsignedWord(k.type) == (t.part == Part::CastsUnsigned)))
            table.keys.push_back(k.label);
    }
    return table;
}

// The class whose virtual table tags a thrown object of static type `t`
// while it is null; empty for an interface, which is tagged by its key.
std::string Semantic::objectTagClass(const Type& t) const {
    const ClassInfo* ci = classInfo(t.name);
    return ci && ci->hasVirtuals && !ci->isGeneric && !(ci->decl && ci->decl->isInterface) ? t.name : "";
}

} // namespace zelk
