// Semantic analysis: syntax-tree cloning and type substitution for generic
// instances. Takes a template and a substitution, gives a fresh tree in
// which type parameters are concrete and value parameters are literals.
#include "semantic/clone.h"

namespace zelk {

namespace {

// Wraps the substituted type in a reference of its own, so the copy's element is built apart from
// the template's even when nothing in it changed. A null reference stays null, which lets
// substType call this for kinds that have no element.
TypeRef substShared(const TypeRef& e, const TypeSubst& s) {
    return e ? makeTypeRef(substType(*e, s)) : nullptr;
}

// Gives a default-built T that carries nothing of the source but its line. The caller copies the
// rest field by field, so a field added to a node type stays at its default in generic instances
// until the matching clone method copies it.
template <class T>
std::unique_ptr<T> fresh(const Node& src) {
    auto n = std::make_unique<T>();
    n->line = src.line;
    return n;
}

} // namespace

// Walks the type and swaps each parameter for its binding; the source is left as it was. A bound
// type is returned whole and not walked again, so binding T to a type that itself mentions T ends
// after one step. With T bound to int, a tuple of (T, string) becomes (int, string).
Type substType(const Type& t, const TypeSubst& subst) {
    if (t.kind == TypeKind::TypeParam) {
        auto it = subst.find(t.name);
        // A parameter without a binding stays a parameter, so a substitution may cover only some
        // of the names and another can bind the rest later.
        return it == subst.end() ? t : it->second;
    }
    // A parameter may also stand in the tree as a plain class name, so a bare name is looked up
    // too. A name with a dot or with type arguments is never taken for a parameter itself; its
    // arguments are still substituted below.
    if (t.kind == TypeKind::Class && t.args.empty() && t.name.find('.') == std::string::npos) {
        auto it = subst.find(t.name);
        if (it != subst.end()) return it->second;
    }
    // Starting from a full copy keeps whatever is not substituted, such as bit width, name and
    // count. The element references copied here still point at the template's types until the next
    // two lines replace them.
    Type r = t;
    r.elem = substShared(t.elem, subst);
    r.elem2 = substShared(t.elem2, subst);
    for (Type& a : r.args) a = substType(a, subst);
    for (Type& e : r.elems) e = substType(e, subst);
    // An array whose length is a value parameter gets its number here: with N bound to the literal
    // 4, count becomes 4 and the emptied sizeParam marks the length as settled. If N is unbound or
    // bound to a type, the name stays and the length remains symbolic.
    if (t.kind == TypeKind::Array && !t.sizeParam.empty()) {
        auto it = subst.find(t.sizeParam);
        if (it != subst.end() && it->second.kind == TypeKind::Literal) {
            r.count = it->second.count;
            r.sizeParam.clear();
        }
    }
    return r;
}

// Builds the kind of type that substType looks up by name, so substituting a map that binds `name`
// replaces it with the bound type.
Type typeParamType(const std::string& name) {
    Type p;
    p.kind = TypeKind::TypeParam;
    p.name = name;
    return p;
}

// Searches the type and everything nested in it, stopping at the first hit. A class of that name
// counts as well, because a parameter can appear as a plain class name, and here it counts even
// with type arguments. Only types are compared: an array length given by a parameter of that name
// is not a use.
bool typeUsesTypeVar(const Type& t, const std::string& name) {
    if ((t.kind == TypeKind::TypeParam || t.kind == TypeKind::Class) && t.name == name) return true;
    if (t.elem && typeUsesTypeVar(*t.elem, name)) return true;
    if (t.elem2 && typeUsesTypeVar(*t.elem2, name)) return true;
    for (const Type& a : t.args)
        if (typeUsesTypeVar(a, name)) return true;
    for (const Type& e : t.elems)
        if (typeUsesTypeVar(e, name)) return true;
    return false;
}

// Copies the pattern's own fields, then recurses so that the copy has its own tree of subpatterns
// in the same order. The entries are dereferenced without a test, so none may be null.
std::unique_ptr<Pattern> Cloner::clonePattern(const Pattern& p) const {
    auto c = std::make_unique<Pattern>();
    c->kind = p.kind;
    c->intValue = p.intValue;
    c->strValue = p.strValue;
    c->rangeLow = p.rangeLow;
    c->rangeHigh = p.rangeHigh;
    c->name = p.name;
    c->bindName = p.bindName;
    c->type = p.type;
    c->fieldNames = p.fieldNames;
    c->hasRest = p.hasRest;
    c->restName = p.restName;
    c->restType = p.restType;
    for (const auto& s : p.subpatterns) c->subpatterns.push_back(clonePattern(*s));
    return c;
}

// Keeps length and order, so lists that run beside this one can be copied as they are; cloneNew
// relies on that when it copies argNames next to args.
std::vector<ExprPtr> Cloner::cloneAll(const std::vector<ExprPtr>& v) const {
    std::vector<ExprPtr> out;
    for (const ExprPtr& e : v) out.push_back(cloneOpt(e));
    return out;
}

std::vector<StmtPtr> Cloner::cloneAll(const std::vector<StmtPtr>& v) const {
    std::vector<StmtPtr> out;
    for (const StmtPtr& s : v) out.push_back(cloneOpt(s));
    return out;
}

// Returns the concrete block type rather than a StmtPtr because cloneLambda stores the result as a
// block; cloneStmt uses the same method for its Block case.
std::unique_ptr<BlockStmt> Cloner::cloneBlock(const BlockStmt& b) const {
    auto c = fresh<BlockStmt>(b);
    c->stmts = cloneAll(b.stmts);
    c->suppressDeprecation = b.suppressDeprecation;
    return c;
}

// The expression kinds copy the fields the parser sets; analysis results
// start again at their defaults, except the few a later check relies on.
// Operator chains nest as deeply as they are long.
ExprPtr Cloner::cloneExpr(const Expr& e) const {
    // The recursion has to enter here and not at cloneExprNode, which would skip the stack check:
    // a sum of 10,000 terms is a tree about 10,000 levels deep, and each level takes stack frames
    // of its own.
    return withStackRoom([&] { return cloneExprNode(e); });
}

// A case ends in one of two ways. Those that break must have set `out`, which is dereferenced
// after the switch to receive the source's type. Those that return have set the type themselves,
// because the shared assignment at the end would overwrite it.
ExprPtr Cloner::cloneExprNode(const Expr& e) const {
    ExprPtr out;
    switch (e.exprKind()) {
    case ExprKind::IntLit: {
        auto& s = static_cast<const IntLitExpr&>(e);
        auto c = fresh<IntLitExpr>(e);
        c->value = s.value;
        c->isUnsigned = s.isUnsigned;
        out = std::move(c);
        break;
    }
    case ExprKind::FloatLit: {
        auto c = fresh<FloatLitExpr>(e);
        c->value = static_cast<const FloatLitExpr&>(e).value;
        out = std::move(c);
        break;
    }
    case ExprKind::StringLit: {
        auto c = fresh<StringLitExpr>(e);
        c->value = static_cast<const StringLitExpr&>(e).value;
        out = std::move(c);
        break;
    }
    case ExprKind::CharLit: {
        auto c = fresh<CharLitExpr>(e);
        c->value = static_cast<const CharLitExpr&>(e).value;
        out = std::move(c);
        break;
    }
    case ExprKind::BoolLit: {
        auto c = fresh<BoolLitExpr>(e);
        c->value = static_cast<const BoolLitExpr&>(e).value;
        out = std::move(c);
        break;
    }
    case ExprKind::NullLit: out = fresh<NullLitExpr>(e); break;
    // Returns directly because the result may be an integer literal with a type of its own, which
    // the assignment after the switch would replace with the identifier's.
    case ExprKind::Ident: return cloneIdent(static_cast<const IdentExpr&>(e));
    case ExprKind::Member: out = cloneMember(static_cast<const MemberExpr&>(e)); break;
    case ExprKind::OptMember: {
        auto& s = static_cast<const OptMemberExpr&>(e);
        auto c = fresh<OptMemberExpr>(e);
        c->object = cloneOpt(s.object);
        c->member = s.member;
        out = std::move(c);
        break;
    }
    case ExprKind::Index: {
        auto& s = static_cast<const IndexExpr&>(e);
        auto c = fresh<IndexExpr>(e);
        c->object = cloneOpt(s.object);
        c->index = cloneOpt(s.index);
        out = std::move(c);
        break;
    }
    case ExprKind::OptIndex: {
        auto& s = static_cast<const OptIndexExpr&>(e);
        auto c = fresh<OptIndexExpr>(e);
        c->object = cloneOpt(s.object);
        c->index = cloneOpt(s.index);
        out = std::move(c);
        break;
    }
    case ExprKind::ArrayLit: {
        auto c = fresh<ArrayLitExpr>(e);
        c->elements = cloneAll(static_cast<const ArrayLitExpr&>(e).elements);
        out = std::move(c);
        break;
    }
    case ExprKind::TupleLit: {
        auto c = fresh<TupleLitExpr>(e);
        c->elements = cloneAll(static_cast<const TupleLitExpr&>(e).elements);
        out = std::move(c);
        break;
    }
    case ExprKind::Call: return cloneCall(static_cast<const CallExpr&>(e));
    case ExprKind::Binary: {
        auto& s = static_cast<const BinaryExpr&>(e);
        auto c = fresh<BinaryExpr>(e);
        c->op = s.op;
        c->lhs = cloneOpt(s.lhs);
        c->rhs = cloneOpt(s.rhs);
        // These two are carried over from the source unchanged; nothing here looks them up again
        // for the instance's operand types.
        c->equalsMethod = s.equalsMethod;
        c->compareMethod = s.compareMethod;
        out = std::move(c);
        break;
    }
    case ExprKind::Unary: {
        auto& s = static_cast<const UnaryExpr&>(e);
        auto c = fresh<UnaryExpr>(e);
        c->op = s.op;
        c->operand = cloneOpt(s.operand);
        out = std::move(c);
        break;
    }
    case ExprKind::Assign: {
        auto& s = static_cast<const AssignExpr&>(e);
        auto c = fresh<AssignExpr>(e);
        c->op = s.op;
        c->target = cloneOpt(s.target);
        c->value = cloneOpt(s.value);
        out = std::move(c);
        break;
    }
    case ExprKind::Ternary: {
        auto& s = static_cast<const TernaryExpr&>(e);
        auto c = fresh<TernaryExpr>(e);
        c->cond = cloneOpt(s.cond);
        c->thenExpr = cloneOpt(s.thenExpr);
        c->elseExpr = cloneOpt(s.elseExpr);
        out = std::move(c);
        break;
    }
    case ExprKind::Cast: {
        auto& s = static_cast<const CastExpr&>(e);
        auto c = fresh<CastExpr>(e);
        // Both the written target and the node's own type are substituted, so a cast to T under T
        // = int is a cast to int with result type int. The case returns so that the assignment
        // after the switch cannot put T back.
        c->targetType = substType(s.targetType, subst);
        c->operand = cloneOpt(s.operand);
        c->type = substType(e.type, subst);
        return c;
    }
    case ExprKind::New: return cloneNew(static_cast<const NewExpr&>(e));
    case ExprKind::This: out = fresh<ThisExpr>(e); break;
    case ExprKind::Match: out = cloneMatch(static_cast<const MatchExpr&>(e)); break;
    case ExprKind::OptCtor: {
        auto& s = static_cast<const OptCtorExpr&>(e);
        auto c = fresh<OptCtorExpr>(e);
        c->ctor = s.ctor;
        c->value = cloneOpt(s.value);
        out = std::move(c);
        break;
    }
    case ExprKind::Try: {
        auto c = fresh<TryExpr>(e);
        c->operand = cloneOpt(static_cast<const TryExpr&>(e).operand);
        out = std::move(c);
        break;
    }
    case ExprKind::Coalesce: {
        auto& s = static_cast<const CoalesceExpr&>(e);
        auto c = fresh<CoalesceExpr>(e);
        c->lhs = cloneOpt(s.lhs);
        c->rhs = cloneOpt(s.rhs);
        out = std::move(c);
        break;
    }
    case ExprKind::Spawn: {
        auto& s = static_cast<const SpawnExpr&>(e);
        auto c = fresh<SpawnExpr>(e);
        c->body = cloneOpt(s.body);
        c->captures = s.captures;
        out = std::move(c);
        break;
    }
    case ExprKind::Await: {
        auto c = fresh<AwaitExpr>(e);
        c->operand = cloneOpt(static_cast<const AwaitExpr&>(e).operand);
        out = std::move(c);
        break;
    }
    case ExprKind::Lambda: out = cloneLambda(static_cast<const LambdaExpr&>(e)); break;
    }
    // Copies the type as it stands, without substitution. A kind whose type has to be made
    // concrete here must set it and return from its case, as Cast, Call and New do.
    out->type = e.type;
    return out;
}

// Turns a value parameter used in an expression into its number: with N bound to the literal 4, `i
// < N` is copied as `i < 4`. A name that is bound to a type, or not bound at all, is copied as an
// ordinary identifier.
ExprPtr Cloner::cloneIdent(const IdentExpr& e) const {
    auto it = subst.find(e.name);
    if (it != subst.end() && it->second.kind == TypeKind::Literal) {
        auto lit = fresh<IntLitExpr>(e);
        lit->value = static_cast<int64_t>(it->second.count);
        lit->type.kind = TypeKind::Int;
        return lit;
    }
    auto c = fresh<IdentExpr>(e);
    c->name = e.name;
    c->type = e.type;
    return c;
}

// Leaves the node's type at its default; cloneExprNode fills it in after this returns. The variant
// and base-access fields are copied as they are, so the copy keeps what was already settled about
// the member.
ExprPtr Cloner::cloneMember(const MemberExpr& e) const {
    auto c = fresh<MemberExpr>(e);
    c->object = cloneOpt(e.object);
    c->member = e.member;
    c->isVariantCtor = e.isVariantCtor;
    c->enumName = e.enumName;
    c->variantIndex = e.variantIndex;
    c->isBaseAccess = e.isBaseAccess;
    return c;
}

// Explicit type arguments are substituted, so `f<T>(x)` under T = int calls `f<int>(x)`. The
// result type is substituted as well, which is why cloneExprNode returns this node without
// touching its type.
ExprPtr Cloner::cloneCall(const CallExpr& e) const {
    auto c = fresh<CallExpr>(e);
    c->callee = cloneOpt(e.callee);
    c->args = cloneAll(e.args);
    for (const Type& t : e.typeArgs) c->typeArgs.push_back(substType(t, subst));
    c->isActorCall = e.isActorCall;
    c->isChannelSend = e.isChannelSend;
    c->isChannelReceive = e.isChannelReceive;
    c->syncOp = e.syncOp;
    c->type = substType(e.type, subst);
    return c;
}

// Handles two uses of a parameter. In `new Box<T>()` the name is not bound, so Box stays and its
// argument is substituted. In `new T()` the name itself is bound: with T = Box<int>, the name
// becomes Box and the argument list {int}.
ExprPtr Cloner::cloneNew(const NewExpr& e) const {
    auto c = fresh<NewExpr>(e);
    auto bound = subst.find(e.typeName);
    if (bound != subst.end()) {
        c->typeName = bound->second.name;
        // These arguments come from the binding and are taken as they are; running them through
        // substType again could replace names that belong to the binding and not to the template.
        c->typeArgs = bound->second.args;
    } else {
        c->typeName = e.typeName;
        for (const Type& t : e.typeArgs) c->typeArgs.push_back(substType(t, subst));
    }
    c->args = cloneAll(e.args);
    c->argNames = e.argNames;
    c->isArray = e.isArray;
    c->arraySize = e.arraySize;
    c->arraySizeExpr = cloneOpt(e.arraySizeExpr);
    // A length named by a size parameter takes the instance's value.
    if (e.arraySizeExpr && e.arraySizeExpr->exprKind() == ExprKind::Ident) {
        // The test reads the source's expression because cloning an identifier bound to a literal
        // gives an integer literal, not an identifier. With N = 4, a length of N ends as arraySize
        // 4 with no expression, while `N + 1` keeps its expression, with 4 in place of N.
        auto size = subst.find(static_cast<const IdentExpr&>(*e.arraySizeExpr).name.str());
        if (size != subst.end() && size->second.kind == TypeKind::Literal) {
            c->arraySize = size->second.count;
            c->arraySizeExpr.reset();
        }
    }
    c->type = substType(e.type, subst);
    return c;
}

// Each arm is rebuilt field by field so that its pattern, guard and bodies are trees of the copy's
// own. An arm without a pattern keeps a null one. The node's type is set by cloneExprNode
// afterwards.
ExprPtr Cloner::cloneMatch(const MatchExpr& e) const {
    auto c = fresh<MatchExpr>(e);
    c->subject = cloneOpt(e.subject);
    for (const MatchArm& a : e.arms) {
        MatchArm arm;
        arm.line = a.line;
        if (a.pattern) arm.pattern = clonePattern(*a.pattern);
        arm.hasBinding = a.hasBinding;
        arm.bindingName = a.bindingName;
        arm.bindingType = a.bindingType;
        arm.guard = cloneOpt(a.guard);
        arm.bodyStmts = cloneAll(a.bodyStmts);
        arm.bodyExpr = cloneOpt(a.bodyExpr);
        arm.armType = a.armType;
        c->arms.push_back(std::move(arm));
    }
    return c;
}

ExprPtr Cloner::cloneLambda(const LambdaExpr& e) const {
    auto c = fresh<LambdaExpr>(e);
    for (const LambdaExpr::Param& p : e.params) {
        // A lambda parameter can be copied whole, and only its type then needs replacing;
        // cloneFunction instead builds each of its parameters anew, because a default value there
        // is a tree that must be cloned.
        LambdaExpr::Param q = p;
        q.type = substType(p.type, subst);
        c->params.push_back(std::move(q));
    }
    if (e.body) c->body = cloneBlock(*e.body);
    c->returnType = substType(e.returnType, subst);
    return c;
}

// Substitutes the declared type and clones the initializer, so `T[N] buf` under T = int and N = 4
// declares an array of four int. Line, module and file remain those of the template, not of the
// place that asked for the instance.
std::unique_ptr<VarDecl> Cloner::cloneVar(const VarDecl& v) const {
    auto c = std::make_unique<VarDecl>();
    c->line = v.line;
    c->moduleName = v.moduleName;
    c->sourceFile = v.sourceFile;
    c->storage = v.storage;
    c->type = substType(v.type, subst);
    c->hasType = v.hasType;
    c->isVar = v.isVar;
    c->name = v.name;
    c->access = v.access;
    c->isConst = v.isConst;
    c->isReadonly = v.isReadonly;
    c->auxFlag = v.auxFlag;
    c->isAtomic = v.isAtomic;
    c->isVolatile = v.isVolatile;
    c->ctorArg = v.ctorArg;
    c->init = cloneOpt(v.init);
    return c;
}

// Each kind returns from its own case, with no shared step after the switch as expressions have.
// Types are substituted where a statement carries them: in declarations, the foreach variable and
// the catch clause.
StmtPtr Cloner::cloneStmt(const Stmt& s) const {
    switch (s.stmtKind()) {
    case StmtKind::Block: return cloneBlock(static_cast<const BlockStmt&>(s));
    case StmtKind::If: {
        auto& o = static_cast<const IfStmt&>(s);
        auto c = fresh<IfStmt>(s);
        c->cond = cloneOpt(o.cond);
        c->thenStmt = cloneOpt(o.thenStmt);
        c->elseStmt = cloneOpt(o.elseStmt);
        return c;
    }
    case StmtKind::For: {
        auto& o = static_cast<const ForStmt&>(s);
        auto c = fresh<ForStmt>(s);
        c->init = cloneOpt(o.init);
        c->cond = cloneOpt(o.cond);
        c->step = cloneOpt(o.step);
        c->body = cloneOpt(o.body);
        return c;
    }
    case StmtKind::While: {
        auto& o = static_cast<const WhileStmt&>(s);
        auto c = fresh<WhileStmt>(s);
        c->cond = cloneOpt(o.cond);
        c->body = cloneOpt(o.body);
        return c;
    }
    case StmtKind::DoWhile: {
        auto& o = static_cast<const DoWhileStmt&>(s);
        auto c = fresh<DoWhileStmt>(s);
        c->cond = cloneOpt(o.cond);
        c->body = cloneOpt(o.body);
        return c;
    }
    case StmtKind::Break: return fresh<BreakStmt>(s);
    case StmtKind::Continue: return fresh<ContinueStmt>(s);
    case StmtKind::Return: {
        auto c = fresh<ReturnStmt>(s);
        c->value = cloneOpt(static_cast<const ReturnStmt&>(s).value);
        return c;
    }
    case StmtKind::ExprStmt: {
        auto c = fresh<ExprStmt>(s);
        c->expr = cloneOpt(static_cast<const ExprStmt&>(s).expr);
        return c;
    }
    case StmtKind::VarDecl: {
        auto c = fresh<StmtVarDecl>(s);
        for (const auto& d : static_cast<const StmtVarDecl&>(s).decls) c->decls.push_back(cloneVar(*d));
        return c;
    }
    case StmtKind::Switch: return cloneSwitch(static_cast<const SwitchStmt&>(s));
    case StmtKind::Foreach: return cloneForeach(static_cast<const ForeachStmt&>(s));
    case StmtKind::Panic: {
        auto c = fresh<PanicStmt>(s);
        c->expr = cloneOpt(static_cast<const PanicStmt&>(s).expr);
        return c;
    }
    case StmtKind::Assert: {
        auto c = fresh<AssertStmt>(s);
        c->expr = cloneOpt(static_cast<const AssertStmt&>(s).expr);
        return c;
    }
    case StmtKind::Try: return cloneTry(static_cast<const TryStmt&>(s));
    case StmtKind::Throw: {
        auto c = fresh<ThrowStmt>(s);
        c->expr = cloneOpt(static_cast<const ThrowStmt&>(s).expr);
        return c;
    }
    case StmtKind::Lock: {
        auto& o = static_cast<const LockStmt&>(s);
        auto c = fresh<LockStmt>(s);
        c->target = cloneOpt(o.target);
        c->body = cloneOpt(o.body);
        return c;
    }
    case StmtKind::Spawn: {
        auto& o = static_cast<const SpawnStmt&>(s);
        auto c = fresh<SpawnStmt>(s);
        c->body = cloneOpt(o.body);
        c->captures = o.captures;
        return c;
    }
    case StmtKind::Parallel: return cloneParallel(static_cast<const ParallelStmt&>(s));
    case StmtKind::Destructure: {
        auto& o = static_cast<const StmtDestructure&>(s);
        auto c = fresh<StmtDestructure>(s);
        c->names = o.names;
        c->isVar = o.isVar;
        c->init = cloneOpt(o.init);
        c->nameLine = o.nameLine;
        return c;
    }
    }
    // A new StmtKind therefore needs a case above: without one its statements drop out of generic
    // instances, with no error raised here.
    return fresh<BlockStmt>(s); // a kind outside the list copies as an empty block
}

StmtPtr Cloner::cloneSwitch(const SwitchStmt& s) const {
    auto c = fresh<SwitchStmt>(s);
    c->subject = cloneOpt(s.subject);
    for (const SwitchCase& k : s.cases) {
        SwitchCase n;
        // A case value is a plain value and not a tree, so it is copied without substitution; the
        // statements under it are cloned like any others.
        n.value = k.value;
        n.body = cloneAll(k.body);
        c->cases.push_back(std::move(n));
    }
    c->defaultBody = cloneAll(s.defaultBody);
    return c;
}

StmtPtr Cloner::cloneForeach(const ForeachStmt& s) const {
    auto c = fresh<ForeachStmt>(s);
    c->varName = s.varName;
    // Under T = int, a loop variable declared as T becomes an int. The remaining loop settings,
    // from isParallel to castsItem, are carried over unchanged.
    c->varType = substType(s.varType, subst);
    c->hasType = s.hasType;
    c->isVar = s.isVar;
    c->iterable = cloneOpt(s.iterable);
    c->body = cloneOpt(s.body);
    c->isParallel = s.isParallel;
    c->batchSize = s.batchSize;
    c->iterableIsGlobal = s.iterableIsGlobal;
    c->iterableSymbol = s.iterableSymbol;
    c->castsItem = s.castsItem;
    return c;
}

StmtPtr Cloner::cloneTry(const TryStmt& s) const {
    auto c = fresh<TryStmt>(s);
    c->tryBody = cloneOpt(s.tryBody);
    c->hasCatch = s.hasCatch;
    // Substituted whether or not there is a catch clause; hasCatch, copied beside it, is what
    // tells the two cases apart.
    c->catchType = substType(s.catchType, subst);
    c->catchName = s.catchName;
    c->catchBody = cloneOpt(s.catchBody);
    return c;
}

StmtPtr Cloner::cloneParallel(const ParallelStmt& s) const {
    auto c = fresh<ParallelStmt>(s);
    // The branches keep their number and order, and branchCaptures is copied beside them
    // unchanged.
    c->branches = cloneAll(s.branches);
    c->deterministic = s.deterministic;
    c->branchCaptures = s.branchCaptures;
    return c;
}

// Builds the concrete function for one substitution. The template's typeParams are deliberately
// absent from the copy, whose list stays empty, so findMethodInChain's test for a generic method
// treats it as an ordinary one. className and name are the template's; no mangled name is made
// here.
std::unique_ptr<FunctionDecl> cloneFunction(const FunctionDecl& f, const TypeSubst& subst) {
    auto c = std::make_unique<FunctionDecl>();
    // Keeps the values of value parameters by name and leaves type bindings out: {T: int, N: 4}
    // gives valueArgs {N: 4}. In the cloned trees the same N has already become the literal 4.
    for (const auto& [name, t] : subst)
        if (t.kind == TypeKind::Literal) c->valueArgs[name] = static_cast<int64_t>(t.count);
    Cloner cl(subst);
    c->access = f.access;
    c->isStatic = f.isStatic;
    c->isInline = f.isInline;
    c->isConstructor = f.isConstructor;
    c->isMethod = f.isMethod;
    c->isAsync = f.isAsync;
    c->className = f.className;
    c->name = f.name;
    c->hasReturnType = f.hasReturnType;
    c->line = f.line;
    c->moduleName = f.moduleName;
    c->sourceFile = f.sourceFile;
    c->returnType = substType(f.returnType, subst);
    // Parameters are copied one for one, so the copy has the template's name and arity, the pair
    // from which countSlot and vslotOf form a slot key.
    for (const auto& p : f.params) {
        auto q = std::make_unique<Param>();
        q->type = substType(p->type, subst);
        q->name = p->name;
        q->line = p->line;
        q->isRef = p->isRef;
        q->isOut = p->isOut;
        q->isIn = p->isIn;
        // Goes through the same Cloner as the body, so a default value that names N becomes the
        // instance's number.
        if (p->defaultValue) q->defaultValue = cl.cloneExpr(*p->defaultValue);
        c->params.push_back(std::move(q));
    }
    // A function without a body gives a copy without one.
    if (f.body) c->body = cl.cloneStmt(*f.body);
    // Preconditions and postconditions are cloned under the same substitution, so a condition `N >
    // 0` reads `4 > 0` in the instance for N = 4. The entries must not be null.
    for (const ExprPtr& r : f.requires_) c->requires_.push_back(cl.cloneExpr(*r));
    for (const ExprPtr& r : f.ensures) c->ensures.push_back(cl.cloneExpr(*r));
    return c;
}

} // namespace zelk
