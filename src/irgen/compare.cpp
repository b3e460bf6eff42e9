// Comparisons (an i1 each: integers by the left operand's signedness,
// floats by IEEE predicates with != true for a NaN, strings by content)
// and the short-circuit operators, whose result is an i8 0 or 1.
#include "hir/int_order.h"
#include "irgen/irgen.h"

namespace zelk {

namespace {

bool isFloatIrText(const std::string& t) { return t == "half" || t == "float" || t == "double" || t == "fp128"; }

int floatRankOf(const std::string& t) { return t == "half" ? 0 : t == "float" ? 1 : t == "double" ? 2 : 3; }

int intWidthOf(const std::string& t) { return t.size() > 1 && t[0] == 'i' ? std::atoi(t.c_str() + 1) : 0; }

// Predicates in the order of BinOp's comparisons, == to >=. A NaN makes
// every ordered predicate false and != true, as on x64.
const char* const kFloatPreds[] = {"oeq", "une", "olt", "ogt", "ole", "oge"};
const char* const kSignedPreds[] = {"eq", "ne", "slt", "sgt", "sle", "sge"};
const char* const kUnsignedPreds[] = {"eq", "ne", "ult", "ugt", "ule", "uge"};

size_t predIndex(BinOp op) { return static_cast<size_t>(op) - static_cast<size_t>(BinOp::Eq); }

const char* floatPred(BinOp op) { return kFloatPreds[predIndex(op)]; }

const char* intPred(BinOp op, bool uns) { return (uns ? kUnsignedPreds : kSignedPreds)[predIndex(op)]; }

} // namespace

std::string Irgen::genComparison(const HirBinary* b) {
    const HirExpr* l = b->lhs.get();
    const HirExpr* r = b->rhs.get();
    if (b->isStringEquality && (b->op == BinOp::Eq || b->op == BinOp::Ne)) {
        const std::string lv = genAs(l, "ptr");
        const std::string rv = genAs(r, "ptr");
        const std::string a = newTemp(), c = newTemp();
        emit(a + " = call i64 @zelk_str_eq(ptr " + lv + ", ptr " + rv + ")");
        emit(c + " = icmp " + (b->op == BinOp::Eq ? "ne" : "eq") + " i64 " + a + ", 0");
        return c;
    }
    if (const FunctionDecl* f = b->equalsMethod ? b->equalsMethod : b->compareMethod) {
        // Derived equality or ordering: a helper of the two operands.
        std::string res;
        if (f->isMethod && !f->isStatic) res = genProgramCall(f, genAs(l, "ptr"), &l->type, false, {r});
        else res = genProgramCall(f, "", nullptr, false, {l, r});
        const std::string w = convertValue(res, f->returnType, llvmType(f->returnType), "i64"), c = newTemp();
        if (b->equalsMethod) {
            emit(c + " = icmp " + (b->op == BinOp::Eq ? "ne" : "eq") + " i64 " + w + ", 0");
        } else {
            static const char* const preds[] = {"eq", "ne", "slt", "sgt", "sle", "sge"};
            emit(c + " = icmp " + preds[static_cast<int>(b->op) - static_cast<int>(BinOp::Eq)] + " i64 " + w + ", 0");
        }
        return c;
    }
    if ((b->op == BinOp::Eq || b->op == BinOp::Ne) && isCompositeEquality(l->type)) {
        const std::string lv = genAs(l, "ptr");
        const std::string rv = genAs(r, "ptr");
        const std::string eq = genValueEquality(l->type, r->type, lv, rv);
        if (b->op == BinOp::Eq) return eq;
        const std::string x = newTemp();
        emit(x + " = xor i1 " + eq + ", true");
        return x;
    }
    std::string lt = valueType(l), rt = valueType(r);
    // Both operands meet in one IR type: a float type when either is a
    // float, a pointer when either is one, else the wider integer.
    std::string ct;
    if (isFloatIrText(lt) || isFloatIrText(rt)) {
        ct = "float";
        for (const std::string& t : {lt, rt})
            if (isFloatIrText(t) && floatRankOf(t) > floatRankOf(ct)) ct = t;
    } else if (isPtrStr(lt) || isPtrStr(rt)) {
        ct = "ptr";
    } else {
        if (lt == "i1") lt = "i8";
        if (rt == "i1") rt = "i8";
        ct = intWidthOf(lt) >= intWidthOf(rt) ? lt : rt;
    }
    const std::string lv = genAs(l, ct);
    const std::string rv = genAs(r, ct);
    const std::string x = newTemp();
    if (isFloatIrText(ct)) {
        emit(x + " = fcmp " + floatPred(b->op) + " " + ct + " " + lv + ", " + rv);
        return x;
    }
    auto nonNeg = [](const HirExpr* e) {
        return e->kind == HirExprKind::IntLit && static_cast<const HirIntLit*>(e)->value >= 0;
    };
    const IntOrder order = intOrder(l->type, r->type, nonNeg(l), nonNeg(r));
    emit(x + " = icmp " + intPred(b->op, order != IntOrder::Signed) + " " + ct + " " + lv + ", " + rv);
    if (order == IntOrder::Signed || order == IntOrder::Unsigned) return x;
    const std::string n = newTemp(), y = newTemp();
    emit(n + " = icmp slt " + ct + " " + (order == IntOrder::MixedSignedLeft ? lv : rv) + ", 0");
    emit(y + " = select i1 " + n + ", i1 " + (orderWhenSignedNegative(b->op, order) ? "true" : "false") + ", i1 " + x);
    return y;
}

// ---- equality of options, results and tuples -------------------------------

// Whether == on values of type `t` looks inside them: options and results
// compare tag and payload, tuples element by element.
bool Irgen::isCompositeEquality(const Type& t) {
    return t.kind == TypeKind::Option || t.kind == TypeKind::Result || t.kind == TypeKind::Tuple;
}

// An i1: whether the values l and r, of types lt and rt in their IR types,
// are equal by their type's own equality: numbers by value (a float by
// IEEE, so NaN differs from itself), strings by text, a class with derived
// equality by it and other objects by reference; an option or result by its
// tag and then, when both carry one, its payload; a tuple element by element.
std::string Irgen::genValueEquality(const Type& lt, const Type& rt, const std::string& l, const std::string& r) {
    if (lt.kind == TypeKind::Option || lt.kind == TypeKind::Result) return genCellEquality(lt, rt, l, r);
    if (lt.kind == TypeKind::Tuple) return genTupleEquality(lt, rt, l, r);
    const std::string x = newTemp();
    if (lt.kind == TypeKind::String) {
        const std::string a = newTemp();
        emit(a + " = call i64 @zelk_str_eq(ptr " + l + ", ptr " + r + ")");
        emit(x + " = icmp ne i64 " + a + ", 0");
        return x;
    }
    const std::string LT = llvmType(lt), RT = llvmType(rt);
    if (isFloatIrText(LT) || isFloatIrText(RT)) {
        // An integer against a float compares as a float, as == does.
        const std::string a = convertValue(l, lt, LT, "double"), c = convertValue(r, rt, RT, "double");
        emit(x + " = fcmp oeq double " + a + ", " + c);
        return x;
    }
    if (lt.kind == TypeKind::Class && rt.kind == TypeKind::Class && lt.name == rt.name) {
        auto cls = sema.classes.find(lt.name);
        if (cls != sema.classes.end() && cls->second.equHelper) {
            const FunctionDecl* f = cls->second.equHelper;
            const bool method = f->isMethod && !f->isStatic;
            const std::string res = method ? emitProgramCall(f, l, &lt, false, {"ptr " + r})
                                           : emitProgramCall(f, "", nullptr, false, {"ptr " + l, "ptr " + r});
            const std::string w = convertValue(res, f->returnType, llvmType(f->returnType), "i64");
            emit(x + " = icmp ne i64 " + w + ", 0");
            return x;
        }
    }
    std::string ct = isPtrStr(LT) || isPtrStr(RT) ? "ptr" : intWidthOf(LT) >= intWidthOf(RT) ? LT : RT;
    if (ct == "i1") ct = "i8";
    const std::string a = convertValue(l, lt, LT, ct), c = convertValue(r, rt, RT, ct);
    emit(x + " = icmp eq " + ct + " " + a + ", " + c);
    return x;
}

// The payload word of a cell, as the value of type t.
std::string Irgen::loadCellPayload(const std::string& cell, const Type& t) {
    const std::string T = llvmType(t), W = memWordType(T);
    const std::string a = newTemp(), v = newTemp();
    emit(a + " = getelementptr inbounds i8, ptr " + cell + ", i64 8");
    emit(v + " = load " + W + ", ptr " + a + ", align 8");
    return convertValue(v, t, W, T);
}

// The i1 that meets the (value, block) pairs at the current label.
std::string Irgen::phiI1(const std::vector<std::pair<std::string, std::string>>& incoming) {
    std::string x = newTemp(), list;
    for (const auto& [v, block] : incoming) list += (list.empty() ? "" : ", ") + std::string("[ ") + v + ", %" + block + " ]";
    emit(x + " = phi i1 " + list);
    return x;
}

// Tags first; equal tags with payloads (Some, Ok, Err) compare those.
std::string Irgen::genCellEquality(const Type& lt, const Type& rt, const std::string& l, const std::string& r) {
    const bool result = lt.kind == TypeKind::Result;
    const std::string ta = newTemp(), tb = newTemp(), same = newTemp(), carries = newTemp();
    emit(ta + " = load i64, ptr " + l + ", align 8");
    emit(tb + " = load i64, ptr " + r + ", align 8");
    emit(same + " = icmp eq i64 " + ta + ", " + tb);
    const std::string tagL = newLabel("eq.tag"), endL = newLabel("eq.end");
    std::vector<std::pair<std::string, std::string>> incoming{{"false", currentBlock}};
    emit("br i1 " + same + ", label %" + tagL + ", label %" + endL);
    emitLabel(tagL);
    auto payload = [&](const TypeRef& a, const TypeRef& b) {
        if (!a || !b || a->kind == TypeKind::Void || b->kind == TypeKind::Void) {
            incoming.emplace_back("true", currentBlock);
        } else {
            const std::string pa = loadCellPayload(l, *a), pb = loadCellPayload(r, *b);
            const std::string v = genValueEquality(*a, *b, pa, pb);
            incoming.emplace_back(v, currentBlock);
        }
        emit("br label %" + endL);
    };
    emit(carries + " = icmp ne i64 " + ta + ", 0");
    const std::string firstL = newLabel(result ? "eq.err" : "eq.some");
    if (result) {
        // Err (1) and Ok (0) both carry a payload.
        const std::string okL = newLabel("eq.ok");
        emit("br i1 " + carries + ", label %" + firstL + ", label %" + okL);
        emitLabel(firstL);
        payload(lt.elem2, rt.elem2);
        emitLabel(okL);
        payload(lt.elem, rt.elem);
    } else {
        // None == None.
        incoming.emplace_back("true", currentBlock);
        emit("br i1 " + carries + ", label %" + firstL + ", label %" + endL);
        emitLabel(firstL);
        payload(lt.elem, rt.elem);
    }
    emitLabel(endL);
    return phiI1(incoming);
}

// Element i of a tuple is word i of its block.
std::string Irgen::genTupleEquality(const Type& lt, const Type& rt, const std::string& l, const std::string& r) {
    const size_t n = std::min(lt.elems.size(), rt.elems.size());
    if (n == 0) return "true";
    const std::string endL = newLabel("eq.end");
    std::vector<std::pair<std::string, std::string>> incoming;
    for (size_t i = 0; i < n; ++i) {
        auto word = [&](const std::string& tuple, const Type& t) {
            const std::string a = newTemp(), w = newTemp();
            emit(a + " = getelementptr inbounds i8, ptr " + tuple + ", i64 " + std::to_string(8 * i));
            emit(w + " = load i64, ptr " + a + ", align 8");
            return castPayloadFromI64(w, t);
        };
        const std::string wa = word(l, lt.elems[i]), wb = word(r, rt.elems[i]);
        const std::string v = genValueEquality(lt.elems[i], rt.elems[i], wa, wb);
        if (i + 1 == n) {
            incoming.emplace_back(v, currentBlock);
            emit("br label %" + endL);
        } else {
            const std::string nextL = newLabel("eq.next");
            incoming.emplace_back("false", currentBlock);
            emit("br i1 " + v + ", label %" + nextL + ", label %" + endL);
            emitLabel(nextL);
        }
    }
    emitLabel(endL);
    return phiI1(incoming);
}

// The right operand runs only when the left one does not decide; the two
// paths meet in a phi.
std::string Irgen::genLogical(const HirBinary* b) {
    const bool isAnd = b->op == BinOp::And;
    const std::string lv = truthI8(b->lhs.get(), genHirExpr(b->lhs.get()));
    const std::string c = newTemp();
    emit(c + " = icmp ne i8 " + lv + ", 0");
    const std::string from = currentBlock;
    const std::string rhs = newLabel(isAnd ? "and.rhs" : "or.rhs"), end = newLabel(isAnd ? "and.end" : "or.end");
    emit("br i1 " + c + ", label %" + (isAnd ? rhs : end) + ", label %" + (isAnd ? end : rhs));
    emitLabel(rhs);
    const std::string rv = truthI8(b->rhs.get(), genHirExpr(b->rhs.get()));
    const std::string rhsEnd = currentBlock;
    emit("br label %" + end);
    emitLabel(end);
    const std::string x = newTemp();
    emit(x + " = phi i8 [ " + std::string(isAnd ? "0" : "1") + ", %" + from + " ], [ " + rv + ", %" + rhsEnd + " ]");
    return convertValue(x, kindType(TypeKind::Bool), "i8", llvmType(b->type));
}

} // namespace zelk
