// Which locals of a function live in callee-saved registers: before the body
// is emitted, every name is weighed by its uses (a use inside a loop counts
// eight times one outside it, per level), and the heaviest eligible names get
// %rbx, %r13, %r14, %r15 (words) or %xmm6-%xmm15 (floats) for the whole
// function. A name that hides another of its name in scope stays in memory.
#include "codegen/codegen.h"

#include <algorithm>

namespace zelk {

namespace {

bool wordEligible(const Type& t);

struct Weigher {
    std::map<std::string, double> weight;
    std::map<std::string, Type> declared;
    std::set<std::string> twice; // shadowed, or declared with another class
    std::vector<std::set<std::string>> active{1};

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
                       (it->second.kind == TypeKind::Float) != (t.kind == TypeKind::Float)))
            twice.insert(name);
    }

    void scoped(const HirStmt* s, int depth) {
        active.emplace_back();
        stmt(s, depth);
        active.pop_back();
    }

    void stmt(const HirStmt* s, int depth) {
        if (!s) return;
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
            expr(d->init.get(), depth);
            return;
        }
        case HirStmtKind::ExprStmt: expr(static_cast<const HirExprStmt*>(s)->expr.get(), depth); return;
        case HirStmtKind::Return: expr(static_cast<const HirReturn*>(s)->value.get(), depth); return;
        case HirStmtKind::Panic: expr(static_cast<const HirPanic*>(s)->expr.get(), depth); return;
        case HirStmtKind::Assert: expr(static_cast<const HirAssert*>(s)->expr.get(), depth); return;
        case HirStmtKind::Throw: expr(static_cast<const HirThrow*>(s)->expr.get(), depth); return;
        case HirStmtKind::If: {
            auto* n = static_cast<const HirIf*>(s);
            expr(n->cond.get(), depth);
            scoped(n->thenBlock.get(), depth);
            scoped(n->elseStmt.get(), depth);
            return;
        }
        case HirStmtKind::While: {
            auto* n = static_cast<const HirWhile*>(s);
            expr(n->cond.get(), depth + 1);
            scoped(n->body.get(), depth + 1);
            return;
        }
        case HirStmtKind::DoWhile: {
            auto* n = static_cast<const HirDoWhile*>(s);
            expr(n->cond.get(), depth + 1);
            scoped(n->body.get(), depth + 1);
            return;
        }
        case HirStmtKind::For: {
            auto* n = static_cast<const HirFor*>(s);
            active.emplace_back();
            stmt(n->init.get(), depth);
            expr(n->cond.get(), depth + 1);
            expr(n->step.get(), depth + 1);
            scoped(n->body.get(), depth + 1);
            active.pop_back();
            return;
        }
        case HirStmtKind::Lock: {
            auto* n = static_cast<const HirLock*>(s);
            expr(n->expr.get(), depth);
            scoped(n->body.get(), depth);
            return;
        }
        case HirStmtKind::Try: {
            auto* n = static_cast<const HirTry*>(s);
            stmt(n->tryBlock.get(), depth);
            active.emplace_back();
            declare(n->catchVar, n->catchType);
            scoped(n->catchBlock.get(), depth);
            active.pop_back();
            return;
        }
        // Bodies of tasks are functions of their own.
        case HirStmtKind::Spawn:
        case HirStmtKind::Parallel:
        case HirStmtKind::ParallelForeach:
        case HirStmtKind::Break:
        case HirStmtKind::Continue:
            return;
        }
    }

    void expr(const HirExpr* e, int depth) {
        if (!e) return;
        switch (e->kind) {
        case HirExprKind::Var:
            weight[static_cast<const HirVar*>(e)->name] += scale(depth);
            return;
        case HirExprKind::Member: expr(static_cast<const HirMember*>(e)->object.get(), depth); return;
        case HirExprKind::Index: {
            auto* n = static_cast<const HirIndex*>(e);
            expr(n->object.get(), depth);
            expr(n->index.get(), depth);
            return;
        }
        case HirExprKind::ArrayLit:
            for (const HirExprPtr& x : static_cast<const HirArrayLit*>(e)->elements) expr(x.get(), depth);
            return;
        case HirExprKind::TupleLit:
            for (const HirExprPtr& x : static_cast<const HirTupleLit*>(e)->elements) expr(x.get(), depth);
            return;
        case HirExprKind::Call: {
            auto* c = static_cast<const HirCall*>(e);
            for (const HirExprPtr& x : c->args) expr(x.get(), depth);
            expr(c->callee.get(), depth);
            return;
        }
        case HirExprKind::Binary: {
            auto* b = static_cast<const HirBinary*>(e);
            expr(b->lhs.get(), depth);
            expr(b->rhs.get(), depth);
            return;
        }
        case HirExprKind::Unary: expr(static_cast<const HirUnary*>(e)->operand.get(), depth); return;
        case HirExprKind::Assign: {
            auto* a = static_cast<const HirAssign*>(e);
            expr(a->target.get(), depth);
            expr(a->value.get(), depth);
            return;
        }
        case HirExprKind::Cast: expr(static_cast<const HirCast*>(e)->operand.get(), depth); return;
        case HirExprKind::CellTag: expr(static_cast<const HirCellTag*>(e)->operand.get(), depth); return;
        case HirExprKind::LoadAt: expr(static_cast<const HirLoadAt*>(e)->operand.get(), depth); return;
        case HirExprKind::OptCtor: expr(static_cast<const HirOptCtor*>(e)->operand.get(), depth); return;
        case HirExprKind::AwaitExpr: expr(static_cast<const HirAwaitExpr*>(e)->operand.get(), depth); return;
        case HirExprKind::New:
            for (const HirExprPtr& x : static_cast<const HirNew*>(e)->args) expr(x.get(), depth);
            return;
        case HirExprKind::IntLit:
        case HirExprKind::FloatLit:
        case HirExprKind::StringLit:
        case HirExprKind::CharLit:
        case HirExprKind::BoolLit:
        case HirExprKind::NullLit:
        case HirExprKind::This:
        case HirExprKind::SpawnExpr:
        case HirExprKind::Lambda:
            return;
        }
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

} // namespace

void Codegen::planRegisters(FunctionDecl* decl, const HirBlock* body) {
    plannedRegs.clear();
    Weigher w;
    for (const auto& p : decl->params) {
        if (p->isRef || p->isOut || p->isIn) w.twice.insert(p->name);
        w.declare(p->name, p->type);
    }
    if (body) w.stmt(body, 0);
    std::vector<std::pair<double, std::string>> words, floats;
    for (const auto& [name, type] : w.declared) {
        if (w.twice.count(name) || addrTakenLocals.count(name)) continue;
        if (type.kind == TypeKind::Enum) {
            // Cells of enums with data belong to the collector's roots.
            auto e = semantic.enums.find(type.name);
            if (e == semantic.enums.end() || e->second->hasPayloads) continue;
        }
        const double weight = w.weight[name];
        if (wordEligible(type)) words.push_back({weight, name});
        else if (type.kind == TypeKind::Float && type.bits <= 64) floats.push_back({weight, name});
    }
    auto heaviest = [](auto& v) {
        std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    };
    heaviest(words);
    heaviest(floats);
    for (size_t i = 0; i < words.size() && i < regPool.size(); ++i) plannedRegs[words[i].second] = regPool[i];
    for (size_t i = 0; i < floats.size() && i < 10; ++i)
        plannedRegs[floats[i].second] = "%xmm" + std::to_string(6 + i);
}

} // namespace zelk
