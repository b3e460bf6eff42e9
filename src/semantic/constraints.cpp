// Semantic analysis: generic constraints. Takes a type argument and the
// constraint texts of its type parameter (keywords, "supports" operators,
// trait and type names) and decides whether the argument meets them; the
// first violation of a function's or method's constraints is an error.
#include <algorithm>

#include "semantic/semantic.h"
#include "semantic/written_names.h"

namespace zelk {

namespace {

bool isOneOf(TypeKind k, std::initializer_list<TypeKind> kinds) {
    return std::find(kinds.begin(), kinds.end(), k) != kinds.end();
}

bool listed(const std::vector<std::string>& list, const std::string& a, const std::string& b) {
    return std::find(list.begin(), list.end(), a) != list.end() ||
           std::find(list.begin(), list.end(), b) != list.end();
}

constexpr TypeKind kInt = TypeKind::Int, kUInt = TypeKind::UInt, kFloat = TypeKind::Float, kBool = TypeKind::Bool,
                   kChar = TypeKind::Char, kString = TypeKind::String, kEnum = TypeKind::Enum;

bool supportsOperator(const Type& arg, const std::string& op, const std::vector<std::string>* classDerives) {
    static const char* const kIntOps[] = {"+", "-", "*", "/", "%", "==", "!=", "<", ">", "<=", ">="};
    auto in = [&](std::initializer_list<const char*> ops) {
        return std::any_of(ops.begin(), ops.end(), [&](const char* o) { return op == o; });
    };
    switch (arg.kind) {
    case TypeKind::Int:
    case TypeKind::UInt:
        return std::any_of(std::begin(kIntOps), std::end(kIntOps), [&](const char* o) { return op == o; });
    case TypeKind::Float: return in({"+", "-", "*", "/", "==", "!=", "<", ">", "<=", ">="});
    case TypeKind::Bool: return in({"==", "!="});
    case TypeKind::Char: return in({"==", "!=", "<", ">", "<=", ">="});
    case TypeKind::String: return in({"+", "==", "!="});
    case TypeKind::Class:
        return classDerives && in({"==", "!="}) && listed(*classDerives, "Equatable", "IEquatable");
    case TypeKind::Void:
    case TypeKind::Ptr:
    case TypeKind::Enum:
    case TypeKind::Array:
    case TypeKind::List:
    case TypeKind::Map:
    case TypeKind::Tuple:
    case TypeKind::Literal:
    case TypeKind::Module:
    case TypeKind::Option:
    case TypeKind::Result:
    case TypeKind::Task:
    case TypeKind::Channel:
    case TypeKind::Mutex:
    case TypeKind::Semaphore:
    case TypeKind::Event:
    case TypeKind::Barrier:
    case TypeKind::TypeParam:
    case TypeKind::Func:
    case TypeKind::Unresolved: return false;
    }
    return false;
}

} // namespace

bool Semantic::satisfiesConstraint(const Type& arg, const std::string& c) const {
    // A constraint naming a generic interface ("IComparable<T>") keeps its type arguments in the text:
    // any instance of that interface above the class, at any depth, meets it (the instance's body then
    // checks the uses); other arguments are tested against the bare name.
    if (size_t lt = c.find('<'); lt != std::string::npos && lt > 0 && c.rfind("supports ", 0) != 0) {
        const std::string bare = c.substr(0, lt);
        const std::string M = currentModule.empty() ? "main" : currentModule;
        if (const ClassInfo* k = arg.kind == TypeKind::Class ? classInfo(arg.name) : nullptr)
            for (const Supertype& s : supertypes(*k))
                if (s.info->decl && s.info->decl->isInterface && (s.origin == bare || s.origin == M + "." + bare))
                    return true;
        return satisfiesConstraint(arg, bare);
    }
    const ClassInfo* cls = arg.kind == TypeKind::Class ? classInfo(arg.name) : nullptr;
    const ClassDecl* decl = cls ? cls->decl : nullptr;
    const EnumDecl* en = nullptr;
    if (arg.kind == TypeKind::Enum)
        if (auto it = enums.find(arg.name); it != enums.end()) en = it->second;
    const std::string M = currentModule.empty() ? "main" : currentModule;
    // A class meets a trait by deriving it or by implementing its interface.
    auto trait = [&](const std::string& x, const std::string& ix) {
        if (!decl) return false;
        if (listed(decl->derives, x, ix)) return true;
        return implementsInterface(arg.name, x) || implementsInterface(arg.name, ix) ||
               implementsInterface(arg.name, M + "." + x) || implementsInterface(arg.name, M + "." + ix);
    };
    if (c == "class") {
        if (arg.kind == TypeKind::Class) return !decl || !decl->isStruct;
        return isOneOf(arg.kind, {kString, kEnum, TypeKind::List, TypeKind::Map, TypeKind::Task,
                                  TypeKind::Channel, TypeKind::Func});
    }
    if (c == "struct") {
        if (arg.kind == TypeKind::Class) return decl && decl->isStruct;
        return isOneOf(arg.kind, {kInt, kUInt, kFloat, kBool, kChar, kEnum});
    }
    if (c == "new()") {
        if (!decl || decl->isInterface) return false;
        return cls->constructors.empty() ||
               std::any_of(cls->constructors.begin(), cls->constructors.end(),
                           [](const FunctionDecl* k) { return k->params.empty(); });
    }
    if (c == "immutable") return isOneOf(arg.kind, {kInt, kUInt, kFloat, kBool, kChar, kEnum});
    if (c == "sendable" || c == "shareable" || c == "thread_safe") return isSendableType(arg);
    if (c.rfind("supports ", 0) == 0) return supportsOperator(arg, c.substr(9), decl ? &decl->derives : nullptr);
    if (c == "Comparable" || c == "IComparable") {
        if (isOneOf(arg.kind, {kInt, kUInt, kFloat, kChar, kString})) return true;
        if (arg.kind == kEnum) return en && listed(en->derives, "Comparable", "IComparable");
        return trait("Comparable", "IComparable");
    }
    if (c == "Equatable" || c == "IEquatable")
        return isOneOf(arg.kind, {kInt, kUInt, kFloat, kBool, kChar, kString, kEnum}) ||
               trait("Equatable", "IEquatable");
    if (c == "Hashable" || c == "IHashable")
        return isOneOf(arg.kind, {kInt, kUInt, kFloat, kBool, kChar, kString}) || trait("Hashable", "IHashable");
    if (c == "Cloneable" || c == "ICloneable")
        return isOneOf(arg.kind, {kInt, kUInt, kFloat, kBool, kChar, kEnum, kString}) ||
               trait("Cloneable", "ICloneable");
    if (arg.kind == kEnum) return en && std::find(en->derives.begin(), en->derives.end(), c) != en->derives.end();
    if (!decl) return false;
    const std::string Q = c.find('.') != std::string::npos ? c : M + "." + c;
    return decl->name == c || arg.name == c || arg.name == Q || derivesFrom(arg.name, c) ||
           derivesFrom(arg.name, Q) || implementsInterface(arg.name, c) || implementsInterface(arg.name, Q) ||
           std::find(decl->derives.begin(), decl->derives.end(), c) != decl->derives.end();
}

void Semantic::checkConstraints(FunctionDecl* decl, const std::vector<Type>& typeArgs, int line) {
    checkTypeArgs(decl->typeParams, typeArgs, line);
}

// The arguments of every generic instance, of a class, a function or a
// method: a value parameter takes an integer literal (or, inside a
// template, a parameter still open), a type parameter any type but a
// literal, and each type meets its parameter's constraints.
void Semantic::checkTypeArgs(const std::vector<TypeParam>& params, const std::vector<Type>& typeArgs, int line) {
    for (size_t i = 0; i < params.size() && i < typeArgs.size(); ++i) {
        const TypeParam& tp = params[i];
        const TypeKind k = typeArgs[i].kind;
        if (tp.isValueParam && k != TypeKind::Literal && k != TypeKind::TypeParam)
            error(line, "'" + tp.name + "' é parâmetro de valor: espera um literal inteiro, veio '" +
                            typeName(typeArgs[i], this) + "'");
        if (!tp.isValueParam && k == TypeKind::Literal)
            error(line, "'" + tp.name + "' é parâmetro de tipo: espera um tipo, veio o literal " +
                            std::to_string(typeArgs[i].count));
        for (const std::string& c : tp.constraints)
            if (!satisfiesConstraint(typeArgs[i], c))
                error(line, "constraint '" + c + "' violada pelo argumento de tipo '" + tp.name + "=" +
                                typeName(typeArgs[i], this) + "'");
    }
}

} // namespace zelk
