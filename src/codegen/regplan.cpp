// Which locals of a function live in callee-saved registers: before the body
// is emitted, every name is weighed by its uses (a use inside a loop counts
// eight times one outside it, per level), and the heaviest eligible names get
// %rbx, %r13, %r14, %r15 (words and object references) or %xmm6-%xmm15
// (floats) for the whole function. A name that hides another of its name in scope stays in memory.
// The weighing walks either tree: the HIR of a function or its syntax tree.
#include "codegen/codegen.h"

#include "hir/hir_walk.h"

#include <algorithm>

namespace zelk {

namespace {

bool wordEligible(const Type& t);

struct Weigher {
    std::map<std::string, double> weight;
    std::map<std::string, Type> declared;
    std::set<std::string> twice; // shadowed, declared with another class, or kept in memory
    std::vector<std::set<std::string>> active{1};
    bool hasTry = false;

    static double scale(int depth) {
        double w = 1;
        for (int i = 0; i < depth && i < 6; ++i) w *= 8;
        return w;
    }

    // Declarations of one name in scopes that never overlap share its
    // register; one that hides another in scope keeps both in memory.
    void declare(const std::string& name, const Type& t) {
        for (const auto& scope : active)
            if (scope.count(name)) twice.insert(name);
        active.back().insert(name);
        auto [it, fresh] = declared.emplace(name, t);
        if (!fresh && (wordEligible(it->second) != wordEligible(t) ||
                       (it->second.kind == TypeKind::Class) != (t.kind == TypeKind::Class) ||
                       (it->second.kind == TypeKind::Float) != (t.kind == TypeKind::Float)))
            twice.insert(name);
    }

    void scoped(const HirStmt* s, int depth) {
        active.emplace_back();
        stmt(s, depth);
        active.pop_back();
    }

    void stmt(const HirStmt* s, int depth) {
        switch (s->kind) {
        case HirStmtKind::Block: {
            auto* b = static_cast<const HirBlock*>(s);
            if (b->scoped) active.emplace_back();
            for (const HirStmtPtr& x : b->stmts) stmt(x.get(), depth);
            if (b->scoped) active.pop_back();
            return;
        }
        case HirStmtKind::VarDecl: {
            auto* d = static_cast<const HirVarDecl*>(s);
            declare(d->name, d->type);
            weight[d->name] += scale(depth);
            break;
        }
        case HirStmtKind::Try:
            stmt(static_cast<const HirTry*>(s)->tryBlock.get(), depth);
            active.emplace_back();
            declare(static_cast<const HirTry*>(s)->catchVar, static_cast<const HirTry*>(s)->catchType);
            if (auto* c = static_cast<const HirTry*>(s)->catchBlock.get()) scoped(c, depth);
            active.pop_back();
            return;
        // Bodies of tasks are functions of their own.
        case HirStmtKind::Spawn:
        case HirStmtKind::Parallel:
        case HirStmtKind::ParallelForeach:
            return;
        default:
            break;
        }
        // A loop's condition, step and body run once per iteration; every
        // statement below one of these opens a scope of its own.
        const bool loop = s->kind == HirStmtKind::While || s->kind == HirStmtKind::DoWhile ||
                          s->kind == HirStmtKind::For;
        const bool opens = loop || s->kind == HirStmtKind::If || s->kind == HirStmtKind::Lock;
        if (s->kind == HirStmtKind::For) active.emplace_back();
        const HirStmt* forInit = s->kind == HirStmtKind::For ? static_cast<const HirFor*>(s)->init.get() : nullptr;
        hirChildren(
            s,
            [&](const HirStmt* c) {
                if (c == forInit) stmt(c, depth);
                else if (opens) scoped(c, loop ? depth + 1 : depth);
                else stmt(c, depth);
            },
            [&](const HirExpr* c) { expr(c, loop ? depth + 1 : depth); });
        if (s->kind == HirStmtKind::For) active.pop_back();
    }

    void expr(const HirExpr* e, int depth) {
        if (stack_room::low()) return withStackRoom([&] { expr(e, depth); }); // chains nest deeply
        if (e->kind == HirExprKind::Var) weight[static_cast<const HirVar*>(e)->name] += scale(depth);
        if (e->kind == HirExprKind::Lambda || e->kind == HirExprKind::SpawnExpr) return;
        hirChildren(e, [&](const HirStmt* c) { stmt(c, depth); }, [&](const HirExpr* c) { expr(c, depth); });
    }

    // ---- the syntax tree ----
    // Every block, body and case opens a scope, as its emitter does. Only
    // scalars and object references declared by a variable statement or
    // passed by value take a register there; every other name is declared for the shadowing test
    // and kept in memory.

    void inMemory(const std::string& name, const Type& t) {
        declare(name, t);
        twice.insert(name);
    }

