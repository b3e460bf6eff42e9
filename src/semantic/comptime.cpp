// Semantic analysis: compile-time evaluation. A small interpreter over the
// checked syntax tree that knows only signed 64-bit integers: it takes a
// `compiletime` function with literal arguments, or a constant initialiser,
// and gives its value, or nothing when the construct is beyond it.
#include "hir/int_policy.h"
#include "semantic/semantic.h"

namespace zelk {

namespace {

constexpr int kMaxCallDepth = 64;
// Bounds of one evaluation, besides the call depth: the interpreter's
// recursion (expressions nest inside the nested calls) and the total work
// (a function calling itself twice per level doubles it at every level).
constexpr int kMaxFrames = 4096;
constexpr int64_t kStepBudget = 100000;

// Two's-complement wrapping is done in unsigned arithmetic; the conversion
// back is modular.
int64_t wrap(uint64_t v) { return static_cast<int64_t>(v); }
uint64_t bits(int64_t v) { return static_cast<uint64_t>(v); }

// The quotient and remainder of INT64_MIN / -1 do not fit: the quotient
// wraps to INT64_MIN and the remainder is 0.
int64_t quotient(int64_t a, int64_t b) { return b == -1 ? wrap(0 - bits(a)) : a / b; }
int64_t remainder(int64_t a, int64_t b) { return b == -1 ? 0 : a % b; }

std::optional<int64_t> binaryValue(BinOp op, int64_t a, int64_t b) {
    switch (op) {
    case BinOp::Add: return wrap(bits(a) + bits(b));
    case BinOp::Sub: return wrap(bits(a) - bits(b));
    case BinOp::Mul: return wrap(bits(a) * bits(b));
    case BinOp::Div:
        if (b == 0) return std::nullopt;
        return quotient(a, b);
    case BinOp::Mod:
        if (b == 0) return std::nullopt;
        return remainder(a, b);
    case BinOp::Eq: return a == b;
    case BinOp::Ne: return a != b;
    case BinOp::Lt: return a < b;
    case BinOp::Gt: return a > b;
    case BinOp::Le: return a <= b;
    case BinOp::Ge: return a >= b;
    case BinOp::And: return a != 0 && b != 0;
    case BinOp::Or: return a != 0 || b != 0;
    case BinOp::BitAnd: return a & b;
    case BinOp::BitOr: return a | b;
    case BinOp::BitXor: return a ^ b;
    case BinOp::Shl: return wrap(bits(a) << (bits(b) & 63));
    case BinOp::Shr: return a >> (bits(b) & 63); // arithmetic: the sign bit is copied
    }
    return std::nullopt;
}

std::optional<int64_t> assignValue(AssignOp op, int64_t old, int64_t v) {
    switch (op) {
    case AssignOp::Assign: return v;
    case AssignOp::AddAssign: return binaryValue(BinOp::Add, old, v);
    case AssignOp::SubAssign: return binaryValue(BinOp::Sub, old, v);
    case AssignOp::MulAssign: return binaryValue(BinOp::Mul, old, v);
    case AssignOp::DivAssign: return binaryValue(BinOp::Div, old, v);
    case AssignOp::ModAssign: return binaryValue(BinOp::Mod, old, v);
    }
    return std::nullopt;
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
            std::optional<int64_t> updated = assignValue(a->op, slot->second, *v);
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
        const uint64_t x = static_cast<uint64_t>(*v);
        if (u->op == UnaryOp::Neg) return static_cast<int64_t>(0 - x);
        if (u->op == UnaryOp::BitNot) return static_cast<int64_t>(~x);
        if (u->op == UnaryOp::Not) return x == 0 ? 1 : 0;
        return std::nullopt;
    }
    case ExprKind::Binary: {
        auto* b = static_cast<const BinaryExpr*>(e);
        if (b->type.kind != TypeKind::Int && b->type.kind != TypeKind::UInt) return std::nullopt;
        auto l = constIntOf(b->lhs.get());
        auto r = constIntOf(b->rhs.get());
        if (!l || !r) return std::nullopt;
        const uint64_t x = static_cast<uint64_t>(*l), y = static_cast<uint64_t>(*r);
        switch (b->op) {
        case BinOp::Add: return static_cast<int64_t>(x + y);
        case BinOp::Sub: return static_cast<int64_t>(x - y);
        case BinOp::Mul: return static_cast<int64_t>(x * y);
        case BinOp::BitAnd: return static_cast<int64_t>(x & y);
        case BinOp::BitOr: return static_cast<int64_t>(x | y);
        case BinOp::BitXor: return static_cast<int64_t>(x ^ y);
        default: return std::nullopt;
        }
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
        return binaryValue(b->op, *l, *r);
    }
    case ExprKind::Unary: {
        auto* u = static_cast<UnaryExpr*>(e);
        std::optional<int64_t> v = evalCtExpr(u->operand.get(), env, depth);
        if (!v) return std::nullopt;
        switch (u->op) {
        case UnaryOp::Neg: return wrap(0 - bits(*v));
        case UnaryOp::Not: return *v == 0;
        case UnaryOp::BitNot: return ~*v;
        case UnaryOp::PreInc:
        case UnaryOp::PreDec:
        case UnaryOp::PostInc:
        case UnaryOp::PostDec: return std::nullopt;
        }
        return std::nullopt;
    }
    case ExprKind::Ternary: {
        auto* t = static_cast<TernaryExpr*>(e);
        std::optional<int64_t> c = evalCtExpr(t->cond.get(), env, depth);
        if (!c) return std::nullopt;
        return evalCtExpr(*c != 0 ? t->thenExpr.get() : t->elseExpr.get(), env, depth);
    }
    case ExprKind::Cast: {
        // An integer cast by the integer rule; a checked target that the
        // value leaves is left to the run time.
        auto* c = static_cast<CastExpr*>(e);
        const Type& to = c->type.kind != TypeKind::Unresolved ? c->type : c->targetType;
        if (!c->operand || !isIntType(to) || to.bits > 64 || !isIntType(c->operand->type)) return std::nullopt;
        std::optional<int64_t> v = evalCtExpr(c->operand.get(), env, depth);
        if (!v) return std::nullopt;
        const std::optional<uint64_t> w = castWord(to, valueOfWord(c->operand->type, uint64_t(*v)), uint64_t(*v));
        if (!w) return std::nullopt;
        return int64_t(*w);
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
