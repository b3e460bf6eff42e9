// Syntax tree, part 1: the node bases, the kind enumerations generated from
// the .def lists, the operators and the records shared by several families.
// Every node owns its children; consumers switch on `kind` and cast.
#pragma once

#include <cassert>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "support/node_arena.h"
#include "support/types.h"

namespace zelk {

enum class ExprKind : int32_t {
#define ZELK_EXPR_KIND(name, value, cls) name = value,
#include "syntax/ast_expr_kinds.def"
};

enum class StmtKind : int32_t {
#define ZELK_STMT_KIND(name, value, cls) name = value,
#include "syntax/ast_stmt_kinds.def"
};

enum class DeclKind : int32_t {
#define ZELK_DECL_KIND(name, value, cls) name = value,
#include "syntax/ast_decl_kinds.def"
};

enum class PatternKind : int32_t {
#define ZELK_PATTERN_KIND(name, value) name = value,
#include "syntax/ast_pattern_kinds.def"
};

enum class BinOp : int32_t {
#define ZELK_BINOP(name, value, text) name = value,
#include "syntax/ast_ops.def"
};

enum class UnaryOp : int32_t {
#define ZELK_UNARYOP(name, value, text) name = value,
#include "syntax/ast_ops.def"
};

enum class AssignOp : int32_t {
#define ZELK_ASSIGNOP(name, value, text) name = value,
#include "syntax/ast_ops.def"
};

// Names as written in the .def lists ("IntLit", "Block", "Function", ...).
const char* exprKindName(ExprKind k);
const char* stmtKindName(StmtKind k);
const char* declKindName(DeclKind k);
const char* patternKindName(PatternKind k);
// Source tokens of the operators ("+", "!", "+=", ...).
const char* binOpText(BinOp op);
const char* unaryOpText(UnaryOp op);
const char* assignOpText(AssignOp op);

// The polymorphic root. The destructor is the only virtual operation; the
// kind is fixed by the constructor of the concrete class. Storage comes from
// the compilation's arena when one is current.
struct Node : ArenaAllocated {
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    virtual ~Node() = default;

    int32_t line = 0;  // from 1; 0 for nodes made without a source position
    const int32_t kind; // ExprKind, StmtKind or DeclKind by family

protected:
    explicit Node(int32_t kind) : kind(kind) {}
};

struct Expr : Node {
    ExprKind exprKind() const { return static_cast<ExprKind>(kind); }
    Type type; // unresolved until the analysis writes the checked type

protected:
    explicit Expr(ExprKind k) : Node(static_cast<int32_t>(k)) {}
};

struct Stmt : Node {
    StmtKind stmtKind() const { return static_cast<StmtKind>(kind); }

protected:
    explicit Stmt(StmtKind k) : Node(static_cast<int32_t>(k)) {}
};

struct Decl : Node {
    DeclKind declKind() const { return static_cast<DeclKind>(kind); }
    std::string moduleName; // set by the import loader
    std::string sourceFile; // set by the import loader
    bool deprecated = false;
    std::string deprecationMessage;

protected:
    explicit Decl(DeclKind k) : Node(static_cast<int32_t>(k)) {}
};

using ExprPtr = std::unique_ptr<Expr>;
using StmtPtr = std::unique_ptr<Stmt>;
using DeclPtr = std::unique_ptr<Decl>;

// A variable captured by a lambda, a spawn block or a parallel branch.
struct Capture {
    std::string name;
    Type type;
};

// Defined here because lambdas, spawn expressions and match arms hold
// blocks before the other statements are declared.
struct BlockStmt : Stmt {
    static constexpr StmtKind Kind = StmtKind::Block;
    BlockStmt() : Stmt(Kind) {}
    std::vector<StmtPtr> stmts;
    bool suppressDeprecation = false;
};

// Checked downcast by kind: `nodeCast<CallExpr>(e)`.
template <class T, class B>
T* nodeCast(B* n) {
    static_assert(std::is_base_of_v<B, T>);
    assert(n && n->kind == static_cast<int32_t>(T::Kind));
    return static_cast<T*>(n);
}

template <class T, class B>
const T* nodeCast(const B* n) {
    static_assert(std::is_base_of_v<B, T>);
    assert(n && n->kind == static_cast<int32_t>(T::Kind));
    return static_cast<const T*>(n);
}

struct FunctionDecl;
struct VarDecl;

} // namespace zelk
