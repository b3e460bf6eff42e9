// Semantic analysis: the vocabulary of types. Resolves written types into
// canonical ones (aliases expanded, names module-qualified, generic
// instances named), spells type keys and label-safe names, and decides
// assignability, numeric promotion and sendability.
#include <algorithm>
#include <cstdio>

#include "semantic/semantic.h"

namespace zelk {

namespace {

// Int and UInt only: Bool, Char and Enum fall outside, so the map-key check and isAssignableScalar
// name them separately, and commonNumeric ranks them below every number with a width.
bool isIntKind(TypeKind k) { return k == TypeKind::Int || k == TypeKind::UInt; }
bool isNumKind(TypeKind k) { return isIntKind(k) || k == TypeKind::Float; }

std::string withWidth(const char* prefix, int32_t bits) { return prefix + std::to_string(bits); }

// A number's key carries its policy: types that differ only in it make
// different generic instances.
std::string numberKey(const char* prefix, const Type& t) {
    std::string key = withWidth(prefix, t.bits);
    if (t.overflow != OverflowPolicy::None) key += std::string("!") + overflowPolicyName(t.overflow);
    return key;
}

// "A.B.Point" gives "A.B"; a name with no dot comes back whole, not empty.
std::string modulePart(const std::string& name) {
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

} // namespace

std::string labelSafe(const std::string& text) {
    std::string out;
    // Unsigned, so a byte from 0x80 up prints as two hex digits; a negative char would widen to a
    // negative int and print eight, cut short by buf.
    for (unsigned char c : text) {
        // The ranges are spelled out to keep the result independent of the locale. A '[' becomes
        // "_x5b" and a ']' becomes "_x5d".
        if (c == '.' || c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
            (c >= 'A' && c <= 'Z')) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "_x%02x", c);
            out += buf;
        }
    }
    return out;
}

Type primitiveTypeFromName(const std::string& word) {
    Type t;
    auto make = [&](TypeKind k, int32_t bits) {
        t.kind = k;
        t.bits = bits;
        return t;
    };
    if (word == "int") return make(TypeKind::Int, 32);
    if (word == "float") return make(TypeKind::Float, 32);
    if (word == "double") return make(TypeKind::Float, 64);
    if (word == "bool") return make(TypeKind::Bool, 8);
    if (word == "char") return make(TypeKind::Char, 8);
    if (word == "string") return make(TypeKind::String, 64);
    if (word == "u8") return make(TypeKind::UInt, 8);
    if (word == "u16") return make(TypeKind::UInt, 16);
    if (word == "u32") return make(TypeKind::UInt, 32);
    if (word == "u64") return make(TypeKind::UInt, 64);
    // Any other word, "void" included, lands here, so a caller cannot tell an unknown word from
    // void by the result alone.
    return make(TypeKind::Void, 64);
}

