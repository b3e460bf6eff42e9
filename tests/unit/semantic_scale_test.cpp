// The analyser on programs that are large in one direction: long base-class
// chains, many classes, generics nested in the fields of templates. Each
// must analyse with the results a small program gets.
#include <gtest/gtest.h>

#include <string>

#include "semantic_util.h"

namespace zelk {
namespace {

// Classes C0 <- C1 <- ... <- C(n-1); C0 declares `extra` (a member text).
std::string chain(size_t n, const std::string& extra) {
    std::string s = "class C0 { " + extra + " }\n";
    for (size_t i = 1; i < n; ++i) s += "class C" + std::to_string(i) + " : C" + std::to_string(i - 1) + " { }\n";
    return s;
}

// Methods, properties and atomic fields are found however far up the chain
// they are declared, and an override that far up fills the virtual table.
TEST(SemanticScale, MembersFarUpTheChain) {
    const std::string last = "C69";
    test::Analysed a = test::analyseSource(
        chain(70, "atomic int hits; int m() { return 7; } int p { get { return 1; } }") +
        "class D : C0 { int m() { return 8; } }\n"
        "int Main() { " + last + " c = new " + last + "(); c.hits = 1; return c.m() + c.p; }\n");
    ASSERT_EQ(a.error, "");
    ClassInfo* ci = &a.sem->classes.at("main." + last);
    EXPECT_TRUE(a.sem->findMethod(*ci, "m", 0, 1, nullptr));
    EXPECT_TRUE(a.sem->findProperty(*ci, "p"));
    EXPECT_TRUE(a.sem->isFieldAtomic(*ci, "hits"));
    const int slot = a.sem->vslotOf("m", 0);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(a.sem->findOverrideIn("main." + last, slot), a.sem->classInfo("main.C0")->methods[0]);
}

// Checking a chain costs each class one step up: 20,000 classes deep
// analyse as a flat program does, and a cycle anywhere is still found.
TEST(SemanticScale, DeepChainsAreCheckedOnce) {
    test::Analysed a = test::analyseSource(chain(20000, "int m() { return 7; }") +
                                           "int Main() { C19999 c = new C19999(); return c.m(); }\n");
    EXPECT_EQ(a.error, "");
    test::Analysed cyclic = test::analyseSource(chain(3000, "") + "class X : C2999 { }\nclass Y : X { }\n" +
                                                "class Z : Y { }\n");
    EXPECT_EQ(cyclic.error, "");
    // The class named is the first one, in the order of the names, whose
    // walk comes back to it while the classes are resolved in that order.
    const std::pair<const char*, const char*> loops[] = {
        {"class A : B { }\nclass B : C { }\nclass C : D { }\nclass D : B { }\n",
         "main.zelk:4: semantic error: herança circular detectada na classe 'D'"},
        {"class D : C { }\nclass C : B { }\nclass B : A { }\nclass A : C { }\n",
         "main.zelk:2: semantic error: herança circular detectada na classe 'C'"},
    };
    for (const auto& [src, error] : loops) EXPECT_EQ(test::analyseSource(src).error, error) << src;
}

// The cap on generic instances counts instances only.
TEST(SemanticScale, ManyClassesAndOneInstance) {
    std::string src;
    for (int i = 0; i < 50001; ++i) src += "class P" + std::to_string(i) + " { int v; }\n";
    src += "class Box<T> { T v; }\nint Main() { Box<int> b = new Box<int>(); return 0; }\n";
    EXPECT_EQ(test::analyseSource(src).error, "");
}

// A generic nested in a generic field type of a template is resolved when
// the template is instantiated, never under a name made for it.
TEST(SemanticScale, GenericsNestedInTemplateFields) {
    const struct {
        const char* source;
        const char* error;
    } cases[] = {
        {"class B<U> { U v; }\nclass A<T> { B<B<T>> x; }", ""},
        {"class A<T> { A<A<T>> x; }", ""},
        {"class B<U> { U v; }\nclass A<T> { B<B<T>> x; list<B<T>> y; }\n"
         "int Main() { A<int> a = new A<int>(); B<B<int>> b = a.x; return b.v.v; }",
         ""},
        {"class B<U> { U v; }\nclass A<T> { B<B<T>> x; }\nint Main() { A<int> a = new A<int>(); return a.x.nope(); }",
         "main.zelk:3: semantic error: método 'nope' não encontrado em 'B<B<int>>'"},
        // Instantiated, a field naming a larger instance of its own class
        // grows without end and is stopped with a readable name.
        {"class A<T> { A<A<T>> x; }\nint Main() { A<int> a = new A<int>(); return 0; }",
         "main.zelk:1: semantic error: limite de instâncias genéricas excedido em "
         "'A<A<A<A<A<A<A<A<A<A<A<A<A<A<A<A<A<A<A<A<A<A<A<A<A<A<A<A<A<A<A<A<A<A<A<A<A<A<A<A<' "
         "(instanciação recursiva sem fim?)"},
    };
    for (const auto& c : cases) {
        const std::string error = test::analyseSource(c.source).error;
        EXPECT_EQ(error, c.error) << c.source;
        EXPECT_EQ(error.find("_x"), std::string::npos) << error;
    }
}

} // namespace
} // namespace zelk
