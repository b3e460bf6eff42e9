// Semantic analysis: expression checking. `checkExpr` dispatches on the
// expression kind, writes every expression's type and resolution fields in
// place, and returns the type; this file holds the dispatch and the rules
// for literals, `this`, indexing, array and tuple literals, `new`,
// spawn expressions and `await`.
#include <utility>

#include "semantic/semantic.h"

namespace zelk {

namespace {


// Only the kind is tested, so integers of any width pass, including literals, whose width is 0.
// Char, Bool and Enum do not count as integers.
bool isIntKind(const Type& t) { return t.kind == TypeKind::Int || t.kind == TypeKind::UInt; }

} // namespace

// An operator chain nests as deeply as it is long: each level may go on on
// a fresh stack segment.
Type Semantic::checkExpr(Expr* e, const Type& expected) {
    return withStackRoom([&] { return checkExprNode(e, expected); });
}

// Cases wrapped in `typed` have their type recorded here; those that return directly leave that to
// their own checker. The expected type reaches only tuple literals, ternaries, matches, option
// constructors, spawn expressions and lambdas, while the other kinds are checked without knowing
// their context.
Type Semantic::checkExprNode(Expr* e, const Type& expected) {
    // The result is built in place, recorded on the node and moved out.
    auto typed = [e](Type t) {
        e->type = t;
        return t;
    };
    // Only the object of a member access may name a type.
    const bool nameAllowed = std::exchange(typeNameAllowed, false);
    // typeNameAllowed is already cleared at this point, so a permission granted for this node does
    // not carry over to the subexpressions checked below.
    switch (e->exprKind()) {
    case ExprKind::IntLit:
    case ExprKind::FloatLit:
    case ExprKind::StringLit:
    case ExprKind::CharLit:
    case ExprKind::BoolLit:
    case ExprKind::NullLit: return typed(checkLiteral(e));
    case ExprKind::Ident: {
        Type t = checkIdent(nodeCast<IdentExpr>(e));
        if (!nameAllowed && namesType(e))
            error(e->line, "'" + nodeCast<IdentExpr>(e)->name + "' é um tipo, não um valor");
        return typed(t);
    }
    case ExprKind::Member: return typed(checkMember(nodeCast<MemberExpr>(e)));
    case ExprKind::OptMember: return checkOptMember(nodeCast<OptMemberExpr>(e));
    case ExprKind::Index: return typed(checkIndex(nodeCast<IndexExpr>(e)));
    case ExprKind::OptIndex: return checkOptIndex(nodeCast<OptIndexExpr>(e));
    case ExprKind::ArrayLit: return typed(checkArrayLit(nodeCast<ArrayLitExpr>(e)));
    case ExprKind::TupleLit: return typed(checkTupleLit(nodeCast<TupleLitExpr>(e), expected));
    case ExprKind::Call: return checkCall(nodeCast<CallExpr>(e));
    case ExprKind::Binary: return typed(checkBinary(nodeCast<BinaryExpr>(e)));
    case ExprKind::Unary: return typed(checkUnary(nodeCast<UnaryExpr>(e)));
    case ExprKind::Assign: return checkAssign(nodeCast<AssignExpr>(e));
    case ExprKind::Ternary: return typed(checkTernary(nodeCast<TernaryExpr>(e), expected));
    case ExprKind::Cast: return typed(checkCast(nodeCast<CastExpr>(e)));
    case ExprKind::New: return typed(checkNewExpr(nodeCast<NewExpr>(e)));
    case ExprKind::This: return typed(checkThis(nodeCast<ThisExpr>(e)));
    case ExprKind::Match: return checkMatch(nodeCast<MatchExpr>(e), expected);
    case ExprKind::OptCtor: return checkOptCtor(nodeCast<OptCtorExpr>(e), expected);
    case ExprKind::Try: return checkTry(nodeCast<TryExpr>(e));
    case ExprKind::Coalesce: return checkCoalesce(nodeCast<CoalesceExpr>(e));
    case ExprKind::Spawn: return typed(checkSpawnExpr(nodeCast<SpawnExpr>(e), expected));
    case ExprKind::Await: return typed(checkAwait(nodeCast<AwaitExpr>(e)));
    case ExprKind::Lambda: return checkLambda(nodeCast<LambdaExpr>(e), expected);
    }
    return typed(Type());
}

Type Semantic::checkLiteral(Expr* e) {
    Type t;
    if (!literalType(e, t)) error(e->line, "expressão inválida");
    return t;
}

// Also used outside checking, by dataWordInit in decls.cpp, to recognise an initialiser that is a
// plain literal. On false `out` is left untouched. Integer and float literals get width 0, unlike
// the fixed widths of the others, and null is typed as a 64-bit Void.
bool literalType(const Expr* e, Type& out) {
    switch (e->exprKind()) {
    case ExprKind::IntLit: out = makeType(TypeKind::Int, 0); return true;
    case ExprKind::FloatLit: out = makeType(TypeKind::Float, 0); return true;
    case ExprKind::StringLit: out = makeType(TypeKind::String, 64); return true;
    case ExprKind::CharLit: out = makeType(TypeKind::Char, 8); return true;
    case ExprKind::BoolLit: out = makeType(TypeKind::Bool, 8); return true;
    case ExprKind::NullLit: out = makeType(TypeKind::Void, 64); return true;
    // Naming the remaining kinds instead of using a default lets the compiler warn when a new
    // ExprKind is not handled here.
    case ExprKind::Ident:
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
    case ExprKind::Lambda: return false;
    }
    return false;
}

// The type follows the function being checked, not the expression. For derived methods addMethod
// has set className to the class key, so `this` fits the helper's parameter.
Type Semantic::checkThis(ThisExpr* e) {
    captureThis(e->line);
    return Type::makeClass(currentFunction->className);
}

// The object is checked first, and the index only once the object is known to be indexable. The
// index is tested for its kind alone; its value is not compared with the array's count. A string
// yields an 8-bit Char, an array or list its element type.
Type Semantic::checkIndex(IndexExpr* e) {
    Type o = checkExpr(e->object.get(), Type());
    if (o.kind == TypeKind::String) {
        if (!isIntKind(checkExpr(e->index.get(), Type()))) error(e->line, "índice de string deve ser inteiro");
        return makeType(TypeKind::Char, 8);
    }
    if (o.kind == TypeKind::Array || o.kind == TypeKind::List) {
        if (!isIntKind(checkExpr(e->index.get(), Type()))) error(e->line, "índice de array/lis deve ser inteiro");
        return o.elem ? *o.elem : Type();
    }
    // No return follows because this path relies on error() not coming back.
    error(e->line, "indexação exige um array ou list");
}

// The first element sets the element type, and each later one must be assignable to it or from it;
// later elements are not compared with one another. An empty literal is refused up front, as it
// has no element to take a type from and elements[0] would not exist.
Type Semantic::checkArrayLit(ArrayLitExpr* e) {
    if (e->elements.empty()) error(e->line, "array literal vazio exige tipo explícito (ex.: int[0])");
    Type first = checkExpr(e->elements[0].get(), Type());
    for (size_t i = 1; i < e->elements.size(); ++i) {
        Type ti = checkExpr(e->elements[i].get(), Type());
        if (!isAssignable(first, ti) && !isAssignable(ti, first))
            error(e->elements[i]->line, "elementos do array literal com tipos incompatíveis");
    }
    Type t;
    t.kind = TypeKind::Array;
    t.elem = makeTypeRef(first);
    t.count = static_cast<int32_t>(e->elements.size());
    return t;
}

Type Semantic::checkTupleLit(TupleLitExpr* e, const Type& expected) {
    Type t;
    t.kind = TypeKind::Tuple;
    // Against a tuple type of its size, each element is made to fit its
    // slot and the literal takes that type.
    const bool typed = expected.kind == TypeKind::Tuple && expected.elems.size() == e->elements.size();
    for (size_t i = 0; i < e->elements.size(); ++i) {
        ExprPtr& el = e->elements[i];
        // With an expected tuple of three slots and a literal of two elements, `typed` is false,
        // so each element is checked without a context and keeps its own type.
        Type want = typed ? expected.elems[i] : Type();
        Type got = checkExpr(el.get(), want);
        // An element that does not fit keeps the type it was found to have and raises no error
        // here, so the resulting tuple type differs from the expected one.
        if (typed && isAssignable(want, got)) {
            convertInto(el, want);
            got = want;
        }
        t.elems.push_back(got);
    }
    return resolveType(t, e->line);
}

// checkNew does the checking and fills in the node; this only picks the result type. Channels,
// lists and arrays keep what it recorded, while a Void, Class or Unresolved type is replaced by
// the class that typeName holds afterwards.
Type Semantic::checkNewExpr(NewExpr* e) {
    checkNew(e);
    if (e->isChannel || e->isList || e->isArray) return e->type;
    const TypeKind k = e->type.kind;
    if (k == TypeKind::Void || k == TypeKind::Class || k == TypeKind::Unresolved)
        return Type::makeClass(e->typeName);
    return e->type;
}

// The payload type is the context's when it expects a task, else the one
// the body's returns share.
Type Semantic::checkSpawnExpr(SpawnExpr* e, const Type& expected) {
    // A spawn may sit inside another spawn's body, so the enclosing one's payload state is saved
    // here and put back after the body. The members point at locals of this call in the meantime,
    // which is why they must be restored before it returns.
    ++spawnDepth;
    ++spawnExprDepth;
    const int savedLockBase = std::exchange(taskLockBase, lockDepth);
    Type* savedPayload = spawnPayloadType;
    std::vector<ReturnStmt*>* savedReturns = spawnReturns;
    const Type* savedWant = spawnExpectedPayload;
    const bool savedSet = spawnPayloadSet;
    const auto outs = outAssigned;
    Type payload;
    std::vector<ReturnStmt*> returns;
    const Type want = expected.kind == TypeKind::Task && expected.elem ? *expected.elem : Type();
    spawnPayloadType = &payload;
    spawnReturns = &returns;
    spawnExpectedPayload = want.kind != TypeKind::Unresolved ? &want : nullptr;
    spawnPayloadSet = false;
    // The frame's boundary is the scope count before the body's own scope is pushed. With three
    // scopes open it is 3, the index the body's scope then gets, so names found at 0 to 2 come
    // from outside the task. The pops below run in reverse order.
    pushCaptureFrame(CaptureFrame::Kind::Task, scopes.size(), &e->captures);
    pushScope();
    checkBlock(nodeCast<BlockStmt>(e->body.get()), makeType(TypeKind::Void, 64));
    popScope();
    popCaptureFrame();
    // Read before the saved flag is restored; afterwards it would tell whether the enclosing spawn
    // had a payload.
    const bool set = spawnPayloadSet;
    e->reachesEnd = mayComplete(e->body.get()); // a run-time failure there
    // Drops whatever the body added to outAssigned, so assignments made inside the task do not
    // count for the code around it.
    outAssigned = outs;
    spawnPayloadType = savedPayload;
    spawnReturns = savedReturns;
    spawnExpectedPayload = savedWant;
    spawnPayloadSet = savedSet;
    taskLockBase = savedLockBase;
    --spawnDepth;
    --spawnExprDepth;
    if (!set)
        error(e->line, "'spawn' como expressão precisa de um 'return <valor>;' no corpo (use 'spawn' de "
                       "instrução para tarefa sem payload)");
    return Type::makeTask(settleReturns(returns, payload, want.kind != TypeKind::Unresolved ? &want : nullptr));
}

// A task yields its payload type, or a 64-bit Void when it has none. A channel receive is accepted
// too and keeps the type of the call. isChannelReceive is read only after the operand has been
// checked, since checking fills in the resolution fields.
Type Semantic::checkAwait(AwaitExpr* e) {
    Type o = checkExpr(e->operand.get(), Type());
    if (o.kind == TypeKind::Task) return o.elem ? *o.elem : makeType(TypeKind::Void, 64);
    if (e->operand->exprKind() == ExprKind::Call && static_cast<CallExpr*>(e->operand.get())->isChannelReceive)
        return o;
    error(e->line, "'await' espera uma expressão do tipo 'task<T>' (ou ch.Receive())");
}

} // namespace zelk
