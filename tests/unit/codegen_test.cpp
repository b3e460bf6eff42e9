// The x64 generator's module shape and helpers: labels and symbols, frame
// sizes, the string pool, the peephole passes, the constructs it still
// refuses and the syntax-tree path's register plan. Whole programs are run
// by the table in tests/run.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>

#include "codegen/codegen.h"
#include "generated.h"
#include "support/files.h"
#include "temp_tree.h"

namespace zelk {
namespace {

using test::Generated;

Generated generate(const std::string& src) { return test::generateWith<Codegen>(src); }

// The module of `src` from HIR or from the syntax tree; "" when it does not analyse.
std::string generateOnPath(const std::string& src, bool tree) {
    test::Analysed a = test::analyseSource(src);
    EXPECT_EQ(a.error, "");
    if (!a.error.empty()) return "";
    Codegen cg(*a.sem, "main.zelk", false);
    cg.fromSyntaxTree = tree;
    return cg.generate();
}

// The text of the function `f` in a module, up to the next function's banner.
std::string functionF(const std::string& text) {
    const size_t from = text.find("\n_zelk_f_");
    if (from == std::string::npos) return "";
    return text.substr(from, text.find("# =====", from) - from);
}

TEST(CodegenHelpers, LabelsShareOneCounter) {
    test::Analysed a = test::analyseSource("int Main() { return 0; }");
    Codegen cg(*a.sem, "main.zelk", false);
    EXPECT_EQ(cg.newLabel("x"), ".Lx_0");
    EXPECT_EQ(cg.newLabel("x"), ".Lx_1");
    EXPECT_EQ(cg.newLabel("y"), ".Ly_2");
}

TEST(CodegenHelpers, FrameSizes) {
    struct Case {
        int slots;
        size_t regs;
        int frame;
    } cases[] = {{0, 0, 16}, {1, 0, 16}, {2, 0, 32}, {3, 0, 32}, {5, 0, 48}, {2, 1, 40}, {2, 2, 32}};
    for (const Case& c : cases) EXPECT_EQ(Codegen::frameSize(c.slots, c.regs), c.frame) << c.slots << "/" << c.regs;
    EXPECT_EQ(Codegen::slotRefMem(0), "-8(%rbp)");
    EXPECT_EQ(Codegen::slotRefMem(9), "-80(%rbp)");
}

TEST(CodegenHelpers, FunctionSymbols) {
    // Two statements: a helper returning one expression is written in place.
    Generated g = generate("int f(int a, int b) { int s = a + b; return s; }\n"
                           "extern \"m\" double hypot(double x, double y);\n"
                           "int Main() { return f(1, 2); }");
    EXPECT_NE(g.text.find("_zelk_f_2:"), std::string::npos);
    EXPECT_NE(g.text.find("call _zelk_f_2"), std::string::npos);
    EXPECT_NE(g.text.find(".globl main\nmain:"), std::string::npos);
    EXPECT_EQ(g.text.find("hypot:"), std::string::npos); // an extern is only called
}

// A module larger than the pieces the file is written in comes out whole,
// the same text generate() returns; a file that cannot be written is
// reported and nothing is left behind.
TEST(CodegenHelpers, GenerateToFileWritesTheWholeModule) {
    std::string src;
    for (int i = 0; i < 3000; ++i) {
        const std::string n = std::to_string(i);
        src += "int f" + n + "(int a) { int s = a; for (int k = 0; k < a; k++) { s += k * " + n +
               "; } return s; }\n";
    }
    src += "int Main() { return f1(2); }\n";
    test::Analysed a = test::analyseSource(src);
    ASSERT_EQ(a.error, "");
    const std::string whole = Codegen(*a.sem, "main.zelk", false).generate();
    EXPECT_GT(whole.size(), size_t{2} << 20); // three pieces at least
    TempTree tree;
    const std::string path = tree.path("main.s");
    EXPECT_TRUE(Codegen(*a.sem, "main.zelk", false).generateToFile(path));
    EXPECT_EQ(readFile(path), whole);
    const std::string unwritable = tree.path("missing/dir/main.s");
    EXPECT_FALSE(Codegen(*a.sem, "main.zelk", false).generateToFile(unwritable));
    EXPECT_FALSE(fileExists(unwritable));
}

TEST(CodegenHelpers, StringPoolSharesLabelsAndEscapes) {
    test::Analysed a = test::analyseSource("int Main() { return 0; }");
    Codegen cg(*a.sem, "main.zelk", false);
    EXPECT_EQ(cg.internString("hi"), ".Lstr_0");
    EXPECT_EQ(cg.internString("other"), ".Lstr_1");
    EXPECT_EQ(cg.internString("hi"), ".Lstr_0");
    cg.internString(std::string("a\0" "1\x01" "f\"\\\t\n\r\xc3\xa9", 12));
    const std::string& r = cg.rdata;
    EXPECT_NE(r.find(".Lstr_0: .asciz \"hi\"\n"), std::string::npos);
    // Octal escapes of three digits: the next digit is never read into them.
    EXPECT_NE(r.find(".Lstr_2: .asciz \"a\\0001\\001f\\\"\\\\\\t\\n\\r\xc3\xa9\"\n"), std::string::npos);
}

// The lines of `text` in which an immediate past a sign-extended 32 bits
// stands anywhere but in a move into a register, the only instruction that
// takes one.
std::string wideImmediates(const std::string& text) {
    std::string bad;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        for (size_t d = line.find('$'); d != std::string::npos; d = line.find('$', d + 1)) {
            size_t k = d + 1;
            if (k < line.size() && line[k] == '-') ++k;
            if (k >= line.size() || !std::isdigit(static_cast<unsigned char>(line[k]))) continue;
            const long long v = std::strtoll(line.c_str() + d + 1, nullptr, 10);
            if (v >= INT32_MIN && v <= INT32_MAX) continue;
            const bool toRegister = line.find(", %") != std::string::npos && line.find('(') == std::string::npos;
            if ((line.rfind("movabsq $", 0) == 0 || line.rfind("movq $", 0) == 0) && toRegister) continue;
            bad += line + "\n";
        }
    }
    return bad;
}

// A constant of the program past 32 bits, positive or negative, is never an
// instruction's immediate, which the assembler refuses: on both emission
// paths, with and without the debugger's hooks, it reaches compares, stores,
// arithmetic and calls through a register.
TEST(CodegenImmediates, WideConstantsGoThroughARegister) {
    const std::string decls = "enum L : u64 { Low = 5000000000, Mid = 5, High }\n"
                              "enum P { A = 9223372036854775807, B }\n"
                              "derive(Serializable) enum S { Dot = 7000000000, Circle(int r), Box(int w) = 4294967296 }\n"
                              "class C { int<64> f = 5000000000; L l = L.Low; }\n"
                              "int<64> g = 1;\n"
                              "int<64> id(int<64> x, int<64> y = 6000000000) { return x + y; }\n";
    const char* const bodies[] = {
        // FromInt, match on plain and payload enums, enum constants against integers.
        "option<L> o = L.FromInt(x); println(o.is_some(), P.FromInt(x).is_none());",
        "L l = L.Low; println(match (l) { L.Low => 1, L.Mid => 2, _ => 3 }, l == L.High, l != L.Low);",
        "S s = S.Box(2); println(match (s) { S.Dot => 1, Circle(r) => r, Box(w) => w }, s.Serialize());",
        "println(match (x) { L.Low => 1, P.B => 2, -5000000000 => 3, 4294967296..9999999999 => 4, _ => 5 });",
        // switch cases, literal operands of arithmetic, compares and unsigned division.
        "switch (x) { case 5000000000: println(1); break; case 9223372036854775807: println(2); }",
        "println(x + 5000000000, x - 4294967296, x * 3000000000, x & 5000000000, x | -5000000000, x ^ 2147483648);",
        "u64 u = (u64)x; println(u % 1099511627776, u / 1099511627776, x % 1099511627776, x / 4294967296);",
        "println(x < 5000000000, x == -5000000000, x >= 2147483648, (u64)x > 4294967295);",
        "if (x != 5000000000 && x > -2147483649) { println(1); }",
        // stores into a local, a field, a global and an array element; compound assignment; calls.
        "int<64> y = 5000000000; y += 4294967296; y -= -5000000000; C c = new C(); c.f = 6000000000; "
        "g = 7000000000; g += 4294967296; int<64>[2] a; a[1] = 8000000000; c.f += 4294967296; "
        "println(y, c.f, g, a[1], id(9000000000), id(x, -9000000000));",
    };
    for (const char* body : bodies) {
        const std::string src = decls + "void Main() { int<64> x = id(1, 2); " + body + " }";
        test::Analysed a = test::analyseSource(src);
        ASSERT_EQ(a.error, "") << body;
        a.sem->optimizeHir();
        for (const int mode : {0, 1, 2}) {
            Codegen cg(*a.sem, "main.zelk", mode == 2);
            cg.fromSyntaxTree = mode == 1;
            EXPECT_EQ(wideImmediates(cg.generate()), "") << body << " (" << (mode == 1 ? "tree" : "hir") << ")";
        }
    }
}

TEST(CodegenModule, LayoutOfTheSections) {
    Generated g = generate("int Main() { println(\"x\"); return 0; }");
    const std::string& t = g.text;
    EXPECT_EQ(t.rfind(".section .text\n", 0), 0u);
    EXPECT_NE(t.find("zelk_dbg_meta: .quad 0, 0\n  .quad 0, 0\n  .quad 0, 0\n.align 8\n.Lflt_max:"), std::string::npos);
    EXPECT_NE(t.find(".Lstr_abi_mismatch: .asciz"), std::string::npos);
    EXPECT_EQ(t.find("zelk_exc_hdl"), std::string::npos);
    EXPECT_EQ(t.find(".rdata"), std::string::npos);
    const std::string last = ".section .note.GNU-stack,\"\",@progbits\n";
    ASSERT_GE(t.size(), last.size());
    EXPECT_EQ(t.substr(t.size() - last.size()), last);
}

TEST(CodegenModule, GlobalData) {
    Generated g = generate("int a = -5;\nint b = ~5;\nint c = 2 + 3;\nint[3] z;\nint[2] l = {-1, 2};\n"
                           "string s = \"k\";\nstring s2 = \"k\";\nint Main() { return 0; }");
    for (const char* line : {".Lg_a: .quad -5\n", ".Lg_b: .quad -6\n", ".Lg_c: .quad 5\n", ".Lg_z: .zero 24\n",
                             ".Lg_l: .quad -1, 2\n", ".Lg_s: .quad .Lstr_0\n", ".Lg_s2: .quad .Lstr_0\n"})
        EXPECT_NE(g.text.find(line), std::string::npos) << line;
    // The string globals are permanent roots of the collector.
    EXPECT_NE(g.text.find("  .quad .Lg_s+0\n  .quad .Lg_s2+0\n"), std::string::npos);
}

// Every function from the syntax tree: the same symbols, frame labels and
// start-up as the HIR path, spawned blocks as task functions of their own
// and `main` last, joining the tasks of a function after it; a construct it
// does not build is refused. The lines stand in the text in this order.
TEST(CodegenSyntaxTree, EmitsEveryFunctionWhenAsked) {
    struct Case {
        const char* src;
        std::vector<const char*> lines;
        const char* refused;
    } cases[] = {
        {"int f(int a, int b) { int s = a + b; return s; }\nint Main() { return f(1, 2); }",
         {"_zelk_f_2:", ".L__zelk_f_2_body:", "call zelk_init_args", "call _zelk_f_2", ".Lret_main:"},
         ""},
        {"void Main() { start(); }\nvoid start() { spawn { println(1); } }",
         {"_zelk_start_0:", "leaq _zelk___task_0_0(%rip), %rcx", "_zelk___task_0_0:", "\nmain:",
          "call zelk_join_tasks\n"},
         ""},
        // Each row is copied into an array of the frame.
        {"void Main() { int[2][2] g; foreach (var row in g) { println(row[0]); } }",
         {"imulq $16, %rax, %rax", "movq %rax, %rsi", "rep movsq"},
         ""},
    };
    for (const Case& c : cases) {
        test::Analysed a = test::analyseSource(c.src);
        ASSERT_EQ(a.error, "");
        Codegen cg(*a.sem, "main.zelk", false);
        cg.fromSyntaxTree = true;
        std::string text, refused;
        try {
            text = cg.generate();
        } catch (const UnsupportedConstruct& u) {
            refused = u.construct;
        }
        EXPECT_EQ(refused, c.refused) << c.src;
        size_t at = 0;
        for (const char* line : c.lines) {
            at = text.find(line, at);
            EXPECT_NE(at, std::string::npos) << line;
            if (at == std::string::npos) break;
        }
    }
}

// The function with the symbol `sym` in a module, up to the next banner.
std::string functionText(const std::string& text, const std::string& sym) {
    const size_t from = text.find("\n" + sym + ":\n");
    if (from == std::string::npos) return "";
    return text.substr(from, text.find("# =====", from) - from);
}

// Spawned blocks and statements, parallel branches, parallel foreach parts
// and lambdas free the lists they make and keep to themselves, on both
// paths; a list the body gives back is left alone.
TEST(CodegenSyntaxTree, TaskAndLambdaBodiesFreeTheirLists) {
    struct Case {
        const char* src;
        const char* body; // the symbol of the body's function
        bool frees;
    } cases[] = {
        {"int f() { task<int> t = spawn { list<int> l; l.Add(1); return l.Length; }; return await t; }",
         "_zelk___task_0_0", true},
        {"int f() { spawn { list<int> l; l.Add(1); println(l.Length); } return 0; }", "_zelk___task_0_0", true},
        {"int f() { parallel { { list<int> a; a.Add(1); } { println(2); } } return 0; }", "_zelk___task_0_0",
         true},
        {"int f() { list<int> xs; xs.Add(1); parallel foreach (int x in xs) { list<int> c; c.Add(x); } return 0; }",
         "_zelk___task_0_0", true},
        {"int f() { var g = (int v) => { list<int> l; l.Add(v); return l.Length; }; return g(1); }",
         "_zelk___lambda_0_1", true},
        {"int f() { task<list<int>> t = spawn { list<int> l; l.Add(1); return l; }; return (await t).Length; }",
         "_zelk___task_0_0", false},
        {"int f() { var g = () => { list<int> l; l.Add(1); return l; }; return g().Length; }",
         "_zelk___lambda_0_0", false},
    };
    for (const Case& c : cases)
        for (bool tree : {false, true}) {
            const std::string text = generateOnPath(std::string(c.src) + "\nvoid Main() { println(f()); }", tree);
            const std::string body = functionText(text, c.body);
            ASSERT_FALSE(body.empty()) << c.src << "\n" << text;
            EXPECT_EQ(body.find("call zelk_list_free") != std::string::npos, c.frees)
                << c.src << (tree ? " (syntax tree)" : " (HIR)") << "\n" << body;
        }
}

// The syntax-tree path's register plan, as the HIR path's: the scalars of a
// function live in callee-saved registers, except a name passed by
// reference or captured, every local of a function with a try, and every
// local of a debug build.
TEST(CodegenSyntaxTree, PlansRegistersAsTheHirPath) {
    const char* loop = "int f(int n) { int s = 0; for (int i = 0; i < n; i++) { s += i; } return s; }\n";
    struct Case {
        std::string src;
        bool debug;
        bool registers;
    } cases[] = {
        {loop, false, true},
        {loop, true, false},
        {"double f(double x) { double y = x * 2.0; return y; }\n", false, true},
        {"void g(ref int v) { v += 1; }\nint f(ref int n) { int s = 0; g(ref s); return s; }\n", false, false},
        {"int f(ref int n) { int s = 1; var h = () => s; return h(); }\n", false, false},
        {"int f(int n) { int s = 0; try { s = n; } catch (int e) { s = e; } return s; }\n", false, false},
    };
    for (const Case& c : cases) {
        test::Analysed a = test::analyseSource(c.src + "void Main() { int k = 2; println(f(k)); }");
        ASSERT_EQ(a.error, "") << c.src;
        Codegen cg(*a.sem, "main.zelk", c.debug);
        cg.fromSyntaxTree = true;
        const std::string text = cg.generate();
        const std::string f = functionF(text);
        ASSERT_FALSE(f.empty()) << c.src;
        // The prologue saves what the locals hold.
        bool registers = false;
        for (const char* r : {"pushq %rbx", "pushq %r13", "pushq %r14", "pushq %r15", "movups %xmm6, -"})
            registers = registers || f.find(r) != std::string::npos;
        EXPECT_EQ(registers, c.registers) << c.src << (c.debug ? " (debug)" : "");
    }
}

// %r12 is callee-saved: a function whose exit path frees the lists of a
// shared object through it saves it, though the body never names it.
TEST(CodegenRegisters, SharedObjectExitSavesR12) {
    const char* src = "class P { int v; list<int> xs; }\n"
                      "int f(int n) { shared P s; s.v = n; s.xs.Add(n); return s.v + s.xs[0]; }\n"
                      "void Main() { println(f(3)); }";
    for (bool tree : {false, true}) {
        const std::string text = generateOnPath(src, tree);
        const std::string f = functionF(text);
        ASSERT_FALSE(f.empty());
        const bool uses = f.find("(%r12)") != std::string::npos;
        if (!tree) {
            EXPECT_TRUE(uses);
        }
        EXPECT_EQ(f.find("pushq %r12") != std::string::npos, uses) << (tree ? "syntax tree" : "HIR");
        EXPECT_EQ(f.find("popq %r12") != std::string::npos, uses) << (tree ? "syntax tree" : "HIR");
    }
}

// An inner loop starting from an outer loop's variable plus a constant
// indexes within the bound of its condition: no check. A start that may be
// negative keeps it.
TEST(CodegenBounds, InnerLoopFromOuterVariableNeedsNoCheck) {
    struct Case {
        const char* start;
        bool checked;
    } cases[] = {{"i + 1", false}, {"i", false}, {"i - 1", true}, {"n", true}};
    for (const Case& c : cases) {
        Generated g = generate(std::string("int[5] a;\nint f(int n) { int s = 0; for (int i = 0; i < 5; i++) { "
                                           "for (int j = ") +
                               c.start + "; j < 5; j++) { s += a[j]; } } return s; }\n"
                                         "void Main() { println(f(1)); }");
        const std::string f = functionF(g.text);
        ASSERT_FALSE(f.empty()) << c.start;
        EXPECT_EQ(f.find("call zelk_bounds_check") != std::string::npos, c.checked) << c.start;
    }
}

// An object local lives in a callee-saved register on both paths, and its
// frame word, written beside the register, stays in the collector's slot
// table.
TEST(CodegenRegisters, ObjectLocalsKeepTheirSlotTableEntry) {
    const char* src = "class P { int v; }\n"
                      "int f(int n) { P p = new P(); int s = 0; for (int i = 0; i < n; i++) { s += p.v; } "
                      "return s; }\n"
                      "void Main() { println(f(3)); }";
    for (bool tree : {false, true}) {
        const std::string text = generateOnPath(src, tree);
        const std::string f = functionF(text);
        ASSERT_FALSE(f.empty());
        const std::string sym = f.substr(1, f.find(':') - 1);
        // Three words for three registers: p, s and i.
        for (const char* r : {"pushq %rbx", "pushq %r13", "pushq %r14"})
            EXPECT_NE(f.find(r), std::string::npos) << r << (tree ? " (syntax tree)" : "");
        const size_t table = text.find(".LgcOffs_" + sym + ":\n  .quad -");
        EXPECT_NE(table, std::string::npos) << (tree ? "syntax tree" : "HIR");
        EXPECT_NE(f.find("call zelk_gc_register_slots"), std::string::npos);
    }
}

TEST(CodegenPeephole, NormalisesRegisterMoves) {
    EXPECT_EQ(Codegen::optimizeAsm("movq %rax,%rcx\nmovq %rax, %rcx\n"), "  movq %rax, %rcx\n  movq %rax, %rcx\n");
    const std::string same = "movq %rax, -8(%rbp)\nmovq 8(%rsp), %rcx\nmovq $5, %rax\nmovq %rax, %rax\n";
    EXPECT_EQ(Codegen::optimizeAsm(same), same);
    EXPECT_EQ(Codegen::optimizeAsm("movsd %xmm0, %xmm7\n  movsd %xmm6,%xmm0\nmovsd %xmm0, -8(%rbp)\n"
                                   "movsd (%rax), %xmm1\n"),
              "movapd %xmm0, %xmm7\nmovapd %xmm6,%xmm0\nmovsd %xmm0, -8(%rbp)\nmovsd (%rax), %xmm1\n");
    EXPECT_EQ(Codegen::optimizeAsm("x"), "x\n");
    EXPECT_EQ(Codegen::optimizeAsm(""), "");
}

TEST(CodegenPeephole, FoldsSetAndTestBranches) {
    const std::string seq = "cmpq %rcx, %rax\nsetl %al\nmovzbl %al, %eax\ntestq %rax, %rax\n";
    EXPECT_EQ(Codegen::foldSetccJump(seq + "jz .L5\n"), "cmpq %rcx, %rax\njge .L5\n");
    EXPECT_EQ(Codegen::foldSetccJump(seq + "je .L5"), "cmpq %rcx, %rax\njge .L5\n");
    EXPECT_EQ(Codegen::foldSetccJump(seq + "jne .L5\n"), "cmpq %rcx, %rax\njl .L5\n");
    EXPECT_EQ(Codegen::foldSetccJump("  comisd %xmm1, %xmm0\nseta %al\nmovzbl %al, %eax\ntestq %rax, %rax\nje .L7\n"),
              "comisd %xmm1, %xmm0\njbe .L7\n");
    // Anything between, a jmp or a parity set stops the fold.
    for (const std::string& kept : {seq + "jmp .L5\n", std::string("cmpq %rcx, %rax\nsetp %al\nmovzbl %al, %eax\n"
                                                                    "testq %rax, %rax\nje .L2\n"),
                                    std::string("cmpq %rcx, %rax\n.L1:\nsetl %al\nmovzbl %al, %eax\n"
                                                "testq %rax, %rax\nje .L2\n")})
        EXPECT_EQ(Codegen::foldSetccJump(kept), kept);
    EXPECT_EQ(Codegen::foldSetccJump(seq + "jz .L1\n" + seq + "jnz .L2\n"),
              "cmpq %rcx, %rax\njge .L1\ncmpq %rcx, %rax\njl .L2\n");
}

// The one-pass peephole the generator streams each function through gives
// the text of the two passes in a row, and appends to what it is given.
TEST(CodegenPeephole, OnePassMatchesBothPasses) {
    const std::string seq = "cmpq %rcx, %rax\nsetl %al\nmovzbl %al, %eax\ntestq %rax, %rax\n";
    for (const std::string& in :
         {seq + "jz .L5\nmovq %rax,%rcx\n", "movsd %xmm0, %xmm7\n" + seq + "jne .L2\nmovsd %xmm1,%xmm2",
          "movq %rax, -8(%rbp)\n\n  movq %rcx,%rdx\n" + seq + "jmp .L1\n", std::string("x"), std::string(""),
          std::string("  comisd %xmm1, %xmm0\nseta %al\nmovzbl %al, %eax\ntestq %rax, %rax\nje .L7\n\n")}) {
        std::string out = "head\n";
        Codegen::peepholeInto(out, in);
        EXPECT_EQ(out, "head\n" + Codegen::foldSetccJump(Codegen::optimizeAsm(in))) << in;
    }
}

// A move into a scratch register folds into the instruction after it when
// nothing reads the register afterwards on any path the text shows; a
// register copy nothing reads goes. Each case: code, then what it becomes.
TEST(CodegenPeephole, FoldsMovesIntoTheirUse) {
    const std::string loop = ".Lback:\nmovq %r13, %rax\nmovq %rax, %rsi\n";
    const std::string listCheck = "testq %rdx, %rdx\nje .Llc_bad_3\ncmpq (%rdx), %rax\njb .Llc_ok_2\n"
                                  ".Llc_bad_3:\n  movq %rax, %rcx\nsubq $32, %rsp\ncall zelk_list_check\n"
                                  "addq $32, %rsp\n.Llc_ok_2:\nmovq 16(%rdx), %rdx\n";
    struct Case {
        std::string in, out;
    } cases[] = {
        // Folded: a later write ends the value's life, on the straight path,
        // after a label, over a poll's branch, along both arms of a branch.
        {"movq %r13, %rax\nmovq %rax, %rsi\nmovq %rbx, %rax\nret\n", "  movq %r13, %rsi\n  movq %rbx, %rax\nret\n"},
        {"movsd (%rax), %xmm0\nmovapd %xmm0, %xmm1\n.L1:\nxorpd %xmm0, %xmm0\nret\n",
         "movsd (%rax), %xmm1\n.L1:\nxorpd %xmm0, %xmm0\nret\n"},
        {"movq %rsi, %rcx\naddq %rcx, %rax\ncmpl $0, zelk_gc_poll(%rip)\njne .Lsp_call_1\n.Lsp_back_2:\n"
         "movl $1, %ecx\nret\n",
         "addq %rsi, %rax\ncmpl $0, zelk_gc_poll(%rip)\njne .Lsp_call_1\n.Lsp_back_2:\nmovl $1, %ecx\nret\n"},
        {"movq %rdi, %rdx\ncmpq %rdx, %rax\njl .L2\nmovq $1, %rdx\nret\n.L2:\nleaq 8(%rax), %rdx\nret\n",
         "cmpq %rdi, %rax\njl .L2\nmovq $1, %rdx\nret\n.L2:\nleaq 8(%rax), %rdx\nret\n"},
        {"movapd %xmm6, %xmm0\nmovsd %xmm0, -8(%rbp)\nmovsd (%rax), %xmm0\nret\n",
         "movsd %xmm6, -8(%rbp)\nmovsd (%rax), %xmm0\nret\n"},
        {"movsd .Lc(%rip), %xmm2\nmovapd %xmm2, %xmm1\nxorpd %xmm2, %xmm2\nret\n",
         "movsd .Lc(%rip), %xmm1\nxorpd %xmm2, %xmm2\nret\n"},
        {"movq $7, %rcx\naddq %rcx, %rax\nxorl %ecx, %ecx\nret\n", "addq $7, %rax\nxorl %ecx, %ecx\nret\n"},
        {"movq %rax, %r8\nmovq %r8, %rax\nret\n", "  movq %rax, %r8\nret\n"},
        {"movapd %xmm1, %xmm0\nmovapd %xmm0, %xmm10\nmovapd %xmm10, %xmm0\nret\n",
         "movapd %xmm1, %xmm10\nmovapd %xmm10, %xmm0\nret\n"},
        {loop + "movq $1, %rax\njmp .Lback\n", ".Lback:\n  movq %r13, %rsi\njmp .Lback\n"},
        {"addsd %xmm0, %xmm6\nmovapd %xmm6, %xmm0\nmovsd (%rax), %xmm0\nret\n",
         "addsd %xmm0, %xmm6\nmovsd (%rax), %xmm0\nret\n"},
        // ... and past a failed check's report, which never comes back.
        {"addsd %xmm0, %xmm6\nmovapd %xmm6, %xmm0\n" + listCheck + "movsd %xmm6, (%rdx,%rax,8)\n"
         "movapd %xmm6, %xmm0\nret\n",
         "addsd %xmm0, %xmm6\n" + listCheck + "movsd %xmm6, (%rdx,%rax,8)\nmovapd %xmm6, %xmm0\nret\n"},
        // Kept: read later, at the end of the text, across a call or a
        // return, by an instruction with unnamed operands, in a narrower
        // name, on a branch's target; a memory source for a memory target;
        // an immediate an ALU instruction cannot hold.
        {"movq %r13, %rax\nmovq %rax, %rsi\nmovq %rax, %rdi\nret\n", ""},
        {"movq %r13, %rax\nmovq %rax, %rsi\n", ""},
        {"movq %r13, %rcx\nmovq %rcx, %rsi\ncall f\nret\n", ""},
        {"movq %r13, %rax\nmovq %rax, %rsi\nret\n", ""},
        {"movq %r13, %rax\nmovq %rax, %rsi\ncqto\nmovq $0, %rax\nret\n", ""},
        {"movq %r13, %rax\nmovq %rax, %rsi\nmovb %al, (%rcx)\nmovq $0, %rax\nret\n", ""},
        {"movq %r13, %rdx\nmovq %rdx, %rsi\nje .L3\nmovq $0, %rdx\nret\n.L3:\naddq %rdx, %rax\nret\n", ""},
        {"movq %r13, %rdx\nmovq %rdx, %rsi\njmp .Lfar\nret\n", ""},
        {"movq (%rbx), %rax\nmovq %rax, 8(%rsp)\nmovq $0, %rax\nret\n", ""},
        {"movsd 8(%rbx), %xmm0\nmovsd %xmm0, -8(%rbp)\nxorpd %xmm0, %xmm0\nret\n", ""},
        {"movq $4294967296, %rcx\naddq %rcx, %rax\nxorl %ecx, %ecx\nret\n", ""},
        // A failed check's report reads its arguments.
        {"movq %r13, %rdx\nmovq %rdx, %rsi\n" + listCheck + "movq $0, %rdx\nret\n", ""},
        {"movapd %xmm1, %xmm0\nmovapd %xmm0, %xmm2\naddsd %xmm0, %xmm3\nxorpd %xmm0, %xmm0\nret\n", ""},
        // The loop's head reads %rcx: the first move stays, the second folds.
        {".Lback:\naddq %rcx, %rbx\nmovq %r13, %rcx\nmovq %rcx, %rax\nmovq %rax, (%rbx)\njmp .Lback\n",
         ".Lback:\naddq %rcx, %rbx\n  movq %r13, %rcx\nmovq %rcx, (%rbx)\njmp .Lback\n"},
    };
    for (const Case& c : cases) {
        std::string out;
        Codegen::peepholeInto(out, c.in);
        EXPECT_EQ(out, c.out.empty() ? Codegen::optimizeAsm(c.in) : c.out) << c.in;
    }
}

} // namespace
} // namespace zelk
