// Builders of common HIR nodes for the lowering and the optimiser, and the
// few types that desugarings make themselves. Every `Type` argument is
// copied into the node; every node argument is taken over.
#pragma once

#include "hir/hir.h"

namespace zelk {

// int64 (int, 64 bits), bool (8 bits), char (8 bits), ptr, string, void.
Type hirInt64Type();
Type hirBoolType();
Type hirCharType();
Type hirPtrType();
Type hirStringType();
Type hirVoidType();

std::unique_ptr<HirExprStmt> hExpr(HirExprPtr e);
// A scoped block, line 0, holding the one statement.
HirBlockPtr blkOfWrap(HirStmtPtr s);
// A call of kind Runtime of the C symbol `symbol`.
std::unique_ptr<HirCall> hRuntimeCall(std::string symbol, std::vector<HirExprPtr> args,
                                      const Type& t);
std::unique_ptr<HirOptCtor> hOptCtor(std::string name, HirExprPtr operand, const Type& t);
std::unique_ptr<HirUnary> hNot(HirExprPtr operand, const Type& t);
std::unique_ptr<HirBinary> hBin(BinOp op, HirExprPtr lhs, HirExprPtr rhs, const Type& t);
std::unique_ptr<HirAssign> hAssign(HirExprPtr target, HirExprPtr value, const Type& t);
// A temporary of the lowering: stack storage, `isTemp` set unless the type
// is a fixed array (arrays need their in-frame set-up).
std::unique_ptr<HirVarDecl> hVarDecl(std::string name, const Type& t, HirExprPtr init);
std::unique_ptr<HirVarDecl> hZeroVarDecl(std::string name, const Type& t);
std::unique_ptr<HirNullLit> hNull(const Type& t);
std::unique_ptr<HirBoolLit> hBool(bool value, const Type& t);
std::unique_ptr<HirFloatLit> hFloat(double value, const Type& t);
std::unique_ptr<HirIntLit> hInt(int64_t value, const Type& t);
// The zero value of a type: 0 for int, uint and char (an integer literal,
// also for char), 0.0 for float, false for bool, a typed null otherwise.
HirExprPtr hDefaultValue(const Type& t);
// A plain variable read: every flag clear, no symbol, no accessors.
std::unique_ptr<HirVar> hVar(std::string name, const Type& t);

} // namespace zelk
