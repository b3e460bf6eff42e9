// The LLVM generator's debug builds: debugger frames, mirror stores, trap
// calls and the zelk_dbg_meta tables, and that LLVM accepts the module.
// Runs under the agent are in tests/debug.
#include <gtest/gtest.h>

#include "irgen/irgen.h"
#include "llvmapi/llvmapi.h"
#include "semantic_util.h"
#include "temp_tree.h"

namespace zelk {
namespace {

std::string generate(const std::string& src, bool debug) {
    test::Analysed a = test::analyseSource(src);
    EXPECT_EQ(a.error, "");
    if (!a.sem) return "";
    for (DeclPtr& d : a.program->decls) d->sourceFile.clear();
    a.sem->optimizeHir();
    Irgen ir(*a.sem, "dir/\xc3\xa9.zelk", debug);
    return ir.generate();
}

bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

const char* const kProgram = "int g;\nthreadlocal int t1;\nthreadlocal int t2;\n"
                             "void none() {}\n"
                             "int twice(float<32> f, ref int r) {\n    float<32> h = f; r = r + 1;\n"
                             "    return r * 2;\n}\n"
                             "void Main() {\n    int x = 1; x = x + 1;\n    int y = twice(1.5, ref x);\n"
                             "    println(y);\n}\n";

TEST(IrgenDebug, FramesTrapsAndMirrors) {
    const std::string text = generate(kProgram, true);
    for (const char* piece : {
             "declare void @zelk_dbg_trap(i64)",
             "declare void @zelk_dbg_enter_frame(i64, ptr)",
             // twice: f and r (by reference); h is optimised away. The
             // words of the homes lie below the frame, the slots above.
             "%.dbgarea.1 = alloca [4 x i64], align 8",
             "%.dbgframe.1 = getelementptr inbounds [4 x i64], ptr %.dbgarea.1, i64 0, i64 2",
             "%.dbg1.r = getelementptr inbounds [2 x i64], ptr %.dbgframe.1, i64 0, i64 1",
             "%.dbghome0.f = getelementptr inbounds i64, ptr %.dbgframe.1, i64 -1",
             "store ptr %.lp0.f, ptr %.dbghome0.f, align 8",
             "store ptr %.r, ptr %.dbg1.r, align 8",
             "call void @zelk_dbg_enter_frame(i64 1, ptr %.dbgframe.1)",
             // A 32-bit float enters its word as a double's bits.
             "fpext float %.f to double",
             // Two statements on line 10 share one trap.
             "call void @zelk_dbg_trap(i64 10)\n",
             "@zelk.dbg.fn2.traps = global [3 x i64] [i64 10, i64 11, i64 12]",
             "call void @zelk_dbg_leave()\n  ret i32 0",
             // Offsets -8k; flags: by reference 1, parameter 2, copy 8, a
             // home 16, held at its type's width 32.
             "i64 0, i64 50]",
             "i64 -8, i64 3]",
             "i64 -8, i64 16]",
             // A function without locals and statements.
             "@zelk.dbg.fn0.traps = global [1 x i64] [i64 0]",
             "@zelk.dbg.fn0 = global [7 x i64] [i64 ptrtoint (ptr @zelk.dbg.s0 to i64), i64 ptrtoint (ptr "
             "@zelk.dbg.s1 to i64), i64 0, i64 0,",
             // The file's bytes, escaped.
             "c\"dir/\\C3\\A9.zelk\\00\"",
             // Globals: ordinary, then the second thread-local in word 1.
             "i64 -1, i64 ptrtoint (ptr @.Lg_g to i64), i64 0]",
             "i64 1, i64 ptrtoint (ptr @zelk.dbg.s",
             "@zelk.dbg.clss = global [0 x i64] []",
         })
        EXPECT_TRUE(has(text, piece)) << piece;
    const std::string last = "@zelk_dbg_meta = global [6 x i64] [i64 3, i64 ptrtoint (ptr @zelk.dbg.fns to i64), "
                             "i64 3, i64 ptrtoint (ptr @zelk.dbg.globs to i64), i64 0, i64 ptrtoint (ptr "
                             "@zelk.dbg.clss to i64)]\n";
    ASSERT_GE(text.size(), last.size());
    EXPECT_EQ(text.substr(text.size() - last.size()), last);

    // The by-reference r is written where it lies: it has no home.
    EXPECT_FALSE(has(text, "%.dbghome1.r"));

    TempTree tree;
    for (int level : {0, 2}) {
        std::string err;
        EXPECT_TRUE(llvmEmitObjectFile(text, tree.path("d" + std::to_string(level) + ".o"), level, err, "")) << err;
    }
}

// Each declaration of a name is a variable of its own: its slot, its home
// (the address where the agent reads and writes it, a string's too) and
// the lines where it is live. The inner x is live on the one line its loop
// body has after it; each u is declared on the line its scope ends, so it
// is never live.
TEST(IrgenDebug, EachDeclarationHasASlotAHomeAndTheLinesOfItsScope) {
    const std::string text = generate("void Main() {\n    int x = 1;\n    while (true) {\n        int x = 2;\n"
                                      "        break;\n    }\n    println(x);\n    { int u = 3; println(u); }\n"
                                      "    { string u = \"s\"; println(u); }\n}\n",
                                      true);
    for (const char* piece : {
             "store ptr %.l0.x, ptr %.dbghome0.x, align 8",
             "store ptr %.l1.x, ptr %.dbghome1.x, align 8",
             "store ptr %.l2.u, ptr %.dbghome2.u, align 8",
             "store ptr %.l3.u, ptr %.dbghome3.u, align 8",
             "store i64 1, ptr %.dbg0.x, align 8",
             "store i64 2, ptr %.dbg1.x, align 8",
             "@zelk.dbg.fn0.traps = global [7 x i64] [i64 2, i64 3, i64 4, i64 5, i64 7, i64 8, i64 9]",
             "@zelk.dbg.fn0.scopes = global [8 x i64] [i64 3, i64 9, i64 5, i64 5, i64 1, i64 0, i64 1, i64 0]",
             "i64 ptrtoint (ptr @zelk.dbg.fn0.scopes to i64), i64 4,",
             "i64 -8, i64 16]",
             "i64 -24, i64 16]",
         })
        EXPECT_TRUE(has(text, piece)) << piece;
    TempTree tree;
    std::string err;
    EXPECT_TRUE(llvmEmitObjectFile(text, tree.path("h.o"), 2, err, "")) << err;
}

// A for loop's header declares its variable in the loop's scope: its lines
// end with the loop's, as those of the loop body's own locals do.
TEST(IrgenDebug, AForLoopsVariableEndsWithItsLoop) {
    const std::string text = generate("void Main() {\n    int s = 0;\n    for (int i = 0; i < 2; i++) {\n"
                                      "        s += i;\n    }\n    println(s);\n}\n",
                                      true);
    EXPECT_TRUE(has(text, "@zelk.dbg.fn0.traps = global [4 x i64] [i64 2, i64 3, i64 4, i64 6]")) << text;
    EXPECT_TRUE(has(text, "@zelk.dbg.fn0.scopes = global [4 x i64] [i64 3, i64 6, i64 4, i64 4]")) << text;
}

TEST(IrgenDebug, PlainBuildHasNoHooks) {
    const std::string text = generate(kProgram, false);
    EXPECT_FALSE(has(text, "zelk_dbg_trap"));
    EXPECT_FALSE(has(text, "dbgframe"));
    EXPECT_TRUE(has(text, "@zelk_dbg_meta = global [6 x i64] zeroinitializer\n"));
}

TEST(IrgenDebug, TypeNames) {
    Type list = Type::makeList(kindType(TypeKind::Int));
    Type inner = kindType(TypeKind::Array);
    inner.elem = makeTypeRef(kindType(TypeKind::Int));
    inner.count = 3;
    Type outer = kindType(TypeKind::Array);
    outer.elem = makeTypeRef(inner);
    outer.count = 2;
    EXPECT_EQ(Irgen::dbgTypeName(list), "list:int<64>");
    EXPECT_EQ(Irgen::dbgTypeName(outer), "int<64>[2][3]");
    EXPECT_EQ(Irgen::dbgTypeName(kindType(TypeKind::Map)), "ptr");
    EXPECT_EQ(Irgen::dbgTypeName(Type::makeOption(list)), "ptr");
}

} // namespace
} // namespace zelk
