/*
 * Tests how generic functions and classes become concrete instances, then compile-time evaluation
 * and the inference of lambda parameter types. `build` parses a source, stamps its declarations
 * and can stop before analysis, so a test works either on the tree as parsed or on the one the
 * analyser has annotated. Many tests then call Semantic directly and read its caches and class
 * records, where an instance is found under a mangled name such as main.Box_x5bi32_x5d. Expected
 * offsets and values are written out, so a change in layout or arithmetic rules shows up here.
 */
#include <gtest/gtest.h>

#include "semantic/clone.h"
#include "semantic_util.h"

namespace zelk {
namespace {

// A parsed program whose declarations listed in `modules` (by position) are
// stamped with another module than "main"; analysed unless `analyse` is off.
struct Built {
    // `sem` is built from a raw pointer to this program. Returning or moving a Built moves the two
    // owners but leaves the objects where they are, so that pointer stays valid.
    std::unique_ptr<Program> program;
    std::unique_ptr<Semantic> sem;
    std::string error;
};

// The Semantic object is created even when `analyse` is off, so its functions can be called on an
// unchecked tree. After a CompileError the message is returned together with what was built so
// far; `sem` is null if parsing failed.
Built build(const std::string& src, const std::map<size_t, std::string>& modules = {}, bool analyse = true) {
    Built b;
    try {
        b.program = Parser(Lexer(src, "main.zelk").tokenize(), "main.zelk").parseProgram();
        for (size_t i = 0; i < b.program->decls.size(); ++i) {
            auto m = modules.find(i);
            // The module has to be stamped before analysis, since it becomes part of class names
            // and of the cache keys of instances.
            b.program->decls[i]->moduleName = m == modules.end() ? "main" : m->second;
            b.program->decls[i]->sourceFile = "main.zelk";
        }
        b.sem = std::make_unique<Semantic>(b.program.get(), "main.zelk");
        if (analyse) b.sem->analyze();
    } catch (const CompileError& e) {
        b.error = e.message;
    }
    return b;
}

// Returns the first declaration with that name, so among overloads, or templates of two modules,
// the earliest in the source wins. The kind is tested before the cast because the cast itself is
// unchecked.
FunctionDecl* function(const Program& p, const std::string& name) {
    for (const DeclPtr& d : p.decls)
        if (d->declKind() == DeclKind::Function && static_cast<FunctionDecl*>(d.get())->name == name)
            return static_cast<FunctionDecl*>(d.get());
    return nullptr;
}

// The value of the first `return` of a function's body.
Expr* returned(const Program& p, const std::string& name) {
    FunctionDecl* f = function(p, name);
    if (!f) return nullptr;
    // Walks the top-level statements and does not enter nested blocks, so a `return` inside an
    // `if` is passed over.
    for (const StmtPtr& s : static_cast<BlockStmt*>(f->body.get())->stmts)
        if (s->stmtKind() == StmtKind::Return) return static_cast<ReturnStmt*>(s.get())->value.get();
    return nullptr;
}

// The argument is the width in bits: I(32) is what the sources write as `int`, I(64) is `int<64>`.
Type I(int b) { return makeType(TypeKind::Int, b); }
Type St() { return makeType(TypeKind::String, 64); }
// Builds a type with two parts, first in `elem` and second in `elem2`. The order matters: two(Map,
// I(64), St()) has the key m(i64,s64), and swapping the arguments gives m(s64,i64).
Type two(TypeKind k, const Type& a, const Type& b) {
    Type t = makeType(k);
    t.elem = makeTypeRef(a);
    t.elem2 = makeTypeRef(b);
    return t;
}
// The elements are taken by value and moved in. An empty list is a valid tuple with the key t().
Type tuple(std::vector<Type> elems) {
    Type t = makeType(TypeKind::Tuple);
    t.elems = std::move(elems);
    return t;
}

TEST(SemanticGenerics, WholeTypeKeys) {
    Built b = build("");
    ASSERT_EQ(b.error, "");
    const Semantic& s = *b.sem;
    // A key spells out the whole type with its parts in order. If a map and its reverse had the
    // same key, their two instances would share one cache entry and one name. A
    // default-constructed Type still gets a key, "?".
    const struct {
        Type t;
        const char* key;
    } cases[] = {
        {two(TypeKind::Map, I(64), St()), "m(i64,s64)"},
        {two(TypeKind::Map, St(), I(64)), "m(s64,i64)"},
        {tuple({I(32), St()}), "t(i32,s64)"},
        {tuple({}), "t()"},
        {makeType(TypeKind::Ptr), "p"},
        {Type(), "?"},
    };
    for (const auto& c : cases) EXPECT_EQ(s.typeKey(c.t), c.key) << c.key;
    // Characters that cannot stand in a name become _x and their two hex digits: `[` is _x5b, `(`
    // is _x28, `,` is _x2c, `)` is _x29 and `]` is _x5d. The key Box[m(i32,s64)] turns into the
    // name expected here.
    EXPECT_EQ(s.mangleClassName("main.Box", {two(TypeKind::Map, I(32), St())}), "main.Box_x5bm_x28i32_x2cs64_x29_x5d");
}

// Substitution reaches inside every composite type, and copies keep what
// the checker reads of a hand-written declaration.
TEST(SemanticGenerics, SubstitutionInside) {
    // A type parameter is a Type of its own kind, and its name is what the substitution map is
    // searched by.
    Type tp = makeType(TypeKind::TypeParam);
    tp.name = "T";
    const TypeSubst toInt{{"T", I(32)}};
    Type task = makeType(TypeKind::Task);
    task.elem = makeTypeRef(tp);
    Type fn = makeType(TypeKind::Func);
    fn.elem = makeTypeRef(tp);
    fn.args = {tp, St()};
    // The expected types start as copies of the templates, so everything but the parts that
    // mention T has to come through substitution unchanged.
    Type fnInt = fn;
    fnInt.elem = makeTypeRef(I(32));
    fnInt.args = {I(32), St()};
    Type taskInt = task;
    taskInt.elem = makeTypeRef(I(32));
    EXPECT_EQ(substType(tuple({tp, St()}), toInt), tuple({I(32), St()}));
    EXPECT_EQ(substType(task, toInt), taskInt);
    EXPECT_EQ(substType(fn, toInt), fnInt);
    EXPECT_EQ(substType(two(TypeKind::Map, St(), tp), toInt), two(TypeKind::Map, St(), I(32)));

    // Left unanalysed, so the copy is made from the tree as parsed. The template uses T as a
    // return type, a parameter type, a variable type and the class name after `new`.
    Built b = build("T Make<T>(T x) { T y = new T(x); return y; }", {}, false);
    ASSERT_EQ(b.error, "");
    auto copy = cloneFunction(*function(*b.program, "Make"), {{"T", Type::makeClass("main.Box_x5bi32_x5d")}});
    auto* body = static_cast<BlockStmt*>(copy->body.get());
    auto* decl = static_cast<StmtVarDecl*>(body->stmts[0].get());
    EXPECT_EQ(decl->decls[0]->type, Type::makeClass("main.Box_x5bi32_x5d"));
    auto* made = static_cast<NewExpr*>(decl->decls[0]->init.get());
    // `new T` holds its class as text and not as a Type, so substitution has to rewrite that
    // string as well. The type arguments stay empty because the mangled name already contains
    // them.
    EXPECT_EQ(made->typeName, "main.Box_x5bi32_x5d");
    EXPECT_TRUE(made->typeArgs.empty());
    EXPECT_EQ(copy->returnType, Type::makeClass("main.Box_x5bi32_x5d"));
}

// Instance names and cache keys of functions, methods and classes.
TEST(SemanticGenerics, InstanceNamesAndKeys) {
    // Declaration 3 is a second Max with two parameters; stamped with module geo, it does not
    // clash with the one in main. A to D supply the calls whose instances are compared below.
    Built b = build(
        "T Max<T>(T a, T b) { return a; }\n"
        "T Max<T>(T a, T b, T c) { return a; }\n"
        "class Box<T> { T v; T Get() { return v; } Put<U>(U x) { } }\n"
        "T Max<T>(T a, T b) { return b; }\n"
        "int A() { return Max<int>(1, 2); }\n"
        "int B() { return Max<int>(3, 4); }\n"
        "int<64> C(int<64> x) { return Max<int<64> >(x, x); }\n"
        "int D() { return Max<int>(1, 2, 3); }\n",
        {{3, "geo"}});
    ASSERT_EQ(b.error, "");
    Semantic& s = *b.sem;
    auto* a = static_cast<CallExpr*>(returned(*b.program, "A"));
    auto* bb = static_cast<CallExpr*>(returned(*b.program, "B"));
    auto* c = static_cast<CallExpr*>(returned(*b.program, "C"));
    auto* d = static_cast<CallExpr*>(returned(*b.program, "D"));
    ASSERT_TRUE(a && bb && c && d);
    EXPECT_EQ(a->decl, bb->decl); // one instance for both calls
    EXPECT_EQ(a->decl->name, "Max_x5bi32_x5d");
    EXPECT_EQ(c->decl->name, "Max_x5bi64_x5d");
    EXPECT_NE(d->decl, a->decl); // another arity, another instance
    EXPECT_EQ(d->decl->params.size(), 3u);
    // An instance of a free function must not be marked as a method or given a class, in contrast
    // to the copies of Get and Put further down.
    EXPECT_FALSE(a->decl->isMethod);
    EXPECT_EQ(a->decl->className, "");
    // The key is module, name, parameter count and type keys. The count has to be there because
    // both Max templates of main are instantiated for i32 and would otherwise meet in one entry.
    EXPECT_EQ(s.instanceCache.at("main.Max/2[i32]"), a->decl);
    EXPECT_EQ(s.instanceCache.at("main.Max/3[i32]"), d->decl);

    // The same-named template of module geo gets its own key and name.
    FunctionDecl* geoMax = nullptr;
    // genericFunctions is indexed by the bare name, so the list for Max mixes the templates of
    // both modules and has to be filtered.
    for (FunctionDecl* f : s.genericFunctions.at("Max"))
        if (f->moduleName == "geo") geoMax = f;
    ASSERT_NE(geoMax, nullptr);
    FunctionDecl* g = s.genericFunctionInstance(geoMax, {I(32)}, 1);
    EXPECT_NE(g, a->decl);
    // The instance name carries the module for geo, while the instance from main is plain
    // Max_x5bi32_x5d.
    EXPECT_EQ(g->name, "geo.Max_x5bi32_x5d");
    EXPECT_EQ(s.instanceCache.at("geo.Max/2[i32]"), g);

    ClassInfo* box = s.instantiateClassInfo("main.Box", {I(32)}, 1);
    // Asking again with equal arguments must return the same record, not a second one; the lookup
    // by mangled name below must reach it too.
    EXPECT_EQ(s.instantiateClassInfo("main.Box", {I(32)}, 1), box);
    EXPECT_EQ(s.classInfo("main.Box_x5bi32_x5d"), box);
    ASSERT_EQ(box->methods.size(), 1u); // Put has type parameters of its own
    EXPECT_EQ(box->methods[0]->name, "Get");
    EXPECT_EQ(box->methods[0]->className, "main.Box_x5bi32_x5d");
    EXPECT_TRUE(box->methods[0]->isMethod);
    // A method key holds the name, the parameter count, the class, the substitution of the class
    // after `#` and the method's own type arguments after `|`. Get has none of its own, so its key
    // ends there, while Put<string> ends in s64.
    EXPECT_EQ(s.instanceCache.at("Get/0@main.Box_x5bi32_x5d#T=i32;|"), box->methods[0]);
    FunctionDecl* put = nullptr;
    for (FunctionDecl* m : s.classInfo("main.Box")->methods)
        if (m->name == "Put") put = m;
    ASSERT_NE(put, nullptr);
    // Put is taken from the template class, so it needs both substitutions: T from the class
    // instance, passed as a map, and U from its own argument list.
    FunctionDecl* putS = s.methodInstance(put, "main.Box_x5bi32_x5d", {{"T", I(32)}}, {St()}, 1);
    EXPECT_EQ(putS->name, "Put_x5bs64_x5d");
    EXPECT_EQ(putS->className, "main.Box_x5bi32_x5d");
    EXPECT_EQ(s.instanceCache.at("Put/1@main.Box_x5bi32_x5d#T=i32;|s64"), putS);
    EXPECT_EQ(putS->params[0]->type, St());
    try {
        // U is left without an argument, which must throw; 4 is the line that the message has to
        // report. Reaching the next line means that nothing was thrown.
        s.methodInstance(put, "main.Box_x5bi32_x5d", {{"T", I(32)}}, {}, 4);
        ADD_FAILURE() << "no error";
    } catch (const CompileError& e) {
        EXPECT_EQ(e.message, "main.zelk:4: semantic error: método 'Put' espera 1 argumento(s) de tipo (U), veio 0");
    }

    // A generic method of an ordinary class is copied for its arguments.
    Built o = build("class Conv { int n; Show<U>(U x) { n = 1; } }");
    ASSERT_EQ(o.error, "");
    ClassInfo& conv = o.sem->classes.at("main.Conv");
    const std::vector<Type> ints{I(32)};
    // Conv is not generic, so the lookup itself has to make the copy. The type arguments go in by
    // pointer; the slot test below passes null for a call that gives none.
    FunctionDecl* shown = o.sem->findMethod(conv, "Show", 1, 1, &ints);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->name, "Show_x5bi32_x5d");
    EXPECT_EQ(shown->className, "main.Conv");
    EXPECT_TRUE(shown->typeParams.empty());
    // The second lookup must find the copy that the first one made, as the same pointer shows.
    EXPECT_EQ(o.sem->findMethod(conv, "Show", 1, 1, &ints), shown);

