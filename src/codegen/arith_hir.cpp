// Operators of the HIR path: integer and float arithmetic with their
// overflow policies and division checks, comparisons (IEEE for floats),
// the short-circuit operators, string concatenation, increments and casts.
#include "codegen/codegen.h"
#include "hir/int_policy.h"

namespace zelk {

namespace {

bool isUnsignedType(const Type& t) { return t.kind == TypeKind::UInt; }

int log2Exact(int64_t c) {
    if (c < 1 || (c & (c - 1)) != 0) return -1;
    int a = 0;
    while ((int64_t{1} << a) != c) ++a;
    return a;
}

// Whether x << n must notice when the exact product x * 2^n leaves the
// machine word: the policies that test or clamp the result need it.
bool shiftNeedsExactResult(BinOp op, const Type& t) { return op == BinOp::Shl && exactPolicyInt(t); }

} // namespace

// Whether the code of `e` makes no call that returns (a runtime report that
// ends the program does not count): its value can be computed while an
// operand waits in a scratch register, %r10 and %r9 for words and
// %xmm2-%xmm5 for floats, which nested operands take in turn.
bool Codegen::hirCallsNothing(const HirExpr* e) const {
    if (stack_room::low()) return withStackRoom([&] { return hirCallsNothing(e); }); // chains nest deeply
    if (!e) return true;
    switch (e->kind) {
    case HirExprKind::IntLit:
    case HirExprKind::FloatLit:
    case HirExprKind::StringLit:
    case HirExprKind::CharLit:
    case HirExprKind::BoolLit:
    case HirExprKind::NullLit:
    case HirExprKind::This:
        return true;
    case HirExprKind::Var: {
        auto* v = static_cast<const HirVar*>(e);
        return !v->isProperty && !(v->isGlobal && tls.offsets.count(v->name));
    }
    case HirExprKind::Member: {
        auto* m = static_cast<const HirMember*>(e);
        if (m->isEnumConst || m->isConstMember || m->isModuleRef) return true;
        if (m->isModuleGlobal) return m->moduleGlobal && !tls.offsets.count(m->moduleGlobal->name);
        if (m->isProperty || m->isVariantCtor || m->isCancelled || m->isTaskWait || m->isListLength ||
            m->isMapLength || m->isAtomic || m->index < 0)
            return false;
        return hirCallsNothing(m->object.get());
    }
    case HirExprKind::Index: {
        auto* ix = static_cast<const HirIndex*>(e);
        const TypeKind k = ix->object->type.kind;
        if (!ix->isRawBuffer && k != TypeKind::List && k != TypeKind::Array) return false;
        return hirCallsNothing(ix->object.get()) && hirCallsNothing(ix->index.get());
    }
    case HirExprKind::Binary: {
        auto* b = static_cast<const HirBinary*>(e);
        if (b->isStringEquality || b->equalsMethod || b->compareMethod) return false;
        if (!isNumericKind(b->lhs->type.kind) || !isNumericKind(b->rhs->type.kind)) return false;
        if (b->op == BinOp::Mod && (isFloat(b->lhs->type) || isFloat(b->rhs->type))) return false; // fmod
        return hirCallsNothing(b->lhs.get()) && hirCallsNothing(b->rhs.get());
    }
    case HirExprKind::Unary: {
        auto* u = static_cast<const HirUnary*>(e);
        return (u->op == UnaryOp::Neg || u->op == UnaryOp::Not || u->op == UnaryOp::BitNot) &&
               isNumericKind(u->operand->type.kind) && hirCallsNothing(u->operand.get());
    }
    case HirExprKind::Cast: {
        auto* c = static_cast<const HirCast*>(e);
        return isNumericKind(c->operand->type.kind) && isNumericKind(c->target.kind) && hirCallsNothing(c->operand.get());
    }
    case HirExprKind::Call: {
        auto* c = static_cast<const HirCall*>(e);
        return c->callKind == HirCallKind::Sqrt && c->args.size() == 1 && hirCallsNothing(c->args[0].get());
    }
    case HirExprKind::ArrayLit:
    case HirExprKind::TupleLit:
    case HirExprKind::Assign:
    case HirExprKind::StructCopy:
    case HirExprKind::New:
    case HirExprKind::CellTag:
    case HirExprKind::LoadAt:
    case HirExprKind::OptCtor:
    case HirExprKind::SpawnExpr:
    case HirExprKind::AwaitExpr:
    case HirExprKind::Lambda:
        return false;
    }
    return false;
}

// The scratch register for the next word that waits while another operand
// is computed, or "" when both are taken.
std::string Codegen::intHoldReg() const {
    static const char* const pool[] = {"%r10", "%r9"};
    return intHeld < 2 ? pool[intHeld] : "";
}

// Left operand in %rax, right operand in `rightReg` (%rcx or %rdx).
void Codegen::genIntOperands(HirBinary* b, const std::string& rightReg) {
    HirExpr* l = b->lhs.get();
    HirExpr* r = b->rhs.get();
    if (r->kind == HirExprKind::IntLit) {
        genHirExpr(l);
        emitLoadWord(static_cast<HirIntLit*>(r)->value, rightReg);
        return;
    }
    if (Local* rl = localOfVar(r); rl && isFrameValue(*rl) &&
                                   rl->type.kind != TypeKind::Array && !isFloat(rl->type)) {
        genHirExpr(l);
        emit("movq " + slotRef(rl->slot) + ", " + rightReg);
        return;
    }
    genHirExpr(l);
    if (const std::string hold = intHoldReg(); !hold.empty() && hirCallsNothing(r)) {
        emit("movq %rax, " + hold);
        ++intHeld;
        genHirExpr(r);
        --intHeld;
        emit("movq %rax, " + rightReg);
        emit("movq " + hold + ", %rax");
        return;
    }
    emit("subq $16, %rsp");
    emit("movq %rax, 8(%rsp)");
    int held = 0;
    if (isGcPointer(l->type)) emitHold("%rax", held); // the stack is none of the collector's roots
    genHirExpr(r);
    emit("movq %rax, " + rightReg);
    // The left operand's value as it was: the right one may change its variable.
    emit("movq 8(%rsp), %rax");
    emit("addq $16, %rsp");
    releaseHeld(held);
}

// Left operand in %xmm1, right operand in %xmm0, both as doubles (of
// values of a precision of `bits`).
void Codegen::genFloatOperands(HirBinary* b, int bits) {
    HirExpr* l = b->lhs.get();
    HirExpr* r = b->rhs.get();
    Local* ll = localOfVar(l);
    const bool simpleLeft = l->kind == HirExprKind::FloatLit ||
                            (l->kind == HirExprKind::IntLit && l->type.kind == TypeKind::Int) ||
                            (ll && isFloat(ll->type) && !ll->byRef && !isBoxed(*ll) && (!ll->isGlobal || ll->tlsOffset < 0));
    if (simpleLeft && hirCallsNothing(r)) {
        // The right operand has no effect the left could see: it goes
        // first, and the left is read straight into its register.
        genHirExpr(r);
        emitOperandToFloat(r->type, bits);
        emit("movsd " + simpleFloatOperand(l, bits) + ", %xmm1");
        return;
    }
    genHirExpr(l);
    emitOperandToFloat(l->type, bits);
    if (hirClobbersXmm1(r) && hirCallsNothing(r) && xmmHeld < 4) {
        // The right operand calls nothing: the left waits in a scratch
        // register of its own.
        const std::string hold = "%xmm" + std::to_string(2 + xmmHeld);
        emit("movapd %xmm0, " + hold);
        ++xmmHeld;
        genHirExpr(r);
        --xmmHeld;
        emitOperandToFloat(r->type, bits);
        emit("movapd " + hold + ", %xmm1");
    } else if (hirClobbersXmm1(r)) {
        emit("subq $16, %rsp");
        emit("movsd %xmm0, (%rsp)");
        genHirExpr(r);
        emitOperandToFloat(r->type, bits);
        emit("movsd (%rsp), %xmm1");
        emit("addq $16, %rsp");
    } else {
        emit("movapd %xmm0, %xmm1");
        const std::string rhs = simpleFloatOperand(r, bits);
        if (!rhs.empty()) {
            emit("movsd " + rhs + ", %xmm0");
            return;
        }
        genHirExpr(r);
        emitOperandToFloat(r->type, bits);
    }
}

// %xmm0 `op` the operand `rhs` (+ - * /), a result of type `t`.
void Codegen::emitFloatArithOperand(BinOp op, const std::string& rhs, const Type& t) {
    static const char* const ops[] = {"addsd ", "subsd ", "mulsd ", "divsd "};
    emit(ops[static_cast<int>(op)] + rhs + ", %xmm0");
    emitFloatResult(t);
}

// The precision the operands of `b` meet in: that of a 16- or 32-bit
// float result of arithmetic, and that of such a float compared with an
// integer; 64 otherwise.
int Codegen::operandPrecision(BinOp op, const Type& result, const Type& l, const Type& r) {
    if (op < BinOp::Eq || op > BinOp::Ge) return floatPrecision(result);
    if (!isFloat(r)) return floatPrecision(l);
    if (!isFloat(l)) return floatPrecision(r);
    return 64;
}

// The double in %xmm0 rounded to a precision of `bits` (and back). Half
// precision has no instruction on the baseline: a routine of the module's
// own does it, touching nothing but %xmm0 and the flags.
void Codegen::emitRoundTo(int bits) {
    if (bits == 32) {
        emit("cvtsd2ss %xmm0, %xmm0");
        emit("cvtss2sd %xmm0, %xmm0");
    } else if (bits == 16) {
        usesHalfRounding = true;
        emit("call " + std::string(kRoundHalfLabel));
    }
}

// The width in which C takes and gives a float of type `t`: 16, 32, 64 or
// 128 bits (generated code holds each as a double).
int Codegen::cFloatWidth(const Type& t) { return t.bits == 16 || t.bits == 32 || t.bits == 128 ? t.bits : 64; }

// The double in %xmm0, stored at byte `offset` from the stack pointer as C
// holds a float `width` bits wide: a double; a single, a half, each in the
// low bits of a zeroed word (the baseline has no instruction for a half: a
// routine of the module's own converts it, rounding first); a `float<128>`
// in two words, widened exactly by the runtime. %xmm0 and %rax are spent.
void Codegen::emitToCFloat(int width, int64_t offset) {
    const std::string place = std::to_string(offset) + "(%rsp)";
    switch (width) {
    case 16:
        usesHalfRounding = usesHalfWidth = true;
        emit("call " + std::string(kHalfBitsLabel));
        break;
    case 32:
        emit("cvtsd2ss %xmm0, %xmm0");
        emit("movd %xmm0, %eax");
        break;
    case 128:
        emit("leaq " + place + ", %rdx");
        emitRuntimeCall("zelk_quad_of_double");
        return;
    default: emit("movq %xmm0, %rax"); break;
    }
    emit("movq %rax, " + place);
}

// A float `width` bits wide in %xmm0 as C returns it (a half or a single in
// the low bits, a `float<128>` whole), as the double generated code holds;
// the runtime rounds a `float<128>` to nearest.
void Codegen::emitFromCFloat(int width) {
    switch (width) {
    case 16:
        usesHalfWidth = true;
        emit("call " + std::string(kHalfValueLabel));
        return;
    case 32: emit("cvtss2sd %xmm0, %xmm0"); return;
    case 128:
        emit("subq $16, %rsp");
        emit("movups %xmm0, 0(%rsp)");
        emit("movq %rsp, %rcx");
        emitRuntimeCall("zelk_double_of_quad");
        emit("addq $16, %rsp");
        return;
    default: return;
    }
}

// A float result of type `t` in %xmm0, computed as a double: rounded to its
// precision, then held to its policy. A double computation of two narrower
// operands rounds once to the narrower result (+ - * / and square roots).
void Codegen::emitFloatResult(const Type& t) {
    if (!isFloat(t)) return;
    emitRoundTo(floatPrecision(t));
    applyFloatOverflowPolicy(t, floatPrecision(t));
}

// The operand of type `t` in %rax or %xmm0 as a double in %xmm0, rounded to
// a precision of `bits`.
void Codegen::emitOperandToFloat(const Type& t, int bits) {
    if (!isFloat(t)) emitIntToFloat(t, bits);
    else if (bits < floatPrecision(t)) emitRoundTo(bits);
}

// A value of type `from` in %rax or %xmm0 as a value of the float type `to`
// in %xmm0: what every store of a number into a float place does.
void Codegen::emitToFloat(const Type& from, const Type& to) { emitOperandToFloat(from, floatPrecision(to)); }

// An integer of type `from` in %rax as a double in %xmm0, rounded once to
// a precision of `bits` (a half's range ends far below 2^53: through the
// double it still rounds once). An unsigned value at or above 2^63 (any
// width whose policy keeps no range reads its whole word) is halved,
// keeping its low bit for the rounding, and doubled back.
void Codegen::emitIntToFloat(const Type& from, int bits) {
    const bool single = bits == 32;
    const std::string cvt = single ? "cvtsi2ssq " : "cvtsi2sdq ";
    if (readingOf(from) == WordReading::Signed) {
        emit(cvt + "%rax, %xmm0");
        if (single) emit("cvtss2sd %xmm0, %xmm0");
        if (bits == 16) emitRoundTo(16);
        return;
    }
    const std::string big = newLabel("u2f_big");
    const std::string done = newLabel("u2f_done");
    emit("testq %rax, %rax");
    emit("js " + big);
    emit(cvt + "%rax, %xmm0");
    emit("jmp " + done);
    emit(big + ":");
    emit("movq %rax, %r11");
    emit("shrq $1, %r11");
    emit("andl $1, %eax");
    emit("orq %rax, %r11");
    emit(cvt + "%r11, %xmm0");
    emit(single ? "addss %xmm0, %xmm0" : "addsd %xmm0, %xmm0");
    emit(done + ":");
    if (single) emit("cvtss2sd %xmm0, %xmm0");
    if (bits == 16) emitRoundTo(16);
}

// The double in %xmm0 as an unsigned 64-bit integer in %rax. A value at or
// above 2^63 is brought below it, converted, and given its top bit back;
// %xmm0 is spent.
void Codegen::emitFloatToUInt64() {
    const std::string big = newLabel("f2u_big");
    const std::string done = newLabel("f2u_done");
    const std::string half = floatConst(9223372036854775808.0) + "(%rip)";
    emit("comisd " + half + ", %xmm0");
    emit("jae " + big);
    emit("cvttsd2siq %xmm0, %rax");
    emit("jmp " + done);
    emit(big + ":");
    emit("subsd " + half + ", %xmm0");
    emit("cvttsd2siq %xmm0, %rax");
    emit("btcq $63, %rax");
    emit(done + ":");
}

// Left operand in %xmm1, right in %xmm0: their remainder (fmod) in %xmm1.
// %rax survives the call.
void Codegen::emitFloatRemainder() {
    emit("subq $16, %rsp");
    emit("movq %rax, (%rsp)");
    emit("movapd %xmm0, %xmm2");
    emit("movapd %xmm1, %xmm0");
    emit("movapd %xmm2, %xmm1");
    emitRuntimeCall("zelk_fmod");
    emit("movapd %xmm0, %xmm1");
    emit("movq (%rsp), %rax");
    emit("addq $16, %rsp");
}

// Left operand in %xmm1, right in %xmm0: the result of `op`, of type `t`,
// in %xmm0.
void Codegen::emitFloatArith(BinOp op, const Type& t) {
    switch (op) {
    // Sums and products are computed in place: their operands commute.
    case BinOp::Add: emit("addsd %xmm1, %xmm0"); break;
    case BinOp::Mul: emit("mulsd %xmm1, %xmm0"); break;
    case BinOp::Sub: emit("subsd %xmm0, %xmm1"); break;
    case BinOp::Div: emit("divsd %xmm0, %xmm1"); break;
    case BinOp::Mod: emitFloatRemainder(); break;
    default: break; // the bit operators keep the left operand
    }
    if (op != BinOp::Add && op != BinOp::Mul) emit("movapd %xmm1, %xmm0");
    emitFloatResult(t);
}

// Left operand in %rax, right in %rcx: the result of `op`, of type `t`, in
// %rax; `countType` is the right operand's type. Each operand counts as its
// own type reads its word.
void Codegen::emitIntArith(BinOp op, const Type& t, const Type& leftType, const Type& countType) {
    switch (op) {
    case BinOp::Add:
    case BinOp::Sub:
    case BinOp::Mul: emitPolicyArith(op, "%rcx", t, operandOf(leftType), operandOf(countType)); return;
    case BinOp::Div:
    case BinOp::Mod: emitFitWord(t, emitDivide(op == BinOp::Mod, operandOf(leftType), operandOf(countType), t)); return;
    case BinOp::BitAnd: emit("andq %rcx, %rax"); break;
    case BinOp::BitOr: emit("orq %rcx, %rax"); break;
    case BinOp::BitXor: emit("xorq %rcx, %rax"); break;
    case BinOp::Shl:
    case BinOp::Shr: emitShift(op, t, leftType, countType); return;
    default: break;
    }
    applyOverflowPolicy(t);
}

// Left operand in %rax, count in %rcx: x << n is x * 2^n and x >> n is x / 2^n
// rounded down, for every count: from 64 on << gives 0 and >> gives 0 or -1
// (the machine would take the count modulo 64); a negative count of a signed
// type stops the program. Where the policy of `t` tests or clamps, a product
// beyond the word stops the program with its exact value, or becomes the
// word's extreme on its side for the clamp. Clobbers %rdx and %r8.
void Codegen::emitShift(BinOp op, const Type& t, const Type& leftType, const Type& countType) {
    const bool exact = shiftNeedsExactResult(op, t);
    const std::string big = newLabel("shift_big"), done = newLabel("shift_done");
    const std::string over = exact ? newLabel("shift_over") : "";
    if (countType.kind != TypeKind::UInt) {
        const std::string ok = newLabel("shift_count_ok");
        emit("testq %rcx, %rcx");
        emit("jns " + ok);
        emit("leaq " + internString("deslocamento negativo") + "(%rip), %rcx");
        emitRuntimeCall("zelk_panic");
        emit(ok + ":");
    }
    emit("cmpq $63, %rcx");
    emit("ja " + big);
    if (exact) {
        emit("movq %rax, %rdx");
        emit("shlq %cl, %rax");
        emit("movq %rax, %r8");
        emit(unsignedWord(t) ? "shrq %cl, %r8" : "sarq %cl, %r8");
        emit("cmpq %r8, %rdx");
        emit("jne " + over);
    } else {
        emit(std::string(op == BinOp::Shl ? "shlq" : isUnsignedType(leftType) ? "shrq" : "sarq") + " %cl, %rax");
    }
    emit("jmp " + done);
    emit(big + ":");
    if (op == BinOp::Shr && !isUnsignedType(leftType)) {
        emit("sarq $63, %rax");
    } else if (exact) {
        emit("movq %rax, %rdx");
        emit("testq %rax, %rax");
        emit("jne " + over);
    } else {
        emit("xorl %eax, %eax");
    }
    if (exact) {
        // The operand in %rdx, the count in %rcx.
        emit("jmp " + done);
        emit(over + ":");
        if (t.overflow == OverflowPolicy::Checked) {
            emit("xchgq %rcx, %rdx");
            emit("movq $" + std::to_string(overflowShape(t, unsignedWord(t))) + ", %r8");
            emitRuntimeCall("zelk_shift_overflow");
        } else if (unsignedWord(t)) {
            emit("movq $-1, %rax");
        } else {
            emit("movq %rdx, %rax");
            emit("sarq $63, %rax");
            emit("movabsq $9223372036854775807, %rdx");
            emit("xorq %rdx, %rax");
        }
    }
    emit(done + ":");
    if (op == BinOp::Shl) applyOverflowPolicy(t);
}

// The result of comparison `op` from what a derived helper returned in
// %rax: whether the operands are equal (`equals`), else their order.
void Codegen::emitDerivedCompareResult(bool equals, BinOp op) {
    if (equals) {
        emit("testq %rax, %rax");
        emit(op == BinOp::Eq ? "setne %al" : "sete %al");
    } else {
        static const char* const cc[] = {"sete", "setne", "setl", "setg", "setle", "setge"};
        emit("cmpq $0, %rax");
        emit(std::string(cc[static_cast<int>(op) - static_cast<int>(BinOp::Eq)]) + " %al");
    }
    emit("movzbl %al, %eax");
}

void Codegen::genHirBinary(HirBinary* b) {
    switch (b->op) {
    case BinOp::Eq:
    case BinOp::Ne:
    case BinOp::Lt:
    case BinOp::Gt:
    case BinOp::Le:
    case BinOp::Ge:
        genComparison(b);
        return;
    case BinOp::And:
    case BinOp::Or:
        genLogical(b);
        return;
    default:
        break;
    }
    const bool fl = isFloat(b->lhs->type) || isFloat(b->rhs->type);
    const int bits = operandPrecision(b->op, b->type, b->lhs->type, b->rhs->type);
    if (fl && b->op >= BinOp::Add && b->op <= BinOp::Div && b->op != BinOp::Mod) {
        // A variable or literal on the right is an operand of the operation.
        const std::string rhs = simpleFloatOperand(b->rhs.get(), bits);
        if (!rhs.empty()) {
            genHirExpr(b->lhs.get());
            emitOperandToFloat(b->lhs->type, bits);
            emitFloatArithOperand(b->op, rhs, b->type);
            return;
        }
        // So is a float field of an object in a variable.
        if (hirFloatField(b->rhs.get())) {
            auto* m = static_cast<HirMember*>(b->rhs.get());
            genHirExpr(b->lhs.get());
            emitOperandToFloat(b->lhs->type, bits);
            genHirExpr(m->object.get());
            emitFloatArithOperand(b->op, std::to_string(m->index) + "(%rax)", b->type);
            return;
        }
    }
    if (fl) {
        genFloatOperands(b, bits);
        emitFloatArith(b->op, b->type);
        return;
    }
    if (b->op == BinOp::Add && b->lhs->type.kind == TypeKind::String) {
        const std::vector<HirExpr*> terms = chainTerms<HirExpr>(b, [](HirExpr* x) {
            auto* l = x->kind == HirExprKind::Binary ? static_cast<HirBinary*>(x) : nullptr;
            const bool link = l && l->op == BinOp::Add && l->lhs->type.kind == TypeKind::String;
            return link ? std::pair{l->lhs.get(), l->rhs.get()} : std::pair<HirExpr*, HirExpr*>{};
        });
        if (terms.size() >= 3) {
            emitConcatChain(terms.size(), [&](size_t i) { genHirExpr(terms[i]); });
            return;
        }
        genHirExpr(b->lhs.get());
        const int t = newSlot();
        emit("movq %rax, " + slotRef(t));
        genHirExpr(b->rhs.get());
        emit("movq %rax, %rdx");
        emit("movq " + slotRef(t) + ", %rcx");
        emitRuntimeCall("zelk_str_concat");
        return;
    }
    if (b->op == BinOp::Div || b->op == BinOp::Mod) {
        genIntDivMod(b);
        return;
    }
    genIntArith(b);
}

void Codegen::genIntArith(HirBinary* b) {
    HirExpr* r = b->rhs.get();
    if (r->kind == HirExprKind::IntLit && intLiteralOpFits(b->op, static_cast<HirIntLit*>(r)->value)) {
        genHirExpr(b->lhs.get());
        emitIntLiteralOp(b->op, static_cast<HirIntLit*>(r)->value, b->type, b->lhs->type, hirOperandOf(r));
        return;
    }
    genIntOperands(b, "%rcx");
    emitIntArith(b->op, b->type, b->lhs->type, b->rhs->type);
}

// Whether `op` with the literal right operand `c` has a form of its own
// (emitIntLiteralOp).
bool Codegen::intLiteralOpFits(BinOp op, int64_t c) {
    switch (op) {
    case BinOp::Shl:
    case BinOp::Shr:
        return true;
    case BinOp::Add:
    case BinOp::Sub:
    case BinOp::Mul:
    case BinOp::BitAnd:
    case BinOp::BitOr:
    case BinOp::BitXor:
        return fitsImm32(c);
    case BinOp::Div:
    case BinOp::Mod:
        return log2Exact(c) >= 0;
    default:
        return false;
    }
}

// The left operand in %rax `op` the literal `c` (standing in its word as
// `literal`), as a value of type `t` from a left operand of type
// `leftType`: shifts and operations by an immediate, and division by a
// power of two without the division.
void Codegen::emitIntLiteralOp(BinOp op, int64_t c, const Type& t, const Type& leftType, IntOperand literal) {
    const bool uns = isUnsignedType(leftType);
    const char* name = nullptr;
    switch (op) {
    case BinOp::Shl:
    case BinOp::Shr:
        if (c < 0 || c > 63 || shiftNeedsExactResult(op, t)) {
            // Only a negative literal count needs the run-time test.
            Type countType;
            countType.kind = c < 0 ? TypeKind::Int : TypeKind::UInt;
            emit("movq $" + std::to_string(c) + ", %rcx");
            emitShift(op, t, leftType, countType);
            return;
        }
        emit(std::string(op == BinOp::Shl ? "shlq $" : uns ? "shrq $" : "sarq $") + std::to_string(c) + ", %rax");
        if (op == BinOp::Shl) applyOverflowPolicy(t);
        return;
    case BinOp::Add:
    case BinOp::Sub:
    case BinOp::Mul:
        emitPolicyArith(op, "$" + std::to_string(c), t, operandOf(leftType), literal);
        return;
    case BinOp::BitAnd: name = "andq $"; break;
    case BinOp::BitOr: name = "orq $"; break;
    case BinOp::BitXor: name = "xorq $"; break;
    default: break;
    }
    if (name) {
        emit(name + std::to_string(c) + ", %rax");
        applyOverflowPolicy(t);
        return;
    }
    const bool isMod = op == BinOp::Mod;
    const int a = log2Exact(c);
    if (uns) {
        if (isMod) emit("andq " + wordOperand(c - 1, "%rdx") + ", %rax");
        else if (a > 0) emit("shrq $" + std::to_string(a) + ", %rax");
    } else if (c == 1) {
        if (isMod) emit("xorl %eax, %eax");
    } else if (!isMod) {
        emit("movq %rax, %rdx");
        emit("sarq $63, %rdx");
        emit("shrq $" + std::to_string(64 - a) + ", %rdx");
        emit("addq %rdx, %rax");
        emit("sarq $" + std::to_string(a) + ", %rax");
    } else {
        emit("movq %rax, %r8");
        emit("movq %rax, %rdx");
        emit("sarq $63, %rdx");
        emit("shrq $" + std::to_string(64 - a) + ", %rdx");
        emit("addq %rdx, %rax");
        emit("sarq $" + std::to_string(a) + ", %rax");
        emit("shlq $" + std::to_string(a) + ", %rax");
        emit("subq %rax, %r8");
        emit("movq %r8, %rax");
    }
    // A negative quotient or remainder of an unsigned result type takes its policy as a value below 0.
    emitFitWord(t, uns ? WordReading::Unsigned : WordReading::Signed);
}

// Dividend in %rax, divisor in %rcx, standing in their words as `left` and
// `right`: their quotient or remainder, truncated toward zero, in %rax, as
// the reading returned, before the policy of the `result` type. A zero
// divisor always stops the program. Operands of one reading divide in it,
// where INT64_MIN / -1 wraps to INT64_MIN unless a checked or saturating
// `result` sees its 2^63, and its remainder is 0; a signed operand against
// an unsigned one that may pass 2^63 divides by their values.
WordReading Codegen::emitDivide(bool isMod, IntOperand left, IntOperand right, const Type& result) {
    const std::string nz = newLabel("divz_ok");
    emit("testq %rcx, %rcx");
    emit("jne " + nz);
    emitRuntimeCall("zelk_divide_by_zero");
    emit(nz + ":");
    const std::optional<WordReading> reading = commonReading(left, right);
    if (!reading) return left.mayBeNegative ? emitSignedByUnsigned(isMod) : emitUnsignedBySigned(isMod, result);
    if (*reading == WordReading::Unsigned) {
        emit("xorl %edx, %edx");
        emit("divq %rcx");
        if (isMod) emit("movq %rdx, %rax");
        return WordReading::Unsigned;
    }
    const std::string general = newLabel("div_gen");
    const std::string done = newLabel("div_end");
    emit("cmpq $-1, %rcx");
    emit("jne " + general);
    emit(isMod ? "xorl %eax, %eax" : "negq %rax");
    if (!isMod && !unsignedWord(result)) emitWordExit(WordExit::SignedNegation, result);
    emit("jmp " + done);
    emit(general + ":");
    emit("cqto");
    emit("idivq %rcx");
    if (isMod) emit("movq %rdx, %rax");
    emit(done + ":");
    return WordReading::Signed;
}

// A signed dividend by an unsigned divisor that may pass 2^63: below it the
// signed division; from it on the dividend's magnitude is no greater, so
// the quotient is 0 and the remainder the dividend, but for -2^63 / 2^63.
WordReading Codegen::emitSignedByUnsigned(bool isMod) {
    const std::string big = newLabel("div_big"), small = newLabel("div_small"), done = newLabel("div_end");
    emit("testq %rcx, %rcx");
    emit("js " + big);
    emit("cqto");
    emit("idivq %rcx");
    if (isMod) emit("movq %rdx, %rax");
    emit("jmp " + done);
    emit(big + ":");
    emit("movabsq $-9223372036854775808, %rdx");
    emit("cmpq %rdx, %rcx");
    emit("jne " + small);
    emit("cmpq %rdx, %rax");
    emit("jne " + small);
    emit(isMod ? "xorl %eax, %eax" : "movq $-1, %rax");
    emit("jmp " + done);
    emit(small + ":");
    if (!isMod) emit("xorl %eax, %eax");
    emit(done + ":");
    return WordReading::Signed;
}

// An unsigned dividend that may pass 2^63 by a signed divisor: by the
// divisor's magnitude, unsigned; a negative divisor negates the quotient,
// which may lie below -2^63 (exact in %rdx:%rax for a checked or saturating
// `result`), and leaves the remainder, which takes the dividend's sign.
WordReading Codegen::emitUnsignedBySigned(bool isMod, const Type& result) {
    const std::string neg = newLabel("div_neg"), done = newLabel("div_end");
    if (isMod) {
        emit("movq %rcx, %rdx");
        emit("negq %rdx");
        emit("cmovsq %rcx, %rdx");
        emit("movq %rdx, %rcx");
        emit("xorl %edx, %edx");
        emit("divq %rcx");
        emit("movq %rdx, %rax");
        return WordReading::Unsigned;
    }
    emit("testq %rcx, %rcx");
    emit("js " + neg);
    emit("xorl %edx, %edx");
    emit("divq %rcx");
    emit("xorl %edx, %edx");
    emit("jmp " + done);
    emit(neg + ":");
    emit("negq %rcx");
    emit("xorl %edx, %edx");
    emit("divq %rcx");
    emit("negq %rax");
    emit("sbbq %rdx, %rdx");
    emit(done + ":");
    if (!exactPolicyInt(result)) return WordReading::Signed;
    return emitExactToWord(result);
}

void Codegen::genIntDivMod(HirBinary* b) {
    HirExpr* r = b->rhs.get();
    if (r->kind == HirExprKind::IntLit && intLiteralOpFits(b->op, static_cast<HirIntLit*>(r)->value)) {
        genHirExpr(b->lhs.get());
        emitIntLiteralOp(b->op, static_cast<HirIntLit*>(r)->value, b->type, b->lhs->type, hirOperandOf(r));
        return;
    }
    genIntOperands(b, "%rcx");
    emitFitWord(b->type, emitDivide(b->op == BinOp::Mod, hirOperandOf(b->lhs.get()), hirOperandOf(r), b->type));
}

void Codegen::genComparison(HirBinary* b) {
    const bool eqOp = b->op == BinOp::Eq || b->op == BinOp::Ne;
    if (b->isStringEquality) {
        genHirExpr(b->lhs.get());
        const int t = newSlot();
        emit("movq %rax, " + slotRef(t));
        genHirExpr(b->rhs.get());
        emit("movq %rax, %rdx");
        emit("movq " + slotRef(t) + ", %rcx");
        emitRuntimeCall("zelk_str_eq");
        if (b->op == BinOp::Ne) emit("xorq $1, %rax");
        return;
    }
    if (FunctionDecl* f = b->equalsMethod ? b->equalsMethod : b->compareMethod) {
        // Derived equality or ordering: a helper of the two operands.
        if (f->isMethod && !f->isStatic) genHirCallInternal(f, {b->rhs.get()}, b->lhs.get(), false);
        else genHirCallInternal(f, {b->lhs.get(), b->rhs.get()}, nullptr, false);
        emitDerivedCompareResult(b->equalsMethod != nullptr, b->op);
        return;
    }
    if (eqOp && isCompositeEquality(b->lhs->type)) {
        const int l = newSlot(), r = newSlot();
        genHirExpr(b->lhs.get());
        emit("movq %rax, " + slotRef(l));
        genHirExpr(b->rhs.get());
        emit("movq %rax, " + slotRef(r));
        emitValueEquality(b->lhs->type, b->rhs->type, l, r);
        if (b->op == BinOp::Ne) emit("xorq $1, %rax");
        return;
    }
    if (isFloat(b->lhs->type) || isFloat(b->rhs->type)) {
        // left in %xmm1, right in %xmm0
        genFloatOperands(b, operandPrecision(b->op, b->type, b->lhs->type, b->rhs->type));
        emitFloatCompare(b->op);
        return;
    }
    HirExpr* r = b->rhs.get();
    const IntOrder order = hirIntOrder(b);
    if (r->kind == HirExprKind::IntLit && fitsImm32(static_cast<HirIntLit*>(r)->value) && !isMixedOrder(order)) {
        genHirExpr(b->lhs.get());
        emitIntCompare(b->op, order, immediateOf(static_cast<HirIntLit*>(r)->value));
    } else {
        genIntOperands(b, "%rdx");
        emitIntCompare(b->op, order, "%rdx");
    }
}

// How the integer comparison `b` orders its operands.
IntOrder Codegen::hirIntOrder(const HirBinary* b) {
    auto nonNeg = [](const HirExpr* e) {
        return e->kind == HirExprKind::IntLit && static_cast<const HirIntLit*>(e)->value >= 0;
    };
    return intOrder(b->lhs->type, b->rhs->type, nonNeg(b->lhs.get()), nonNeg(b->rhs.get()));
}

// The left operand in %rax compared by `op` with `right` (a register, or an
// immediate when `order` is not mixed): the truth in %rax. In a mixed order
// a negative signed side decides alone.
void Codegen::emitIntCompare(BinOp op, IntOrder order, const std::string& right) {
    if (!isMixedOrder(order)) {
        emit("cmpq " + right + ", %rax");
        emitCompareResult(op, order == IntOrder::Unsigned);
        return;
    }
    const bool leftNeg = order == IntOrder::MixedSignedLeft;
    const std::string neg = newLabel("cmp_neg"), done = newLabel("cmp_done");
    emit("testq " + std::string(leftNeg ? "%rax" : right) + ", " + (leftNeg ? "%rax" : right));
    emit("js " + neg);
    emit("cmpq " + right + ", %rax");
    emitCompareResult(op, true);
    emit("jmp " + done);
    emit(neg + ":");
    emit(orderWhenSignedNegative(op, order) ? "movl $1, %eax" : "xorl %eax, %eax");
    emit(done + ":");
}

// After a cmpq of the left operand with the right: the comparison's truth
// in %rax.
void Codegen::emitCompareResult(BinOp op, bool isUnsigned) {
    static const char* const sgn[] = {"sete", "setne", "setl", "setg", "setle", "setge"};
    static const char* const usg[] = {"sete", "setne", "setb", "seta", "setbe", "setae"};
    const int idx = static_cast<int>(op) - static_cast<int>(BinOp::Eq);
    emit(std::string(isUnsigned ? usg[idx] : sgn[idx]) + " %al");
    emit("movzbl %al, %eax");
}

// Left operand in %xmm1, right in %xmm0: the IEEE comparison in %rax; only
// != holds with a NaN.
void Codegen::emitFloatCompare(BinOp op) {
    switch (op) {
    case BinOp::Eq:
        emit("ucomisd %xmm0, %xmm1");
        emit("sete %al");
        emit("setnp %cl");
        emit("andb %cl, %al");
        break;
    case BinOp::Ne:
        emit("ucomisd %xmm0, %xmm1");
        emit("setne %al");
        emit("setp %cl");
        emit("orb %cl, %al");
        break;
    case BinOp::Gt: emit("ucomisd %xmm0, %xmm1"); emit("seta %al"); break;
    case BinOp::Ge: emit("ucomisd %xmm0, %xmm1"); emit("setae %al"); break;
    case BinOp::Lt: emit("ucomisd %xmm1, %xmm0"); emit("seta %al"); break;
    case BinOp::Le: emit("ucomisd %xmm1, %xmm0"); emit("setae %al"); break;
    default: break;
    }
    emit("movzbl %al, %eax");
}

void Codegen::genLogical(HirBinary* b) {
    const std::string end = newLabel("logic_end");
    if (b->op == BinOp::And) {
        const std::string skip = newLabel("logic_skip");
        genHirExpr(b->lhs.get());
        emit("testq %rax, %rax");
        emit("je " + skip);
        genHirExpr(b->rhs.get());
        emit("testq %rax, %rax");
        emit("je " + skip);
        emit("movq $1, %rax");
        emit("jmp " + end);
        emit(skip + ":");
        emit("xorl %eax, %eax");
        emit(end + ":");
        return;
    }
    const std::string yes = newLabel("logic_true");
    genHirExpr(b->lhs.get());
    emit("testq %rax, %rax");
    emit("jne " + yes);
    genHirExpr(b->rhs.get());
    emit("testq %rax, %rax");
    const std::string no = newLabel("logic_false");
    emit("je " + no);
    emit(yes + ":");
    emit("movq $1, %rax");
    emit("jmp " + end);
    emit(no + ":");
    emit("xorl %eax, %eax");
    emit(end + ":");
}

void Codegen::genHirUnary(HirUnary* u) {
    switch (u->op) {
    case UnaryOp::Neg:
    case UnaryOp::Not:
    case UnaryOp::BitNot:
        genHirExpr(u->operand.get());
        emitUnaryOp(u->op, u->operand->type, u->type);
        return;
    case UnaryOp::PreInc:
    case UnaryOp::PreDec:
    case UnaryOp::PostInc:
    case UnaryOp::PostDec:
        genHirIncDec(u, u->op);
        return;
    }
}

// -, ! or ~ of the operand of type `operandType` in %rax or %xmm0; the
// result of type `t` in the same register.
void Codegen::emitUnaryOp(UnaryOp op, const Type& operandType, const Type& t) {
    if (op == UnaryOp::Neg && isFloat(operandType)) {
        emit("movabsq $-9223372036854775808, %rax");
        emit("movq %rax, %xmm1");
        emit("xorpd %xmm1, %xmm0");
    } else if (op == UnaryOp::Neg) {
        emitPolicyNegate(t);
    } else if (op == UnaryOp::Not) {
        emit("testq %rax, %rax");
        emit("sete %al");
        emit("movzbl %al, %eax");
    } else if (op == UnaryOp::BitNot) {
        emit("notq %rax");
        // A policy keeps an unsigned value within its width: so does its complement.
        if (t.kind == TypeKind::UInt && t.overflow != OverflowPolicy::None && t.overflow != OverflowPolicy::Promote)
            narrowToType(t);
    }
}

// ++ or -- on the atomic word at %rax; leaves the old value when `post`,
// else the new one.
void Codegen::emitAtomicStep(bool inc, bool post) {
    emit("movq %rax, %r8");
    emit(inc ? "movq $1, %rax" : "movq $-1, %rax");
    emit("lock xaddq %rax, (%r8)");
    if (!post) emit(inc ? "addq $1, %rax" : "subq $1, %rax");
}

// ++ and -- of a local held in a register, leaving the expression's value
// in %rax or %xmm0; false when `l` lives in memory.
bool Codegen::emitRegisterIncDec(const Local* l, const Type& t, bool inc, bool post) {
    if (!l || !slotRegs.count(l->slot) || inXmmReg(l->slot) != isFloat(t)) return false;
    const std::string reg = slotRef(l->slot);
    if (isFloat(t)) {
        // A float counter steps by 1.0.
        if (post) emit("movapd " + reg + ", %xmm0");
        emit("movsd " + floatConst(1.0) + "(%rip), %xmm1");
        emit((inc ? "addsd %xmm1, " : "subsd %xmm1, ") + reg);
        if (!post) emit("movapd " + reg + ", %xmm0");
        return true;
    }
    if (post) emit("movq " + reg + ", %rax");
    const bool policy = exactPolicyInt(t) || ((t.kind == TypeKind::Int || t.kind == TypeKind::UInt) && t.bits < 64 &&
                                              t.overflow != OverflowPolicy::None && t.overflow != OverflowPolicy::Promote);
    if (!policy) {
        emit((inc ? "addq $1, " : "subq $1, ") + reg);
        if (!post) emit("movq " + reg + ", %rax");
        return true;
    }
    // The policy's fast path leaves %r8 alone; its failure path ends the
    // program.
    if (post) emit("movq %rax, %r8");
    emit("movq " + reg + ", %rax");
    emitPolicyArith(inc ? BinOp::Add : BinOp::Sub, "$1", t, operandOf(t), literalOperand(1, false));
    emit("movq %rax, " + reg);
    if (post) emit("movq %r8, %rax");
    return true;
}

void Codegen::genHirIncDec(HirUnary* u, UnaryOp op) {
    HirExpr* x = u->operand.get();
    const bool inc = op == UnaryOp::PreInc || op == UnaryOp::PostInc;
    const bool post = op == UnaryOp::PostInc || op == UnaryOp::PostDec;
    const bool atomic = (x->kind == HirExprKind::Var && static_cast<HirVar*>(x)->isAtomic) ||
                        (x->kind == HirExprKind::Member && static_cast<HirMember*>(x)->isAtomic);
    if (atomic) {
        genHirAddr(x);
        emitAtomicStep(inc, post);
        return;
    }
    if (hirAtomicUpdate(x)) {
        emitCasStep(inc, post, x->type, [&] { genHirAddr(x); });
        return;
    }
    if (emitRegisterIncDec(localOfVar(x), u->type, inc, post)) return;
    if (isFloat(x->type)) {
        // A float counter steps by 1.0.
        genHirAddr(x);
        emit("movq %rax, %r8");
        emit("movsd (%r8), %xmm0");
        emit("movsd " + floatConst(1.0) + "(%rip), %xmm1");
        emit("movapd %xmm0, %xmm2");
        emit(inc ? "addsd %xmm1, %xmm2" : "subsd %xmm1, %xmm2");
        emit("movsd %xmm2, (%r8)");
        if (!post) emit("movapd %xmm2, %xmm0");
        return;
    }
    // The address waits on the stack: a checked policy may call the runtime.
    genHirAddr(x);
    emit("subq $16, %rsp");
    emit("movq %rax, (%rsp)");
    emit("movq (%rax), %rax");
    emit("movq %rax, 8(%rsp)");
    emitPolicyArith(inc ? BinOp::Add : BinOp::Sub, "$1", u->type, operandOf(u->type), literalOperand(1, false));
    emit("movq (%rsp), %rdx");
    emit("movq %rax, (%rdx)");
    if (post) emit("movq 8(%rsp), %rax");
    emit("addq $16, %rsp");
}

void Codegen::genHirCast(HirCast* c) {
    genHirExpr(c->operand.get());
    emitCast(c->operand->type, c->target);
}

// The value of type `fromType` in %rax or %xmm0 converted to `to`.
void Codegen::emitCast(const Type& fromType, const Type& to) {
    const TypeKind from = fromType.kind;
    if (isStructType(to)) {
        genStructCopy(to); // a struct value is its own block
        return;
    }
    const bool fromInt = from == TypeKind::Int || from == TypeKind::UInt || from == TypeKind::Char ||
                         from == TypeKind::Bool || from == TypeKind::Enum;
    if ((from == TypeKind::Float || fromInt) && to.kind == TypeKind::Float) {
        emitToFloat(fromType, to);
        return;
    }
    if (from == TypeKind::Float && exactPolicyInt(to)) {
        emitFloatToPolicyInt(to);
    } else if (from == TypeKind::Float && to.kind == TypeKind::UInt && to.bits >= 64) {
        emitFloatToUInt64();
    } else if (from == TypeKind::Float && (to.kind == TypeKind::Int || to.kind == TypeKind::UInt)) {
        emit("cvttsd2siq %xmm0, %rax");
    } else if (from == TypeKind::Float && to.kind == TypeKind::Bool) {
        emit("cvttsd2siq %xmm0, %rax");
    }
    switch (to.kind) {
    case TypeKind::Bool:
        emit("testq %rax, %rax");
        emit("setne %al");
        emit("movzbl %al, %eax");
        return;
    case TypeKind::Int:
    case TypeKind::UInt:
        // A float's word lies in the reading of the target's own word.
        if (from != TypeKind::Float) emitIntCast(fromType, to);
        else if (exactPolicyInt(to)) emitFitWord(to, readingOf(to));
        else narrowToType(to);
        return;
    case TypeKind::Char:
        if (from == TypeKind::Int || from == TypeKind::UInt) {
            Type c32;
            c32.kind = TypeKind::UInt;
            c32.bits = 32;
            narrowToType(c32);
        }
        return;
    default:
        return;
    }
}

bool Codegen::hirClobbersXmm1(const HirExpr* e) const {
    if (stack_room::low()) return withStackRoom([&] { return hirClobbersXmm1(e); }); // chains nest deeply
    if (!e) return false;
    switch (e->kind) {
    case HirExprKind::IntLit:
    case HirExprKind::FloatLit:
    case HirExprKind::StringLit:
    case HirExprKind::CharLit:
    case HirExprKind::BoolLit:
    case HirExprKind::NullLit:
    case HirExprKind::This:
        return false;
    case HirExprKind::Var: {
        auto* v = static_cast<const HirVar*>(e);
        return v->isProperty || (v->isGlobal && tls.offsets.count(v->name));
    }
    case HirExprKind::Member: {
        auto* m = static_cast<const HirMember*>(e);
        if (m->isProperty) return true;
        if (m->isEnumConst || m->isConstMember) return false;
        // A field's load touches no %xmm register.
        return !hirFloatField(e) || hirClobbersXmm1(m->object.get());
    }
    case HirExprKind::Cast: return hirClobbersXmm1(static_cast<const HirCast*>(e)->operand.get());
    case HirExprKind::Index: {
        auto* ix = static_cast<const HirIndex*>(e);
        if (ix->object->type.kind == TypeKind::String) return true;
        return hirClobbersXmm1(ix->object.get()) || hirClobbersXmm1(ix->index.get());
    }
    default:
        return true;
    }
}

bool Codegen::hirIsAddressable(const HirExpr* e) const {
    if (stack_room::low()) return withStackRoom([&] { return hirIsAddressable(e); }); // chains nest deeply
    if (!e) return false;
    switch (e->kind) {
    case HirExprKind::Index: return true;
    case HirExprKind::Var: return !static_cast<const HirVar*>(e)->isProperty;
    case HirExprKind::Member: {
        auto* m = static_cast<const HirMember*>(e);
        if (m->isProperty || m->isEnumConst || m->isConstMember || m->isListLength || m->isModuleRef) return false;
        return !m->isModuleGlobal;
    }
    default:
        return false;
    }
}

} // namespace zelk
