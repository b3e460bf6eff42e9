// Calls emitted straight from the checked syntax tree: program functions in
// the Win64 convention, native-library functions in the host's, rows of the
// built-in table, print and the conversions. The call sequences are the
// HIR path's (calls_hir.cpp); omitted trailing arguments take their
// parameters' defaults.
#include "codegen/codegen.h"

namespace zelk {

// Argument j of a call as `callee` takes it, or the default of its
// parameter; leaves the value and gives its type.
const Type& Codegen::genAstArg(CallExpr* c, FunctionDecl* callee, size_t j) {
    if (j < c->args.size()) {
        genAstExpr(c->args[j].get());
        return c->args[j]->type;
    }
    const Param& p = *callee->params[j];
    if (p.defaultValue) {
        // The analysis leaves a default's type open: it takes the parameter's.
        genAstExpr(p.defaultValue.get());
        return p.defaultValue->type.kind == TypeKind::Unresolved ? p.type : p.defaultValue->type;
    }
    if (isFloat(p.type)) emit("xorpd %xmm0, %xmm0");
    else emit("xorl %eax, %eax");
    return p.type;
}

void Codegen::genAstCall(CallExpr* c) {
    if (c->isFolded) {
        emit("movabsq $" + std::to_string(c->foldedValue) + ", %rax");
        return;
    }
    if (c->isPrint) {
        for (ExprPtr& a : c->args) {
            genAstExpr(a.get());
            const bool fresh = a->exprKind() == ExprKind::Binary ||
                               (a->exprKind() == ExprKind::Call && nodeCast<CallExpr>(a.get())->isToStr);
            emitPrintValue(a->type, fresh);
        }
        return;
    }
    if (c->isClockNs) {
        emitRuntimeCall("zelk_clock_ns");
        return;
    }
    if (c->isSqrt) {
        genAstValueAs(c->args[0].get(), c->type);
        emit("sqrtsd %xmm0, %xmm0");
        return;
    }
    if (c->builtinIndex >= 0) {
        const int row = c->builtinSymbol.empty() ? -1 : findStdBuiltinBySymbol(c->builtinSymbol, c->args.size());
        if (row < 0) unsupported("this runtime call from the syntax tree");
        emitStdBuiltinCall(stdBuiltinTable()[static_cast<size_t>(row)], c->args.size(), [&](size_t i) -> const Type& {
            genAstExpr(c->args[i].get());
            return c->args[i]->type;
        });
        return;
    }
    if (c->isListAdd) {
        Expr* list = c->callee->exprKind() == ExprKind::Member ? nodeCast<MemberExpr>(c->callee.get())->object.get()
                                                               : nullptr;
        if (!list) unsupported("this call from the syntax tree");
        const Type* elem = list->type.elem.get();
        emit("subq $16, %rsp");
        genAstExpr(list);
        emit("movq %rax, (%rsp)");
        genAstExpr(c->args[0].get());
        emitListAdd("(%rsp)", elem ? *elem : c->args[0]->type, c->args[0]->type);
        emit("addq $16, %rsp");
        return;
    }
    if (c->isToStr) {
        genAstExpr(c->args[0].get());
        emitToStr(c->args[0]->type);
        return;
    }
    if (c->isStrEq || c->isStrCmp) {
        emit("subq $16, %rsp");
        genAstExpr(c->args[0].get());
        emit("movq %rax, (%rsp)");
        genAstExpr(c->args[1].get());
        emit("movq %rax, %rdx");
        emit("movq (%rsp), %rcx");
        emit("addq $16, %rsp");
        emitRuntimeCall(c->isStrEq ? "zelk_str_eq" : "zelk_str_cmp");
        return;
    }
    FunctionDecl* callee = c->decl;
    const bool plain = callee && !c->isIndirect && !c->isImplicitMethodCall && !c->isAsyncCall && !c->isActorCall &&
                       !c->isVariantCtor && !c->isFromInt && !c->isSerialize && !c->isAddrOf &&
                       !(c->callee && c->callee->exprKind() == ExprKind::OptMember);
    if (!plain || (callee->isMethod && !callee->isStatic)) unsupported("this call from the syntax tree");
    const size_t n = std::max(c->args.size(), callee->params.size());
    if (callee->isExtern) {
        emitHostCall(callee, n, [&](size_t j) -> const Type& { return genAstArg(c, callee, j); });
        return;
    }
    emitProgramCall(
        callee, n, nullptr,
        [&](size_t j, const Param* p) {
            if (p && (p->isRef || p->isOut || p->isIn)) {
                Local* l = j < c->args.size() ? astLocal(c->args[j].get()) : nullptr;
                if (!l) unsupported("this reference argument from the syntax tree");
                if (l->byRef) emit("movq " + slotRef(l->slot) + ", %rax");
                else emit("leaq " + (l->isGlobal ? l->globalLabel + "(%rip)" : slotRefMem(l->slot)) + ", %rax");
                return false;
            }
            const Type& t = genAstArg(c, callee, j);
            const bool fl = p ? isFloat(p->type) : isFloat(t);
            if (fl && !isFloat(t)) emitIntToFloat(t);
            return fl;
        },
        -1, nullptr);
}

} // namespace zelk
