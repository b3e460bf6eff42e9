/*
 * Builds small HIR trees by hand, lowers them to MIR and compares the printed text exactly, so a
 * changed label, temporary number or instruction order fails a test. The helpers make expressions
 * and statements whose ownership moves upward into one function, which mirOf or ssaOf wraps in a
 * program before lowering. The sum loop goes through both the plain and the SSA path, while a
 * table covers single constructs on the plain path. The printer is also tested on instructions
 * filled in directly, without lowering.
 */
#include <gtest/gtest.h>

#include "syntax/ast_decls.h"
#include "hir/hirOpt.h"
#include "hir_test_util.h"
#include "mir/mir.h"

namespace zelk {
namespace {

using namespace hirtest;

HirFunction withParams(HirFunction f, std::initializer_list<const char*> names) {
    for (const char* n : names) f.params.push_back({n, i32()});
    return f;
}

std::string mirOf(HirFunction f) {
    HirProgram p;
    p.functions.push_back(std::move(f));
    return mirToString(loweringToMir(p));
}

std::string ssaOf(HirFunction f) {
    HirProgram p;
    p.functions.push_back(std::move(f));
    return mirToString(mirToSSA(loweringToMir(p)));
}

// The statements may be of different node types, and each is moved into the block in argument
// order. With none, the body is an empty block, not a null pointer.
template <class... S>
std::unique_ptr<HirWhile> whileLoop(HirExprPtr cond, S... body) {
    auto w = std::make_unique<HirWhile>();
    w->cond = std::move(cond);
    w->body = block(std::move(body)...);
    return w;
}

std::unique_ptr<HirIf> ifStmt(HirExprPtr cond, HirBlockPtr then, HirStmtPtr els = nullptr) {
    auto i = std::make_unique<HirIf>();
    i->cond = std::move(cond);
    i->thenBlock = std::move(then);
    i->elseStmt = std::move(els);
    return i;
}

HirExprPtr var(const char* name) { return hVar(name, i32()); }
HirExprPtr add(HirExprPtr l, HirExprPtr r) { return hBin(BinOp::Add, std::move(l), std::move(r), i32()); }
HirStmtPtr assign(const char* name, HirExprPtr value, AssignOp op = AssignOp::Assign) {
    auto a = hAssign(var(name), std::move(value), i32());
    a->op = op;
    return hExpr(std::move(a));
}

// int sum(int n) { int s = 0; int i = 0; while (i < n) { s += i; i = i + 1; } return s; }
HirFunction sumFunction() {
    // The loop covers both kinds of assignment: s += i first copies %s to a temporary and then
    // adds, whereas i = i + 1 needs one temporary, for the sum.
    return withParams(
        function("sum", block(hVarDecl("s", i32(), hInt(0, i32())), hVarDecl("i", i32(), hInt(0, i32())),
                              whileLoop(hBin(BinOp::Lt, var("i"), var("n"), boolean()),
                                        assign("s", var("i"), AssignOp::AddAssign),
                                        assign("i", add(var("i"), hInt(1, i32())))),
                              ret(var("s")))),
        {"n"});
}

TEST(Mir, PrintsAddExample) {
    EXPECT_EQ(mirOf(withParams(function("add", block(ret(add(var("a"), var("b"))))), {"a", "b"})),
              "func add(%a, %b) {\n  b0:\n    %t0 = %a + %b\n    ret %t0\n}\n");
}

// int f(int x) { return x + 1; }, as --dump-mir and --ssa show it.
TEST(Mir, DumpOfIncrement) {
    HirProgram p;
    p.functions.push_back(withParams(function("f", block(ret(add(var("x"), hInt(1, i32()))))), {"x"}));
    EXPECT_EQ(mirDump(p, false), "func f(%x) {\n  b0:\n    %t0 = %x + 1\n    ret %t0\n}\n");
    EXPECT_EQ(mirDump(p, true), mirDump(p, false)); // one block: no versions
}

// The loop labels draw their numbers from one counter, giving cond0, body1 and end2, while
// temporaries count separately from %t0. A named variable prints bare where it is stored and with
// % where it is read.
TEST(Mir, LowersSumExample) {
    EXPECT_EQ(mirOf(sumFunction()),
              "func sum(%n) {\n"
              "  b0:\n"
              "    s = 0\n"
              "    i = 0\n"
              "    br while.cond0\n"
              "  while.cond0:\n"
              "    %t0 = %i < %n\n"
              "    br %t0 ? while.body1 : while.end2\n"
              "  while.body1:\n"
              "    %t1 = %s\n"
              "    %t2 = %t1 + %i\n"
              "    s = %t2\n"
              "    %t3 = %i + 1\n"
              "    i = %t3\n"
              "    br while.cond0\n"
              "  while.end2:\n"
              "    ret %s\n"
              "}\n");
}

TEST(Mir, SsaOfSumExample) {
    EXPECT_EQ(ssaOf(sumFunction()),
              "func sum(%n) {\n"
              "  b0:\n"
              "    s.0 = 0\n"
              "    i.0 = 0\n"
              "    br while.cond0\n"
              "  while.cond0:\n"
              "    %s.1 = \xCF\x86(%s.0, %s.2)\n"
              "    %i.1 = \xCF\x86(%i.0, %i.2)\n"
              "    %t0.0 = %i.1 < %n.0\n"
              "    br %t0.0 ? while.body1 : while.end2\n"
              "  while.body1:\n"
              "    %t1.0 = %s.1\n"
              "    %t2.0 = %t1.0 + %i.1\n"
              "    s.2 = %t2.0\n"
              "    %t3.0 = %i.1 + 1\n"
              "    i.2 = %t3.0\n"
              "    br while.cond0\n"
              "  while.end2:\n"
              "    ret %s.1\n"
              "}\n");
}

TEST(Mir, PrinterForms) {
    MirProgram p;
    MirFunction f;
    f.name = "k";
    MirBlock b{"b0", {}};
    // Appends to b through a reference. Calls made after b is copied into f.blocks would not reach
    // the printed function.
    auto inst = [&](MirOp op, const char* dst, const char* a, const char* bb, const char* text,
                    std::vector<std::string> args = {}) {
        MirInst in;
        in.op = op;
        in.dst = dst;
        in.a = a;
        in.b = bb;
        in.text = text;
        in.args = std::move(args);
        b.insts.push_back(in);
    };
    inst(MirOp::Call, "", "", "", "g");
    inst(MirOp::Call, "%t1", "", "", "h", {"1", "%x"});
    inst(MirOp::Unary, "%t2", "%x", "", "-");
    inst(MirOp::Phi, "%x.1", "", "x", "\xCF\x86");
    // The text carries its own quotes, and the newline inside is printed raw, so this instruction
    // spans two lines.
    inst(MirOp::StringConst, "%t3", "", "", "\"a\nb\"");
    inst(MirOp::FloatConst, "%t4", "", "", "1.500000");
    inst(MirOp::Opaque, "", "", "", "stmt kind 6");
    inst(MirOp::Ret, "", "", "", "");
    f.blocks.push_back(b);
    p.functions.push_back(f);
    // The second copy shows that functions are printed back to back with no separator between
    // them.
    p.functions.push_back(f);
    std::string one =
        "func k() {\n  b0:\n    call g()\n    %t1 = call h(1, %x)\n    %t2 = -%x\n    %x.1 = \xCF\x86()\n"
        "    %t3 = s:\"a\nb\"\n    %t4 = f:1.500000\n    opaque /* stmt kind 6 */\n    ret\n}\n";
    EXPECT_EQ(mirToString(p), one + one);
    EXPECT_EQ(mirToString(MirProgram()), "");
}

// A row holds a function that builds the tree, not the tree itself, since lowering needs a tree it
// can own and the table is const.
struct LowerCase {
    const char* what;
    std::function<HirBlockPtr()> body;
    const char* blocks; // the text between the header and the closing brace
};

// Call nodes keep the address of this declaration, so it has to outlive the trees; a
// function-local static does.
FunctionDecl& calleeDecl() {
    static FunctionDecl d;
    d.name = "g";
    return d;
}

HirExprPtr callG(const Type& t, std::vector<HirExprPtr> args = {}) {
    auto c = std::make_unique<HirCall>();
    c->decl = &calleeDecl();
    c->type = t;
    c->args = std::move(args);
    return c;
}

TEST(Mir, LowersStatementsAndExpressions) {
    // Each expected text ends in a ret, which lowering adds when the body does not end in one.
    // Unreachable code is kept: the statement after a break goes to after.br3, which nothing
    // branches to. In the short-circuit row, %x is stored first and a true value jumps to
    // sc.join1, so y is read only when x is false.
    const LowerCase cases[] = {
        {"empty body", [] { return block(); }, "  b0:\n    ret\n"},
        {"if without else",
         [] { return block(ifStmt(var("c"), block(assign("x", hInt(1, i32()))))); },
         "  b0:\n    br %c ? if.then0 : if.end2\n  if.then0:\n    x = 1\n    br if.end2\n  if.end2:\n    ret\n"},
        {"if whose branches return",
         [] { return block(ifStmt(var("c"), block(ret(hInt(1, i32()))), block(ret(hInt(2, i32()))))); },
         "  b0:\n    br %c ? if.then0 : if.else1\n  if.then0:\n    ret 1\n  if.else1:\n    ret 2\n"
         "  if.end2:\n    ret\n"},
        {"while after return",
         [] { return block(ret(nullptr), whileLoop(hBool(true, boolean()))); },
         "  b0:\n    ret\n    br while.cond0\n  while.cond0:\n    br 1 ? while.body1 : while.end2\n"
         "  while.body1:\n    br while.cond0\n  while.end2:\n    ret\n"},
        {"break then more",
         [] { return block(whileLoop(var("c"), std::make_unique<HirBreak>(), assign("x", hInt(1, i32())))); },
         "  b0:\n    br while.cond0\n  while.cond0:\n    br %c ? while.body1 : while.end2\n"
         "  while.body1:\n    br while.end2\n  after.br3:\n    x = 1\n    br while.cond0\n"
         "  while.end2:\n    ret\n"},
        {"for without condition, with continue",
         [] {
             // continue has to branch to for.step2, not for.cond0, or i would not advance. The
             // four loop labels take 0 to 3 before the body is lowered, so the block after the
             // continue is after.cont4.
             auto f = std::make_unique<HirFor>();
             f->init = hVarDecl("i", i32(), hInt(0, i32()));
             f->step = hAssign(var("i"), add(var("i"), hInt(1, i32())), i32());
             f->body = block(std::make_unique<HirContinue>());
             return block(std::move(f));
         },
         "  b0:\n    i = 0\n    br for.cond0\n  for.cond0:\n    br for.body1\n  for.body1:\n"
         "    br for.step2\n  after.cont4:\n    br for.step2\n  for.step2:\n    %t0 = %i + 1\n    i = %t0\n"
         "    br for.cond0\n  for.end3:\n    ret\n"},
        {"break outside a loop stays visible",
         [] { return block(std::make_unique<HirBreak>()); },
         "  b0:\n    opaque /* stmt kind 8 */\n    ret\n"},
        {"calls",
         [] {
             // A folded call is replaced by its value: w = 42 has no call line and uses up no
             // temporary number.
             auto folded = callG(i32());
             hirCast<HirCall>(folded.get())->isFolded = true;
             hirCast<HirCall>(folded.get())->foldedValue = 42;
             std::vector<HirExprPtr> args;
             args.push_back(add(var("a"), hInt(1, i32())));
             // The call takes %t0 before its argument is lowered, yet the argument is printed
             // first: %t1 = %a + 1, then %t0 = call g(%t1). The unused i64 result of the runtime
             // call still gets %t2.
             return block(hExpr(callG(hirVoidType())), hVarDecl("v", i32(), callG(i32(), std::move(args))),
                          hVarDecl("w", i32(), std::move(folded)),
                          hExpr(hRuntimeCall("zelk_list_len", {}, i64())));
         },
         "  b0:\n    call g()\n    %t1 = %a + 1\n    %t0 = call g(%t1)\n    v = %t0\n    w = 42\n    %t2 = call zelk_list_len()\n"
         "    ret\n"},
        {"short circuit",
         [] { return block(hVarDecl("b", boolean(), hBin(BinOp::Or, var("x"), var("y"), boolean()))); },
         "  b0:\n    t0 = %x\n    br %x ? sc.join1 : sc.rhs0\n  sc.rhs0:\n    t0 = %y\n    br sc.join1\n"
         "  sc.join1:\n    %t1 = %t0\n    b = %t1\n    ret\n"},
        {"literals and values",
         [] {
             // A global is read through its symbol, so u receives g:.Lg_G and the name G does not
             // appear.
             auto g = hVar("G", i32());
             g->isGlobal = true;
             g->symbol = ".Lg_G";
             // A constant is lowered to its value, giving q = -3 with no read of K.
             auto k = hVar("K", i32());
             k->isConst = true;
             k->constValue = -3;
             auto ch = std::make_unique<HirCharLit>();
             ch->value = 'A';
             auto s = std::make_unique<HirStringLit>();
             s->value = "hi";
             return block(hExpr(hFloat(1.5, f64())), hExpr(std::move(s)), hExpr(hNull(ty(TypeKind::String))),
                          hVarDecl("c", i32(), std::move(ch)), hVarDecl("u", i32(), std::move(g)),
                          hVarDecl("q", i32(), std::move(k)), hExpr(std::make_unique<HirThis>()),
                          hExpr(unary(UnaryOp::PostInc, var("c"), i32())));
         },
         "  b0:\n    %t0 = f:1.500000\n    %t1 = s:\"hi\"\n    %t2 = 0\n    c = 65\n    u = g:.Lg_G\n"
         "    q = -3\n    %t3 = %this\n    %t4 = ~%c\n    ret\n"},
        {"unmodelled constructs",
         [] {
             // The whole do-while becomes one opaque line, so the assignment in its body leaves no
             // trace in the output.
             auto dw = std::make_unique<HirDoWhile>();
             dw->cond = hBool(false, boolean());
             dw->body = block(assign("x", hInt(1, i32())));
             auto m = std::make_unique<HirMember>();
             m->object = var("o");
             m->member = "f";
             auto toMember = hAssign(std::move(m), hInt(1, i32()), i32());
             toMember->op = AssignOp::AddAssign;
             auto idx = std::make_unique<HirIndex>();
             idx->object = var("a");
             idx->index = hInt(0, i32());
             return block(std::move(dw), hExpr(std::move(toMember)), hVarDecl("e", i32(), std::move(idx)));
         },
         "  b0:\n    opaque /* stmt kind 6 */\n    opaque /* assign complexo */\n    opaque /* expr kind 8 */\n"
         "    e = \n    ret\n"},
    };
    // The bodies read names such as %c that f does not declare, and lowering prints them without a
    // check. The row's label is needed in the message because the function is called f in every
    // row.
    for (const LowerCase& c : cases)
        EXPECT_EQ(mirOf(function("f", c.body())), std::string("func f() {\n") + c.blocks + "}\n") << c.what;
}

TEST(Mir, SkipsFunctionsWithoutBody) {
    // A null body yields no MIR function, unlike the empty block in the table above, which still
    // gives b0 with a ret.
    HirProgram p;
    p.functions.push_back(function("ext", nullptr));
    EXPECT_TRUE(loweringToMir(p).functions.empty());
}

} // namespace
} // namespace zelk