// The one key of a type. Everything that keys or caches by type takes it:
// the caches and names of generic function and method instances, the names
// of class instances (and so their derived methods, virtual and interface
// tables and reflection), the tags of thrown values and the catch rule.
// The policy of a number is part of it, as it is part of the type.
std::string Semantic::typeKey(const Type& t) const {
    auto elemKey = [&](const TypeRef& e) { return e ? typeKey(*e) : std::string("v"); };
    // There is no default case, so a compiler that checks enum switches reports a newly added kind
    // here. Keys nest by recursion through elemKey and argsKey: a Map from a 32-bit Int to a List
    // of 8-bit Bool is "m(i32,l(b))".
    switch (t.kind) {
    case TypeKind::Void: return "v";
    case TypeKind::Int: return numberKey("i", t);
    case TypeKind::UInt: return numberKey("u", t);
    case TypeKind::Float: return numberKey("f", t);
    case TypeKind::Bool: return t.bits == 8 ? "b" : withWidth("b", t.bits);
    case TypeKind::Char: return t.bits == 8 ? "c" : withWidth("c", t.bits);
    case TypeKind::String: return t.bits > 0 ? withWidth("s", t.bits) : "s";
    // Maps, tuples and pointers are spelled in full: two instances of one
    // generic over different maps must not share a key.
    case TypeKind::Ptr: return "p";
    case TypeKind::Map: return "m(" + elemKey(t.elem) + "," + elemKey(t.elem2) + ")";
    case TypeKind::Tuple: return "t(" + argsKey(t.elems) + ")";
    case TypeKind::Unresolved: return "?";
    case TypeKind::Class:
        // An instance carries its arguments inside its mangled name and has an empty args list;
        // the parenthesised form serves a generic still open over type parameters, as in
        // "Cm.Box(T:T)".
        return "C" + t.name + (t.args.empty() ? "" : "(" + argsKey(t.args) + ")");
    case TypeKind::Enum: return "E:" + t.name;
    case TypeKind::Array: return "[" + elemKey(t.elem) + "x" + std::to_string(t.count) + "]";
    case TypeKind::List: return "l(" + elemKey(t.elem) + ")";
    case TypeKind::Literal: return "lit" + std::to_string(t.count);
    case TypeKind::Module: return "M:" + t.name;
    case TypeKind::Option: return "o(" + elemKey(t.elem) + ")";
    case TypeKind::Result: return "r(" + elemKey(t.elem) + "," + elemKey(t.elem2) + ")";
    case TypeKind::Task: return "k(" + elemKey(t.elem) + ")";
    case TypeKind::Channel: return "ch(" + elemKey(t.elem) + ")";
    case TypeKind::Mutex: return "mutex";
    case TypeKind::Semaphore: return "semaphore";
    case TypeKind::Event: return "event";
    case TypeKind::Barrier: return "barrier";
    case TypeKind::TypeParam: return "T:" + t.name;
    case TypeKind::Func:
        // The result type comes first and is always written; parameters follow in a second pair of
        // parentheses only if there are some, as in "f(i32)(i32,b)".
        return "f(" + elemKey(t.elem) + ")" + (t.args.empty() ? "" : "(" + argsKey(t.args) + ")");
    }
    return "?";
}

std::string Semantic::argsKey(const std::vector<Type>& args) const {
    std::string s;
    for (size_t i = 0; i < args.size(); ++i) s += (i ? "," : "") + typeKey(args[i]);
    return s;
}

std::string Semantic::mangleClassName(const std::string& name, const std::vector<Type>& args) const {
    std::string s = name;
    // Each argument gets brackets of its own, then labelSafe escapes them: "m.Box" over a 32-bit
    // Int goes from "m.Box[i32]" to "m.Box_x5bi32_x5d".
    for (const Type& a : args) s += "[" + typeKey(a) + "]";
    return labelSafe(s);
}

// ---- resolution ----

// The first place that writes an integer type wider than the word: the
// compiled file before its modules, then the lowest line. The analysis
// meets declarations before bodies, so it keeps the earliest it meets.
void Semantic::noteWideInteger(const Type& written, int line) {
    if (written.bits <= 64) return;
    const std::string& file = currentFile.empty() ? fileName : currentFile;
    const bool rootFile = file == fileName;
    if (!wideInteger.type.empty()) {
        const bool noteRoot = wideInteger.file == fileName;
        if (noteRoot && !rootFile) return;
        if (noteRoot == rootFile && (wideInteger.file != file || wideInteger.line <= line)) return;
    }
    wideInteger = {(written.kind == TypeKind::Int ? "int<" : "u64<") + std::to_string(written.bits) + ">", file, line};
}

