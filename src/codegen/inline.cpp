// Calls of small helpers written in place, on both paths: a free function
// (or static method) whose whole body returns one expression that calls
// nothing and reads only its parameters, literals and globals. The
// arguments go to slots of the caller that stand for the parameters, and
// the expression is emitted there: no call, frame or collector
// registration, which is most of what such a helper costs inside a loop.
// Scalar parameters and results only; debug builds keep every call.
#include "codegen/codegen.h"

#include "hir/hir_walk.h"

#include <algorithm>

namespace zelk {

namespace {

constexpr int kInlineNodes = 32; // a larger expression keeps its call

bool scalar(const Type& t) {
    if (t.kind == TypeKind::Float) return t.bits <= 64;
    return t.kind != TypeKind::Enum && Codegen::wordSized(t);
}

bool isParamName(const FunctionDecl* f, const std::string& name) {
    return std::any_of(f->params.begin(), f->params.end(), [&](const auto& p) { return p->name == name; });
}

// Whether the HIR expression `e` reads only parameters of `f`, globals and
// constants, in at most `budget` nodes; the globals it reads go to `globals`.
bool hirReadsOnly(const HirExpr* e, const FunctionDecl* f, int& budget, std::vector<std::string>& globals) {
    if (--budget < 0) return false;
    if (e->kind == HirExprKind::This) return false;
    if (e->kind == HirExprKind::Var) {
        auto* v = static_cast<const HirVar*>(e);
        if (v->isProperty || v->isThisField) return false;
        if (v->isConst) return true;
        if (v->isGlobal) {
            globals.push_back(v->name);
            return true;
        }
        return isParamName(f, v->name);
    }
    bool ok = true;
    hirChildren(
        e, [&](const HirStmt*) { ok = false; },
        [&](const HirExpr* c) { ok = ok && hirReadsOnly(c, f, budget, globals); });
    return ok;
}

// The same for an expression of the syntax tree that calls nothing.
bool astReadsOnly(Expr* e, const FunctionDecl* f, int& budget, std::vector<std::string>& globals) {
    if (!e) return true;
    if (--budget < 0) return false;
    switch (e->exprKind()) {
    case ExprKind::IntLit:
    case ExprKind::FloatLit:
    case ExprKind::StringLit:
    case ExprKind::CharLit:
    case ExprKind::BoolLit:
    case ExprKind::NullLit:
        return true;
    case ExprKind::Ident: {
        auto* id = nodeCast<IdentExpr>(e);
        if (id->symbolKind == 4) return true;
        if (id->symbolKind == 2) {
            globals.push_back(id->name);
            return true;
        }
        return id->symbolKind == 1 && isParamName(f, id->name);
    }
    case ExprKind::Member: {
        auto* m = nodeCast<MemberExpr>(e);
        if (m->isModuleGlobal) return false; // its own module's name
        return m->isEnumConst || m->isConstMember || astReadsOnly(m->object.get(), f, budget, globals);
    }
    case ExprKind::Index:
        return astReadsOnly(nodeCast<IndexExpr>(e)->object.get(), f, budget, globals) &&
               astReadsOnly(nodeCast<IndexExpr>(e)->index.get(), f, budget, globals);
    case ExprKind::Binary:
        return astReadsOnly(nodeCast<BinaryExpr>(e)->lhs.get(), f, budget, globals) &&
               astReadsOnly(nodeCast<BinaryExpr>(e)->rhs.get(), f, budget, globals);
    case ExprKind::Unary: return astReadsOnly(nodeCast<UnaryExpr>(e)->operand.get(), f, budget, globals);
    case ExprKind::Cast: return astReadsOnly(nodeCast<CastExpr>(e)->operand.get(), f, budget, globals);
    case ExprKind::Call: {
        auto* c = nodeCast<CallExpr>(e);
        return c->isSqrt && c->args.size() == 1 && astReadsOnly(c->args[0].get(), f, budget, globals);
    }
    case ExprKind::OptMember:
    case ExprKind::OptIndex:
    case ExprKind::ArrayLit:
    case ExprKind::TupleLit:
    case ExprKind::Assign:
    case ExprKind::Ternary:
    case ExprKind::New:
    case ExprKind::This:
    case ExprKind::Match:
    case ExprKind::OptCtor:
    case ExprKind::Try:
    case ExprKind::Coalesce:
    case ExprKind::Spawn:
    case ExprKind::Await:
    case ExprKind::Lambda:
        return false;
    }
    return false;
}

} // namespace

// Whether a call of `f` with `args` arguments may be written in place, as
// far as `f`'s signature tells.
bool Codegen::inlinableCallee(const FunctionDecl* f, size_t args) const {
    if (!f || debug || f == currentFunction || f->isExtern || f->isAsync || f->isEntryPoint || f->isTaskBody ||
        f->isLambdaBody || (f->isMethod && !f->isStatic))
        return false;
    if (!f->typeParams.empty() || !f->valueArgs.empty() || !f->captures.empty() || args != f->params.size())
        return false;
    // Its require and ensure conditions are checked by its own body.
    if (!f->requires_.empty() || !f->ensures.empty()) return false;
    if (!f->hasReturnType || !scalar(f->returnType)) return false;
    return std::all_of(f->params.begin(), f->params.end(),
                       [](const auto& p) { return !p->isRef && !p->isOut && !p->isIn && scalar(p->type); });
}

// The names the expression reads resolve in the caller as they did in `f`:
// no local of the caller hides a global, and no value argument of the
// caller's stands for a name.
bool Codegen::inlineNamesResolve(const FunctionDecl* f, const std::vector<std::string>& globals) {
    for (const std::string& g : globals) {
        const Local* l = findLocal(g);
        if (!l || !l->isGlobal) return false;
    }
    if (!currentFunction || currentFunction->valueArgs.empty()) return true;
    for (const auto& p : f->params)
        if (currentFunction->valueArgs.count(p->name)) return false;
    for (const std::string& g : globals)
        if (currentFunction->valueArgs.count(g)) return false;
    return true;
}

// The arguments in slots standing for `f`'s parameters, in a scope of their
// own that the caller pops after the expression (endInline). The first
// words get %rsi and %rdi, the first floats the %xmm registers the plan
// left free (the frame saves them); a call written in place while the
// arguments of another are computed keeps its parameters in memory.
void Codegen::bindInlineParams(const FunctionDecl* f, const std::function<const Type&(size_t)>& genArg) {
    std::vector<std::string> words, floats;
    if (!inlineBusy) {
        words = {"%rsi", "%rdi"};
        // Locals have only the registers of the plan.
        std::set<std::string> taken;
        for (const auto& [name, reg] : plannedRegs) taken.insert(reg);
        for (int x = 6; x < 16; ++x)
            if (!taken.count("%xmm" + std::to_string(x))) floats.push_back("%xmm" + std::to_string(x));
        std::reverse(words.begin(), words.end());
        std::reverse(floats.begin(), floats.end());
    }
    ++inlineBusy;
    std::vector<Local> bound;
    for (size_t i = 0; i < f->params.size(); ++i) {
        const Type& t = f->params[i]->type;
        const Type& got = genArg(i);
        Local l;
        l.type = t;
        l.slot = newPlainSlot();
        if (std::vector<std::string>& free = isFloat(t) ? floats : words; !free.empty()) {
            slotRegs[l.slot] = free.back();
            free.pop_back();
        }
        if (isFloat(t)) {
            emitToFloat(got, t);
            emit("movsd %xmm0, " + slotRef(l.slot));
        } else {
            emit("movq %rax, " + slotRef(l.slot));
        }
        bound.push_back(l);
    }
    scopes.emplace_back();
    for (size_t i = 0; i < f->params.size(); ++i) scopes.back()[f->params[i]->name] = bound[i];
}

// After the expression of a call written in place: its parameters go out of
// scope, and the result takes the function's type.
void Codegen::endInline(const FunctionDecl* f, const Type& valueType) {
    popScope();
    --inlineBusy;
    if (isFloat(f->returnType)) emitToFloat(valueType, f->returnType);
}

bool Codegen::tryInlineHirCall(HirCall* c) {
    FunctionDecl* f = c->decl;
    if (!inlinableCallee(f, c->args.size())) return false;
    const HirBlock* body = hirBodyOf(f);
    if (!body || body->stmts.size() != 1 || body->stmts[0]->kind != HirStmtKind::Return) return false;
    HirExpr* v = static_cast<const HirReturn*>(body->stmts[0].get())->value.get();
    int budget = kInlineNodes;
    std::vector<std::string> globals;
    // The bounded walk first: the test of calls reads the whole expression.
    if (!v || !hirReadsOnly(v, f, budget, globals) || !hirCallsNothing(v) || !inlineNamesResolve(f, globals))
        return false;
    bindInlineParams(f, [&](size_t i) -> const Type& {
        genHirExpr(c->args[i].get());
        return c->args[i]->type;
    });
    genHirExpr(v);
    endInline(f, v->type);
    return true;
}

bool Codegen::tryInlineAstCall(CallExpr* c) {
    FunctionDecl* f = c->decl;
    if (c->isActorCall || !inlinableCallee(f, c->args.size()) || !f->body ||
        f->body->stmtKind() != StmtKind::Block)
        return false;
    const auto& stmts = nodeCast<BlockStmt>(f->body.get())->stmts;
    if (stmts.size() != 1 || !stmts[0] || stmts[0]->stmtKind() != StmtKind::Return) return false;
    Expr* v = nodeCast<ReturnStmt>(stmts[0].get())->value.get();
    int budget = kInlineNodes;
    std::vector<std::string> globals;
    if (!v || !astReadsOnly(v, f, budget, globals) || !inlineNamesResolve(f, globals)) return false;
    // The test reads its names in scope: the parameters, as plain locals.
    scopes.emplace_back();
    for (const auto& p : f->params) scopes.back()[p->name].type = p->type;
    const bool callsNothing = astCallsNothing(v);
    popScope();
    if (!callsNothing) return false;
    bindInlineParams(f, [&](size_t i) -> const Type& {
        genAstExpr(c->args[i].get());
        return c->args[i]->type;
    });
    genAstExpr(v);
    endInline(f, v->type);
    return true;
}

} // namespace zelk
