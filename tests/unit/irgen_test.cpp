// The LLVM IR generator's helpers and module shape: names and slots, the
// terminator test, operand texts, the start-up of `main`, the checks that
// keep the optimiser from folding to poison, and the constructs it refuses.
// Whole programs are run by the table in tests/run.
#include <gtest/gtest.h>

#include "generated.h"
#include "irgen/irgen.h"
#include "llvmapi/llvmapi.h"
#include "temp_tree.h"

namespace zelk {
namespace {

using test::Generated;

Generated generate(const std::string& src) { return test::generateWith<Irgen>(src); }

bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

TEST(IrgenNames, CountersRunOverTheModule) {
    test::Analysed a = test::analyseSource("void Main() {}");
    Irgen ir(*a.sem, "main.zelk", false);
    EXPECT_EQ(ir.newLabel("if.then"), "if.then.0");
    EXPECT_EQ(ir.newLabel("x"), "x.1");
    EXPECT_EQ(ir.newTemp(), "%t0");
    EXPECT_EQ(ir.newTemp(), "%t1");
    EXPECT_TRUE(Irgen::isUserSlotName("_"));
    EXPECT_TRUE(Irgen::isUserSlotName("_x"));
    EXPECT_FALSE(Irgen::isUserSlotName("__tmp"));
}

TEST(IrgenNames, SlotsFollowTheirScopes) {
    test::Analysed a = test::analyseSource("void Main() {}");
    Irgen ir(*a.sem, "main.zelk", false);
    Type i = kindType(TypeKind::Int);
    EXPECT_EQ(ir.findLocalSlot("x"), "%.x");
    EXPECT_EQ(ir.declareLocalSlot("x", i), "%.l0.x");
    ir.scopes.emplace_back();
    EXPECT_EQ(ir.declareLocalSlot("x", i), "%.l1.x");
    EXPECT_EQ(ir.declareLocalSlot("y", i), "%.l2.y");
    EXPECT_EQ(ir.findLocalSlot("x"), "%.l1.x");
    // What genBlock does when the block ends.
    for (const auto& [name, slot] : ir.scopes.back()) {
        auto& stack = ir.localSlots[name];
        if (stack.size() >= 2 && stack.back().first == slot) stack.pop_back();
    }
    ir.scopes.pop_back();
    EXPECT_EQ(ir.findLocalSlot("x"), "%.l0.x");
    EXPECT_EQ(ir.findLocalSlot("y"), "%.l2.y"); // declared only inside: stays
}

// Names made from source names stay apart from the generator's own, are
// quoted when a byte cannot stand bare and keep at most 64 bytes of a name.
TEST(IrgenNames, SourceNamesAreQuotedAndCut) {
    const std::string longName(1100, 'x');
    EXPECT_EQ(Irgen::localName(".l3.", "count"), "%.l3.count");
    EXPECT_EQ(Irgen::localName(".l3.", "pre\xC3\xA7o"), "%\".l3.pre\\C3\\A7o\"");
    EXPECT_EQ(Irgen::localName(".l3.", longName), "%.l3." + longName.substr(0, 64));
    EXPECT_EQ(Irgen::paramValueName(2, "lsx"), "%.lsx");
    EXPECT_EQ(Irgen::paramValueName(2, longName), "%.p2." + longName.substr(0, 64));
    EXPECT_EQ(Irgen::globalSymbol("total"), "@.Lg_total");
    EXPECT_EQ(Irgen::globalSymbol("can\xC3\xA7\xC3\xA3o"), "@\".Lg_can\\C3\\A7\\C3\\A3o\"");
    EXPECT_EQ(irName('@', "9lives"), "@\"9lives\"");
}

TEST(IrgenNames, TerminatorTestLooksAtTheLastLine) {
    test::Analysed a = test::analyseSource("void Main() {}");
    Irgen ir(*a.sem, "main.zelk", false);
    EXPECT_FALSE(ir.curBlockTerminated()); // an empty function is open
    ir.emit("ret i64 0");
    EXPECT_TRUE(ir.curBlockTerminated());
    ir.emitLabel("then.3");
    EXPECT_FALSE(ir.curBlockTerminated());
    EXPECT_TRUE(ir.lastLineIsLabel());
    ir.emit("unreachable");
    EXPECT_TRUE(ir.curBlockTerminated());
    ir.emitBrIfOpen("next"); // a closed block gets no second terminator
    EXPECT_EQ(ir.out.find("br label %next"), std::string::npos);
}

TEST(IrgenOperands, ConstantsAndInstructionOperands) {
    for (const char* c : {"null", "@g", "42", "0x3FF0000000000000", "i64 5", "true", "false", "double 1.0", "call x"})
        EXPECT_TRUE(isConstantOperand(c)) << c;
    for (const char* c : {"%t3", "-5", "nullx", "i", ""}) EXPECT_FALSE(isConstantOperand(c)) << c;
    EXPECT_EQ(llvmInstrOperand("%t3", "ptr"), "%t3");
    EXPECT_EQ(llvmInstrOperand("42", "i64"), "i64 42");
    EXPECT_EQ(ptrTo("ptr"), "ptr");
    EXPECT_EQ(ptrTo("i64"), "i64*");
}

TEST(IrgenValues, IrTypesOfTypes) {
    test::Analysed a = test::analyseSource("void Main() {}");
    Irgen ir(*a.sem, "main.zelk", false);
    Type t = kindType(TypeKind::Int);
    t.bits = 32;
    EXPECT_EQ(ir.llvmType(t), "i64");
    t.bits = 48; // held in a full word, as on x64, so its policy sees whole results
    EXPECT_EQ(ir.llvmType(t), "i64");
    t.bits = 128;
    EXPECT_EQ(ir.llvmType(t), "i128");
    t.kind = TypeKind::Float;
    t.bits = 32;
    EXPECT_EQ(ir.llvmType(t), "float");
    t.bits = 64;
    EXPECT_EQ(ir.llvmType(t), "double");
    EXPECT_EQ(ir.llvmType(kindType(TypeKind::Bool)), "i8");
    EXPECT_EQ(ir.llvmType(kindType(TypeKind::Enum)), "i64");
    EXPECT_EQ(ir.llvmType(kindType(TypeKind::Map)), "ptr");
}

TEST(IrgenModule, MainTakesTheCommandLineAndExitsZero) {
    Generated g = generate("int Main() { println(\"x\"); return 3; }");
    ASSERT_EQ(g.refused, "");
    EXPECT_TRUE(has(g.text, "define i32 @main(i32 %.argc, ptr %.argv) {"));
    const size_t body = g.text.find("define i32 @main");
    EXPECT_LT(g.text.find("call void @zelk_init_args(i32 %.argc, ptr %.argv)", body),
              g.text.find("call void @zelk_print_string", body));
    EXPECT_TRUE(has(g.text, "ret i32 0"));
    EXPECT_FALSE(has(g.text, "ret i32 3"));
    EXPECT_TRUE(has(g.text, "@zelk_dbg_meta = global [6 x i64] zeroinitializer"));
}

TEST(IrgenModule, GlobalsStartWithTheirConstants) {
    Generated g = generate("string g = \"hi\";\nchar c = 'x';\nint n = -5;\nint[2] a = {1, 2};\n"
                           "void Main() { println(g, c, n, a[0]); }");
    ASSERT_EQ(g.refused, "");
    EXPECT_TRUE(has(g.text, "@.Lg_g = global ptr @.str."));
    EXPECT_TRUE(has(g.text, "@.Lg_c = global i8 120"));
    EXPECT_TRUE(has(g.text, "@.Lg_n = global i64 -5"));
    EXPECT_TRUE(has(g.text, "@.Lg_a = global <{ i64, i64 }> <{ i64 1, i64 2 }>"));
    EXPECT_TRUE(has(g.text, "call void @zelk_gc_add_root(ptr @.Lg_g)"));
}

TEST(IrgenModule, NoOperationFoldsToPoison) {
    Generated g = generate("int f(int a, int b, int s) { return a / b + a % b + (a << s); }\n"
                           "void Main() { int[4] x; int i = 2; x[i] = 1; println(f(1, 2, 3), (int)(0.0 / 0.0)); }");
    ASSERT_EQ(g.refused, "");
    EXPECT_TRUE(has(g.text, "call void @zelk_divide_by_zero()"));
    EXPECT_TRUE(has(g.text, "br i1 %t")); // the divisor's zero test
    EXPECT_TRUE(has(g.text, "div.zero."));
    EXPECT_TRUE(has(g.text, ", -1\n")); // the -1 divisor is tested
    EXPECT_TRUE(has(g.text, "= icmp ugt i64 ")); // a shift count beyond the width is tested
    EXPECT_TRUE(has(g.text, ", 63\n"));
    EXPECT_TRUE(has(g.text, "call i64 @zelk_bounds_check(i64 "));
    EXPECT_TRUE(has(g.text, "i64 -9223372036854775808")); // NaN to int
}

TEST(IrgenModule, ComparisonsOfFloatsAndCharacters) {
    Generated g = generate("void Main() { double n = 1.0; char c = 'a'; int i = 3;\n"
                           "println(n != n, n == n, (int)c < i); }");
    ASSERT_EQ(g.refused, "");
    EXPECT_TRUE(has(g.text, "fcmp une double"));
    EXPECT_TRUE(has(g.text, "fcmp oeq double"));
    EXPECT_TRUE(has(g.text, "zext i8 "));
}

TEST(IrgenModule, GlobalsInitialisedAtRunTimeStartAtZeroAndMainAssignsThem) {
    Generated g = generate("int f() { return 3; }\nint g = f();\nvoid Main() { println(g); }");
    ASSERT_EQ(g.refused, "");
    EXPECT_TRUE(has(g.text, "@.Lg_g = global i64 zeroinitializer"));
    EXPECT_TRUE(has(g.text, "call i64 @f.0()"));
    EXPECT_TRUE(has(g.text, "@.Lg_g, align 8"));
}

// A fixed-array global with a computed element starts zeroed and gets its
// elements, in order, before Main's first statement.
TEST(IrgenModule, ArrayGlobalsWithComputedElementsGetThemAtStartUp) {
    Generated g = generate("int f() { return 3; }\nint[2] g = {f(), 1};\nvoid Main() { println(g[0]); }");
    ASSERT_EQ(g.refused, "");
    EXPECT_TRUE(has(g.text, "@.Lg_g = global [16 x i8] zeroinitializer"));
    const size_t body = g.text.find("define i32 @main");
    ASSERT_NE(body, std::string::npos);
    const size_t second = g.text.find("store i64 1, ptr", body);
    EXPECT_LT(g.text.find("@f.0()", body), second);
    EXPECT_LT(second, g.text.find("@zelk_print", body));
}

// What the runtime contract asks of objects, closures, try, lock and tasks.
TEST(IrgenModule, ObjectsClosuresTryLockAndTasksKeepTheRuntimeContract) {
    struct Case {
        const char* src;
        std::vector<const char*> wanted;
    } cases[] = {
        {"class A { int v() { return 1; } }\nclass B : A { int v() { return 2; } }\n"
         "class C { list<int> xs; C next; }\n"
         "void Main() { A a = new B(); C c = new C(); c.next = new C(); println(a.v(), c.xs.Length); }",
         {"call noalias ptr @zelk_gc_alloc(i64 24, i32 ", "call i32 @zelk_set_class_desc(", "@\".vt.main.B\" = private constant",
          "call noalias ptr @zelk_list_new()", "call void @zelk_write_barrier(ptr"}},
        {"void Main() { int k = 2; var f = (int a) => a + k; println(f(2)); }",
         {"define i64 @.lambda.0(ptr %.hidden.env, i64 %.a)", "call noalias ptr @zelk_gc_alloc(i64 8, i32 0)"}},
        {"int f() { try { throw 1; } catch (int e) { return e; } return 0; }\nvoid Main() { println(f()); }",
         {") noinline optnone {", "call i32 @zelk_exc_begin(", "call void @zelk_unwind_to(", "call void @zelk_throw("}},
        {"class O { int n; }\nvoid f(O o) { lock (o) { o.n += 1; } }\nvoid Main() { O o = new O(); f(o); f(o); }",
         {"call void @zelk_lock_begin(", "call void @zelk_lock_end("}},
        {"void Main() { spawn { println(1); } return; }",
         {"define void @.task.0(ptr %.hidden.env, ptr %.hidden.result)", "call ptr @zelk_spawn_task_ex(ptr @.task.0",
          "call void @zelk_join_tasks()\n  ret i32 0"}},
    };
    for (const Case& c : cases) {
        Generated g = generate(c.src);
        ASSERT_EQ(g.refused, "") << c.src;
        for (const char* w : c.wanted) EXPECT_TRUE(has(g.text, w)) << c.src << "\nwanted: " << w << "\n" << g.text;
    }
}

// The text of the function whose define line names `name`.
std::string functionText(const std::string& text, const std::string& name) {
    size_t at = 0;
    while ((at = text.find("\ndefine ", at)) != std::string::npos) {
        const size_t end = text.find("\n}\n", at);
        const size_t line = text.find('\n', at + 1);
        if (text.substr(at, line - at).find("@" + name) != std::string::npos) return text.substr(at, end - at);
        at = line;
    }
    return "";
}

// A list or map a function makes and never hands away is freed when its
// declaration runs again and when the function returns; one it returns,
// stores or passes on is not.
TEST(IrgenModule, OwnedListsAndMapsAreFreed) {
    Generated g = generate(
        "int count(int n) { int total = 0;\n"
        "  for (int i = 0; i < n; i++) { list<int> l; l.Add(i); map<int, int> m; m.Put(i, i); total += l.Length; }\n"
        "  return total; }\n"
        "list<int> keep() { list<int> k; k.Add(1); return k; }\n"
        "void Main() { println(count(3), keep().Length); }");
    ASSERT_EQ(g.refused, "");
    const std::string count = functionText(g.text, "count"), keep = functionText(g.text, "keep");
    ASSERT_NE(count, "");
    ASSERT_NE(keep, "");
    size_t lists = 0;
    for (size_t at = 0; (at = count.find("call void @zelk_list_free(ptr", at)) != std::string::npos; ++at) ++lists;
    EXPECT_EQ(lists, 2u) << count; // where the declaration runs again, and at the return
    EXPECT_TRUE(has(count, "call void @zelk_map_free(ptr")) << count;
    EXPECT_FALSE(has(keep, "zelk_list_free")) << keep;
}

// A parallel foreach part frees the list its body makes, where the
// declaration runs again and when the part returns, but never the element
// it reads from the collection.
TEST(IrgenModule, ForeachPartsFreeTheirOwnLists) {
    Generated g = generate(
        "int f() { list<list<int>> rows; rows.Add(new list<int>());\n"
        "  parallel foreach (list<int> row in rows) { list<int> c; c.Add(row.Length); }\n"
        "  return 0; }\n"
        "void Main() { println(f()); }");
    ASSERT_EQ(g.refused, "");
    const std::string part = functionText(g.text, ".task.0");
    ASSERT_NE(part, "") << g.text;
    size_t frees = 0;
    for (size_t at = 0; (at = part.find("call void @zelk_list_free(ptr", at)) != std::string::npos; ++at) ++frees;
    EXPECT_EQ(frees, 2u) << part;
}

// The switch of an integer is one LLVM switch, whose first arm of a value
// wins; a function with a switch of very many arms is left unoptimised.
TEST(IrgenModule, SwitchesBecomeOneLlvmSwitch) {
    for (int arms : {40, 1100}) {
        std::string src = "int pick(int v) {\n  switch (v) {\n";
        for (int k = 0; k < arms; ++k) src += "    case " + std::to_string(3 * k) + ": return " + std::to_string(k) + ";\n";
        src += "    case 3: return -1;\n    default: return -2;\n  }\n}\nvoid Main() { println(pick(3)); }";
        Generated g = generate(src);
        ASSERT_EQ(g.refused, "");
        const std::string pick = functionText(g.text, "pick");
        ASSERT_NE(pick, "");
        EXPECT_FALSE(has(pick, "icmp eq")) << arms;
        const size_t at = pick.find("\n  switch i64 ");
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(pick.find("\n  switch ", at + 1), std::string::npos);
        size_t cases = 0;
        for (size_t p = at; (p = pick.find(", label %switch.case.", p)) != std::string::npos; ++p) ++cases;
        EXPECT_EQ(cases, static_cast<size_t>(arms));
        const size_t three = pick.find(" i64 3, label %", at) + 15;
        const std::string label = pick.substr(three, pick.find_first_of(" ]", three) - three);
        const size_t block = pick.find("\n" + label + ":\n");
        ASSERT_NE(block, std::string::npos) << label;
        EXPECT_EQ(pick.find("ret i64", block), pick.find("ret i64 1\n", block)) << label;
        EXPECT_EQ(has(pick.substr(0, pick.find('\n', 1)), "optnone"), arms > 1024) << arms;
    }
}

TEST(LlvmEmit, WritesAnObjectAtEveryLevel) {
    Generated g = generate("int sq(int x) { return x * x; }\nvoid Main() { println(sq(7)); }");
    ASSERT_EQ(g.refused, "");
    TempTree tree;
    for (int level = 0; level <= 3; ++level) {
        const std::string obj = tree.path("o" + std::to_string(level) + ".o");
        std::string err;
        EXPECT_TRUE(llvmEmitObjectFile(g.text, obj, level, err, "")) << err;
        EXPECT_TRUE(std::filesystem::exists(obj));
    }
}

// A source path with a quote, a backslash or a line break still gives a
// module that parses.
TEST(LlvmEmit, SourcePathsAreEscaped) {
    test::Analysed a = test::analyseSource("void Main() { println(\"a\\\"b\"); }");
    ASSERT_EQ(a.error, "");
    a.sem->optimizeHir();
    Irgen ir(*a.sem, "dir\"\\x\ny.zelk", false);
    const std::string text = ir.generate();
    EXPECT_TRUE(has(text, "source_filename = \"dir\\22\\\\x\\0Ay.zelk\"")) << text.substr(0, 200);
    TempTree tree;
    std::string err;
    EXPECT_TRUE(llvmEmitObjectFile(text, tree.path("p.o"), 0, err, "")) << err;
}

TEST(LlvmEmit, FailuresLeaveNoFile) {
    TempTree tree;
    const std::string obj = tree.path("bad.o");
    std::string err = "unchanged";
    EXPECT_FALSE(llvmEmitObjectFile("this is not IR", obj, 2, err, ""));
    EXPECT_NE(err, "unchanged");
    EXPECT_FALSE(err.empty());
    EXPECT_FALSE(std::filesystem::exists(obj));

    const std::string ok = "define i32 @main() {\n  ret i32 0\n}\n";
    err.clear();
    EXPECT_FALSE(llvmEmitObjectFile(ok, obj, 0, err, "nonsense-x-y"));
    EXPECT_TRUE(err.ends_with("('nonsense-x-y')")) << err;
    EXPECT_FALSE(std::filesystem::exists(obj));

    err.clear();
    EXPECT_FALSE(llvmEmitObjectFile(ok, tree.path("missing/dir/x.o"), 0, err, ""));
    EXPECT_FALSE(err.empty());
}

} // namespace
} // namespace zelk
