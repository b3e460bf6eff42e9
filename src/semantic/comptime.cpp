// Semantic analysis: compile-time evaluation. A small interpreter over the
// checked syntax tree that knows only integers, held as 64-bit words and
// computed by their checked types with the run-time rules (int_eval): it
// takes a `compiletime` function with literal arguments, or a constant
// initialiser, and gives its value, or nothing when the construct is beyond
// it or the run time would stop.
#include "hir/int_eval.h"
#include "semantic/semantic.h"

namespace zelk {

namespace {

constexpr int kMaxCallDepth = 64;
// Bounds of one evaluation, besides the call depth: the interpreter's
// recursion (expressions nest inside the nested calls) and the total work
// (a function calling itself twice per level doubles it at every level).
constexpr int kMaxFrames = 4096;
constexpr int64_t kStepBudget = 100000;

// The word of a value of type `t` as the integer rule reads it.
IntConst constOf(const Type& t, int64_t v) { return intConst(uint64_t(v), t); }

// An integer result of the evaluation, or nothing.
std::optional<int64_t> wordOf(std::optional<uint64_t> w) {
    if (!w) return std::nullopt;
    return int64_t(*w);
}

// `l op r` of the checked operands, as the program computes it at run time
// (int_eval): each operand read by its type, the result in the result
// type's width and policy, a shift by 64 or more gives 0 or -1, and a
// division by zero, a negative shift count of a signed type or a checked
// overflow have no value, so the call stays a run-time call that stops the
// program as before. Truth values are 1 and 0.
std::optional<int64_t> binaryValue(const BinaryExpr* b, int64_t l, int64_t r) {
    return wordOf(intBinary(b->op, constOf(b->lhs->type, l), constOf(b->rhs->type, r), b->type));
}

std::optional<int64_t> unaryValue(const UnaryExpr* u, int64_t v) {
    switch (u->op) {
    case UnaryOp::Not: return v == 0;
    case UnaryOp::Neg:
        if (!isIntType(u->type)) return std::nullopt;
        return wordOf(intNegate(constOf(u->operand->type, v), u->type));
    case UnaryOp::BitNot:
        if (!isIntType(u->type)) return std::nullopt;
        return wordOf(intComplement(uint64_t(v), u->type));
    case UnaryOp::PreInc:
    case UnaryOp::PreDec:
    case UnaryOp::PostInc:
    case UnaryOp::PostDec: return std::nullopt;
    }
    return std::nullopt;
}

// An integer or truth value cast to an integer type or to bool.
std::optional<int64_t> castValue(const CastExpr* c, int64_t v) {
    const Type& from = c->operand->type;
    const Type& to = c->type.kind != TypeKind::Unresolved ? c->type : c->targetType;
    if (!isIntType(from) && from.kind != TypeKind::Bool) return std::nullopt;
    if (to.kind == TypeKind::Bool) return v != 0;
    if (!isIntType(to)) return std::nullopt;
    return wordOf(intConvert(constOf(from, v), true, to));
}

// `x op= v` on a variable of type `t` and a value of type `vt`; "=" stores
// the (converted) value.
std::optional<int64_t> assignValue(AssignOp op, const Type& t, const Type& vt, int64_t old, int64_t v) {
    BinOp b = BinOp::Add;
    switch (op) {
    case AssignOp::Assign: return v;
    case AssignOp::AddAssign: b = BinOp::Add; break;
    case AssignOp::SubAssign: b = BinOp::Sub; break;
    case AssignOp::MulAssign: b = BinOp::Mul; break;
    case AssignOp::DivAssign: b = BinOp::Div; break;
    case AssignOp::ModAssign: b = BinOp::Mod; break;
    }
    if (!isIntType(t) || !isIntType(vt)) return std::nullopt;
    return wordOf(intArith(b, constOf(t, old), constOf(vt, v), t));
}

// One interpreter frame. The first frame of an evaluation starts a fresh
// budget; a frame beyond a bound makes its construct unevaluable.
class Frame {
public:
    explicit Frame(Semantic& s) : sem(s) {
        if (sem.ctFrames == 0) sem.ctSteps = 0;
        ++sem.ctFrames;
        ok = sem.ctFrames <= kMaxFrames && ++sem.ctSteps <= kStepBudget;
    }
    ~Frame() { --sem.ctFrames; }
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;
    bool ok = false;

private:
    Semantic& sem;
};

} // namespace

std::optional<int64_t> Semantic::evalCompiletime(FunctionDecl* fn, const std::vector<int64_t>& args, int depth) {
    Frame frame(*this);
    if (!frame.ok || depth > kMaxCallDepth || !fn || !fn->body || fn->body->stmtKind() != StmtKind::Block)
        return std::nullopt;
    auto* body = static_cast<BlockStmt*>(fn->body.get());
    std::map<std::string, int64_t> env;
    for (size_t i = 0; i < fn->params.size() && i < args.size(); ++i) env[fn->params[i]->name] = args[i];
    std::optional<int64_t> result;
    if (!evalCtBlock(body, env, &result, depth)) return std::nullopt;
    return result;
}

bool Semantic::evalCtBlock(BlockStmt* block, std::map<std::string, int64_t>& env, std::optional<int64_t>* result,
                           int depth) {
    Frame frame(*this);
    if (!frame.ok) return false;
    for (const StmtPtr& stmt : block->stmts) {
        Stmt* s = stmt.get();
        if (!s) continue;
        if (s->stmtKind() == StmtKind::If) {
            auto* i = static_cast<IfStmt*>(s);
            std::optional<int64_t> cond = evalCtExpr(i->cond.get(), env, depth);
            if (!cond) return false;
            s = *cond != 0 ? i->thenStmt.get() : i->elseStmt.get();
            if (!s) continue;
            if (s->stmtKind() != StmtKind::Block && s->stmtKind() != StmtKind::Return) return false;
        }
        switch (s->stmtKind()) {
        case StmtKind::Block:
            if (!evalCtBlock(static_cast<BlockStmt*>(s), env, result, depth)) return false;
            if (result->has_value()) return true;
            break;
        case StmtKind::Return: {
            auto* r = static_cast<ReturnStmt*>(s);
            if (!r->value) {
                *result = 0;
                return true;
            }
            std::optional<int64_t> v = evalCtExpr(r->value.get(), env, depth);
            if (!v) return false;
            *result = v;
            return true;
        }
        case StmtKind::ExprStmt: {
            Expr* e = static_cast<ExprStmt*>(s)->expr.get();
            if (!e || e->exprKind() != ExprKind::Assign) return false;
            auto* a = static_cast<AssignExpr*>(e);
            if (!a->target || a->target->exprKind() != ExprKind::Ident) return false;
            std::optional<int64_t> v = evalCtExpr(a->value.get(), env, depth);
            if (!v) return false;
            auto slot = env.find(static_cast<IdentExpr*>(a->target.get())->name);
            if (slot == env.end()) return false;
            std::optional<int64_t> updated = assignValue(a->op, a->target->type, a->value->type, slot->second, *v);
            if (!updated) return false;
            slot->second = *updated;
            break;
        }
        case StmtKind::VarDecl:
            for (const auto& d : static_cast<StmtVarDecl*>(s)->decls) {
                if (!d->init) return false;
                std::optional<int64_t> v = evalCtExpr(d->init.get(), env, depth);
                if (!v) return false;
                env[d->name] = *v;
            }
            break;
        case StmtKind::If: // never here: a branch taken is a block or a return
        case StmtKind::For:
        case StmtKind::While:
        case StmtKind::DoWhile:
        case StmtKind::Break:
        case StmtKind::Continue:
        case StmtKind::Switch:
        case StmtKind::Foreach:
        case StmtKind::Panic:
        case StmtKind::Assert:
        case StmtKind::Try:
        case StmtKind::Throw:
        case StmtKind::Lock:
        case StmtKind::Spawn:
        case StmtKind::Parallel:
        case StmtKind::Destructure: return false;
        }
    }
    return true;
}

std::optional<int64_t> constIntOf(const Expr* e) {
    if (!e) return std::nullopt;
    switch (e->exprKind()) {
    case ExprKind::IntLit: return static_cast<const IntLitExpr*>(e)->value;
    case ExprKind::CharLit: return static_cast<const CharLitExpr*>(e)->value;
    case ExprKind::BoolLit: return static_cast<const BoolLitExpr*>(e)->value ? 1 : 0;
    case ExprKind::Member: {
        auto* m = static_cast<const MemberExpr*>(e);
        if (m->isEnumConst || m->isConstMember) return m->enumValue;
        return std::nullopt;
    }
    case ExprKind::Ident: {
        auto* id = static_cast<const IdentExpr*>(e);
        if (id->symbolKind == static_cast<int32_t>(SymbolKind::Const)) return id->constValue;
        return std::nullopt;
    }
    case ExprKind::Call: {
        auto* c = static_cast<const CallExpr*>(e);
        if (c->isFolded) return c->foldedValue;
        return std::nullopt;
    }
    case ExprKind::Unary: {
        auto* u = static_cast<const UnaryExpr*>(e);
        auto v = constIntOf(u->operand.get());
        if (!v) return std::nullopt;
        return unaryValue(u, *v);
    }
    case ExprKind::Binary: {
        auto* b = static_cast<const BinaryExpr*>(e);
        if (!isIntType(b->type)) return std::nullopt;
        auto l = constIntOf(b->lhs.get());
        auto r = constIntOf(b->rhs.get());
        if (!l || !r) return std::nullopt;
        return binaryValue(b, *l, *r);
    }
    default:
        return std::nullopt;
    }
}

std::optional<int64_t> Semantic::evalCtExpr(Expr* e, std::map<std::string, int64_t>& env, int depth) {
    return withStackRoom([&] { return evalCtExprNode(e, env, depth); });
}

std::optional<int64_t> Semantic::evalCtExprNode(Expr* e, std::map<std::string, int64_t>& env, int depth) {
    Frame frame(*this);
    if (!frame.ok || !e) return std::nullopt;
    switch (e->exprKind()) {
    case ExprKind::IntLit: return static_cast<IntLitExpr*>(e)->value;
    case ExprKind::Ident: {
        auto it = env.find(static_cast<IdentExpr*>(e)->name);
        if (it == env.end()) return std::nullopt;
        return it->second;
    }
    case ExprKind::Call: {
        auto* c = static_cast<CallExpr*>(e);
        if (!c->decl || !c->decl->isCompiletime) return std::nullopt;
        std::vector<int64_t> args;
        for (const ExprPtr& a : c->args) {
            std::optional<int64_t> v = evalCtExpr(a.get(), env, depth);
            if (!v) return std::nullopt;
            args.push_back(*v);
        }
        return evalCompiletime(c->decl, args, depth + 1);
    }
    case ExprKind::Binary: {
        auto* b = static_cast<BinaryExpr*>(e);
        std::optional<int64_t> l = evalCtExpr(b->lhs.get(), env, depth);
        if (!l) return std::nullopt;
        std::optional<int64_t> r = evalCtExpr(b->rhs.get(), env, depth); // no short-circuit
        if (!r) return std::nullopt;
        return binaryValue(b, *l, *r);
    }
    case ExprKind::Unary: {
        auto* u = static_cast<UnaryExpr*>(e);
        std::optional<int64_t> v = evalCtExpr(u->operand.get(), env, depth);
        if (!v) return std::nullopt;
        return unaryValue(u, *v);
    }
    case ExprKind::Cast: {
        auto* c = static_cast<CastExpr*>(e);
        std::optional<int64_t> v = evalCtExpr(c->operand.get(), env, depth);
        if (!v) return std::nullopt;
        return castValue(c, *v);
    }
    case ExprKind::Ternary: {
        auto* t = static_cast<TernaryExpr*>(e);
        std::optional<int64_t> c = evalCtExpr(t->cond.get(), env, depth);
        if (!c) return std::nullopt;
        return evalCtExpr(*c != 0 ? t->thenExpr.get() : t->elseExpr.get(), env, depth);
    }
    case ExprKind::FloatLit:
    case ExprKind::StringLit:
    case ExprKind::CharLit:
    case ExprKind::BoolLit:
    case ExprKind::NullLit:
    case ExprKind::Member:
    case ExprKind::OptMember:
    case ExprKind::Index:
    case ExprKind::OptIndex:
    case ExprKind::ArrayLit:
    case ExprKind::TupleLit:
    case ExprKind::Assign:
    case ExprKind::New:
    case ExprKind::This:
    case ExprKind::Match:
    case ExprKind::OptCtor:
    case ExprKind::Try:
    case ExprKind::Coalesce:
    case ExprKind::Spawn:
    case ExprKind::Await:
    case ExprKind::Lambda: return std::nullopt;
    }
    return std::nullopt;
}

} // namespace zelk
