// Syntax tree, part 3: the 28 expression classes. The parser fills the source
// fields; the analysis writes its results into the remaining ones, which the
// HIR lowering and the back ends read. Declaration pointers are non-owning.
#pragma once

#include "syntax/ast_patterns.h"

namespace zelk {

#define ZELK_EXPR_CLASS(cls, name)                    \
    static constexpr ExprKind Kind = ExprKind::name; \
    cls() : Expr(Kind) {}

// ---- literals ----

struct IntLitExpr : Expr {
    ZELK_EXPR_CLASS(IntLitExpr, IntLit)
    int64_t value = 0; // a leading minus is a separate UnaryExpr
    bool isUnsigned = false; // stays false in the syntax tree
};

struct FloatLitExpr : Expr {
    ZELK_EXPR_CLASS(FloatLitExpr, FloatLit)
    double value = 0;
};

struct StringLitExpr : Expr {
    ZELK_EXPR_CLASS(StringLitExpr, StringLit)
    std::string value; // escapes already decoded
};

struct CharLitExpr : Expr {
    ZELK_EXPR_CLASS(CharLitExpr, CharLit)
    int32_t value = 0;
};

struct BoolLitExpr : Expr {
    ZELK_EXPR_CLASS(BoolLitExpr, BoolLit)
    bool value = false;
};

struct NullLitExpr : Expr {
    ZELK_EXPR_CLASS(NullLitExpr, NullLit)
};

struct ThisExpr : Expr {
    ZELK_EXPR_CLASS(ThisExpr, This)
};

// ---- names and member access ----

// The analysis copies the scope record of the name into the fields after
// `name`.
struct IdentExpr : Expr {
    ZELK_EXPR_CLASS(IdentExpr, Ident)
    Name name;
    int32_t symbolKind = 0; // SymbolKind: 0 local, 1 parameter, 2 global, 3 field of this, 4 constant
    int32_t thisFieldOffset = -1;
    Name symbol;     // global's symbol when symbolKind is 2
    int64_t constValue = 0; // when symbolKind is 4
    bool isAtomic = false;
    bool atomicUpdate = false; // see atomicUpdatePlace in the analysis
    bool isProperty = false;
    FunctionDecl* getter = nullptr;
    FunctionDecl* setter = nullptr;
};

struct MemberExpr : Expr {
    ZELK_EXPR_CLASS(MemberExpr, Member)
    ExprPtr object; // null for base.method
    Name member;
    int64_t enumValue = 0;
    VarDecl* moduleGlobal = nullptr;
    Name enumName;
    Type memberType;
    FunctionDecl* getter = nullptr;
    FunctionDecl* setter = nullptr;
    int32_t index = -1; // byte offset of a field
    int32_t variantIndex = -1;
    bool isEnumConst = false;
    bool isConstMember = false;
    bool isListLength = false;
    bool isMapLength = false;
    bool isModuleGlobal = false;
    bool isModuleRef = false;
    bool isVariantCtor = false;
    bool isProperty = false;
    bool isAtomic = false;
    bool atomicUpdate = false; // see atomicUpdatePlace in the analysis
    bool isBaseAccess = false; // parser: base.method(...)
    bool isTaskWait = false;
    bool isCancelled = false;
    bool isOk = false;
    bool isErr = false;
    bool isResultValue = false;
    bool isResultError = false;
    bool isSome = false;
    bool isNone = false;
    bool isOptionValue = false;
};

struct OptMemberExpr : Expr {
    ZELK_EXPR_CLASS(OptMemberExpr, OptMember)
    ExprPtr object;
    Name member;
    bool isField = true; // cleared by the call check for object?.method(...)
    int32_t fieldOffset = 0;
    FunctionDecl* accessor = nullptr;
};

struct IndexExpr : Expr {
    ZELK_EXPR_CLASS(IndexExpr, Index)
    ExprPtr object;
    ExprPtr index;
};

struct OptIndexExpr : Expr {
    ZELK_EXPR_CLASS(OptIndexExpr, OptIndex)
    ExprPtr object;
    ExprPtr index;
};

struct ArrayLitExpr : Expr {
    ZELK_EXPR_CLASS(ArrayLitExpr, ArrayLit)
    std::vector<ExprPtr> elements;
};

struct TupleLitExpr : Expr {
    ZELK_EXPR_CLASS(TupleLitExpr, TupleLit)
    std::vector<ExprPtr> elements;
};

// ---- calls ----

// The parser fills callee, args and typeArgs. The call check sets at most
// one of the flags below with its companion fields; the lowering turns the
// flag into the HIR call kind.
struct CallExpr : Expr {
    ZELK_EXPR_CLASS(CallExpr, Call)
    ExprPtr callee;
    std::vector<ExprPtr> args; // argument modifiers are not kept
    std::vector<Type> typeArgs;
    FunctionDecl* decl = nullptr;
    Name builtinSymbol;
    Type listElemType;
    int64_t foldedValue = 0;
    Name enumName;
    Name fromIntType;
    Name serializeType;
    Type calleeType;
    int32_t builtinIndex = -1;
    int32_t syncOp = 0; // 1..8: Lock, Unlock, sem Wait, Signal, event Wait, Set, Reset, barrier Wait
    int32_t variantIndex = -1;
    bool isPrint = false;
    bool isClockNs = false;
    bool isSqrt = false;
    bool isArenaReset = false;
    bool isListAdd = false;
    bool isListWithCapacity = false;
    bool isMapPut = false;
    bool isMapGet = false;
    bool isMapContains = false;
    bool isMapRemove = false;
    bool isMapClear = false;
    bool isImplicitMethodCall = false;
    bool isTaskWait = false;
    bool isTaskCancel = false;
    bool isActorCall = false;
    bool isFolded = false;
    bool isChannelSend = false;
    bool isChannelReceive = false;
    bool isResultIsOk = false;
    bool isResultIsErr = false;
    bool isResultUnwrap = false;
    bool isResultUnwrapErr = false;
    bool isResultUnwrapOr = false;
    bool isOptionIsSome = false;
    bool isOptionIsNone = false;
    bool isOptionUnwrap = false;
    bool isOptionUnwrapOr = false;
    bool isAsyncCall = false;
    bool isModuleCall = false;
    bool isVariantCtor = false;
    bool isFromInt = false;
    bool isSerialize = false;
    bool isStrEq = false;
    bool isStrCmp = false;
    bool isToStr = false;
    bool isAddrOf = false;
    bool isIndirect = false;
};

// ---- operators ----

struct BinaryExpr : Expr {
    ZELK_EXPR_CLASS(BinaryExpr, Binary)
    BinOp op = BinOp::Add;
    ExprPtr lhs;
    ExprPtr rhs;
    FunctionDecl* equalsMethod = nullptr;  // derived equality helper
    FunctionDecl* compareMethod = nullptr; // derived ordering helper
    bool isStringEquality = false;
    ~BinaryExpr() override; // frees operator chains without recursion
};

// Prefix and postfix increments and decrements are unary nodes too.
struct UnaryExpr : Expr {
    ZELK_EXPR_CLASS(UnaryExpr, Unary)
    UnaryOp op = UnaryOp::Neg;
    ExprPtr operand;
    ~UnaryExpr() override;
};

struct AssignExpr : Expr {
    ZELK_EXPR_CLASS(AssignExpr, Assign)
    AssignOp op = AssignOp::Assign;
    ExprPtr target;
    ExprPtr value;
};

struct TernaryExpr : Expr {
    ZELK_EXPR_CLASS(TernaryExpr, Ternary)
    ExprPtr cond;
    ExprPtr thenExpr;
    ExprPtr elseExpr;
};

struct CastExpr : Expr {
    ZELK_EXPR_CLASS(CastExpr, Cast)
    Type targetType;
    ExprPtr operand;
};

struct CoalesceExpr : Expr {
    ZELK_EXPR_CLASS(CoalesceExpr, Coalesce)
    ExprPtr lhs;
    ExprPtr rhs;
};

// ---- creation ----

// new T(args), new T[n], new channel<T>(cap), Name(field: value, ...).
struct NewExpr : Expr {
    ZELK_EXPR_CLASS(NewExpr, New)
    Name typeName; // dotted class name, primitive keyword, or "channel"
    std::vector<Type> typeArgs;
    std::vector<ExprPtr> args;
    std::vector<std::string> argNames; // one per argument, empty when unnamed
    FunctionDecl* ctorDecl = nullptr;
    bool isBuiltin = false;
    bool isChannel = false;
    bool isList = false;
    bool isArray = false;
    int64_t arraySize = 0;
    ExprPtr arraySizeExpr; // an IdentExpr when the size is a name
    int64_t channelCapacity = 16;
};

// Some(x), None, Ok(x), Err(e).
struct OptCtorExpr : Expr {
    ZELK_EXPR_CLASS(OptCtorExpr, OptCtor)
    Name ctor;
    ExprPtr value; // null for None and for an empty payload list
};

// ---- control and concurrency ----

struct MatchExpr : Expr {
    ZELK_EXPR_CLASS(MatchExpr, Match)
    ExprPtr subject;
    std::vector<MatchArm> arms;
};

// Postfix `?`.
struct TryExpr : Expr {
    ZELK_EXPR_CLASS(TryExpr, Try)
    ExprPtr operand;
};

struct SpawnExpr : Expr {
    ZELK_EXPR_CLASS(SpawnExpr, Spawn)
    StmtPtr body; // a BlockStmt from the parser
    std::vector<Capture> captures;
    bool reachesEnd = false; // analysis: its end may be reached, where it has no value
};

struct AwaitExpr : Expr {
    ZELK_EXPR_CLASS(AwaitExpr, Await)
    ExprPtr operand;
    ~AwaitExpr() override;
};

struct LambdaExpr : Expr {
    ZELK_EXPR_CLASS(LambdaExpr, Lambda)
    struct Param {
        std::string name;
        Type type;          // unresolved when none was written
        bool hasType = false;
        int32_t line = 0;   // the parameter's first token
    };
    std::vector<Param> params;
    // An expression body is stored as a block of one ReturnStmt.
    std::unique_ptr<BlockStmt> body;
    Type returnType;
    bool returnTypeSet = false;
    std::vector<Capture> captures;
    std::string fnName;
    bool reachesEnd = false; // analysis: returns a value, yet may end without return
};

#undef ZELK_EXPR_CLASS

} // namespace zelk