    // Different maps are different arguments.
    ClassInfo* m1 = s.instantiateClassInfo("main.Box", {two(TypeKind::Map, I(32), St())}, 1);
    ClassInfo* m2 = s.instantiateClassInfo("main.Box", {two(TypeKind::Map, St(), I(32))}, 1);
    EXPECT_NE(m1, m2);
}

TEST(SemanticGenerics, Errors) {
    const struct {
        // In P(xs, "a") the list gives T=int and the literal gives T=string, hence the inference
        // conflict. In the row with map<string, T>, nothing is inferred from the map argument, so
        // the caller is told to write the type out.
        const char* source;
        // Holds the complete message, with file and line, or "" for an accepted source. The text
        // for the endless instance ends in the middle of `list<` because the message shortens the
        // long type name.
        const char* error;
    } cases[] = {
        {"T Pair<T, U>(T a, U b) { return a; }\nint F() { return Pair<int>(1, 2); }",
         "main.zelk:2: semantic error: 'Pair' espera 2 argumento(s) de tipo, veio 1"},
        {"T P<T>(list<T> xs, T x) { return x; }\nvoid F(list<int> xs) { string s = P(xs, \"a\"); }",
         "main.zelk:2: semantic error: inferência inconsistente para 'T'"},
        {"T P<T>(map<string, T> m) { return 0; }\nvoid F(map<string, int> m) { int x = P(m); }",
         "main.zelk:2: semantic error: não foi possível inferir o tipo paramétrico 'T' — informe os argumentos de "
         "tipo explicitamente: 'P<...>(...)'"},
        {"T M<T>(T a) where T: class { return a; }\nint F() { return M<int>(1); }",
         "main.zelk:2: semantic error: constraint 'class' violada pelo argumento de tipo 'T=int'"},
        {"T M<T, U>(T a, U b) where T: struct where U: new() { return a; }\nint F(string s) { return M<int, "
         "string>(1, s); }",
         "main.zelk:2: semantic error: constraint 'new()' violada pelo argumento de tipo 'U=string'"},
        {"class Box<T> { T v; }\nvoid F(Box<int, int> b) { }",
         "main.zelk:2: semantic error: 'Box' espera 1 argumento(s) de tipo, veio 2"},
        // An instance naming a bigger instance of itself is stopped.
        {"class Box<T> { Box<list<T>> next; }\nvoid F(Box<int> b) { }",
         "main.zelk:1: semantic error: limite de instâncias genéricas excedido em 'Box<list<list<list<list<list<list<"
         "list<list<list<list<list<list<list<list<list<l' (instanciação recursiva sem fim?)"},
        {"T Pair<T>(T a) { return a; }\nint F() { return Pair<int>(1); }", ""},
        {"class Conv { Show<U>(U x) { } }\nvoid F(Conv c) { c.Show(2); }",
         "main.zelk:2: semantic error: método genérico 'Show' exige os tipos: <U>"},
        // Inside a template, Box<T> names no instance; each Wrapper instance has its own.
        {"class Box<T> where T: Comparable { T v; }\nclass Wrapper<T> where T: Comparable { Box<T> inner; "
         "T Get() { return inner.v; } }\nint F(Wrapper<int> w) { return w.Get(); }", ""},
        {"class Box<T> where T: Comparable { T v; }\nclass Wrapper<T> { Box<T> inner; }\nstruct P { int x; }\n"
         "void F(Wrapper<P> w) { }",
         "main.zelk:2: semantic error: constraint 'Comparable' violada pelo argumento de tipo 'T=P'"},
        // `specialize` copies the methods that need no arguments of their own.
        {"class Box<T> { T v; T Get() { return v; } Put<U>(U x) { } }\nspecialize Box<int>;", ""},
        // The instance keeps its constructors: `new Box<int>(x)`.
        {"class Box<T> { T v; Box(T x) { v = x; } }\nint F(int x) { Box<int> b = new Box<int>(x); return b.v; }", ""},
        {"class Box<T> { T v; Box(T x) { v = x; } }\nvoid F() { Box<int> b = new Box<int>(\"s\"); }",
         "main.zelk:2: semantic error: argumento 1 incompatível com o parâmetro 'x' de 'Box<int>'"},
        // A value parameter takes a literal, wherever the generic is named, created or called.
        {"class Buf<T, int N> { T[N] items; }\nint F() { Buf<string, 3> b = new Buf<string, 3>(); return 0; }", ""},
        {"class Buf<T, int N> { T[N] items; }\nvoid F() { var b = new Buf<3, string>(); }",
         "main.zelk:2: semantic error: 'T' é parâmetro de tipo: espera um tipo, veio o literal 3"},
        {"class Buf<T, int N> { T[N] items; }\nvoid F(Buf<string, string> b) { }",
         "main.zelk:2: semantic error: 'N' é parâmetro de valor: espera um literal inteiro, veio 'string'"},
        {"int Cap<int N>() { return N; }\nint F() { return Cap<4>(); }", ""},
        {"T Id<T>(T v) { return v; }\nint F() { return Id<3>(1); }",
         "main.zelk:2: semantic error: 'T' é parâmetro de tipo: espera um tipo, veio o literal 3"},
    };
    for (const auto& c : cases) EXPECT_EQ(build(c.source).error, c.error) << c.source;
}

// Instance fields follow the base's fields and keep the layout rules of
// every class (declaration order, word alignment).
TEST(SemanticGenerics, InstanceLayout) {
    Built b = build(
        "class Base { int a; int b; }\n"
        "class Box<T> : Base { T value; int count; }\n"
        "class Own<T> { T value; int count; }\n"
        "struct Pair<T> { T a; T b; }\n"
        "class Empty<T> { }\n"
        "struct Wide<T> { T w; int n; }\n");
    ASSERT_EQ(b.error.find("semantic error"), std::string::npos) << b.error;
    Semantic& s = *b.sem;
    // A class keeps 8 bytes ahead of its fields and a struct keeps none, so `value` of Own<int>
    // starts at 8 and `a` of Pair<int> at 0. An int takes a full 8-byte word: Own<int> is 8 + 8 +
    // 8 = 24. Base ends at 24, so Box<int> puts `value` at 24 and `count` at 32 and is 40 long. An
    // int<128> takes two words, which moves `n` of Wide to 16. Empty still has the 8 bytes of a
    // class.
    const struct {
        const char* generic;
        Type arg;
        std::vector<std::pair<const char*, int>> offsets;
        int size;
    } cases[] = {
        {"main.Box", I(32), {{"value", 24}, {"count", 32}}, 40},
        {"main.Own", I(32), {{"value", 8}, {"count", 16}}, 24},
        {"main.Pair", I(32), {{"a", 0}, {"b", 8}}, 16},
        {"main.Empty", I(32), {}, 8},
        {"main.Wide", I(128), {{"w", 0}, {"n", 16}}, 24},
    };
    for (const auto& c : cases) {
        ClassInfo* ci = s.instantiateClassInfo(c.generic, {c.arg}, 1);
        ASSERT_NE(ci, nullptr);
        EXPECT_EQ(ci->size, c.size) << c.generic;
        // The field map of an instance holds its own fields and not the inherited ones, so
        // Box<int> has two entries and not four.
        EXPECT_EQ(ci->fields.size(), c.offsets.size()) << c.generic;
        for (const auto& [field, offset] : c.offsets) EXPECT_EQ(ci->fields.at(field).offset, offset) << field;
        EXPECT_TRUE(ci->isInstance);
        EXPECT_TRUE(ci->laidOut);
        EXPECT_EQ(ci->genericOrigin, c.generic);
    }
    // The field must have the type argument as its type, not the parameter T.
    EXPECT_EQ(s.classInfo("main.Box_x5bi32_x5d")->fields.at("value").type, I(32));
    EXPECT_EQ(s.classInfo("main.Box_x5bi32_x5d")->baseName, "main.Base");
}

// An instance of a derived generic class derives from the base's instance
// for its arguments; its fields follow that instance's. Node/Leaf: the base
// instance is still being laid out when its field's type makes the derived
// one. Aaa makes Box<int> before registration has reached Mid, whose base
// must be resolved before Mid is laid out under Box. Xo's field makes
// Wrap<int>, which derives from Xo, while Xo is laid out.
const char* const kDerivedGenerics =
    "class Base<T> { T value; Base() { } T Get() { return this.value; } int Tag() { return 1; } }\n"
    "class Derived<T> : Base<T> { T other; T Get() { return base.Get(); } int Tag() { return 2; } }\n"
    "class Fixed : Base<string> { int n; int Tag() { return 7; } }\n"
    "class Node<T> { Leaf<T> first; T value; }\n"
    "class Leaf<T> : Node<T> { int depth; }\n"
    "interface IShow<T> { T Show(); }\n"
    "class Aaa : IShow<Box<int>> { Box<int> Show() { return new Box<int>(); } }\n"
    "class Box<T> : Mid { T item; }\n"
    "class Mid : Root { int m; }\n"
    "class Root { int r; }\n"
    "class Xo { Wrap<int> w; }\n"
    "class Wrap<T> : Xo { T v; }\n"
    "int F(Derived<int> d, Derived<int<128>> w, Leaf<int> l) { return l.value; }\n";

TEST(SemanticGenerics, DerivedInstanceLayout) {
    Built b = build(kDerivedGenerics);
    ASSERT_EQ(b.error, "");
    Semantic& s = *b.sem;
    // Each derived layout starts where its base instance ends. Base<int> is 8 + 8 = 16, so `other`
    // of Derived<int> is at 16. Base<int<128>> is 8 + 16 = 24, so there `other` is at 24 and the
    // size is 24 + 16 = 40. Root ends at 16 and Mid at 24, which puts `item` of Box<int> at 24
    // even though Mid and Root are declared after Box.
    const struct {
        const char* cls;
        // Empty for a class without a base. Otherwise it names the instance, such as
        // main.Base_x5bi32_x5d, because the template's own layout does not fit a particular
        // argument.
        const char* base;
        std::vector<std::pair<const char*, int>> offsets;
        int size;
    } cases[] = {
        {"main.Base_x5bi32_x5d", "", {{"value", 8}}, 16},
        {"main.Derived_x5bi32_x5d", "main.Base_x5bi32_x5d", {{"other", 16}}, 24},
        {"main.Derived_x5bi128_x5d", "main.Base_x5bi128_x5d", {{"other", 24}}, 40},
        {"main.Fixed", "main.Base_x5bs64_x5d", {{"n", 16}}, 24},
        {"main.Node_x5bi32_x5d", "", {{"first", 8}, {"value", 16}}, 24},
        {"main.Leaf_x5bi32_x5d", "main.Node_x5bi32_x5d", {{"depth", 24}}, 32},
        {"main.Mid", "main.Root", {{"m", 16}}, 24},
        {"main.Box_x5bi32_x5d", "main.Mid", {{"item", 24}}, 32},
        {"main.Wrap_x5bi32_x5d", "main.Xo", {{"v", 16}}, 24},
    };
    for (const auto& c : cases) {
        const ClassInfo* k = s.classInfo(c.cls);
        ASSERT_NE(k, nullptr) << c.cls;
        EXPECT_EQ(k->baseName, c.base) << c.cls;
        EXPECT_EQ(k->size, c.size) << c.cls;
        // A record has to leave the in-progress state as well as be finished, which matters for
        // Node and Leaf, whose layouts run into each other.
        EXPECT_TRUE(k->laidOut && !k->layingOut) << c.cls;
        for (const auto& [field, offset] : c.offsets) EXPECT_EQ(k->fields.at(field).offset, offset) << field;
    }
    EXPECT_TRUE(s.derivesFrom("main.Derived_x5bi32_x5d", "main.Base_x5bi32_x5d"));
    // The ancestor is the instance Base<int>; the template it was made from is not part of the
    // chain.
    EXPECT_FALSE(s.derivesFrom("main.Derived_x5bi32_x5d", "main.Base"));
    EXPECT_EQ(s.classInfo("main.Derived_x5bi32_x5d")->baseClassArgs, std::vector<Type>{I(32)});
}

// Slots are numbered by the templates; an instance's vtable entry is its own
// copy when its generic overrides the method, else the base instance's.
TEST(SemanticGenerics, DerivedInstanceSlots) {
    Built b = build(kDerivedGenerics);
    ASSERT_EQ(b.error, "");
    Semantic& s = *b.sem;
    const struct {
        const char* cls;
        const char* method;
        // The class whose copy fills the slot. Fixed defines Tag but not Get, so its Get comes
        // from Base<string> and returns string.
        const char* owner;
        Type returns;
    } cases[] = {
        {"main.Derived_x5bi32_x5d", "Get", "main.Derived_x5bi32_x5d", I(32)},
        {"main.Derived_x5bi32_x5d", "Tag", "main.Derived_x5bi32_x5d", I(32)},
        {"main.Fixed", "Get", "main.Base_x5bs64_x5d", St()},
        {"main.Fixed", "Tag", "main.Fixed", I(32)},
        {"main.Base_x5bi32_x5d", "Get", "main.Base_x5bi32_x5d", I(32)},
    };
    for (const auto& c : cases) {
        // A slot is found by method name and parameter count, with no class given, so Base,
        // Derived and Fixed must agree on one number for Get and one for Tag.
        const int slot = s.vslotOf(c.method, 0);
        ASSERT_GE(slot, 0) << c.method;
        // The question is asked of the slot and not of a class, so it holds for the Base<int> row
        // too: Derived overrides Get further down.
        EXPECT_TRUE(s.slotOverridden(slot)) << c.method;
        FunctionDecl* m = s.findOverrideIn(c.cls, slot);
        ASSERT_NE(m, nullptr) << c.cls << "." << c.method;
        EXPECT_EQ(m->className, c.owner) << c.cls << "." << c.method;
        EXPECT_EQ(s.resolveType(m->returnType, 1), c.returns) << c.cls << "." << c.method;
        // findMethod takes a mutable record while classInfo is read here through a const pointer.
        // The record itself belongs to the analyser's table and is not a const object.
        ClassInfo* ci = const_cast<ClassInfo*>(s.classInfo(c.cls));
        // The lookup by name and the lookup by slot must settle on the same function, or a call
        // would depend on which way it was resolved.
        EXPECT_EQ(s.findMethod(*ci, c.method, 0, 1, nullptr), m) << c.cls << "." << c.method;
    }
}

// An instance made while its own generic is being laid out (a field names
// it) still gets the generic's derive list and properties.
TEST(SemanticGenerics, InstanceMadeDuringItsGenericsLayout) {
    Built b = build(
        "derive(Hashable)\nclass Tree<T> { Tree<int> next; T v; int P { get { return 1; } } }\n"
        "int F(Tree<string> t) { return t.next.P; }\n");
    ASSERT_EQ(b.error, "");
    // Tree<int> is made by the field `next`, Tree<string> by the parameter of F. Both have to end
    // up equally complete.
    for (const char* name : {"main.Tree_x5bi32_x5d", "main.Tree_x5bs64_x5d"}) {
        const ClassInfo* ci = b.sem->classInfo(name);
        ASSERT_NE(ci, nullptr) << name;
        EXPECT_NE(ci->hashHelper, nullptr) << name;
        ASSERT_EQ(ci->properties.count("P"), 1u) << name;
        // The getter must name the instance as its class, which shows that each instance has an
        // accessor of its own and does not borrow the template's.
        EXPECT_EQ(ci->properties.at("P").getter->className, name);
    }
}

TEST(SemanticGenerics, Constraints) {
    // The interface deliberately shares its name with the trait Equatable, so ImplEq can satisfy
    // the constraint of that name without having derived equality.
    Built b = build(
        "interface Shape { int Area(); }\n"
        "class Sq : Shape { int Area() { return 1; } }\n"
        "class Sub : Sq { }\n"
        "struct Pt { int x; }\n"
        "derive(Equatable) class Eq { }\n"
        "class NoArgs { NoArgs() { } NoArgs(int x) { } }\n"
        "class OneArg { OneArg(int x) { } }\n"
        "interface Equatable { }\n"
        "class ImplEq : Equatable { }\n"
        "derive(Comparable) enum Ord { A }\n"
        "enum Plain { B }\n");
    ASSERT_EQ(b.error, "");
    const Semantic& s = *b.sem;
    // Enum types are built by hand from a kind and a qualified name; `ord` is a copy of `en` that
    // differs in its name alone.
    Type en = makeType(TypeKind::Enum);
    en.name = "main.Plain";
    Type ord = en;
    ord.name = "main.Ord";
    Type fn = makeType(TypeKind::Func);
    const Type cls = Type::makeClass("main.Sq"), pt = Type::makeClass("main.Pt");
    // `class` holds for strings, functions and an unknown class name, but not for an int or a
    // struct. `supports ==` is stricter than `Equatable`: Eq derives equality and passes, while
    // ImplEq merely implements the interface and fails. The plain enum counts as Equatable and
    // Cloneable without a derive, but Comparable needs one, as Ord shows.
    const struct {
        Type arg;
        // For `new()`, a class without constructors passes (Sub), and so does one that has a
        // constructor without parameters among others (NoArgs). OneArg and the interface Shape
        // fail. A class name such as Sq can be written without its module, and Sub satisfies both
        // Sq and Shape through its bases.
        const char* constraint;
        bool ok;
    } cases[] = {
        {I(32), "class", false},
        {St(), "class", true},
        {fn, "class", true},
        {pt, "class", false},
        {Type::makeClass("main.Nowhere"), "class", true},
        {makeType(TypeKind::Bool, 8), "struct", true},
        {en, "struct", true},
        {St(), "struct", false},
        {Type::makeClass("main.Sub"), "new()", true},
        {Type::makeClass("main.NoArgs"), "new()", true},
        {Type::makeClass("main.OneArg"), "new()", false},
        {Type::makeClass("main.Shape"), "new()", false},
        {I(32), "new()", false},
        {makeType(TypeKind::Char, 8), "immutable", true},
        {St(), "immutable", false},
        {makeType(TypeKind::Int, 8), "supports %", true},
        {makeType(TypeKind::UInt, 64), "supports %", true},
        {makeType(TypeKind::Float, 64), "supports %", false},
        {makeType(TypeKind::Char, 8), "supports <", true},
        {makeType(TypeKind::Bool, 8), "supports <", false},
        {St(), "supports +", true},
        {Type::makeClass("main.Eq"), "supports ==", true},
        {Type::makeClass("main.ImplEq"), "supports ==", false},
        {en, "Hashable", false},
        {en, "Equatable", true},
        {en, "Cloneable", true},
        {en, "Comparable", false},
        {ord, "Comparable", true},
        {Type::makeClass("main.ImplEq"), "Equatable", true},
        {cls, "Shape", true},
        {Type::makeClass("main.Sub"), "Shape", true},
        {Type::makeClass("main.Sub"), "Sq", true},
        {pt, "Shape", false},
        {St(), "sendable", true},
        {Type::makeClass("main.Sq"), "sendable", false},
    };
    // Several rows share a constraint, so the index is printed to tell which of them failed.
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(s.satisfiesConstraint(cases[i].arg, cases[i].constraint), cases[i].ok)
            << "case " << i << ": " << cases[i].constraint;
}

// Folded values, the step budget and the wrapping arithmetic.
TEST(SemanticComptime, Folding) {
    Built b = build(
        "compiletime int Fact(int n) {\n if (n <= 1) { return 1; }\n return n * Fact(n - 1);\n}\n"
        "compiletime int Bare(int n) {\n if (n <= 1) return 1;\n return n * Bare(n - 1);\n}\n"
        "compiletime int Twice(int n) {\n if (n <= 0) { return 1; }\n return Twice(n - 1) + Twice(n - 1);\n}\n"
        "compiletime int Steps() { var x = 2; x *= 5; x -= 3; return x; }\n"
        "compiletime int Loop(int n) { while (n > 0) { n -= 1; } return n; }\n"
        "compiletime int Branch(int n) { int r = 0; if (n <= 1) r = 1; return r; }\n"
        "const int K = 6 * 7;\n"
        "const int L = K + 1;\n"
        "int A() { return Fact(5); }\n"
        "int B(int k) { return Fact(k); }\n"
        "int C() { return Fact(2 + 3); }\n");
    ASSERT_EQ(b.error, "");
    Semantic& s = *b.sem;
    auto* a = static_cast<CallExpr*>(returned(*b.program, "A"));
    ASSERT_TRUE(a);
    // A call with a literal argument is folded in place: 5 * 4 * 3 * 2 * 1 = 120.
    EXPECT_TRUE(a->isFolded);
    EXPECT_EQ(a->foldedValue, 120);
    // `k` has no value before run time, so the call stays. The next one stays as well: 2 + 3 is
    // constant, but the argument is not a literal.
    EXPECT_FALSE(static_cast<CallExpr*>(returned(*b.program, "B"))->isFolded);
    EXPECT_FALSE(static_cast<CallExpr*>(returned(*b.program, "C"))->isFolded);
    for (const VarDecl* g : s.globals) {
        if (g->name == "K") {
            // Fatal, since the cast on the next line is unchecked. After analysis the initialiser
            // 6 * 7 has been replaced by one literal.
            ASSERT_EQ(g->init->exprKind(), ExprKind::IntLit);
            EXPECT_EQ(static_cast<IntLitExpr*>(g->init.get())->value, 42);
        }
        if (g->name == "L") {
            EXPECT_NE(g->init->exprKind(), ExprKind::IntLit); // constants are not visible
        }
    }
    // No value means that the evaluator gave up. Steps is 2 * 5 - 3 = 7, and Twice doubles at each
    // level, so 10 levels give 1024. 65! contains 32 + 16 + 8 + 4 + 2 + 1 = 63 factors of two, so
    // its low 64 bits are the top bit alone. Loop gives up at its `while`, and Branch at an
    // assignment that is the unbraced branch of an `if`, whereas Bare shows that an unbraced
    // `return` works.
    const struct {
        const char* fn;
        std::vector<int64_t> args;
        std::optional<int64_t> want;
    } cases[] = {
        {"Fact", {5}, 120},
        {"Fact", {1}, 1},
        {"Fact", {65}, INT64_MIN}, // 65! wrapped to 2^63; the innermost call runs at depth 64
        {"Fact", {66}, std::nullopt},                                 // one level too deep
        {"Bare", {5}, 120},
        {"Twice", {10}, 1024},
        {"Twice", {60}, std::nullopt}, // 2^61 calls: stopped by the budget
        {"Steps", {}, 7},
        {"Loop", {3}, std::nullopt},
        {"Branch", {0}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(s.evalCompiletime(function(*b.program, c.fn), c.args, 0), c.want) << c.fn;
        // The frame count must be back at zero even after an evaluation that gave up, because the
        // next row runs on the same analyser.
        EXPECT_EQ(s.ctFrames, 0);
    }
}

// Expressions evaluated alone, with an empty environment, by the run-time
// rules: tests/run/cases/comptime_runtime_rules shows the same calls run.
TEST(SemanticComptime, Arithmetic) {
    // Division rounds toward zero, so -7 / 2 is -3 with remainder -1. A left shift by 64 or more
    // gives 0 and a right shift keeps the sign. In 8 bits, 100 * 3 = 300 becomes 300 - 256 = 44
    // when wrapping, 127 when saturating and no value when checked. With the unsigned type, 1 - 2
    // wraps to 255.
    const struct {
        const char* expr;
        // The row `1 ? 2 : 3 / 0` gives 2, so the branch not taken is never evaluated. `3 > 2 && 0
        // || 1` groups as ((3 > 2) && 0) || 1, which is 1.
        std::optional<int64_t> want;
        bool analysed = true; // false: no type to evaluate by (the analyser refuses the constant)
    } cases[] = {
        {"7 / 0", std::nullopt},
        {"7 % 0", std::nullopt},
        {"-7 / 2", -3},
        {"-7 % 2", -1},
        {"1 << 65", 0},
        {"1 << 64", 0},
        {"-1 >> 64", -1},
        {"-8 >> 1", -4},
        {"1 << -1", std::nullopt}, // the run time stops on a negative count
        {"(int<8, wrap>)100 * (int<8, wrap>)3", 44},
        {"(int<8, saturate>)100 * (int<8, saturate>)3", 127},
        {"(int<8, checked>)100 * (int<8, checked>)3", std::nullopt},
        {"(u8<8, wrap>)1 - (u8<8, wrap>)2", 255},
        {"(int<8, wrap>)300", 44},
        {"(int<8, checked>)300", std::nullopt},
        {"9223372036854775807 + 1", INT64_MIN},
        {"(-9223372036854775807 - 1) - 1", INT64_MAX},
        {"(-9223372036854775807 - 1) / -1", INT64_MIN},
        {"(-9223372036854775807 - 1) % -1", 0},
        {"-(-9223372036854775807 - 1)", INT64_MIN},
        {"4611686018427387904 * 4", 0},
        {"3 > 2 && 0 || 1", 1, false},
        {"!5", 0, false},
        {"~0", -1},
        {"1 ? 2 : 3 / 0", 2, false},
        {"true", std::nullopt, false},
        {"x", std::nullopt, false},
        {"2.5", std::nullopt, false},
    };
    for (const auto& c : cases) {
        // Each expression becomes the initialiser of a constant, so it can be picked out of the
        // first declaration. Analysis is what attaches the types whose widths and overflow modes
        // the arithmetic follows.
        Built b = build(std::string("const int V = ") + c.expr + ";", {}, c.analysed);
        ASSERT_EQ(b.error, "") << c.expr;
        auto* v = static_cast<VarDecl*>(b.program->decls[0].get());
        // Left empty, so a name such as `x` has no value and the row for it expects none.
        std::map<std::string, int64_t> env;
        EXPECT_EQ(b.sem->evalCtExpr(v->init.get(), env, 0), c.want) << c.expr;
    }
    // `return;` in a function run at compile time gives 0.
    Built b = build("compiletime int F() { return; }", {}, false);
    EXPECT_EQ(b.sem->evalCompiletime(function(*b.program, "F"), {}, 0), 0);
}

// The lambda in `void F() { var f = LAMBDA; }`, not analysed.
struct LambdaCase {
    // Owns the tree that `lambda` points into. The pointer stays null when the text does not
    // parse, which is why the test checks the error and the pointer first.
    Built b;
    LambdaExpr* lambda = nullptr;
    explicit LambdaCase(const std::string& lambdaText) {
        b = build("void F() { var f = " + lambdaText + "; }", {}, false);
        if (!b.error.empty()) return;
        // Relies on the fixed wrapper text: the first statement of F is the `var`, and its
        // initialiser is the lambda, so the casts need no kind checks.
        auto* body = static_cast<BlockStmt*>(function(*b.program, "F")->body.get());
        auto* decl = static_cast<StmtVarDecl*>(body->stmts[0].get());
        lambda = static_cast<LambdaExpr*>(decl->decls[0]->init.get());
    }
};

// Writes one entry per parameter, with the type keys in the order they were found and repeats
// kept. A parameter without evidence shows as its name and a colon, as in "xs:; i: i64".
std::string spell(const Semantic& s, const LambdaExpr& l, const std::vector<std::vector<Type>>& lists) {
    std::string out;
    for (size_t i = 0; i < lists.size(); ++i) {
        out += (i ? "; " : "") + l.params[i].name + ":";
        for (const Type& t : lists[i]) out += " " + s.typeKey(t);
    }
    return out;
}

// The evidence gathered for each parameter, in the order the walk meets it.
TEST(SemanticLambdaInfer, Candidates) {
    // An index is taken as i64, and a condition or the operand of `!` as bool. `int k = n` is
    // evidence for n, while `var k = n` is not. In the row with the inner lambda, its own `x`
    // hides the outer one, so the outer parameter gets nothing.
    const struct {
        const char* lambda;
        // Raw evidence, before any choice is made: `x * 2.5` collects f32, i32 and f32 here, and
        // the Reduction test below shows that x ends up as f32.
        const char* want;
    } cases[] = {
        {"(a, b) => a + b", "a: i32; b: i32"},
        {"(s) => s + \"x\"", "s: s64"},
        {"(x) => x * 2.5", "x: f32 i32 f32"},
        {"(xs, i) => xs[i]", "xs:; i: i64"},
        {"(f) => !f", "f: b"},
        {"(c, a, b) => c ? a : b", "c: b; a:; b:"},
        {"(n) => { int k = n; return k; }", "n: i32"},
        {"(n) => { var k = n; return k; }", "n:"},
        {"(a) => { a = 3; }", "a: i32"},
        {"(a) => { total = a; }", "a:"},
        {"(x) => (x + 1) * y", "x: i32 i32 i32 f64"},
        {"(x) => ((x) => x + 1)(2)", "x:"},
        {"(x) => foo(x)", "x:"},
        {"(x) => x == 'c'", "x: c"},
        {"(x) => { if (x < 3) { return 1; } return 0; }", "x: i32"},
    };
    for (const auto& c : cases) {
        LambdaCase lc(c.lambda);
        ASSERT_EQ(lc.b.error, "") << c.lambda;
        ASSERT_NE(lc.lambda, nullptr);
        Semantic& s = *lc.b.sem;
        s.pushScope();
        // The walk looks up names that are not parameters in the current scope, so `y` is declared
        // by hand as a 64-bit float. `total` and `foo` are left undeclared and must give no
        // evidence.
        s.declareVar("y", makeType(TypeKind::Float, 64), StoragePolicy::Stack, false, 1, SymbolKind::Local, false);
        std::map<std::string, uint64_t> index;
        // Evidence is stored by position, so the map takes each name to its parameter's index, and
        // `lists` needs one entry per parameter before the walk begins.
        for (size_t i = 0; i < lc.lambda->params.size(); ++i) index[lc.lambda->params[i].name] = i;
        std::vector<std::vector<Type>> lists(lc.lambda->params.size());
        // The body is handed over as a statement in both forms, whether written as an expression
        // after `=>` or as a block.
        s.lambdaConstraintsStmt(lc.lambda->body.get(), index, {}, lists);
        EXPECT_EQ(spell(s, *lc.lambda, lists), c.want) << c.lambda;
    }
}

// Through the lambda checker: one type per parameter, or the conflict.
TEST(SemanticLambdaInfer, Reduction) {
    const struct {
        const char* lambda;
        // Int and float evidence together settle on the float: (x + 1) * y gives f64 because y is
        // a double. A parameter with a written type, as in (int a, b), keeps it. Mixing int with
        // string or bool is a conflict instead.
        const char* types; // the parameters' types after analysis
        const char* error;
    } cases[] = {
        {"(a, b) => a + b", "i32 i32", ""},
        {"(x) => x * 2.5", "f32", ""},
        {"(x) => (x + 1) * y", "f64", ""},
        {"(int a, b) => a + b", "i32 i32", ""},
        {"(a) => { a = \"x\"; return a * 2; }", "",
         "main.zelk:1: semantic error: tipos conflitantes para o parâmetro 'a' ('int' vs 'string')"},
        {"(f) => !f && f < 2", "",
         "main.zelk:1: semantic error: tipos conflitantes para o parâmetro 'f' ('int' vs 'bool')"},
    };
    for (const auto& c : cases) {
        Built b = build(std::string("void F(double y) { var f = ") + c.lambda + "; }");
        EXPECT_EQ(b.error, c.error) << c.lambda;
        // A row that expects an error has no settled types to read, so it ends after the message
        // comparison.
        if (!b.error.empty()) continue;
        auto* body = static_cast<BlockStmt*>(function(*b.program, "F")->body.get());
        // The tree has been through analysis this time, so the types read below are those the
        // checker wrote back into the lambda's parameters.
        auto* lambda = static_cast<LambdaExpr*>(static_cast<StmtVarDecl*>(body->stmts[0].get())->decls[0]->init.get());
        std::string types;
        for (const LambdaExpr::Param& p : lambda->params) types += (types.empty() ? "" : " ") + b.sem->typeKey(p.type);
        EXPECT_EQ(types, c.types) << c.lambda;
    }
}

} // namespace
} // namespace zelk
