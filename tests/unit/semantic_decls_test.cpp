/*
 * Feeds small zelk sources to the semantic analyser through test::analyseSource and compares the
 * outcome with an expected message or with the state that the analyser leaves behind. Two
 * table-driven tests hand rows of source, message and line to runTable, which rebuilds the full
 * diagnostic before comparing. The remaining tests keep the returned object, so that they can read
 * the library names, the function list and the property records after a successful run. Rows are
 * analysed separately, so no declaration carries over from one to the next.
 */
#include <gtest/gtest.h>

#include "semantic_util.h"

namespace zelk {
namespace {

// `line` counts from 1 and is read when `error` is not empty; accepted rows put 0 there. The
// pointers refer to string literals, so a row owns nothing.
struct Case {
    const char* source;
    const char* error; // the message after "main.zelk:LINE: semantic error: ", or "" when accepted
    int line;
};

// Compares whole strings: an accepted source must give an empty error, a refused one must match in
// file, line and wording. The first registration row, for example, becomes "main.zelk:2: semantic
// error: classe 'A' duplicada". A mismatch is not fatal and prints the source, so the rows after
// it still run.
void runTable(const Case* begin, const Case* end) {
    for (const Case* c = begin; c != end; ++c) {
        // The string is taken out of a temporary result that dies with this statement, so nothing
        // kept here may point into the analysed program.
        const std::string got = test::analyseSource(c->source).error;
        const std::string want =
            *c->error ? "main.zelk:" + std::to_string(c->line) + ": semantic error: " + c->error : "";
        EXPECT_EQ(got, want) << c->source;
    }
}

// Registration and class and enumeration validation.
TEST(SemanticDecls, Registration) {
    const Case cases[] = {
        {"class A { }\nclass A { }", "classe 'A' duplicada", 2},
        {"enum E { X }\nenum E { Y }", "enum 'E' duplicado", 2},
        {"class Box<out T> { }", "variância (in/out) só é permitida em interfaces ('T' em 'Box')", 1},
        {"interface Src<out T> { T Get(); }", "", 0},
        {"interface Src<out T> { void Put(T x); }",
         "tipo covariante 'out T' não pode ser usado como parâmetro de método (posição contravariante)", 1},
        {"interface Snk<in T> { T Get(); }",
         "tipo contravariante 'in T' não pode ser usado como retorno de método (posição covariante)", 1},
        {"int f(int a) { return a; }\nint f(int a, int b) { return a; }", "", 0},
        {"int f(int a) { return a; }\nint f(int b) { return b; }",
         "função 'f' com 1 parâmetro(s) já declarada (overload exige aridades distintas)", 2},
        {"extern int Main();", "função extern não pode se chamar 'Main'", 1},
        {"mutex m;", "primitiva de sincronização não pode ser global: crie a variável localmente (a inicialização "
                     "roda no ponto da declaração)", 1},
        {"heap int g;", "política 'heap' não se aplica a variáveis globais (globais vivem em .data)", 1},
        {"class P { }\nint P;", "global 'P' definida em mais de um módulo; use nome qualificado (ex.: 'main.P')", 2},
        {"atomic float f;", "'atomic' é válido apenas para tipos inteiros (int, u8..u64, char)", 1},
        {"atomic char c;", "", 0},
        {"interface I { int x; }", "interface 'I' não pode ter campo de dados", 1},
        {"interface I { int F() { return 1; } }", "método de interface 'I.F' não pode ter corpo", 1},
        {"class K { }\nstruct S : K { }",
         "struct 'S' não herda de classe; 'K' é classe (struct só implementa interfaces)", 2},
        {"class K { }\ninterface I : K { }", "interface 'I' não pode herdar de classe 'K'", 2},
        {"interface I { }\nclass K { }\nclass C : I, K { }",
         "em 'C' só o primeiro tipo pós ':' pode ser classe base; 'K' é classe (declare-o antes das interfaces)", 3},
        {"class C : Nope { }", "tipo base ou interface 'Nope' não encontrado", 1},
        {"interface I { }\nactor A : I { }", "actor 'A' não pode implementar interface", 2},
        {"actor A {\n void F(ref int x) { }\n}", "método de actor 'F': parâmetros somente por valor", 2},
        {"actor A {\n void F(in int x) { }\n}", "", 0},
        {"class C {\n C(int a) { }\n C(int b) { }\n}",
         "construtor de 'C' com 1 parâmetro(s) já declarado (overload exige aridades distintas)", 3},
        {"class C {\n void M() { }\n void M() { }\n}",
         "método 'M' com 0 parâmetro(s) já declarado em 'C' (overload exige aridades distintas)", 3},
        {"class C {\n C(int a) { }\n void C2(int a) { }\n}", "", 0},
        {"class C { int a; int a; }", "campo 'a' duplicado", 1},
        {"class C { mutex m; }", "primitiva de sincronização não pode ser campo de classe: declare a variável em "
                                 "escopo de função (primitivas de sincronização exigem inicialização local pelo "
                                 "runtime)", 1},
        {"class C { atomic float f; }", "'atomic' é válido apenas para tipos inteiros (int, u8..u64, char)", 1},
        {"derive(Printable) class C { }", "traço 'Printable' não existe para struct/class (disponíveis: Equatable, "
                                          "Comparable, Hashable, Cloneable, Sendable)", 1},
        {"enum E { A(void x) }", "payload de variante não pode ser void", 1},
        {"derive(Comparable) enum E { A(int x) }", "'derive Comparable' exige enum de valores simples", 1},
        {"derive(Hashable) enum E { A }",
         "traço derivado desconhecido 'Hashable' (disponíveis: Equatable, Comparable, Serializable)", 1},
        {"class C { }\nspecialize C;", "'specialize' exige argumentos de tipo (ex.: 'specialize Buffer<int, 64>;')", 2},
        {"specialize int;", "'specialize' exige classe genérica", 1},
        {"reflect Ghost;", "'reflect' exige classe/struct conhecida ('Ghost' não encontrada)", 1},
        {"class Point { int x; }\nreflect Point;", "", 0},
    };
    runTable(std::begin(cases), std::end(cases));
}

// Signatures, defaults, contracts and the foreign-function interface.
TEST(SemanticDecls, Functions) {
    // A default must be a literal that fits its parameter: `-1` counts as a literal while `!true`
    // does not, and 2 fits a float while 1.5 does not fit an int. `result` is known to `ensure`
    // when the function returns a value, so the void row fails with an unknown symbol.
    const Case cases[] = {
        {"void F(int x = -1, bool b = !true) { }",
         "valor padrão de 'b' deve ser um literal (constante de compilação)", 1},
        {"void F(int x = -1, float y = 2, ptr p = 0) { }", "", 0},
        {"void F(int x = 1.5) { }", "valor padrão de 'x' incompatível com o tipo do parâmetro", 1},
        {"void F(int x = null) { }", "valor padrão de 'x' só pode ser null para parâmetros de referência", 1},
        {"void F(string s = null) { }", "", 0},
        {"void F(int a = 1, int b) { }", "parâmetro sem valor padrão 'b' não pode vir depois de parâmetro opcional", 1},
        {"void F(ref int a = 1) { }", "parâmetro 'a' com 'ref/out/in' não pode ter valor padrão", 1},
        {"async void F(out int a) { }",
         "parâmetro 'a' com 'ref/out/in' em função 'async' não é suportado (ambiente de execução assíncrono copia "
         "parâmetros por valor)", 1},
        {"int F(int x) require x { return x; }", "require exige condição bool", 1},
        {"int F(int x) ensure result > 0 { return x; }", "", 0},
        {"void F(int x) ensure result > 0 { }", "símbolo desconhecido 'result'", 1},
        {"class C { }\nextern C Make();",
         "tipo de retorno de extern 'Make' não suportado no FFI (use int/float/double/bool/char/string/ptr/void)", 2},
        {"extern void Beep(void v);",
         "parâmetro 'v' de extern 'Beep' tem tipo não suportado no FFI (use int/float/double/bool/char/string/ptr)", 1},
        {"extern void Beep(ref int v);", "parâmetro 'v' de extern não pode ser ref/out/in", 1},
        {"class C { static int Count() { return this.n; } int n; }",
         "'this' usado fora de método de instância", 1},
    };
    runTable(std::begin(cases), std::end(cases));
}

TEST(SemanticDecls, NativeLibsOnce) {
    // `m` is named by two declarations, `gl` by one and Plain names none, so the expected list is
    // m, gl: one entry per name, in order of first mention.
    test::Analysed a = test::analyseSource(
        "extern \"m\" float Cos(float x);\nextern \"m\" float Sin(float x);\nextern \"gl\" void Draw();\n"
        "extern int Plain();");
    ASSERT_EQ(a.error, "");
    EXPECT_EQ(a.sem->nativeLibs, (std::vector<std::string>{"m", "gl"}));
    EXPECT_EQ(a.program->nativeLibs, (std::vector<std::string>{"m", "gl"}));
}

// A library name becomes a link flag: letters, digits and "_.+-" only,
// refused at the declaration that names it.
TEST(SemanticDecls, NativeLibraryNames) {
    // The flag tells whether the name is accepted. "../lib" fails for its slash although dots are
    // allowed, and the name with bytes above 0x7f shows that "letters" means the ASCII ones.
    const std::pair<const char*, bool> cases[] = {
        {"m", true},        {"vulkan-1", true}, {"stdc++", true},  {"SDL2_image", true},
        {"foo.so.1", true}, {"a b", false},     {"x;rm -rf", false}, {"../lib", false},
        {"$(id)", false},   {"n\xc3\xa3o", false}, {"-o", true},
    };
    for (const auto& [name, plain] : cases) {
        const std::string source = std::string("void Main() { }\nextern \"") + name + "\" int F();";
        test::Analysed a = test::analyseSource(source);
        if (plain) {
            EXPECT_EQ(a.error, "") << source;
            continue;
        }
        EXPECT_EQ(a.error, "main.zelk:2: semantic error: native library name '" + std::string(name) +
                               "' refused: only letters, digits and '_', '.', '+', '-' may name a library")
            << source;
    }
    // No name, no library.
    test::Analysed a = test::analyseSource("extern \"\" int F();");
    EXPECT_EQ(a.error, "");
    EXPECT_TRUE(a.sem->nativeLibs.empty());
}

TEST(SemanticDecls, FunctionOrderAndEntry) {
    test::Analysed a = test::analyseSource(
        "int Main() { return 0; }\n"
        "class B { void M() { } int P { get { return 1; } set { } } }\n"
        "class A { void N() { } }\n"
        "int Helper<T>(T x) { return 0; }\n");
    ASSERT_EQ(a.error, "");
    std::vector<std::string> names;
    for (const FunctionInfo& f : a.sem->functions) names.push_back(f.decl->name);
    // Methods come first in class order, then free functions, then property accessors, even though
    // Main is written first and P stands before N. The generic Helper is absent because a template
    // is kept in genericFunctions until it is instantiated.
    EXPECT_EQ(names, (std::vector<std::string>{"M", "N", "Main", "get_P", "set_P"}));
    // Index 2 is Main in the order checked above; a change to that order has to move this index
    // too.
    EXPECT_TRUE(a.sem->functions[2].decl->isEntryPoint);
    EXPECT_EQ(a.sem->genericFunctions.count("Helper"), 1u);
    // Accessors become functions named get_ and set_ plus the property name. The setter receives a
    // parameter `value` that the source never writes.
    const PropInfo& p = a.sem->classInfo("main.B")->properties.at("P");
    EXPECT_EQ(p.getter->name, "get_P");
    EXPECT_EQ(p.setter->params.at(0)->name, "value");
}

} // namespace
} // namespace zelk
