/*
 * Runs short source programs through the semantic analyser and checks the object layouts, virtual
 * slot numbers and override lookups it produces. Two tests walk tables of programs with expected
 * results, so a new rule can be covered by adding a row. The last test queries two small class
 * hierarchies directly. The error string is checked before the semantic result is used.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "semantic_util.h"

namespace zelk {
namespace {

struct LayoutCase {
    const char* source;
    // Qualified with the package, so class A in the source is looked up as main.A.
    const char* cls;
    int32_t size;
    // Byte offsets from the start of the object, counting the vtable word. Fields left out are not
    // checked: the main.B row names b but not the inherited a.
    std::map<std::string, int32_t> offsets;
};

// Class layouts: the vtable word, base classes first, fields at word
// boundaries.
TEST(SemanticLayout, Table) {
    // Structs have no vtable word, so their first field sits at 0, yet an empty struct still
    // measures 8. Array elements take whole words too: int<32>[4] fills 4 * 8 = 32 bytes from
    // offset 8, which puts b at 40 and the end at 48.
    const LayoutCase cases[] = {
        {"class A {}", "main.A", 8, {}},
        {"struct S {}", "main.S", 8, {}},
        {"struct S { int x; }", "main.S", 8, {{"x", 0}}},
        {"class C { int x; }", "main.C", 16, {{"x", 8}}},
        {"class A { int a; } class B : A { int b; }", "main.B", 24, {{"b", 16}}},
        {"class C { int<128> w; int x; }", "main.C", 32, {{"w", 8}, {"x", 24}}},
        {"class C { int<32>[4] a; bool b; }", "main.C", 48, {{"a", 8}, {"b", 40}}},
        // A 12-byte field is followed by the next field at a word boundary,
        // so the atomic counter never straddles two words.
        {"class C { int<96> w; atomic int n; }", "main.C", 32, {{"w", 8}, {"n", 24}}},
        {"struct P { int<72> a; int b; }", "main.P", 24, {{"a", 0}, {"b", 16}}},
        // A base laid out through its derived class still knows its own base.
        {"class Z : Y { int z; } class Y : X { int y; } class X { int x; }", "main.Z", 32, {{"z", 24}}},
        {"class A : Z { int a; } class Z : M { int z; } class M { int m; }", "main.Z", 24, {{"z", 16}}},
    };
    for (const LayoutCase& c : cases) {
        test::Analysed a = test::analyseSource(c.source);
        ASSERT_EQ(a.error, "") << c.source;
        const ClassInfo* ci = a.sem->classInfo(c.cls);
        // Must be fatal, because the lines below dereference ci.
        ASSERT_NE(ci, nullptr) << c.source;
        EXPECT_EQ(ci->size, c.size) << c.source;
        for (const auto& [name, offset] : c.offsets) {
            ASSERT_TRUE(ci->fields.count(name)) << c.source << " " << name;
            EXPECT_EQ(ci->fields.at(name).offset, offset) << c.source << " " << name;
        }
    }
}

struct SlotCase {
    const char* source;
    // Keys are name/parameter count, so overloads of different arity get separate slots.
    std::map<std::string, int> slots;      // key -> slot number
    // Needs the same keys as slots, since the test reads it with at(), which throws on a missing
    // key.
    std::map<std::string, int> implCounts; // key -> classes declaring it
};

TEST(SemanticSlots, Table) {
    // Numbering follows class names, not source order: Alpha comes before Zeta, giving Stop 0 and
    // Run 1. Within a class, methods precede property accessors, so Run gets 0 although P is
    // declared first.
    const SlotCase cases[] = {
        {"class Zeta { void Run() {} } class Alpha { void Stop() {} void Run() {} }",
         {{"Stop/0", 0}, {"Run/0", 1}},
         {{"Stop/0", 1}, {"Run/0", 2}}},
        {"class A { void M() {} void M(int x) {} }", {{"M/0", 0}, {"M/1", 1}}, {{"M/0", 1}, {"M/1", 1}}},
        {"class A { A() {} static void S() {} void Run() {} } struct P { void Q() {} }",
         {{"Run/0", 0}},
         {{"Run/0", 1}}},
        {"class B : A { void Run() {} } class A { void Run() {} void Go() {} }",
         {{"Run/0", 0}, {"Go/0", 1}},
         {{"Run/0", 2}, {"Go/0", 1}}},
        // Instance property accessors take slots; a redeclaration overrides.
        {"class B : A { int P { get { return 2; } } } "
         "class A { int p; int P { get { return p; } set { p = value; } } void Run() {} }",
         {{"Run/0", 0}, {"get_P/0", 1}, {"set_P/1", 2}},
         {{"Run/0", 1}, {"get_P/0", 2}, {"set_P/1", 1}}},
    };
    for (const SlotCase& c : cases) {
        test::Analysed a = test::analyseSource(c.source);
        ASSERT_EQ(a.error, "") << c.source;
        // Catches slots handed to constructors, static methods or struct methods, which the
        // per-key checks below would miss.
        EXPECT_EQ(a.sem->slotMap.size(), c.slots.size()) << c.source;
        for (const auto& [key, slot] : c.slots) {
            ASSERT_TRUE(a.sem->slotMap.count(key)) << c.source << " " << key;
            EXPECT_EQ(a.sem->slotMap.at(key), slot) << c.source << " " << key;
            // Declaring classes need not be related: Zeta and Alpha share Run/0, and that alone
            // marks the slot as overridden.
            EXPECT_EQ(a.sem->slotOverridden(slot), c.implCounts.at(key) > 1) << c.source << " " << key;
        }
    }
}

TEST(SemanticSlots, OverridesAndRelations) {
    test::Analysed a = test::analyseSource(
        "class A { void Run() {} void Go() {} }\n"
        "class B : A { void Run() {} }\n"
        "class C : B { C() {} }\n");
    ASSERT_EQ(a.error, "");
    Semantic& s = *a.sem;
    const int run = s.vslotOf("Run", 0), go = s.vslotOf("Go", 0);
    ASSERT_GE(run, 0);
    EXPECT_EQ(s.vslotOf("Run", 1), -1);
    // C declares only a constructor, so the lookup climbs to the nearest base that declares Run,
    // which is B rather than A.
    EXPECT_EQ(s.findOverrideIn("main.C", run), s.classInfo("main.B")->methods[0]);
    EXPECT_EQ(s.findOverrideIn("main.C", go), s.classInfo("main.A")->methods[1]);
    // An unassigned slot number yields null.
    EXPECT_EQ(s.findOverrideIn("main.C", 99), nullptr);
    EXPECT_TRUE(s.derivesFrom("main.C", "main.A"));
    test::Analysed p = test::analyseSource("class A { int P { get { return 1; } set { } } }\n"
                                           "class B : A { int P { get { return 2; } } }\n"
                                           "class C : B {}\n");
    ASSERT_EQ(p.error, "");
    const ClassInfo* pa = p.sem->classInfo("main.A");
    const ClassInfo* pb = p.sem->classInfo("main.B");
    EXPECT_EQ(p.sem->findOverrideIn("main.C", p.sem->vslotOf("get_P", 0)), pb->properties.at("P").getter);
    // B redeclares only the getter, so the setter still resolves to A's: accessors are overridden
    // one by one.
    EXPECT_EQ(p.sem->findOverrideIn("main.C", p.sem->vslotOf("set_P", 1)), pa->properties.at("P").setter);
    // Back on the first program: derivation holds in one direction only.
    EXPECT_FALSE(s.derivesFrom("main.A", "main.C"));
}

} // namespace
} // namespace zelk
