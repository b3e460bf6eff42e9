// HIR lowering: expressions. Maps one checked expression onto one HIR
// expression, copying the analyser's resolution fields; the `?` operator
// becomes prerequisite statements and a read of a temporary. Optionals,
// `?:` and `??` are in optionals.cpp, calls in calls.cpp, match in patterns.cpp.
#include <iterator>

#include "hir/hir_build.h"
#include "hir/hir_walk.h"
#include "lowering/lower.h"
#include "semantic/semantic.h"

namespace zelk {

HirExprPtr Lowerer::lowerInto(std::vector<HirStmtPtr>& list, Expr* e) {
    StmtsGuard g(*this, &list);
    return lowerExpr(e);
}

void Lowerer::assignInto(std::vector<HirStmtPtr>& list, const std::string& name, const Type& t, Expr* e) {
    StmtsGuard g(*this, &list);
    HirExprPtr v = lowerExpr(e);
    emit(hExpr(hAssign(hVar(name, t), std::move(v), t)));
}

namespace {

// Operands whose value no statement can change: reading them later gives
// what reading them first would.
bool isSettled(const HirExpr& e) {
    switch (e.kind) {
    case HirExprKind::IntLit:
    case HirExprKind::FloatLit:
    case HirExprKind::StringLit:
    case HirExprKind::CharLit:
    case HirExprKind::BoolLit:
    case HirExprKind::NullLit:
    case HirExprKind::This:
    case HirExprKind::Lambda:
        return true;
    case HirExprKind::Var: {
        const auto& v = static_cast<const HirVar&>(e);
        return v.isConst || Lowerer::isTemp(v.name);
    }
    case HirExprKind::Member:
    case HirExprKind::Index:
    case HirExprKind::ArrayLit:
    case HirExprKind::TupleLit:
    case HirExprKind::Call:
    case HirExprKind::Binary:
    case HirExprKind::Unary:
    case HirExprKind::Assign:
    case HirExprKind::Cast:
    case HirExprKind::StructCopy:
    case HirExprKind::New:
    case HirExprKind::CellTag:
    case HirExprKind::LoadAt:
    case HirExprKind::OptCtor:
    case HirExprKind::SpawnExpr:
    case HirExprKind::AwaitExpr:
        return false;
    }
    return false;
}

bool changesMoreThanTemps(const HirExpr* e);

// Whether `s`, made by the lowering for an operand, may change anything but
// its own temporaries, or leave (a return of `?`, a throw).
bool changesMoreThanTemps(const HirStmt* s) {
    const HirStmtKind k = s->kind;
    if (k != HirStmtKind::Block && k != HirStmtKind::VarDecl && k != HirStmtKind::ExprStmt && k != HirStmtKind::If)
        return true;
    bool changes = false;
    hirChildren(
        s, [&](const HirStmt* c) { changes = changes || changesMoreThanTemps(c); },
        [&](const HirExpr* c) { changes = changes || changesMoreThanTemps(c); });
    return changes;
}

bool changesMoreThanTemps(const HirExpr* e) {
    if (e->kind != HirExprKind::Assign) return hirMayWrite(e);
    auto* a = static_cast<const HirAssign*>(e);
    const bool temp = a->target->kind == HirExprKind::Var && Lowerer::isTemp(static_cast<const HirVar*>(a->target.get())->name);
    return !temp || changesMoreThanTemps(a->value.get());
}

} // namespace

// A value a temporary holds as it is: no fixed array or structure, whose
// copy would be another object, and nothing without a value of its own.
bool Lowerer::fitsTemp(const Type& t) const {
    switch (t.kind) {
    case TypeKind::Int:
    case TypeKind::UInt:
    case TypeKind::Float:
    case TypeKind::Bool:
    case TypeKind::Char:
    case TypeKind::String:
    case TypeKind::Enum:
    case TypeKind::List:
    case TypeKind::Map:
    case TypeKind::Option:
    case TypeKind::Result:
    case TypeKind::Func:
        return true;
    case TypeKind::Class: return !semantic.isStructType(t);
    case TypeKind::Void:
    case TypeKind::Ptr:
    case TypeKind::Array:
    case TypeKind::Tuple:
    case TypeKind::Literal:
    case TypeKind::Module:
    case TypeKind::Task:
    case TypeKind::Channel:
    case TypeKind::Mutex:
    case TypeKind::Semaphore:
    case TypeKind::Event:
    case TypeKind::Barrier:
    case TypeKind::TypeParam:
    case TypeKind::Unresolved:
        return false;
    }
    return false;
}

// Lowers `e`, evaluated after the operands in `earlier`. When its lowering
// puts statements ahead of the expression (a conditional, `??`, `?.`, `?`,
// a match), those statements would run before the earlier operands: the
// earlier ones move into temporaries declared ahead of the statements.
HirExprPtr Lowerer::lowerLater(Expr* e, const std::vector<HirExprPtr*>& earlier) {
    if (!stmts) return lowerExpr(e);
    const size_t mark = stmts->size();
    HirExprPtr x = lowerExpr(e);
    if (stmts->size() == mark) return x;
    std::vector<HirStmtPtr> decls;
    for (HirExprPtr* p : earlier) {
        if (!p || !*p || isSettled(**p) || !fitsTemp((*p)->type)) continue;
        const std::string t = newTemp();
        const Type ty = (*p)->type;
        decls.push_back(hVarDecl(t, ty, std::move(*p)));
        *p = hVar(t, ty);
    }
    const auto at = stmts->begin() + static_cast<std::ptrdiff_t>(mark);
    stmts->insert(at, std::make_move_iterator(decls.begin()), std::make_move_iterator(decls.end()));
    return x;
}

// Each operand in turn, every one after the ones before it.
void Lowerer::lowerInOrder(std::vector<ExprPtr>& operands, std::vector<HirExprPtr>& out,
                           std::vector<HirExprPtr*> earlier) {
    out.reserve(out.size() + operands.size()); // keeps the pointers in `earlier` valid
    for (ExprPtr& a : operands) {
        out.push_back(lowerLater(a.get(), earlier));
        earlier.push_back(&out.back());
    }
}

// Operator chains nest as deeply as they are long.
HirExprPtr Lowerer::lowerExpr(Expr* e) {
    return withStackRoom([&] { return lowerExprNode(e); });
}

HirExprPtr Lowerer::lowerExprNode(Expr* e) {
    switch (e->exprKind()) {
    case ExprKind::IntLit: {
        auto* s = nodeCast<IntLitExpr>(e);
        auto i = hInt(s->value, e->type);
        i->isUnsigned = s->isUnsigned;
        return i;
    }
    case ExprKind::FloatLit: return hFloat(nodeCast<FloatLitExpr>(e)->value, e->type);
    case ExprKind::StringLit: {
        auto s = std::make_unique<HirStringLit>();
        s->value = nodeCast<StringLitExpr>(e)->value;
        s->type = e->type;
        return s;
    }
    case ExprKind::CharLit: {
        auto c = std::make_unique<HirCharLit>();
        c->value = static_cast<uint32_t>(nodeCast<CharLitExpr>(e)->value);
        c->type = e->type;
        return c;
    }
    case ExprKind::BoolLit: return hBool(nodeCast<BoolLitExpr>(e)->value, e->type);
    case ExprKind::NullLit: return hNull(e->type);
    case ExprKind::Ident: return lowerIdent(nodeCast<IdentExpr>(e));
    case ExprKind::Member: return lowerMember(nodeCast<MemberExpr>(e));
    case ExprKind::OptMember: return lowerOptMember(nodeCast<OptMemberExpr>(e));
    case ExprKind::Index: return lowerIndex(nodeCast<IndexExpr>(e));
    case ExprKind::OptIndex: return lowerOptIndex(nodeCast<OptIndexExpr>(e));
    case ExprKind::ArrayLit:
        return lowerElements<HirArrayLit>(e, nodeCast<ArrayLitExpr>(e)->elements);
    case ExprKind::TupleLit:
        return lowerElements<HirTupleLit>(e, nodeCast<TupleLitExpr>(e)->elements);
    case ExprKind::Call: return lowerCall(nodeCast<CallExpr>(e));
    case ExprKind::Binary: return lowerBinary(nodeCast<BinaryExpr>(e));
    case ExprKind::Unary: return lowerUnary(nodeCast<UnaryExpr>(e));
    case ExprKind::Assign: return lowerAssign(nodeCast<AssignExpr>(e));
    case ExprKind::Ternary: return lowerTernary(nodeCast<TernaryExpr>(e));
    case ExprKind::Cast: return lowerCast(nodeCast<CastExpr>(e));
    case ExprKind::New: return lowerNew(nodeCast<NewExpr>(e));
    case ExprKind::This: return lowerThis(nodeCast<ThisExpr>(e));
    case ExprKind::Match: return lowerMatch(nodeCast<MatchExpr>(e));
    case ExprKind::OptCtor: return lowerOptCtor(nodeCast<OptCtorExpr>(e));
    case ExprKind::Try: return lowerTry(nodeCast<TryExpr>(e));
    case ExprKind::Coalesce: return lowerCoalesce(nodeCast<CoalesceExpr>(e));
    case ExprKind::Spawn: return lowerSpawnExpr(nodeCast<SpawnExpr>(e));
    case ExprKind::Await: return lowerAwait(nodeCast<AwaitExpr>(e));
    case ExprKind::Lambda: return lowerLambda(nodeCast<LambdaExpr>(e));
    }
    return hNull(e->type);
}

HirExprPtr Lowerer::lowerIdent(IdentExpr* e) {
    auto v = hVar(e->name, e->type);
    v->symbol = e->symbol;
    v->isGlobal = e->symbolKind == 2;
    if (e->symbolKind == 4) {
        v->isConst = true;
        v->constValue = e->constValue;
    }
    if (e->symbolKind == 3) {
        v->isThisField = true;
        v->thisFieldOffset = e->thisFieldOffset;
    }
    v->isProperty = e->isProperty;
    v->getter = e->getter;
    v->setter = e->setter;
    v->isAtomic = e->isAtomic;
    v->atomicUpdate = e->atomicUpdate;
    return v;
}

HirExprPtr Lowerer::lowerMember(MemberExpr* e) {
    // Only the callee of a base call has no object, and calls.cpp never
    // lowers that callee.
    if (!e->object) return hNull(e->type);
    return lowerMemberOf(e, lowerExpr(e->object.get()));
}

// The member `e` names of the lowered `object`.
HirExprPtr Lowerer::lowerMemberOf(MemberExpr* e, HirExprPtr object) {
    auto m = std::make_unique<HirMember>();
    m->type = e->type;
    m->object = std::move(object);
    m->member = e->member;
    m->index = e->index;
    m->isEnumConst = e->isEnumConst;
    m->enumValue = e->enumValue;
    m->isConstMember = e->isConstMember;
    m->constValue = e->isConstMember ? e->enumValue : 0;
    m->isListLength = e->isListLength;
    m->isMapLength = e->isMapLength;
    m->isModuleGlobal = e->isModuleGlobal;
    m->moduleGlobal = e->moduleGlobal;
    m->isModuleRef = e->isModuleRef;
    m->isVariantCtor = e->isVariantCtor;
    m->enumName = e->enumName;
    m->variantIndex = e->variantIndex;
    m->isProperty = e->isProperty;
    m->memberType = e->memberType;
    m->getter = e->getter;
    m->setter = e->setter;
    m->isAtomic = e->isAtomic;
    m->atomicUpdate = e->atomicUpdate;
    m->isTaskWait = e->isTaskWait;
    m->isCancelled = e->isCancelled;
    m->isOk = e->isOk;
    m->isErr = e->isErr;
    m->isResultValue = e->isResultValue;
    m->isResultError = e->isResultError;
    m->isSome = e->isSome;
    m->isNone = e->isNone;
    m->isOptionValue = e->isOptionValue;
    return m;
}

HirExprPtr Lowerer::lowerIndex(IndexExpr* e) {
    auto i = std::make_unique<HirIndex>();
    i->type = e->type;
    i->object = lowerExpr(e->object.get());
    i->index = lowerLater(e->index.get(), {&i->object});
    return i;
}

template <class T>
HirExprPtr Lowerer::lowerElements(Expr* e, std::vector<ExprPtr>& elements) {
    auto a = std::make_unique<T>();
    a->type = e->type;
    lowerInOrder(elements, a->elements, {});
    return a;
}

HirExprPtr Lowerer::lowerBinary(BinaryExpr* e) {
    auto b = std::make_unique<HirBinary>();
    b->type = e->type;
    b->op = e->op;
    b->lhs = lowerExpr(e->lhs.get());
    if (e->op == BinOp::And || e->op == BinOp::Or) {
        std::vector<HirStmtPtr> pre;
        b->rhs = lowerInto(pre, e->rhs.get());
        if (!pre.empty()) return shortCircuit(e->op, std::move(b->lhs), std::move(pre), std::move(b->rhs));
    } else {
        b->rhs = lowerLater(e->rhs.get(), {&b->lhs});
    }
    b->equalsMethod = e->equalsMethod;
    b->compareMethod = e->compareMethod;
    b->isStringEquality = e->isStringEquality;
    return b;
}

// a && b, a || b whose b needs statements first: those run only when a
// leaves the result open.
//   r = a; if (r) { pre; r = b; }     (|| tests !r)
HirExprPtr Lowerer::shortCircuit(BinOp op, HirExprPtr lhs, std::vector<HirStmtPtr> pre, HirExprPtr rhs) {
    const Type b = hirBoolType();
    const std::string r = newTemp();
    emit(hVarDecl(r, b, std::move(lhs)));
    auto i = std::make_unique<HirIf>();
    i->cond = op == BinOp::And ? HirExprPtr(hVar(r, b)) : HirExprPtr(hNot(hVar(r, b), b));
    i->thenBlock = std::make_unique<HirBlock>();
    i->thenBlock->stmts = std::move(pre);
    i->thenBlock->stmts.push_back(hExpr(hAssign(hVar(r, b), std::move(rhs), b)));
    emit(std::move(i));
    return hVar(r, b);
}

HirExprPtr Lowerer::lowerUnary(UnaryExpr* e) {
    auto u = std::make_unique<HirUnary>();
    u->type = e->type;
    u->op = e->op;
    u->operand = lowerExpr(e->operand.get());
    return u;
}

// The target's place is found first, then (for a compound assignment) its
// old value read, then the value runs. A value that needs statements first
// (a conditional, `??`, a match) gets them after the place's parts when
// either side may change something: the parts move into temporaries, and
// a compound assignment works on its old value in a temporary of its own:
//   t = place; <statements>; t op= value; place = t
// An atomic place keeps its one update.
HirExprPtr Lowerer::lowerAssign(AssignExpr* e) {
    auto a = std::make_unique<HirAssign>();
    a->type = e->type;
    a->op = e->op;
    a->target = lowerExpr(e->target.get());
    const size_t mark = stmts ? stmts->size() : 0;
    a->value = lowerExpr(e->value.get());
    if (!stmts || stmts->size() == mark) return a;
    bool quiet = !hirMayWrite(a->target.get()) && !changesMoreThanTemps(a->value.get());
    for (size_t i = mark; quiet && i < stmts->size(); ++i) quiet = !changesMoreThanTemps((*stmts)[i].get());
    if (quiet) return a;
    std::vector<HirStmtPtr> decls;
    HirExprPtr again = settlePlace(e->target.get(), a->target, decls);
    const bool atomic = (a->target->kind == HirExprKind::Var && static_cast<HirVar*>(a->target.get())->isAtomic) ||
                        (a->target->kind == HirExprKind::Member && static_cast<HirMember*>(a->target.get())->isAtomic);
    const std::string old = a->op == AssignOp::Assign || !again || atomic ? "" : newTemp();
    const Type t = a->target->type;
    if (!old.empty()) decls.push_back(hVarDecl(old, t, std::move(again)));
    stmts->insert(stmts->begin() + static_cast<std::ptrdiff_t>(mark), std::make_move_iterator(decls.begin()),
                  std::make_move_iterator(decls.end()));
    if (old.empty()) return a;
    auto step = std::make_unique<HirAssign>();
    step->type = a->type;
    step->op = a->op;
    step->target = hVar(old, t);
    step->value = std::move(a->value);
    emit(hExpr(std::move(step)));
    a->op = AssignOp::Assign;
    a->value = hVar(old, t);
    return a;
}

// Moves the parts of the place `h`, lowered from `e`, into temporaries
// declared in `decls`, so that statements placed after those cannot change
// where it lies; gives a second copy of the place, or null when a part has
// none.
HirExprPtr Lowerer::settlePlace(Expr* e, HirExprPtr& h, std::vector<HirStmtPtr>& decls) {
    if (h->kind == HirExprKind::Var && e->exprKind() == ExprKind::Ident) return lowerIdent(nodeCast<IdentExpr>(e));
    if (h->kind == HirExprKind::Member && e->exprKind() == ExprKind::Member) {
        auto* m = static_cast<HirMember*>(h.get());
        auto* source = nodeCast<MemberExpr>(e);
        if (m->isModuleGlobal || m->isModuleRef || !m->object || !source->object) return nullptr;
        HirExprPtr object = settlePart(source->object.get(), m->object, decls);
        return object ? lowerMemberOf(source, std::move(object)) : nullptr;
    }
    if (h->kind == HirExprKind::Index && e->exprKind() == ExprKind::Index) {
        auto* i = static_cast<HirIndex*>(h.get());
        auto* source = nodeCast<IndexExpr>(e);
        HirExprPtr object = settlePart(source->object.get(), i->object, decls);
        HirExprPtr index = settlePart(source->index.get(), i->index, decls);
        if (!object || !index) return nullptr;
        auto c = std::make_unique<HirIndex>();
        c->type = i->type;
        c->object = std::move(object);
        c->index = std::move(index);
        c->isRawBuffer = i->isRawBuffer;
        return c;
    }
    return nullptr;
}

// One part of a place (settlePlace): a value goes to a temporary, and the
// temporary is its copy; a fixed array or a structure, which a temporary
// would copy, is settled as a place itself.
HirExprPtr Lowerer::settlePart(Expr* e, HirExprPtr& h, std::vector<HirStmtPtr>& decls) {
    if (!fitsTemp(h->type)) return settlePlace(e, h, decls);
    const std::string t = newTemp();
    const Type type = h->type;
    decls.push_back(hVarDecl(t, type, std::move(h)));
    h = hVar(t, type);
    return hVar(t, type);
}

// A cast to a struct type is the copy the analyser decided
// (`Semantic::takesStructCopy`): a node of its own, no conversion.
HirExprPtr Lowerer::lowerCast(CastExpr* e) {
    if (semantic.isStructType(e->type)) {
        auto copy = std::make_unique<HirStructCopy>();
        copy->type = e->type;
        copy->operand = lowerExpr(e->operand.get());
        return copy;
    }
    auto c = std::make_unique<HirCast>();
    c->type = e->type;
    // The analyser resolves the written target into the cast's own type and
    // leaves `targetType` as written (a class name unqualified); only an
    // unchecked body (a generic template) has no resolved type.
    c->target = e->type.kind != TypeKind::Unresolved ? e->type : e->targetType;
    c->operand = lowerExpr(e->operand.get());
    return c;
}

HirExprPtr Lowerer::lowerNew(NewExpr* e) {
    auto n = std::make_unique<HirNew>();
    n->type = e->type;
    n->className = e->typeName;
    n->constructor = e->ctorDecl;
    n->isChannel = e->isChannel;
    n->isList = e->isList;
    n->isArray = e->isArray;
    n->arraySize = e->arraySize;
    n->capacity = e->channelCapacity;
    lowerInOrder(e->args, n->args, {});
    completeDefaults(e->ctorDecl, e->args.size(), n->args);
    return n;
}

// Omitted trailing arguments: each parameter's default expression, lowered
// anew at this site, or the zero value of its type; typed as the parameter.
void Lowerer::completeDefaults(const FunctionDecl* decl, size_t written, std::vector<HirExprPtr>& args) {
    if (!decl) return;
    for (size_t i = written; i < decl->params.size(); ++i) {
        const Param& p = *decl->params[i];
        HirExprPtr v = p.defaultValue ? lowerExpr(p.defaultValue.get()) : hDefaultValue(p.type);
        v->type = p.type;
        args.push_back(std::move(v));
    }
}

// Inside a lambda body `this` is the captured variable of that name.
HirExprPtr Lowerer::lowerThis(ThisExpr* e) {
    if (lambdaDepth > 0) return hVar("this", e->type);
    auto t = std::make_unique<HirThis>();
    t->type = e->type;
    return t;
}

HirExprPtr Lowerer::lowerMatch(MatchExpr* e) {
    if (HirExprPtr v = lowerMatchExpr(e)) return v;
    return hNull(Type());
}

HirExprPtr Lowerer::lowerOptCtor(OptCtorExpr* e) {
    HirExprPtr payload = e->value ? lowerExpr(e->value.get()) : nullptr;
    return hOptCtor(e->ctor, std::move(payload), e->type);
}

// e? on an option or result O with payload R:
//   t = e; v = default; if (tag(t) == None/Err) return None/t; else v = *(t + 8)
HirExprPtr Lowerer::lowerTry(TryExpr* e) {
    const Type o = e->operand->type;
    const Type r = e->type;
    const bool hasValue = r.kind != TypeKind::Void;
    const std::string t = newTemp();
    const std::string v = hasValue ? newTemp() : "";
    auto w = std::make_unique<HirBlock>();
    w->scoped = false;
    {
        StmtsGuard g(*this, &w->stmts);
        HirExprPtr x = lowerExpr(e->operand.get());
        emit(hVarDecl(t, o, std::move(x)));
        if (hasValue) emit(hZeroVarDecl(v, r));
        const bool isOption = o.kind == TypeKind::Option;
        auto tag = std::make_unique<HirCellTag>();
        tag->type = hirInt64Type();
        tag->operand = hVar(t, o);
        auto i = std::make_unique<HirIf>();
        i->cond = hBin(BinOp::Eq, std::move(tag), hInt(isOption ? 0 : 1, hirInt64Type()), hirBoolType());
        auto ret = std::make_unique<HirReturn>();
        if (isOption) {
            const bool typed = currentFunction && currentFunction->hasReturnType;
            const Type none = inNestedBody() ? nestedReturnType
                              : typed        ? currentFunction->returnType
                                             : hirVoidType();
            ret->value = hOptCtor("None", nullptr, none);
        } else {
            ret->value = hVar(t, o);
        }
        i->thenBlock = blkOfWrap(std::move(ret));
        auto otherwise = std::make_unique<HirBlock>();
        if (hasValue) {
            auto load = std::make_unique<HirLoadAt>();
            load->type = r;
            load->operand = hVar(t, o);
            load->offset = 8;
            otherwise->stmts.push_back(hExpr(hAssign(hVar(v, r), std::move(load), r)));
        }
        i->elseStmt = std::move(otherwise);
        emit(std::move(i));
    }
    emit(std::move(w));
    if (hasValue) return hVar(v, r);
    return hNull(Type());
}

HirExprPtr Lowerer::lowerSpawnExpr(SpawnExpr* e) {
    auto s = std::make_unique<HirSpawnExpr>();
    s->type = e->type;
    {
        NestedBodyGuard g(*this, taskDepth, e->type.elem ? *e->type.elem : hirVoidType());
        s->body = lowerTaskBody(e->body.get());
    }
    s->captures = e->captures;
    s->reachesEnd = e->reachesEnd;
    s->line = e->line;
    return s;
}

HirExprPtr Lowerer::lowerAwait(AwaitExpr* e) {
    auto a = std::make_unique<HirAwaitExpr>();
    a->type = e->type;
    a->operand = lowerExpr(e->operand.get());
    return a;
}

HirExprPtr Lowerer::lowerLambda(LambdaExpr* e) {
    auto l = std::make_unique<HirLambda>();
    l->type = e->type;
    for (const LambdaExpr::Param& p : e->params) l->params.emplace_back(p.name, p.type);
    l->returnType = e->returnType;
    {
        NestedBodyGuard g(*this, lambdaDepth, e->returnType);
        l->body = e->body ? lowerBlock(e->body.get()) : std::make_unique<HirBlock>();
        l->body->source = e->body.get();
    }
    l->captures = e->captures;
    l->fnName = e->fnName;
    l->reachesEnd = e->reachesEnd;
    l->line = e->line;
    return l;
}

} // namespace zelk
