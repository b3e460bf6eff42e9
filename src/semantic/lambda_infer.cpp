// Semantic analysis: lambda parameter inference. Walks a lambda's body
// before its scope exists and gathers, for each parameter whose type is
// still unknown, the candidate types its uses suggest (operators, indexing,
// assignments, typed initialisers), from which the lambda checker picks one
// type per parameter.
#include "semantic/semantic.h"

namespace zelk {

namespace {

using Index = std::map<std::string, uint64_t>;
using Names = std::set<std::string>;
using Candidates = std::vector<std::vector<Type>>;

// Char and Bool are left out, so a char literal beside an expression does not count as the numeric
// side in lambdaConstraints.
bool isNumeric(const Type& t) {
    return t.kind == TypeKind::Int || t.kind == TypeKind::UInt || t.kind == TypeKind::Float;
}

// Bitwise operators and shifts count as arithmetic, while comparisons and the logical And/Or do
// not. An operand of a comparison can still take the type of the other side, but it gets no Int 32
// candidate from the operator itself.
bool isArithmetic(BinOp op) {
    switch (op) {
    case BinOp::Add:
    case BinOp::Sub:
    case BinOp::Mul:
    case BinOp::Div:
    case BinOp::Mod:
    case BinOp::BitAnd:
    case BinOp::BitOr:
    case BinOp::BitXor:
    case BinOp::Shl:
    case BinOp::Shr: return true;
    case BinOp::Eq:
    case BinOp::Ne:
    case BinOp::Lt:
    case BinOp::Gt:
    case BinOp::Le:
    case BinOp::Ge:
    case BinOp::And:
    case BinOp::Or: return false;
    }
    // The switch has no default, so a compiler can warn when a new operator is not classified;
    // this return only covers values outside the enumerators.
    return false;
}

// The type an operand is known to have before the lambda is checked:
// literals, and names visible around the lambda; Unresolved otherwise.
Type knownType(const Semantic& sem, const Expr* x, const Names& shadowed) {
    // A default Type is Unresolved, which record drops, so callers can pass the result on without
    // testing it.
    if (!x) return Type();
    switch (x->exprKind()) {
    // The literal's kind alone decides the type; its value is not looked at.
    case ExprKind::IntLit: return makeType(TypeKind::Int, 32);
    case ExprKind::FloatLit: return makeType(TypeKind::Float, 32);
    case ExprKind::StringLit: return makeType(TypeKind::String, 64);
    case ExprKind::CharLit: return makeType(TypeKind::Char, 8);
    case ExprKind::BoolLit: return makeType(TypeKind::Bool, 8);
    case ExprKind::Ident: {
        const std::string& n = static_cast<const IdentExpr*>(x)->name;
        // A shadowed name is a parameter of a nested lambda. Looking it up here could find an
        // unrelated outer variable of the same name and lend its type.
        if (shadowed.count(n)) return Type();
        const Semantic::NameMeaning m = sem.nameMeaning(n);
        switch (m.kind) {
        case Semantic::NameMeaning::Scoped:
        case Semantic::NameMeaning::TypeName:
        case Semantic::NameMeaning::Global: return m.entry->type;
        case Semantic::NameMeaning::None:
        case Semantic::NameMeaning::Member:
        case Semantic::NameMeaning::HiddenGlobal:
        case Semantic::NameMeaning::Module:
        case Semantic::NameMeaning::Alias: return Type();
        }
        return Type();
    }
    // Compound expressions count as unknown even when made of literals. In x * (1 + 2) the right
    // side gives no type, and x gets only the Int 32 that the operator suggests.
    case ExprKind::NullLit:
    case ExprKind::Member:
    case ExprKind::OptMember:
    case ExprKind::Index:
    case ExprKind::OptIndex:
    case ExprKind::ArrayLit:
    case ExprKind::TupleLit:
    case ExprKind::Call:
    case ExprKind::Binary:
    case ExprKind::Unary:
    case ExprKind::Assign:
    case ExprKind::Ternary:
    case ExprKind::Cast:
    case ExprKind::New:
    case ExprKind::This:
    case ExprKind::Match:
    case ExprKind::OptCtor:
    case ExprKind::Try:
    case ExprKind::Coalesce:
    case ExprKind::Spawn:
    case ExprKind::Await:
    case ExprKind::Lambda: break;
    }
    return Type();
}

// Adds one candidate for parameter p. Names that are shadowed or not in index are ignored, as are
// Unresolved types, so callers may offer whatever they find. Duplicates are kept, since
// inferLambdaParams skips equal candidates when it merges them.
void record(const std::string& p, const Type& t, const Index& index, const Names& shadowed, Candidates& out) {
    if (shadowed.count(p) || t.kind == TypeKind::Unresolved) return;
    auto it = index.find(p);
    // The stored value is the parameter's position in the whole parameter list, not its rank among
    // the untyped ones. For (int a, b) the index holds only b, mapped to 1, and out has two slots,
    // of which the first stays empty.
    if (it == index.end() || it->second >= out.size()) return;
    out[it->second].push_back(t);
}

// Returns a copy, so the added names hide outer parameters only inside the nested lambda; siblings
// walked afterwards still use the caller's set.
Names withParams(const Names& shadowed, const LambdaExpr& l) {
    Names out = shadowed;
    for (const LambdaExpr::Param& p : l.params) out.insert(p.name);
    return out;
}

// What the place of parameter `p` (the expression `e`) inside `parent`
// says about its type; places not listed say nothing.
void identifierEvidence(const Semantic& sem, const std::string& p, const Expr* e, const Expr* parent,
                        const Index& index, const Names& shadowed, Candidates& out) {
    // The parent must not be null; lambdaConstraints checks that before calling.
    const ExprKind k = parent->exprKind();
    if (k == ExprKind::Index) {
        // Comparing node pointers tells the two roles apart: in a[i], i gets Int 64 and a gets
        // nothing.
        if (static_cast<const IndexExpr*>(parent)->index.get() == e)
            record(p, makeType(TypeKind::Int, 64), index, shadowed, out);
    } else if (k == ExprKind::Binary) {
        auto* b = static_cast<const BinaryExpr*>(parent);
        // The pointer test picks the opposite operand. For x + 1.5 this yields Float 32, and the
        // arithmetic rule below adds Int 32; inferLambdaParams then combines the two with
        // commonNumeric.
        const Type known = knownType(sem, b->lhs.get() == e ? b->rhs.get() : b->lhs.get(), shadowed);
        record(p, known, index, shadowed, out);
        // Beside a string, + does not suggest a number. Without this test x + "a" would collect
        // both String and Int 32, which inferLambdaParams reports as conflicting types.
        if (isArithmetic(b->op) && known.kind != TypeKind::String)
            record(p, makeType(TypeKind::Int, 32), index, shadowed, out);
    } else if (k == ExprKind::Unary) {
        if (static_cast<const UnaryExpr*>(parent)->op == UnaryOp::Not)
            record(p, makeType(TypeKind::Bool, 8), index, shadowed, out);
    } else if (k == ExprKind::Assign) {
        auto* a = static_cast<const AssignExpr*>(parent);
        // Only the assigned side learns something: x = 5 gives x Int 32, while a parameter on the
        // value side gets no candidate from the assignment.
        if (a->target.get() == e) record(p, knownType(sem, a->value.get(), shadowed), index, shadowed, out);
    } else if (k == ExprKind::Ternary) {
        if (static_cast<const TernaryExpr*>(parent)->cond.get() == e)
            record(p, makeType(TypeKind::Bool, 8), index, shadowed, out);
    }
}

// The children both inference walks descend into, in source order; every
// other kind holds nothing the inference looks at.
template <class F>
void forEachInferenceChild(Expr* e, F&& f) {
    // Children may be null, for instance an absent part of an expression, so the callback has to
    // accept null; both walks return at once on it.
    switch (e->exprKind()) {
    case ExprKind::Member: f(static_cast<MemberExpr*>(e)->object.get()); return;
    case ExprKind::OptMember: f(static_cast<OptMemberExpr*>(e)->object.get()); return;
    case ExprKind::Index: {
        auto* i = static_cast<IndexExpr*>(e);
        f(i->object.get());
        f(i->index.get());
        return;
    }
    case ExprKind::Unary: f(static_cast<UnaryExpr*>(e)->operand.get()); return;
    case ExprKind::Cast: f(static_cast<CastExpr*>(e)->operand.get()); return;
    case ExprKind::Call: {
        auto* c = static_cast<CallExpr*>(e);
        f(c->callee.get());
        for (const ExprPtr& a : c->args) f(a.get());
        return;
    }
    case ExprKind::Binary: {
        auto* b = static_cast<BinaryExpr*>(e);
        f(b->lhs.get());
        f(b->rhs.get());
        return;
    }
    case ExprKind::Assign: {
        auto* a = static_cast<AssignExpr*>(e);
        f(a->target.get());
        f(a->value.get());
        return;
    }
    case ExprKind::Ternary: {
        auto* t = static_cast<TernaryExpr*>(e);
        f(t->cond.get());
        f(t->thenExpr.get());
        f(t->elseExpr.get());
        return;
    }
    // Both walks deal with names and nested lambdas before they call this function, because a
    // lambda body needs an extended shadowed set that cannot be supplied from here.
    case ExprKind::Ident:
    case ExprKind::Lambda:
    case ExprKind::IntLit:
    case ExprKind::FloatLit:
    case ExprKind::StringLit:
    case ExprKind::CharLit:
    case ExprKind::BoolLit:
    case ExprKind::NullLit:
    case ExprKind::OptIndex:
    case ExprKind::ArrayLit:
    case ExprKind::TupleLit:
    case ExprKind::New:
    case ExprKind::This:
    case ExprKind::Match:
    case ExprKind::OptCtor:
    case ExprKind::Try:
    case ExprKind::Coalesce:
    case ExprKind::Spawn:
    case ExprKind::Await: return;
    }
}

} // namespace

// Entered from inferLambdaParams with an empty shadowed set. Expressions standing directly in a
// statement are walked with a null parent, so a bare name such as in return x; yields no
// candidate. A null statement is accepted, which covers a missing else or an empty part of a for.
void Semantic::lambdaConstraintsStmt(Stmt* s, const Index& index, const Names& shadowed, Candidates& out) {
    if (!s) return;
    switch (s->stmtKind()) {
    case StmtKind::Block:
        for (const StmtPtr& c : static_cast<BlockStmt*>(s)->stmts) lambdaConstraintsStmt(c.get(), index, shadowed, out);
        return;
    case StmtKind::If: {
        auto* i = static_cast<IfStmt*>(s);
        lambdaConstraints(i->cond.get(), nullptr, index, shadowed, out);
        lambdaConstraintsStmt(i->thenStmt.get(), index, shadowed, out);
        lambdaConstraintsStmt(i->elseStmt.get(), index, shadowed, out);
        return;
    }
    case StmtKind::For: {
        auto* f = static_cast<ForStmt*>(s);
        lambdaConstraintsStmt(f->init.get(), index, shadowed, out);
        lambdaConstraints(f->cond.get(), nullptr, index, shadowed, out);
        lambdaConstraints(f->step.get(), nullptr, index, shadowed, out);
        lambdaConstraintsStmt(f->body.get(), index, shadowed, out);
        return;
    }
    case StmtKind::While: {
        auto* w = static_cast<WhileStmt*>(s);
        lambdaConstraints(w->cond.get(), nullptr, index, shadowed, out);
        lambdaConstraintsStmt(w->body.get(), index, shadowed, out);
        return;
    }
    case StmtKind::DoWhile: {
        auto* d = static_cast<DoWhileStmt*>(s);
        lambdaConstraintsStmt(d->body.get(), index, shadowed, out);
        lambdaConstraints(d->cond.get(), nullptr, index, shadowed, out);
        return;
    }
    case StmtKind::ExprStmt:
        lambdaConstraints(static_cast<ExprStmt*>(s)->expr.get(), nullptr, index, shadowed, out);
        return;
    case StmtKind::Return:
        lambdaConstraints(static_cast<ReturnStmt*>(s)->value.get(), nullptr, index, shadowed, out);
        return;
    case StmtKind::VarDecl:
        for (const auto& d : static_cast<StmtVarDecl*>(s)->decls) {
            if (!d->init) continue;
            // The walk below passes a null parent and would learn nothing from a bare name, so int
            // y = x; is handled here and gives x the declared type. With isVar set or an
            // Unresolved type there is nothing to lend.
            if (!d->isVar && d->type.kind != TypeKind::Unresolved && d->init->exprKind() == ExprKind::Ident)
                record(static_cast<IdentExpr*>(d->init.get())->name, d->type, index, shadowed, out);
            lambdaConstraints(d->init.get(), nullptr, index, shadowed, out);
        }
        return;
    // Nothing inside these statements is visited. A parameter used only there ends up without
    // candidates, and inferLambdaParams asks for an annotation.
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
    case StmtKind::Destructure: return;
    }
}

// Evidence comes from two places: a name is judged by its immediate parent on the way down, and
// after the children an arithmetic node may lend a type to parameters deeper in its operands.
void Semantic::lambdaConstraints(Expr* e, const Expr* parent, const Index& index, const Names& shadowed,
                                 Candidates& out) {
    if (!e) return;
    if (e->exprKind() == ExprKind::Ident) {
        const std::string& p = static_cast<IdentExpr*>(e)->name;
        if (parent && !shadowed.count(p) && index.count(p)) identifierEvidence(*this, p, e, parent, index, shadowed, out);
        return;
    }
    // The index stays the same while the nested parameters join the shadowed set, so outer
    // parameters used inside the nested body still gather candidates.
    if (e->exprKind() == ExprKind::Lambda) {
        auto* l = static_cast<LambdaExpr*>(e);
        lambdaConstraintsStmt(l->body.get(), index, withParams(shadowed, *l), out);
        return;
    }
    forEachInferenceChild(e, [&](Expr* child) {
        withStackRoom([&] { lambdaConstraints(child, e, index, shadowed, out); });
    });
    if (e->exprKind() != ExprKind::Binary) return;
    auto* b = static_cast<BinaryExpr*>(e);
    if (!isArithmetic(b->op)) return;
    // A numeric side lends its type to every parameter of the other side.
    const Type l = knownType(*this, b->lhs.get(), shadowed);
    const Type r = knownType(*this, b->rhs.get(), shadowed);
    // Exactly one side must be numeric: with two there is no need to lend, with none there is
    // nothing to lend. In (x * y) + 2.0 the left side is unknown and the right is Float 32, so x
    // and y both get Float 32, on top of the Int 32 each got from the inner product.
    if (isNumeric(l) == isNumeric(r)) return;
    Names found;
    collectLambdaParams(isNumeric(l) ? b->rhs.get() : b->lhs.get(), index, shadowed, found);
    for (const std::string& p : found) record(p, isNumeric(l) ? l : r, index, shadowed, out);
}

// Gathers names without judging their use; lambdaConstraints then records one type for all of
// them. As found is a set, a parameter occurring several times gets a single candidate from that
// step.
void Semantic::collectLambdaParams(Expr* e, const Index& index, const Names& shadowed, Names& found) {
    if (!e) return;
    if (e->exprKind() == ExprKind::Ident) {
        const std::string& n = static_cast<IdentExpr*>(e)->name;
        if (index.count(n) && !shadowed.count(n)) found.insert(n);
        return;
    }
    if (e->exprKind() == ExprKind::Lambda) {
        // Only the top-level statements of the nested body.
        auto* l = static_cast<LambdaExpr*>(e);
        // The statements are read directly below, so a missing body has to be caught here, unlike
        // in lambdaConstraints, which hands it to a function that accepts null.
        if (!l->body) return;
        const Names inner = withParams(shadowed, *l);
        for (const StmtPtr& s : l->body->stmts) {
            if (!s) continue;
            // A name inside an if or a loop of the nested body is not collected, although
            // lambdaConstraintsStmt does visit it for evidence of its own.
            if (s->stmtKind() == StmtKind::ExprStmt)
                collectLambdaParams(static_cast<ExprStmt*>(s.get())->expr.get(), index, inner, found);
            else if (s->stmtKind() == StmtKind::Return)
                collectLambdaParams(static_cast<ReturnStmt*>(s.get())->value.get(), index, inner, found);
        }
        return;
    }
    forEachInferenceChild(e, [&](Expr* child) {
        withStackRoom([&] { collectLambdaParams(child, index, shadowed, found); });
    });
}

} // namespace zelk
