// Syntax tree, part 5: the statement classes (BlockStmt is in ast_base.h)
// and the switch case record. Built by the statement parser; the analysis
// fills the capture lists and the few fields marked as its own.
#pragma once

#include "syntax/ast_decls.h"

namespace zelk {

#define ZELK_STMT_CLASS(cls, name)                    \
    static constexpr StmtKind Kind = StmtKind::name; \
    cls() : Stmt(Kind) {}

struct IfStmt : Stmt {
    ZELK_STMT_CLASS(IfStmt, If)
    ExprPtr cond;
    StmtPtr thenStmt;
    StmtPtr elseStmt; // may be null
};

struct ForStmt : Stmt {
    ZELK_STMT_CLASS(ForStmt, For)
    StmtPtr init; // a StmtVarDecl or an ExprStmt; may be null
    ExprPtr cond; // may be null
    ExprPtr step; // may be null
    StmtPtr body;
};

struct WhileStmt : Stmt {
    ZELK_STMT_CLASS(WhileStmt, While)
    ExprPtr cond;
    StmtPtr body;
};

// The body runs before the first test.
struct DoWhileStmt : Stmt {
    ZELK_STMT_CLASS(DoWhileStmt, DoWhile)
    ExprPtr cond;
    StmtPtr body;
};

struct BreakStmt : Stmt {
    ZELK_STMT_CLASS(BreakStmt, Break)
};

struct ContinueStmt : Stmt {
    ZELK_STMT_CLASS(ContinueStmt, Continue)
};

struct ReturnStmt : Stmt {
    ZELK_STMT_CLASS(ReturnStmt, Return)
    ExprPtr value; // null for `return;`; a TupleLitExpr for `return (a, b);`
};

struct ExprStmt : Stmt {
    ZELK_STMT_CLASS(ExprStmt, ExprStmt)
    ExprPtr expr;
};

// One declarator per VarDecl; later declarators repeat the first one's type
// and modifiers.
struct StmtVarDecl : Stmt {
    ZELK_STMT_CLASS(StmtVarDecl, VarDecl)
    std::vector<std::unique_ptr<VarDecl>> decls;
};

struct SwitchCase {
    int64_t value = 0;
    std::vector<StmtPtr> body; // up to the next case or default
};

struct SwitchStmt : Stmt {
    ZELK_STMT_CLASS(SwitchStmt, Switch)
    ExprPtr subject;
    std::vector<SwitchCase> cases;
    std::vector<StmtPtr> defaultBody; // after default:, and before the first case
};

struct ForeachStmt : Stmt {
    ZELK_STMT_CLASS(ForeachStmt, Foreach)
    std::string varName;
    Type varType; // unresolved when none was written
    bool hasType = false;
    bool isVar = false;
    ExprPtr iterable;
    StmtPtr body;
    bool isParallel = false;
    int32_t batchSize = 0; // N of `batch: N`; 0 when absent
    bool iterableIsGlobal = false; // analysis
    std::string iterableSymbol;    // analysis
    bool castsItem = false;        // analysis: each element is cast into varType
};

struct PanicStmt : Stmt {
    ZELK_STMT_CLASS(PanicStmt, Panic)
    ExprPtr expr;
};

struct AssertStmt : Stmt {
    ZELK_STMT_CLASS(AssertStmt, Assert)
    ExprPtr expr;
};

struct TryStmt : Stmt {
    ZELK_STMT_CLASS(TryStmt, Try)
    StmtPtr tryBody;
    bool hasCatch = false; // true for every parsed try
    Type catchType;
    std::string catchName;
    StmtPtr catchBody;
};

struct ThrowStmt : Stmt {
    ZELK_STMT_CLASS(ThrowStmt, Throw)
    ExprPtr expr;
};

struct LockStmt : Stmt {
    ZELK_STMT_CLASS(LockStmt, Lock)
    ExprPtr target;
    StmtPtr body;
};

struct SpawnStmt : Stmt {
    ZELK_STMT_CLASS(SpawnStmt, Spawn)
    StmtPtr body;
    std::vector<Capture> captures; // analysis
};

// One task per branch; never empty from the parser.
struct ParallelStmt : Stmt {
    ZELK_STMT_CLASS(ParallelStmt, Parallel)
    std::vector<StmtPtr> branches;
    bool deterministic = false;
    std::vector<std::vector<Capture>> branchCaptures; // analysis, per branch
};

// var (a, b) = e;
struct StmtDestructure : Stmt {
    ZELK_STMT_CLASS(StmtDestructure, Destructure)
    std::vector<std::string> names;
    bool isVar = false;
    Type type; // analysis: the tuple type of the initialiser
    ExprPtr init;
    int32_t nameLine = 0;
};

#undef ZELK_STMT_CLASS

} // namespace zelk
