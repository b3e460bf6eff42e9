// HIR lowering: turns the analysed, annotated syntax tree into the HIR the
// analyser owns, one HirFunction per function, method, constructor and
// instance; reads only the analyser's annotations and tables and reports
// nothing. One `Lowerer` per run, its members split over src/lowering/*.cpp.
#pragma once

#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "syntax/ast.h"
#include "hir/hir.h"
#include "support/stack_room.h"

namespace zelk {

class Semantic;
struct ClassInfo;
struct FieldInfo;

// Lowers every function of the program (declarations first, then the
// functions only the analyser knows) into `out`. Always true.
bool loweringToHir(HirProgram& out, const Program* program, const Semantic& semantic);

class Lowerer {
public:
    Lowerer(HirProgram& program, const Semantic& semantic) : program(program), semantic(semantic) {}

    // ---- declarations and functions (functions.cpp) ----
    void lowerDecl(Decl* d);
    void lowerFunction(FunctionDecl* f);
    std::string newTemp();
    static bool isTemp(const std::string& name) { return name.starts_with("__$h"); }

    // ---- statements (stmts.cpp) ----
    void lowerStmt(Stmt* s);
    HirBlockPtr lowerBlock(BlockStmt* b);
    HirBlockPtr lowerBranch(Stmt* s);
    HirBlockPtr lowerTaskBody(Stmt* body);
    void lowerSwitch(SwitchStmt* s);

    // ---- expressions (exprs.cpp, optionals.cpp, calls.cpp) ----
    HirExprPtr lowerExpr(Expr* e);
    HirExprPtr lowerExprNode(Expr* e);

    // ---- match and patterns (patterns.cpp) ----
    HirExprPtr lowerMatchExpr(MatchExpr* m);
    HirStmtPtr wrapPattern(const Pattern* p, const Type& subjectType, HirExprPtr subject,
                           HirBlockPtr body);

private:
    // A switch being lowered: the loop depth it stands at and the jumps
    // written at that depth, which belong to it (breaks) or pass through
    // it to the enclosing loop (continues).
    using JumpSet = std::unordered_set<const HirStmt*>;
    struct SwitchFrame {
        int32_t loopDepth = 0;
        JumpSet breaks;
        JumpSet continues;
    };

    // Points `stmts` at another list for the lifetime of the guard.
    class StmtsGuard {
    public:
        StmtsGuard(Lowerer& l, std::vector<HirStmtPtr>* list) : lowerer(l), saved(l.stmts) {
            l.stmts = list;
        }
        ~StmtsGuard() { lowerer.stmts = saved; }
        StmtsGuard(const StmtsGuard&) = delete;
        StmtsGuard& operator=(const StmtsGuard&) = delete;

    private:
        Lowerer& lowerer;
        std::vector<HirStmtPtr>* saved;
    };

    // Around a lambda or task body: raises `depth`, hides the enclosing
    // loops and switches, which a jump in the body can never leave, and
    // makes `returns` the type its returns give (void for a task statement).
    class NestedBodyGuard {
    public:
        NestedBodyGuard(Lowerer& l, int32_t& depth, const Type& returns)
            : lowerer(l), depth(depth), savedLoopDepth(l.loopDepth), savedSwitches(std::move(l.switchDepths)),
              savedReturns(std::move(l.nestedReturnType)) {
            ++depth;
            l.loopDepth = 0;
            l.switchDepths.clear();
            l.nestedReturnType = returns;
        }
        ~NestedBodyGuard() {
            --depth;
            lowerer.loopDepth = savedLoopDepth;
            lowerer.switchDepths = std::move(savedSwitches);
            lowerer.nestedReturnType = std::move(savedReturns);
        }
        NestedBodyGuard(const NestedBodyGuard&) = delete;
        NestedBodyGuard& operator=(const NestedBodyGuard&) = delete;

    private:
        Lowerer& lowerer;
        int32_t& depth;
        int32_t savedLoopDepth;
        std::vector<SwitchFrame> savedSwitches;
        Type savedReturns;
    };

    void emit(HirStmtPtr s) { stmts->push_back(std::move(s)); }
    // Lowers `e` into `list` (its prerequisites land there).
    HirExprPtr lowerInto(std::vector<HirStmtPtr>& list, Expr* e);
    // Lowers `e` and stores it into the variable `name` of type `t`, all in
    // `list`.
    void assignInto(std::vector<HirStmtPtr>& list, const std::string& name, const Type& t, Expr* e);

    // functions.cpp
    void appendAssertions(const std::vector<ExprPtr>& conds);
    void assignRunTimeGlobals(const FunctionDecl* entry);
    // The value a declaration of type `t` without one starts with, where
    // the zero word is none (Semantic::startCellBytes); null otherwise.
    HirExprPtr startValue(const Type& t);
    HirExprPtr zeroStruct(const Type& t);
    void assignArrayElements(const std::function<HirExprPtr()>& place, const Type& t, ArrayLitExpr* lit, int line);
    // True while lowering a lambda or task body, whose returns are not the
    // function's own.
    bool inNestedBody() const { return lambdaDepth > 0 || taskDepth > 0; }