// Turns a written type into its canonical form, going down into its parts through resolveContainer
// and back. The helpers count on error() not returning: they dereference a lookup or use a result
// straight after the call that would have reported it.
Type Semantic::resolveType(const Type& written, int line) {
    switch (written.kind) {
    case TypeKind::Class:
    case TypeKind::Enum:
        // A name is looked up whether it came in as Class or Enum, since the lookup settles the
        // kind. Arguments are tested first: resolveGenericClass strips them and comes back here
        // with the bare name, which then takes one of the other two ways.
        if (!written.args.empty()) return resolveGenericClass(written, line);
        if (written.name.find('.') == std::string::npos) return resolveShortName(written, line);
        return resolveQualifiedName(written, line);
    case TypeKind::Array:
    case TypeKind::List:
    case TypeKind::Map:
    case TypeKind::Tuple:
    case TypeKind::Option:
    case TypeKind::Result:
    case TypeKind::Channel:
    case TypeKind::Task:
    case TypeKind::Func:
        return resolveContainer(written, line);
    case TypeKind::Int:
    case TypeKind::UInt:
        noteWideInteger(written, line);
        return written;
    case TypeKind::Void:
    case TypeKind::Float:
    case TypeKind::Bool:
    case TypeKind::Char:
    case TypeKind::String:
    case TypeKind::Ptr:
    case TypeKind::Literal:
    case TypeKind::Module:
    case TypeKind::Mutex:
    case TypeKind::Semaphore:
    case TypeKind::Event:
    case TypeKind::Barrier:
    case TypeKind::TypeParam:
    case TypeKind::Unresolved:
        return written;
    }
    return written;
}

Type Semantic::resolveGenericClass(const Type& written, int line) {
    Type bare = written;
    bare.args.clear();
    Type base = resolveType(bare, line);
    if (base.kind != TypeKind::Class)
        error(line, "'" + written.name + "' não é classe (não aceita <...>)");
    auto found = classes.find(base.name);
    if (found == classes.end()) error(line, "'" + written.name + "' não é classe (não aceita <...>)");
    ClassInfo& generic = found->second;
    if (!generic.isGeneric)
        error(line, "'" + written.name + "' não é classe genérica (não aceita <...>)");
    std::vector<Type> args;
    for (const Type& a : written.args) {
        // Arguments are resolved before the name is mangled, so an alias and the type it stands
        // for lead to one instance.
        Type r = resolveType(a, line);
        if (r.kind == TypeKind::Void)
            error(line, "argumento de tipo inválido (void) para '" + written.name + "'");
        args.push_back(std::move(r));
    }
    if (args.size() != generic.typeParamNames.size())
        error(line, "'" + written.name + "' espera " + std::to_string(generic.typeParamNames.size()) +
                        " argumento(s) de tipo, veio " + std::to_string(args.size()));
    // Inside a template an argument may still name a type parameter, also
    // nested (`B<B<T>>`): such a type stays the generic with its arguments
    // until an instance of the template substitutes them and resolves it
    // again. It has no instance and so no mangled name to stand for it.
    bool open = false;
    for (const Type& a : args) open = open || mentionsTypeParam(a);
    if (open) {
        Type t = Type::makeClass(base.name);
        t.args = std::move(args);
        return t;
    }
    std::string name = mangleClassName(base.name, args);
    // The mangled name is the identity of the instance: the first use creates it, later uses with
    // equal keys find it. The returned type holds that name and no arguments.
    if (!classes.count(name)) instantiateClassInfo(base.name, args, line);
    return Type::makeClass(name);
}

// Among the types written `name` that several modules declare, a module
// means its own.
void Semantic::ownTypeFirst(std::vector<std::string>& found, const std::string& name) const {
    if (found.size() < 2) return;
    // An empty currentModule means "main". With "a.P" and "b.P" found, code in b keeps "b.P",
    // while code in c keeps both and resolveShortName reports the ambiguity.
    const std::string own = (currentModule.empty() ? "main" : currentModule) + "." + name;
    if (std::find(found.begin(), found.end(), own) != found.end()) found = {own};
}

size_t Semantic::declaredInModules(const std::string& name) const {
    size_t n = 0;
    if (auto it = classesByShortName.find(name); it != classesByShortName.end()) n += it->second.size();
    if (auto it = enumsByShortName.find(name); it != enumsByShortName.end()) n += it->second.size();
    return n;
}