    void captured(const std::vector<Capture>& captures) {
        for (const Capture& c : captures) twice.insert(c.name);
    }

    void astScoped(const Stmt* s, int depth) {
        if (!s) return;
        active.emplace_back();
        astStmt(s, depth);
        active.pop_back();
    }

    void astStmts(const std::vector<StmtPtr>& stmts, int depth) {
        active.emplace_back();
        for (const StmtPtr& x : stmts) astStmt(x.get(), depth);
        active.pop_back();
    }

    void astStmt(const Stmt* s, int depth) {
        if (!s) return;
        if (stack_room::low()) return withStackRoom([&] { astStmt(s, depth); });
        switch (s->stmtKind()) {
        case StmtKind::Block: astStmts(nodeCast<BlockStmt>(s)->stmts, depth); return;
        case StmtKind::If: {
            auto* i = nodeCast<IfStmt>(s);
            astExpr(i->cond.get(), depth);
            astScoped(i->thenStmt.get(), depth);
            astScoped(i->elseStmt.get(), depth);
            return;
        }
        case StmtKind::For: {
            auto* f = nodeCast<ForStmt>(s);
            active.emplace_back();
            astStmt(f->init.get(), depth);
            astExpr(f->cond.get(), depth + 1);
            astExpr(f->step.get(), depth + 1);
            astScoped(f->body.get(), depth + 1);
            active.pop_back();
            return;
        }
        case StmtKind::While:
            astExpr(nodeCast<WhileStmt>(s)->cond.get(), depth + 1);
            astScoped(nodeCast<WhileStmt>(s)->body.get(), depth + 1);
            return;
        case StmtKind::DoWhile:
            astExpr(nodeCast<DoWhileStmt>(s)->cond.get(), depth + 1);
            astScoped(nodeCast<DoWhileStmt>(s)->body.get(), depth + 1);
            return;
        case StmtKind::Break:
        case StmtKind::Continue:
            return;
        case StmtKind::Return: astExpr(nodeCast<ReturnStmt>(s)->value.get(), depth); return;
        case StmtKind::ExprStmt: astExpr(nodeCast<ExprStmt>(s)->expr.get(), depth); return;
        case StmtKind::Panic: astExpr(nodeCast<PanicStmt>(s)->expr.get(), depth); return;
        case StmtKind::Assert: astExpr(nodeCast<AssertStmt>(s)->expr.get(), depth); return;
        case StmtKind::Throw: astExpr(nodeCast<ThrowStmt>(s)->expr.get(), depth); return;
        case StmtKind::VarDecl:
            for (const auto& d : nodeCast<StmtVarDecl>(s)->decls) {
                astExpr(d->init.get(), depth); // the name is visible after its initialiser
                declare(d->name, d->type);
                if (!astRegisterable(d->type) || d->isAtomic ||
                    (d->storage != StoragePolicy::Auto && d->storage != StoragePolicy::Stack))
                    twice.insert(d->name);
                weight[d->name] += scale(depth);
            }
            return;
        case StmtKind::Switch: {
            auto* w = nodeCast<SwitchStmt>(s);
            astExpr(w->subject.get(), depth);
            for (const SwitchCase& c : w->cases) astStmts(c.body, depth);
            astStmts(w->defaultBody, depth);
            return;
        }
        case StmtKind::Foreach: {
            auto* f = nodeCast<ForeachStmt>(s);
            astExpr(f->iterable.get(), depth);
            if (f->isParallel) return; // its parts are functions of their own
            active.emplace_back();
            inMemory(f->varName, f->varType);
            astScoped(f->body.get(), depth + 1);
            active.pop_back();
            return;
        }
        case StmtKind::Try: {
            hasTry = true;
            auto* t = nodeCast<TryStmt>(s);
            astScoped(t->tryBody.get(), depth);
            active.emplace_back();
            inMemory(t->catchName, t->catchType);
            astScoped(t->catchBody.get(), depth);
            active.pop_back();
            return;
        }
        case StmtKind::Lock:
            astExpr(nodeCast<LockStmt>(s)->target.get(), depth);
            astScoped(nodeCast<LockStmt>(s)->body.get(), depth);
            return;
        case StmtKind::Spawn: captured(nodeCast<SpawnStmt>(s)->captures); return;
        case StmtKind::Parallel: {
            auto* p = nodeCast<ParallelStmt>(s);
            for (const auto& caps : p->branchCaptures) captured(caps);
            // Deterministic branches run in place, one after another.
            if (p->deterministic)
                for (const StmtPtr& b : p->branches) astScoped(b.get(), depth);
            return;
        }
        case StmtKind::Destructure: {
            auto* d = nodeCast<StmtDestructure>(s);
            astExpr(d->init.get(), depth);
            for (size_t j = 0; j < d->names.size(); ++j)
                inMemory(d->names[j], j < d->type.elems.size() ? d->type.elems[j] : Type());
            return;
        }
        }
    }

