// The HIR optimiser's driver: per function body, passes of folding and
// pruning (at most four, repeated only while pruning changed something),
// then one sweep that drops unread declarations whose initialiser has no
// effect. Takes the lowered HirProgram and rewrites it in place.
#include "hirOpt.h"

#include <string_view>
#include <unordered_set>

#include "hirOpt_internal.h"
#include "hir_build.h"
#include "stack_room.h"

namespace zelk {

namespace hiropt {

namespace {

// Each pass peels one level of nesting: with five `if (true)` nested in one another, four passes
// unwrap four and the fifth stays as an ordinary if. Stopping at the cap therefore costs only
// missed pruning, never a change in meaning.
constexpr int kMaxPasses = 4;

// Views into the names of the function being optimised; the statements the
// dead-code pass drops stay alive until it ends, so no view dangles.
using NameSet = std::unordered_set<std::string_view>;

// A null result means the statement vanishes, and simplifyList then closes the gap. `changed` is
// set only when a statement is removed or replaced; folding an expression leaves it alone.
HirStmtPtr simplifyStmt(HirStmtPtr s, bool& changed);

// Edits the block's list in place and never removes the block itself, so a loop body or parallel
// branch that ends up empty is still there for its owner.
void simplifyBlock(HirBlock* b, bool& changed) {
    if (b) simplifyList(b->stmts, changed);
}

// A break or continue that leaves the loop whose body holds `s`: nested
// loops own theirs, and task bodies are never left that way.
bool jumpsOut(const HirStmt* s) {
    // An absent else or init arrives here as null and holds no jump.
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
    // The nested loop owns any break in its body, so only its init is searched.
    case HirStmtKind::For: return jumpsOut(hirCast<HirFor>(s)->init.get());
    // With no default label, a compiler that checks enum switches can point out a newly added kind
    // here. A kind that can hold a break of the enclosing loop must be searched, or
    // simplifyDoWhile would unwrap a loop that the break still needs.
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

// Consumes the if and returns what stands in its place: the then block, the else statement, or the
// if itself with its parts simplified.
HirStmtPtr simplifyIf(std::unique_ptr<HirIf> s, bool& changed) {
    foldExpr(s->cond);
    // The statement taking the if's place is simplified in the next pass.
    if (literallyTrue(s->cond.get())) {
        changed = true;
        return std::move(s->thenBlock);
    }
    if (literallyFalse(s->cond.get())) {
        changed = true;
        // Null when there is no else, so the whole if disappears.
        return std::move(s->elseStmt);
    }
    simplifyBlock(s->thenBlock.get(), changed);
    // An else-if goes through simplifyStmt because it may be replaced or vanish: `if (a) X else if
    // (false) Y else Z` becomes `if (a) X else Z`. An else block is edited in place and stays.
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
        // The condition is false at the first test, so the body never runs and nothing is left to
        // keep.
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
    // The body is simplified before jumpsOut looks at it. In `do { if (false) break; f(); } while
    // (false)` the dead break is already gone by then, so the loop can be replaced by its body.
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
    // A for without a condition loops until something leaves it, so a missing condition must not
    // be taken for a false one.
    if (!s->cond || !literallyFalse(s->cond.get())) {
        simplifyBlock(s->body.get(), changed);
        return s;
    }
    changed = true;
    HirStmtPtr init = std::move(s->init);
    // With no init the loop leaves nothing behind, and null drops it. An expression such as `x =
    // f()` declares no name and can stand in the enclosing block without a scope.
    if (!init || init->kind == HirStmtKind::ExprStmt) return init;
    if (init->kind == HirStmtKind::Block) {
        // The block held the loop's declarations; marking it scoped keeps their names inside it
        // once the loop around it is gone.
        hirCast<HirBlock>(init.get())->scoped = true;
        return init;
    }
    return blkOfWrap(std::move(init));
}

// Moves ownership from the general pointer to one of the concrete type, leaving `s` null. The
// caller must have checked the kind first, as the switch in simplifyStmt does.
template <class T>
std::unique_ptr<T> take(HirStmtPtr& s) {
    return std::unique_ptr<T>(hirCast<T>(s.release()));
}

// Dispatches on the kind. The four kinds that may be replaced or removed (If, While, DoWhile, For)
// hand over ownership through take; the others are edited through `p` and returned as the same
// object.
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

// Arithmetic that may end the program: a checked overflow, a division by
// anything but a literal that cannot trap. Dropping it would drop the stop.
bool mayStop(const HirBinary* b) {
    bool arith = b->op == BinOp::Add || b->op == BinOp::Sub || b->op == BinOp::Mul ||
                 b->op == BinOp::Div || b->op == BinOp::Mod;
    // Under the Checked policy even an addition can stop the program on overflow, so this test
    // comes before the one that lets all but division and remainder through.
    if (arith && b->type.overflow == OverflowPolicy::Checked) return true;
    if (b->op != BinOp::Div && b->op != BinOp::Mod) return false;
    // A floating-point division by zero gives an infinity or a NaN instead of trapping.
    if (b->type.kind == TypeKind::Float) return false;
    const HirExpr* r = b->rhs.get();
    // A divisor that is not a literal may turn out to be zero at run time.
    if (!r || r->kind != HirExprKind::IntLit) return true;
    int64_t v = hirCast<HirIntLit>(r)->value;
    // `x / 7` may be dropped, but `x / 0` and `x / -1` are kept: for the least 64-bit value,
    // dividing by -1 gives 9223372036854775808, one more than the signed word holds.
    return v == 0 || v == -1;
}

// A cast to a narrow checked integer stops the program on a value out of
// its range.
bool castMayStop(const Type& target) {
    const bool integer = target.kind == TypeKind::Int || target.kind == TypeKind::UInt;
    // For an unsigned target of 8 bits under Checked, 300 lies outside 0 to 255, so the cast
    // counts as a possible stop. Under another policy the same cast does not.
    return integer && target.bits < 64 && target.overflow == OverflowPolicy::Checked;
}

// Any of these flags makes the access count as an effect, whatever its object is. A plain field is
// as pure as the expression it is read from, so `a.b.c` is decided by `a` once both accesses pass.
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
    // Recursion from pureExprNode must come back through this function rather than call the node
    // version directly, so that withStackRoom is entered at every depth of the tree.
    return withStackRoom([&] { return pureExprNode(e); });
}

bool pureExprNode(const HirExpr* e) {
    // A declaration without an initialiser has nothing to evaluate, so null counts as pure.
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
        // An equals or compare method attached to the operator may run code of its own, so such a
        // comparison is kept without looking at its operands.
        return !b->equalsMethod && !b->compareMethod && !mayStop(b) && pureExpr(b->lhs.get()) &&
               pureExpr(b->rhs.get());
    }
    case HirExprKind::Unary: {
        auto* u = hirCast<HirUnary>(e);
        // Negating the least value overflows: in 8 signed bits, -(-128) would be 128, and Checked
        // stops there.
        if (u->op == UnaryOp::Neg && u->type.overflow == OverflowPolicy::Checked) return false;
        // The increments and decrements are unary operators too, but they write to their operand,
        // so they are not plain.
        bool plain = u->op == UnaryOp::Neg || u->op == UnaryOp::Not || u->op == UnaryOp::BitNot;
        return plain && pureExpr(u->operand.get());
    }
    case HirExprKind::Cast: {
        auto* c = hirCast<HirCast>(e);
        return !castMayStop(c->target) && pureExpr(c->operand.get());
    }
    // These kinds are refused without examining their operands. A Call or an Assign can act beyond
    // the value it yields, so a declaration initialised by one stays even when nobody reads it.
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
    // False is the cautious answer, since it keeps the declaration.
    return false;
}

// Needed ahead of its definition because a spawn expression holds a statement body, which makes
// the two walks call each other.
void collectNames(const HirStmt* s, NameSet& names);

void collectNamesExprNode(const HirExpr* e, NameSet& names);

// Operator chains nest as deeply as they are long.
void collectNamesExpr(const HirExpr* e, NameSet& names) {
    withStackRoom([&] { collectNamesExprNode(e, names); });
}

// Records every variable name that an expression mentions, whether read or written. Matching is by
// text and ignores scope, so a mention of one `x` keeps every unread `x` in the function; this
// errs towards keeping.
void collectNamesExprNode(const HirExpr* e, NameSet& names) {
    if (!e) return;
    switch (e->kind) {
    case HirExprKind::Var: {
        auto* v = hirCast<HirVar>(e);
        if (!v->name.empty()) names.insert(v->name);
        return;
    }
    // Only the object can mention a local; the member's own name is not recorded.
    case HirExprKind::Member: collectNamesExpr(hirCast<HirMember>(e)->object.get(), names); return;
    case HirExprKind::Index: {
        auto* x = hirCast<HirIndex>(e);
        collectNamesExpr(x->object.get(), names);
        collectNamesExpr(x->index.get(), names);
        return;
    }
    case HirExprKind::ArrayLit:
        for (const HirExprPtr& x : hirCast<HirArrayLit>(e)->elements) collectNamesExpr(x.get(), names);
        return;
    case HirExprKind::TupleLit:
        for (const HirExprPtr& x : hirCast<HirTupleLit>(e)->elements) collectNamesExpr(x.get(), names);
        return;
    case HirExprKind::Call: {
        auto* c = hirCast<HirCall>(e);
        for (const HirExprPtr& x : c->args) collectNamesExpr(x.get(), names);
        // Only an indirect call has its callee walked. For other call kinds, a local that merely
        // shares the callee's name does not count as used.
        if (c->callKind == HirCallKind::Indirect) collectNamesExpr(c->callee.get(), names);
        return;
    }
    case HirExprKind::Binary: {
        auto* b = hirCast<HirBinary>(e);
        collectNamesExpr(b->lhs.get(), names);
        collectNamesExpr(b->rhs.get(), names);
        return;
    }
    case HirExprKind::Unary: collectNamesExpr(hirCast<HirUnary>(e)->operand.get(), names); return;
    case HirExprKind::Cast: collectNamesExpr(hirCast<HirCast>(e)->operand.get(), names); return;
    case HirExprKind::CellTag: collectNamesExpr(hirCast<HirCellTag>(e)->operand.get(), names); return;
    case HirExprKind::LoadAt: collectNamesExpr(hirCast<HirLoadAt>(e)->operand.get(), names); return;
    case HirExprKind::OptCtor: collectNamesExpr(hirCast<HirOptCtor>(e)->operand.get(), names); return;
    case HirExprKind::AwaitExpr:
        collectNamesExpr(hirCast<HirAwaitExpr>(e)->operand.get(), names);
        return;
    case HirExprKind::Assign: {
        auto* a = hirCast<HirAssign>(e);
        // The target counts as a use. Otherwise the declaration of a variable that is only written
        // could be dropped while `x = 5` remained without it.
        collectNamesExpr(a->target.get(), names);
        collectNamesExpr(a->value.get(), names);
        return;
    }
    case HirExprKind::New:
        for (const HirExprPtr& x : hirCast<HirNew>(e)->args) collectNamesExpr(x.get(), names);
        return;
    case HirExprKind::SpawnExpr:
        collectNames(hirCast<HirSpawnExpr>(e)->body.get(), names);
        return;
    case HirExprKind::Lambda:
        // The lambda's body is not walked, so an outer local used inside it is kept only through
        // the capture list, which must name it.
        for (const Capture& c : hirCast<HirLambda>(e)->captures)
            if (!c.name.empty()) names.insert(c.name);
        return;
    case HirExprKind::IntLit:
    case HirExprKind::FloatLit:
    case HirExprKind::StringLit:
    case HirExprKind::CharLit:
    case HirExprKind::BoolLit:
    case HirExprKind::NullLit:
    case HirExprKind::This:
        return;
    }
}

// Gathers the names used anywhere under a statement. A new kind must be walked here before
// dceBlock can be relied on: a use that goes unrecorded makes a live declaration look dead.
void collectNames(const HirStmt* s, NameSet& names) {
    if (!s) return;
    switch (s->kind) {
    case HirStmtKind::Block:
        for (const HirStmtPtr& c : hirCast<HirBlock>(s)->stmts) collectNames(c.get(), names);
        return;
    // The declared name itself is not recorded; if it were, every declaration would count as its
    // own use and none could be dropped.
    case HirStmtKind::VarDecl: collectNamesExpr(hirCast<HirVarDecl>(s)->init.get(), names); return;
    case HirStmtKind::ExprStmt: collectNamesExpr(hirCast<HirExprStmt>(s)->expr.get(), names); return;
    case HirStmtKind::Return: collectNamesExpr(hirCast<HirReturn>(s)->value.get(), names); return;
    case HirStmtKind::Panic: collectNamesExpr(hirCast<HirPanic>(s)->expr.get(), names); return;
    case HirStmtKind::Assert: collectNamesExpr(hirCast<HirAssert>(s)->expr.get(), names); return;
    case HirStmtKind::Throw: collectNamesExpr(hirCast<HirThrow>(s)->expr.get(), names); return;
    case HirStmtKind::If: {
        auto* i = hirCast<HirIf>(s);
        collectNamesExpr(i->cond.get(), names);
        collectNames(i->thenBlock.get(), names);
        collectNames(i->elseStmt.get(), names);
        return;
    }
    case HirStmtKind::While: {
        auto* w = hirCast<HirWhile>(s);
        collectNamesExpr(w->cond.get(), names);
        collectNames(w->body.get(), names);
        return;
    }
    case HirStmtKind::DoWhile: {
        auto* w = hirCast<HirDoWhile>(s);
        collectNamesExpr(w->cond.get(), names);
        collectNames(w->body.get(), names);
        return;
    }
    case HirStmtKind::For: {
        auto* f = hirCast<HirFor>(s);
        collectNames(f->init.get(), names);
        collectNamesExpr(f->cond.get(), names);
        collectNamesExpr(f->step.get(), names);
        collectNames(f->body.get(), names);
        return;
    }
    case HirStmtKind::Try: {
        auto* t = hirCast<HirTry>(s);
        collectNames(t->tryBlock.get(), names);
        collectNames(t->catchBlock.get(), names);
        return;
    }
    case HirStmtKind::Lock: {
        auto* l = hirCast<HirLock>(s);
        collectNamesExpr(l->expr.get(), names);
        collectNames(l->body.get(), names);
        return;
    }
    case HirStmtKind::Spawn: collectNames(hirCast<HirSpawn>(s)->block.get(), names); return;
    case HirStmtKind::Parallel:
        for (const HirBlockPtr& b : hirCast<HirParallel>(s)->branches) collectNames(b.get(), names);
        return;
    case HirStmtKind::ParallelForeach: {
        auto* f = hirCast<HirParallelForeach>(s);
        collectNamesExpr(f->iterable.get(), names);
        collectNames(f->body.get(), names);
        return;
    }
    case HirStmtKind::Break:
    case HirStmtKind::Continue:
        return;
    }
}

// Kinds whose declaration sets something up at run time even when unread.
bool keepsDeclaration(TypeKind k) {
    return k == TypeKind::List || k == TypeKind::Mutex || k == TypeKind::Semaphore ||
           k == TypeKind::Event || k == TypeKind::Barrier;
}

// Dead means a plain, unread declaration whose initialiser can be skipped. An unread variable set
// to a literal qualifies; one set by a call does not. The walk over the initialiser comes last,
// after the cheaper tests.
bool deadDecl(const HirStmt* s, const NameSet& used) {
    if (!s || s->kind != HirStmtKind::VarDecl) return false;
    auto* d = hirCast<HirVarDecl>(s);
    return !d->isAtomic && !keepsDeclaration(d->type.kind) && !used.count(d->name) &&
           pureExpr(d->init.get());
}

// `used` is borrowed from optimizeFunction. When `b`, initialised with `a`, is dropped, the view
// of `a` in the set may point into that very initialiser, so freeing it at once would break later
// lookups.
struct Dce {
    const NameSet& used;
    std::vector<HirStmtPtr> dropped; // freed once the pass is over
};

void dceStmt(HirStmt* s, Dce& dce);

void dceBlock(HirBlock* b, Dce& dce) {
    if (!b) return;
    // `kept` never passes the statement being read. While nothing has been dropped, the two are
    // the same slot and the pointer is moved onto itself, which unique_ptr defines as a release
    // followed by a reset, so it keeps its statement.
    size_t kept = 0;
    for (HirStmtPtr& s : b->stmts) {
        if (deadDecl(s.get(), dce.used))
            dce.dropped.push_back(std::move(s));
        else
            b->stmts[kept++] = std::move(s);
    }
    // The tail slots have all been moved from. With three statements and the middle one dead, the
    // third moves to slot 1, `kept` is 2 and the resize discards one null pointer.
    b->stmts.resize(kept);
    // Only the survivors are descended into, once the list is settled.
    for (HirStmtPtr& s : b->stmts) dceStmt(s.get(), dce);
}

// Walks statements only: declarations inside lambda and spawn-expression
// bodies stay.
void dceStmt(HirStmt* s, Dce& dce) {
    if (!s) return;
    switch (s->kind) {
    case HirStmtKind::Block: dceBlock(hirCast<HirBlock>(s), dce); return;
    case HirStmtKind::If: {
        auto* i = hirCast<HirIf>(s);
        dceBlock(i->thenBlock.get(), dce);
        dceStmt(i->elseStmt.get(), dce);
        return;
    }
    case HirStmtKind::While: dceBlock(hirCast<HirWhile>(s)->body.get(), dce); return;
    case HirStmtKind::DoWhile: dceBlock(hirCast<HirDoWhile>(s)->body.get(), dce); return;
    case HirStmtKind::Lock: dceBlock(hirCast<HirLock>(s)->body.get(), dce); return;
    case HirStmtKind::For: {
        auto* f = hirCast<HirFor>(s);
        // A single declaration as the init stays even when unread, because removal happens only in
        // dceBlock, from a block's list. An init that is a block does lose its dead declarations.
        dceStmt(f->init.get(), dce);
        dceBlock(f->body.get(), dce);
        return;
    }
    case HirStmtKind::Try: {
        auto* t = hirCast<HirTry>(s);
        dceBlock(t->tryBlock.get(), dce);
        dceBlock(t->catchBlock.get(), dce);
        return;
    }
    case HirStmtKind::Spawn: dceBlock(hirCast<HirSpawn>(s)->block.get(), dce); return;
    case HirStmtKind::Parallel:
        for (HirBlockPtr& b : hirCast<HirParallel>(s)->branches) dceBlock(b.get(), dce);
        return;
    case HirStmtKind::ParallelForeach:
        dceBlock(hirCast<HirParallelForeach>(s)->body.get(), dce);
        return;
    case HirStmtKind::VarDecl:
    case HirStmtKind::ExprStmt:
    case HirStmtKind::Return:
    case HirStmtKind::Break:
    case HirStmtKind::Continue:
    case HirStmtKind::Panic:
    case HirStmtKind::Assert:
    case HirStmtKind::Throw:
        return;
    }
}

// `body` must not be null; hirOptimize checks that. The passes run first, so names mentioned only
// in pruned code no longer keep a declaration alive.
void optimizeFunction(HirBlock* body) {
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        bool changed = false;
        simplifyList(body->stmts, changed);
        // For `if (true) { if (false) f(); }`, the first pass leaves the outer block, the second
        // removes the inner if, and the third finds nothing to do and ends the loop.
        if (!changed) break;
    }
    NameSet used;
    // Names are gathered once, before anything is dropped. With `a = 1` and an unread `b = a`, `b`
    // goes but `a` stays, since its name was recorded from `b`.
    collectNames(body, used);
    Dce dce{used, {}};
    dceBlock(body, dce);
}

} // namespace

// Compacts in place: a pass that changes nothing allocates nothing.
void simplifyList(std::vector<HirStmtPtr>& list, bool& changed) {
    size_t kept = 0;
    // Each statement is moved out before its slot can be reused, and yields at most one in return,
    // so writing at `kept` overwrites only an emptied slot. Null results are skipped, which is how
    // removed statements leave the list.
    for (size_t i = 0; i < list.size(); ++i)
        if (HirStmtPtr r = simplifyStmt(std::move(list[i]), changed)) list[kept++] = std::move(r);
    list.resize(kept);
}

} // namespace hiropt

// Functions are handled one at a time and share no state, and those without a body are passed
// over.
void hirOptimize(HirProgram& program) {
    for (HirFunction& f : program.functions)
        if (f.body) hiropt::optimizeFunction(f.body.get());
}

} // namespace zelk