Type Semantic::resolveShortName(const Type& written, int line) {
    const std::string& name = written.name;
    // Aliases are tried first, so an alias hides a class or enum of the same short name.
    if (auto al = typeAliases.find(name); al != typeAliases.end()) {
        if (std::find(aliasStack.begin(), aliasStack.end(), name) != aliasStack.end())
            error(line, "alias cíclico envolvendo '" + name + "'");
        // The name stays on the stack while its target resolves. With A standing for B and B for
        // A, the second visit to A finds it there and stops with an error instead of recursing
        // forever.
        aliasStack.push_back(name);
        Type t = resolveType(al->second, line);
        aliasStack.pop_back();
        return t;
    }
    std::vector<std::string> found;
    bool anyDeclared = false;
    if (auto it = classesByShortName.find(name); it != classesByShortName.end()) {
        for (const std::string& q : it->second) {
            auto c = classes.find(q);
            if (c == classes.end()) continue;
            anyDeclared = true;
            const ClassDecl* d = c->second.decl;
            if (visibleFrom(d->moduleName, d->sourceFile, d->access)) found.push_back(q);
        }
    }
    if (auto it = enumsByShortName.find(name); it != enumsByShortName.end()) {
        for (const std::string& q : it->second) {
            auto e = enums.find(q);
            if (e == enums.end()) continue;
            anyDeclared = true;
            const EnumDecl* d = e->second;
            if (visibleFrom(d->moduleName, d->sourceFile, d->access)) found.push_back(q);
        }
    }
    if (found.empty()) {
        // When this error is raised control leaves, so the next one is reached only for types that
        // are declared but hidden.
        if (!anyDeclared) error(line, "tipo desconhecido '" + name + "'");
        error(line, "tipo '" + name + "' é internal (não visível fora de seu módulo)");
    }
    // unique drops only neighbouring duplicates, so the sort must come first; it also fixes the
    // order of modules in the ambiguity message.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    ownTypeFirst(found, name);
    if (found.size() > 1) {
        std::string msg = "tipo '" + name + "' é ambíguo (definido em";
        for (const std::string& q : found) msg += " '" + modulePart(q) + "'";
        error(line, msg + "); use nome qualificado (ex.: 'A.B." + name + "')");
    }
    Type t = written;
    t.name = found.front();
    t.kind = classes.count(t.name) ? TypeKind::Class : TypeKind::Enum;
    return t;
}

// Tries in turn an enum nested in a class of the current module, then classes, enums and reexports
// under the canonical name. The first hit wins; the final error does not return, which is why no
// value follows it.
Type Semantic::resolveQualifiedName(const Type& written, int line) {
    // "Class.Enum": an enum declared in a class of the current module.
    if (auto it = enums.find((currentModule.empty() ? "main" : currentModule) + "." + written.name);
        it != enums.end()) {
        // In module main, "Door.State" is looked up as "main.Door.State".
        Type t;
        t.kind = TypeKind::Enum;
        t.name = it->first;
        return t;
    }
    std::string q = canonicalType(written.name, line);
    if (auto it = classes.find(q); it != classes.end()) {
        const ClassDecl* d = it->second.decl;
        if (!visibleFrom(d->moduleName, d->sourceFile, d->access))
            error(line, "tipo '" + written.name + "' é internal (não visível fora de seu módulo)");
        return Type::makeClass(q);
    }
    if (auto it = enums.find(q); it != enums.end()) {
        const EnumDecl* d = it->second;
        if (!visibleFrom(d->moduleName, d->sourceFile, d->access))
            error(line, "tipo '" + written.name + "' é internal (não visível fora de seu módulo)");
        Type t;
        t.kind = TypeKind::Enum;
        t.name = q;
        return t;
    }
    if (auto it = reexports.find(q); it != reexports.end()) {
        if (std::find(aliasStack.begin(), aliasStack.end(), q) != aliasStack.end())
            error(line, "reexportação cíclica envolvendo '" + q + "'");
        aliasStack.push_back(q);
        // The target is wrapped as a Class only to carry its name; resolveType finds the real
        // kind, so a reexported enum works too. The chain shares aliasStack with the aliases, so a
        // cycle through either ends in an error.
        Type t = resolveType(Type::makeClass(it->second), line);
        aliasStack.pop_back();
        return t;
    }
    error(line, "tipo '" + written.name + "' não existe no módulo '" + modulePart(q) + "'");
}

namespace {

TypeRef share(const Type& t) { return makeTypeRef(t); }

// Replaces a shared element only when its resolution differs, so a type
// whose parts resolve to themselves comes back as the identical copy.
bool replaceElem(TypeRef& slot, const Type& resolved) {
    if (*slot == resolved) return false;
    slot = share(resolved);
    return true;
}

} // namespace

