// Which locals of a function live in callee-saved registers: before the body
// is emitted, every name is weighed by its uses (a use inside a loop counts
// eight times one outside it, per level), and the heaviest eligible names get
// %rbx, %r13, %r14, %r15 (words) or %xmm6-%xmm15 (floats) for the whole
// function. A name that hides another of its name in scope stays in memory.
#include "codegen/codegen.h"

#include "hir_walk.h"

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
    // A catch must see what its try block stored: such a function keeps
    // its locals in memory.
    if (containsTry(body)) return;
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
