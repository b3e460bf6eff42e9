/*
 * Tests the semantic analyser one method at a time: module name resolution, dependency checks in
 * the constructor, scopes, call arity, nested pattern checks and function cloning. The module
 * tests fill a bare Program by hand and run little more than the Semantic constructor. The others
 * take a program that test::analyseSource has already analysed and then call single methods on its
 * Semantic. Most error cases compare the whole message with its file and line prefix, so rewording
 * a diagnostic breaks them.
 */
#include <gtest/gtest.h>

#include "semantic/clone.h"
#include "semantic_util.h"

namespace zelk {
namespace {

// A program shell with the given module files, aliases and dependencies.
std::unique_ptr<Program> shell(std::vector<ModuleFile> files, std::vector<ImportAlias> aliases,
                               std::vector<ModuleEntry> modules = {}) {
    // Fields that are not set here, such as decls, keep their defaults, so the module checks run
    // on a program without declarations.
    auto p = std::make_unique<Program>();
    p->moduleFiles = std::move(files);
    p->importAliases = std::move(aliases);
    p->modules = std::move(modules);
    return p;
}

// The module checks throw from the constructor, so analyze() is not needed. An empty result means
// that no CompileError came; an exception of another type passes through to the test.
std::string constructionError(Program* p) {
    try {
        Semantic s(p, "main.zelk");
    } catch (const CompileError& e) {
        return e.message;
    }
    return "";
}

TEST(SemanticModules, NamesAndPrefixes) {
    // The alias g appears twice with one target, which must be accepted; ConstructionErrors has
    // the refused case with two targets. Module ab stands beside a.b to catch a prefix test that
    // compares characters instead of dotted parts.
    auto p = shell({{"geo", "geo.zelk"}, {"a.b", "ab.zelk"}, {"ab", "x.zelk"}}, {{"g", "geo"}, {"g", "geo"}});
    Semantic s(p.get(), "main.zelk");
    EXPECT_EQ(s.moduleKey("g"), "geo");
    EXPECT_EQ(s.moduleKey("geo"), "geo");
    EXPECT_EQ(s.moduleKey("nope"), "");
    EXPECT_TRUE(s.isModulePrefix("a"));
    // A prefix needs a dot and more after it: "a" leads to "a.b", while "ab" is a complete module
    // name with nothing below it.
    EXPECT_FALSE(s.isModulePrefix("ab"));
    EXPECT_FALSE(s.isModulePrefix(""));
    // An undotted name is qualified by currentModule; when that is empty, the qualifier is "main".
    s.currentModule = "geo";
    EXPECT_EQ(s.canonicalType("Point", 1), "geo.Point");
    s.currentModule = "";
    EXPECT_EQ(s.canonicalType("Point", 1), "main.Point");
    EXPECT_EQ(s.canonicalType("g.Point", 1), "geo.Point");
    // The module part has to be "a.b" here. Cutting at the first dot would give "a", which is a
    // prefix but not a declared module.
    EXPECT_EQ(s.canonicalType("a.b.C", 1), "a.b.C");
    try {
        s.canonicalType("nope.Point", 7);
        // Reached only when nothing was thrown; without it a call that wrongly succeeds would pass
        // unnoticed.
        ADD_FAILURE();
    } catch (const CompileError& e) {
        EXPECT_EQ(e.message, "main.zelk:7: semantic error: módulo desconhecido 'nope'");
        EXPECT_EQ(e.column, 0);
    }
}

TEST(SemanticModules, ConstructionErrors) {
    const struct {
        std::unique_ptr<Program> program;
        const char* error;
    } cases[] = {
        {shell({{"geo", "g.zelk"}, {"gfx", "x.zelk"}}, {{"g", "geo"}, {"g", "gfx"}}),
         "main.zelk:0: semantic error: alias de módulo 'g' conflitante (aponta para 'geo' e 'gfx')"},
        {shell({{"a", "a.zelk"}}, {}, {{"a", {"zz"}}}),
         "main.zelk:0: semantic error: módulo 'a' depende de 'zz', mas 'zz' não foi declarado/importado"},
        {shell({{"m", "m.zelk"}}, {}, {{"m", {"m"}}}), "main.zelk:0: semantic error: ciclo de dependência: m -> m"},
        {shell({{"a", "a.zelk"}, {"b", "b.zelk"}}, {}, {{"a", {"b"}}, {"b", {"a"}}}),
         "main.zelk:0: semantic error: ciclo de dependência: a -> b -> a"},
        {shell({{"a", "a.zelk"}, {"b", "b.zelk"}}, {}, {{"a", {"b"}}}), ""},
    };
    // A cycle is reported as a path that ends where it began: a needs b and b needs a gives "a ->
    // b -> a". The last row has the same modules without the way back and must be accepted.
    for (const auto& c : cases) EXPECT_EQ(constructionError(c.program.get()), c.error);
}

TEST(SemanticModules, ScopesAndArity) {
    auto p = shell({}, {});
    Semantic s(p.get(), "main.zelk");
    s.pushScope();
    s.declareVar("x", makeType(TypeKind::Int, 32), StoragePolicy::Heap, true, 1, SymbolKind::Local, false);
    s.pushScope();
    // The inner x differs from the outer one in type, policy and constness, so the values that
    // lookup returns tell which declaration it found.
    s.declareVar("x", makeType(TypeKind::String), StoragePolicy::Stack, false, 2, SymbolKind::Local, false);
    SymbolInfo info;
    Type t;
    StoragePolicy policy = StoragePolicy::Auto;
    bool isConst = true;
    // Starts at a value that no lookup here can give, so an index left unwritten fails the check
    // for 1.
    size_t index = 9;
    ASSERT_TRUE(s.lookup("x", info, t, &policy, &isConst, &index));
    EXPECT_EQ(t.kind, TypeKind::String);
    EXPECT_EQ(index, 1u);
    EXPECT_FALSE(isConst);
    s.popScope();
    ASSERT_TRUE(s.lookup("x", info, t, &policy, &isConst, &index));
    EXPECT_EQ(policy, StoragePolicy::Heap);
    EXPECT_TRUE(isConst);
    EXPECT_FALSE(s.lookup("y", info, t, nullptr, nullptr, nullptr));
    // The inner scope is gone, so this x meets the outer one in its own scope and is refused,
    // whereas the nested x above was allowed to shadow it.
    EXPECT_THROW(s.declareVar("x", t, StoragePolicy::Stack, false, 3, SymbolKind::Local, false), CompileError);

    test::Analysed a = test::analyseSource("void F(int a, int b = 1, int c) { }");
    // The optional-order rule refuses the declaration, but the arity rule
    // itself counts from the first default.
    const FunctionDecl* f = static_cast<const FunctionDecl*>(a.program->decls[0].get());
    // The first default is at index 1, so one argument is the minimum, and the three parameters
    // set the maximum. That c has no default does not raise the minimum.
    for (size_t argc : {1u, 2u, 3u}) EXPECT_TRUE(a.sem->arityMatches(f, argc)) << argc;
    for (size_t argc : {0u, 4u}) EXPECT_FALSE(a.sem->arityMatches(f, argc)) << argc;
}

PatternPtr pat(PatternKind k, const std::string& name = "") {
    auto p = std::make_unique<Pattern>();
    p->kind = k;
    p->name = name;
    return p;
}

// A binding keeps its name in bindName; the name field that pat() fills holds variant, value and
// struct names.
PatternPtr bindingPat(const std::string& n) {
    auto p = pat(PatternKind::Binding);
    p->bindName = n;
    return p;
}

TEST(SemanticPatterns, Table) {
    test::Analysed a = test::analyseSource(
        "enum Color { Red, Green = 5 }\n"
        "enum Shape { Dot, Circle(int r), Rect(int w, int h) }\n"
        "class Base { int x; }\n"
        "struct P { int y; }\n");
    ASSERT_EQ(a.error, "");
    Semantic& s = *a.sem;
    Type color = makeType(TypeKind::Enum), shape = makeType(TypeKind::Enum);
    color.name = "main.Color";
    shape.name = "main.Shape";
    Type optInt = Type::makeOption(makeType(TypeKind::Int, 32));
    Type list = Type::makeList(makeType(TypeKind::Int, 32));
    // Changing kind and count turns the copied list type into an array of three that keeps its int
    // element.
    Type arr = list;
    arr.kind = TypeKind::Array;
    arr.count = 3;
    const struct {
        Type subject;
        // A factory, because the check writes its result into the pattern, so each row needs one
        // of its own.
        std::function<PatternPtr()> make;
        const char* error;
        // What the check must leave in the pattern on success: 5 for Color.Green, and the position
        // for a variant with data, so Circle, second after Dot, gives 1.
        int64_t intValue;
    } cases[] = {
        {color, [] { return pat(PatternKind::Value, "Color.Green"); }, "", 5},
        {color, [] { return pat(PatternKind::Value, "Blue"); }, "variante 'Blue' não pertence ao enum 'Color'", 0},
        {shape, [] { return pat(PatternKind::Value, "Circle"); }, "variante com dados 'Circle' exige padrão '(...)'", 0},
        {shape, [] { auto p = pat(PatternKind::Variant, "Dot"); p->subpatterns.push_back(bindingPat("z")); return p; },
         "variante sem dados 'Dot' não usa padrão '(...)'; use Shape.Dot", 0},
        {shape, [] { auto p = pat(PatternKind::Variant, "Rect"); p->subpatterns.push_back(bindingPat("w")); return p; },
         "variante 'Rect' espera 2 padrão(ões), veio 1", 0},
        {shape, [] { auto p = pat(PatternKind::Variant, "Rect"); p->subpatterns.push_back(bindingPat("w"));
                     p->subpatterns.push_back(bindingPat("w")); return p; },
         "binding 'w' repetido no braço", 0},
        {shape, [] { auto p = pat(PatternKind::Variant, "Circle"); p->subpatterns.push_back(bindingPat("r")); return p; },
         "", 1},
        {optInt, [] { auto p = pat(PatternKind::Variant, "Some"); p->subpatterns.push_back(bindingPat("v")); return p; },
         "", 1},
        {optInt, [] { auto p = pat(PatternKind::Variant, "Some"); p->subpatterns.push_back(bindingPat("v"));
                      p->subpatterns.push_back(bindingPat("u")); return p; },
         "'Some(...)' espera 1 padrão", 0},
        {optInt, [] { auto p = pat(PatternKind::Variant, "None"); p->subpatterns.push_back(bindingPat("v")); return p; },
         "'None' não aceita padrão '(...)'", 0},
        {Type::makeClass("main.Base"), [] { return pat(PatternKind::Struct, "Base"); },
         "padrão de struct 'Base' exige sujeito struct", 0},
        {Type::makeClass("main.P"), [] { auto p = pat(PatternKind::Struct, "P"); p->fieldNames = {"q"};
                                         p->subpatterns.push_back(bindingPat("q")); return p; },
         "campo 'q' não existe em 'P'", 0},
        {list, [] { auto p = pat(PatternKind::List); p->hasRest = true; p->restName = "rest";
                    p->subpatterns.push_back(bindingPat("h")); return p; },
         "", 0},
        {arr, [] { auto p = pat(PatternKind::List); p->subpatterns.push_back(bindingPat("h"));
                   p->subpatterns.push_back(bindingPat("i")); return p; },
         "padrão de array '3' deve ter exatamente 3 elemento(s)", 0},
        {makeType(TypeKind::String), [] { return pat(PatternKind::Range); }, "faixa no padrao exige inteiro ou char", 0},
        {makeType(TypeKind::Float), [] { return pat(PatternKind::Value, "1"); }, "padrao constante exige inteiro ou char", 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        PatternPtr p = cases[i].make();
        // A scope per row keeps a binding such as w from clashing with the same name in another
        // row. The pop comes after the catch, so it also runs when the check throws.
        s.pushScope();
        std::string got;
        try {
            s.checkNestedPattern(p.get(), cases[i].subject, 9);
        } catch (const CompileError& e) {
            got = e.message;
        }
        s.popScope();
        const std::string want = *cases[i].error ? std::string("main.zelk:9: semantic error: ") + cases[i].error : "";
        EXPECT_EQ(got, want) << "case " << i;
        if (want.empty()) {
            EXPECT_EQ(p->intValue, cases[i].intValue) << "case " << i;
        }
    }
}

// Copies keep what the checker reads of a hand-written declaration.
TEST(SemanticClone, FunctionCopy) {
    test::Analysed a = test::analyseSource(
        "class B { int M(int x) { return x; } }\n"
        "class D : B { int M(int x) { return base.M(x); } }\n"
        "int Pick<T>(ref T a, out T b, int n = 4) { return n + 1; }\n");
    ASSERT_EQ(a.error, "");
    const FunctionDecl* pick = a.sem->genericFunctions.at("Pick").front();
    // A Literal type carries a number in count. The negative value checks that it reaches
    // valueArgs unchanged, while the binding for T rewrites parameter types instead.
    Type lit = makeType(TypeKind::Literal);
    lit.count = -1;
    auto copy = cloneFunction(*pick, {{"T", makeType(TypeKind::Int, 32)}, {"N", lit}});
    ASSERT_EQ(copy->params.size(), 3u);
    EXPECT_TRUE(copy->params[0]->isRef);
    EXPECT_TRUE(copy->params[1]->isOut);
    EXPECT_EQ(copy->params[0]->type, makeType(TypeKind::Int, 32));
    ASSERT_NE(copy->params[2]->defaultValue, nullptr);
    EXPECT_EQ(copy->valueArgs.at("N"), -1);
    EXPECT_FALSE(copy->isEntryPoint);
    const FunctionDecl* m = a.sem->classInfo("main.D")->methods[0];
    auto mc = cloneFunction(*m, {});
    // The casts are unchecked and follow the exact shape of "return base.M(x);", so a change to
    // D's source text above must be matched here.
    const auto* ret = static_cast<const ReturnStmt*>(static_cast<const BlockStmt*>(mc->body.get())->stmts[0].get());
    const auto* call = static_cast<const CallExpr*>(ret->value.get());
    const auto* callee = static_cast<const MemberExpr*>(call->callee.get());
    EXPECT_TRUE(callee->isBaseAccess);
    // A base access has no object expression, so the copy must cope with a null child and still
    // keep the flag.
    EXPECT_EQ(callee->object, nullptr);
    EXPECT_NE(mc->body.get(), m->body.get());
}

} // namespace
} // namespace zelk