Type Semantic::resolveContainer(const Type& written, int line) {
    // Work goes on in a copy. Shared parts are swapped for new references, not changed in place,
    // so other types holding the same part keep it.
    Type t = written;
    switch (written.kind) {
    case TypeKind::Array:
        // The element is resolved before the size test, so that the test sees the real element and
        // not an alias. A negative count skips the test.
        if (t.elem) replaceElem(t.elem, resolveType(*t.elem, line));
        // A size no frame or object can hold is refused here, once, for
        // every place the type is written.
        if (t.count >= 0 && !typeSizeFits(t)) error(line, "tipo grande demais (mais de 2 GiB)");
        return t;
    case TypeKind::List:
        if (t.elem) {
            Type e = resolveType(*t.elem, line);
            requireWordSlot(WordSlot::ListElement, e, line);
            replaceElem(t.elem, e);
        }
        return t;
    case TypeKind::Map: {
        if (!t.elem || !t.elem2) return t;
        Type k = resolveType(*t.elem, line);
        Type v = resolveType(*t.elem2, line);
        requireWordSlot(WordSlot::MapEntry, k, line);
        requireWordSlot(WordSlot::MapEntry, v, line);
        // The test runs on the resolved key, so an alias of a 32-bit Int passes; Float, Enum and
        // Class keys are refused.
        if (!isIntKind(k.kind) && k.kind != TypeKind::Bool && k.kind != TypeKind::Char &&
            k.kind != TypeKind::String)
            error(line, "chave de 'map' deve ser int, string, bool ou char (v0.41)");
        replaceElem(t.elem, k);
        replaceElem(t.elem2, v);
        return t;
    }
    case TypeKind::Tuple: {
        Type fresh;
        fresh.kind = TypeKind::Tuple;
        for (const Type& e : written.elems) {
            Type r = resolveType(e, line);
            requireWordSlot(WordSlot::TupleElement, r, line);
            fresh.elems.push_back(std::move(r));
        }
        return fresh == written ? written : fresh;
    }
    case TypeKind::Option:
        if (t.elem) replaceElem(t.elem, resolveType(*t.elem, line));
        if (t.elem) requireWordSlot(WordSlot::Payload, *t.elem, line);
        return t;
    case TypeKind::Result:
        if (t.elem) replaceElem(t.elem, resolveType(*t.elem, line));
        if (t.elem2) replaceElem(t.elem2, resolveType(*t.elem2, line));
        if (t.elem) requireWordSlot(WordSlot::Payload, *t.elem, line);
        if (t.elem2) requireWordSlot(WordSlot::Payload, *t.elem2, line);
        return t;
    case TypeKind::Channel: {
        if (!t.elem) return t;
        Type e = resolveType(*t.elem, line);
        if (e == *t.elem) return t;
        Type fresh;
        fresh.kind = TypeKind::Channel;
        // An alias can resolve to void; the channel then drops its element and has the same form
        // as one written without an element.
        if (e.kind != TypeKind::Void) fresh.elem = share(e);
        return fresh;
    }
    case TypeKind::Func:
        if (t.elem) replaceElem(t.elem, resolveType(*t.elem, line));
        for (Type& p : t.args) p = resolveType(p, line);
        return t;
    case TypeKind::Task:
        if (t.elem) replaceElem(t.elem, resolveType(*t.elem, line));
        return t;
    case TypeKind::Int:
    case TypeKind::UInt:
        noteWideInteger(written, line);
        return written;
    case TypeKind::Void:
    case TypeKind::Float:
    case TypeKind::Bool:
    case TypeKind::Char:
    case TypeKind::String:
    case TypeKind::Ptr:
    case TypeKind::Class:
    case TypeKind::Enum:
    case TypeKind::Literal:
    case TypeKind::Module:
    case TypeKind::Mutex:
    case TypeKind::Semaphore:
    case TypeKind::Event:
    case TypeKind::Barrier:
    case TypeKind::TypeParam:
    case TypeKind::Unresolved: break;
    }
    return t;
}

