/*
 * Checks the functions that `derive` generates for equality, ordering, hashing and cloning.
 * Registered stops after registration, so the generated trees can be dumped before the function
 * checker works on them, and its lookups search the analyser's function list by name. The last two
 * tests run the complete analysis instead, to see that instance helpers are listed once and that
 * comparison operators are bound to the helpers.
 */
#include <gtest/gtest.h>

#include "syntax/ast_dump.h"
#include "semantic_util.h"

namespace zelk {
namespace {

// Registration only (the helpers exist once the classes are validated);
// declarations at the positions in `modules` belong to that module.
struct Registered {
    // Declared before `sem`, which is built from a raw pointer to it: members are destroyed in
    // reverse order, so the analyser goes first.
    std::unique_ptr<Program> program;
    std::unique_ptr<Semantic> sem;
    std::string error;

    // Parses, stamps and registers, in that order: names such as `main.Point` are formed from the
    // module, so it must be set before registerDeclarations runs. A CompileError ends up in
    // `error`, and `sem` is still null if parsing threw, so a test has to check `error` before it
    // uses the rest.
    explicit Registered(const std::string& src, const std::map<size_t, std::string>& modules = {}) {
        try {
            program = Parser(Lexer(src, "main.zelk").tokenize(), "main.zelk").parseProgram();
            for (size_t i = 0; i < program->decls.size(); ++i) {
                auto m = modules.find(i);
                // With {{0, "geo"}, {1, "gfx"}}, declarations 0 and 1 go to those modules and 2
                // onwards to main.
                program->decls[i]->moduleName = m == modules.end() ? "main" : m->second;
                program->decls[i]->sourceFile = "main.zelk";
            }
            sem = std::make_unique<Semantic>(program.get(), "main.zelk");
            sem->registerDeclarations();
        } catch (const CompileError& e) {
            error = e.message;
        }
    }

