// Comparisons (an i1 each: integers by the left operand's signedness,
// floats by IEEE predicates with != true for a NaN, strings by content)
// and the short-circuit operators, whose result is an i8 0 or 1.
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
    if (isFloatIrText(ct)) emit(x + " = fcmp " + floatPred(b->op) + " " + ct + " " + lv + ", " + rv);
    else emit(x + " = icmp " + intPred(b->op, l->type.kind == TypeKind::UInt) + " " + ct + " " + lv + ", " + rv);
    return x;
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