// ---- relations ----

bool Semantic::isAssignable(const Type& target, const Type& source) const {
    // The steps run from special to general: void, null, identical types, then compound kinds,
    // with scalars last. The later ones rely on it: isAssignableClass can take equal names to mean
    // different arguments because identical types have already passed.
    const TypeKind tk = target.kind;
    if (tk == TypeKind::Void) return source.kind == TypeKind::Void;
    if (source.kind == TypeKind::Void) // null
        return tk == TypeKind::String || tk == TypeKind::Ptr || tk == TypeKind::Class ||
               tk == TypeKind::List || tk == TypeKind::Map || tk == TypeKind::Func;
    if (target == source) return true;
    // A value inside a cell, tuple or function is taken as it is stored.
    auto inner = [&](const Type& t, const Type& s) { return isAssignable(t, s) && !changesRepresentation(t, s); };
    auto elemsOk = [&](const TypeRef& t, const TypeRef& s) {
        if (!t || !s) return !t && !s;
        return inner(*t, *s);
    };
    if (tk == TypeKind::Class) return isAssignableClass(target, source);
    if (tk == TypeKind::Tuple) {
        if (source.kind != TypeKind::Tuple || source.elems.size() != target.elems.size()) return false;
        for (size_t i = 0; i < target.elems.size(); ++i)
            if (!inner(target.elems[i], source.elems[i])) return false;
        return true;
    }
    if (tk == TypeKind::Option) return source.kind == tk && elemsOk(target.elem, source.elem);
    if (tk == TypeKind::Result)
        return source.kind == tk && elemsOk(target.elem, source.elem) && elemsOk(target.elem2, source.elem2);
    if (tk == TypeKind::Task || tk == TypeKind::Channel)
        return source.kind == tk && elemsOk(target.elem, source.elem);
    if (tk == TypeKind::Func) {
        if (source.kind != TypeKind::Func || !elemsOk(target.elem, source.elem)) return false;
        if (target.args.size() != source.args.size()) return false;
        // Parameters are compared the other way round from the result: a function taking Animal
        // fits a slot for functions taking Dog, because each Dog it will get is an Animal.
        for (size_t i = 0; i < target.args.size(); ++i)
            if (!inner(source.args[i], target.args[i])) return false;
        return true;
    }
    return isAssignableScalar(target, source);
}

bool Semantic::isAssignableClass(const Type& target, const Type& source) const {
    if (source.kind != TypeKind::Class) return false;
    if (source.name == target.name) return false; // equal names, different arguments
    auto t = classes.find(target.name);
    // Without an interface as target this is plain inheritance; an unknown target name takes the
    // same way.
    if (t == classes.end() || !t->second.decl->isInterface) return derivesFrom(source.name, target.name);
    auto s = classes.find(source.name);
    if (s == classes.end()) return false;
    const ClassInfo& ti = t->second;
    const ClassInfo& si = s->second;
    // Two instances of one generic interface are judged by their arguments alone, and this branch
    // returns either way. The count of genericOrigin comes before at(), which throws on a missing
    // key.
    if (si.decl->isInterface && ti.isInstance && si.isInstance && ti.genericOrigin == si.genericOrigin &&
        classes.count(ti.genericOrigin) && ti.typeArgs.size() == si.typeArgs.size()) {
        const ClassDecl* origin = classes.at(ti.genericOrigin).decl;
        for (size_t i = 0; i < ti.typeArgs.size(); ++i) {
            int variance = i < origin->typeParams.size() ? origin->typeParams[i].variance : 0;
            // Variance 1 follows the direction of the assignment and 2 reverses it; other values
            // ask for equal arguments. With Dog derived from Animal, an instance over Dog fits one
            // over Animal under 1, and the reverse holds under 2.
            bool ok = variance == 1   ? isAssignable(ti.typeArgs[i], si.typeArgs[i])
                      : variance == 2 ? isAssignable(si.typeArgs[i], ti.typeArgs[i])
                                      : ti.typeArgs[i] == si.typeArgs[i];
            if (!ok) return false;
        }
        return true;
    }
    // A struct does not convert to an interface, even one it implements.
    if (si.decl->isStruct) return false;
    return implementsInterface(source.name, target.name);
}