    // Returns the first match, so a bare method name such as Clone is clear just in a source with
    // one deriving class. The pointer is valid while this object lives.
    const FunctionDecl* fn(const std::string& name) const {
        for (const FunctionInfo& f : sem->functions)
            if (f.decl->name == name) return f.decl;
        return nullptr;
    }
    // A missing helper yields a readable text instead of a null dereference, and the tree
    // comparison then fails with the helper's name in it.
    std::string body(const std::string& name) const {
        const FunctionDecl* f = fn(name);
        return f ? dumpStmt(*f->body) : "(missing " + name + ")";
    }
};

// The generated trees, as the function checker will see them.
TEST(SemanticDerive, HelperTrees) {
    // Fields are compared in declaration order and the first difference decides: for (1, 5)
    // against (1, 3) both tests on x fail, then `a.y > b.y` returns 1. A string comparison is
    // stored in k0, k1 and so on, so that it is called once for its two tests. The hash folds from
    // the left, multiplying after each field and mixing in the next with xor; the string, float
    // and class fields of the row with K add nothing, which leaves 0.
    const struct {
        const char* source;
        // Either a free function such as equ_main.Point or a generated method such as Clone, whose
        // body just forwards `this` to the free function.
        const char* helper;
        // The number after `block@` is the line of the deriving class, so a class on the second
        // line of its source gives block@2.
        const char* tree;
    } cases[] = {
        {"derive(Equatable, Comparable) struct Point { int x; int y; }", "equ_main.Point",
         "(block@1 (if (!= (. a x) (. b x)) (block (return false))) (if (!= (. a y) (. b y)) (block (return "
         "false))) (return true))"},
        {"derive(Equatable, Comparable) struct Point { int x; int y; }", "cmp_main.Point",
         "(block@1 (if (< (. a x) (. b x)) (block (return -1))) (if (> (. a x) (. b x)) (block (return 1))) (if (< "
         "(. a y) (. b y)) (block (return -1))) (if (> (. a y) (. b y)) (block (return 1))) (return 0))"},
        {"derive(Equatable, Comparable) class Named { string s; }", "equ_main.Named",
         "(block@1 (if (! (call __zelk_str_eq (. a s) (. b s))) (block (return false))) (return true))"},
        {"derive(Equatable, Comparable) class Named { string s; string t; }", "cmp_main.Named",
         "(block@1 (decl (var int<64> k0 = (call __zelk_str_cmp (. a s) (. b s)))) (if (< k0 0) (block (return "
         "-1))) (if (> k0 0) (block (return 1))) (decl (var int<64> k1 = (call __zelk_str_cmp (. a t) (. b t)))) "
         "(if (< k1 0) (block (return -1))) (if (> k1 0) (block (return 1))) (return 0))"},
        {"derive(Equatable) struct In { int v; }\nderive(Equatable) struct Out { In i; }", "equ_main.Out",
         "(block@2 (if (! (call equ_main.In (. a i) (. b i))) (block (return false))) (return true))"},
        {"derive(Hashable) class H { int<64> x; }", "hash_main.H",
         "(block@1 (return (* (. a x) 1099511628211)))"},
        // Narrower values are widened so that the products stay 64-bit.
        {"derive(Hashable) class H { int x; bool b; int<64> y; }", "hash_main.H",
         "(block@1 (return (* (^ (* (^ (* (cast int<64> (. a x)) 1099511628211) (cast int<64> (. a b))) "
         "1099511628211) (. a y)) 1099511628211)))"},
        {"class K { }\nderive(Hashable) class H { string s; float f; K k; }", "hash_main.H", "(block@2 (return 0))"},
        {"derive(Cloneable) struct P { int x; }", "clone_main.P",
         "(block@1 (decl (var main.P n = a)) (expr (= (. n x) (. a x))) (return n))"},
        {"derive(Cloneable) class C { list<int> xs; }", "clone_main.C",
         "(block@1 (decl (var main.C n = (new main.C))) (expr (= (. n xs) (. a xs))) (return n))"},
        {"derive(Equatable, Comparable, Hashable, Cloneable) struct P { int x; }", "Clone",
         "(block@1 (return (call clone_main.P this)))"},
        {"derive(Equatable, Comparable, Hashable, Cloneable) struct P { int x; }", "CompareTo",
         "(block@1 (return (call cmp_main.P this other)))"},
    };
    for (const auto& c : cases) {
        Registered r(c.source);
        // Fatal, because the lookups below read `sem`, which may be null after an error.
        ASSERT_EQ(r.error, "") << c.source;
        EXPECT_EQ(r.body(c.helper), c.tree) << c.source;
        const FunctionDecl* f = r.fn(c.helper);
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(f->auxFlag2);
        EXPECT_TRUE(f->hasReturnType);
    }
}

TEST(SemanticDerive, Registration) {
    Registered r("derive(Equatable, Comparable, Hashable, Cloneable, Sendable) struct Point { int x; }");
    ASSERT_EQ(r.error, "");
    const ClassInfo* p = r.sem->classInfo("main.Point");
    ASSERT_NE(p, nullptr);
    // Pointers are compared, not names: the class record must refer to the listed function itself
    // and not to a copy.
    EXPECT_EQ(p->equHelper, r.fn("equ_main.Point"));
    EXPECT_EQ(p->cmpHelper, r.fn("cmp_main.Point"));
    EXPECT_EQ(p->hashHelper, r.fn("hash_main.Point"));
    EXPECT_EQ(p->cloneHelper, r.fn("clone_main.Point"));
    std::vector<std::string> methods;
    for (const FunctionDecl* m : p->methods) {
        methods.push_back(m->name);
        EXPECT_TRUE(m->isMethod);
        EXPECT_EQ(m->className, "main.Point");
    }
    // Five traits give four methods, since Sendable adds none. The vector comparison also fixes
    // their order.
    EXPECT_EQ(methods, (std::vector<std::string>{"Equals", "CompareTo", "Hash", "Clone"}));
    const FunctionDecl* equ = p->equHelper;
    ASSERT_EQ(equ->params.size(), 2u);
    EXPECT_EQ(equ->params[0]->name, "a");
    EXPECT_EQ(equ->params[1]->type, Type::makeClass("main.Point"));
    EXPECT_EQ(equ->returnType, makeType(TypeKind::Bool, 8));
    EXPECT_EQ(p->cmpHelper->returnType, makeType(TypeKind::Int, 64));
    EXPECT_EQ(p->cloneHelper->returnType, Type::makeClass("main.Point"));
    // An ordinary class queues nothing here; the queue is for copies made from generics.
    EXPECT_TRUE(r.sem->pendingInstances.empty());
}

// Same-named classes of two modules get helpers of their own.
TEST(SemanticDerive, ModulesAndInstances) {
    // Line lives in main, so it spells out geo.Point, and its helper has to call the helper of
    // that module rather than the one of gfx.
    Registered r(
        "derive(Equatable) struct Point { int x; }\n"
        "derive(Equatable) struct Point { int y; }\n"
        "derive(Equatable) struct Line { geo.Point a; }\n"
        "derive(Equatable, Cloneable) struct Box<T> { T v; }\n",
        {{0, "geo"}, {1, "gfx"}});
    ASSERT_EQ(r.error, "");
    ASSERT_NE(r.fn("equ_geo.Point"), nullptr);
    ASSERT_NE(r.fn("equ_gfx.Point"), nullptr);
    EXPECT_EQ(r.fn("equ_gfx.Point")->params[0]->type, Type::makeClass("gfx.Point"));
    EXPECT_EQ(r.fn("equ_gfx.Point")->moduleName, "gfx");
    EXPECT_EQ(r.body("equ_main.Line"),
              "(block@3 (if (! (call equ_geo.Point (. a a) (. b a))) (block (return false))) (return true))");
    // A generic gets helpers per instance, queued with the instances.
    EXPECT_EQ(r.fn("equ_main.Box"), nullptr);
    ClassInfo* box = r.sem->instantiateClassInfo("main.Box", {makeType(TypeKind::Int, 32)}, 1);
    const FunctionDecl* equ = r.fn("equ_main.Box_x5bi32_x5d");
    ASSERT_NE(equ, nullptr);
    EXPECT_EQ(box->equHelper, equ);
    const auto& pending = r.sem->pendingInstances;
    EXPECT_NE(std::find(pending.begin(), pending.end(), equ), pending.end());
    // The instance has the free helper but no Equals method, unlike the ordinary class tested
    // above.
    for (const FunctionDecl* m : box->methods) EXPECT_NE(m->name, "Equals");
    EXPECT_EQ(r.body("clone_main.Box_x5bi32_x5d"),
              "(block@4 (decl (var main.Box_x5bi32_x5d n = (new main.Box_x5bi32_x5d))) (expr (= (. n v) (. a v))) "
              "(return n))");
}

// A helper of an instance made during registration is listed, checked and
// published once.
TEST(SemanticDerive, InstanceHelpersListedOnce) {
    // The two instances come from different places: Box<int> from the type of a global,
    // Box<string> from the parameters of a function.
    test::Analysed a = test::analyseSource(
        "derive(Equatable) struct Box<T> { T v; }\n"
        "Box<int> g;\n"
        "bool Same(Box<string> x, Box<string> y) { return x == y; }\n");
    ASSERT_EQ(a.error, "");
    std::set<const FunctionDecl*> seen;
    std::vector<std::string> names;
    for (const FunctionInfo& f : a.sem->functions) {
        // insert reports false for a pointer it already holds, so a function listed twice fails
        // here by name.
        EXPECT_TRUE(seen.insert(f.decl).second) << f.decl->name;
        names.push_back(f.decl->name);
    }
    for (const char* n : {"equ_main.Box_x5bi32_x5d", "equ_main.Box_x5bs64_x5d"})
        EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
    for (FunctionDecl* p : a.sem->pendingInstances) EXPECT_TRUE(a.sem->checkedInstances.count(p)) << p->name;
}

// The comparison operators of a derived class go through its helpers.
TEST(SemanticDerive, OperatorsUseHelpers) {
    test::Analysed a = test::analyseSource(
        "derive(Equatable, Comparable) struct Point { int x; int y; }\n"
        "bool Same(Point a, Point b) { return a == b; }\n"
        "bool Less(Point a, Point b) { return a < b; }\n");
    ASSERT_EQ(a.error, "");
    const ClassInfo* p = a.sem->classInfo("main.Point");
    // Takes the first statement of the named function as a `return` of a binary expression. The
    // casts are unchecked, so it suits one-line bodies like those above. The typed null at the end
    // keeps the deduced return type the same on both paths.
    auto returned = [&](const char* name) {
        for (const DeclPtr& d : a.program->decls)
            if (d->declKind() == DeclKind::Function && static_cast<FunctionDecl*>(d.get())->name == name) {
                auto* body = static_cast<BlockStmt*>(static_cast<FunctionDecl*>(d.get())->body.get());
                return static_cast<BinaryExpr*>(static_cast<ReturnStmt*>(body->stmts[0].get())->value.get());
            }
        return static_cast<BinaryExpr*>(nullptr);
    };
    ASSERT_NE(returned("Same"), nullptr);
    EXPECT_EQ(returned("Same")->equalsMethod, p->equHelper);
    EXPECT_EQ(returned("Less")->compareMethod, p->cmpHelper);
}

} // namespace
} // namespace zelk
