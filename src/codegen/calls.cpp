// Calls emitted straight from the checked syntax tree: program functions in
// the Win64 convention, native-library functions in the host's, rows of the
// built-in table, print and the conversions. The call sequences are the
// HIR path's (calls_hir.cpp); omitted trailing arguments take their
// parameters' defaults.
#include "codegen/codegen.h"

namespace zelk {

// Argument j of a call as `callee` takes it, or the default of its
// parameter; leaves the value and gives its type.
const Type& Codegen::genAstArgOf(std::vector<ExprPtr>& args, FunctionDecl* callee, size_t j) {
    if (j < args.size()) {
        genAstExpr(args[j].get());
        return args[j]->type;
    }
    const Param& p = *callee->params[j];
    if (p.defaultValue) {
        // The analysis leaves a default's type open: it takes the parameter's.
        genAstExpr(p.defaultValue.get());
        return p.defaultValue->type.kind == TypeKind::Unresolved ? p.type : p.defaultValue->type;
    }
    emitZeroOf(p.type);
    return p.type;
}

// put, get, contains, remove and clear of a map: the map and the key wait
// on the stack; values and keys travel as words.
void Codegen::genAstMapCall(CallExpr* c, Expr* map) {
    emit("subq $16, %rsp");
    genAstExpr(map);
    emit("movq %rax, (%rsp)");
    if (c->isMapClear) {
        emit("movq (%rsp), %rcx");
        emit("addq $16, %rsp");
        emitRuntimeCall("zelk_map_clear");
        return;
    }
    genAstExpr(c->args[0].get());
    if (isFloat(c->args[0]->type)) emit("movq %xmm0, %rax");
    emit("movq %rax, 8(%rsp)");
    int held = 0;
    if (c->isMapPut) {
        emitHold("%rax", held); // the key, while the value is computed
        genAstExpr(c->args[1].get());
        emitMapValueWord(c->args[1]->type, map->type.elem2.get());
        emit("movq %rax, %r8");
    }
    emit("movq (%rsp), %rcx");
    emit("movq 8(%rsp), %rdx");
    emit("addq $16, %rsp");
    releaseHeld(held);
    if (c->isMapPut) emitRuntimeCall("zelk_map_put");
    else emitRuntimeCall(c->isMapGet ? "zelk_map_get" : c->isMapContains ? "zelk_map_contains" : "zelk_map_remove");
    if (c->isMapGet && isFloat(c->type)) emit("movq %rax, %xmm0");
}

void Codegen::genAstCall(CallExpr* c) {
    if (c->isFolded) {
        emitLoadWord(c->foldedValue, "%rax");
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
    if (c->isArenaReset) {
        emitArenaReset();
        return;
    }
    if (c->isSqrt) {
        genAstValueAs(c->args[0].get(), c->type);
        emit("sqrtsd %xmm0, %xmm0");
        return;
    }
    if (c->builtinIndex >= 0) {
        const int row = c->builtinSymbol.empty() ? -1 : findStdBuiltinBySymbol(c->builtinSymbol, c->args.size());
        // The analysis bound the call to a row of the table by its symbol.
        if (row < 0) internalError("the built-in '" + c->builtinSymbol + "' without its row");
        emitStdBuiltinCall(stdBuiltinTable()[static_cast<size_t>(row)], c->args.size(), [&](size_t i) -> const Type& {
            genAstExpr(c->args[i].get());
            return c->args[i]->type;
        });
        return;
    }
    if (c->isListWithCapacity) {
        genAstExpr(c->args[0].get());
        emit("movq %rax, %rcx");
        emitRuntimeCall("zelk_list_with_cap");
        return;
    }
    Expr* object = c->callee && c->callee->exprKind() == ExprKind::Member
                       ? nodeCast<MemberExpr>(c->callee.get())->object.get()
                       : nullptr;
    if (c->isMapPut || c->isMapGet || c->isMapContains || c->isMapRemove || c->isMapClear) {
        if (!object) internalError("a map method without its map"); // marked only on member calls
        genAstMapCall(c, object);
        return;
    }
    if (c->isOptionIsSome || c->isOptionIsNone || c->isResultIsOk || c->isResultIsErr || c->isOptionUnwrap ||
        c->isResultUnwrap || c->isResultUnwrapErr || c->isOptionUnwrapOr || c->isResultUnwrapOr) {
        if (!object) internalError("an option or result method without its cell"); // as for maps
        genAstCellCall(c, object);
        return;
    }
    if (c->isListAdd) {
        Expr* list = object;
        if (!list) internalError("Add without its list"); // as for maps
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
        int held = 0;
        emit("subq $16, %rsp");
        genAstExpr(c->args[0].get());
        emit("movq %rax, (%rsp)");
        emitHold("%rax", held);
        genAstExpr(c->args[1].get());
        emit("movq %rax, %rdx");
        emit("movq (%rsp), %rcx");
        emit("addq $16, %rsp");
        releaseHeld(held);
        emitRuntimeCall(c->isStrEq ? "zelk_str_eq" : "zelk_str_cmp");
        return;
    }
    if (c->isVariantCtor) {
        emitEnumCell(c->enumName, c->variantIndex, c->args.size(), [&](size_t i) -> const Type& {
            genAstExpr(c->args[i].get());
            return c->args[i]->type;
        });
        return;
    }
    if (c->isFromInt && !c->args.empty()) {
        genAstExpr(c->args[0].get());
        emitFromInt(c->fromIntType);
        return;
    }
    if (c->isSerialize && object) {
        genAstExpr(object);
        emitSerialize(c->serializeType);
        return;
    }
    if (c->callee && c->callee->exprKind() == ExprKind::OptMember) {
        genAstOptCall(c);
        return;
    }
    if (genAstConcurrencyCall(c, object)) return;
    if (c->isAddrOf && !c->args.empty()) {
        genAstAddr(c->args[0].get());
        return;
    }
    if (c->isIndirect && c->callee) {
        genAstIndirectCall(c);
        return;
    }
    FunctionDecl* callee = c->decl;
    // Every other kind of call has its form above.
    if (!astPlainCall(c)) internalError("a call of '" + (callee ? callee->name : std::string("?")) + "'");
    if (tryInlineAstCall(c)) return;
    const size_t n = std::max(c->args.size(), callee->params.size());
    // A method's receiver: the object before the dot, else this; a call
    // through base, and a structure's method, go straight to the callee.
    std::function<void()> genReceiver;
    int vslot = -1;
    if (callee->isMethod && !callee->isStatic) {
        auto* m = c->callee && c->callee->exprKind() == ExprKind::Member ? nodeCast<MemberExpr>(c->callee.get())
                                                                          : nullptr;
        Expr* object = m ? m->object.get() : nullptr;
        const bool direct = c->isImplicitMethodCall || (m && m->isBaseAccess);
        if (c->isActorCall) {
            // The receiver the actor call locked, evaluated once.
            const int s = astActorSlot;
            astActorSlot = -1;
            genReceiver = [this, s] { emit("movq " + slotRef(s) + ", %rax"); };
        } else if (object) {
            genReceiver = [this, object] { genAstExpr(object); };
        } else {
            Local* self = findLocal("this");
            // A method named plainly is called inside a method of its class
            // (lambdas call methods through this).
            if (!self) internalError("a method call without this");
            const int s = self->slot;
            genReceiver = [this, s] { emit("movq " + slotRef(s) + ", %rax"); };
        }
        if (!direct)
            vslot = virtualSlotOf(callee, object ? object->type : Type::makeClass(currentFunction->className));
    }
    if (callee->isExtern) {
        emitHostCall(callee, n, [&](size_t j) -> const Type& { return genAstArgOf(c->args, callee, j); });
        return;
    }
    emitProgramCall(
        callee, n, genReceiver, [&](size_t j, const Param* p) { return genAstCallArg(c->args, callee, j, p); },
        vslot, nullptr);
}

// A call of a program function or method itself: no built-in, no call
// through a function value, an optional chain or a task (an actor call
// comes back here once its receiver is locked).
bool Codegen::astPlainCall(const CallExpr* c) {
    return c->decl && !c->isFolded && !c->isPrint && !c->isClockNs && !c->isArenaReset && !c->isSqrt &&
           c->builtinIndex < 0 && !c->isListWithCapacity && !c->isIndirect && !c->isAsyncCall &&
           !c->isVariantCtor && !c->isFromInt && !c->isSerialize && !c->isAddrOf &&
           !(c->callee && c->callee->exprKind() == ExprKind::OptMember);
}

// Argument j of a call of `callee` as emitProgramCall takes it: the address
// of the place for ref, out and in, else the value as its parameter's type.
bool Codegen::genAstCallArg(std::vector<ExprPtr>& args, FunctionDecl* callee, size_t j, const Param* p) {
    if (p && (p->isRef || p->isOut || p->isIn)) {
        // The analysis gives ref, out and in parameters no default.
        if (j >= args.size()) internalError("a reference argument left out");
        genAstArgAddress(args[j].get(), p->isIn);
        return false;
    }
    const Type& t = genAstArgOf(args, callee, j);
    if (p) genAstStructHome(p->type, j < args.size() ? args[j].get() : nullptr);
    const bool fl = p ? isFloat(p->type) : isFloat(t);
    if (fl) emitToFloat(t, p ? p->type : t);
    return fl;
}

// The methods of options and results on the cell `cell`, as the HIR path
// emits them.
void Codegen::genAstCellCall(CallExpr* c, Expr* cell) {
    genAstExpr(cell);
    if (c->isOptionIsSome || c->isResultIsErr) return emitCellTest(1);
    if (c->isOptionIsNone || c->isResultIsOk) return emitCellTest(0);
    if (c->isOptionUnwrap) return genHirCellCheckedLoad("opt_unw_ok", 1, "unwrap called on None", isFloat(c->type));
    if (c->isResultUnwrap) return genHirCellCheckedLoad("res_unw_ok", 0, "unwrap called on Err", isFloat(c->type));
    if (c->isResultUnwrapErr)
        return genHirCellCheckedLoad("res_unw_err_ok", 1, "unwrap_err called on Ok", isFloat(c->type));
    const bool option = c->isOptionUnwrapOr;
    emitUnwrapOr(option ? 1 : 0, option ? "opt_unw_or_else" : "res_unw_or_else", option ? "opt_unw_or_end" : "res_unw_or_end",
                 c->type, [&]() -> const Type& {
                     genAstExpr(c->args[0].get());
                     return c->args[0]->type;
                 });
}

} // namespace zelk