bool Semantic::isAssignableScalar(const Type& target, const Type& source) const {
    const TypeKind tk = target.kind, sk = source.kind;
    // An Int of width 0 fits every numeric kind whatever its width, and also Ptr and Enum. A
    // 32-bit Int goes on to the next test and fits a 64-bit Int but no UInt.
    if (sk == TypeKind::Int && source.bits == 0)
        return isNumKind(tk) || tk == TypeKind::Ptr || tk == TypeKind::Enum;
    if (sk == TypeKind::Int)
        return (tk == TypeKind::Int && target.bits >= source.bits) || tk == TypeKind::Float ||
               tk == TypeKind::Ptr;
    if (tk == TypeKind::Float)
        return sk == TypeKind::UInt || (sk == TypeKind::Float && source.bits <= target.bits);
    // An Int source has been settled above, so only UInt and Ptr can still match. A pointer needs
    // a target of 64 bits or more.
    if (isIntKind(tk)) {
        if (sk == TypeKind::UInt) return source.bits <= target.bits;
        return sk == TypeKind::Ptr && target.bits >= 64;
    }
    if (tk == TypeKind::Char) return sk == TypeKind::Char && source.bits <= target.bits;
    if (tk == TypeKind::Bool) return sk == TypeKind::Bool; // a truth value of any width
    if (tk == TypeKind::Ptr) return sk == TypeKind::String || sk == TypeKind::UInt;
    return false;
}

Type Semantic::commonNumeric(const Type& a, const Type& b) const {
    auto rank = [](const Type& t) -> int64_t {
        // The offset puts Float above the integers: a 32-bit Float ranks 100032 against 64 for a
        // 64-bit Int, so their common type is the 32-bit Float.
        if (t.kind == TypeKind::Float) return 100000 + int64_t(t.bits);
        if (isIntKind(t.kind)) return t.bits;
        return 0;
    };
    // On a tie the left operand wins: Int 32 with UInt 32 gives Int 32, and swapped gives UInt 32.
    Type r = rank(b) > rank(a) ? b : a;
    if (!isNumKind(r.kind)) {
        Type i;
        i.kind = TypeKind::Int;
        return i;
    }
    if (r.kind == TypeKind::Float) return r;
    // The left operand's policy replaces the one r came with; if it has none, r keeps its own. A
    // left Int 32 with Promote and a right Int 32 give a 64-bit Int with Promote.
    if (a.overflow != OverflowPolicy::None) {
        r.overflow = a.overflow;
        if (a.overflow == OverflowPolicy::Promote) r.bits = 64;
    }
    return r;
}

// A class is sendable only when its own derive list says so; a class of the
// same short name in another module does not lend it the trait.
bool Semantic::isSendableType(const Type& t) const {
    // Option and Result pass with a missing part, while List and Map below need theirs present.
    auto elemOk = [&](const TypeRef& e) { return !e || isSendableType(*e); };
    switch (t.kind) {
    case TypeKind::Int:
    case TypeKind::UInt:
    case TypeKind::Float:
    case TypeKind::Bool:
    case TypeKind::Char:
    case TypeKind::String:
    case TypeKind::Enum: return true;
    case TypeKind::Class: return derived(t.name, "Sendable");
    case TypeKind::List: return t.elem && isSendableType(*t.elem);
    case TypeKind::Map: return t.elem && t.elem2 && isSendableType(*t.elem) && isSendableType(*t.elem2);
    case TypeKind::Option: return elemOk(t.elem);
    case TypeKind::Result: return elemOk(t.elem) && elemOk(t.elem2);
    case TypeKind::Void:
    case TypeKind::Ptr:
    case TypeKind::Array:
    case TypeKind::Tuple:
    case TypeKind::Literal:
    case TypeKind::Module:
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

// True only if both sides are Int, UInt or Float, the pairs for which commonNumeric builds its
// result from an operand and not from a default.
bool Semantic::isNumericBinary(const Type& a, const Type& b) const {
    return isNumKind(a.kind) && isNumKind(b.kind);
}

} // namespace zelk
