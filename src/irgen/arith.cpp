// Arithmetic operators, negation, bitwise not, increments and casts. The
// results agree with the x64 generator and leave the optimiser nothing to
// fold to poison: division checks its divisor, INT64_MIN / -1 wraps, a shift
// by the width or more has its value, and the overflow policy of the result
// type follows every arithmetic operation.
#include "irgen/irgen.h"
#include "hir/int_policy.h"

namespace zelk {

namespace {

bool isFloatKind(const Type& t) { return t.kind == TypeKind::Float; }

int irWidth(const std::string& t) { return t.size() > 1 && t[0] == 'i' ? std::atoi(t.c_str() + 1) : 64; }

} // namespace

std::string Irgen::genHirBinary(const HirBinary* b) {
    switch (b->op) {
    case BinOp::Eq:
    case BinOp::Ne:
    case BinOp::Lt:
    case BinOp::Gt:
    case BinOp::Le:
    case BinOp::Ge: return genComparison(b);
    case BinOp::And:
    case BinOp::Or: return genLogical(b);
    case BinOp::Add:
    case BinOp::Sub:
    case BinOp::Mul:
    case BinOp::Div:
    case BinOp::Mod:
    case BinOp::BitAnd:
    case BinOp::BitOr:
    case BinOp::BitXor:
    case BinOp::Shl:
    case BinOp::Shr: return genArith(b);
    }
    return "0";
}

// A chain of concatenations: each term goes straight into one growing
// buffer, so no string between the terms is made and the time follows the
// result's length.
std::string Irgen::genConcatChain(const std::vector<const HirExpr*>& terms) {
    std::string buf = "null";
    for (const HirExpr* t : terms) {
        const std::string v = genAs(t, "ptr");
        const std::string next = newTemp();
        emit(next + " = call ptr @zelk_strbuf_add(ptr " + buf + ", ptr " + v + ")");
        buf = next;
    }
    const std::string c = newTemp();
    emit(c + " = call ptr @zelk_strbuf_end(ptr " + buf + ")");
    return c;
}

std::string Irgen::genArith(const HirBinary* b) {
    const HirExpr* l = b->lhs.get();
    const HirExpr* r = b->rhs.get();
    const Type R = b->type.kind == TypeKind::Unresolved ? l->type : b->type;
    const std::string rt = llvmType(R);
    if (b->op == BinOp::Add &&
        (l->type.kind == TypeKind::String || r->type.kind == TypeKind::String || R.kind == TypeKind::String)) {
        const std::vector<const HirExpr*> terms = chainTerms<const HirExpr>(b, [](const HirExpr* x) {
            auto* k = x->kind == HirExprKind::Binary ? static_cast<const HirBinary*>(x) : nullptr;
            const bool link = k && k->op == BinOp::Add && k->lhs->type.kind == TypeKind::String;
            return link ? std::pair{k->lhs.get(), k->rhs.get()} : std::pair<const HirExpr*, const HirExpr*>{};
        });
        // A WebAssembly host supplies the pairwise concatenation only.
        if (terms.size() >= 3 && !wasmMode) return genConcatChain(terms);
        const std::string lv = genAs(l, "ptr");
        const std::string rv = genAs(r, "ptr");
        const std::string c = newTemp();
        emit(c + " = call ptr @zelk_str_concat(ptr " + lv + ", ptr " + rv + ")");
        return c;
    }
    if (isFloatKind(R)) {
        const std::string lv = genAs(l, rt);
        const std::string rv = genAs(r, rt);
        const std::string op = llvmBinOp(b->op, R);
        if (op.empty() || op == "and" || op == "or" || op == "xor" || op == "shl" || op == "ashr" || op == "lshr")
            return lv; // the analyser admits no bit operation on floats
        const std::string x = newTemp();
        emit(x + " = " + op + " " + rt + " " + lv + ", " + rv);
        return applyFloatPolicy(x, R);
    }
    const std::string lv = genAs(l, rt);
    const std::string rv = genAs(r, rt);
    const bool uns = l->type.kind == TypeKind::UInt;
    std::string x;
    if (b->op == BinOp::Div || b->op == BinOp::Mod) {
        return genDivRem(b->op, lv, rv, rt, R, hirOperandOf(l), hirOperandOf(r), uns);
    } else if (b->op == BinOp::Shl || b->op == BinOp::Shr) {
        x = genShift(b->op, lv, rv, rt, R, r->type);
    } else if (b->op == BinOp::Add || b->op == BinOp::Sub || b->op == BinOp::Mul) {
        return genWordOp(b->op, lv, rv, R, hirOperandOf(l), hirOperandOf(r));
    } else {
        x = newTemp();
        emit(x + " = " + llvmBinOp(b->op, R) + " " + rt + " " + lv + ", " + rv);
    }
    // A right shift stays within its operand's range.
    return b->op == BinOp::Shr ? x : applyOverflowPolicy(x, R);
}

// l / r or l % r of IR type `ty`, truncated toward zero, as a value of the
// integer type `result`, its policy applied. A zero divisor stops the
// program through the runtime. Operands of one reading (`left`, `right`;
// wider ones by `uns`) divide in it: a divisor of -1 negates (the quotient)
// or gives 0 (the remainder), so INT64_MIN / -1 wraps as on x64 instead of
// trapping, unless a checked or saturating `result` sees its 2^63. A signed
// operand against an unsigned one that may pass 2^63 divides exactly in 128
// bits.
std::string Irgen::genDivRem(BinOp op, const std::string& l, const std::string& r, const std::string& ty,
                             const Type& result, IntOperand left, IntOperand right, bool uns) {
    const bool isRem = op == BinOp::Mod;
    const bool constDivisor = isConstantOperand(r) || (r.size() > 1 && r[0] == '-' && r[1] >= '0' && r[1] <= '9');
    const bool knownNonZero = constDivisor && r != "0" && r != "-0";
    if (!knownNonZero) {
        const std::string z = newTemp(), ok = newLabel("div.ok"), fail = newLabel("div.zero");
        emit(z + " = icmp eq " + ty + " " + r + ", 0");
        emit("br i1 " + z + ", label %" + fail + ", label %" + ok);
        emitLabel(fail);
        emit("call void @zelk_divide_by_zero()");
        emit("unreachable");
        emitLabel(ok);
    }
    std::optional<WordReading> reading = uns ? WordReading::Unsigned : WordReading::Signed;
    if (ty == "i64") reading = commonReading(left, right);
    if (!reading) {
        const std::string wa = newTemp(), wb = newTemp(), q = newTemp();
        emit(wa + " = " + (left.mayBeNegative ? "sext" : "zext") + " i64 " + l + " to i128");
        emit(wb + " = " + (right.mayBeNegative ? "sext" : "zext") + " i64 " + r + " to i128");
        emit(q + " = " + (isRem ? "srem" : "sdiv") + " i128 " + wa + ", " + wb);
        if (!isRem && exactPolicyInt(result)) return fitExact(q, result);
        const std::string w = newTemp();
        emit(w + " = trunc i128 " + q + " to i64");
        // A remainder takes the dividend's sign and lies below 2^63.
        return fitWord(w, result, WordReading::Signed);
    }
    // A word read by its operands' reading takes the result's policy as such
    // (a negative quotient or remainder of an unsigned result is below 0).
    const auto fit = [&](const std::string& v) {
        return ty == "i64" ? fitWord(v, result, *reading) : applyOverflowPolicy(v, result);
    };
    if (*reading == WordReading::Unsigned) {
        const std::string q = newTemp();
        emit(q + " = " + (isRem ? "urem " : "udiv ") + ty + " " + l + ", " + r);
        return fit(q);
    }
    if (constDivisor && r != "-1") {
        const std::string q = newTemp();
        emit(q + " = " + (isRem ? "srem " : "sdiv ") + ty + " " + l + ", " + r);
        return fit(q);
    }
    const std::string m1 = newTemp(), safe = newTemp(), q = newTemp(), res = newTemp();
    emit(m1 + " = icmp eq " + ty + " " + r + ", -1");
    emit(safe + " = select i1 " + m1 + ", " + ty + " 1, " + ty + " " + r);
    emit(q + " = " + (isRem ? "srem " : "sdiv ") + ty + " " + l + ", " + safe);
    if (isRem) {
        emit(res + " = select i1 " + m1 + ", " + ty + " 0, " + ty + " " + q);
        return fit(res);
    }
    const std::string neg = newTemp();
    emit(neg + " = sub " + ty + " 0, " + l);
    emit(res + " = select i1 " + m1 + ", " + ty + " " + neg + ", " + ty + " " + q);
    if (widePolicyInt(result)) return applyOverflowPolicy(wideDivExit(res, l, m1, result), result);
    if (!exactPolicyInt(result)) return applyOverflowPolicy(res, result);
    if (unsignedWord(result)) return fit(res);
    const std::string least = newTemp(), over = newTemp();
    emit(least + " = icmp eq i64 " + l + ", -9223372036854775808");
    emit(over + " = and i1 " + least + ", " + m1);
    return applyOverflowPolicy(
        wordExit(res, over, [] { return std::string("9223372036854775808"); }, false, "9223372036854775807", result),
        result);
}

// x << n is x * 2^n and x >> n is x / 2^n rounded down, for every count,
// as on x64: from the width on << gives 0 and >> gives 0 or -1, and a
// negative count of a signed type stops the program. Where the policy of
// `t` tests or clamps, a product beyond the word becomes the word's extreme
// of the operand's sign, so the policy sees it out of range.
std::string Irgen::genShift(BinOp op, const std::string& l, const std::string& r, const std::string& ty, const Type& t,
                            const Type& countType) {
    const bool uns = t.kind == TypeKind::UInt;
    const std::string top = std::to_string(irWidth(ty) - 1);
    const bool constCount = isConstantOperand(r) || (r.size() > 1 && r[0] == '-');
    if (countType.kind != TypeKind::UInt && !(constCount && r[0] != '-')) {
        const std::string neg = newTemp(), ok = newLabel("shift.ok"), fail = newLabel("shift.neg");
        emit(neg + " = icmp slt " + ty + " " + r + ", 0");
        emit("br i1 " + neg + ", label %" + fail + ", label %" + ok);
        emitLabel(fail);
        emit("call void @zelk_panic(ptr " + genHirStringLit("deslocamento negativo") + ")");
        emit("unreachable");
        emitLabel(ok);
    }
    const std::string big = newTemp(), n = newTemp(), x = newTemp(), res = newTemp();
    emit(big + " = icmp ugt " + ty + " " + r + ", " + top);
    emit(n + " = select i1 " + big + ", " + ty + " 0, " + ty + " " + r);
    emit(x + " = " + (op == BinOp::Shl ? "shl " : uns ? "lshr " : "ashr ") + ty + " " + l + ", " + n);
    std::string beyond = "0";
    if (op == BinOp::Shr && !uns) {
        beyond = newTemp();
        emit(beyond + " = ashr " + ty + " " + l + ", " + top);
    }
    emit(res + " = select i1 " + big + ", " + ty + " " + beyond + ", " + ty + " " + x);
    const bool wide = widePolicyInt(t);
    if (op != BinOp::Shl || (!exactPolicyInt(t) && !wide)) return res;
    const bool unsWord = wide ? uns : unsignedWord(t);
    const std::string back = newTemp(), lost = newTemp(), nz = newTemp(), gone = newTemp(), over = newTemp();
    emit(back + " = " + (unsWord ? "lshr " : "ashr ") + ty + " " + x + ", " + n);
    emit(lost + " = icmp ne " + ty + " " + back + ", " + l);
    emit(nz + " = icmp ne " + ty + " " + l + ", 0");
    emit(gone + " = and i1 " + big + ", " + nz);
    emit(over + " = or i1 " + lost + ", " + gone);
    if (wide) return wideShiftExit(res, over, l, r, t);
    if (t.overflow == OverflowPolicy::Checked) {
        const std::string fail = newLabel("shift.over"), ok = newLabel("shift.fits");
        emit("br i1 " + over + ", label %" + fail + ", label %" + ok);
        emitLabel(fail);
        noteRuntimeDeclaration("zelk_shift_overflow", "void", {"i64", "i64", "i64"});
        emit("call void @zelk_shift_overflow(i64 " + l + ", i64 " + r + ", i64 " + std::to_string(overflowShape(t, unsWord)) +
             ")");
        emit("unreachable");
        emitLabel(ok);
        return res;
    }
    // A product beyond the word becomes the word's extreme on its side.
    std::string extreme = "-1";
    if (!unsWord) {
        const std::string neg = newTemp();
        extreme = newTemp();
        emit(neg + " = icmp slt " + ty + " " + l + ", 0");
        emit(extreme + " = select i1 " + neg + ", " + ty + " -9223372036854775808, " + ty + " 9223372036854775807");
    }
    const std::string out = newTemp();
    emit(out + " = select i1 " + over + ", " + ty + " " + extreme + ", " + ty + " " + res);
    return out;
}

// A truth value as an i8 0 or 1.
std::string Irgen::truthI8(const HirExpr* e, const std::string& v) { return convertValue(convertValue(v, e->type, valueType(e), "i1"), kindType(TypeKind::Bool), "i1", "i8"); }

std::string Irgen::genHirUnary(const HirUnary* u) {
    const HirExpr* x = u->operand.get();
    const std::string T = llvmType(u->type);
    switch (u->op) {
    case UnaryOp::Neg: {
        // A literal's negation is a constant of the word; a wider type negates at its own width.
        if (x->kind == HirExprKind::IntLit && !isFloatKind(u->type) && !isWideInt(u->type) &&
            u->type.overflow == OverflowPolicy::None) {
            const uint64_t bits = uint64_t(static_cast<const HirIntLit*>(x)->value);
            return convertValue(std::to_string(int64_t(0 - bits)), kindType(TypeKind::Int), "i64", T);
        }
        const std::string v = genAs(x, T);
        if (isFloatKind(u->type)) {
            const std::string r = newTemp();
            emit(r + " = fneg " + T + " " + v);
            return r;
        }
        return genWordOp(BinOp::Sub, "0", v, u->type, literalOperand(0, false), operandOf(u->type));
    }
    case UnaryOp::Not: {
        const std::string c = genAs(x, "i1");
        const std::string r = newTemp();
        emit(r + " = xor i1 " + c + ", true");
        return r;
    }
    case UnaryOp::BitNot: {
        const std::string v = genAs(x, T);
        const std::string r = newTemp();
        emit(r + " = xor " + T + " " + v + ", -1");
        // A policy keeps an unsigned value within its width: so does its complement.
        if (u->type.kind != TypeKind::UInt || u->type.overflow == OverflowPolicy::None ||
            u->type.overflow == OverflowPolicy::Promote)
            return r;
        Type wrap = u->type;
        wrap.overflow = OverflowPolicy::Wrap;
        return applyOverflowPolicy(r, wrap);
    }
    case UnaryOp::PreInc:
    case UnaryOp::PreDec:
    case UnaryOp::PostInc:
    case UnaryOp::PostDec: return genIncDec(u);
    }
    return "0";
}

std::string Irgen::genIncDec(const HirUnary* u) {
    const HirExpr* x = u->operand.get();
    const bool inc = u->op == UnaryOp::PreInc || u->op == UnaryOp::PostInc;
    const bool post = u->op == UnaryOp::PostInc || u->op == UnaryOp::PostDec;
    const Type& xt = x->type;
    const std::string t = llvmType(xt);
    const bool atomic = (x->kind == HirExprKind::Var && static_cast<const HirVar*>(x)->isAtomic) ||
                        (x->kind == HirExprKind::Member && static_cast<const HirMember*>(x)->isAtomic);
    if (atomic && !isFloatKind(xt)) {
        const std::string addr = genLValueAddress(x);
        const std::string o = newTemp();
        emit(o + " = atomicrmw " + (inc ? "add " : "sub ") + ptrTo(t) + " " + addr + ", " + t + " 1 seq_cst");
        if (post) return convertValue(o, xt, t, llvmType(u->type));
        const std::string n = newTemp();
        emit(n + " = " + (inc ? "add " : "sub ") + t + " " + o + ", 1");
        return convertValue(n, xt, t, llvmType(u->type));
    }
    if (hirAtomicUpdate(x)) {
        const std::string one = isFloatKind(xt) ? "1.0" : "1";
        const std::string r = genCasUpdate(x, inc ? BinOp::Add : BinOp::Sub, one, literalOperand(1, false), post);
        return convertValue(r, xt, t, llvmType(u->type));
    }
    const bool isVar = x->kind == HirExprKind::Var;
    std::string addr, mem = t, current;
    if (isVar) {
        current = genHirExpr(x);
    } else {
        addr = genLValueAddress(x);
        mem = x->kind == HirExprKind::Index ? memWordType(t) : t;
        const std::string o = newTemp();
        emit(o + " = load " + mem + ", ptr " + addr + ", align 8");
        current = convertValue(o, xt, mem, t);
    }
    std::string n;
    if (isFloatKind(xt)) {
        const std::string w = newTemp();
        emit(w + " = fadd " + t + " " + current + ", " + (inc ? "1.0" : "-1.0"));
        n = applyFloatPolicy(w, xt);
    } else {
        n = genWordOp(inc ? BinOp::Add : BinOp::Sub, current, "1", xt, operandOf(xt), literalOperand(1, false));
    }
    if (isVar) writeBackVar(static_cast<const HirVar*>(x), n, t);
    else emit("store " + mem + " " + convertValue(n, xt, t, mem) + ", ptr " + addr + ", align 8");
    return convertValue(post ? current : n, xt, t, llvmType(u->type));
}

// Casts keep the x64 generator's results: an integer target of fewer than
// 64 bits keeps the low bits (or applies its checked or saturating policy),
// a float leaves through the checked conversion, a bool tests for non-zero.
std::string Irgen::genHirCast(const HirCast* c) {
    const HirExpr* x = c->operand.get();
    const Type& to = c->target;
    const std::string dt = llvmType(to);
    const std::string v = genHirExpr(x);
    const std::string st = valueType(x);
    std::string r;
    switch (to.kind) {
    case TypeKind::Bool: {
        const std::string b = convertValue(v, x->type, st, "i1");
        r = convertValue(b, kindType(TypeKind::Bool), "i1", dt);
        break;
    }
    case TypeKind::Int:
    case TypeKind::UInt: r = castToInt(v, x->type, st, to); break;
    default: r = convertValue(v, x->type, st, dt); break;
    }
    return convertValue(r, to, dt, llvmType(c->type));
}

// The value `v` of type `from` (as `fromIr`) cast to the integer type `to`.
std::string Irgen::castToInt(const std::string& v, const Type& from, const std::string& fromIr, const Type& to) {
    const std::string dt = llvmType(to);
    const bool fromFloat = isFloatKind(from);
    if (fromFloat && isWideInt(to)) return floatToWide(v, fromIr, to);
    const bool fromInt = from.kind == TypeKind::Int || from.kind == TypeKind::UInt;
    if (fromInt && (isWideInt(to) || isWideInt(from)) &&
        (to.overflow == OverflowPolicy::Checked || to.overflow == OverflowPolicy::Saturate))
        return wideRangeCast(v, from, fromIr, to);
    if (exactPolicyInt(to)) {
        // The source's value as its type reads it; one within the target's
        // range needs nothing.
        if (fromFloat) return applyOverflowPolicy(floatToPolicyWord(v, fromIr, to), to);
        if (isIntType(from) && domainWithin(domainOf(from), domainOf(to))) return convertValue(v, from, fromIr, dt);
        return fitWord(convertValue(v, from, fromIr, dt), to, readingOf(from));
    }
    const std::string w =
        to.bits >= 64 && to.kind == TypeKind::UInt && fromFloat ? fptouiChecked(v, fromIr) : convertValue(v, from, fromIr, dt);
    if (to.bits >= 64) return w;
    Type wrap = to;
    wrap.overflow = OverflowPolicy::Wrap;
    return applyOverflowPolicy(w, wrap);
}

} // namespace zelk
