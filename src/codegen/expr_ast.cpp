// Expressions emitted straight from the checked syntax tree. A value leaves
// in %rax, or as a double in %xmm0 when its type is float; an operand that
// must survive the other one waits in a 16-byte stack area. The arithmetic,
// conversions and overflow policies are the HIR path's.
#include "codegen/codegen.h"

namespace zelk {

void Codegen::genAstExpr(Expr* e) {
    if (stack_room::low()) return withStackRoom([&] { genAstExpr(e); }); // chains nest deeply
    if (!e) {
        emit("xorl %eax, %eax");
        return;
    }
    switch (e->exprKind()) {
    case ExprKind::IntLit: {
        const int64_t v = nodeCast<IntLitExpr>(e)->value;
        if (v == 0) emit("xorl %eax, %eax");
        else emitLoadWord(v, "%rax");
        return;
    }
    case ExprKind::FloatLit:
        emit("movsd " + floatLiteral(nodeCast<FloatLitExpr>(e)->value, floatPrecision(e->type)) + "(%rip), %xmm0");
        return;
    case ExprKind::StringLit:
        emit("leaq " + internString(nodeCast<StringLitExpr>(e)->value) + "(%rip), %rax");
        return;
    case ExprKind::CharLit: emit("movq $" + std::to_string(nodeCast<CharLitExpr>(e)->value) + ", %rax"); return;
    case ExprKind::BoolLit: emit(nodeCast<BoolLitExpr>(e)->value ? "movq $1, %rax" : "xorl %eax, %eax"); return;
    case ExprKind::NullLit: emit("xorl %eax, %eax"); return;
    case ExprKind::Ident: genAstIdent(nodeCast<IdentExpr>(e)); return;
    case ExprKind::Member: genAstMember(nodeCast<MemberExpr>(e)); return;
    case ExprKind::Call: genAstCall(nodeCast<CallExpr>(e)); return;
    case ExprKind::Binary: genAstBinary(nodeCast<BinaryExpr>(e)); return;
    case ExprKind::Unary: genAstUnary(nodeCast<UnaryExpr>(e)); return;
    case ExprKind::Assign: genAstAssign(nodeCast<AssignExpr>(e)); return;
    case ExprKind::Ternary: {
        auto* t = nodeCast<TernaryExpr>(e);
        const std::string elseL = newLabel("tern_else");
        const std::string endL = newLabel("tern_end");
        genAstCond(t->cond.get(), elseL, false);
        genAstValueAs(t->thenExpr.get(), e->type);
        emit("jmp " + endL);
        emit(elseL + ":");
        genAstValueAs(t->elseExpr.get(), e->type);
        emit(endL + ":");
        return;
    }
    case ExprKind::Cast: {
        auto* c = nodeCast<CastExpr>(e);
        genAstExpr(c->operand.get());
        // The analyser's resolved target: the written one may name a class unqualified.
        emitCast(c->operand->type, c->type.kind != TypeKind::Unresolved ? c->type : c->targetType);
        return;
    }
    case ExprKind::OptMember: genAstOptMember(nodeCast<OptMemberExpr>(e)); return;
    case ExprKind::Index: {
        auto* ix = nodeCast<IndexExpr>(e);
        if (ix->object->type.kind == TypeKind::String) {
            genAstPair(ix->object.get(), ix->index.get(), false);
            emit("movq %rcx, %rdx");
            emit("movq %rax, %rcx");
            emitRuntimeCall("zelk_str_char_index");
            return;
        }
        genAstIndexAddr(ix);
        if (e->type.kind == TypeKind::Array) return; // a row of a nested array is its address
        emit(isFloat(e->type) ? "movsd (%rax), %xmm0" : "movq (%rax), %rax");
        return;
    }
    case ExprKind::OptIndex: genAstOptIndex(nodeCast<OptIndexExpr>(e)); return;
    case ExprKind::ArrayLit:
        if (e->type.kind == TypeKind::Array) genAstArrayLitValue(nodeCast<ArrayLitExpr>(e));
        else if (e->type.kind == TypeKind::List) genAstListLiteral(nodeCast<ArrayLitExpr>(e), e->type);
        else internalError("an array literal of type " + debugTypeName(e->type, true)); // typed by its place
        return;
    case ExprKind::TupleLit: {
        auto* t = nodeCast<TupleLitExpr>(e);
        emitTupleLit(t->elements.size(), [&](size_t i) -> const Type& {
            genAstExpr(t->elements[i].get());
            return t->elements[i]->type;
        });
        return;
    }
    case ExprKind::New: genAstNew(nodeCast<NewExpr>(e)); return;
    case ExprKind::This: {
        Local* t = findLocal("this");
        if (!t) internalError("this outside a method"); // the analysis refuses it
        emit("movq " + slotRef(t->slot) + ", %rax");
        return;
    }
    case ExprKind::Match: genAstMatch(nodeCast<MatchExpr>(e)); return;
    case ExprKind::OptCtor: {
        auto* o = nodeCast<OptCtorExpr>(e);
        std::function<const Type&()> value;
        if (o->value)
            value = [&]() -> const Type& {
                genAstExpr(o->value.get());
                return roundedPayload(o->type, o->ctor, o->value->type);
            };
        emitOptCell(o->ctor, value);
        return;
    }
    case ExprKind::Try: genAstTry(nodeCast<TryExpr>(e)); return;
    case ExprKind::Coalesce: genAstCoalesce(nodeCast<CoalesceExpr>(e)); return;
    case ExprKind::Spawn: genAstSpawnExpr(nodeCast<SpawnExpr>(e)); return;
    case ExprKind::Await: genAstAwait(nodeCast<AwaitExpr>(e)); return;
    case ExprKind::Lambda: genAstLambda(nodeCast<LambdaExpr>(e)); return;
    }
}

// The value of `e` as type `t`: an integer becomes a double where a float
// is wanted, a literal a new list where a list is.
void Codegen::genAstValueAs(Expr* e, const Type& t) {
    if (e && e->exprKind() == ExprKind::ArrayLit && t.kind == TypeKind::List) {
        genAstListLiteral(nodeCast<ArrayLitExpr>(e), t);
        return;
    }
    genAstExpr(e);
    if (isFloat(t)) emitToFloat(e->type, t);
}

// The local, parameter or global a plain name (or a module's global)
// denotes, or null.
Codegen::Local* Codegen::astLocal(Expr* e) {
    if (e && e->exprKind() == ExprKind::Member) {
        auto* m = nodeCast<MemberExpr>(e);
        if (!m->isModuleGlobal || !m->moduleGlobal) return nullptr;
        auto g = globalLocals.find(m->moduleGlobal->name);
        return g == globalLocals.end() ? nullptr : &g->second;
    }
    if (!e || e->exprKind() != ExprKind::Ident) return nullptr;
    auto* id = nodeCast<IdentExpr>(e);
    if (id->symbolKind == 3 || id->symbolKind == 4 || id->isProperty) return nullptr;
    Local* l = findLocal(id->name);
    if (!l) return nullptr;
    // Only a fixed array takes its policy's storage as the variable itself;
    // other policy locals hold the box's address (byRef).
    if (isBoxed(*l) && l->type.kind != TypeKind::Array) internalError("a boxed variable '" + id->name + "'");
    return l;
}

// The operand a plain variable is read and written through; a by-reference
// parameter's address, and a threadlocal's block, go to %r11 first. The
// value in %rax or %xmm0 survives.
std::string Codegen::astPlace(const Local& l) {
    if (l.isGlobal && l.tlsOffset >= 0) {
        const int v = newSlot();
        const int f = newSlot();
        emit("movq %rax, " + slotRef(v));
        emit("movsd %xmm0, " + slotRef(f));
        emitRuntimeCall("zelk_tls_block");
        emit("movq %rax, %r11");
        emit("movq " + slotRef(v) + ", %rax");
        emit("movsd " + slotRef(f) + ", %xmm0");
        return std::to_string(l.tlsOffset) + "(%r11)";
    }
    if (l.isGlobal) return l.globalLabel + "(%rip)";
    if (!l.byRef) return slotRef(l.slot);
    emit("movq " + slotRef(l.slot) + ", %r11");
    return "(%r11)";
}

void Codegen::genAstIdent(IdentExpr* id) {
    if (currentFunction) {
        auto va = currentFunction->valueArgs.find(id->name);
        if (va != currentFunction->valueArgs.end()) {
            emitLoadWord(va->second, "%rax");
            return;
        }
    }
    if (id->symbolKind == 4) {
        emitLoadWord(id->constValue, "%rax");
        if (isFloat(id->type)) emit("movq %rax, %xmm0");
        return;
    }
    if (id->isProperty && id->getter) {
        genAstAccessor(id->getter, nullptr, nullptr);
        return;
    }
    if (id->symbolKind == 3 && !id->isProperty) {
        Local* self = findLocal("this");
        if (!self) internalError("a field of this without this"); // bound only inside methods
        emit("movq " + slotRef(self->slot) + ", %rcx");
        const std::string at = std::to_string(id->thisFieldOffset) + "(%rcx)";
        if (id->type.kind == TypeKind::Array) emit("leaq " + at + ", %rax");
        else emit(isFloat(id->type) ? "movsd " + at + ", %xmm0" : "movq " + at + ", %rax");
        return;
    }
    Local* l = astLocal(id);
    if (!l) internalError("the name '" + id->name + "' without a variable"); // the analysis resolved it
    genAstLoad(*l);
}

// The value of a plain variable; a fixed array gives its base.
void Codegen::genAstLoad(const Local& l) {
    if (l.type.kind == TypeKind::Array) {
        emitArrayBaseLoad(l);
        return;
    }
    const std::string at = astPlace(l);
    emit(isFloat(l.type) ? "movsd " + at + ", %xmm0" : "movq " + at + ", %rax");
}

void Codegen::genAstMember(MemberExpr* m) {
    if (m->isEnumConst || m->isConstMember) {
        emitLoadWord(m->enumValue, "%rax");
        return;
    }
    if (m->isListLength || m->isMapLength) {
        genAstExpr(m->object.get());
        emit("movq %rax, %rcx");
        emitRuntimeCall(m->isListLength ? "zelk_list_len" : "zelk_map_len");
        return;
    }
    if (m->isVariantCtor) {
        emitEnumCell(m->enumName, m->variantIndex, 0, {});
        return;
    }
    if (m->isTaskWait || m->isCancelled) {
        genAstTaskMember(m);
        return;
    }
    if (m->isProperty && m->getter) {
        genAstAccessor(m->getter, m->getter->isStatic ? nullptr : m->object.get(), nullptr);
        return;
    }
    if (Local* g = astLocal(m)) {
        genAstLoad(*g);
        return;
    }
    if (const CellProperty p = cellPropertyOf(*m); p != CellProperty::None && m->object) {
        genAstExpr(m->object.get());
        emitCellProperty(p, isFloat(m->type));
        return;
    }
    // Every other member the analysis types has a form of its own above.
    if (!astPlainField(m) && !astAtomicField(m)) internalError("the member '" + m->member + "'");
    genAstExpr(m->object.get());
    const std::string at = std::to_string(m->index) + "(%rax)";
    if (m->type.kind == TypeKind::Array) emit("leaq " + at + ", %rax");
    else emit(isFloat(m->type) ? "movsd " + at + ", %xmm0" : "movq " + at + ", %rax");
}

// A field of a class object read or written in place.
bool Codegen::astPlainField(const MemberExpr* m) {
    if (!m->object || m->isProperty || m->isModuleGlobal || m->isModuleRef || m->isVariantCtor || m->isTaskWait ||
        m->isCancelled || m->isOk || m->isErr || m->isResultValue || m->isResultError || m->isSome || m->isNone ||
        m->isOptionValue || m->isAtomic || m->index < 0)
        return false;
    return m->object->type.kind == TypeKind::Class;
}

// new of a class, a list, a map, a channel or a fixed array.
void Codegen::genAstNew(NewExpr* n) {
    const Type& t = n->type;
    if (n->isList) {
        if (n->args.empty()) {
            emitRuntimeCall("zelk_list_new");
        } else {
            genAstExpr(n->args[0].get());
            emit("movq %rax, %rcx");
            emitRuntimeCall("zelk_list_with_cap");
        }
        return;
    }
    if (t.kind == TypeKind::Map) {
        emit("movq $" + std::to_string(mapKeyKind(t)) + ", %rcx");
        emitRuntimeCall("zelk_map_new");
        return;
    }
    auto ci = semantic.classes.find(n->typeName);
    if (n->isChannel) {
        emitLoadWord(n->channelCapacity, "%rcx");
        emitRuntimeCall("zelk_channel_new");
        return;
    }
    if (n->isArray) {
        emitNewFixedArray(t, n->arraySize);
        return;
    }
    if (ci == semantic.classes.end()) {
        // new int(5): the value as the type, or the type's zero.
        if (n->args.empty()) emitZeroOf(t);
        else genAstValueAs(n->args[0].get(), t);
        return;
    }
    // Named arguments stand in their parameters' order.
    FunctionDecl* ctor = n->ctorDecl;
    const size_t count = ctor ? std::max(n->args.size(), ctor->params.size()) : n->args.size();
    emitNewObject(n->typeName, ci->second, ctor, ctor, count, [&](size_t k, const Param* p) {
        if (ctor) return genAstCallArg(n->args, ctor, k, p);
        genAstExpr(n->args[k].get());
        return isFloat(n->args[k]->type);
    });
}

void Codegen::genAstBinary(BinaryExpr* b) {
    if (b->equalsMethod || b->compareMethod) {
        genAstDerivedCompare(b);
        return;
    }
    const BinOp op = b->op;
    if (op == BinOp::And || op == BinOp::Or) {
        const std::string shortL = newLabel("logic_short");
        const std::string endL = newLabel("logic_end");
        genAstCond(b->lhs.get(), shortL, op == BinOp::Or);
        genAstExpr(b->rhs.get());
        emit("testq %rax, %rax");
        emit("setne %al");
        emit("movzbl %al, %eax");
        emit("jmp " + endL);
        emit(shortL + ":");
        emit(op == BinOp::Or ? "movq $1, %rax" : "xorl %eax, %eax");
        emit(endL + ":");
        return;
    }
    const bool compare = op >= BinOp::Eq && op <= BinOp::Ge;
    const Type& lt = b->lhs->type;
    const Type& rt = b->rhs->type;
    if (op == BinOp::Add && lt.kind == TypeKind::String) {
        const std::vector<Expr*> terms = chainTerms<Expr>(b, [](Expr* x) {
            auto* l = x->exprKind() == ExprKind::Binary ? nodeCast<BinaryExpr>(x) : nullptr;
            const bool link = l && l->op == BinOp::Add && l->lhs->type.kind == TypeKind::String;
            return link ? std::pair{l->lhs.get(), l->rhs.get()} : std::pair<Expr*, Expr*>{};
        });
        if (terms.size() >= 3) {
            emitConcatChain(terms.size(), [&](size_t i) { genAstExpr(terms[i]); });
            return;
        }
    }
    if (b->isStringEquality || (lt.kind == TypeKind::String && op == BinOp::Add)) {
        genAstPair(b->lhs.get(), b->rhs.get(), false);
        emit("movq %rcx, %rdx");
        emit("movq %rax, %rcx");
        emitRuntimeCall(op == BinOp::Add ? "zelk_str_concat" : "zelk_str_eq");
        if (op == BinOp::Ne) emit("xorq $1, %rax");
        return;
    }
    if ((op == BinOp::Eq || op == BinOp::Ne) && isCompositeEquality(lt)) {
        const int a = newSlot(), r = newSlot();
        genAstExpr(b->lhs.get());
        emit("movq %rax, " + slotRef(a));
        genAstExpr(b->rhs.get());
        emit("movq %rax, " + slotRef(r));
        emitValueEquality(lt, rt, a, r);
        if (op == BinOp::Ne) emit("xorq $1, %rax");
        return;
    }
    // Objects without a derived equality, structures too, and a string
    // against null compare by identity: the words below.
    if (isFloat(lt) || isFloat(rt)) {
        const int bits = operandPrecision(op, b->type, lt, rt);
        if (op >= BinOp::Add && op <= BinOp::Div) {
            // A variable or literal on the right is an operand of the operation.
            const std::string rhs = astSimpleFloatOperand(b->rhs.get(), bits);
            if (!rhs.empty()) {
                genAstExpr(b->lhs.get());
                emitOperandToFloat(lt, bits);
                emitFloatArithOperand(op, rhs, b->type);
                return;
            }
            // So is a float field of an object in a variable.
            if (astFloatField(b->rhs.get())) {
                auto* m = nodeCast<MemberExpr>(b->rhs.get());
                genAstExpr(b->lhs.get());
                emitOperandToFloat(lt, bits);
                genAstExpr(m->object.get());
                emitFloatArithOperand(op, std::to_string(m->index) + "(%rax)", b->type);
                return;
            }
        }
        genAstFloatOperands(b->lhs.get(), b->rhs.get(), bits);
        if (compare) emitFloatCompare(op);
        else emitFloatArith(op, b->type);
        return;
    }
    if (!compare && b->rhs->exprKind() == ExprKind::IntLit &&
        intLiteralOpFits(op, nodeCast<IntLitExpr>(b->rhs.get())->value)) {
        genAstExpr(b->lhs.get());
        const int64_t c = nodeCast<IntLitExpr>(b->rhs.get())->value;
        emitIntLiteralOp(op, c, b->type, lt, literalOperand(c, rt.kind == TypeKind::UInt));
        return;
    }
    genAstIntOperands(b->lhs.get(), b->rhs.get());
    if (compare) {
        emitIntCompare(op, astIntOrder(b), "%rcx");
        return;
    }
    emitIntArith(op, b->type, lt, rt);
}

// The instruction that puts the base of the array variable `e` in %rcx,
// or "" when `e` is not one.
std::string Codegen::astArrayBase(Expr* e) {
    if (e->type.kind != TypeKind::Array || e->exprKind() != ExprKind::Ident) return "";
    if (nodeCast<IdentExpr>(e)->symbolKind == 3) return "";
    Local* l = astLocal(e);
    if (!l || l->type.kind != TypeKind::Array) return "";
    if (l->isGlobal) return l->tlsOffset < 0 ? "leaq " + l->globalLabel + "(%rip), %rcx" : "";
    if (l->byRef || isBoxed(*l)) return "movq " + slotRef(l->slot) + ", %rcx";
    return "leaq " + slotRefMem(l->slot) + ", %rcx";
}

// The operand of a list variable read in place, or "".
std::string Codegen::astListOperand(Expr* e) {
    if (e->type.kind != TypeKind::List || e->exprKind() != ExprKind::Ident) return "";
    auto* id = nodeCast<IdentExpr>(e);
    if (id->symbolKind != 0 && id->symbolKind != 1 && id->symbolKind != 2) return "";
    Local* l = findLocal(id->name);
    if (!l || l->type.kind != TypeKind::List || l->byRef || isBoxed(*l) || (l->isGlobal && l->tlsOffset >= 0))
        return "";
    return l->isGlobal ? l->globalLabel + "(%rip)" : slotRef(l->slot);
}

// A literal or a plain scalar variable as an operand read in place, or "".
std::string Codegen::astSimpleOperand(Expr* e) {
    if (e->exprKind() == ExprKind::IntLit) return immediateOf(nodeCast<IntLitExpr>(e)->value);
    if (e->exprKind() != ExprKind::Ident || isFloat(e->type) || !wordSized(e->type)) return "";
    auto* id = nodeCast<IdentExpr>(e);
    if (id->symbolKind != 0 && id->symbolKind != 1 && id->symbolKind != 2) return "";
    if (currentFunction && currentFunction->valueArgs.count(id->name)) return "";
    Local* l = findLocal(id->name);
    if (!l || l->byRef || l->isAtomic || isBoxed(*l) || (l->isGlobal && l->tlsOffset >= 0)) return "";
    return l->isGlobal ? l->globalLabel + "(%rip)" : slotRef(l->slot);
}

// An operand whose code uses only %rax, %rcx and %rdx (or %xmm0), calls
// nothing on its way to the value and leaves %rsp as it was.
bool Codegen::astIsLeaf(Expr* e) {
    switch (e->exprKind()) {
    case ExprKind::IntLit:
    case ExprKind::FloatLit:
    case ExprKind::BoolLit:
    case ExprKind::CharLit:
        return true;
    case ExprKind::Ident: {
        auto* id = nodeCast<IdentExpr>(e);
        if (id->symbolKind == 4) return true;
        if (id->symbolKind == 3 || id->isProperty || e->type.kind == TypeKind::Array) return false;
        if (currentFunction && currentFunction->valueArgs.count(id->name)) return true;
        Local* l = findLocal(id->name);
        return l && !l->isAtomic && !isBoxed(*l) && !(l->isGlobal && l->tlsOffset >= 0);
    }
    case ExprKind::Index: {
        auto* ix = nodeCast<IndexExpr>(e);
        return e->type.kind != TypeKind::Array &&
               (!astArrayBase(ix->object.get()).empty() || !astListOperand(ix->object.get()).empty()) &&
               (ix->index->exprKind() == ExprKind::IntLit || !astSimpleOperand(ix->index.get()).empty());
    }
    default:
        return false;
    }
}

// Both operands: integers with the left in %rax and the right in %rcx,
// floats (converted) with the left in %xmm1 and the right in %xmm0.
void Codegen::genAstPair(Expr* l, Expr* r, bool asFloat, int bits) {
    if (const std::string hold = intHoldReg(); !asFloat && !hold.empty() && astCallsNothing(r)) {
        // The right operand calls nothing: the left waits in a scratch
        // register.
        genAstExpr(l);
        emit("movq %rax, " + hold);
        ++intHeld;
        genAstExpr(r);
        --intHeld;
        emit("movq %rax, %rcx");
        emit("movq " + hold + ", %rax");
        return;
    }
    emit("subq $16, %rsp");
    genAstExpr(l);
    int held = 0;
    if (asFloat) {
        emitOperandToFloat(l->type, bits);
        emit("movsd %xmm0, (%rsp)");
    } else {
        emit("movq %rax, (%rsp)");
        if (isGcPointer(l->type)) emitHold("%rax", held); // the stack is none of the collector's roots
    }
    genAstExpr(r);
    if (asFloat) {
        emitOperandToFloat(r->type, bits);
        emit("movsd (%rsp), %xmm1");
    } else {
        emit("movq %rax, %rcx");
        emit("movq (%rsp), %rax");
    }
    emit("addq $16, %rsp");
    releaseHeld(held);
}

void Codegen::genAstUnary(UnaryExpr* u) {
    if (u->op == UnaryOp::Neg || u->op == UnaryOp::Not || u->op == UnaryOp::BitNot) {
        genAstExpr(u->operand.get());
        emitUnaryOp(u->op, u->operand->type, u->type);
    } else {
        genAstIncDec(u, u->op);
    }
}

// The address of a variable, element or field in %rax.
void Codegen::genAstAddr(Expr* e) {
    switch (e->exprKind()) {
    case ExprKind::Index: genAstIndexAddr(nodeCast<IndexExpr>(e)); return;
    case ExprKind::Member: {
        auto* m = nodeCast<MemberExpr>(e);
        if (Local* g = astLocal(m)) {
            genAstGlobalAddr(*g);
            return;
        }
        if (!astPlainField(m) && !astAtomicField(m)) break;
        genAstExpr(m->object.get());
        if (m->index) emit("addq $" + std::to_string(m->index) + ", %rax");
        return;
    }
    case ExprKind::Ident: {
        auto* id = nodeCast<IdentExpr>(e);
        if (id->symbolKind == 3 && !id->isProperty) {
            Local* self = findLocal("this");
            if (!self) break;
            emit("movq " + slotRef(self->slot) + ", %rax");
            if (id->thisFieldOffset) emit("addq $" + std::to_string(id->thisFieldOffset) + ", %rax");
            return;
        }
        Local* l = astLocal(e);
        if (!l) break;
        // A fixed array's place is its storage, wherever its variable keeps it.
        if (l->type.kind == TypeKind::Array) emitArrayBaseLoad(*l);
        else if (l->isGlobal) genAstGlobalAddr(*l);
        else if (l->byRef) emit("movq " + slotRef(l->slot) + ", %rax");
        // The register plan leaves every variable whose address is taken in memory.
        else if (slotRegs.count(l->slot)) internalError("the address of the register variable '" + id->name + "'");
        else emit("leaq " + slotRefMem(l->slot) + ", %rax");
        return;
    }
    default:
        break;
    }
    // ref, out, in and addr_of take places only (the analysis checks them).
    internalError("the address of an expression that is no place");
}

// The address and the old value wait on the stack: a checked policy may
// call the runtime.
void Codegen::genAstIncDec(UnaryExpr* u, UnaryOp op) {
    const Type& t = u->operand->type;
    const bool inc = op == UnaryOp::PreInc || op == UnaryOp::PostInc;
    const bool post = op == UnaryOp::PostInc || op == UnaryOp::PostDec;
    if (!astIsAtomic(u->operand.get()) && astAtomicUpdate(u->operand.get())) {
        emitCasStep(inc, post, t, [&] { genAstAddr(u->operand.get()); });
        return;
    }
    if (!astIsAtomic(u->operand.get())) {
        Local* l = astLocal(u->operand.get());
        if (l && !l->isGlobal && !l->byRef && emitRegisterIncDec(l, t, inc, post)) return;
    }
    genAstAddr(u->operand.get());
    if (astIsAtomic(u->operand.get())) {
        emitAtomicStep(inc, post);
        return;
    }
    emit("subq $16, %rsp");
    emit("movq %rax, (%rsp)");
    if (isFloat(t)) {
        emit("movsd (%rax), %xmm0");
        emit("movsd %xmm0, 8(%rsp)");
        emit("movsd " + floatConst(1.0) + "(%rip), %xmm1");
        emit(inc ? "addsd %xmm1, %xmm0" : "subsd %xmm1, %xmm0");
        applyFloatOverflowPolicy(t, floatPrecision(t));
        emit("movq (%rsp), %rdx");
        emit("movsd %xmm0, (%rdx)");
        if (post) emit("movsd 8(%rsp), %xmm0");
        emit("addq $16, %rsp");
        return;
    }
    emit("movq (%rax), %rax");
    emit("movq %rax, 8(%rsp)");
    emitPolicyArith(inc ? BinOp::Add : BinOp::Sub, "$1", t, operandOf(t), literalOperand(1, false));
    emit("movq (%rsp), %rdx");
    emit("movq %rax, (%rdx)");
    if (post) emit("movq 8(%rsp), %rax");
    emit("addq $16, %rsp");
}

// The address of an element of a list or fixed array, after the bounds
// check.
void Codegen::genAstIndexAddr(IndexExpr* ix) {
    const Type& ot = ix->object->type;
    // Strings are indexed on their own; the analysis indexes nothing else.
    if (ot.kind != TypeKind::List && ot.kind != TypeKind::Array) internalError("an index into a " + debugTypeName(ot, true));
    const std::string base = astArrayBase(ix->object.get());
    if (!base.empty()) {
        // An array variable: the index alone is computed, then scaled onto
        // the base.
        genAstExpr(ix->index.get());
        if (ot.count > 0) emitBoundsCheck(ot.count);
        emit(base);
        const int64_t stride = ot.elem ? elementStride(*ot.elem) : 8;
        if (stride == 8) {
            emit("leaq (%rcx,%rax,8), %rax");
        } else {
            emit("imulq $" + std::to_string(stride) + ", %rax, %rax");
            emit("addq %rcx, %rax");
        }
        return;
    }
    // A list variable is read in place after an index that cannot change it.
    if (const std::string list = astListOperand(ix->object.get());
        !list.empty() && astCallsNothing(ix->index.get())) {
        genAstExpr(ix->index.get());
        emit("movq " + list + ", %rdx");
        emitListElementAddress();
        return;
    }
    genAstPair(ix->object.get(), ix->index.get(), false);
    if (ot.kind == TypeKind::List) {
        emit("movq %rax, %rdx");
        emit("movq %rcx, %rax");
        emitListElementAddress();
        return;
    }
    // The check's failing path never returns: the base waits in %r11.
    emit("movq %rax, %r11");
    emit("movq %rcx, %rax");
    if (ot.count > 0) emitBoundsCheck(ot.count);
    const int64_t stride = ot.elem ? elementStride(*ot.elem) : 8;
    emit("imulq $" + std::to_string(stride) + ", %rax, %rax");
    emit("addq %r11, %rax");
}

void Codegen::genAstAssign(AssignExpr* a) {
    if (astIsAtomic(a->target.get())) {
        genAstAtomicAssign(a);
        return;
    }
    if (a->op != AssignOp::Assign && astAtomicUpdate(a->target.get())) {
        const Type& t = a->target->type;
        emitCasUpdate(astCompoundOp(a->op, t), t, a->value->type, [&] { genAstAddr(a->target.get()); },
                      [&] { genAstExpr(a->value.get()); }, false);
        return;
    }
    if (genAstPropertySet(a)) return;
    if (a->target->exprKind() == ExprKind::Index) {
        genAstElementStore(a);
        return;
    }
    if ((a->target->exprKind() == ExprKind::Member && !astLocal(a->target.get())) ||
        (a->target->exprKind() == ExprKind::Ident && nodeCast<IdentExpr>(a->target.get())->symbolKind == 3)) {
        genAstFieldStore(a);
        return;
    }
    Local* l = astLocal(a->target.get());
    if (!l) internalError("an assignment to no variable"); // the analysis takes places only
    const Type& t = l->type;
    const bool fl = isFloat(t);
    if (t.kind == TypeKind::Array) {
        // The analysis takes only plain assignments of whole arrays.
        genAstExpr(a->value.get());
        emitArrayCopyInto(*l);
        return;
    }
    Expr* value = a->value.get();
    if (a->op == AssignOp::Assign) {
        genAstValueAs(value, t);
        genAstStructHome(t, value);
    } else if (!l->isGlobal && slotRegs.count(l->slot) && !astMayAssign(value)) {
        // Nothing in the value changes a register variable: the value
        // first, then the variable's own.
        genAstCompoundValue(a, t, nullptr, slotRef(l->slot));
    } else if (astCallsNothing(value) && (fl || !isFloat(value->type))) {
        const BinOp op = astCompoundOp(a->op, t);
        genAstPair(a->target.get(), value, fl, floatPrecision(t));
        if (fl) emitFloatArith(op, t);
        else emitIntArith(op, t, t, isFloat(value->type) ? makeType(TypeKind::Int) : value->type);
    } else {
        // The value may change the variable: its old value waits.
        const int old = newSlot();
        genAstExpr(a->target.get());
        emit((fl ? "movsd %xmm0, " : "movq %rax, ") + slotRef(old));
        genAstCompoundValue(a, t, nullptr, slotRef(old));
    }
    if (!fl && !l->isGlobal && !l->byRef) {
        storeSlot(l->slot, "%rax");
        return;
    }
    const std::string at = astPlace(*l);
    emit(fl ? "movsd %xmm0, " + at : "movq %rax, " + at);
}

// The operator of a compound assignment to a place of type `t`.
BinOp Codegen::astCompoundOp(AssignOp op, const Type& t) {
    static const BinOp ops[] = {BinOp::Add, BinOp::Add, BinOp::Sub, BinOp::Mul, BinOp::Div, BinOp::Mod};
    const auto k = static_cast<size_t>(op);
    // The analysis takes compound assignments on numbers only.
    if (t.kind == TypeKind::String || k == 0 || k >= sizeof ops / sizeof ops[0])
        internalError("a compound assignment to a " + debugTypeName(t, true));
    return ops[k];
}

// The result of the compound assignment `a` to a place of type `t`, in
// %rax or %xmm0: its value first, then the place's old value, read from
// the operand `old` after `load` (if any) ran. A float value counts in an
// integer place's type.
void Codegen::genAstCompoundValue(AssignExpr* a, const Type& t, const std::function<void()>& load,
                                  const std::string& old) {
    const BinOp op = astCompoundOp(a->op, t);
    genAstExpr(a->value.get());
    const bool fl = isFloat(t);
    if (fl) emitToFloat(a->value->type, t);
    if (!fl && isFloat(a->value->type)) emit("cvttsd2siq %xmm0, %rax");
    if (load) load();
    if (fl) {
        emit("movsd " + old + ", %xmm1");
        emitFloatArith(op, t);
    } else {
        emit("movq %rax, %rcx");
        emit("movq " + old + ", %rax");
        emitIntArith(op, t, t, isFloat(a->value->type) ? makeType(TypeKind::Int) : a->value->type);
    }
}

// xs[i] = v and xs[i] op= v: the element's place is found first, its index
// checked; a reference stored into a list or an array outside the frame
// passes the write barrier. A value that calls may grow a list into a new
// buffer: the list and the index then wait, and the element's address is
// formed again for the store.
void Codegen::genAstElementStore(AssignExpr* a) {
    auto* ix = nodeCast<IndexExpr>(a->target.get());
    // An array in the frame is scanned as the function's own slots.
    Local* frameArray = ix->object->type.kind == TypeKind::Array ? astLocal(ix->object.get()) : nullptr;
    const bool inFrame = frameArray && !frameArray->isGlobal && !frameArray->byRef && !isBoxed(*frameArray);
    const bool calls = !astCallsNothing(a->value.get());
    if (ix->object->type.kind != TypeKind::List || !calls) {
        const int addr = newSlot();
        if (calls && !inFrame) gcRootSlots.push_back(addr); // keeps the array's object
        genAstIndexAddr(ix);
        emit("movq %rax, " + slotRef(addr));
        genAstStoreAt(a, ix->type, [&] { emit("movq " + slotRef(addr) + ", %rdx"); }, 0, inFrame ? 0 : 1);
        return;
    }
    const int list = newSlot();
    const int index = newSlot();
    gcRootSlots.push_back(list);
    genAstPair(ix->object.get(), ix->index.get(), false);
    emit("movq %rax, " + slotRef(list));
    emit("movq %rcx, " + slotRef(index));
    const auto element = [&] {
        // The check's failing path never returns: %r8 keeps %rax.
        emit("movq %rax, %r8");
        emit("movq " + slotRef(index) + ", %rax");
        emit("movq " + slotRef(list) + ", %rdx");
        emitListElementAddress();
        emit("movq %rax, %rdx");
        emit("movq %r8, %rax");
    };
    if (a->op == AssignOp::Assign) element(); // a compound one reads the element first
    genAstStoreAt(a, ix->type, element, 0, 1);
}

// Stores the value of `a` (or its compound result with the old value) at
// byte `offset` of the address `place` leaves in %rdx (keeping %rax and
// %xmm0). A value that calls runs after the old value was read. `barrier` 1
// passes a stored reference through the address barrier, 2 through the
// object barrier. The value is left as an expression's.
void Codegen::genAstStoreAt(AssignExpr* a, const Type& t, const std::function<void()>& place, int64_t offset,
                            int barrier) {
    const bool fl = isFloat(t);
    const std::string at = std::to_string(offset) + "(%rdx)";
    if (t.kind == TypeKind::Array) {
        // A row of an array of arrays receives a copy; the analysis takes
        // only plain assignments of whole arrays.
        genAstExpr(a->value.get());
        const int source = newSlot();
        emit("movq %rax, " + slotRef(source));
        place();
        emit("leaq " + at + ", %rdi");
        emit("movq " + slotRef(source) + ", %rsi");
        emitArrayRowCopy(t);
        return;
    }
    if (a->op == AssignOp::Assign) {
        genAstValueAs(a->value.get(), t);
        genAstStructHome(t, a->value.get());
    } else if (astCallsNothing(a->value.get())) {
        genAstCompoundValue(a, t, place, at);
    } else {
        const int old = newSlot();
        place();
        emit((fl ? "movsd " : "movq ") + at + (fl ? ", %xmm0" : ", %rax"));
        emit((fl ? "movsd %xmm0, " : "movq %rax, ") + slotRef(old));
        genAstCompoundValue(a, t, nullptr, slotRef(old));
    }
    place();
    if (!isGcPointer(t) || barrier == 0) {
        // No barrier: the value stays where it is.
        emit(fl ? "movsd %xmm0, " + at : "movq %rax, " + at);
        return;
    }
    const int v = newSlot();
    emit("movq %rax, " + slotRef(v));
    emit("movq %rax, " + at);
    if (barrier == 1) {
        emit("leaq " + at + ", %rcx");
        emitAddressBarrier();
    } else {
        emit("movq %rdx, %rax");
        emitObjectBarrier(offset);
    }
    emit("movq " + slotRef(v) + ", %rax");
}

// o.f = v, f = v inside a method, and their compound forms: the object is
// found before the value; a reference passes the write barrier. A fixed
// array is copied into the field.
void Codegen::genAstFieldStore(AssignExpr* a) {
    Expr* target = a->target.get();
    const Type& t = target->type;
    Expr* object = nullptr;
    int64_t offset = 0;
    if (target->exprKind() == ExprKind::Member) {
        auto* m = nodeCast<MemberExpr>(target);
        if (!astPlainField(m)) internalError("an assignment to the member '" + m->member + "'");
        object = m->object.get();
        offset = m->index;
    } else {
        auto* id = nodeCast<IdentExpr>(target);
        if (id->isProperty || !findLocal("this")) internalError("an assignment to a field of this without this");
        offset = id->thisFieldOffset;
    }
    if (t.kind == TypeKind::Array) {
        if (a->op != AssignOp::Assign) internalError("a compound assignment to an array field");
        emitFieldArrayCopy(t, offset, [&] {
            if (object) genAstExpr(object);
            else emit("movq " + slotRef(findLocal("this")->slot) + ", %rax");
        }, [&] { genAstExpr(a->value.get()); }, !astCallsNothing(a->value.get()));
        return;
    }
    // The object of a declared local that the value leaves alone is read
    // where it lives, a root of the collector already; any other waits in
    // a slot of its own.
    Local* held = object ? astLocal(object) : findLocal("this");
    if (!object || (held && !held->isGlobal && !held->byRef && !astMayAssign(a->value.get()))) {
        genAstStoreAt(a, t, [&] { emit("movq " + slotRef(held->slot) + ", %rdx"); }, offset, 2);
        return;
    }
    const int obj = newSlot();
    genAstExpr(object);
    emit("movq %rax, " + slotRef(obj));
    gcRootSlots.push_back(obj);
    genAstStoreAt(a, t, [&] { emit("movq " + slotRef(obj) + ", %rdx"); }, offset, 2);
}

// Jumps to `label` when `e` is `when`; falls through otherwise.
// Jumps to `label` when `e` is `when`, without making the 0 or 1 of a
// comparison, a negation or a short-circuit operator first.
void Codegen::genAstCond(Expr* e, const std::string& label, bool when) {
    if (stack_room::low()) return withStackRoom([&] { genAstCond(e, label, when); }); // chains nest deeply
    if (e && e->exprKind() == ExprKind::BoolLit) {
        if (nodeCast<BoolLitExpr>(e)->value == when) emit("jmp " + label);
        return;
    }
    if (e && e->exprKind() == ExprKind::Unary && nodeCast<UnaryExpr>(e)->op == UnaryOp::Not) {
        genAstCond(nodeCast<UnaryExpr>(e)->operand.get(), label, !when);
        return;
    }
    if (e && e->exprKind() == ExprKind::Binary) {
        auto* b = nodeCast<BinaryExpr>(e);
        if (b->op == BinOp::And || b->op == BinOp::Or) {
            emitLogicalJump(b->op == BinOp::And, label, when, [&](bool right, const std::string& to, bool w) {
                genAstCond(right ? b->rhs.get() : b->lhs.get(), to, w);
            });
            return;
        }
        if (genAstCompareJump(b, label, when)) return;
    }
    genAstExpr(e);
    emit("testq %rax, %rax");
    emit((when ? "jne " : "je ") + label);
}

// A comparison of numbers as a jump; false for any other form.
bool Codegen::genAstCompareJump(BinaryExpr* b, const std::string& label, bool t) {
    if (b->op < BinOp::Eq || b->op > BinOp::Ge || b->equalsMethod || b->compareMethod || b->isStringEquality)
        return false;
    const Type& lt = b->lhs->type;
    const Type& rt = b->rhs->type;
    if (!isNumericKind(lt.kind) || !isNumericKind(rt.kind)) return false;
    if (isFloat(lt) || isFloat(rt)) {
        genAstFloatOperands(b->lhs.get(), b->rhs.get(), operandPrecision(b->op, b->type, lt, rt));
        emitFloatCompareJump(b->op, label, t);
        return true;
    }
    const IntOrder order = astIntOrder(b);
    if (isMixedOrder(order)) return false; // the value's own sequence
    genAstIntOperands(b->lhs.get(), b->rhs.get());
    emit("cmpq %rcx, %rax");
    emitIntCompareJump(b->op, order == IntOrder::Unsigned, label, t);
    return true;
}

// How the integer comparison `b` orders its operands.
IntOrder Codegen::astIntOrder(BinaryExpr* b) {
    auto nonNeg = [](Expr* e) {
        return e->exprKind() == ExprKind::IntLit && nodeCast<IntLitExpr>(e)->value >= 0;
    };
    return intOrder(b->lhs->type, b->rhs->type, nonNeg(b->lhs.get()), nonNeg(b->rhs.get()));
}

// Both operands as integers, the left in %rax and the right in %rcx.
void Codegen::genAstIntOperands(Expr* l, Expr* r) {
    const std::string rhs = astSimpleOperand(r);
    if (rhs.empty()) {
        genAstPair(l, r, false);
        return;
    }
    genAstExpr(l);
    emit("movq " + rhs + ", %rcx");
}

// Both operands as doubles, the left in %xmm1 and the right in %xmm0. A
// right operand that calls nothing runs while the left waits in a scratch
// register; any other while it waits on the stack.
void Codegen::genAstFloatOperands(Expr* l, Expr* r, int bits) {
    const std::string rhs = astSimpleFloatOperand(r, bits);
    const bool leaf = !rhs.empty() || astIsLeaf(r) || astFloatField(r);
    const bool hold = !leaf && xmmHeld < 4 && astCallsNothing(r);
    if (!leaf && !hold) {
        genAstPair(l, r, true, bits);
        return;
    }
    genAstExpr(l);
    emitOperandToFloat(l->type, bits);
    const std::string reg = leaf ? "%xmm1" : "%xmm" + std::to_string(2 + xmmHeld);
    emit("movapd %xmm0, " + reg);
    if (!rhs.empty()) {
        emit("movsd " + rhs + ", %xmm0");
        return;
    }
    if (hold) ++xmmHeld;
    genAstExpr(r);
    if (hold) --xmmHeld;
    emitOperandToFloat(r->type, bits);
    if (hold) emit("movapd " + reg + ", %xmm1");
}

// Whether `e` is a float field of an object that a variable holds: the
// object's load touches no %xmm register.
bool Codegen::astFloatField(Expr* e) {
    if (!e || e->exprKind() != ExprKind::Member || !isFloat(e->type)) return false;
    auto* m = nodeCast<MemberExpr>(e);
    if (!astPlainField(m)) return false;
    Expr* o = m->object.get();
    return o->exprKind() == ExprKind::This || (o->exprKind() == ExprKind::Ident && astIsLeaf(o));
}

// A float variable or a number literal as an operand read in place, or "".
std::string Codegen::astSimpleFloatOperand(Expr* e, int bits) {
    if (e->exprKind() == ExprKind::FloatLit) return floatLiteral(nodeCast<FloatLitExpr>(e)->value, bits) + "(%rip)";
    if (e->exprKind() == ExprKind::IntLit)
        return floatLiteral(static_cast<double>(nodeCast<IntLitExpr>(e)->value), bits) + "(%rip)";
    if (e->exprKind() != ExprKind::Ident || !isFloat(e->type)) return "";
    auto* id = nodeCast<IdentExpr>(e);
    if (id->symbolKind != 0 && id->symbolKind != 1 && id->symbolKind != 2) return "";
    Local* l = findLocal(id->name);
    if (!l || !isFloat(l->type) || l->byRef || l->isAtomic || isBoxed(*l) || (l->isGlobal && l->tlsOffset >= 0))
        return "";
    return l->isGlobal ? l->globalLabel + "(%rip)" : slotRef(l->slot);
}

// Whether `e` may assign a variable of this function: an assignment, an
// increment, a variable passed by reference, or statements inside it.
bool Codegen::astMayAssign(Expr* e) {
    if (!e) return false;
    if (stack_room::low()) return withStackRoom([&] { return astMayAssign(e); }); // chains nest deeply
    switch (e->exprKind()) {
    case ExprKind::IntLit:
    case ExprKind::FloatLit:
    case ExprKind::StringLit:
    case ExprKind::CharLit:
    case ExprKind::BoolLit:
    case ExprKind::NullLit:
    case ExprKind::Ident:
    case ExprKind::This:
        return false;
    case ExprKind::Member: return astMayAssign(nodeCast<MemberExpr>(e)->object.get());
    case ExprKind::Index:
        return astMayAssign(nodeCast<IndexExpr>(e)->object.get()) || astMayAssign(nodeCast<IndexExpr>(e)->index.get());
    case ExprKind::Binary:
        return astMayAssign(nodeCast<BinaryExpr>(e)->lhs.get()) || astMayAssign(nodeCast<BinaryExpr>(e)->rhs.get());
    case ExprKind::Unary: {
        auto* u = nodeCast<UnaryExpr>(e);
        return (u->op != UnaryOp::Neg && u->op != UnaryOp::Not && u->op != UnaryOp::BitNot) ||
               astMayAssign(u->operand.get());
    }
    case ExprKind::Cast: return astMayAssign(nodeCast<CastExpr>(e)->operand.get());
    case ExprKind::Ternary: {
        auto* t = nodeCast<TernaryExpr>(e);
        return astMayAssign(t->cond.get()) || astMayAssign(t->thenExpr.get()) || astMayAssign(t->elseExpr.get());
    }
    case ExprKind::Call: {
        auto* c = nodeCast<CallExpr>(e);
        if (astMayAssign(c->callee.get())) return true;
        for (size_t i = 0; i < c->args.size(); ++i) {
            Expr* x = c->args[i].get();
            if (astMayAssign(x)) return true;
            // A variable passed by reference.
            const Param* p = c->decl && i < c->decl->params.size() ? c->decl->params[i].get() : nullptr;
            if (p && (p->isRef || p->isOut) && x->exprKind() == ExprKind::Ident) return true;
        }
        return false;
    }
    default:
        return true;
    }
}

// Whether the code of `e` calls nothing and leaves %xmm2-%xmm5 alone; a
// runtime report that never returns does not count.
bool Codegen::astCallsNothing(Expr* e) {
    if (stack_room::low()) return withStackRoom([&] { return astCallsNothing(e); }); // chains nest deeply
    switch (e->exprKind()) {
    case ExprKind::IntLit:
    case ExprKind::FloatLit:
    case ExprKind::BoolLit:
    case ExprKind::CharLit:
        return true;
    case ExprKind::Ident: return astIsLeaf(e);
    case ExprKind::This: return true;
    case ExprKind::Member: {
        auto* m = nodeCast<MemberExpr>(e);
        if (m->isEnumConst || m->isConstMember) return true;
        if (Local* g = astLocal(m)) return !g->isAtomic && !(g->isGlobal && g->tlsOffset >= 0);
        return cellPropertyOf(*m) == CellProperty::None && astPlainField(m) && astCallsNothing(m->object.get());
    }
    case ExprKind::Binary: {
        auto* b = nodeCast<BinaryExpr>(e);
        if (b->equalsMethod || b->compareMethod || b->isStringEquality) return false;
        if (!isNumericKind(b->lhs->type.kind) || !isNumericKind(b->rhs->type.kind)) return false;
        if (b->op == BinOp::Mod && (isFloat(b->lhs->type) || isFloat(b->rhs->type))) return false; // fmod
        return astCallsNothing(b->lhs.get()) && astCallsNothing(b->rhs.get());
    }
    case ExprKind::Unary: {
        auto* u = nodeCast<UnaryExpr>(e);
        return (u->op == UnaryOp::Neg || u->op == UnaryOp::Not || u->op == UnaryOp::BitNot) &&
               isNumericKind(u->type.kind) && astCallsNothing(u->operand.get());
    }
    case ExprKind::Cast: {
        auto* c = nodeCast<CastExpr>(e);
        return isNumericKind(c->operand->type.kind) && isNumericKind(c->targetType.kind) &&
               astCallsNothing(c->operand.get());
    }
    case ExprKind::Index: {
        auto* ix = nodeCast<IndexExpr>(e);
        const TypeKind k = ix->object->type.kind;
        return (k == TypeKind::List || k == TypeKind::Array) &&
               (!astArrayBase(ix->object.get()).empty() || astCallsNothing(ix->object.get())) &&
               astCallsNothing(ix->index.get());
    }
    case ExprKind::Call: {
        auto* c = nodeCast<CallExpr>(e);
        return c->isSqrt && !c->isFolded && c->args.size() == 1 && astCallsNothing(c->args[0].get());
    }
    default:
        return false;
    }
}

// a ?? b: b only when a is null (references) or None/Err (cells).
void Codegen::genAstCoalesce(CoalesceExpr* c) {
    const Type& l = c->lhs->type;
    const TypeKind k = l.kind;
    const bool reference = k == TypeKind::String || k == TypeKind::Class || k == TypeKind::List ||
                           k == TypeKind::Map || k == TypeKind::Task || k == TypeKind::Channel;
    const std::string rhsL = newLabel("coalesce_rhs");
    const std::string endL = newLabel("coalesce_end");
    genAstExpr(c->lhs.get());
    if (reference) {
        emit("testq %rax, %rax");
        emit("je " + rhsL);
        emit("jmp " + endL);
    } else {
        emit("cmpq $" + std::string(k == TypeKind::Option ? "0" : "1") + ", (%rax)");
        emit("je " + rhsL);
        emit(isFloat(c->type) ? "movsd 8(%rax), %xmm0" : "movq 8(%rax), %rax");
        emit("jmp " + endL);
    }
    emit(rhsL + ":");
    genAstValueAs(c->rhs.get(), c->type);
    emit(endL + ":");
}

// e? on an option or result: None, or the Err cell itself, returns from the
// function; otherwise the payload word.
void Codegen::genAstTry(TryExpr* t) {
    const Type& o = t->operand->type;
    const bool isOption = o.kind == TypeKind::Option;
    const std::string okL = newLabel("try_ok");
    const int cell = newSlot();
    genAstExpr(t->operand.get());
    emit("movq %rax, " + slotRef(cell));
    emit("cmpq $" + std::string(isOption ? "0" : "1") + ", (%rax)");
    emit("jne " + okL);
    if (isOption) emitOptCell("None", {});
    else emit("movq " + slotRef(cell) + ", %rax");
    emitAstReturnOf(o);
    emit(okL + ":");
    if (t->type.kind == TypeKind::Void) return;
    emit("movq " + slotRef(cell) + ", %rax");
    emit(isFloat(t->type) ? "movsd 8(%rax), %xmm0" : "movq 8(%rax), %rax");
}

// o?.f for a field: the field's value (a reference) or Some of it, None or
// null for a null object.
void Codegen::genAstOptMember(OptMemberExpr* m) {
    const Type& r = m->type;
    const bool reference = r.kind == TypeKind::String || r.kind == TypeKind::Class;
    // The analysis gives o?.name only for fields; methods go through calls.
    if (!m->isField || m->accessor) internalError("o?." + m->member + " that is no field");
    const std::string missL = newLabel("optm_miss");
    const std::string endL = newLabel("optm_end");
    const int obj = newSlot();
    genAstExpr(m->object.get());
    emit("movq %rax, " + slotRef(obj));
    emit("testq %rax, %rax");
    emit("je " + missL);
    const std::string at = std::to_string(m->fieldOffset) + "(%rax)";
    if (reference) {
        emit("movq " + at + ", %rax");
    } else {
        const Type field = r.elem ? *r.elem : Type();
        emitOptCell("Some", [&]() -> const Type& {
            emit("movq " + slotRef(obj) + ", %rax");
            emit(isFloat(field) ? "movsd " + at + ", %xmm0" : "movq " + at + ", %rax");
            return field;
        });
    }
    emit("jmp " + endL);
    emit(missL + ":");
    if (reference) emit("xorl %eax, %eax");
    else emitOptCell("None", {});
    emit(endL + ":");
}

// a == b and the orderings of a type with derived equality or ordering:
// a call of the helper on both operands, a method of the left one or a
// function of the two; structures pass as copies.
void Codegen::genAstDerivedCompare(BinaryExpr* b) {
    FunctionDecl* f = b->equalsMethod ? b->equalsMethod : b->compareMethod;
    const bool method = f->isMethod && !f->isStatic;
    std::vector<Expr*> args;
    if (!method) args.push_back(b->lhs.get());
    args.push_back(b->rhs.get());
    std::function<void()> genReceiver;
    if (method) genReceiver = [&] { genAstExpr(b->lhs.get()); };
    emitProgramCall(
        f, args.size(), genReceiver,
        [&](size_t j, const Param* p) {
            genAstExpr(args[j]);
            if (p) genAstStructHome(p->type, args[j]);
            return false;
        },
        method ? virtualSlotOf(f, b->lhs->type) : -1, nullptr);
    emitDerivedCompareResult(b->equalsMethod != nullptr, b->op);
}

} // namespace zelk