    // stmts.cpp
    void lowerIf(IfStmt* s);
    void lowerFor(ForStmt* s);
    void lowerWhile(WhileStmt* s);
    void lowerDoWhile(DoWhileStmt* s);
    void lowerBreak(BreakStmt* s);
    void lowerContinue(int32_t line);
    void lowerReturn(ReturnStmt* s);
    void lowerVarDecls(StmtVarDecl* s);
    void lowerForeach(ForeachStmt* s);
    void lowerParallelForeach(ForeachStmt* s);
    HirExprPtr castItem(const ForeachStmt* s, HirExprPtr item);
    void lowerTry(TryStmt* s);
    void lowerLock(LockStmt* s);
    void lowerSpawnStmt(SpawnStmt* s);
    void lowerParallel(ParallelStmt* s);
    void lowerDestructure(StmtDestructure* s);
    template <class T>
    void lowerExprStmt(Expr* e, int32_t line);
    HirBlockPtr lowerLoopBody(Stmt* body);
    HirStmtPtr lowerForInit(Stmt* init);

    // switch.cpp
    HirBlockPtr lowerCaseBody(std::vector<StmtPtr>& body);
    std::unique_ptr<HirIf> lowerCaseChain(SwitchStmt* s, const std::string& subject, const Type& t);
    void finishSwitch(HirBlock& out, HirStmtPtr chain, SwitchFrame& frame, size_t cases);

    // exprs.cpp
    HirExprPtr lowerIdent(IdentExpr* e);
    HirExprPtr lowerMember(MemberExpr* e);
    HirExprPtr lowerMemberOf(MemberExpr* e, HirExprPtr object);
    HirExprPtr lowerIndex(IndexExpr* e);
    HirExprPtr lowerBinary(BinaryExpr* e);
    HirExprPtr lowerUnary(UnaryExpr* e);
    HirExprPtr lowerAssign(AssignExpr* e);
    HirExprPtr settlePlace(Expr* e, HirExprPtr& h, std::vector<HirStmtPtr>& decls);
    HirExprPtr settlePart(Expr* e, HirExprPtr& h, std::vector<HirStmtPtr>& decls);
    HirExprPtr lowerCast(CastExpr* e);
    HirExprPtr lowerNew(NewExpr* e);
    HirExprPtr lowerThis(ThisExpr* e);
    HirExprPtr lowerOptCtor(OptCtorExpr* e);
    HirExprPtr lowerTry(TryExpr* e);
    HirExprPtr lowerSpawnExpr(SpawnExpr* e);
    HirExprPtr lowerAwait(AwaitExpr* e);
    HirExprPtr lowerLambda(LambdaExpr* e);
    HirExprPtr lowerMatch(MatchExpr* e);
    template <class T>
    HirExprPtr lowerElements(Expr* e, std::vector<ExprPtr>& elements);
    void completeDefaults(const FunctionDecl* decl, size_t written, std::vector<HirExprPtr>& args);
    HirExprPtr lowerLater(Expr* e, const std::vector<HirExprPtr*>& earlier);
    void lowerInOrder(std::vector<ExprPtr>& operands, std::vector<HirExprPtr>& out,
                      std::vector<HirExprPtr*> earlier);
    bool fitsTemp(const Type& t) const;
    HirExprPtr shortCircuit(BinOp op, HirExprPtr lhs, std::vector<HirStmtPtr> pre, HirExprPtr rhs);

    // optionals.cpp
    HirExprPtr lowerTernary(TernaryExpr* e);
    HirExprPtr lowerCoalesce(CoalesceExpr* e);
    HirExprPtr lowerOptMember(OptMemberExpr* e);
    HirExprPtr lowerOptIndex(OptIndexExpr* e);
    HirExprPtr lowerOptCall(CallExpr* c);

    // calls.cpp
    HirExprPtr lowerCall(CallExpr* c);
    void setCallKind(HirCall& h, const CallExpr* c);
    HirExprPtr lowerIndirectCall(CallExpr* c);
    HirExprPtr lowerPrint(CallExpr* c);
    HirExprPtr receiverOf(CallExpr* c);
    void lowerArgs(CallExpr* c, HirExprPtr& receiver, std::vector<HirExprPtr>& out);

    // patterns.cpp
    HirStmtPtr wrapValue(const Pattern* p, const Type& t, HirExprPtr x, HirBlockPtr body);
    HirStmtPtr wrapVariant(const Pattern* p, const Type& t, HirExprPtr x, HirBlockPtr body);
    HirStmtPtr wrapStruct(const Pattern* p, const Type& t, HirExprPtr x, HirBlockPtr body);
    HirStmtPtr wrapArrayList(const Pattern* p, const Type& t, HirExprPtr x, HirBlockPtr body);
    HirStmtPtr wrapListList(const Pattern* p, const Type& t, HirExprPtr x, HirBlockPtr body);
    void lowerArm(MatchArm& arm, const Type& subjectType, const std::string& s,
                  const std::string& m, const std::string* r, const Type& valueType);
    const EnumDecl* payloadEnum(const Type& t) const;
    int64_t variantTag(const Pattern* p, const Type& t) const;
    const FieldInfo* findField(const std::string& className, const std::string& field) const;

public:
    HirProgram& program;
    const Semantic& semantic;
    FunctionDecl* currentFunction = nullptr;
    std::vector<HirStmtPtr>* stmts = nullptr;
    int32_t tempCounter = 0;
    int32_t loopDepth = 0;
    int32_t lambdaDepth = 0;
    int32_t taskDepth = 0; // spawn expression and task statement bodies
    Type nestedReturnType; // what the returns of the innermost lambda or task body give
    std::vector<SwitchFrame> switchDepths;
    std::unordered_set<const FunctionDecl*> lowered;
};

} // namespace zelk
