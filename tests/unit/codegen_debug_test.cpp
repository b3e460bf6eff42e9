// The x64 generator's debug builds: the hooks it emits and the zelk_dbg_meta
// table the debug agent reads. Runs under the agent are in tests/debug.
#include <gtest/gtest.h>

#include "codegen/codegen.h"
#include "semantic_util.h"

namespace zelk {
namespace {

// Declarations without a file of their own take the generator's path.
std::string generate(const std::string& src, bool debug, const std::string& path = "prog.zelk") {
    test::Analysed a = test::analyseSource(src);
    EXPECT_EQ(a.error, "");
    if (!a.sem) return "";
    for (DeclPtr& d : a.program->decls) d->sourceFile.clear();
    a.sem->optimizeHir();
    Codegen cg(*a.sem, path, debug);
    return cg.generate();
}

std::string tableOf(const std::string& text) {
    const size_t at = text.find(".globl zelk_dbg_meta\n");
    const size_t end = text.find(".align 8\n", at);
    return at == std::string::npos ? "" : text.substr(at, end - at);
}

TEST(CodegenDebug, TableOfOneFunctionAndOneGlobal) {
    const std::string text = generate("list<int> g;\nvoid Main() {\n    int x = 42;\n    println(x);\n}\n", true);
    EXPECT_EQ(tableOf(text), ".globl zelk_dbg_meta\n"
                             "zelk_dbg_meta: .quad 1, .Ldbg_fns\n"
                             "  .quad 1, .Ldbg_globals\n"
                             "  .quad 0, .Ldbg_classes\n"
                             ".Ldbg_fns: .quad .Ldbg_fn0\n"
                             ".Ldbg_fn0_name: .asciz \"Main\"\n"
                             ".Ldbg_fn0_file: .asciz \"prog.zelk\"\n"
                             ".Ldbg_fn0_locs: .quad .Ldbg_fn0_loc0\n"
                             ".Ldbg_fn0_loc0: .quad .Ldbg_fn0_loc0_n, .Ldbg_fn0_loc0_t, 8, 0\n"
                             ".Ldbg_fn0_loc0_n: .asciz \"x\"\n"
                             ".Ldbg_fn0_loc0_t: .asciz \"int<64>\"\n"
                             ".Ldbg_fn0_traps: .quad 3, 4\n"
                             ".Ldbg_fn0_scopes: .quad 4, 4\n"
                             ".Ldbg_fn0: .quad .Ldbg_fn0_name, .Ldbg_fn0_file, .Ldbg_fn0_scopes, 1, .Ldbg_fn0_locs, 2, "
                             ".Ldbg_fn0_traps\n"
                             ".Ldbg_globals: .quad .Ldbg_gbl0\n"
                             ".Ldbg_gbl0_n: .asciz \"g\"\n"
                             ".Ldbg_gbl0_t: .asciz \"list:int<64>\"\n"
                             ".Ldbg_gbl0: .quad .Ldbg_gbl0_n, .Ldbg_gbl0_t, -1, .Lg_g, 0\n"
                             ".Ldbg_classes: .quad 0\n");
    // Entry, trap and exit hooks; the variable stays in its slot.
    EXPECT_NE(text.find("movq $0, %r10\nsubq $32, %rsp\ncall zelk_dbg_enter\n"), std::string::npos);
    EXPECT_NE(text.find("movq $3, %rcx\nsubq $32, %rsp\ncall zelk_dbg_trap\n"), std::string::npos);
    EXPECT_NE(text.find("call zelk_dbg_leave"), std::string::npos);
    EXPECT_EQ(text.find("%rbx"), std::string::npos);
}

TEST(CodegenDebug, PlainBuildHasNoHooksAndAZeroTable) {
    const std::string text = generate("list<int> g;\nvoid Main() {\n    int x = 42;\n    println(x);\n}\n", false);
    EXPECT_EQ(text.find("call zelk_dbg_"), std::string::npos);
    EXPECT_EQ(tableOf(text), ".globl zelk_dbg_meta\nzelk_dbg_meta: .quad 0, 0\n  .quad 0, 0\n  .quad 0, 0\n");
}

// Flags: 1 by reference, 2 parameter, 4 data in the frame.
TEST(CodegenDebug, VariableRecords) {
    const std::string text = generate("class Point {\n    int x;\n    double y;\n"
                                      "    int norm() { return x; }\n}\n"
                                      "void twice(int k, ref int v) { v = v * 2; }\n"
                                      "int first(int[3] a) { return a[0]; }\n"
                                      "threadlocal int t;\nint[2] ga;\n"
                                      "void Main() {\n    int[3] xs = {1, 2, 3};\n    int n = 1;\n"
                                      "    twice(1, ref n);\n    println(first(xs));\n"
                                      "    Point p = new Point();\n    println(p.norm());\n}\n",
                                      true);
    const struct {
        const char* line;
    } rows[] = {
        {".asciz \"main.Point.norm\"\n"},
        {"_loc0_n: .asciz \"this\"\n"},
        {"_loc0_t: .asciz \"class:main.Point\"\n"},
        // twice: k in slot 0, the ref parameter v in slot 1.
        {"_loc1: .quad .Ldbg_fn1_loc1_n, .Ldbg_fn1_loc1_t, 16, 3\n"},
        // A fixed array passed by value holds the caller's address.
        {"_loc0_t: .asciz \"int<64>[3]\"\n"},
        {".Ldbg_gbl0: .quad .Ldbg_gbl0_n, .Ldbg_gbl0_t, -1, .Lg_ga, 1\n"},
        {".Ldbg_cls0_n: .asciz \"main.Point\"\n"},
        {".Ldbg_cls0_f: .quad .Ldbg_cls0_fld0, .Ldbg_cls0_fld1\n"},
        {".Ldbg_cls0_fld1_t: .asciz \"float<64>\"\n"},
        {".Ldbg_cls0: .quad .Ldbg_cls0_n, 2, .Ldbg_cls0_f\n"},
    };
    for (const auto& row : rows) EXPECT_NE(text.find(row.line), std::string::npos) << row.line;
    // this: slot 0, a parameter.
    EXPECT_NE(text.find("_loc0_n, .Ldbg_fn0_loc0_t, 8, 2\n"), std::string::npos);
    // The local array of Main lies in the frame; the parameter of first does not.
    size_t mainAt = text.find(".asciz \"Main\"");
    ASSERT_NE(mainAt, std::string::npos);
    EXPECT_NE(text.find("_t, 24, 4\n", mainAt), std::string::npos);
    size_t firstAt = text.find(".asciz \"first\"");
    ASSERT_NE(firstAt, std::string::npos);
    EXPECT_NE(text.find("_loc0_t, 8, 2\n", firstAt), std::string::npos);
    // The threadlocal global comes after the ordinary ones, by its word in
    // the thread's block.
    EXPECT_NE(text.find(".Ldbg_gbl1_n: .asciz \"t\"\n"), std::string::npos);
    EXPECT_NE(text.find(".Ldbg_gbl1: .quad .Ldbg_gbl1_n, .Ldbg_gbl1_t, 0, 0, 0\n"), std::string::npos);
}

// Fixed arrays passed in, ref and out hold the address of their elements
// in their slots, as one passed by value does: no record says "by
// reference", so the debugger never reads through the address.
TEST(CodegenDebug, ArraysPassedByReferenceHoldTheirElementsAddress) {
    const std::string text = generate("void look(in int[2] a, ref int[2] r, out int[2] o) { o = a; r[0] = 1; }\n"
                                      "void Main() {\n    int[2] a = {1, 2};\n    int[2] r;\n    int[2] o;\n"
                                      "    look(in a, ref r, out o);\n}\n",
                                      true);
    const size_t lookAt = text.find(".asciz \"look\"");
    ASSERT_NE(lookAt, std::string::npos);
    for (const char* record : {"_loc0_t, 8, 2\n", "_loc1_t, 16, 2\n", "_loc2_t, 24, 2\n"})
        EXPECT_NE(text.find(record, lookAt), std::string::npos) << record;
}

Type of(TypeKind kind, int bits = 64, OverflowPolicy policy = OverflowPolicy::None) {
    Type t;
    t.kind = kind;
    t.bits = bits;
    t.overflow = policy;
    return t;
}

Type arrayOf(const Type& elem, int32_t count) {
    Type t = of(TypeKind::Array);
    t.elem = makeTypeRef(elem);
    t.count = count;
    return t;
}

TEST(CodegenDebug, TypeNames) {
    Type map = of(TypeKind::Map);
    Type fullMap = map;
    fullMap.elem = makeTypeRef(of(TypeKind::String));
    fullMap.elem2 = makeTypeRef(of(TypeKind::Int));
    const struct {
        Type type;
        const char* name;
    } rows[] = {
        // Integers carry the width of the values they hold: their own with a
        // policy that keeps them in range, else the whole word; floats and
        // wide characters their width; a literal's width-less type 64 bits.
        {of(TypeKind::Int, 32), "int<64>"},
        {of(TypeKind::Int, 32, OverflowPolicy::Wrap), "int<32>"},
        {of(TypeKind::Int, 8, OverflowPolicy::Checked), "int<8>"},
        {of(TypeKind::Int, 16, OverflowPolicy::Promote), "int<64>"},
        {of(TypeKind::Int, 0), "int<64>"},
        {of(TypeKind::UInt, 8), "uint<64>"},
        {of(TypeKind::UInt, 8, OverflowPolicy::Saturate), "uint<8>"},
        {of(TypeKind::Int, 128), "int<128>"},
        {of(TypeKind::Float, 32), "float<32>"},
        {of(TypeKind::Float, 0), "float<64>"},
        {of(TypeKind::Bool, 8), "bool"},
        {of(TypeKind::Char, 8), "char"},
        {of(TypeKind::Char, 16), "char<16>"},
        {of(TypeKind::Char, 32), "char<32>"},
        {Type::makeList(Type::makeList(of(TypeKind::String))), "list:list:string"},
        {of(TypeKind::List), "list"},
        {fullMap, "map:string:int<64>"},
        {map, "map"},
        {arrayOf(arrayOf(of(TypeKind::Float), 5), 2), "float<64>[2][5]"},
        {of(TypeKind::Array), "ptr[0]"},
        {Type::makeClass("Point"), "class:Point"},
        {Type::makeOption(of(TypeKind::Int)), "ptr"},
        {of(TypeKind::Tuple), "ptr"},
    };
    for (const auto& row : rows) EXPECT_EQ(Codegen::dbgTypeName(row.type), row.name);
}

TEST(CodegenDebug, FileNamesKeepTheirBytes) {
    const std::string text = generate("void Main() {\n    println(1);\n}\n", true, "C:\\src\\a\"b.zelk");
    EXPECT_NE(text.find(".Ldbg_fn0_file: .asciz \"C:\\\\src\\\\a\\\"b.zelk\"\n"), std::string::npos);
}

TEST(CodegenDebug, TrapPerNewLine) {
    const std::string text = generate("void Main() {\n    int a = 1; int b = 2;\n    if (a < b) {\n"
                                      "        a = 3;\n    }\n    println(a);\n}\n",
                                      true);
    EXPECT_NE(text.find(".Ldbg_fn0_traps: .quad 2, 3, 4, 6\n"), std::string::npos);
}

// Word 2 of a function's record names its scope table: for each local the
// first and last line where it is live. A parameter from line 0; the outer
// x from the trap after its declaration to the function's last; the inner
// x on the one line its loop body has after it; each u, declared on the
// line its block ends, at no line.
TEST(CodegenDebug, ScopeLinesOfLocals) {
    const std::string text = generate("int twice(int k) {\n    return k * 2;\n}\nvoid Main() {\n    int x = twice(1);\n"
                                      "    while (true) {\n        int x = 2;\n        break;\n    }\n    println(x);\n"
                                      "    { int u = 3; println(u); }\n    { string u = \"s\"; println(u); }\n}\n",
                                      true);
    for (const char* line : {
             ".Ldbg_fn0_scopes: .quad 0, 2\n",
             ".Ldbg_fn0: .quad .Ldbg_fn0_name, .Ldbg_fn0_file, .Ldbg_fn0_scopes, 1,",
             ".Ldbg_fn1_traps: .quad 5, 6, 7, 8, 10, 11, 12\n",
             ".Ldbg_fn1_scopes: .quad 6, 12, 8, 8, 1, 0, 1, 0\n",
         })
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

} // namespace
} // namespace zelk
