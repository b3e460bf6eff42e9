// Semantic analysis: deep copies of syntax trees with type parameters
// substituted, the raw material of generic instances. Pure transformations:
// the source tree is only read, every copy is fresh.
#pragma once

#include "semantic/semantic.h"

namespace zelk {

// `t` with every bound type parameter replaced (map, tuple, task and
// function types included).
Type substType(const Type& t, const TypeSubst& subst);
// Whether `t` mentions the type parameter `name` anywhere.
bool typeUsesTypeVar(const Type& t, const std::string& name);
// The type that stands for the type parameter `name`.
Type typeParamType(const std::string& name);

// One copy in progress: the substitution it applies, and the value
// parameters (bound to Literal types) that become integer literals.
class Cloner {
public:
    explicit Cloner(const TypeSubst& subst) : subst(subst) {}
    std::unique_ptr<Pattern> clonePattern(const Pattern& p) const;
    ExprPtr cloneExpr(const Expr& e) const;
    ExprPtr cloneExprNode(const Expr& e) const;
    StmtPtr cloneStmt(const Stmt& s) const;
    std::unique_ptr<BlockStmt> cloneBlock(const BlockStmt& b) const;

private:
    ExprPtr cloneOpt(const ExprPtr& e) const { return e ? cloneExpr(*e) : nullptr; }
    StmtPtr cloneOpt(const StmtPtr& s) const { return s ? cloneStmt(*s) : nullptr; }
    std::vector<ExprPtr> cloneAll(const std::vector<ExprPtr>& v) const;
    std::vector<StmtPtr> cloneAll(const std::vector<StmtPtr>& v) const;
    std::unique_ptr<VarDecl> cloneVar(const VarDecl& v) const;
    ExprPtr cloneIdent(const IdentExpr& e) const;
    ExprPtr cloneMember(const MemberExpr& e) const;
    ExprPtr cloneCall(const CallExpr& e) const;
    ExprPtr cloneNew(const NewExpr& e) const;
    ExprPtr cloneMatch(const MatchExpr& e) const;
    ExprPtr cloneLambda(const LambdaExpr& e) const;
    StmtPtr cloneSwitch(const SwitchStmt& s) const;
    StmtPtr cloneForeach(const ForeachStmt& s) const;
    StmtPtr cloneTry(const TryStmt& s) const;
    StmtPtr cloneParallel(const ParallelStmt& s) const;

    const TypeSubst& subst;
};

// The copy of a function for `subst`: parameters with their passing modes
// and defaults, body, contracts; value parameters recorded in `valueArgs`.
std::unique_ptr<FunctionDecl> cloneFunction(const FunctionDecl& f, const TypeSubst& subst);

} // namespace zelk
