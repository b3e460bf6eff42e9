/*
 * Pins down the tree optimiser by text: a test builds a function body with small helpers, passes
 * it to hirOptimize and compares the printed program with the expected one. Constant folding is
 * tested with tables of expressions; pruning, the limit on passes and the removal of unread
 * declarations are tested on whole bodies. Cases that must stay as they are count as much as those
 * that fold, since they mark where the work is left to the running program. The comparison is
 * exact, so a change to the printer's format breaks these tests too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "syntax/ast_decls.h"
#include "hir/hirOpt.h"
#include "hir_test_util.h"

namespace zelk {
namespace {

using namespace hirtest;

// Puts the body into a program of one function, t, and runs the optimiser with its default
// settings. These also remove unread declarations, so a declaration that a test wants to see needs
// a reason to stay.
std::string optimized(HirBlockPtr body) {
    HirProgram p;
    p.functions.push_back(function("t", std::move(body)));
    hirOptimize(p);
    return hirToString(p);
}

// t is the type of the result, and it decides the width and the overflow policy; the operands
// carry types of their own. Comparisons have to pass boolean() in place of the default.
HirExprPtr bin(BinOp op, HirExprPtr l, HirExprPtr r, const Type& t = i64()) {
    return hBin(op, std::move(l), std::move(r), t);
}

// With None an operation such as + keeps the full 64-bit word, while a cast to the type still
// narrows to 8 bits.
Type i8(OverflowPolicy p = OverflowPolicy::None) { return ty(TypeKind::Int, 8, p); }
Type u8(OverflowPolicy p = OverflowPolicy::None) { return ty(TypeKind::UInt, 8, p); }
Type f32(OverflowPolicy p) { return ty(TypeKind::Float, 32, p); }

constexpr int64_t kMax = INT64_MAX;
constexpr int64_t kMin = INT64_MIN;
constexpr auto Wrap = OverflowPolicy::Wrap;
constexpr auto Checked = OverflowPolicy::Checked;
constexpr auto Saturate = OverflowPolicy::Saturate;

// One row of a folding table. make is a function because the tree is moved into the program and
// rewritten there, so each row builds its own. For an expression that must not fold, text holds
// the unfolded form.
struct FoldCase {
    const char* what;
    std::function<HirExprPtr()> make;
    const char* text; // the expression after optimisation
};

// Each row optimises `return <expr>` and reads back the returned value.
void runFolds(const std::vector<FoldCase>& cases) {
    for (const FoldCase& c : cases) {
        std::string got = optimized(block(ret(c.make())));
        EXPECT_EQ(got, std::string("fn t() {\n  return ") + c.text + "\n}\n") << c.what;
    }
}

// Integer literals hold a 64-bit word, and the printer shows an unsigned one by its signed reading
// with a u behind it: all ones print as -1u, and 2^62 * 2 = 2^63 as -9223372036854775808u.
TEST(HirOpt, FoldsIntegers) {
    // Division cuts toward zero, so -7 / 2 is -3 with remainder -1. A zero divisor stays, which
    // leaves the stop to the program. Shifts by 64 give 0, or -1 for a negative value shifted
    // right, and a negative count stays. Comparisons go by the mathematical values: an all-ones
    // unsigned word differs from -1 although the bits are the same.
    runFolds({
        {"2+3", [] { return bin(BinOp::Add, intLit(2), intLit(3)); }, "5"},
        {"nested", [] { return bin(BinOp::Mul, bin(BinOp::Add, intLit(2), intLit(3)), intLit(4)); }, "20"},
        {"7/0 stays", [] { return bin(BinOp::Div, intLit(7), intLit(0)); }, "(7 / 0)"},
        {"7%0 stays", [] { return bin(BinOp::Mod, intLit(7), intLit(0)); }, "(7 % 0)"},
        {"-7/2", [] { return bin(BinOp::Div, intLit(-7), intLit(2)); }, "-3"},
        {"-7%2", [] { return bin(BinOp::Mod, intLit(-7), intLit(2)); }, "-1"},
        {"min/-1 wraps to itself", [] { return bin(BinOp::Div, intLit(kMin), intLit(-1)); },
         "-9223372036854775808"},
        {"min%-1", [] { return bin(BinOp::Mod, intLit(kMin), intLit(-1)); }, "0"},
        {"2^31-1+1", [] { return bin(BinOp::Add, intLit(2147483647), intLit(1)); }, "2147483648"},
        // Without a policy the word wraps, as both back ends compute it.
        {"i64 max+1 wraps", [] { return bin(BinOp::Add, intLit(kMax), intLit(1)); }, "-9223372036854775808"},
        {"u64 0-1 wraps", [] { return bin(BinOp::Sub, uintLit(0), uintLit(1), u64()); }, "-1u"},
        {"u64 max+1 wraps", [] { return bin(BinOp::Add, uintLit(~0ull), uintLit(1), u64()); }, "0u"},
        {"u64 big product", [] { return bin(BinOp::Mul, uintLit(1ull << 62), uintLit(2), u64()); },
         "-9223372036854775808u"},
        {"mixed signedness", [] { return bin(BinOp::Add, intLit(1), uintLit(1)); }, "2"},
        {"unsigned top bit > -1", [] { return bin(BinOp::Gt, uintLit(1ull << 63), intLit(-1), boolean()); }, "true"},
        {"unsigned max != -1", [] { return bin(BinOp::Ne, uintLit(~0ull), intLit(-1), boolean()); }, "true"},
        {"-8>>1", [] { return bin(BinOp::Shr, intLit(-8), intLit(1)); }, "-4"},
        {"u -8>>1", [] { return bin(BinOp::Shr, uintLit(uint64_t(-8)), uintLit(1), u64()); },
         "9223372036854775804u"},
        {"1<<62", [] { return bin(BinOp::Shl, intLit(1), intLit(62)); }, "4611686018427387904"},
        {"shift 64 is 0", [] { return bin(BinOp::Shl, intLit(1), intLit(64)); }, "0"},
        {"-1 >> 64 is -1", [] { return bin(BinOp::Shr, intLit(-1), intLit(64)); }, "-1"},
        {"shift -1 stays", [] { return bin(BinOp::Shr, intLit(1), intLit(-1)); }, "(1 >> -1)"},
        {"bit ops", [] { return bin(BinOp::BitXor, bin(BinOp::BitOr, intLit(12), intLit(3)), intLit(5)); },
         "10"},
        {"u top bit > 1", [] { return bin(BinOp::Gt, uintLit(1ull << 63), uintLit(1), boolean()); }, "true"},
        {"s -1 < 1", [] { return bin(BinOp::Lt, intLit(-1), intLit(1), boolean()); }, "true"},
        {"&&", [] { return bin(BinOp::And, intLit(2), intLit(0), boolean()); }, "false"},
        {"||", [] { return bin(BinOp::Or, intLit(0), intLit(-3), boolean()); }, "true"},
    });
}

// The policy of the result type decides, as the program computes it.
TEST(HirOpt, FoldsWithinWidthAndPolicy) {
    // The exact result is fitted to the width: 127 + 1 = 128 becomes -128 under Wrap and stays
    // unfolded under Checked, and 100 + 100 is clamped to 127 under Saturate. Operands count as
    // whole words: 1 + ~5 is close to 2^64 and clamps to 255, where the low byte alone would give
    // 251, and -1 minus 2^64 - 1 clamps to -128, where a signed reading would give 0. The
    // complement of 15 is taken within eight bits: 255 - 15 = 240.
    runFolds({
        {"i8 wrap 127+1", [] { return bin(BinOp::Add, intLit(127), intLit(1), i8(Wrap)); }, "-128"},
        {"u8 wrap 255+1", [] { return bin(BinOp::Add, uintLit(255), uintLit(1), u8(Wrap)); }, "0u"},
        {"u8 wrap 0-1", [] { return bin(BinOp::Sub, uintLit(0), uintLit(1), u8(Wrap)); }, "255u"},
        {"i8 wrap 16*16", [] { return bin(BinOp::Mul, intLit(16), intLit(16), i8(Wrap)); }, "0"},
        {"i8 wrap -128/-1", [] { return bin(BinOp::Div, intLit(-128), intLit(-1), i8(Wrap)); }, "-128"},
        {"i64 wrap max+1", [] { return bin(BinOp::Add, intLit(kMax), intLit(1), ty(TypeKind::Int, 64, Wrap)); },
         "-9223372036854775808"},
        {"i8 checked 127+1 stays", [] { return bin(BinOp::Add, intLit(127), intLit(1), i8(Checked)); },
         "(127 + 1)"},
        {"i8 checked 100+27", [] { return bin(BinOp::Add, intLit(100), intLit(27), i8(Checked)); }, "127"},
        {"u8 checked 3-5 stays", [] { return bin(BinOp::Sub, uintLit(3), uintLit(5), u8(Checked)); },
         "(3u - 5u)"},
        {"i8 sat 100+100", [] { return bin(BinOp::Add, intLit(100), intLit(100), i8(Saturate)); }, "127"},
        {"i8 sat -100-100", [] { return bin(BinOp::Sub, intLit(-100), intLit(100), i8(Saturate)); }, "-128"},
        {"u8 sat 200+100", [] { return bin(BinOp::Add, uintLit(200), uintLit(100), u8(Saturate)); }, "255u"},
        {"u8 sat below 0", [] { return bin(BinOp::Sub, uintLit(3), uintLit(5), u8(Saturate)); }, "0u"},
        {"u8 word past its width", [] { return bin(BinOp::Add, uintLit(1, u8(Saturate)), uintLit(~5ull, u8()), u8(Saturate)); },
         "255u"},
        {"i8 sat minus a u64 word", [] { return bin(BinOp::Sub, intLit(-1, i8(Saturate)), uintLit(~0ull), i8(Saturate)); },
         "-128"},
        {"int32 without policy keeps 64 bits", [] { return bin(BinOp::Add, intLit(2147483647), intLit(1), i32()); },
         "2147483648"},
        {"i8 wrap shift wraps", [] { return bin(BinOp::Shl, intLit(1), intLit(7), i8(Wrap)); }, "-128"},
        {"i8 wrap or wraps", [] { return bin(BinOp::BitOr, intLit(255), intLit(0), i8(Wrap)); }, "-1"},
        {"i8 saturating shift clamps", [] { return bin(BinOp::Shl, intLit(100), intLit(1), i8(Saturate)); }, "127"},
        {"i8 checked shift out of range stays", [] { return bin(BinOp::Shl, intLit(1), intLit(7), i8(Checked)); },
         "(1 << 7)"},
        {"u8 saturating complement", [] { return unary(UnaryOp::BitNot, uintLit(15, u8(Saturate)), u8(Saturate)); }, "240u"},
        {"i8 wrap shift by the width", [] { return bin(BinOp::Shl, intLit(1), intLit(64), i8(Wrap)); }, "0"},
        {"negative value shifted right by the width", [] { return bin(BinOp::Shr, intLit(-8), intLit(70)); }, "-1"},
        {"negative count stays", [] { return bin(BinOp::Shl, intLit(1), intLit(-1)); }, "(1 << -1)"},
    });
}

// A constant of an integer wider than the word is a word the back ends
// extend by sign: results fold only within the signed word's range.
TEST(HirOpt, FoldsWideConstantsWithinTheSignedWord) {
    // max + 1 is 2^63, one past the signed word, so it stays. For uint<128> an all-ones word
    // stands for 2^128 - 1, so adding 1 wraps to 0, which fits. The cast of the largest uint<64>
    // stays because its value, 2^64 - 1, would turn into 2^128 - 1 by sign extension.
    const Type i128 = ty(TypeKind::Int, 128), u128 = ty(TypeKind::UInt, 128);
    runFolds({
        {"i128 2+3", [i128] { return bin(BinOp::Add, intLit(2, i128), intLit(3, i128), i128); }, "5"},
        {"i128 -1*5", [i128] { return bin(BinOp::Mul, intLit(-1, i128), intLit(5, i128), i128); }, "-5"},
        {"i128 max+1 stays", [i128] { return bin(BinOp::Add, intLit(kMax, i128), intLit(1, i128), i128); },
         "(9223372036854775807 + 1)"},
        {"u128 0-1 stays", [u128] { return bin(BinOp::Sub, uintLit(0, u128), uintLit(1, u128), u128); }, "(0u - 1u)"},
        {"u128 all ones + 1 is 0", [u128] { return bin(BinOp::Add, uintLit(~0ull, u128), uintLit(1, u128), u128); },
         "0u"},
        {"-(i128 min) stays", [i128] { return unary(UnaryOp::Neg, intLit(kMin, i128), i128); }, "(--9223372036854775808)"},
        {"~ u128 stays", [u128] { return unary(UnaryOp::BitNot, uintLit(5, u128), u128); }, "~5u"},
        {"(u128) u64 max stays", [u128] { return cast(u128, uintLit(~0ull)); }, "((uint<128>) -1u)"},
        {"i128 1<<64 stays", [i128] { return bin(BinOp::Shl, intLit(1, i128), intLit(64), i128); }, "(1 << 64)"},
    });
}

// 1e38 * 10 is beyond the largest 32-bit float, about 3.4e38, so a Checked or Saturate result is
// left to the running program, while 1e30 * 10 fits and folds. A 64-bit overflow without a policy
// folds to inf. Division by zero stays, with -0.0 counted as zero, and so does the float
// remainder. Booleans fold with each other under && and ==, but not under + and not against an
// integer.
TEST(HirOpt, FoldsFloatsAndBools) {
    const double nan = std::nan("");
    runFolds({
        {"1+2.5", [] { return bin(BinOp::Add, intLit(1), hFloat(2.5, f64()), f64()); }, "3.5"},
        {"1.0/0.0 stays", [] { return bin(BinOp::Div, hFloat(1, f64()), hFloat(0, f64()), f64()); }, "(1 / 0)"},
        {"1/-0.0 stays", [] { return bin(BinOp::Div, intLit(1), hFloat(-0.0, f64()), f64()); }, "(1 / -0)"},
        {"float %", [] { return bin(BinOp::Mod, hFloat(5, f64()), hFloat(2, f64()), f64()); }, "(5 % 2)"},
        {"NaN == NaN", [nan] { return bin(BinOp::Eq, hFloat(nan, f64()), hFloat(nan, f64()), boolean()); },
         "false"},
        {"NaN != NaN", [nan] { return bin(BinOp::Ne, hFloat(nan, f64()), hFloat(nan, f64()), boolean()); },
         "true"},
        {"f32 checked overflow stays",
         [] { return bin(BinOp::Mul, hFloat(1e38, f64()), hFloat(10, f64()), f32(Checked)); }, "(1e+38 * 10)"},
        {"f32 saturate overflow stays",
         [] { return bin(BinOp::Mul, hFloat(1e38, f64()), hFloat(10, f64()), f32(Saturate)); }, "(1e+38 * 10)"},
        {"f32 checked in range", [] { return bin(BinOp::Mul, hFloat(1e30, f64()), hFloat(10, f64()), f32(Checked)); },
         "1e+31"},
        {"f64 overflow folds to inf", [] { return bin(BinOp::Mul, hFloat(1e300, f64()), hFloat(1e300, f64()), f64()); },
         "inf"},
        {"true && false", [] { return bin(BinOp::And, hBool(true, boolean()), hBool(false, boolean()), boolean()); },
         "false"},
        {"true == true", [] { return bin(BinOp::Eq, hBool(true, boolean()), hBool(true, boolean()), boolean()); },
         "true"},
        {"bool + bool stays", [] { return bin(BinOp::Add, hBool(true, boolean()), hBool(true, boolean())); },
         "(true + true)"},
        {"bool == int stays", [] { return bin(BinOp::Eq, hBool(true, boolean()), intLit(1), boolean()); },
         "(true == 1)"},
    });
}

TEST(HirOpt, FoldsUnary) {
    // In eight bits -(-128) is 128 and does not fit: Wrap gives -128 again and Checked stays. Its
    // text (--128) is a minus before the literal -128, not a decrement. A real ++ stays because it
    // writes to its variable.
    runFolds({
        {"-5", [] { return unary(UnaryOp::Neg, intLit(5), i64()); }, "-5"},
        {"-min", [] { return unary(UnaryOp::Neg, intLit(kMin), i64()); }, "-9223372036854775808"},
        {"i8 wrap -(-128)", [] { return unary(UnaryOp::Neg, intLit(-128), i8(Wrap)); }, "-128"},
        {"i8 checked -(-128) stays", [] { return unary(UnaryOp::Neg, intLit(-128), i8(Checked)); }, "(--128)"},
        {"-5u wraps", [] { return unary(UnaryOp::Neg, uintLit(5), u64()); }, "-5u"},
        {"!0", [] { return unary(UnaryOp::Not, intLit(0), boolean()); }, "true"},
        {"~0", [] { return unary(UnaryOp::BitNot, intLit(0), i64()); }, "-1"},
        {"~0u", [] { return unary(UnaryOp::BitNot, uintLit(0), u64()); }, "-1u"},
        {"-2.5", [] { return unary(UnaryOp::Neg, hFloat(2.5, f64()), f64()); }, "-2.5"},
        {"!true", [] { return unary(UnaryOp::Not, hBool(true, boolean()), boolean()); }, "false"},
        {"++ stays", [] { return unary(UnaryOp::PreInc, hVar("x", i64()), i64()); }, "++x"},
    });
}

TEST(HirOpt, FoldsCastsWithinWidth) {
    const double nan = std::nan("");
    // Without a policy the low bits remain: 300 - 256 = 44, 200 - 256 = -56, and 2^32 + 5 leaves
    // 5. Checked folds a value in range and Saturate clamps, with the word ~5 read as a huge
    // unsigned value that goes to 127. Floats lose their fraction first, so 300.7 becomes 300 and
    // then 44; NaN and 1e300 give the smallest int64. As a bool NaN is true, because it is not
    // equal to zero.
    runFolds({
        {"(u8)300", [] { return cast(u8(), intLit(300)); }, "44u"},
        {"(i8)200", [] { return cast(i8(), intLit(200)); }, "-56"},
        {"(u8)-1", [] { return cast(u8(), intLit(-1)); }, "255u"},
        {"(int32)(2^32+5)", [] { return cast(i32(), intLit((int64_t(1) << 32) + 5)); }, "5"},
        {"(u64)-1", [] { return cast(u64(), intLit(-1)); }, "-1u"},
        {"(u8 checked)300 stays", [] { return cast(u8(Checked), intLit(300)); }, "((uint<8>) 300)"},
        {"(u8 checked)200", [] { return cast(u8(Checked), intLit(200)); }, "200u"},
        {"(i8 saturate)-300", [] { return cast(i8(Saturate), intLit(-300)); }, "-128"},
        {"(i8 saturate) of a u8 word", [] { return cast(i8(Saturate), uintLit(~5ull, u8())); }, "127"},
        {"(int)-2.7", [] { return cast(i32(), hFloat(-2.7, f64())); }, "-2"},
        {"(u8)300.7", [] { return cast(u8(), hFloat(300.7, f64())); }, "44u"},
        {"(i64)1e300", [] { return cast(i64(), hFloat(1e300, f64())); }, "-9223372036854775808"},
        {"(i64)NaN", [nan] { return cast(i64(), hFloat(nan, f64())); }, "-9223372036854775808"},
        {"(int)true", [] { return cast(i32(), hBool(true, boolean())); }, "1"},
        {"(float)7", [] { return cast(f64(), intLit(7)); }, "7"},
        {"(bool)0", [] { return cast(boolean(), intLit(0)); }, "false"},
        {"(bool)NaN", [nan] { return cast(boolean(), hFloat(nan, f64())); }, "true"},
        {"(float)true stays", [] { return cast(f64(), hBool(true, boolean())); }, "((float<64>) true)"},
        {"(string)1 stays", [] { return cast(ty(TypeKind::String), intLit(1)); }, "((string) 1)"},
    });
}

TEST(HirOpt, FoldsInsideOtherNodes) {
    // The comparison node keeps this object's address, so it has to live until optimized returns.
    FunctionDecl eq;
    auto print = std::make_unique<HirCall>();
    print->callKind = HirCallKind::Print;
    print->args.push_back(bin(BinOp::Add, intLit(2), intLit(3)));
    auto helper = hBin(BinOp::Eq, intLit(1), intLit(1), boolean());
    // With an equals method the comparison is no longer one of plain numbers, so 1 == 1 must stay
    // although both sides are literals; the printer marks it with [equ].
    helper->equalsMethod = &eq;
    auto idx = std::make_unique<HirIndex>();
    idx->object = hVar("a", i64());
    idx->index = bin(BinOp::Sub, intLit(3), intLit(1));
    // Elements of a tuple literal are not folded: the expected text still shows 1 + 1.
    auto tup = std::make_unique<HirTupleLit>();
    tup->elements.push_back(bin(BinOp::Add, intLit(1), intLit(1)));
    EXPECT_EQ(optimized(block(hExpr(std::move(print)), hExpr(std::move(helper)), hExpr(std::move(idx)),
                              hExpr(std::move(tup)))),
              "fn t() {\n  print(5)\n  (1 == 1) [equ]\n  a[2]\n  ((1 + 1))\n}\n");
}

std::unique_ptr<HirIf> ifStmt(HirExprPtr cond, HirBlockPtr then, HirStmtPtr els = nullptr) {
    auto i = std::make_unique<HirIf>();
    i->cond = std::move(cond);
    i->thenBlock = std::move(then);
    i->elseStmt = std::move(els);
    return i;
}

// Reads a variable as a statement of its own: a visible marker for a body, and a use that can keep
// a declaration alive.
HirStmtPtr use(const char* name) { return hExpr(hVar(name, i64())); }

// A call without a declaration, printed as ?(). It may have effects, so a variable initialised
// with it is not removed.
HirExprPtr f() {
    FunctionDecl* none = nullptr;
    auto c = std::make_unique<HirCall>();
    c->decl = none;
    c->type = i64();
    return c;
}

TEST(HirOpt, PrunesConditionals) {
    // The if gives way to its else statement alone, with no scope added; in the next check the
    // then block keeps its braces and with them its scope.
    EXPECT_EQ(optimized(block(ifStmt(hBool(false, boolean()), block(use("a"))), use("b"))),
              "fn t() {\n  b\n}\n");
    EXPECT_EQ(optimized(block(ifStmt(hBool(true, boolean()), block(use("a")), block(use("b"))))),
              "fn t() {\n  {\n    a\n  }\n}\n");
    // A folded condition prunes too; an else-if chain keeps its live branch.
    EXPECT_EQ(optimized(block(ifStmt(hVar("c", boolean()), block(use("a")),
                                     ifStmt(bin(BinOp::Eq, intLit(1), intLit(2), boolean()), block(use("b")),
                                            block(use("d")))))),
              "fn t() {\n  if (c) {\n    a\n  }\n  else {\n    d\n  }\n}\n");
    // A float literal is neither true nor false.
    EXPECT_EQ(optimized(block(ifStmt(hFloat(0, f64()), block(use("a"))))),
              "fn t() {\n  if (0) {\n    a\n  }\n}\n");
}

// Each pass prunes one level; the fifth stays.
TEST(HirOpt, AtMostFourPasses) {
    HirBlockPtr body = block(use("x"));
    // Wraps x in five nested if (true). Four passes turn the outer four into plain blocks and the
    // innermost if is left over, which shows the limit and the order from the outside in.
    for (int i = 0; i < 5; ++i) body = block(ifStmt(hBool(true, boolean()), std::move(body)));
    HirBlockPtr fn = std::move(body);
    std::string text = optimized(std::move(fn));
    EXPECT_EQ(text,
              "fn t() {\n  {\n    {\n      {\n        {\n          if (true) {\n            x\n"
              "          }\n        }\n      }\n    }\n  }\n}\n");
}

// Serves HirWhile and HirDoWhile, which both have a cond and a body; a for loop has more parts and
// is built by forLoop.
template <class Loop>
std::unique_ptr<Loop> loop(HirExprPtr cond, HirBlockPtr body) {
    auto l = std::make_unique<Loop>();
    l->cond = std::move(cond);
    l->body = std::move(body);
    return l;
}

TEST(HirOpt, PrunesLoops) {
    // A while (false) does not run its body and disappears; a do-while with a false condition runs
    // it once, so the body stays as a plain block. The integer 0 counts as false as well.
    EXPECT_EQ(optimized(block(loop<HirWhile>(hBool(false, boolean()), block(use("a"))))), "fn t() {\n}\n");
    EXPECT_EQ(optimized(block(loop<HirDoWhile>(intLit(0), block(use("a"))))), "fn t() {\n  {\n    a\n  }\n}\n");
    // A break of a nested loop does not keep the outer do-while.
    EXPECT_EQ(optimized(block(loop<HirDoWhile>(
                  hBool(false, boolean()),
                  block(loop<HirWhile>(hVar("c", boolean()), block(std::make_unique<HirBreak>())))))),
              "fn t() {\n  {\n    while (c) {\n      break\n    }\n  }\n}\n");
}

// The loop's own break or continue keeps it: run once, left early.
TEST(HirOpt, DoWhileFalseKeepsItsOwnBreak) {
    for (bool useBreak : {true, false}) {
        // Without the do-while the jump would have no loop, or would act on an outer one. The
        // condition c is unknown, so the if around the jump cannot be pruned first.
        HirStmtPtr jump = useBreak ? HirStmtPtr(std::make_unique<HirBreak>())
                                   : HirStmtPtr(std::make_unique<HirContinue>());
        const char* word = useBreak ? "break" : "continue";
        std::string got = optimized(block(loop<HirDoWhile>(
            hBool(false, boolean()), block(ifStmt(hVar("c", boolean()), block(std::move(jump))), use("a")))));
        EXPECT_EQ(got, std::string("fn t() {\n  do {\n    if (c) {\n      ") + word +
                           "\n    }\n    a\n  }\n  while (false)\n}\n");
    }
}

std::unique_ptr<HirFor> forLoop(HirStmtPtr init, HirExprPtr cond, HirBlockPtr body) {
    auto l = std::make_unique<HirFor>();
    l->init = std::move(init);
    l->cond = std::move(cond);
    l->body = std::move(body);
    return l;
}

// Both declarations of i are initialised by a call, so they survive the removal of unread
// declarations even after the loop body that read the first one is gone. Without the inner block
// two variables i would share one scope.
TEST(HirOpt, ForWithFalseConditionKeepsInitScope) {
    // The init's declaration stays inside a scope of its own.
    EXPECT_EQ(optimized(block(forLoop(hVarDecl("i", i64(), f()), hBool(false, boolean()), block(use("i"))),
                              hVarDecl("i", i64(), f()), use("i"))),
              "fn t() {\n  {\n    var i: int<64> = ?()\n  }\n  var i: int<64> = ?()\n  i\n}\n");
    // An init that is an assignment declares nothing, so it stays as a plain statement with no
    // block. The condition 1 < 0 has to fold first.
    EXPECT_EQ(optimized(block(forLoop(hExpr(hAssign(hVar("i", i64()), intLit(0), i64())),
                                      bin(BinOp::Lt, intLit(1), intLit(0), boolean()), block()))),
              "fn t() {\n  i = 0\n}\n");
    EXPECT_EQ(optimized(block(forLoop(nullptr, hBool(false, boolean()), block(use("a"))))), "fn t() {\n}\n");
    // No condition means an endless loop, not a false one, so the loop stays.
    EXPECT_EQ(optimized(block(forLoop(nullptr, nullptr, block(std::make_unique<HirBreak>())))),
              "fn t() {\n  for (; ; ) {\n    break\n  }\n}\n");
}

TEST(HirOpt, PrunesInsideSpawnBodies) {
    auto s = std::make_unique<HirSpawnExpr>();
    // Pruning and folding both reach the body of a spawn expression: the dead if goes and 1 + 1
    // becomes 2.
    s->body = block(ifStmt(hBool(false, boolean()), block(use("a"))), ret(bin(BinOp::Add, intLit(1), intLit(1))));
    EXPECT_EQ(optimized(block(hExpr(std::move(s)))), "fn t() {\n  spawn { return 2\n }\n}\n");
}

HirStmtPtr decl(const char* name, const Type& t, HirExprPtr init) { return hVarDecl(name, t, std::move(init)); }

TEST(HirOpt, RemovesDeadDeclarations) {
    // An atomic variable stays though nothing reads it, and so do mu and xs, which have no
    // initialiser, because of their types.
    auto atomic = hVarDecl("at", i64(), intLit(0));
    atomic->isAtomic = true;
    // A name in the capture list counts as read, so cap stays. lambdaReads has its use in the body
    // alone, and inner is gone from the expected text.
    auto lambdaCaptures = std::make_unique<HirLambda>();
    lambdaCaptures->captures.push_back({"cap", i64()});
    lambdaCaptures->body = block(use("cap"));
    auto lambdaReads = std::make_unique<HirLambda>();
    lambdaReads->body = block(use("inner"));
    auto indirect = std::make_unique<HirCall>();
    indirect->callKind = HirCallKind::Indirect;
    indirect->callee = hVar("fnv", i64());
    auto tuple = std::make_unique<HirTupleLit>();
    tuple->elements.push_back(hVar("tup", i64()));
    // The sweep leaves the body of a spawn expression alone: inSpawn stays although nothing reads
    // it.
    auto spawn = std::make_unique<HirSpawnExpr>();
    spawn->body = block(decl("inSpawn", i64(), intLit(1)));

    // Being the target of an assignment is enough to keep assigned. nested goes and leaves an
    // empty block; its read of one was counted before it went, so one stays.
    std::string got = optimized(block(
        decl("one", i64(), intLit(1)), decl("called", i64(), f()), decl("mu", ty(TypeKind::Mutex), nullptr),
        decl("xs", Type::makeList(i64()), nullptr), std::move(atomic), decl("cap", i64(), intLit(1)),
        decl("inner", i64(), intLit(1)), decl("fnv", i64(), intLit(1)), decl("tup", i64(), intLit(1)),
        decl("assigned", i64(), intLit(1)), hExpr(hAssign(hVar("assigned", i64()), intLit(2), i64())),
        hExpr(std::move(lambdaCaptures)), hExpr(std::move(lambdaReads)), hExpr(std::move(indirect)),
        hExpr(std::move(tuple)), hExpr(std::move(spawn)),
        block(decl("nested", i64(), bin(BinOp::Add, hVar("one", i64()), intLit(1))))));
    // One sweep: "one" is read by a declaration that the sweep removes.
    EXPECT_EQ(got,
              "fn t() {\n"
              "  var one: int<64> = 1\n"
              "  var called: int<64> = ?()\n"
              "  var mu: mutex\n"
              "  var xs: list<int<64>>\n"
              "  var at: int<64> = 0\n"
              "  var cap: int<64> = 1\n"
              "  var fnv: int<64> = 1\n"
              "  var tup: int<64> = 1\n"
              "  var assigned: int<64> = 1\n"
              "  assigned = 2\n"
              "  lambda() => ...\n"
              "  lambda() => ...\n"
              "  ()\n"
              "  (tup)\n"
              "  spawn { var inSpawn: int<64> = 1\n }\n"
              "  {\n"
              "  }\n"
              "}\n");
}

// A debug build keeps every declaration: a debugger shows the local even
// though the program never reads it. Folding and pruning still happen.
TEST(HirOpt, KeepsUnreadDeclarationsForADebugger) {
    // The argument true below keeps unread declarations: unused stays, with 3 + 4 folded to 7,
    // while the dead if is gone.
    HirProgram p;
    p.functions.push_back(function("t", block(decl("unused", i64(), bin(BinOp::Add, intLit(3), intLit(4))),
                                              ifStmt(hBool(false, boolean()), block(use("a"))))));
    hirOptimize(p, true);
    EXPECT_EQ(hirToString(p), "fn t() {\n  var unused: int<64> = 7\n}\n");
}

// Dropping a declaration must not drop a stop of the program.
TEST(HirOpt, KeepsDeclarationsThatMayStop) {
    // None of the six is read, so each stays or goes by its initialiser. q may divide by zero, z
    // does, and c may overflow under Checked, so they stay. h divides by a constant other than
    // zero, w wraps and fd divides floats, so these three cannot stop the program and go.
    std::string got = optimized(block(
        decl("q", i64(), bin(BinOp::Div, hVar("x", i64()), hVar("y", i64()))),
        decl("h", i64(), bin(BinOp::Div, hVar("x", i64()), intLit(2))),
        decl("z", i64(), bin(BinOp::Mod, hVar("x", i64()), intLit(0))),
        decl("c", i8(Checked), bin(BinOp::Add, hVar("x", i64()), intLit(1), i8(Checked))),
        decl("w", i8(Wrap), bin(BinOp::Add, hVar("x", i64()), intLit(1), i8(Wrap))),
        decl("fd", f64(), bin(BinOp::Div, hVar("x", f64()), hVar("y", f64()), f64()))));
    EXPECT_EQ(got,
              "fn t() {\n"
              "  var q: int<64> = (x / y)\n"
              "  var z: int<64> = (x % 0)\n"
              "  var c: int<8> = (x + 1)\n"
              "}\n");
}

TEST(HirOpt, SkipsFunctionsWithoutBody) {
    HirProgram p;
    // The null body must pass through folding, pruning and the sweep untouched; the function
    // prints as its bare header, with no braces and no line feed.
    p.functions.push_back(function("ext", nullptr));
    hirOptimize(p);
    EXPECT_EQ(hirToString(p), "fn ext()");
}

} // namespace
} // namespace zelk
