// Semantic analysis: statement checking. Types the expressions of every
// statement, enforces the statement rules, opens and closes the scopes of
// blocks, branches and loops, and carries the flow sets (out parameters
// assigned, moved locals, variables that may be null) across joins.
#include "semantic/semantic.h"

namespace zelk {

namespace {

// Walks the statement tree and reports rule violations as it goes. checkStatement picks the
// checker for a statement's kind, and the checkers call back into it for nested bodies, handing
// the function's return type down until checkReturn needs it. Context travels in members instead:
// depth counters say which loops, switches, locks and tasks are open, and each increment must be
// undone on the way out. The flow sets describe the current point in the program, so code that
// checks alternative paths saves them, rewinds them before the next path and joins the results.
Type noExpectation() { return Type(); }

bool isIntKind(const Type& t) { return t.kind == TypeKind::Int || t.kind == TypeKind::UInt; }

// Takes a by value so that it can grow the copy and leave the caller's set alone. Union suits
// maybeNull, where one path is enough for a fact to hold: {p} and {q} give {p, q}.
std::set<std::string> unite(std::set<std::string> a, const std::set<std::string>& b) {
    a.insert(b.begin(), b.end());
    return a;
}

} // namespace

void Semantic::checkStatement(Stmt* s, const Type& returnType) {
    switch (s->stmtKind()) {
    case StmtKind::Block:
        // checkBlock opens no scope itself, so whoever calls it directly has to push one, or the
        // block's names land in the surrounding scope.
        pushScope();
        checkBlock(nodeCast<BlockStmt>(s), returnType);
        popScope();
        return;
    case StmtKind::If: return checkIf(nodeCast<IfStmt>(s), returnType);
    case StmtKind::For: return checkFor(nodeCast<ForStmt>(s), returnType);
    case StmtKind::While: return checkWhile(nodeCast<WhileStmt>(s), returnType);
    case StmtKind::DoWhile: return checkDoWhile(nodeCast<DoWhileStmt>(s), returnType);
    case StmtKind::Break:
    case StmtKind::Continue: return checkBreakContinue(s);
    case StmtKind::Return: return checkReturn(nodeCast<ReturnStmt>(s), returnType);
    case StmtKind::ExprStmt: checkExpr(nodeCast<ExprStmt>(s)->expr.get(), noExpectation()); return;
    case StmtKind::VarDecl: return checkVarDecls(nodeCast<StmtVarDecl>(s));
    case StmtKind::Switch: return checkSwitch(nodeCast<SwitchStmt>(s), returnType);
    case StmtKind::Foreach: return checkForeach(nodeCast<ForeachStmt>(s), returnType);
    case StmtKind::Panic:
        if (checkExpr(nodeCast<PanicStmt>(s)->expr.get(), noExpectation()).kind != TypeKind::String)
            error(s->line, "panic exige uma mensagem string");
        return;
    case StmtKind::Assert:
        if (checkExpr(nodeCast<AssertStmt>(s)->expr.get(), noExpectation()).kind != TypeKind::Bool)
            error(s->line, "assert exige condição bool");
        return;
    case StmtKind::Try: return checkTry(nodeCast<TryStmt>(s), returnType);
    case StmtKind::Throw: return checkThrow(nodeCast<ThrowStmt>(s));
    case StmtKind::Lock: return checkLock(nodeCast<LockStmt>(s), returnType);
    case StmtKind::Spawn: return checkSpawnStmt(nodeCast<SpawnStmt>(s), returnType);
    case StmtKind::Parallel: return checkParallel(nodeCast<ParallelStmt>(s), returnType);
    case StmtKind::Destructure: return checkDestructure(nodeCast<StmtDestructure>(s));
    }
}

void Semantic::checkBlock(BlockStmt* b, const Type& returnType) {
    // A depth, not a flag, so that leaving an inner suppressed block (2 back to 1) does not end
    // the suppression of the outer one.
    if (b->suppressDeprecation) ++deprecationSuppressDepth;
    for (const StmtPtr& s : b->stmts) checkStatement(s.get(), returnType);
    if (b->suppressDeprecation) --deprecationSuppressDepth;
}

// A loop body: in a scope of its own, where break and continue are allowed.
void Semantic::checkLoopBody(Stmt* s, const Type& returnType) {
    ++loopDepth;
    checkScoped(s, returnType);
    --loopDepth;
}

// A nested statement in a scope of its own.
void Semantic::checkScoped(Stmt* s, const Type& returnType) {
    pushScope();
    checkStatement(s, returnType);
    popScope();
}

void Semantic::checkCondition(Expr* cond, const char* message) {
    if (checkExpr(cond, noExpectation()).kind != TypeKind::Bool) error(cond->line, message);
}

void Semantic::checkIf(IfStmt* s, const Type& returnType) {
    if (checkExpr(s->cond.get(), noExpectation()).kind != TypeKind::Bool)
        error(s->line, "condição do if deve ser bool");
    // Taken after the condition has been checked, because its effects hold on both paths.
    const auto outsBefore = outAssigned;
    const auto movedBefore = movedNames;
    std::string name;
    // A polarity of 1 means the name is not null in the then branch; another nonzero value means
    // the same for the else branch. With maybeNull {p} and polarity 1, the then branch starts from
    // {} and the else branch from {p}. A name that is not in maybeNull is left alone.
    const int polarity = nullCondPolarity(s->cond.get(), name);
    auto thenNull = maybeNull, elseNull = maybeNull;
    if (polarity != 0 && maybeNull.count(name)) {
        (polarity == 1 ? thenNull : elseNull).erase(name);
        (polarity == 1 ? elseNull : thenNull).insert(name);
    }
    maybeNull = thenNull;
    checkScoped(s->thenStmt.get(), returnType);
    const auto thenOuts = outAssigned, thenMoved = movedNames, thenNullAfter = maybeNull;
    outAssigned = outsBefore;
    movedNames = movedBefore;
    maybeNull = elseNull;
    // Without an else, the rewound sets stand for the path that skips the then branch.
    if (s->elseStmt) checkScoped(s->elseStmt.get(), returnType);
    outAssigned = outIntersect(thenOuts, outAssigned);
    movedNames = outIntersect(thenMoved, movedNames);
    // A variable may be null after the if when it may be on a path that
    // reaches the end; a branch that returns or throws does not.
    const bool thenEnds = !mayComplete(s->thenStmt.get()), elseEnds = !mayComplete(s->elseStmt.get());
    // When only the then branch ends, neither assignment runs and maybeNull keeps the else result.
    // So after a guard that returns while p is null, p is no longer in the set. If both branches
    // end or both complete, the two results are united.
    if (thenEnds == elseEnds) maybeNull = unite(thenNullAfter, maybeNull);
    else if (elseEnds) maybeNull = thenNullAfter;
}

void Semantic::checkWhile(WhileStmt* s, const Type& returnType) {
    if (checkExpr(s->cond.get(), noExpectation()).kind != TypeKind::Bool)
        error(s->line, "condição do while deve ser bool");
    // Saved after the condition, which runs at least once. The body may run zero times, so the out
    // parameters it assigns do not count after the loop.
    const auto saved = outAssigned;
    checkLoopBody(s->body.get(), returnType);
    outAssigned = saved;
}

void Semantic::checkDoWhile(DoWhileStmt* s, const Type& returnType) {
    // The body runs at least once, so outAssigned is not rewound as in checkWhile. The body's
    // scope is closed before the condition is checked, so a local declared in it is not visible
    // there.
    checkLoopBody(s->body.get(), returnType);
    if (checkExpr(s->cond.get(), noExpectation()).kind != TypeKind::Bool)
        error(s->line, "condição do do-while deve ser bool");
}

void Semantic::checkFor(ForStmt* s, const Type& returnType) {
    // This scope holds what init declares, and it must stay open over the condition, body and
    // step, which use it.
    pushScope();
    if (s->init) checkStatement(s->init.get(), returnType);
    // Saved after init, which runs once in any case, but before the condition, so out parameters
    // assigned in the condition, body or step are dropped after the loop.
    const auto saved = outAssigned;
    if (s->cond && checkExpr(s->cond.get(), noExpectation()).kind != TypeKind::Bool)
        error(s->line, "condição do for deve ser bool");
    checkLoopBody(s->body.get(), returnType);
    if (s->step) checkExpr(s->step.get(), noExpectation());
    outAssigned = saved;
    popScope();
}

void Semantic::checkBreakContinue(Stmt* s) {
    // These tests are independent and look only at depth, so one statement can raise several
    // errors, and a loop that lies wholly inside the lock does not lift the ban.
    if (lockDepth > 0) error(s->line, "break/continue dentro de 'lock' não suportado (trap de deadlock)");
    if (spawnDepth > 0)
        error(s->line, "break/continue dentro de 'spawn' não faz sentido (cada tarefa é uma função nova)");
    if (lambdaDepth > 0)
        error(s->line, "break/continue dentro de lambda não atravessa a fronteira da função (a lambda é uma "
                       "função nova)");
    if (s->stmtKind() == StmtKind::Break && loopDepth == 0 && switchDepth == 0)
        error(s->line, "'break' fora de um laço ou 'switch'");
    if (s->stmtKind() == StmtKind::Continue && loopDepth == 0) error(s->line, "'continue' fora de um laço");
}

// Lambda and task bodies nest both ways; the one opened last owns `return`
// and `?`.
bool Semantic::lambdaIsInnermost() const {
    return !captureFrames.empty() && captureFrames.back().kind == CaptureFrame::Kind::Lambda;
}

// Spawn statements and parallel bodies clear the payload pointer, so it is
// set exactly when the innermost task body is a spawn expression.
bool Semantic::spawnExprIsInnermost() const {
    // A lambda inside a spawn expression leaves spawnPayloadType set, so the last test is needed
    // to give the return to the lambda.
    return spawnDepth > 0 && spawnPayloadType && !lambdaIsInnermost();
}

void Semantic::checkReturn(ReturnStmt* s, const Type& returnType) {
    const int line = s->line;
    // In these bodies the type is inferred from the returns, so returnType, which belongs to the
    // enclosing function, is not consulted.
    if (lambdaIsInnermost() || spawnExprIsInnermost()) {
        const bool lambda = lambdaIsInnermost();
        Type* fixed = lambda ? lambdaReturnType : spawnPayloadType;
        // A reference, so that setting it below is seen by the next return of the same body.
        bool& set = lambda ? lambdaReturnSet : spawnPayloadSet;
        if (!s->value) {
            if (!lambda) error(line, "'spawn' com payload precisa terminar com 'return <valor>;'");
            if (set && fixed && fixed->kind != TypeKind::Void)
                error(line, "'return;' sem valor após 'return <valor>;' na lambda");
            return;
        }
        // A lambda's value meets the return type the context or an earlier
        // return fixed, so that None, Some and the like get their type.
        Type want;
        const Type* context = lambda ? lambdaExpectedReturn : spawnExpectedPayload;
        if (context) want = *context;
        else if (set && fixed) want = *fixed;
        Type r = checkExpr(s->value.get(), want);
        if (lambda) lambdaReturnedValue = true;
        // Converted once the body has fixed the type they share.
        if (std::vector<ReturnStmt*>* returns = lambda ? lambdaReturns : spawnReturns) returns->push_back(s);
        // The first return with a value fixes the type. A later one must be assignable in one
        // direction or the other, so the order of the two does not matter, and it leaves the fixed
        // type as it is.
        if (!set) {
            if (fixed) *fixed = r;
            set = true;
        } else if (fixed && !isAssignable(*fixed, r) && !isAssignable(r, *fixed)) {
            error(line, lambda ? "'return' com tipo incompatível com o retorno já definido nesta lambda"
                               : "'return' com tipo incompatível com o payload já definido neste 'spawn'");
        }
        // Leaves before the lock test below: this return ends only the lambda or task body, not
        // the function that holds the lock.
        return;
    }
    if (spawnDepth > 0)
        error(line, "return dentro de 'spawn' não suportado no M2 (cada tarefa é uma função nova; use uma global)");
    if (lockDepth > 0) error(line, "return dentro de 'lock' não suportado (trap de deadlock)");
    if (!s->value) {
        if (returnType.kind != TypeKind::Void) error(line, "função com retorno precisa retornar um valor");
        return;
    }
    Type r = checkExpr(s->value.get(), returnType);
    if (returnType.kind == TypeKind::Void) error(line, "função sem retorno não pode retornar valor");
    const Expr* root = s->value.get();
    // Follows a member chain to its base, so a.b.c is traced to a and returning a field of an
    // arena or pool variable is an error too. Other expressions, such as a call, stop the walk.
    while (root->exprKind() == ExprKind::Member && static_cast<const MemberExpr*>(root)->object)
        root = static_cast<const MemberExpr*>(root)->object.get();
    if (root->exprKind() == ExprKind::Ident) {
        const std::string& n = static_cast<const IdentExpr*>(root)->name;
        SymbolInfo info;
        Type t;
        StoragePolicy p = StoragePolicy::Stack;
        if (lookup(n, info, t, &p, nullptr, nullptr)) {
            if (p == StoragePolicy::Arena)
                error(line, "ARENA ESCAPE: '" + n + "' vive em arena e escapa da função (a arena é destruída no retorno)");
            if (p == StoragePolicy::Pool)
                error(line, "POOL ESCAPE: '" + n + "' vive em pool e escapa da função (o slot volta ao freelist no retorno)");
        }
    }
    if (!isAssignable(returnType, r)) error(line, "tipo de retorno incompatível");
    convertNumber(s->value, returnType);
}

void Semantic::checkSwitch(SwitchStmt* s, const Type& returnType) {
    if (!isIntKind(checkExpr(s->subject.get(), noExpectation()))) error(s->line, "switch exige valor inteiro");
    const auto before = outAssigned;
    auto acc = before;
    // Each body starts from the sets as they were after the subject, in its own scope, so nothing
    // assigned in one case counts in the next. Only switchDepth rises: break is allowed here,
    // while continue still needs an enclosing loop.
    auto runBody = [&](std::vector<StmtPtr>& body) {
        outAssigned = before;
        pushScope();
        ++switchDepth;
        for (const StmtPtr& st : body) checkStatement(st.get(), returnType);
        --switchDepth;
        popScope();
    };
    for (SwitchCase& c : s->cases) {
        runBody(c.body);
        acc = outIntersect(acc, outAssigned);
    }
    runBody(s->defaultBody);
    outAssigned = outIntersect(acc, outAssigned);
}

void Semantic::checkTry(TryStmt* s, const Type& returnType) {
    if (spawnDepth > 0)
        error(s->line, "try/catch dentro de 'spawn' não suportado no M2 (o handler de exceção é único no processo)");
    s->catchType = resolveType(s->catchType, s->line);
    if (s->catchType.kind == TypeKind::Void) error(s->line, "'catch' precisa de um tipo (void não captura nada)");
    // On the stack only while the try body is checked. It is popped before the catch body, so a
    // throw in there is matched against the next outer try.
    catchTypes.push_back(s->catchType);
    const auto before = outAssigned;
    checkStatement(s->tryBody.get(), returnType);
    const auto afterTry = outAssigned;
    catchTypes.pop_back();
    // The try body may throw before any of its assignments, so the catch starts from the state
    // before it. Without a catch, that state is also the result.
    outAssigned = before;
    if (!s->hasCatch || !s->catchBody) return;
    pushScope();
    declareVar(s->catchName, s->catchType, StoragePolicy::Stack, false, s->line, SymbolKind::Local, false);
    checkStatement(s->catchBody.get(), returnType);
    popScope();
    outAssigned = outIntersect(afterTry, outAssigned);
}

void Semantic::checkThrow(ThrowStmt* s) {
    if (spawnDepth > 0)
        error(s->line, "'throw' dentro de 'spawn' não suportado no M2 (o handler de exceção é global no processo)");
    Type t = checkExpr(s->expr.get(), noExpectation());
    if (t.kind == TypeKind::Void) error(s->line, "'throw' exige um valor");
    convertInto(s->expr, t); // a thrown struct is a copy
    if (catchTypes.empty()) return;
    // A throw straight inside a try body is for that try's catch.
    const Type& c = catchTypes.back();
    // Being assignable is not enough: the catch must take the type as it stands, or convertThrown
    // must succeed. The conversion comes last so that it is tried only when needed.
    if (!isAssignable(c, t) || (!catchTakes(c, t) && !convertThrown(s->expr, c)))
        error(s->line, "'throw' com tipo incompatível com o 'catch' deste try");
}

} // namespace zelk
