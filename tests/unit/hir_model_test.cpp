/*
 * Checks the program tree that the back ends read: the numbers and names of its kinds, the
 * defaults of fresh nodes, what the builder functions fill in, the size of an element load and the
 * release of nested bodies. Kinds are compared as plain integers, so an enumerator inserted before
 * a checked one fails a test instead of silently shifting the numbers. The nodes are built by
 * hand, with no source text parsed.
 */
#include <gtest/gtest.h>

#include "hir_test_util.h"

namespace zelk {
namespace {

using namespace hirtest;

// Kind numbers are read by both back ends.
TEST(HirModel, KindNumbers) {
    EXPECT_EQ(int(HirExprKind::Call), 11);
    EXPECT_EQ(int(HirExprKind::Lambda), 23);
    EXPECT_EQ(int(HirStmtKind::For), 7);
    EXPECT_EQ(int(HirStmtKind::ParallelForeach), 17);
    EXPECT_EQ(int(HirCallKind::Runtime), 26);
    EXPECT_EQ(int(HirCallKind::Indirect), 38);
    EXPECT_EQ(int(SyncOp::BarrierWait), 8);
    EXPECT_EQ(HirLoadAt().kind, HirExprKind::LoadAt);
    EXPECT_EQ(HirParallel().kind, HirStmtKind::Parallel);
    EXPECT_STREQ(hirExprKindName(HirExprKind::CellTag), "CellTag");
    EXPECT_STREQ(hirStmtKindName(HirStmtKind::DoWhile), "DoWhile");
    EXPECT_STREQ(hirCallKindName(HirCallKind::MapPut), "MapPut");
    EXPECT_EQ(int(HirExprKind::StructCopy), 24);
    // One past StructCopy, which is 24: a number without a kind must give "?". A new kind numbered
    // 25 has to change this line.
    EXPECT_STREQ(hirExprKindName(static_cast<HirExprKind>(25)), "?");
    EXPECT_STREQ(syncOpText(static_cast<SyncOp>(9)), "?");
}

TEST(HirModel, Defaults) {
    HirCall c;
    EXPECT_EQ(c.variantIndex, -1);
    EXPECT_EQ(c.callKind, HirCallKind::User);
    EXPECT_EQ(c.syncOp, SyncOp::None);
    EXPECT_EQ(c.type.kind, TypeKind::Unresolved);
    HirMember m;
    EXPECT_EQ(m.index, -1);
    EXPECT_EQ(m.variantIndex, -1);
    EXPECT_EQ(HirNew().capacity, 16);
    EXPECT_EQ(HirVarDecl().storage, StoragePolicy::Stack);
    EXPECT_TRUE(HirBlock().scoped);
    EXPECT_EQ(HirReturn().line, 0);
    // An assertion carries its own line; its statement line stays 0.
    HirAssert a;
    // HirAssert's own line hides the one in HirStmt, so it takes the cast below to reach the base
    // member.
    a.line = 7;
    EXPECT_EQ(static_cast<HirStmt&>(a).line, 0);
}

TEST(HirModel, Builders) {
    Type arr = ty(TypeKind::Array);
    arr.elem = makeTypeRef(i64());
    arr.count = 3;
    EXPECT_FALSE(hVarDecl("a", arr, nullptr)->isTemp);
    auto d = hVarDecl("__h1", i32(), hInt(0, i32()));
    EXPECT_TRUE(d->isTemp);
    EXPECT_EQ(d->storage, StoragePolicy::Stack);
    EXPECT_EQ(d->ctorArg, 0);

    // The zero value: a typed null for reference kinds, an integer for char.
    for (TypeKind k : {TypeKind::String, TypeKind::Class, TypeKind::List, TypeKind::Option,
                       TypeKind::Void}) {
        // The literal keeps the type asked for, so the null is typed even for void.
        HirExprPtr z = hDefaultValue(ty(k));
        EXPECT_EQ(z->kind, HirExprKind::NullLit);
        EXPECT_EQ(z->type.kind, k);
    }
    HirExprPtr c = hDefaultValue(hirCharType());
    // ASSERT, because the next line dereferences the result of the cast.
    ASSERT_EQ(c->kind, HirExprKind::IntLit);
    EXPECT_EQ(hirCast<HirIntLit>(c.get())->value, 0);
    EXPECT_EQ(hDefaultValue(f64())->kind, HirExprKind::FloatLit);
    EXPECT_EQ(hDefaultValue(boolean())->kind, HirExprKind::BoolLit);

    auto call = hRuntimeCall("zelk_list_len", {}, i64());
    EXPECT_EQ(call->callKind, HirCallKind::Runtime);
    EXPECT_EQ(call->name, "zelk_list_len");
    EXPECT_EQ(call->variantIndex, -1);
    auto v = hVar("x", i32());
    // The flags are checked before v is moved into the statement below.
    EXPECT_FALSE(v->isGlobal || v->isConst || v->isProperty || v->isThisField);
    EXPECT_EQ(v->thisFieldOffset, 0);
    auto w = blkOfWrap(hExpr(std::move(v)));
    EXPECT_TRUE(w->scoped);
    EXPECT_EQ(w->stmts.size(), 1u);
}

// An element is loaded with its own size, never a fixed word.
TEST(HirModel, LoadAtSize) {
    HirLoadAt l;
    l.type = i32();
    EXPECT_EQ(l.loadBytes(), typeSize(i32()));
    Type wide = ty(TypeKind::Int, 128);
    l.type = wide;
    // 128 bits are 16 bytes, twice a 64-bit word.
    EXPECT_EQ(l.loadBytes(), 16);
}

// Every nested body is owned once: the sanitizer build reports a leak or a
// double free if not.
TEST(HirModel, DestroysNestedBodies) {
    // The tree is built from the inside out, as each owner takes its body by move: a lambda in a
    // spawn expression, in a spawn, in a branch of a parallel statement.
    auto lambda = std::make_unique<HirLambda>();
    lambda->body = block(ret(intLit(1)));
    auto spawnExpr = std::make_unique<HirSpawnExpr>();
    spawnExpr->body = block(hExpr(std::move(lambda)));
    auto spawn = std::make_unique<HirSpawn>();
    spawn->block = block(hExpr(std::move(spawnExpr)));
    auto par = std::make_unique<HirParallel>();
    par->branches.push_back(block(std::move(spawn)));
    par->branches.push_back(block());
    HirProgram p;
    p.functions.push_back(function("f", block(std::move(par))));
    // Has no body, so the destructor meets a null one as well.
    p.functions.push_back(function("g", nullptr));
    p.declsByName["f"] = nullptr;
    EXPECT_EQ(p.functions.size(), 2u);
}

} // namespace
} // namespace zelk
