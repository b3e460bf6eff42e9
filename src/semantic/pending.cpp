// Semantic analysis: the checks that later work completes. Each entry
// refuses its construct with a clear message (or, where registration must
// go on, does nothing) until its real rule is written in its own file:
// lambda parameter inference, generic instantiation and inference, derived
// helpers and compile-time evaluation.
#include "semantic/semantic.h"

namespace zelk {

// Lambda parameter inference: no use gives a candidate yet, so a lambda
// parameter needs an annotation or an expected function type.
void Semantic::lambdaConstraintsStmt(Stmt*, const std::map<std::string, size_t>&, const std::set<std::string>&,
                                     std::vector<std::vector<Type>>&) {}

ClassInfo* Semantic::instantiateClassInfo(const std::string& genericName, const std::vector<Type>&, int line) {
    notCheckedYet(line, "a instância de classe genérica '" + genericName + "'");
}

FunctionDecl* Semantic::methodInstance(FunctionDecl* method, const std::string&,
                                       const std::vector<std::pair<std::string, Type>>&,
                                       const std::vector<Type>&, int line) {
    notCheckedYet(line, "a instância do método genérico '" + method->name + "'");
}

FunctionDecl* Semantic::genericFunctionInstance(FunctionDecl* generic, const std::vector<Type>&, int line) {
    notCheckedYet(line, "a instância da função genérica '" + generic->name + "'");
}

std::vector<Type> Semantic::inferTypeArgs(FunctionDecl* fn, const std::vector<ExprPtr>&, int line) {
    notCheckedYet(line, "a inferência de tipos de '" + fn->name + "'");
}

// Sendable needs no helper; the other traits' helpers are synthesised with
// the derived methods.
void Semantic::synthDerivedHelpers(ClassInfo&, bool) {}

// Nothing folds yet: the initialiser or call stays run-time code.
std::optional<int64_t> Semantic::evalCtExpr(const Expr*, const std::map<std::string, int64_t>&,
                                            const FunctionDecl*, int) {
    return std::nullopt;
}

std::optional<int64_t> Semantic::evalCompiletime(const FunctionDecl*, const std::vector<int64_t>&, int) {
    return std::nullopt;
}

} // namespace zelk
