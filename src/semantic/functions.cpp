// Semantic analysis: function checking. Sets up one function's scope with
// its parameters (passing modes, defaults, optional order), `this`, value
// parameters and `result`, checks its contracts and hands the body to the
// statement checker; external functions get the foreign-interface rules.
#include <algorithm>

#include "semantic/semantic.h"
#include "support/message_loader.h"

namespace zelk {

namespace {

// The test is a range over the order in which TypeKind declares its kinds, so moving or inserting
// a kind between Int and Ptr changes what external functions accept.
bool isFfiScalar(TypeKind k) { return k >= TypeKind::Int && k <= TypeKind::Ptr; }

// The linear search keeps the names in the order they were first seen; a second function from the
// same library adds nothing.
void addOnce(std::vector<std::string>& list, const std::string& name) {
    if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
}

// A library name becomes a link flag of every build of the program: only
// letters, digits and "_.+-" may name one.
bool plainLibraryName(const std::string& name) {
    for (char c : name) {
        // The ranges are spelled out in ASCII, so the locale has no say and a byte outside ASCII
        // is refused.
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && c != '_' && c != '.' && c != '+' && c != '-') return false;
    }
    // An empty name gets here too; checkExternFunction asks only about non-empty ones.
    return true;
}

} // namespace

void Semantic::checkFunction(FunctionDecl* f) {
    if (f->isExtern) return checkExternFunction(f);
    if (!f->body) return; // a signature, such as an interface method
    // isOutParam reads the parameters through this pointer, so it is set before any expression is
    // checked and cleared once the body is done.
    currentFunction = f;
    enterFunction(f);
    // These sets hold plain names. Left over from the previous function, an `x` that may be null
    // there would be reported for an unrelated `x` here.
    outAssigned.clear();
    outArgName.clear();
    movedNames.clear();
    maybeNull.clear();
    readAfterLock.clear();
    arenaNames.clear();
    resetArenaNames.clear();
    // This scope holds the parameters, `this` and the value parameters for both the contracts and
    // the body; the body's own names go into a second scope inside it.
    pushScope();
    if (f->hasReturnType) f->returnType = resolveType(f->returnType, f->line);
    bool optionalSeen = false;
    for (size_t i = 0; i < f->params.size(); ++i) {
        Param& p = *f->params[i];
        checkParam(f, p, optionalSeen);
        // The position is known only here, so it is written back into the scope entry: isOutParam
        // needs it to find the Param behind a looked-up name.
        SymbolInfo s = declareVar(p.name, p.type, StoragePolicy::Stack, false, p.line, SymbolKind::Param, false);
        s.index = static_cast<int32_t>(i);
        scopes.back().entries[p.name].info = s;
    }
    if (f->isMethod && !f->isStatic) {
        declareVar("this", Type::makeClass(f->className), StoragePolicy::Stack, false, f->line,
                   SymbolKind::Param, false);
    }
    for (const auto& [name, value] : f->valueArgs) {
        Type i64;
        i64.kind = TypeKind::Int;
        declareVar(name, i64, StoragePolicy::Stack, true, f->line, SymbolKind::Local, false);
    }
    // Contracts come before the body's scope opens, so they cannot name its locals. They need the
    // parameters declared and the return type resolved.
    checkContracts(f);
    const Type returnType = f->hasReturnType ? f->returnType : makeType(TypeKind::Void);
    pushScope();
    checkBlock(nodeCast<BlockStmt>(f->body.get()), returnType);
    popScope();
    // Ending such a body is a run-time failure; `main` returns 0 whatever
    // Main gives.
    f->reachesEnd = returnType.kind != TypeKind::Void && !f->isConstructor && !f->isEntryPoint &&
                    mayComplete(f->body.get());
    currentFunction = nullptr;
    popScope();
}

