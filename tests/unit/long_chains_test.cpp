// Flat operator chains of any length through every stage: parsed, analysed,
// lowered, optimised, printed, lowered to MIR, generated (x64 and LLVM IR)
// and freed without running out of stack, however long the chain.
#include <gtest/gtest.h>

#include <string>

#include "codegen/codegen.h"
#include "hir/hir.h"
#include "irgen/irgen.h"
#include "mir/mir.h"
#include "semantic_util.h"

namespace zelk {
namespace {

std::string join(const std::string& term, const std::string& op, size_t n) {
    std::string s = term;
    for (size_t i = 1; i < n; ++i) s += op + term;
    return s;
}

std::string intTerms(size_t n) {
    std::string s = "x == 0";
    for (size_t i = 1; i < n; ++i) s += " || x == " + std::to_string(i);
    return s;
}

TEST(LongChains, GoThroughEveryStage) {
    const std::string programs[] = {
        "int Main() { int a = 1; int b = " + join("a", " + ", 10000) + "; return b; }",
        "int Main() { string s = " + join("\"s\"", " + ", 1000) + "; println(s); return 0; }",
        "int Main() { int x = 3; bool b = " + intTerms(1000) + "; if (b) { return 1; } return 0; }",
        "int Main() { int a = 1; return " + join("-", " ", 1000) + " a; }",
        "int Main() { bool t = true; return " + join("!", "", 1001) + "t ? 1 : 0; }",
        "int Main() { int a = 2; return " + join("a * -a", " - ", 3000) + "; }",
    };
    for (const std::string& src : programs) {
        test::Analysed a = test::analyseSource(src);
        ASSERT_EQ(a.error, "") << src.substr(0, 60);
        a.sem->optimizeHir();
        EXPECT_FALSE(hirToString(a.sem->hir).empty());
        EXPECT_FALSE(mirDump(a.sem->hir, true).empty());
        Codegen codegen(*a.sem, "main.zelk", false);
        EXPECT_NE(codegen.generate().find("main:"), std::string::npos) << src.substr(0, 60);
    }
}

// Chains far past what a thread's stack would hold, through every walker of
// each generator: the x64 generator on both its paths (its search for
// spawned tasks included) and the LLVM IR generator.
TEST(LongChains, EveryGeneratorWalksThem) {
    const std::string programs[] = {
        "void Main() { int a = 1; int b = " + join("a", " + ", 200000) + "; println(b); }",
        "void Main() { string s = \"s\"; string t = " + join("s", " + ", 50000) + "; println(t); }",
    };
    for (const std::string& src : programs) {
        test::Analysed a = test::analyseSource(src);
        ASSERT_EQ(a.error, "") << src.substr(0, 60);
        a.sem->optimizeHir();
        for (bool fromSyntaxTree : {false, true}) {
            Codegen codegen(*a.sem, "main.zelk", false);
            codegen.fromSyntaxTree = fromSyntaxTree;
            EXPECT_NE(codegen.generate().find("main:"), std::string::npos) << src.substr(0, 60);
        }
        Irgen irgen(*a.sem, "main.zelk", false);
        EXPECT_NE(irgen.generate().find("define i32 @main("), std::string::npos) << src.substr(0, 60);
    }
}

// The same chain inside a generic function is cloned for its instance.
TEST(LongChains, InGenericInstances) {
    test::Analysed a = test::analyseSource("T Sum<T>(T a) { return " + join("a", " + ", 5000) +
                                           "; }\nint Main() { return Sum<int>(1); }");
    ASSERT_EQ(a.error, "");
    a.sem->optimizeHir();
    EXPECT_NE(hirToString(a.sem->hir).find("Sum"), std::string::npos);
}

} // namespace
} // namespace zelk
