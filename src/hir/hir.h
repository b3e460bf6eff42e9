// The HIR: the tree that the analyser lowers the checked syntax tree into,
// one HirFunction per function, gathered in the HirProgram it owns. The
// optimiser rewrites it in place, the printer dumps it, the MIR lowering and
// both back ends read it. Nodes own their children; users switch on `kind`.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "syntax/ast_base.h"
#include "support/types.h"

namespace zelk {

enum class HirExprKind : int32_t {
#define ZELK_HIR_EXPR(name, value, cls) name = value,
#include "hir/hir_expr_kinds.def"
};

enum class HirStmtKind : int32_t {
#define ZELK_HIR_STMT(name, value, cls) name = value,
#include "hir/hir_stmt_kinds.def"
};

enum class HirCallKind : int32_t {
#define ZELK_HIR_CALL(name, value, text) name = value,
#include "hir/hir_call_kinds.def"
};

// The operation of a call of kind Sync.
enum class SyncOp : int32_t {
#define ZELK_HIR_SYNC(name, value, text) name = value,
#include "hir/hir_call_kinds.def"
};

// Names as written in the .def lists ("IntLit", "Block", "MapPut", ...);
// "?" for a number outside the list.
const char* hirExprKindName(HirExprKind k);
const char* hirStmtKindName(HirStmtKind k);
const char* hirCallKindName(HirCallKind k);
// The fixed dump name of a call kind and of a sync operation ("" when the
// dump derives it from the call's fields; "?" for an unknown sync op).
const char* hirCallKindText(HirCallKind k);
const char* syncOpText(SyncOp op);

// A parameter of a function or lambda: name and type.
using HirParam = std::pair<std::string, Type>;

// The expression root. The destructor is the only virtual operation; the
// kind is fixed by the concrete class.
struct HirExpr : ArenaAllocated {
    HirExpr(const HirExpr&) = delete;
    HirExpr& operator=(const HirExpr&) = delete;
    virtual ~HirExpr() = default;

    const HirExprKind kind;
    Type type; // the type of the value; default (unresolved) until assigned

protected:
    explicit HirExpr(HirExprKind k) : kind(k) {}
};

struct HirStmt : ArenaAllocated {
    HirStmt(const HirStmt&) = delete;
    HirStmt& operator=(const HirStmt&) = delete;
    virtual ~HirStmt() = default;