    void astPattern(const Pattern* p) {
        if (!p) return;
        if (!p->bindName.empty()) inMemory(p->bindName, p->type);
        if (p->hasRest && !p->restName.empty()) inMemory(p->restName, p->restType);
        for (const auto& sub : p->subpatterns) astPattern(sub.get());
    }

    // Arguments a callee receives by address stay in memory.
    void byAddress(const std::vector<ExprPtr>& args, const FunctionDecl* callee) {
        if (!callee) return;
        bool any = false;
        for (const auto& prm : callee->params) any = any || prm->isRef || prm->isOut || prm->isIn;
        if (!any) return;
        for (const ExprPtr& a : args)
            if (a && a->exprKind() == ExprKind::Ident) twice.insert(nodeCast<IdentExpr>(a.get())->name);
    }

    void astExprs(const std::vector<ExprPtr>& v, int depth) {
        for (const ExprPtr& x : v) astExpr(x.get(), depth);
    }

    void astExpr(const Expr* e, int depth) {
        if (!e) return;
        if (stack_room::low()) return withStackRoom([&] { astExpr(e, depth); }); // chains nest deeply
        switch (e->exprKind()) {
        case ExprKind::Ident: weight[nodeCast<IdentExpr>(e)->name] += scale(depth); return;
        case ExprKind::Member: astExpr(nodeCast<MemberExpr>(e)->object.get(), depth); return;
        case ExprKind::OptMember: astExpr(nodeCast<OptMemberExpr>(e)->object.get(), depth); return;
        case ExprKind::Index:
            astExpr(nodeCast<IndexExpr>(e)->object.get(), depth);
            astExpr(nodeCast<IndexExpr>(e)->index.get(), depth);
            return;
        case ExprKind::OptIndex:
            astExpr(nodeCast<OptIndexExpr>(e)->object.get(), depth);
            astExpr(nodeCast<OptIndexExpr>(e)->index.get(), depth);
            return;
        case ExprKind::ArrayLit: astExprs(nodeCast<ArrayLitExpr>(e)->elements, depth); return;
        case ExprKind::TupleLit: astExprs(nodeCast<TupleLitExpr>(e)->elements, depth); return;
        case ExprKind::Call: {
            auto* c = nodeCast<CallExpr>(e);
            if (c->isAddrOf && !c->args.empty() && c->args[0]->exprKind() == ExprKind::Ident)
                twice.insert(nodeCast<IdentExpr>(c->args[0].get())->name);
            byAddress(c->args, c->decl);
            if (c->callee && c->callee->exprKind() == ExprKind::OptMember)
                byAddress(c->args, nodeCast<OptMemberExpr>(c->callee.get())->accessor);
            astExpr(c->callee.get(), depth);
            astExprs(c->args, depth);
            return;
        }
        case ExprKind::Binary:
            astExpr(nodeCast<BinaryExpr>(e)->lhs.get(), depth);
            astExpr(nodeCast<BinaryExpr>(e)->rhs.get(), depth);
            return;
        case ExprKind::Unary: astExpr(nodeCast<UnaryExpr>(e)->operand.get(), depth); return;
        case ExprKind::Assign:
            astExpr(nodeCast<AssignExpr>(e)->target.get(), depth);
            astExpr(nodeCast<AssignExpr>(e)->value.get(), depth);
            return;
        case ExprKind::Ternary:
            astExpr(nodeCast<TernaryExpr>(e)->cond.get(), depth);
            astExpr(nodeCast<TernaryExpr>(e)->thenExpr.get(), depth);
            astExpr(nodeCast<TernaryExpr>(e)->elseExpr.get(), depth);
            return;
        case ExprKind::Cast: astExpr(nodeCast<CastExpr>(e)->operand.get(), depth); return;
        case ExprKind::Coalesce:
            astExpr(nodeCast<CoalesceExpr>(e)->lhs.get(), depth);
            astExpr(nodeCast<CoalesceExpr>(e)->rhs.get(), depth);
            return;
        case ExprKind::New: {
            auto* n = nodeCast<NewExpr>(e);
            byAddress(n->args, n->ctorDecl);
            astExprs(n->args, depth);
            astExpr(n->arraySizeExpr.get(), depth);
            return;
        }
        case ExprKind::Match: {
            auto* m = nodeCast<MatchExpr>(e);
            astExpr(m->subject.get(), depth);
            for (const MatchArm& a : m->arms) {
                active.emplace_back();
                if (a.hasBinding) inMemory(a.bindingName, a.bindingType);
                astPattern(a.pattern.get());
                astExpr(a.guard.get(), depth);
                astStmts(a.bodyStmts, depth);
                astExpr(a.bodyExpr.get(), depth);
                active.pop_back();
            }
            return;
        }
        case ExprKind::OptCtor: astExpr(nodeCast<OptCtorExpr>(e)->value.get(), depth); return;
        case ExprKind::Try: astExpr(nodeCast<TryExpr>(e)->operand.get(), depth); return;
        case ExprKind::Await: astExpr(nodeCast<AwaitExpr>(e)->operand.get(), depth); return;
        // Bodies of lambdas and spawned blocks are functions of their own.
        case ExprKind::Spawn: captured(nodeCast<SpawnExpr>(e)->captures); return;
        case ExprKind::Lambda: captured(nodeCast<LambdaExpr>(e)->captures); return;
        default: return;
        }
    }

