/*
 * Checks the conversion of MIR functions to SSA form: control-flow edges, dominators, dominance
 * frontiers, phi placement and renaming. Small helpers build functions from blocks of
 * instructions; the results are compared as printed text or through the fields of SsaBuilder. Its
 * steps build on each other and run in the order buildCFG, dominators, frontiers. Blocks are
 * referred to by their index in the function, so adding or moving one in a test shifts the
 * expected numbers. The last two tests use very large functions to exercise depth and many
 * predecessors.
 */
#include <gtest/gtest.h>

#include "hir_test_util.h"
#include "mir/mir.h"

namespace zelk {
namespace {

using namespace hirtest;

// Builds an instruction from plain strings; an operand that is not given stays empty. The helpers
// below hide which field holds what, since dst is not a target for every operation.
MirInst inst(MirOp op, std::string dst, std::string a = "", std::string b = "", std::string text = "") {
    MirInst in;
    in.op = op;
    in.dst = std::move(dst);
    in.a = std::move(a);
    in.b = std::move(b);
    in.text = std::move(text);
    return in;
}
// The stored value goes into dst and the variable into a, so store("x", "1") prints as "x = 1".
// Variables are stored by bare name and read with a leading '%'.
MirInst store(const char* var, const char* value) { return inst(MirOp::Store, value, var); }
MirInst br(const char* label) { return inst(MirOp::Br, "", label); }
// The condition sits in dst, the label for true in a and the one for false in b.
MirInst cbr(const char* c, const char* yes, const char* no) { return inst(MirOp::CondBr, c, yes, no); }
MirInst ret(const char* v) { return inst(MirOp::Ret, v); }
// Takes its arguments in reading order, left operand, operator, right operand, and swaps the last
// two for inst, which expects the operator text at the end.
MirInst op(MirOp kind, const char* dst, const char* a, const char* text, const char* b) {
    return inst(kind, dst, a, b, text);
}

MirFunction fn(std::vector<MirBlock> blocks) {
    MirFunction f;
    f.name = "f";
    f.blocks = std::move(blocks);
    return f;
}

// Takes the function by value, so a caller can pass a copy and keep its own, or move it in.
std::string ssa(MirFunction f) {
    MirProgram p;
    p.functions.push_back(std::move(f));
    return mirToString(mirToSSA(p));
}

// Both arms store x, so the join needs a phi.
MirFunction diamond() {
    return fn({{"b0", {store("x", "1"), cbr("%c", "l", "r")}},
               {"l", {store("x", "2"), br("j")}},
               {"r", {store("x", "3"), br("j")}},
               {"j", {ret("%x")}}});
}

// The header h is reached from b0 and again from body, so the phi for i has to stand before the
// comparison that reads it.
MirFunction loop() {
    return fn({{"b0", {store("i", "0"), br("h")}},
               {"h", {op(MirOp::Compare, "%t0", "%i", "<", "10"), cbr("%t0", "body", "exit")}},
               {"body", {op(MirOp::Binary, "%t1", "%i", "+", "1"), store("i", "%t1"), br("h")}},
               {"exit", {ret("%i")}}});
}

MirFunction nestedLoop() {
    return fn({{"b0", {store("i", "0"), br("oc")}},
               {"oc", {op(MirOp::Compare, "%t0", "%i", "<", "3"), cbr("%t0", "ob", "oe")}},
               {"ob", {store("j", "0"), br("ic")}},
               {"ic", {op(MirOp::Compare, "%t1", "%j", "<", "%i"), cbr("%t1", "ib", "ie")}},
               {"ib", {op(MirOp::Binary, "%t2", "%j", "+", "1"), store("j", "%t2"), br("ic")}},
               {"ie", {op(MirOp::Binary, "%t3", "%i", "+", "1"), store("i", "%t3"), br("oc")}},
               {"oe", {ret("%i")}}});
}

struct ShapeCase {
    const char* what;
    // A function instead of a finished value, so that the table can hold it and each row builds
    // its own copy.
    MirFunction (*make)();
    // Immediate dominator of each block by index; the entry block is listed as its own.
    std::vector<int32_t> idom;
    // A loop header appears in its own frontier: in the plain loop, block 1 dominates body, whose
    // edge leads back to block 1.
    std::vector<std::vector<int32_t>> frontier;
    const char* text;
};

TEST(MirSsa, Shapes) {
    // Phis follow from the frontiers alone, not from whether the value is still needed: in the
    // nested loop, oc gets a phi for j although j is stored again before it is next read. The
    // bytes CF 86 are the UTF-8 form of the phi sign in the printed text.
    const ShapeCase cases[] = {
        {"diamond", diamond, {0, 0, 0, 0}, {{}, {3}, {3}, {}},
         "func f() {\n  b0:\n    x.0 = 1\n    br %c.0 ? l : r\n  l:\n    x.1 = 2\n    br j\n"
         "  r:\n    x.2 = 3\n    br j\n  j:\n    %x.3 = \xCF\x86(%x.1, %x.2)\n    ret %x.3\n}\n"},
        {"loop", loop, {0, 0, 1, 1}, {{}, {1}, {1}, {}},
         "func f() {\n  b0:\n    i.0 = 0\n    br h\n  h:\n    %i.1 = \xCF\x86(%i.0, %i.2)\n"
         "    %t0.0 = %i.1 < 10\n    br %t0.0 ? body : exit\n  body:\n    %t1.0 = %i.1 + 1\n    i.2 = %t1.0\n"
         "    br h\n  exit:\n    ret %i.1\n}\n"},
        // The first phi of j takes its incoming operand before any definition
        // of j: both read as version 0.
        {"nested loop", nestedLoop, {0, 0, 1, 2, 3, 3, 1}, {{}, {1}, {1}, {1, 3}, {3}, {1}, {}},
         "func f() {\n  b0:\n    i.0 = 0\n    br oc\n"
         "  oc:\n    %j.0 = \xCF\x86(%j.0, %j.2)\n    %i.1 = \xCF\x86(%i.0, %i.2)\n    %t0.0 = %i.1 < 3\n"
         "    br %t0.0 ? ob : oe\n"
         "  ob:\n    j.1 = 0\n    br ic\n"
         "  ic:\n    %j.2 = \xCF\x86(%j.1, %j.3)\n    %t1.0 = %j.2 < %i.1\n    br %t1.0 ? ib : ie\n"
         "  ib:\n    %t2.0 = %j.2 + 1\n    j.3 = %t2.0\n    br ic\n"
         "  ie:\n    %t3.0 = %i.1 + 1\n    i.2 = %t3.0\n    br oc\n"
         "  oe:\n    ret %i.1\n}\n"},
    };
    for (const ShapeCase& c : cases) {
        MirFunction f = c.make();
        SsaBuilder cfg;
        cfg.buildCFG(f);
        cfg.dominators();
        cfg.frontiers();
        EXPECT_EQ(cfg.idom, c.idom) << c.what;
        EXPECT_EQ(cfg.frontier, c.frontier) << c.what;
        // The function is moved away here, after the last use of the builder that analysed it.
        EXPECT_EQ(ssa(std::move(f)), c.text) << c.what;
    }
}

TEST(MirSsa, EdgesAndDominators) {
    // Unknown labels add no edge; an unreachable block has no dominator; a
    // repeated label resolves to its later block.
    MirFunction f = fn({{"b0", {cbr("%c", "a", "nowhere")}},
                        {"a", {br("a2")}},
                        {"dead", {br("a")}},
                        {"a2", {ret("")}},
                        {"a2", {ret("")}}});
    SsaBuilder cfg;
    cfg.buildCFG(f);
    cfg.dominators();
    // Label "a2" leads to block 4, so block 3 has no predecessor. The edge from the unreachable
    // block 2 is still recorded, which is why block 1 lists 0 and 2 as predecessors.
    EXPECT_EQ(cfg.succs, (std::vector<std::vector<int32_t>>{{1}, {4}, {1}, {}, {}}));
    EXPECT_EQ(cfg.preds[1], (std::vector<int32_t>{0, 2}));
    // Unreachable blocks are marked with -1. The edge from block 2 has no say in the dominator of
    // block 1, which stays 0.
    EXPECT_EQ(cfg.idom, (std::vector<int32_t>{0, 0, -1, -1, 1}));
    // The entry is its own immediate dominator but not its own child; otherwise a walk down the
    // tree would not end.
    EXPECT_EQ(cfg.domChildren[0], (std::vector<int32_t>{1}));
    EXPECT_EQ(cfg.domChildren[1], (std::vector<int32_t>{4}));
}

TEST(MirSsa, RenamingDetails) {
    // One block: returned unchanged.
    MirFunction one = fn({{"b0", {store("x", "1"), store("x", "2"), ret("%x")}}});
    // Without branches there is nothing to join, so names keep their plain form with no version
    // numbers.
    EXPECT_EQ(ssa(one), "func f() {\n  b0:\n    x = 1\n    x = 2\n    ret %x\n}\n");

    // Literal conditions, globals and the receiver; a variable stored in one
    // block only gets no phi; an unreachable block keeps its text.
    MirFunction f = fn({{"b0", {inst(MirOp::Copy, "%t0", "%this"), store("y", "g:.Lg_G"), cbr("1", "a", "b")}},
                        {"a", {store("y", "%t0"), br("b")}},
                        {"b", {store("z", "%y"), ret("%z")}},
                        {"dead", {store("y", "%y"), br("b")}}});
    // %this has no store and reads as version 0, while the literal 1 and the global operand get no
    // version. Block b also has an edge from dead, yet its phi has just two operands, one for each
    // reachable predecessor.
    EXPECT_EQ(ssa(f),
              "func f() {\n  b0:\n    %t0.0 = %this.0\n    y.0 = g:.Lg_G\n    br 1 ? a : b\n"
              "  a:\n    y.1 = %t0.0\n    br b\n"
              "  b:\n    %y.2 = \xCF\x86(%y.0, %y.1)\n    z.0 = %y.2\n    ret %z.0\n"
              "  dead:\n    y = %y\n    br b\n}\n");
}

// int f(bool c) { int x = 1; if (c) { x = 2; } return x; } through the
// lowering: the join takes the version from before the if first.
TEST(MirSsa, IfWithoutElse) {
    auto iff = std::make_unique<HirIf>();
    iff->cond = hVar("c", boolean());
    iff->thenBlock = block(hExpr(hAssign(hVar("x", i32()), hInt(2, i32()), i32())));
    HirProgram p;
    p.functions.push_back(function("f", block(hVarDecl("x", i32(), hInt(1, i32())), std::move(iff),
                                              hirtest::ret(hVar("x", i32())))));
    // Added to the function already in the program. The parameter keeps its bare name in the
    // header and reads as version 0 in the body.
    p.functions.back().params.push_back({"c", boolean()});
    EXPECT_EQ(mirToString(mirToSSA(loweringToMir(p))),
              "func f(%c) {\n  b0:\n    x.0 = 1\n    br %c.0 ? if.then0 : if.end2\n"
              "  if.then0:\n    x.1 = 2\n    br if.end2\n"
              "  if.end2:\n    %x.2 = \xCF\x86(%x.0, %x.1)\n    ret %x.2\n}\n");
}

// Every if.end is dominated by the block before it: a long function makes a
// deep dominator tree, which the renaming walks without recursion.
TEST(MirSsa, DeepDominatorTree) {
    const int n = 20000;
    MirFunction f;
    f.name = "deep";
    for (int i = 0; i < n; ++i) {
        std::string cur = i == 0 ? "b0" : "e" + std::to_string(i);
        std::string then = "t" + std::to_string(i), next = "e" + std::to_string(i + 1);
        // Each round ends at the block that opens the next one, so every e block but the first
        // gets a phi for x that joins the value 1 with the value 2.
        f.blocks.push_back({cur, {store("x", "1"), cbr("%c", then.c_str(), next.c_str())}});
        f.blocks.push_back({then, {store("x", "2"), br(next.c_str())}});
    }
    f.blocks.push_back({"e" + std::to_string(n), {ret("%x")}});
    MirProgram p;
    p.functions.push_back(std::move(f));
    MirProgram out = mirToSSA(p);
    const MirBlock& last = out.functions[0].blocks.back();
    ASSERT_EQ(last.insts.size(), 2u);
    EXPECT_EQ(last.insts[0].op, MirOp::Phi);
    // Each round makes two stores and one phi, so versions run from 0 to 3n - 1, and the last phi
    // gets the highest. With n = 1 the stores are x.0 and x.1 and the phi is x.2.
    EXPECT_EQ(last.insts[1].dst, "%x." + std::to_string(3 * n - 1));
}

// A switch of many cases: a deep chain of tests, each case leaving to one
// join with a predecessor per case. Dominators and frontiers stay near
// linear in the number of cases however many predecessors the join has.
TEST(MirSsa, JoinOfManyPredecessors) {
    const int n = 20000;
    MirFunction f;
    f.name = "sw";
    f.blocks.push_back({"b0", {store("r", "0"), br("c0")}});
    for (int i = 0; i < n; ++i) {
        std::string test = "c" + std::to_string(i), body = "k" + std::to_string(i);
        // The last test has no next one, so its false edge goes straight to the join.
        std::string next = i + 1 < n ? "c" + std::to_string(i + 1) : "end";
        std::string value = std::to_string(i + 1);
        f.blocks.push_back({test, {cbr("%x", body.c_str(), next.c_str())}});
        f.blocks.push_back({body, {store("r", value.c_str()), br("end")}});
    }
    f.blocks.push_back({"end", {ret("%r")}});
    SsaBuilder cfg;
    cfg.buildCFG(f);
    cfg.dominators();
    cfg.frontiers();
    // b0 is block 0, test i is block 2i + 1 and case i is block 2i + 2, which puts the join behind
    // them at 2n + 1.
    const int32_t end = 2 * n + 1;
    // Case 0 and the later tests both reach the join, and block 1, the first test, is the last
    // block common to all these paths.
    EXPECT_EQ(cfg.idom[end], 1);
    EXPECT_EQ(cfg.idom[2 * n], 2 * n - 1);
    EXPECT_EQ(cfg.frontier[2], std::vector<int32_t>{end});
    EXPECT_EQ(cfg.frontier[2 * n - 1], std::vector<int32_t>{end});
    MirProgram p;
    p.functions.push_back(std::move(f));
    MirProgram out = mirToSSA(p);
    const MirBlock& last = out.functions[0].blocks.back();
    ASSERT_EQ(last.insts.size(), 2u);
    EXPECT_EQ(last.insts[0].op, MirOp::Phi);
    // One operand for each of the n cases and one for the last test's false edge.
    EXPECT_EQ(last.insts[0].args.size(), size_t(n) + 1);
    // Operands follow block order, so the first belongs to case 0. Its store is the second one
    // renamed, after the r.0 of b0.
    EXPECT_EQ(last.insts[0].args.front(), "%r.1");
    // The last test's own edge (before the last case's) brings the first value.
    EXPECT_EQ(last.insts[0].args[n - 1], "%r.0");
    EXPECT_EQ(last.insts[0].args.back(), "%r." + std::to_string(n));
    // b0 and the cases use versions 0 to n, so the phi itself is version n + 1, and the return
    // reads it.
    EXPECT_EQ(last.insts[1].dst, "%r." + std::to_string(n + 1));
}

} // namespace
} // namespace zelk