    const HirStmtKind kind;
    int32_t line = 0; // source line; 0 for statements the lowering made up

protected:
    explicit HirStmt(HirStmtKind k) : kind(k) {}
};

using HirExprPtr = std::unique_ptr<HirExpr>;
using HirStmtPtr = std::unique_ptr<HirStmt>;

#define ZELK_HIR_EXPR_CLASS(cls, name)                      \
    static constexpr HirExprKind Kind = HirExprKind::name; \
    cls() : HirExpr(Kind) {}
#define ZELK_HIR_STMT_CLASS(cls, name)                      \
    static constexpr HirStmtKind Kind = HirStmtKind::name; \
    cls() : HirStmt(Kind) {}

// Statements come first: lambdas and spawn expressions hold blocks.
struct HirBlock : HirStmt {
    ZELK_HIR_STMT_CLASS(HirBlock, Block)
    std::vector<HirStmtPtr> stmts;
    bool scoped = true; // false for the lowering's wrapper blocks
    // The syntax-tree body a task or lambda body was lowered from, so that
    // the syntax-tree emitter finds its HIR; null on every other block.
    const Node* source = nullptr;
};

using HirBlockPtr = std::unique_ptr<HirBlock>;

// ---- Expressions ----------------------------------------------------------

struct HirIntLit : HirExpr {
    ZELK_HIR_EXPR_CLASS(HirIntLit, IntLit)
    int64_t value = 0;       // the bit pattern, also for unsigned constants
    bool isUnsigned = false; // the constant belongs to an unsigned type
};

struct HirFloatLit : HirExpr {
    ZELK_HIR_EXPR_CLASS(HirFloatLit, FloatLit)
    double value = 0.0;
};

struct HirStringLit : HirExpr {
    ZELK_HIR_EXPR_CLASS(HirStringLit, StringLit)
    std::string value; // escapes decoded
};

struct HirCharLit : HirExpr {
    ZELK_HIR_EXPR_CLASS(HirCharLit, CharLit)
    uint32_t value = 0;
};

struct HirBoolLit : HirExpr {
    ZELK_HIR_EXPR_CLASS(HirBoolLit, BoolLit)
    bool value = false;
};

struct HirNullLit : HirExpr {
    ZELK_HIR_EXPR_CLASS(HirNullLit, NullLit)
};

// A named variable: local, parameter, global, constant, implicit field of
// `this` or a property of the current class.
struct HirVar : HirExpr {
    ZELK_HIR_EXPR_CLASS(HirVar, Var)
    Name name;                 // "this" inside a lambda body
    Name symbol;               // the global's symbol
    bool isGlobal = false;
    bool isConst = false;
    bool isProperty = false;   // reads call `getter`, assignments `setter`
    bool isThisField = false;
    bool isAtomic = false;
    bool atomicUpdate = false; // every read-modify-write is one indivisible update
    int64_t constValue = 0;
    FunctionDecl* getter = nullptr;
    FunctionDecl* setter = nullptr;
    int64_t thisFieldOffset = 0;
};

// A member of an object, a built-in member of a list, map, task, result or
// option, or an enumeration constant.
struct HirMember : HirExpr {
    ZELK_HIR_EXPR_CLASS(HirMember, Member)
    HirExprPtr object;
    Name member;
    int64_t enumValue = 0;
    int64_t constValue = 0;
    VarDecl* moduleGlobal = nullptr;
    Name enumName;
    Type memberType;
    FunctionDecl* getter = nullptr;
    FunctionDecl* setter = nullptr;
    int32_t index = -1;        // byte offset of a member at a fixed place
    int32_t variantIndex = -1;
    bool isEnumConst = false;
    bool isConstMember = false;
    bool isListLength = false;
    bool isMapLength = false;
    bool isModuleGlobal = false;
    bool isModuleRef = false;  // no run-time value
    bool isVariantCtor = false;
    bool isProperty = false;
    bool isAtomic = false;
    bool atomicUpdate = false; // every read-modify-write is one indivisible update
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

struct HirIndex : HirExpr {
    ZELK_HIR_EXPR_CLASS(HirIndex, Index)
    HirExprPtr object;
    HirExprPtr index;
    // `object` is a list's raw element buffer: no bounds check, the element
    // lies at buffer + index * element size of `type`.
    bool isRawBuffer = false;
};

struct HirArrayLit : HirExpr {
    ZELK_HIR_EXPR_CLASS(HirArrayLit, ArrayLit)
    std::vector<HirExprPtr> elements;
};

struct HirTupleLit : HirExpr {
    ZELK_HIR_EXPR_CLASS(HirTupleLit, TupleLit)
    std::vector<HirExprPtr> elements;
};

// A call of the operation `callKind` names; the argument layout per kind is
// that of hir_call_kinds.def's users (receiver first where there is one).
struct HirCall : HirExpr {
    ZELK_HIR_EXPR_CLASS(HirCall, Call)
    FunctionDecl* decl = nullptr;
    Name name;          // C symbol of a Runtime call
    Name typeName;      // enum of VariantCtor/FromInt, type of Serialize
    int64_t foldedValue = 0;
    Name variantName;   // VariantCtor; empty when not found
    std::vector<HirExprPtr> args;
    HirExprPtr callee;         // the function value of an Indirect call
    HirCallKind callKind = HirCallKind::User;
    int32_t variantIndex = -1;
    SyncOp syncOp = SyncOp::None;
    bool isMethodCall = false; // a call through `base`: never virtual
    bool locksReceiver = false; // an Async call of an actor's method: the task holds the actor's lock
    bool isFolded = false;     // the analyser evaluated it: `foldedValue`
};

struct HirBinary : HirExpr {
    ZELK_HIR_EXPR_CLASS(HirBinary, Binary)
    BinOp op = BinOp::Add;
    HirExprPtr lhs;
    HirExprPtr rhs;
    FunctionDecl* equalsMethod = nullptr;  // derived equality for == and !=
    FunctionDecl* compareMethod = nullptr; // derived ordering for < > <= >=
    bool isStringEquality = false; // compares contents; beats equalsMethod
    ~HirBinary() override; // frees operator chains without recursion
};

struct HirUnary : HirExpr {
    ZELK_HIR_EXPR_CLASS(HirUnary, Unary)
    UnaryOp op = UnaryOp::Neg;
    HirExprPtr operand; // a place for the increments and decrements
    ~HirUnary() override;
};

struct HirAssign : HirExpr {
    ZELK_HIR_EXPR_CLASS(HirAssign, Assign)
    AssignOp op = AssignOp::Assign;
    HirExprPtr target; // a HirVar, HirMember or HirIndex
    HirExprPtr value;
};

// A conversion. A cast to an integer type of fewer than 64 bits keeps the
// value's low bits, extended by the target's signedness ((u8)300 is 44).
struct HirCast : HirExpr {
    ZELK_HIR_EXPR_CLASS(HirCast, Cast)
    Type target;
    HirExprPtr operand;
};

// A struct value entering a new home (`Semantic::takesStructCopy`): a
// fresh block holding a deep copy of the value's, the structs it holds
// copied too. The dump shows the value alone: the copy is how the back ends
// keep structs values, not an operation the program wrote.
struct HirStructCopy : HirExpr {
    ZELK_HIR_EXPR_CLASS(HirStructCopy, StructCopy)
    HirExprPtr operand;
};

struct HirNew : HirExpr {
    ZELK_HIR_EXPR_CLASS(HirNew, New)
    Name className;     // class, primitive array element, or "channel"
    FunctionDecl* constructor = nullptr;
    std::vector<HirExprPtr> args; // completed with parameter defaults
    bool isChannel = false;
    bool isList = false;       // a built-in creation that is no list is a map
    bool isArray = false;
    int64_t arraySize = 0;
    int64_t capacity = 16;
};

struct HirThis : HirExpr {
    ZELK_HIR_EXPR_CLASS(HirThis, This)
};

// The first word of an option, result or enumeration cell.
struct HirCellTag : HirExpr {
    ZELK_HIR_EXPR_CLASS(HirCellTag, CellTag)
    HirExprPtr operand;
};

// The value of `type` stored at a byte offset inside a heap cell, array or
// object. It occupies `loadBytes()` bytes: the reader loads exactly that
// many, never a fixed word, so an element narrower than a word is not read
// past its end.
struct HirLoadAt : HirExpr {
    ZELK_HIR_EXPR_CLASS(HirLoadAt, LoadAt)
    HirExprPtr operand;
    int64_t offset = 0;
    int64_t loadBytes() const { return typeSize(type); }
};

struct HirOptCtor : HirExpr {
    ZELK_HIR_EXPR_CLASS(HirOptCtor, OptCtor)
    Name name;   // "Some", "None", "Ok" or "Err"
    HirExprPtr operand; // absent for "None"
};

struct HirSpawnExpr : HirExpr {
    ZELK_HIR_EXPR_CLASS(HirSpawnExpr, SpawnExpr)
    HirBlockPtr body;
    std::vector<Capture> captures;
    bool reachesEnd = false; // gives a value, yet may end without return
    int32_t line = 0;        // the spawn's source line
};

struct HirAwaitExpr : HirExpr {
    ZELK_HIR_EXPR_CLASS(HirAwaitExpr, AwaitExpr)
    HirExprPtr operand;
};

struct HirLambda : HirExpr {
    ZELK_HIR_EXPR_CLASS(HirLambda, Lambda)
    std::vector<HirParam> params;
    Type returnType;
    HirBlockPtr body;
    std::vector<Capture> captures;
    std::string fnName; // the function generated for the lambda
    bool reachesEnd = false; // returns a value, yet may end without return
    int32_t line = 0;        // the lambda's source line
};

// ---- Statements -----------------------------------------------------------

struct HirVarDecl : HirStmt {
    ZELK_HIR_STMT_CLASS(HirVarDecl, VarDecl)
    Name name;
    Type type;
    HirExprPtr init;
    StoragePolicy storage = StoragePolicy::Stack;
    bool isAtomic = false;
    int64_t ctorArg = 0; // N of `mutex m(N)` and the like; -1 when absent
    bool isTemp = false; // made by the lowering: a plain stack slot
};

struct HirExprStmt : HirStmt {
    ZELK_HIR_STMT_CLASS(HirExprStmt, ExprStmt)
    HirExprPtr expr;
};

struct HirReturn : HirStmt {
    ZELK_HIR_STMT_CLASS(HirReturn, Return)
    HirExprPtr value;
};

struct HirIf : HirStmt {
    ZELK_HIR_STMT_CLASS(HirIf, If)
    HirExprPtr cond;
    HirBlockPtr thenBlock;
    HirStmtPtr elseStmt; // a HirIf (else if), a HirBlock, or absent
};

struct HirWhile : HirStmt {
    ZELK_HIR_STMT_CLASS(HirWhile, While)
    HirExprPtr cond;
    HirBlockPtr body;
};

struct HirDoWhile : HirStmt {
    ZELK_HIR_STMT_CLASS(HirDoWhile, DoWhile)
    HirExprPtr cond;
    HirBlockPtr body; // runs before the first test
};

struct HirFor : HirStmt {
    ZELK_HIR_STMT_CLASS(HirFor, For)
    HirStmtPtr init; // a HirVarDecl, HirExprStmt or HirBlock; may be absent
    HirExprPtr cond; // absent: no test
    HirExprPtr step;
    HirBlockPtr body;
};

struct HirBreak : HirStmt {
    ZELK_HIR_STMT_CLASS(HirBreak, Break)
};

struct HirContinue : HirStmt {
    ZELK_HIR_STMT_CLASS(HirContinue, Continue)
};

struct HirPanic : HirStmt {
    ZELK_HIR_STMT_CLASS(HirPanic, Panic)
    HirExprPtr expr;
};

// This class's own `line`, which hides the base's, is the source line
// reported when the check fails. The statement line of the base
// (HirStmt::line) is an `assert` statement's line, where debug builds
// trap, and 0 for the checks of preconditions and postconditions.
struct HirAssert : HirStmt {
    ZELK_HIR_STMT_CLASS(HirAssert, Assert)
    HirExprPtr expr;
    int32_t line = 0;
};

struct HirThrow : HirStmt {
    ZELK_HIR_STMT_CLASS(HirThrow, Throw)
    HirExprPtr expr;
};

struct HirTry : HirStmt {
    ZELK_HIR_STMT_CLASS(HirTry, Try)
    HirBlockPtr tryBlock;
    bool hasCatch = false;
    Type catchType;
    std::string catchVar;
    HirBlockPtr catchBlock;
};

struct HirLock : HirStmt {
    ZELK_HIR_STMT_CLASS(HirLock, Lock)
    HirExprPtr expr;
    HirBlockPtr body;
};

struct HirSpawn : HirStmt {
    ZELK_HIR_STMT_CLASS(HirSpawn, Spawn)
    HirBlockPtr block;
    std::vector<Capture> captures;
};

struct HirParallel : HirStmt {
    ZELK_HIR_STMT_CLASS(HirParallel, Parallel)
    std::vector<HirBlockPtr> branches;
    bool deterministic = false;
    std::vector<std::vector<Capture>> captures; // one list per branch
};

struct HirParallelForeach : HirStmt {
    ZELK_HIR_STMT_CLASS(HirParallelForeach, ParallelForeach)
    std::string varName;
    Type elemType;
    HirExprPtr iterable;
    HirBlockPtr body;
    int32_t batch = 0;
};

#undef ZELK_HIR_EXPR_CLASS
#undef ZELK_HIR_STMT_CLASS

// ---- Functions and the program --------------------------------------------

struct HirFunction {
    std::string name;          // without class
    FunctionDecl* decl = nullptr;
    bool isMethod = false;
    std::string className;
    Type returnType;           // void when none was written
    bool hasReturnType = false;
    std::vector<HirParam> params;
    std::string module;
    std::string source;
    HirBlockPtr body;          // absent for signatures and extern functions
};

struct HirProgram {
    std::vector<HirFunction> functions; // in lowering order
    // For each name, the function of that name lowered last.
    std::map<std::string, FunctionDecl*> declsByName;
};

// Checked downcasts by kind: `hirCast<HirCall>(e)`.
template <class T, class B>
T* hirCast(B* n) {
    static_assert(std::is_base_of_v<B, T>);
    assert(n && n->kind == T::Kind);
    return static_cast<T*>(n);
}

template <class T, class B>
const T* hirCast(const B* n) {
    static_assert(std::is_base_of_v<B, T>);
    assert(n && n->kind == T::Kind);
    return static_cast<const T*>(n);
}

// Whether every read-modify-write of the place (a variable or member) is one
// indivisible update: the analysis decides (atomicUpdatePlace).
inline bool hirAtomicUpdate(const HirExpr* place) {
    if (place->kind == HirExprKind::Var) return static_cast<const HirVar*>(place)->atomicUpdate;
    if (place->kind == HirExprKind::Member) return static_cast<const HirMember*>(place)->atomicUpdate;
    return false;
}

// The `--dump-hir` text of a whole program.
std::string hirToString(const HirProgram& program);
// The same text written to `out` a function at a time, never held whole.
void hirWrite(const HirProgram& program, std::FILE* out);

} // namespace zelk
