/*
 * Pins down the parts of the syntax tree that other code may take for granted: enum numbers,
 * printed names, the values a fresh node starts with, and ownership. The first three tests only
 * build default nodes and compare fields. The last assembles a whole program from the leaves up,
 * moving each finished child into its parent, then destroys it through a base pointer. That test
 * makes no comparison of its own, so it relies on a sanitized build to notice a leak or a double
 * free.
 */
#include <gtest/gtest.h>

#include "syntax/ast.h"

namespace zelk {
namespace {

// Kind numbers are stored in the tree and read by every later stage.
TEST(Ast, KindNumbers) {
    // The listed enumerators are samples. Inserting a new one ahead of any of them shifts its
    // number and fails here, while one added after them goes unnoticed.
    EXPECT_EQ(static_cast<int>(ExprKind::Call), 13);
    EXPECT_EQ(static_cast<int>(ExprKind::Lambda), 27);
    EXPECT_EQ(static_cast<int>(StmtKind::VarDecl), 9);
    EXPECT_EQ(static_cast<int>(StmtKind::Destructure), 19);
    EXPECT_EQ(static_cast<int>(DeclKind::Reflect), 9);
    EXPECT_EQ(static_cast<int>(PatternKind::List), 7);
    EXPECT_EQ(static_cast<int>(BinOp::Shr), 17);
    EXPECT_EQ(static_cast<int>(UnaryOp::PostDec), 6);
    EXPECT_EQ(static_cast<int>(AssignOp::ModAssign), 5);
    // A node's constructor has to set its kind. Numbers are unique only within a family: 19 is
    // both a NewExpr and a StmtDestructure, so a kind means nothing without knowing whether the
    // node is an expression, a statement or a declaration.
    EXPECT_EQ(NewExpr().kind, 19);
    EXPECT_EQ(StmtDestructure().kind, 19);
    EXPECT_EQ(ReflectDecl().kind, 9);
    EXPECT_EQ(Program().kind, 0);
    EXPECT_STREQ(exprKindName(ExprKind::OptCtor), "OptCtor");
    EXPECT_STREQ(binOpText(BinOp::Or), "||");
    EXPECT_STREQ(unaryOpText(UnaryOp::PostInc), "++");
}

TEST(Ast, ExpressionDefaults) {
    IdentExpr id;
    EXPECT_EQ(id.symbolKind, 0);
    // The -1 defaults stand apart from 0, which could be a real offset or index.
    EXPECT_EQ(id.thisFieldOffset, -1);
    EXPECT_EQ(id.type.kind, TypeKind::Unresolved);
    EXPECT_EQ(id.line, 0);
    MemberExpr m;
    EXPECT_EQ(m.index, -1);
    EXPECT_EQ(m.variantIndex, -1);
    CallExpr c;
    EXPECT_EQ(c.builtinIndex, -1);
    EXPECT_EQ(c.variantIndex, -1);
    EXPECT_EQ(c.syncOp, 0);
    NewExpr n;
    EXPECT_EQ(n.channelCapacity, 16);
    EXPECT_EQ(n.ctorDecl, nullptr);
    EXPECT_TRUE(OptMemberExpr().isField);
}

TEST(Ast, DeclarationDefaults) {
    FunctionDecl f;
    EXPECT_EQ(f.access, Access::Public);
    EXPECT_TRUE(f.captures.empty());
    EXPECT_TRUE(f.valueArgs.empty());
    // The flags are joined into one expectation, so a failure says that some flag starts out true
    // but not which one.
    EXPECT_FALSE(f.isStatic || f.isInline || f.isConstructor || f.isMethod || f.isTaskBody ||
                 f.isLambdaBody || f.isAsync || f.auxFlag2 || f.isCompiletime ||
                 f.hasReturnType || f.isEntryPoint || f.isExtern);
    EnumDecl e;
    // An enum starts with a concrete 32-bit integer type, unlike a variable, whose type starts
    // Unresolved.
    EXPECT_EQ(e.underlyingType.kind, TypeKind::Int);
    EXPECT_EQ(e.underlyingType.bits, 32);
    EXPECT_EQ(e.maxPayloadBytes, 0);
    VarDecl v;
    EXPECT_EQ(v.ctorArg, -1);
    EXPECT_EQ(v.storage, StoragePolicy::Auto);
    EXPECT_EQ(v.type.kind, TypeKind::Unresolved);
    EXPECT_TRUE(Program().moduleName.empty());
}

// Builds a node that is already placed on a source line. T needs a default constructor and a line
// member.
template <class T>
std::unique_ptr<T> at(int line) {
    auto n = std::make_unique<T>();
    n->line = line;
    return n;
}

// A program with every kind of owner (class members, nested enum payloads,
// match arms, switch cases, parallel branches) is released exactly once:
// the sanitized build reports a leak or a double free.
TEST(Ast, ProgramOwnsItsTree) {
    // Each local pointer is null once moved, so a node must be filled in before it is handed to
    // its parent.
    auto prog = std::make_unique<Program>();
    auto cls = at<ClassDecl>(1);
    auto field = at<VarDecl>(2);
    field->init = at<IntLitExpr>(2);
    cls->fields.push_back(std::move(field));
    auto prop = at<PropertyDecl>(3);
    prop->getter = at<BlockStmt>(3);
    cls->properties.push_back(std::move(prop));
    auto en = at<EnumDecl>(4);
    EnumEntry entry;
    entry.hasPayload = true;
    entry.payload.push_back(EnumParam{});
    en->entries.push_back(std::move(entry));
    cls->nestedEnums.push_back(std::move(en));

    auto method = at<FunctionDecl>(5);
    auto body = at<BlockStmt>(5);
    auto match = at<MatchExpr>(6);
    MatchArm arm;
    arm.pattern = std::make_unique<Pattern>();
    arm.pattern->kind = PatternKind::Variant;
    arm.pattern->subpatterns.push_back(std::make_unique<Pattern>());
    arm.guard = at<BoolLitExpr>(6);
    arm.bodyStmts.push_back(at<BreakStmt>(6));
    match->arms.push_back(std::move(arm));
    auto es = at<ExprStmt>(6);
    es->expr = std::move(match);
    body->stmts.push_back(std::move(es));
    auto sw = at<SwitchStmt>(7);
    sw->subject = at<IdentExpr>(7);
    SwitchCase sc;
    sc.body.push_back(at<ContinueStmt>(7));
    sw->cases.push_back(std::move(sc));
    sw->defaultBody.push_back(at<BreakStmt>(7));
    body->stmts.push_back(std::move(sw));
    auto par = at<ParallelStmt>(8);
    par->branches.push_back(at<BlockStmt>(8));
    // One capture list goes in for the one branch pushed above.
    par->branchCaptures.push_back({Capture{"x", Type()}});
    body->stmts.push_back(std::move(par));
    method->body = std::move(body);
    auto param = std::make_unique<Param>();
    param->defaultValue = at<NullLitExpr>(5);
    method->params.push_back(std::move(param));
    cls->methods.push_back(std::move(method));
    prog->decls.push_back(std::move(cls));

    std::unique_ptr<Node> root = std::move(prog);
    root.reset(); // through the base: the virtual destructor frees everything
    // Reaching this point is the whole result in a build without sanitizers.
    SUCCEED();
}

} // namespace
} // namespace zelk
