// Semantic analysis: lambda expressions. Parameter types come from their
// annotations, the function type the context expects, or the body's uses;
// the body is checked as a function of its own behind a capture boundary
// (the enclosing locals it reads become captures) and its returns fix the
// return type, which must suit the expected one.
#include "semantic/semantic.h"
#include "semantic/written_names.h"

namespace zelk {

namespace {

bool isNum(const Type& t) {
    return t.kind == TypeKind::Int || t.kind == TypeKind::UInt || t.kind == TypeKind::Float;
}

} // namespace

Type Semantic::checkLambda(LambdaExpr* e, const Type& expected) {
    const int line = e->line;
    const size_t n = e->params.size();
    const bool hasExpected = expected.kind == TypeKind::Func;
    std::vector<Type> want;
    std::optional<Type> wantReturn;
    if (hasExpected) {
        if (expected.args.size() != n)
            error(line, "lambda tem " + std::to_string(n) + " parâmetro(s), o contexto espera " +
                            std::to_string(expected.args.size()));
        for (const Type& a : expected.args) want.push_back(resolveType(a, line));
        if (expected.elem) wantReturn = resolveType(*expected.elem, line);
    }
    std::vector<Type> params(n);
    for (size_t i = 0; i < n; ++i) {
        LambdaExpr::Param& p = e->params[i];
        if (p.hasType) {
            params[i] = resolveType(p.type, p.line);
            if (hasExpected && (!isAssignable(params[i], want[i]) || !isAssignable(want[i], params[i])))
                error(p.line, "parâmetro '" + p.name + "' anotado como '" + typeName(params[i], this) +
                                  "' conflita com o contexto '" + typeName(want[i], this) + "'");
        } else if (hasExpected) {
            params[i] = want[i];
        }
    }
    inferLambdaParams(e, params);
    const auto [body, returnedValue] = checkLambdaBody(e, params, wantReturn ? &*wantReturn : nullptr);
    Type f = body;
    if (wantReturn) {
        if (!returnedValue) {
            if (wantReturn->kind != TypeKind::Void)
                error(line, "corpo da lambda sem 'return' (contexto espera '" + typeName(*wantReturn, this) + "')");
        } else if (!isAssignable(*wantReturn, body)) {
            error(line, "retorno da lambda ('" + typeName(body, this) + "') incompatível com o contexto ('" +
                            typeName(*wantReturn, this) + "')");
        }
        f = *wantReturn;
    }
    e->returnType = f;
    e->returnTypeSet = true;
    Type t;
    t.kind = TypeKind::Func;
    for (size_t i = 0; i < n; ++i) {
        e->params[i].type = params[i];
        t.args.push_back(params[i]);
    }
    if (f.kind != TypeKind::Void) t.elem = makeTypeRef(f);
    e->type = t;
    return t;
}

// The parameters still without a type take one from their uses in the
// body: the candidates must agree, numbers combining by promotion.
void Semantic::inferLambdaParams(LambdaExpr* e, std::vector<Type>& params) {
    std::map<std::string, size_t> positions;
    for (size_t i = 0; i < params.size(); ++i)
        if (params[i].kind == TypeKind::Unresolved) positions[e->params[i].name] = i;
    if (positions.empty()) return;
    std::vector<std::vector<Type>> candidates(params.size());
    lambdaConstraintsStmt(e->body.get(), positions, {}, candidates);
    for (const auto& [name, i] : positions) {
        const int pline = e->params[i].line;
        Type t;
        for (const Type& c : candidates[i]) {
            if (c.kind == TypeKind::Unresolved) continue;
            if (t.kind == TypeKind::Unresolved) t = c;
            else if (c == t) continue;
            else if (isNum(t) && isNum(c)) t = commonNumeric(t, c);
            else
                error(pline, "tipos conflitantes para o parâmetro '" + name + "' ('" + typeName(c, this) + "' vs '" +
                                 typeName(t, this) + "')");
        }
        if (t.kind == TypeKind::Unresolved)
            error(pline, "não foi possível inferir o tipo do parâmetro '" + name + "'; anote-o: (int " + name +
                             ") => ...");
        params[i] = t;
    }
}

// Checks the body behind its own capture boundary. Gives the return type
// its returns fixed (void when none) and whether a return carried a value.
std::pair<Type, bool> Semantic::checkLambdaBody(LambdaExpr* e, const std::vector<Type>& params, const Type* wantReturn) {
    pushScope();
    // The parameters keep the index -1: they are no parameters of the
    // enclosing function, whose rules by position (`isOutParam`) must not
    // take them for its own.
    for (size_t i = 0; i < params.size(); ++i) {
        const LambdaExpr::Param& p = e->params[i];
        declareVar(p.name, params[i], StoragePolicy::Stack, false, p.line, SymbolKind::Param, false);
    }
    const int savedDepth = lambdaDepth;
    Type* savedType = lambdaReturnType;
    const bool savedSet = lambdaReturnSet, savedValue = lambdaReturnedValue;
    const Type* savedWant = lambdaExpectedReturn;
    std::vector<ReturnStmt*>* savedReturns = lambdaReturns;
    const auto outs = outAssigned;
    Type fixed;
    std::vector<ReturnStmt*> returns;
    lambdaReturnSet = lambdaReturnedValue = false;
    ++lambdaDepth;
    pushCaptureFrame(CaptureFrame::Kind::Lambda, scopes.size() - 1, &e->captures);
    lambdaReturnType = &fixed;
    lambdaExpectedReturn = wantReturn;
    lambdaReturns = &returns;
    checkBlock(e->body.get(), makeType(TypeKind::Void));
    const bool returnedValue = lambdaReturnedValue, set = lambdaReturnSet;
    e->reachesEnd = returnedValue && mayComplete(e->body.get()); // a run-time failure there
    outAssigned = outs;
    lambdaDepth = savedDepth;
    lambdaReturnType = savedType;
    lambdaReturnSet = savedSet;
    lambdaReturnedValue = savedValue;
    popCaptureFrame();
    lambdaExpectedReturn = savedWant;
    lambdaReturns = savedReturns;
    popScope();
    if (set) fixed = settleReturns(returns, fixed, wantReturn);
    return {set ? fixed : makeType(TypeKind::Void), returnedValue};
}

} // namespace zelk
