// Program structure and declarations: modules, imports, using and use,
// derive lists, attributes, access, extern, compiletime, classes with their
// members, functions, properties and enums.
#include "parse_helpers.h"

namespace zelk {
namespace {

using test::bare;
using test::program;
using test::programError;

// T appears only in the return type, so callers must spell it out. EXPECT_LT records a bad index
// but doesn't stop the test; the at() below then throws, so an index past the end can't read
// outside the vector. The pointer returned is borrowed from the Program, which has to outlive it,
// and the tests here dereference it without a null check.
template <class T>
T* declAt(const Program& p, size_t i) {
    EXPECT_LT(i, p.decls.size());
    return nodeCast<T>(p.decls.at(i).get());
}

TEST(ParserProgram, EmptyFileAndModules) {
    auto p = program("");
    // With no module in the source the name still has a value, "main", so users of moduleName need
    // no empty case for it.
    EXPECT_EQ(p->moduleName, "main");
    EXPECT_TRUE(p->decls.empty() && p->modules.empty());

    p = program("module app.core;\nint f() { return 1; }");
    EXPECT_EQ(p->moduleName, "app.core");
    // The form ending in a semicolon only sets the name. Entries in modules come from the form
    // with braces, as the next source shows.
    EXPECT_TRUE(p->modules.empty());
    ASSERT_EQ(p->decls.size(), 1u);

    p = program("module a depends on b, c.d { int x; void f() { } }");
    EXPECT_EQ(p->moduleName, "a");
    ASSERT_EQ(p->modules.size(), 1u);
    EXPECT_EQ(p->modules[0].name, "a");
    EXPECT_EQ(p->modules[0].dependsOn, (std::vector<std::string>{"b", "c.d"}));
    // What a module block contains is put straight into the program's own decls: x becomes
    // decls[0] and f decls[1]. The ModuleDecl-like entry checked above is asked only for its name
    // and dependencies.
    ASSERT_EQ(p->decls.size(), 2u);
    EXPECT_EQ(p->decls[0]->declKind(), DeclKind::Var);

    // The first module names the file unless it is itself called "main".
    p = program("module x { } module y { int z; }");
    EXPECT_EQ(p->moduleName, "x");
    // The single declaration is z from the second block, so decls gathers from later modules too
    // even though the file is named after x.
    EXPECT_EQ(p->decls.size(), 1u);
    p = program("module main { } module y { }");
    EXPECT_EQ(p->moduleName, "y");
}

TEST(ParserProgram, ImportsUsingAndUse) {
    auto p = program(
        "import net.http as h;\nimport \"lib/x.zelk\";\nimport a.default;\n"
        "using Id = map<string, int>;\nuse geo.Point;\npublic use geo.shapes.Circle;");
    // Each of the six statements yields one declaration in source order, so the indices below are
    // statement positions. The count is an ASSERT because those lookups make no sense if it is
    // off.
    ASSERT_EQ(p->decls.size(), 6u);
    auto* i0 = declAt<ImportDecl>(*p, 0);
    EXPECT_EQ(i0->module, "net.http");
    EXPECT_EQ(i0->alias, "h");
    // isPath tells the two import forms apart: a dotted name fills module, while a quoted string
    // fills path.
    EXPECT_FALSE(i0->isPath);
    // The import stands on the first source line, yet its node is expected to carry 0. Other
    // declarations count from 1, as the class in ClassWithEveryMember does, so an import's line
    // can't be used as a position.
    EXPECT_EQ(i0->line, 0);
    auto* i1 = declAt<ImportDecl>(*p, 1);
    EXPECT_TRUE(i1->isPath);
    EXPECT_EQ(i1->path, "lib/x.zelk");
    // A word such as default is accepted as a segment after a dot and becomes part of the module
    // name.
    EXPECT_EQ(declAt<ImportDecl>(*p, 2)->module, "a.default");
    auto* u = declAt<UsingDecl>(*p, 3);
    EXPECT_EQ(u->alias, "Id");
    EXPECT_EQ(dumpType(u->target), "map<string,int>");
    // Both using and use produce a UsingDecl, and isReexport is what separates them. For use, the
    // alias is the last segment of the dotted name, so geo.Point gives Point, and the target keeps
    // the full name as a Class type.
    EXPECT_FALSE(u->isReexport);
    auto* r = declAt<UsingDecl>(*p, 4);
    EXPECT_TRUE(r->isReexport);
    EXPECT_EQ(r->alias, "Point");
    EXPECT_EQ(r->target.kind, TypeKind::Class);
    EXPECT_EQ(r->target.name, "geo.Point");
    // Two things vary here from the entry before: a leading public and a longer path. The alias is
    // still just the last segment.
    EXPECT_EQ(declAt<UsingDecl>(*p, 5)->alias, "Circle");
}

TEST(ParserProgram, DeriveAccessAttributes) {
    // Thirteen statements give fourteen declarations, because the last one declares both x and y.
    // Adding a statement in the middle shifts the indices used below.
    auto p = program(
        "derive(Equatable, Hashable,) class P { }\n"
        "derive Equatable derive Hashable, class Q { }\n"
        "derive Comparable enum E { A }\n"
        "internal class Cache { }\ninternal enum Mode { A }\ninternal int counter = 0;\n"
        "internal void f() { }\nprivate int g() { return 1; }\nprotected struct S { }\n"
        "[[deprecated(\"use g\")]] public int h() { return 1; }\n"
        "public [[deprecated(\"use g\")]] int k() { return 1; }\n"
        "[[inline]] void fast() { }\n"
        "[[deprecated]] int x = 1, y = 2;\n");
    auto* cp = declAt<ClassDecl>(*p, 0);
    // The trailing comma inside the parentheses adds no empty trait. Class Q writes the same list
    // as two derive clauses without parentheses, one of them with a trailing comma, and the
    // clauses have to add up to the same vector in source order.
    EXPECT_EQ(cp->derives, (std::vector<std::string>{"Equatable", "Hashable"}));
    EXPECT_EQ(declAt<ClassDecl>(*p, 1)->derives, cp->derives);
    EXPECT_EQ(declAt<EnumDecl>(*p, 2)->derives, std::vector<std::string>{"Comparable"});
    EXPECT_EQ(declAt<ClassDecl>(*p, 3)->access, Access::Internal);
    EXPECT_EQ(declAt<EnumDecl>(*p, 4)->access, Access::Internal);
    auto* counter = declAt<VarDecl>(*p, 5);
    EXPECT_EQ(counter->access, Access::Internal);
    // auxFlag is set on a variable at file level. The field v in ClassWithEveryMember has it
    // clear, so the flag tells the two kinds of VarDecl apart.
    EXPECT_TRUE(counter->auxFlag);
    EXPECT_EQ(declAt<FunctionDecl>(*p, 6)->access, Access::Internal);
    EXPECT_EQ(declAt<FunctionDecl>(*p, 7)->access, Access::Private);
    auto* s = declAt<ClassDecl>(*p, 8);
    // A struct is parsed into a ClassDecl with isStruct set, not into a node type of its own,
    // which is why the cast above asks for ClassDecl.
    EXPECT_TRUE(s->isStruct);
    EXPECT_EQ(s->access, Access::Protected);
    // h has its attribute before public and k has it after. Both orders must give the same flags,
    // message and access. Attributes on both sides at once are refused, see the packed row in
    // Errors.
    for (size_t i : {9, 10}) {
        auto* f = declAt<FunctionDecl>(*p, i);
        EXPECT_TRUE(f->deprecated);
        EXPECT_EQ(f->deprecationMessage, "use g");
        EXPECT_EQ(f->access, Access::Public);
    }
    EXPECT_TRUE(declAt<FunctionDecl>(*p, 11)->isInline);
    // One attribute list and one written type cover both declarators: x and y are separate
    // VarDecls, and the second must receive the attribute and the type as well.
    for (size_t i : {12, 13}) {
        auto* v = declAt<VarDecl>(*p, i);
        EXPECT_TRUE(v->deprecated);
        EXPECT_TRUE(v->auxFlag);
        EXPECT_EQ(dumpType(v->type), "int");
    }
    EXPECT_EQ(declAt<VarDecl>(*p, 13)->name, "y");
}

TEST(ParserProgram, FunctionsAtTopLevel) {
    auto p = program(
        "compiletime int square(int x) { return x * x; }\n"
        "async task<int> fetch() { return 1; }\n"
        "async static f() { }\n"
        "(int, string) pair() { return (1, \"a\"); }\n"
        "extern \"kernel32\" int GetTickCount();\n"
        "extern f2();\n"
        "extern \"m\" double sqrt(double x);\n"
        "static inline int g() { return 1; }\n"
        "Main() { }\n"
        "T id<T>(T v) where T: Comparable { return v; }\n"
        "reflect geo.Point;\n"
        "specialize Box<int>;\n");
    auto* sq = declAt<FunctionDecl>(*p, 0);
    EXPECT_TRUE(sq->isCompiletime);
    EXPECT_EQ(sq->params.size(), 1u);
    auto* fetch = declAt<FunctionDecl>(*p, 1);
    EXPECT_TRUE(fetch->isAsync);
    EXPECT_TRUE(fetch->hasReturnType);
    EXPECT_EQ(dumpType(fetch->returnType), "task<int>");
    auto* f = declAt<FunctionDecl>(*p, 2);
    EXPECT_TRUE(f->isAsync && f->isStatic);
    // A missing return type leaves returnType as Void, so the type alone doesn't show that nothing
    // was written. hasReturnType records that.
    EXPECT_FALSE(f->hasReturnType);
    EXPECT_EQ(f->returnType.kind, TypeKind::Void);
    // A declaration that opens with a parenthesis is read as one with a tuple return type.
    EXPECT_EQ(dumpType(declAt<FunctionDecl>(*p, 3)->returnType), "(int,string)");
    auto* tick = declAt<FunctionDecl>(*p, 4);
    EXPECT_TRUE(tick->isExtern);
    EXPECT_EQ(tick->externLib, "kernel32");
    // An extern function ends at the semicolon and has a null body, so code that walks bodies must
    // test for it first.
    EXPECT_FALSE(tick->body);
    auto* f2 = declAt<FunctionDecl>(*p, 5);
    // Both the library name and the return type may be left out after extern, and f2 leaves out
    // both.
    EXPECT_FALSE(f2->hasReturnType);
    EXPECT_EQ(f2->externLib, "");
    EXPECT_EQ(declAt<FunctionDecl>(*p, 6)->externLib, "m");
    auto* g = declAt<FunctionDecl>(*p, 7);
    EXPECT_TRUE(g->isStatic && g->isInline);
    auto* m = declAt<FunctionDecl>(*p, 8);
    EXPECT_EQ(m->name, "Main");
    // The name Main has no effect in the parser: the function is an ordinary one with isEntryPoint
    // clear.
    EXPECT_FALSE(m->isEntryPoint);
    EXPECT_FALSE(m->isMethod);
    EXPECT_EQ(m->line, 9);
    auto* id = declAt<FunctionDecl>(*p, 9);
    ASSERT_EQ(id->typeParams.size(), 1u);
    // A where clause doesn't get a node of its own. Its constraints are attached as text to the
    // type parameter they name, which must have been declared; the last row of Errors names an
    // undeclared U.
    EXPECT_EQ(id->typeParams[0].constraints, std::vector<std::string>{"Comparable"});
    // The return type was read before the parameter was known.
    EXPECT_EQ(id->returnType.kind, TypeKind::Class);
    EXPECT_EQ(id->params[0]->type.kind, TypeKind::TypeParam);
    auto* r = declAt<ReflectDecl>(*p, 10);
    // reflect keeps only the dotted name as a string, whereas specialize below parses a full type
    // with its arguments.
    EXPECT_EQ(r->typeName, "geo.Point");
    EXPECT_EQ(r->line, 11);
    EXPECT_EQ(dumpType(declAt<SpecializeDecl>(*p, 11)->type), "Box<int>");
}

// `compiletime` before a class stays pending until the next function.
TEST(ParserProgram, PendingCompiletime) {
    auto p = program("compiletime class C { C() { } int m() { return 1; } }\nint f() { return 2; }");
    auto* c = declAt<ClassDecl>(*p, 0);
    // The constructor is the first function parsed after the modifier, so it takes the pending
    // flag and clears it. Method m and the later function f must both come out without it.
    EXPECT_TRUE(c->methods[0]->isCompiletime);
    EXPECT_FALSE(c->methods[1]->isCompiletime);
    EXPECT_FALSE(declAt<FunctionDecl>(*p, 1)->isCompiletime);
}

// Rows worth knowing before the grammar is changed: async static f() parses in the test above but
// static async f() doesn't, so modifier order matters. A module statement inside a module block,
// var and a stray parenthesis all end up in the global variable rule and share its message. After
// depends, a wrong identifier and a wrong token of another kind give different texts.
TEST(ParserProgram, Errors) {
    struct {
        const char* src;
        const char* want;
    } cases[] = {
        {"module ;", "expected nome do módulo"},
        {"module a depends b;", "esperava 'on' após 'depends'"},
        {"module a depends 1;", "expected 'on' após 'depends'"},
        {"module a depends on ;", "expected nome do módulo dependido"},
        {"module a x", "expected '{' após nome do módulo"},
        {"module a { int x;", "expected '}' para fechar módulo"},
        {"module a { module b; }", "tipo esperado em variável global"},
        {"import ;", "expected nome do módulo"},
        {"import a as ;", "expected nome do alias"},
        {"import a.b\nx", "expected ';' depois do import"},
        {"using = int;", "expected nome do alias"},
        {"using A int;", "expected '=' após o alias"},
        {"using A = int", "expected ';' depois do 'using'"},
        {"use Point;", "'public use' exige nome qualificado (Mod.Nome)"},
        {"use 1;", "expected nome do tipo (reexportação)"},
        {"use a.B", "expected ';' depois do 'use'"},
        {"derive class P { }", "expected traço derivado"},
        {"derive(A class P { }", "expected ')' para fechar derive(...)"},
        {"derive(Equatable) int f() { }", "'derive' exige uma declaração de enum ou tipo"},
        {"[[packed]] public [[deprecated]] int f() { }", "tipo esperado em variável global"},
        {"class { }", "expected nome da classe"},
        {"interface { }", "expected nome da interface"},
        {"actor { }", "expected nome do actor"},
        {"enum { }", "expected nome do enum"},
        {"int (", "expected nome da variável"},
        {"static async f() { }", "expected nome da função"},
        {"extern int f() { }", "função extern não pode ter corpo"},
        {"extern 1", "expected nome da função externa"},
        {"reflect ;", "expected nome do tipo refletido"},
        {"reflect a.B", "expected ';' após 'reflect <Tipo>'"},
        {"specialize Box<int>", "expected ';' após 'specialize <Tipo>'"},
        {"var x = 1;", "tipo esperado em variável global"},
        {"x;", "tipo esperado em variável global"},
        {")", "tipo esperado em variável global"},
        {"T f<T>() where U: A { }", "parâmetro de tipo 'U' não declarado"},
    };
    // bare reduces the error to its message, so the rows don't depend on positions; ErrorFrame in
    // the expression tests checks the full form. The source is streamed because the rows share
    // this one line, and a failure would otherwise not say which row it was.
    for (auto& c : cases) EXPECT_EQ(bare(programError(c.src)), c.want) << c.src;
}

TEST(ParserClasses, ClassWithEveryMember) {
    auto p = program(
        "class Box<T> where T: Comparable : Base<T>, IShow {\n"
        "  T v;\n"
        "  Box(T v) { }\n"
        "  int size() { return 1; }\n"
        "  int Count { get { return 1; } }\n"
        "  enum Kind { A, B }\n"
        "}");
    auto* c = declAt<ClassDecl>(*p, 0);
    EXPECT_EQ(c->name, "Box");
    EXPECT_EQ(c->line, 1);
    // The where clause comes before the base list, so the header has two colons: the first belongs
    // to T's constraint and the second opens the bases.
    EXPECT_EQ(c->typeParams[0].constraints, std::vector<std::string>{"Comparable"});
    EXPECT_EQ(c->baseNames, (std::vector<std::string>{"Base", "IShow"}));
    // baseTypeArgs runs parallel to baseNames. A base without arguments, like IShow, still gets an
    // empty entry, so the same index works in both vectors.
    ASSERT_EQ(c->baseTypeArgs.size(), 2u);
    ASSERT_EQ(c->baseTypeArgs[0].size(), 1u);
    // Bases are read before the class's parameters are in scope.
    EXPECT_EQ(dumpType(c->baseTypeArgs[0][0]), "T");
    EXPECT_TRUE(c->baseTypeArgs[1].empty());
    ASSERT_EQ(c->fields.size(), 1u);
    EXPECT_EQ(c->fields[0]->type.kind, TypeKind::TypeParam);
    EXPECT_EQ(c->fields[0]->line, 2);
    EXPECT_FALSE(c->fields[0]->auxFlag);
    // Constructors live in methods together with ordinary methods, in source order, and
    // isConstructor marks them. Fields, properties and nested enums go to vectors of their own.
    ASSERT_EQ(c->methods.size(), 2u);
    auto* ctor = c->methods[0].get();
    EXPECT_TRUE(ctor->isConstructor && ctor->isMethod);
    EXPECT_FALSE(ctor->hasReturnType);
    EXPECT_EQ(ctor->className, "Box");
    EXPECT_EQ(ctor->line, 3);
    EXPECT_FALSE(c->methods[1]->isConstructor);
    EXPECT_EQ(c->methods[1]->line, 4);
    ASSERT_EQ(c->properties.size(), 1u);
    EXPECT_EQ(c->properties[0]->name, "Count");
    EXPECT_TRUE(c->properties[0]->getter);
    EXPECT_FALSE(c->properties[0]->setter);
    ASSERT_EQ(c->nestedEnums.size(), 1u);
    // A nested enum is stored under its qualified name, so a lookup by plain Kind won't match it.
    EXPECT_EQ(c->nestedEnums[0]->name, "Box.Kind");
}

TEST(ParserClasses, Members) {
    auto p = program(
        "class A : { }\n"
        "interface I { int area(); }\n"
        "actor Acc { int n; }\n"
        "class M {\n"
        "  private static int count() { return 0; }\n"
        "  protected inline void f() { }\n"
        "  [[inline]] internal void g() { }\n"
        "  [[deprecated(\"old\")]] int a, b;\n"
        "  atomic int hits;\n"
        "  async task<int> run() { return 1; }\n"
        "  void f2(ref int a, out int b, in int c = 3,) { }\n"
        "  static int Total { get { return 1; } set { } }\n"
        "  int h() require x > 0 ensure y { }\n"
        "}");
    // A colon with no base after it is accepted and gives an empty list.
    EXPECT_TRUE(declAt<ClassDecl>(*p, 0)->baseNames.empty());
    auto* i = declAt<ClassDecl>(*p, 1);
    EXPECT_TRUE(i->isInterface);
    // Inside an interface a method may end in a semicolon, which leaves its body null. In a plain
    // class the same text is an error, see the area() row in Errors.
    EXPECT_FALSE(i->methods[0]->body);
    EXPECT_TRUE(declAt<ClassDecl>(*p, 2)->isActor);
    auto* m = declAt<ClassDecl>(*p, 3);
    // The six are count, f, g, run, f2 and h. Total is a property and takes no slot here, which is
    // why h is methods[5] although it follows Total in the source.
    ASSERT_EQ(m->methods.size(), 6u);
    EXPECT_EQ(m->methods[0]->access, Access::Private);
    EXPECT_TRUE(m->methods[0]->isStatic);
    EXPECT_EQ(m->methods[1]->access, Access::Protected);
    EXPECT_TRUE(m->methods[1]->isInline);
    EXPECT_EQ(m->methods[2]->access, Access::Internal);
    // The inline keyword on f and the inline attribute on g set the same flag.
    EXPECT_TRUE(m->methods[2]->isInline);
    // Both declarators of a field declaration are fields.
    ASSERT_EQ(m->fields.size(), 3u);
    EXPECT_EQ(m->fields[0]->name, "a");
    EXPECT_EQ(m->fields[1]->name, "b");
    EXPECT_TRUE(m->fields[1]->deprecated);
    EXPECT_EQ(m->fields[1]->deprecationMessage, "old");
    EXPECT_EQ(dumpType(m->fields[1]->type), "int");
    EXPECT_TRUE(m->fields[2]->isAtomic);
    EXPECT_EQ(m->fields[2]->line, 9);
    EXPECT_TRUE(m->methods[3]->isAsync);
    auto& ps = m->methods[4]->params;
    // The trailing comma after the default value adds no fourth parameter.
    ASSERT_EQ(ps.size(), 3u);
    EXPECT_TRUE(ps[0]->isRef);
    EXPECT_TRUE(ps[1]->isOut);
    EXPECT_TRUE(ps[2]->isIn);
    EXPECT_TRUE(ps[2]->defaultValue);
    EXPECT_EQ(ps[2]->line, 11);
    auto* prop = m->properties[0].get();
    EXPECT_TRUE(prop->isStatic && prop->getter && prop->setter);
    auto* h = m->methods[5].get();
    // Contract clauses sit between the parameter list and the body, in separate vectors for
    // require and ensure. They need a body: on an interface signature they are an error.
    ASSERT_EQ(h->requires_.size(), 1u);
    ASSERT_EQ(h->ensures.size(), 1u);
    EXPECT_EQ(h->requires_[0]->line, 13);
}

// A generic method may be written with or without a return type.
TEST(ParserClasses, GenericMethods) {
    auto p = program("class C<T> { U map<U>(func<U, T> f) { } pick<V>(V v) { } }");
    auto* c = declAt<ClassDecl>(*p, 0);
    ASSERT_EQ(c->methods.size(), 2u);
    // map also starts a built-in type, yet here it has to be taken as the method's name.
    EXPECT_EQ(c->methods[0]->name, "map");
    ASSERT_EQ(c->methods[0]->typeParams.size(), 1u);
    // A func type lists its result first and then its parameters, so func<U, T> dumps as a
    // function from T to U. Both carry the dollar sign, so the method's own U and the class's T
    // are in scope together.
    EXPECT_EQ(dumpType(c->methods[0]->params[0]->type), "func<$U($T)>");
    EXPECT_TRUE(c->methods[0]->hasReturnType);
    EXPECT_EQ(c->methods[1]->name, "pick");
    // After pick comes a type parameter list and then a parenthesis, so pick has to be read as the
    // name and not as a generic return type.
    EXPECT_FALSE(c->methods[1]->hasReturnType);
}

TEST(ParserClasses, Enums) {
    auto p = program(
        "enum Color : u8 { Red, Green = 5, Blue, }\n"
        "enum Shape { Circle(float r), Rect(float w, float h,), Empty() }\n"
        "enum Big { A = 9223372036854775807, B }");
    auto* c = declAt<EnumDecl>(*p, 0);
    EXPECT_EQ(dumpType(c->underlyingType), "uint<8>");
    ASSERT_EQ(c->entries.size(), 3u);
    EXPECT_EQ(c->entries[0].value, 0);
    EXPECT_EQ(c->entries[1].value, 5);
    // An entry without a value takes the one before it plus one, starting from zero: Red is 0,
    // Green is set to 5, Blue becomes 6.
    EXPECT_EQ(c->entries[2].value, 6);
    auto* s = declAt<EnumDecl>(*p, 1);
    EXPECT_EQ(dumpType(s->underlyingType), "int");
    // The parentheses decide hasPayload, not the number of fields, so Empty() counts as having a
    // payload although its list is empty.
    for (auto& e : s->entries) EXPECT_TRUE(e.hasPayload);
    EXPECT_EQ(s->entries[0].payload[0].name, "r");
    EXPECT_EQ(s->entries[1].payload.size(), 2u);
    EXPECT_TRUE(s->entries[2].payload.empty());
    EXPECT_EQ(s->entries[0].payload[0].line, 2);
    // The value after the largest 64-bit integer must wrap to the smallest. Signed overflow is
    // undefined in C++, so the parser can't get there with a plain signed increment.
    EXPECT_EQ(declAt<EnumDecl>(*p, 2)->entries[1].value, INT64_MIN);
}

TEST(ParserClasses, Errors) {
    struct {
        const char* src;
        const char* want;
    } cases[] = {
        {"class A : m.B { }", "expected '{' para abrir classe"},
        {"class A : 1 { }", "expected tipo base ou interface"},
        {"class A : B<int { }", "'>' esperado para fechar 'Interface<'"},
        {"class A { int x; ", "expected '}' para fechar classe"},
        {"class A { enum { } }", "expected enum aninhado"},
        {"class A { class B { } }", "esperava membro de classe (campo, método ou construtor)"},
        {"class A { int x }", "expected ';' após campo"},
        {"class A { int area(); }", "expected '{'"},
        {"interface I { int area() require x > 0; }",
         "require/ensure exige corpo (não vale em assinatura)"},
        {"class Box { Box<T>(T v) { } }", "construtor não pode ser genérico"},
        {"void f x", "expected ';'"},
        {"void f(int) { }", "expected nome do parâmetro"},
        {"void f(int a { }", "expected ')' após parâmetros"},
        {"class A { int Count { } }", "propriedade precisa de 'get' ou 'set'"},
        {"class A { int Count { get { } get { } } }", "propriedade já possui 'get'"},
        {"class A { int Count { set { } set { } } }", "propriedade já possui 'set'"},
        {"class A { int Count { x } }", "esperava 'get' ou 'set' dentro da propriedade"},
        {"class A { int Count { get { } ", "esperava 'get' ou 'set' dentro da propriedade"},
        {"enum E : Foo { }", "tipo primitivo inválido"},
        {"enum E A", "expected '{' para abrir enum"},
        {"enum E { 1 }", "expected variante do enum"},
        {"enum E { A(int) }", "expected nome do parâmetro do payload"},
        {"enum E { A(int a }", "expected ')' para fechar payload"},
        {"enum E { A = x }", "expected valor inteiro"},
        {"enum E { A B }", "expected '}' para fechar enum"},
        {"class C<T where: A<B<C>, T>> { }", "no error"},
        {"class C<T where: supports + > { }", "no error"},
        {"class C<T where: supports x> { }",
         "operador esperado após 'supports' em constraint (+, -, *, /, %, ==, !=, <, >, <=, >=)"},
        {"class C<T where: new(> { }", "expected ')' em constraint 'new()'"},
        {"class C<T where: new> { }", "expected '(' após 'new' em constraint"},
        {"class C<T where: A<B { }", "expected '>' para fechar argumentos de tipo da constraint"},
        {"class C<T where: 1> { }", "expected constraint"},
        {"class C<T where: A.1> { }", "expected nome"},
        {"class C<T where T> { }", "expected ':' após o parâmetro em 'where'"},
        {"class C<T, > { }", "expected nome do parâmetro de tipo"},
        {"class C<T { }", "'>' esperado para fechar parâmetros de tipo"},
    };
    for (auto& c : cases) {
        std::string got = programError(c.src);
        // Two rows expect a clean parse, one of them a pair of closers read as a single ">>".
        // Their result is the plain text "no error", which has no position frame for bare to
        // remove.
        if (got != "no error") got = bare(got);
        EXPECT_EQ(got, c.want) << c.src;
    }
}

TEST(ParserTypes, TypeParamsConstraintsAndAttributes) {
    auto p = program(
        "class C<const int N, out T where: Comparable<T>, Hashable> { }");
    auto* c = declAt<ClassDecl>(*p, 0);
    ASSERT_EQ(c->typeParams.size(), 2u);
    EXPECT_TRUE(c->typeParams[0].isValueParam);
    // Variance is stored as a number: out gives 1 here and in gives 2 below.
    EXPECT_EQ(c->typeParams[1].variance, 1);
    // Inline constraints read on while commas follow.
    EXPECT_EQ(c->typeParams[1].constraints,
              (std::vector<std::string>{"Comparable<T>", "Hashable"}));
    p = program("class D<in U> where U: class, new() where U: supports == { }");
    // c pointed into the Program that p held before, so it has to be fetched again after p is
    // replaced.
    c = declAt<ClassDecl>(*p, 0);
    EXPECT_EQ(c->typeParams[0].variance, 2);
    // Repeated where clauses for one parameter add up in source order. Constraints are kept as
    // text, including forms that are not types, such as new() and supports with an operator.
    EXPECT_EQ(c->typeParams[0].constraints,
              (std::vector<std::string>{"class", "new()", "supports =="}));
    p = program("class E<T where: A<B<C>, D.E>> { }");
    // The final ">>" closes A's arguments with one half and the class's parameter list with the
    // other, so the stored text must end in a single ">".
    EXPECT_EQ(declAt<ClassDecl>(*p, 0)->typeParams[0].constraints,
              std::vector<std::string>{"A<B<C>, D.E>"});

    // Rows are filled by position, so the order of these flags must match the columns of the
    // table. An unknown name like foo is skipped, adjacent lists are merged, and a single bracket
    // is no attribute list.
    struct {
        const char* src;
        bool deprecated, suppress, isInline, noReturn, packed, noGc;
        const char* message;
    } attrs[] = {
        {"[[deprecated]]", true, false, false, false, false, false, ""},
        {"[[deprecated(\"use g\")]]", true, false, false, false, false, false, "use g"},
        {"[[deprecated(old)]]", true, false, false, false, false, false, "old"},
        {"[[foo, inline,]]", false, false, true, false, false, false, ""},
        {"[ [noreturn] ]", false, false, false, true, false, false, ""},
        {"[[packed]] [[no_gc, suppress_deprecation]]", false, true, false, false, true, true, ""},
        {"[[]]", false, false, false, false, false, false, ""},
        {"[x]", false, false, false, false, false, false, ""},
    };
    for (auto& a : attrs) {
        // parseAttributes is called on a fresh parser with no declaration behind it, so what is
        // checked is the returned struct and not flags copied to a node.
        Parser parser = test::parserFor(a.src);
        Attributes r = parser.parseAttributes();
        EXPECT_EQ(r.deprecated, a.deprecated) << a.src;
        EXPECT_EQ(r.suppressDeprecation, a.suppress) << a.src;
        EXPECT_EQ(r.isInline, a.isInline) << a.src;
        EXPECT_EQ(r.noReturn, a.noReturn) << a.src;
        EXPECT_EQ(r.packed, a.packed) << a.src;
        EXPECT_EQ(r.noGc, a.noGc) << a.src;
        EXPECT_EQ(r.message, a.message) << a.src;
    }
    EXPECT_EQ(bare(test::errorOf("[[a(b c)]]", [](Parser& p) { p.parseAttributes(); })),
              "expected ')' para fechar argumento do atributo");
    EXPECT_EQ(bare(test::errorOf("[[a b]]", [](Parser& p) { p.parseAttributes(); })),
              "expected ']' para fechar atributo");
}

} // namespace
} // namespace zelk