    // The syntax-tree path keeps scalars and object references only in
    // registers.
    static bool astRegisterable(const Type& t) {
        return t.kind == TypeKind::Float || t.kind == TypeKind::Class ||
               (wordEligible(t) && t.kind != TypeKind::List && t.kind != TypeKind::Map);
    }
};

// Lists and maps are records of the C heap: the collector finds what they
// hold through their buffers, never through the variable.
bool wordEligible(const Type& t) {
    switch (t.kind) {
    case TypeKind::Int:
    case TypeKind::UInt:
        return t.bits <= 64;
    case TypeKind::Bool:
    case TypeKind::Char:
    case TypeKind::Ptr:
    case TypeKind::Enum:
    case TypeKind::List:
    case TypeKind::Map:
        return true;
    default:
        return false;
    }
}

// The heaviest eligible names of `w` get the registers of `pool` (words)
// and %xmm6-%xmm15 (floats).
std::map<std::string, std::string> assignRegisters(Weigher& w, const std::set<std::string>& addrTaken,
                                                   const Semantic& semantic, const std::vector<std::string>& pool) {
    std::map<std::string, std::string> out;
    std::vector<std::pair<double, std::string>> words, floats;
    for (const auto& [name, type] : w.declared) {
        if (w.twice.count(name) || addrTaken.count(name)) continue;
        if (type.kind == TypeKind::Enum) {
            // Cells of enums with data belong to the collector's roots.
            auto e = semantic.enums.find(type.name);
            if (e == semantic.enums.end() || e->second->hasPayloads) continue;
        }
        const double weight = w.weight[name];
        // An object reference lives in its register and its slot alike
        // (Codegen::storeSlot): the slot is what the collector reads.
        const bool reference = type.kind == TypeKind::Class && !semantic.isStructType(type);
        if (wordEligible(type) || reference) words.push_back({weight, name});
        else if (type.kind == TypeKind::Float && type.bits <= 64) floats.push_back({weight, name});
    }
    auto heaviest = [](auto& v) {
        std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    };
    heaviest(words);
    heaviest(floats);
    for (size_t i = 0; i < words.size() && i < pool.size(); ++i) out[words[i].second] = pool[i];
    for (size_t i = 0; i < floats.size() && i < 10; ++i) out[floats[i].second] = "%xmm" + std::to_string(6 + i);
    return out;
}

} // namespace

void Codegen::planRegisters(FunctionDecl* decl, const HirBlock* body) {
    plannedRegs.clear();
    // A catch must see what its try block stored: such a function keeps
    // its locals in memory.
    if (containsTry(body)) return;
    Weigher w;
    for (const auto& p : decl->params) {
        if (p->isRef || p->isOut || p->isIn) w.twice.insert(p->name);
        w.declare(p->name, p->type);
    }
    if (body) w.stmt(body, 0);
    plannedRegs = assignRegisters(w, addrTakenLocals, semantic, regPool);
}

// The plan of a function emitted from the syntax tree: its `body`, or the
// loop body of the parallel foreach part `part`.
void Codegen::planAstRegisters(FunctionDecl* decl, const Stmt* body, const ForeachStmt* part) {
    plannedRegs.clear();
    Weigher w;
    for (const auto& p : decl->params) {
        if (p->isRef || p->isOut || p->isIn || !Weigher::astRegisterable(p->type)) w.twice.insert(p->name);
        w.declare(p->name, p->type);
    }
    for (const Capture& c : decl->captures) w.inMemory(c.name, c.type);
    w.astStmt(body, 0);
    if (part) {
        w.active.emplace_back();
        w.inMemory(part->varName, part->varType);
        w.astScoped(part->body.get(), 1);
    }
    // As on the HIR path, a function with a catch keeps its locals in memory.
    if (w.hasTry) return;
    plannedRegs = assignRegisters(w, {}, semantic, regPool);
}

} // namespace zelk