// Stores the resolved type in `p`, which checkFunction then declares. `optionalSeen` is carried
// from one parameter to the next: for `(int a, int b = 2, int c)`, `b` sets it and `c`, having no
// default, is refused.
void Semantic::checkParam(FunctionDecl* f, Param& p, bool& optionalSeen) {
    const Type t = resolveType(p.type, p.line);
    const bool byRef = p.isRef || p.isOut || p.isIn;
    if (f->isAsync && byRef)
        error(p.line, "parâmetro '" + p.name + "' com 'ref/out/in' em função 'async' não é suportado "
                      "(ambiente de execução assíncrono copia parâmetros por valor)");
    p.type = t;
    if (!p.defaultValue) {
        if (optionalSeen)
            error(p.line, "parâmetro sem valor padrão '" + p.name + "' não pode vir depois de parâmetro opcional");
        return;
    }
    const std::string notLiteral = "valor padrão de '" + p.name + "' deve ser um literal (constante de compilação)";
    // The slot points at the owner of the literal itself. For `-3` it moves on to the operand of
    // the minus, so replacing the 3 by a floating literal below leaves the negation around it.
    ExprPtr* litSlot = &p.defaultValue;
    if ((*litSlot)->exprKind() == ExprKind::Unary) {
        auto* u = static_cast<UnaryExpr*>(litSlot->get());
        if (u->op != UnaryOp::Neg) error(p.line, notLiteral);
        litSlot = &u->operand;
    }
    const Expr* lit = litSlot->get();
    Type litType;
    if (!literalType(lit, litType)) error(p.line, notLiteral);
    // Null fits just these four kinds; a list, map or array parameter cannot default to it.
    if (lit->exprKind() == ExprKind::NullLit) {
        const TypeKind k = t.kind;
        if (k != TypeKind::String && k != TypeKind::Ptr && k != TypeKind::Class && k != TypeKind::Func)
            error(p.line, "valor padrão de '" + p.name + "' só pode ser null para parâmetros de referência");
    } else if (!isAssignable(t, litType)) {
        error(p.line, "valor padrão de '" + p.name + "' incompatível com o tipo do parâmetro");
    }
    if (byRef) error(p.line, "parâmetro '" + p.name + "' com 'ref/out/in' não pode ter valor padrão");
    optionalSeen = true;
    // An integer default passes the parameter's policy as an argument does.
    if (fitLiteral(p.defaultValue, t)) return;
    // Every call site takes the default typed as the parameter: an integer
    // written for a floating parameter becomes the floating literal.
    if (t.kind == TypeKind::Float && lit->exprKind() == ExprKind::IntLit) {
        // This `f` hides the function parameter. Line and value are copied first, because filling
        // the slot frees the node `lit` points to.
        auto f = std::make_unique<FloatLitExpr>();
        f->line = lit->line;
        f->value = static_cast<double>(static_cast<const IntLitExpr*>(lit)->value);
        *litSlot = std::move(f);
    }
    // With a minus, the literal and the negation each get the type; without one, both assignments
    // reach the same node. A null keeps its own type.
    if ((*litSlot)->exprKind() != ExprKind::NullLit) {
        (*litSlot)->type = t;
        p.defaultValue->type = t;
    }
}

// `result` is declared after the require conditions are checked and only when a value is returned,
// so neither a require nor a void function's ensure gets it.
void Semantic::checkContracts(FunctionDecl* f) {
    for (const ExprPtr& r : f->requires_)
        if (checkExpr(r.get(), Type()).kind != TypeKind::Bool) error(r->line, "require exige condição bool");
    if (f->ensures.empty()) return;
    const bool hasResult = f->hasReturnType && f->returnType.kind != TypeKind::Void;
    if (hasResult) {
        pushScope();
        declareVar("result", f->returnType, StoragePolicy::Stack, false, f->line, SymbolKind::Local, false);
    }
    for (const ExprPtr& e : f->ensures)
        if (checkExpr(e.get(), Type()).kind != TypeKind::Bool) error(e->line, "ensure exige condição bool");
    // Same condition as the push above, to keep the scopes balanced; `result` is gone before the
    // body is checked.
    if (hasResult) popScope();
}

// A method carries no module of its own: it is checked in its class's
// module and file.
void Semantic::enterFunction(const FunctionDecl* f) {
    // The function itself is the fallback when its class is not registered. A method of a generic
    // instance lands in the generic's module, since the instance's record shares the generic's
    // declaration.
    const Decl* home = f;
    if (f->isMethod)
        if (auto it = classes.find(f->className); it != classes.end() && it->second.decl) home = it->second.decl;
    enterDecl(home);
}

// Only the signature is checked: no scope is opened and no parameter declared, as there is no body
// to read them.
void Semantic::checkExternFunction(FunctionDecl* f) {
    enterFunction(f);
    const std::string& F = f->name;
    if (!f->typeParams.empty()) error(f->line, "função extern '" + F + "' não pode ser genérica");
    if (f->isMethod) error(f->line, "função extern '" + F + "' não pode ser método");
    if (f->hasReturnType) {
        f->returnType = resolveType(f->returnType, f->line);
        // Compared with Ptr alone instead of through isFfiScalar, so that void passes as a return
        // type while a void parameter is refused.
        if (f->returnType.kind > TypeKind::Ptr)
            error(f->line, "tipo de retorno de extern '" + F + "' não suportado no FFI (use "
                           "int/float/double/bool/char/string/ptr/void)");
    }
    for (const auto& p : f->params) {
        p->type = resolveType(p->type, p->line);
        if (!isFfiScalar(p->type.kind))
            error(p->line, "parâmetro '" + p->name + "' de extern '" + F + "' tem tipo não suportado no FFI "
                           "(use int/float/double/bool/char/string/ptr)");
        if (p->isRef || p->isOut || p->isIn)
            error(p->line, "parâmetro '" + p->name + "' de extern não pode ser ref/out/in");
        if (p->defaultValue) error(p->line, "parâmetro '" + p->name + "' de extern não pode ter valor padrão");
    }
    if (!f->externLib.empty()) {
        if (!plainLibraryName(f->externLib))
            error(f->line, messages().get("sem_native_library_refused", {f->externLib}));
        addOnce(nativeLibs, f->externLib);
        addOnce(program->nativeLibs, f->externLib);
    }
}

} // namespace zelk
