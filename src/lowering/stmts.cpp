// HIR lowering: statements. Most map onto one HIR statement; sequential
// foreach becomes a counted loop, destructuring reads of a temporary tuple,
// and a return under postconditions a block that checks them. Loop tests
// that need prerequisite statements re-run them every time.
#include "hir/hir_build.h"
#include "lowering/lower.h"

namespace zelk {

namespace {

std::unique_ptr<HirIf> breakUnless(HirExprPtr cond) {
    auto i = std::make_unique<HirIf>();
    i->cond = hNot(std::move(cond), hirBoolType());
    i->thenBlock = blkOfWrap(std::make_unique<HirBreak>());
    return i;
}

void append(std::vector<HirStmtPtr>& to, std::vector<HirStmtPtr>& from) {
    for (HirStmtPtr& s : from) to.push_back(std::move(s));
    from.clear();
}

// `if (!first) { pre... }` then `first = false`: statements that must run
// before every iteration but the first.
void appendAfterFirst(std::vector<HirStmtPtr>& to, const std::string& first, std::vector<HirStmtPtr> pre) {
    auto i = std::make_unique<HirIf>();
    i->cond = hNot(hVar(first, hirBoolType()), hirBoolType());
    i->thenBlock = std::make_unique<HirBlock>();
    i->thenBlock->stmts = std::move(pre);
    to.push_back(std::move(i));
    to.push_back(hExpr(hAssign(hVar(first, hirBoolType()), hBool(false, hirBoolType()), hirBoolType())));
}

std::unique_ptr<HirWhile> whileTrue() {
    auto w = std::make_unique<HirWhile>();
    w->cond = hBool(true, hirBoolType());
    w->body = std::make_unique<HirBlock>();
    return w;
}

} // namespace

HirBlockPtr Lowerer::lowerBlock(BlockStmt* b) {
    auto out = std::make_unique<HirBlock>();
    StmtsGuard g(*this, &out->stmts);
    for (StmtPtr& s : b->stmts) lowerStmt(s.get());
    return out;
}

HirBlockPtr Lowerer::lowerBranch(Stmt* s) {
    auto out = std::make_unique<HirBlock>();
    StmtsGuard g(*this, &out->stmts);
    if (s) lowerStmt(s);
    return out;
}

// A spawned block or parallel branch: a block keeps its own scope.
HirBlockPtr Lowerer::lowerTaskBody(Stmt* body) {
    HirBlockPtr out =
        body && body->stmtKind() == StmtKind::Block ? lowerBlock(nodeCast<BlockStmt>(body)) : lowerBranch(body);
    out->source = body;
    return out;
}

template <class T>
void Lowerer::lowerExprStmt(Expr* e, int32_t line) {
    auto s = std::make_unique<T>();
    s->expr = lowerExpr(e);
    s->line = line;
    emit(std::move(s));
}

void Lowerer::lowerStmt(Stmt* s) {
    switch (s->stmtKind()) {
    case StmtKind::Block: emit(lowerBlock(nodeCast<BlockStmt>(s))); return;
    case StmtKind::If: lowerIf(nodeCast<IfStmt>(s)); return;
    case StmtKind::For: lowerFor(nodeCast<ForStmt>(s)); return;
    case StmtKind::While: lowerWhile(nodeCast<WhileStmt>(s)); return;
    case StmtKind::DoWhile: lowerDoWhile(nodeCast<DoWhileStmt>(s)); return;
    case StmtKind::Break: lowerBreak(nodeCast<BreakStmt>(s)); return;
    case StmtKind::Continue: lowerContinue(s->line); return;
    case StmtKind::Return: lowerReturn(nodeCast<ReturnStmt>(s)); return;
    case StmtKind::ExprStmt: lowerExprStmt<HirExprStmt>(nodeCast<ExprStmt>(s)->expr.get(), s->line); return;
    case StmtKind::VarDecl: lowerVarDecls(nodeCast<StmtVarDecl>(s)); return;
    case StmtKind::Switch: lowerSwitch(nodeCast<SwitchStmt>(s)); return;
    case StmtKind::Foreach: lowerForeach(nodeCast<ForeachStmt>(s)); return;
    case StmtKind::Panic: lowerExprStmt<HirPanic>(nodeCast<PanicStmt>(s)->expr.get(), s->line); return;
    case StmtKind::Assert: {
        auto a = std::make_unique<HirAssert>();
        a->expr = lowerExpr(nodeCast<AssertStmt>(s)->expr.get());
        a->line = s->line;
        a->HirStmt::line = s->line; // a statement of its own: debug builds trap here
        emit(std::move(a));
        return;
    }
    case StmtKind::Try: lowerTry(nodeCast<TryStmt>(s)); return;
    case StmtKind::Throw: lowerExprStmt<HirThrow>(nodeCast<ThrowStmt>(s)->expr.get(), s->line); return;
    case StmtKind::Lock: lowerLock(nodeCast<LockStmt>(s)); return;
    case StmtKind::Spawn: lowerSpawnStmt(nodeCast<SpawnStmt>(s)); return;
    case StmtKind::Parallel: lowerParallel(nodeCast<ParallelStmt>(s)); return;
    case StmtKind::Destructure: lowerDestructure(nodeCast<StmtDestructure>(s)); return;
    }
}

void Lowerer::lowerIf(IfStmt* s) {
    auto i = std::make_unique<HirIf>();
    i->line = s->line;
    i->cond = lowerExpr(s->cond.get());
    i->thenBlock = lowerBranch(s->thenStmt.get());
    if (s->elseStmt) i->elseStmt = lowerBranch(s->elseStmt.get());
    emit(std::move(i));
}

HirBlockPtr Lowerer::lowerLoopBody(Stmt* body) {
    ++loopDepth;
    HirBlockPtr b = lowerBranch(body);
    --loopDepth;
    return b;
}

// A single lowered statement is the init itself; several (an initialiser
// with prerequisites) stay together in a block that opens no scope, so the
// declared variable stays visible to the condition, step and body.
HirStmtPtr Lowerer::lowerForInit(Stmt* init) {
    if (!init) return nullptr;
    HirBlockPtr b = lowerBranch(init);
    if (b->stmts.size() == 1) return std::move(b->stmts.front());
    b->scoped = false;
    return b;
}

// for (init; cond; step) body. When the step needs prerequisites it cannot
// stay an expression of the loop: the loop becomes
//   { init; first = true; while (true) { if (!first) { step } first = false;
//     if (!cond) break; body } }
// so a continue still runs the step and the test.
void Lowerer::lowerFor(ForStmt* s) {
    ++loopDepth;
    HirStmtPtr init = lowerForInit(s->init.get());
    std::vector<HirStmtPtr> preCond, preStep;
    HirExprPtr cond = s->cond ? lowerInto(preCond, s->cond.get()) : nullptr;
    HirExprPtr step = s->step ? lowerInto(preStep, s->step.get()) : nullptr;
    HirBlockPtr body = lowerBranch(s->body.get());
    --loopDepth;
    if (preStep.empty()) {
        auto f = std::make_unique<HirFor>();
        f->line = s->line;
        f->init = std::move(init);
        f->step = std::move(step);
        if (preCond.empty()) {
            f->cond = std::move(cond);
            f->body = std::move(body);
        } else {
            f->body = std::make_unique<HirBlock>();
            append(f->body->stmts, preCond);
            f->body->stmts.push_back(breakUnless(std::move(cond)));
            f->body->stmts.push_back(std::move(body));
        }
        emit(std::move(f));
        return;
    }
    auto out = std::make_unique<HirBlock>();
    out->line = s->line;
    if (init && init->kind == HirStmtKind::Block) append(out->stmts, hirCast<HirBlock>(init.get())->stmts);
    else if (init) out->stmts.push_back(std::move(init));
    const std::string first = newTemp();
    out->stmts.push_back(hVarDecl(first, hirBoolType(), hBool(true, hirBoolType())));
    auto w = whileTrue();
    preStep.push_back(hExpr(std::move(step)));
    appendAfterFirst(w->body->stmts, first, std::move(preStep));
    if (cond) {
        append(w->body->stmts, preCond);
        w->body->stmts.push_back(breakUnless(std::move(cond)));
    }
    w->body->stmts.push_back(std::move(body));
    out->stmts.push_back(std::move(w));
    emit(std::move(out));
}

// A condition with prerequisites is tested inside the loop:
//   while (true) { pre; if (!cond) break; body }
void Lowerer::lowerWhile(WhileStmt* s) {
    std::vector<HirStmtPtr> pre;
    HirExprPtr cond = lowerInto(pre, s->cond.get());
    HirBlockPtr body = lowerLoopBody(s->body.get());
    auto w = std::make_unique<HirWhile>();
    w->line = s->line;
    if (pre.empty()) {
        w->cond = std::move(cond);
        w->body = std::move(body);
    } else {
        w->cond = hBool(true, hirBoolType());
        w->body = std::make_unique<HirBlock>();
        append(w->body->stmts, pre);
        w->body->stmts.push_back(breakUnless(std::move(cond)));
        w->body->stmts.push_back(std::move(body));
    }
    emit(std::move(w));
}

// A condition with prerequisites:
//   { first = true; while (true) { if (!first) { pre; if (!cond) break; }
//     first = false; body } }
// so a continue still reaches the test.
void Lowerer::lowerDoWhile(DoWhileStmt* s) {
    HirBlockPtr body = lowerLoopBody(s->body.get());
    std::vector<HirStmtPtr> pre;
    HirExprPtr cond = lowerInto(pre, s->cond.get());
    if (pre.empty()) {
        auto d = std::make_unique<HirDoWhile>();
        d->line = s->line;
        d->cond = std::move(cond);
        d->body = std::move(body);
        emit(std::move(d));
        return;
    }
    auto out = std::make_unique<HirBlock>();
    out->line = s->line;
    const std::string first = newTemp();
    out->stmts.push_back(hVarDecl(first, hirBoolType(), hBool(true, hirBoolType())));
    auto w = whileTrue();
    pre.push_back(breakUnless(std::move(cond)));
    appendAfterFirst(w->body->stmts, first, std::move(pre));
    w->body->stmts.push_back(std::move(body));
    out->stmts.push_back(std::move(w));
    emit(std::move(out));
}

// Jumps at a switch's own loop depth are recorded with it; the switch
// decides what they become once its cases are lowered (switch.cpp).
void Lowerer::lowerBreak(BreakStmt* s) {
    auto b = std::make_unique<HirBreak>();
    b->line = s->line;
    if (!switchDepths.empty() && switchDepths.back().loopDepth == loopDepth)
        switchDepths.back().breaks.insert(b.get());
    emit(std::move(b));
}

void Lowerer::lowerContinue(int32_t line) {
    auto c = std::make_unique<HirContinue>();
    c->line = line;
    if (!switchDepths.empty() && switchDepths.back().loopDepth == loopDepth)
        switchDepths.back().continues.insert(c.get());
    emit(std::move(c));
}

void Lowerer::lowerReturn(ReturnStmt* s) {
    Expr* value = s->value.get();
    if (!currentFunction || currentFunction->ensures.empty() || inNestedBody()) {
        auto r = std::make_unique<HirReturn>();
        r->line = s->line;
        if (value) r->value = lowerExpr(value);
        emit(std::move(r));
        return;
    }
    auto b = std::make_unique<HirBlock>();
    b->line = s->line;
    if (value) {
        auto d = std::make_unique<HirVarDecl>();
        d->name = "result";
        d->type = value->type;
        d->init = lowerExpr(value); // prerequisites before the block
        b->stmts.push_back(std::move(d));
    }
    {
        StmtsGuard g(*this, &b->stmts);
        appendAssertions(currentFunction->ensures);
    }
    auto r = std::make_unique<HirReturn>();
    if (value) r->value = hVar("result", value->type);
    b->stmts.push_back(std::move(r));
    emit(std::move(b));
}

void Lowerer::lowerVarDecls(StmtVarDecl* s) {
    for (const auto& v : s->decls) {
        auto d = std::make_unique<HirVarDecl>();
        d->line = s->line;
        d->name = v->name;
        d->type = v->type;
        d->storage = v->storage;
        d->isAtomic = v->isAtomic;
        d->ctorArg = v->ctorArg;
        if (v->init) d->init = lowerExpr(v->init.get());
        else if (v->type.kind != TypeKind::Tuple) d->init = startValue(v->type); // the back ends start a tuple
        emit(std::move(d));
    }
}

// foreach (x in c) body over a list or a fixed array:
//   { c' = c; [n = len(c')]; i = 0; for (; i < n; i += 1) { x = c'[i]; body } }
// where c'[i] is cast into the type of x when the analysis says so.
void Lowerer::lowerForeach(ForeachStmt* s) {
    if (s->isParallel) return lowerParallelForeach(s);
    const Type t = s->iterable->type;
    const bool isList = t.kind == TypeKind::List;
    const Type i64 = hirInt64Type();
    const std::string c = newTemp();
    const std::string n = isList ? newTemp() : "";
    const std::string i = newTemp();
    auto out = std::make_unique<HirBlock>();
    {
        StmtsGuard g(*this, &out->stmts);
        HirExprPtr coll = lowerExpr(s->iterable.get());
        emit(hVarDecl(c, t, std::move(coll)));
        if (isList) {
            std::vector<HirExprPtr> a;
            a.push_back(hVar(c, t));
            emit(hVarDecl(n, i64, hRuntimeCall("zelk_list_len", std::move(a), i64)));
        }
        emit(hVarDecl(i, i64, hInt(0, i64)));
        auto f = std::make_unique<HirFor>();
        HirExprPtr bound = isList ? HirExprPtr(hVar(n, i64)) : HirExprPtr(hInt(t.count, i64));
        f->cond = hBin(BinOp::Lt, hVar(i, i64), std::move(bound), hirBoolType());
        auto step = hAssign(hVar(i, i64), hInt(1, i64), i64);
        step->op = AssignOp::AddAssign;
        f->step = std::move(step);
        f->body = std::make_unique<HirBlock>();
        {
            StmtsGuard gb(*this, &f->body->stmts);
            auto elem = std::make_unique<HirIndex>();
            elem->type = s->castsItem ? *t.elem : s->varType;
            elem->index = hVar(i, i64);
            if (isList) {
                std::vector<HirExprPtr> a;
                a.push_back(hVar(c, t));
                elem->object = hRuntimeCall("zelk_list_data", std::move(a), hirPtrType());
                elem->isRawBuffer = true;
            } else {
                elem->object = hVar(c, t);
            }
            emit(hVarDecl(s->varName, s->varType, castItem(s, std::move(elem))));
            ++loopDepth;
            lowerStmt(s->body.get());
            --loopDepth;
        }
        emit(std::move(f));
    }
    emit(std::move(out));
}

// An element of a foreach as its variable takes it.
HirExprPtr Lowerer::castItem(const ForeachStmt* s, HirExprPtr item) {
    if (!s->castsItem) return item;
    auto c = std::make_unique<HirCast>();
    c->type = s->varType;
    c->target = s->varType;
    c->operand = std::move(item);
    return c;
}

// The parts declare the element under a temporary when it is cast: the
// body then starts by declaring the variable from it.
void Lowerer::lowerParallelForeach(ForeachStmt* s) {
    auto p = std::make_unique<HirParallelForeach>();
    const Type item = s->castsItem ? *s->iterable->type.elem : s->varType;
    p->varName = s->castsItem ? newTemp() : s->varName;
    p->elemType = item;
    p->batch = s->batchSize;
    p->iterable = lowerExpr(s->iterable.get());
    NestedBodyGuard g(*this, taskDepth, hirVoidType());
    p->body = lowerLoopBody(s->body.get());
    p->body->source = s->body.get();
    if (s->castsItem)
        p->body->stmts.insert(p->body->stmts.begin(), hVarDecl(s->varName, s->varType, castItem(s, hVar(p->varName, item))));
    emit(std::move(p));
}

void Lowerer::lowerTry(TryStmt* s) {
    auto t = std::make_unique<HirTry>();
    t->line = s->line;
    t->tryBlock = lowerBranch(s->tryBody.get());
    t->hasCatch = s->hasCatch;
    t->catchType = s->catchType;
    t->catchVar = s->catchName;
    if (s->catchBody) t->catchBlock = lowerBranch(s->catchBody.get());
    emit(std::move(t));
}

void Lowerer::lowerLock(LockStmt* s) {
    auto l = std::make_unique<HirLock>();
    l->line = s->line;
    l->expr = lowerExpr(s->target.get());
    Stmt* body = s->body.get();
    l->body = body && body->stmtKind() == StmtKind::Block ? lowerBlock(nodeCast<BlockStmt>(body))
                                                          : lowerBranch(body);
    emit(std::move(l));
}

void Lowerer::lowerSpawnStmt(SpawnStmt* s) {
    auto sp = std::make_unique<HirSpawn>();
    sp->line = s->line;
    sp->captures = s->captures;
    NestedBodyGuard g(*this, taskDepth, hirVoidType());
    sp->block = lowerTaskBody(s->body.get());
    emit(std::move(sp));
}

void Lowerer::lowerParallel(ParallelStmt* s) {
    auto p = std::make_unique<HirParallel>();
    p->line = s->line;
    p->deterministic = s->deterministic;
    p->captures = s->branchCaptures;
    NestedBodyGuard g(*this, taskDepth, hirVoidType());
    for (StmtPtr& b : s->branches) {
        p->branches.push_back(lowerBranch(b.get()));
        p->branches.back()->source = b.get();
    }
    emit(std::move(p));
}

// var (a, b) = e  =>  t = e; a = t.[0]; b = t.[8]
void Lowerer::lowerDestructure(StmtDestructure* s) {
    if (s->type.kind != TypeKind::Tuple) return;
    auto tup = std::make_unique<HirVarDecl>();
    tup->line = s->line;
    const std::string t = newTemp();
    tup->name = t;
    tup->type = s->type;
    tup->init = lowerExpr(s->init.get());
    emit(std::move(tup));
    for (size_t j = 0; j < s->names.size() && j < s->type.elems.size(); ++j) {
        const Type& et = s->type.elems[j];
        auto m = std::make_unique<HirMember>();
        m->type = et;
        m->object = hVar(t, s->type);
        m->index = static_cast<int32_t>(8 * j);
        auto d = std::make_unique<HirVarDecl>();
        d->line = s->line;
        d->name = s->names[j];
        d->type = et;
        d->init = std::move(m);
        emit(std::move(d));
    }
}

} // namespace zelk
