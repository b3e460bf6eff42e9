// The HIR optimiser's driver: per function body, passes of folding and
// pruning (at most four, repeated only while pruning changed something),
// then one sweep that drops unread declarations whose initialiser has no
// effect. Takes the lowered HirProgram and rewrites it in place.
#include "hir/hirOpt.h"

#include <string_view>
#include <unordered_set>

#include "hir/hirOpt_internal.h"
#include "hir/hir_build.h"
#include "hir/hir_walk.h"
#include "support/stack_room.h"

namespace zelk {

namespace hiropt {

namespace {

constexpr int kMaxPasses = 4;

// Views into the names of the function being optimised; the statements the
// dead-code pass drops stay alive until it ends, so no view dangles.
using NameSet = std::unordered_set<std::string_view>;

HirStmtPtr simplifyStmt(HirStmtPtr s, bool& changed);

void simplifyBlock(HirBlock* b, bool& changed) {
    if (b) simplifyList(b->stmts, changed);
}

// A break or continue that leaves the loop whose body holds `s`: nested
// loops own theirs, and task bodies are never left that way.
bool jumpsOut(const HirStmt* s) {
    if (!s) return false;
    switch (s->kind) {
    case HirStmtKind::Break:
    case HirStmtKind::Continue:
        return true;
    case HirStmtKind::Block:
        for (const HirStmtPtr& c : hirCast<HirBlock>(s)->stmts)
            if (jumpsOut(c.get())) return true;
        return false;
    case HirStmtKind::If: {
        auto* i = hirCast<HirIf>(s);
        return jumpsOut(i->thenBlock.get()) || jumpsOut(i->elseStmt.get());
    }
    case HirStmtKind::Try: {
        auto* t = hirCast<HirTry>(s);
        return jumpsOut(t->tryBlock.get()) || jumpsOut(t->catchBlock.get());
    }
    case HirStmtKind::Lock: return jumpsOut(hirCast<HirLock>(s)->body.get());
    case HirStmtKind::For: return jumpsOut(hirCast<HirFor>(s)->init.get());
    case HirStmtKind::VarDecl:
    case HirStmtKind::ExprStmt:
    case HirStmtKind::Return:
    case HirStmtKind::While:
    case HirStmtKind::DoWhile:
    case HirStmtKind::Panic:
    case HirStmtKind::Assert:
    case HirStmtKind::Throw:
    case HirStmtKind::Spawn:
    case HirStmtKind::Parallel:
    case HirStmtKind::ParallelForeach:
        return false;
    }
    return false;
}

HirStmtPtr simplifyIf(std::unique_ptr<HirIf> s, bool& changed) {
    foldExpr(s->cond);
    // The statement taking the if's place is simplified in the next pass.
    if (literallyTrue(s->cond.get())) {
        changed = true;
        return std::move(s->thenBlock);
    }
    if (literallyFalse(s->cond.get())) {
        changed = true;
        return std::move(s->elseStmt);
    }
    simplifyBlock(s->thenBlock.get(), changed);
    if (s->elseStmt && s->elseStmt->kind == HirStmtKind::If)
        s->elseStmt = simplifyStmt(std::move(s->elseStmt), changed);
    else if (s->elseStmt && s->elseStmt->kind == HirStmtKind::Block)
        simplifyBlock(hirCast<HirBlock>(s->elseStmt.get()), changed);
    return s;
}

HirStmtPtr simplifyWhile(std::unique_ptr<HirWhile> s, bool& changed) {
    foldExpr(s->cond);
    if (literallyFalse(s->cond.get())) {
        changed = true;
        return nullptr;
    }
    simplifyBlock(s->body.get(), changed);
    return s;
}

// A do-while with a false condition runs its body once. When the body
// leaves the loop itself (break or continue of this loop), the loop stays:
// outside it those statements would have nothing to leave.
HirStmtPtr simplifyDoWhile(std::unique_ptr<HirDoWhile> s, bool& changed) {
    foldExpr(s->cond);
    simplifyBlock(s->body.get(), changed);
    if (!literallyFalse(s->cond.get()) || jumpsOut(s->body.get())) return s;
    changed = true;
    return std::move(s->body);
}

// A for loop with a false condition runs only its init. A declaring init
// keeps a scope of its own, so its names do not leak into the enclosing
// block, where they could clash with later declarations.
HirStmtPtr simplifyFor(std::unique_ptr<HirFor> s, bool& changed) {
    foldExpr(s->cond);
    if (!s->cond || !literallyFalse(s->cond.get())) {
        simplifyBlock(s->body.get(), changed);
        return s;
    }
    changed = true;
    HirStmtPtr init = std::move(s->init);
    if (!init || init->kind == HirStmtKind::ExprStmt) return init;
    if (init->kind == HirStmtKind::Block) {
        hirCast<HirBlock>(init.get())->scoped = true;
        return init;
    }
    return blkOfWrap(std::move(init));
}

template <class T>
std::unique_ptr<T> take(HirStmtPtr& s) {
    return std::unique_ptr<T>(hirCast<T>(s.release()));
}

HirStmtPtr simplifyStmt(HirStmtPtr s, bool& changed) {
    if (!s) return s;
    HirStmt* p = s.get();
    switch (p->kind) {
    case HirStmtKind::Block: simplifyBlock(hirCast<HirBlock>(p), changed); return s;
    case HirStmtKind::VarDecl: foldExpr(hirCast<HirVarDecl>(p)->init); return s;
    case HirStmtKind::ExprStmt: foldExpr(hirCast<HirExprStmt>(p)->expr); return s;
    case HirStmtKind::Return: foldExpr(hirCast<HirReturn>(p)->value); return s;
    case HirStmtKind::Panic: foldExpr(hirCast<HirPanic>(p)->expr); return s;
    case HirStmtKind::Assert: foldExpr(hirCast<HirAssert>(p)->expr); return s;
    case HirStmtKind::Throw: foldExpr(hirCast<HirThrow>(p)->expr); return s;
    case HirStmtKind::If: return simplifyIf(take<HirIf>(s), changed);
    case HirStmtKind::While: return simplifyWhile(take<HirWhile>(s), changed);
    case HirStmtKind::DoWhile: return simplifyDoWhile(take<HirDoWhile>(s), changed);
    case HirStmtKind::For: return simplifyFor(take<HirFor>(s), changed);
    case HirStmtKind::Try: {
        auto* t = hirCast<HirTry>(p);
        simplifyBlock(t->tryBlock.get(), changed);
        simplifyBlock(t->catchBlock.get(), changed);
        return s;
    }
    case HirStmtKind::Lock: {
        auto* l = hirCast<HirLock>(p);
        foldExpr(l->expr);
        simplifyBlock(l->body.get(), changed);
        return s;
    }
    case HirStmtKind::Spawn: simplifyBlock(hirCast<HirSpawn>(p)->block.get(), changed); return s;
    case HirStmtKind::Parallel:
        for (HirBlockPtr& b : hirCast<HirParallel>(p)->branches) simplifyBlock(b.get(), changed);
        return s;
    case HirStmtKind::ParallelForeach: {
        auto* f = hirCast<HirParallelForeach>(p);
        foldExpr(f->iterable);
        simplifyBlock(f->body.get(), changed);
        return s;
    }
    case HirStmtKind::Break:
    case HirStmtKind::Continue:
        return s;
    }
    return s;
}

// ---- Dead declarations ----------------------------------------------------

bool pureExpr(const HirExpr* e);

// Arithmetic that may end the program: a checked overflow (a left shift
// among them), a division by anything but a literal that cannot trap.
// Dropping it would drop the stop.
bool mayStop(const HirBinary* b) {
    bool arith = b->op == BinOp::Add || b->op == BinOp::Sub || b->op == BinOp::Mul ||
                 b->op == BinOp::Div || b->op == BinOp::Mod || b->op == BinOp::Shl;
    if (arith && b->type.overflow == OverflowPolicy::Checked) return true;
    if (b->op != BinOp::Div && b->op != BinOp::Mod) return false;
    if (b->type.kind == TypeKind::Float) return false;
    const HirExpr* r = b->rhs.get();
    if (!r || r->kind != HirExprKind::IntLit) return true;
    int64_t v = hirCast<HirIntLit>(r)->value;
    return v == 0 || v == -1;
}

// A cast to a narrow checked integer stops the program on a value out of
// its range.
bool castMayStop(const Type& target) {
    const bool integer = target.kind == TypeKind::Int || target.kind == TypeKind::UInt;
    return integer && target.bits < 64 && target.overflow == OverflowPolicy::Checked;
}

bool pureMember(const HirMember* m) {
    if (m->isProperty || m->isListLength || m->isTaskWait || m->isCancelled ||
        m->isVariantCtor || m->isModuleRef || m->isResultValue || m->isResultError ||
        m->isOptionValue)
        return false;
    return pureExpr(m->object.get());
}

bool pureExprNode(const HirExpr* e);

// Operator chains nest as deeply as they are long.
bool pureExpr(const HirExpr* e) {
    return withStackRoom([&] { return pureExprNode(e); });
}

bool pureExprNode(const HirExpr* e) {
    if (!e) return true;
    switch (e->kind) {
    case HirExprKind::IntLit:
    case HirExprKind::FloatLit:
    case HirExprKind::StringLit:
    case HirExprKind::CharLit:
    case HirExprKind::BoolLit:
    case HirExprKind::NullLit:
    case HirExprKind::This:
    case HirExprKind::CellTag:
    case HirExprKind::LoadAt:
        return true;
    case HirExprKind::Var: return !hirCast<HirVar>(e)->isProperty;
    case HirExprKind::Member: return pureMember(hirCast<HirMember>(e));
    case HirExprKind::Binary: {
        auto* b = hirCast<HirBinary>(e);
        return !b->equalsMethod && !b->compareMethod && !mayStop(b) && pureExpr(b->lhs.get()) &&
               pureExpr(b->rhs.get());
    }
    case HirExprKind::Unary: {
        auto* u = hirCast<HirUnary>(e);
        if (u->op == UnaryOp::Neg && u->type.overflow == OverflowPolicy::Checked) return false;
        bool plain = u->op == UnaryOp::Neg || u->op == UnaryOp::Not || u->op == UnaryOp::BitNot;
        return plain && pureExpr(u->operand.get());
    }
    case HirExprKind::Cast: {
        auto* c = hirCast<HirCast>(e);
        return !castMayStop(c->target) && pureExpr(c->operand.get());
    }
    case HirExprKind::StructCopy: return pureExpr(hirCast<HirStructCopy>(e)->operand.get());
    case HirExprKind::Index:
    case HirExprKind::ArrayLit:
    case HirExprKind::TupleLit:
    case HirExprKind::Call:
    case HirExprKind::Assign:
    case HirExprKind::New:
    case HirExprKind::OptCtor:
    case HirExprKind::SpawnExpr:
    case HirExprKind::AwaitExpr:
    case HirExprKind::Lambda:
        return false;
    }
    return false;
}

void collectNames(const HirStmt* s, NameSet& names);

void collectNamesExprNode(const HirExpr* e, NameSet& names);

// Operator chains nest as deeply as they are long.
void collectNamesExpr(const HirExpr* e, NameSet& names) {
    withStackRoom([&] { collectNamesExprNode(e, names); });
}

void collectNamesExprNode(const HirExpr* e, NameSet& names) {
    if (!e) return;
    switch (e->kind) {
    case HirExprKind::Var: {
        auto* v = hirCast<HirVar>(e);
        if (!v->name.empty()) names.insert(v->name);
        return;
    }
    case HirExprKind::Call: {
        // A direct call's callee names a function, not a local.
        auto* c = hirCast<HirCall>(e);
        if (c->callKind == HirCallKind::Indirect) break;
        for (const HirExprPtr& x : c->args) collectNamesExpr(x.get(), names);
        return;
    }
    case HirExprKind::Lambda:
        // The body's own names are the lambda's; what it reads from here
        // comes in through its captures.
        for (const Capture& c : hirCast<HirLambda>(e)->captures)
            if (!c.name.empty()) names.insert(c.name);
        return;
    case HirExprKind::Member:
    case HirExprKind::Index:
    case HirExprKind::ArrayLit:
    case HirExprKind::TupleLit:
    case HirExprKind::Binary:
    case HirExprKind::Unary:
    case HirExprKind::Cast:
    case HirExprKind::StructCopy:
    case HirExprKind::CellTag:
    case HirExprKind::LoadAt:
    case HirExprKind::OptCtor:
    case HirExprKind::AwaitExpr:
    case HirExprKind::Assign:
    case HirExprKind::New:
    case HirExprKind::SpawnExpr:
    case HirExprKind::IntLit:
    case HirExprKind::FloatLit:
    case HirExprKind::StringLit:
    case HirExprKind::CharLit:
    case HirExprKind::BoolLit:
    case HirExprKind::NullLit:
    case HirExprKind::This:
        break;
    }
    hirChildren(
        e, [&](const HirStmt* c) { collectNames(c, names); },
        [&](const HirExpr* c) { collectNamesExpr(c, names); });
}

void collectNames(const HirStmt* s, NameSet& names) {
    hirChildren(
        s, [&](const HirStmt* c) { collectNames(c, names); },
        [&](const HirExpr* c) { collectNamesExpr(c, names); });
}

// Kinds whose declaration sets something up at run time even when unread.
bool keepsDeclaration(TypeKind k) {
    return k == TypeKind::List || k == TypeKind::Mutex || k == TypeKind::Semaphore ||
           k == TypeKind::Event || k == TypeKind::Barrier;
}

bool deadDecl(const HirStmt* s, const NameSet& used) {
    if (!s || s->kind != HirStmtKind::VarDecl) return false;
    auto* d = hirCast<HirVarDecl>(s);
    return !d->isAtomic && !keepsDeclaration(d->type.kind) && !used.count(d->name) &&
           pureExpr(d->init.get());
}

struct Dce {
    const NameSet& used;
    std::vector<HirStmtPtr> dropped; // freed once the pass is over
};

void dceStmt(HirStmt* s, Dce& dce);

void dceBlock(HirBlock* b, Dce& dce) {
    if (!b) return;
    size_t kept = 0;
    for (HirStmtPtr& s : b->stmts) {
        if (deadDecl(s.get(), dce.used))
            dce.dropped.push_back(std::move(s));
        else
            b->stmts[kept++] = std::move(s);
    }
    b->stmts.resize(kept);
    for (HirStmtPtr& s : b->stmts) dceStmt(s.get(), dce);
}

// Walks statements only: declarations inside lambda and spawn-expression
// bodies stay.
void dceStmt(HirStmt* s, Dce& dce) {
    if (!s) return;
    if (s->kind == HirStmtKind::Block) {
        dceBlock(hirCast<HirBlock>(s), dce);
        return;
    }
    hirChildren(
        // The walker hands out const nodes; the pass owns this tree.
        s, [&](const HirStmt* c) { dceStmt(const_cast<HirStmt*>(c), dce); }, [](const HirExpr*) {});
}

void optimizeFunction(HirBlock* body, bool keepLocals) {
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        bool changed = false;
        simplifyList(body->stmts, changed);
        if (!changed) break;
    }
    if (keepLocals) return;
    NameSet used;
    collectNames(body, used);
    Dce dce{used, {}};
    dceBlock(body, dce);
}

} // namespace

// Compacts in place: a pass that changes nothing allocates nothing.
void simplifyList(std::vector<HirStmtPtr>& list, bool& changed) {
    size_t kept = 0;
    for (size_t i = 0; i < list.size(); ++i)
        if (HirStmtPtr r = simplifyStmt(std::move(list[i]), changed)) list[kept++] = std::move(r);
    list.resize(kept);
}

} // namespace hiropt

void hirOptimize(HirProgram& program, bool keepLocals) {
    for (HirFunction& f : program.functions)
        if (f.body) hiropt::optimizeFunction(f.body.get(), keepLocals);
}

} // namespace zelk
