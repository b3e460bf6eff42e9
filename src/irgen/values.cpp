// How values travel in the generated IR: the IR type of each Type, the
// 64-bit words of cells and runtime calls, the conversions between IR
// types, and the overflow policies of narrow integers and of floats.
#include <cstdio>
#include <cstring>

#include "irgen/irgen.h"
#include "hir/int_policy.h"

namespace zelk {

namespace {

bool isFloatIr(const std::string& t) { return t == "half" || t == "float" || t == "double" || t == "fp128"; }

int floatRank(const std::string& t) { return t == "half" ? 0 : t == "float" ? 1 : t == "double" ? 2 : 3; }

int intWidth(const std::string& t) { return t.size() > 1 && t[0] == 'i' ? std::atoi(t.c_str() + 1) : 0; }

// Unsigned values, characters and truth values widen with zeros.
bool widensWithZeros(const Type& t) {
    return t.kind == TypeKind::UInt || t.kind == TypeKind::Char || t.kind == TypeKind::Bool;
}

} // namespace

std::string Irgen::llvmType(const Type& t) const {
    switch (t.kind) {
    case TypeKind::Void: return "void";
    case TypeKind::Int:
    // Every integer up to 64 bits lives in a 64-bit word, as on x64: a
    // result is computed in full and the type's policy then brings it back.
    case TypeKind::UInt: return t.bits <= 64 ? "i64" : "i" + std::to_string(t.bits);
    case TypeKind::Float:
        if (t.bits == 16) return "half";
        if (t.bits == 32) return "float";
        return t.bits < 128 ? "double" : "fp128";
    case TypeKind::Bool: return t.bits == 1 ? "i1" : "i8";
    case TypeKind::Char: return t.bits == 16 ? "i16" : t.bits == 32 ? "i32" : "i8";
    case TypeKind::Enum: return "i64";
    case TypeKind::String:
    case TypeKind::Ptr:
    case TypeKind::Class:
    case TypeKind::Array:
    case TypeKind::List:
    case TypeKind::Map:
    case TypeKind::Tuple:
    case TypeKind::Literal:
    case TypeKind::Module:
    case TypeKind::Option:
    case TypeKind::Result:
    case TypeKind::Task:
    case TypeKind::Channel:
    case TypeKind::Mutex:
    case TypeKind::Semaphore:
    case TypeKind::Event:
    case TypeKind::Barrier:
    case TypeKind::TypeParam:
    case TypeKind::Func:
    case TypeKind::Unresolved: return "ptr";
    }
    return "ptr";
}

bool Irgen::isPointerType(const Type& t) {
    switch (t.kind) {
    case TypeKind::String:
    case TypeKind::Ptr:
    case TypeKind::Class:
    case TypeKind::Array:
    case TypeKind::List:
    case TypeKind::Option:
    case TypeKind::Result:
    case TypeKind::Task:
    case TypeKind::Channel:
    case TypeKind::Mutex:
    case TypeKind::Semaphore:
    case TypeKind::Event:
    case TypeKind::Barrier:
    case TypeKind::Func: return true;
    default: return false;
    }
}

std::string Irgen::llvmBinOp(BinOp op, const Type& t) {
    const bool fl = t.kind == TypeKind::Float, un = t.kind == TypeKind::UInt;
    switch (op) {
    case BinOp::Add: return fl ? "fadd" : "add";
    case BinOp::Sub: return fl ? "fsub" : "sub";
    case BinOp::Mul: return fl ? "fmul" : "mul";
    case BinOp::Div: return fl ? "fdiv" : un ? "udiv" : "sdiv";
    case BinOp::Mod: return fl ? "frem" : un ? "urem" : "srem";
    case BinOp::BitAnd: return "and";
    case BinOp::BitOr: return "or";
    case BinOp::BitXor: return "xor";
    case BinOp::Shl: return "shl";
    case BinOp::Shr: return un ? "lshr" : "ashr";
    case BinOp::Eq:
    case BinOp::Ne:
    case BinOp::Lt:
    case BinOp::Gt:
    case BinOp::Le:
    case BinOp::Ge:
    case BinOp::And:
    case BinOp::Or: return "";
    }
    return "";
}

// The struct `v` of `value` (null: one that names a live block) entering a
// home of type `home`: a copy when the rule of struct homes says so.
std::string Irgen::structHome(const std::string& v, const Type& home, const HirExpr* value) {
    return hirTakesStructCopy(sema, home, value) ? structCopy(v, home) : v;
}

std::string Irgen::toI8Store(const std::string& v, const HirExpr* e, const Type& dest) {
    if ((dest.kind != TypeKind::Bool && dest.kind != TypeKind::Char) || !exprProducesI1(e)) return v;
    const std::string r = newTemp();
    emit(r + " = zext i1 " + v + " to i8");
    return r;
}

// The policy of a narrow integer type, applied to a value of its IR type
// after every operation that can leave its range. Saturation compares the
// 64-bit carrier signed, as the x64 generator does, so an unsigned type
// clamps a negative result to 0.
std::string Irgen::applyOverflowPolicy(const std::string& v, const Type& t) {
    if (t.kind != TypeKind::Int && t.kind != TypeKind::UInt) return v;
    if (t.bits < 1 || t.bits > 63) return v;
    if (t.overflow != OverflowPolicy::Checked && t.overflow != OverflowPolicy::Wrap &&
        t.overflow != OverflowPolicy::Saturate)
        return v;
    const bool un = t.kind == TypeKind::UInt;
    const std::string ir = llvmType(t);
    std::string x = v;
    if (ir != "i64") {
        x = newTemp();
        emit(x + " = " + (un ? "zext " : "sext ") + ir + " " + v + " to i64");
    }
    const int64_t min = un ? 0 : -(int64_t{1} << (t.bits - 1));
    const int64_t max = static_cast<int64_t>((uint64_t{1} << (un ? t.bits : t.bits - 1)) - 1);
    const std::string lo = std::to_string(min), hi = std::to_string(max);
    std::string r = x;
    switch (t.overflow) {
    case OverflowPolicy::Checked: emit("call void @zelk_overflow_check(i64 " + x + ", i64 " + lo + ", i64 " + hi + ")"); break;
    case OverflowPolicy::Wrap: {
        const std::string a = newTemp();
        r = newTemp();
        emit(a + " = trunc i64 " + x + " to i" + std::to_string(t.bits));
        emit(r + " = " + (un ? "zext i" : "sext i") + std::to_string(t.bits) + " " + a + " to i64");
        break;
    }
    case OverflowPolicy::Saturate: {
        const std::string c1 = newTemp(), s1 = newTemp(), c2 = newTemp();
        r = newTemp();
        emit(c1 + " = icmp slt i64 " + x + ", " + lo);
        emit(s1 + " = select i1 " + c1 + ", i64 " + lo + ", i64 " + x);
        emit(c2 + " = icmp sgt i64 " + x + ", " + hi);
        emit(r + " = select i1 " + c2 + ", i64 " + hi + ", i64 " + s1);
        break;
    }
    case OverflowPolicy::None:
    case OverflowPolicy::Promote: break;
    }
    if (ir == "i64") return r;
    const std::string n = newTemp();
    emit(n + " = trunc i64 " + r + " to " + ir);
    return n;
}

// The word `r` of an operation that left the word when `over` holds. There a
// checked type `t` stops the program with the exact result (an i128 that
// `exact` computes, unsigned when `unsignedExact`) and a saturating one takes
// `extreme`, the word's extreme on the result's side, which the range clamp
// that follows brings to the type's own.
std::string Irgen::wordExit(const std::string& r, const std::string& over, const std::function<std::string()>& exact,
                            bool unsignedExact, const std::string& extreme, const Type& t) {
    if (t.overflow == OverflowPolicy::Saturate) {
        const std::string s = newTemp();
        emit(s + " = select i1 " + over + ", i64 " + extreme + ", i64 " + r);
        return s;
    }
    const std::string fail = newLabel("word.over"), ok = newLabel("word.ok");
    emit("br i1 " + over + ", label %" + fail + ", label %" + ok);
    emitLabel(fail);
    const std::string x = exact();
    const std::string lo = newTemp(), sh = newTemp(), hi = newTemp();
    emit(lo + " = trunc i128 " + x + " to i64");
    emit(sh + " = lshr i128 " + x + ", 64");
    emit(hi + " = trunc i128 " + sh + " to i64");
    noteRuntimeDeclaration("zelk_int_overflow", "void", {"i64", "i64", "i64"});
    emit("call void @zelk_int_overflow(i64 " + lo + ", i64 " + hi + ", i64 " +
         std::to_string(overflowShape(t, unsignedExact)) + ")");
    emit("unreachable");
    emitLabel(ok);
    return r;
}

// a `op` b (+, - or *) as a value of the integer type `t`, its policy
// applied, the operands standing in their words as `left` and `right`.
// Checked and saturating types see the mathematical result: operands of one
// reading take the overflow intrinsic of that reading, a signed operand that
// may be negative against an unsigned one that may pass 2^63 the exact
// result in 128 bits.
std::string Irgen::genWordOp(BinOp op, const std::string& a, const std::string& b, const Type& t, IntOperand left,
                             IntOperand right) {
    if (widePolicyInt(t)) return applyOverflowPolicy(genWideWordOp(op, a, b, t), t);
    if (!exactPolicyInt(t)) {
        const std::string x = newTemp();
        emit(x + " = " + llvmBinOp(op, t) + " " + llvmType(t) + " " + a + ", " + b);
        return applyOverflowPolicy(x, t);
    }
    const char* name = op == BinOp::Add ? "add" : op == BinOp::Sub ? "sub" : "mul";
    const std::optional<WordReading> reading = commonReading(left, right);
    if (!reading || !wordFlagsSuffice(op, *reading, t)) {
        const std::string wa = newTemp(), wb = newTemp(), x = newTemp();
        emit(wa + " = " + (left.mayBeNegative ? "sext" : "zext") + " i64 " + a + " to i128");
        emit(wb + " = " + (right.mayBeNegative ? "sext" : "zext") + " i64 " + b + " to i128");
        emit(x + " = " + name + " i128 " + wa + ", " + wb);
        return fitExact(x, t);
    }
    const bool uns = *reading == WordReading::Unsigned;
    const std::string fn = std::string("llvm.") + (uns ? "u" : "s") + name + ".with.overflow.i64";
    noteRuntimeDeclaration(fn, "{ i64, i1 }", {"i64", "i64"});
    const std::string pair = newTemp(), r = newTemp(), over = newTemp();
    emit(pair + " = call { i64, i1 } @" + fn + "(i64 " + a + ", i64 " + b + ")");
    emit(r + " = extractvalue { i64, i1 } " + pair + ", 0");
    emit(over + " = extractvalue { i64, i1 } " + pair + ", 1");
    std::string extreme;
    if (uns) {
        extreme = op == BinOp::Sub ? "0" : "-1";
    } else {
        // A sum beyond the word has the sign its word lacks; a product the
        // sign of its operands' product.
        const std::string neg = newTemp();
        extreme = newTemp();
        if (op == BinOp::Mul) {
            const std::string signs = newTemp();
            emit(signs + " = xor i64 " + a + ", " + b);
            emit(neg + " = icmp sge i64 " + signs + ", 0");
        } else {
            emit(neg + " = icmp slt i64 " + r + ", 0");
        }
        emit(extreme + " = select i1 " + neg + ", i64 9223372036854775807, i64 -9223372036854775808");
    }
    const auto exact = [&] {
        const char* ext = uns ? "zext" : "sext";
        const std::string wa = newTemp(), wb = newTemp(), x = newTemp();
        emit(wa + " = " + ext + " i64 " + a + " to i128");
        emit(wb + " = " + ext + " i64 " + b + " to i128");
        emit(x + " = " + name + " i128 " + wa + ", " + wb);
        return x;
    };
    return fitWord(wordExit(r, over, exact, uns && op == BinOp::Mul, extreme, t), t, *reading);
}

// The exact signed i128 `x` as a value of the checked or saturating `t`:
// beyond the word of `t`'s reading a checked type stops with the exact
// value and a saturating one takes the word's extreme on its side; then the
// range of `t`.
std::string Irgen::fitExact(const std::string& x, const Type& t) {
    const WordReading reading = readingOf(t);
    const std::string w = newTemp(), over = newTemp(), neg = newTemp(), extreme = newTemp();
    emit(w + " = trunc i128 " + x + " to i64");
    if (reading == WordReading::Unsigned) {
        emit(over + " = icmp uge i128 " + x + ", 18446744073709551616");
    } else {
        const std::string back = newTemp();
        emit(back + " = sext i64 " + w + " to i128");
        emit(over + " = icmp ne i128 " + back + ", " + x);
    }
    emit(neg + " = icmp slt i128 " + x + ", 0");
    emit(extreme + " = select i1 " + neg + ", i64 " + (reading == WordReading::Unsigned ? "0" : "-9223372036854775808") +
         ", i64 " + (reading == WordReading::Unsigned ? "-1" : "9223372036854775807"));
    return fitWord(wordExit(w, over, [&] { return x; }, false, extreme, t), t, reading);
}

// The i64 word `w`, read by `reading`, as a value of the integer type `t`:
// its own reading takes the type's policy; the other one first brings a
// value beyond the type's reach to its extreme (saturate) or stops the
// program (checked).
std::string Irgen::fitWord(const std::string& w, const Type& t, WordReading reading) {
    if (!exactPolicyInt(t) || reading == readingOf(t)) return applyOverflowPolicy(w, t);
    const bool uns = reading == WordReading::Unsigned;
    const std::string over = newTemp();
    // An unsigned word beyond the type's largest value, a signed one below 0.
    const std::string hi = std::to_string(int64_t(rangeMax(t)));
    emit(over + " = " + (uns ? "icmp ugt i64 " + w + ", " + hi : "icmp slt i64 " + w + ", 0"));
    const auto exact = [&] {
        const std::string x = newTemp();
        emit(x + " = " + (uns ? "zext" : "sext") + " i64 " + w + " to i128");
        return x;
    };
    return wordExit(w, over, exact, uns, uns ? hi : "0", t);
}

// Checked and saturating floats keep within the largest finite value of
// their width; a NaN fails the check and saturates to that value.
std::string Irgen::applyFloatPolicy(const std::string& v, const Type& t) {
    if (t.kind != TypeKind::Float) return v;
    if (t.overflow != OverflowPolicy::Checked && t.overflow != OverflowPolicy::Saturate) return v;
    const std::string ir = llvmType(t);
    const int bits = floatPrecision(t);
    const std::string max = bits == 16 ? "0x40EFFC0000000000" : bits == 32 ? "0x47EFFFFFE0000000" : "0x7FEFFFFFFFFFFFFF";
    const std::string min = bits == 16 ? "0xC0EFFC0000000000" : bits == 32 ? "0xC7EFFFFFE0000000" : "0xFFEFFFFFFFFFFFFF";
    const std::string over = newTemp(), under = newTemp();
    emit(over + " = fcmp ugt " + ir + " " + v + ", " + max);
    emit(under + " = fcmp olt " + ir + " " + v + ", " + min);
    if (t.overflow == OverflowPolicy::Checked) {
        const std::string bad = newTemp(), ok = newLabel("fltchk.ok"), fail = newLabel("fltchk.fail");
        emit(bad + " = or i1 " + over + ", " + under);
        emit("br i1 " + bad + ", label %" + fail + ", label %" + ok);
        emitLabel(fail);
        emit("call void @zelk_panic(ptr " + genHirStringLit("overflow em operação float") + ")");
        emit("unreachable");
        emitLabel(ok);
        return v;
    }
    const std::string a = newTemp(), r = newTemp();
    emit(a + " = select i1 " + over + ", " + ir + " " + max + ", " + ir + " " + v);
    emit(r + " = select i1 " + under + ", " + ir + " " + min + ", " + ir + " " + a);
    return r;
}

std::string Irgen::castPayloadFromI64(const std::string& v, const Type& t) {
    const std::string ty = llvmType(t);
    switch (t.kind) {
    case TypeKind::Float: {
        const std::string d = newTemp();
        emit(d + " = bitcast i64 " + v + " to double");
        return convertValue(d, t, "double", ty);
    }
    case TypeKind::Int:
    case TypeKind::UInt:
    case TypeKind::Bool:
    case TypeKind::Char:
        if (ty == "i64") return v;
        {
            const std::string r = newTemp();
            if (intWidth(ty) > 64) {
                // The word is the address of the block that holds the value;
                // a word never written (a task that returned nothing) is 0.
                const std::string p = newTemp(), set = newTemp(), from = newTemp();
                lateDeclarations.emplace(".wide.zero", "@.wide.zero = private constant [1024 x i8] zeroinitializer, align 8");
                emit(p + " = inttoptr i64 " + v + " to ptr");
                emit(set + " = icmp ne i64 " + v + ", 0");
                emit(from + " = select i1 " + set + ", ptr " + p + ", ptr @.wide.zero");
                emit(r + " = load " + ty + ", ptr " + from + ", align 8");
                return r;
            }
            emit(r + " = trunc i64 " + v + " to " + ty);
            return r;
        }
    case TypeKind::Void:
    case TypeKind::Enum: return v;
    default: {
        if (ty != "ptr") return v;
        const std::string r = newTemp();
        emit(r + " = inttoptr i64 " + v + " to ptr");
        return r;
    }
    }
}

// A float becomes the bits of its double: every word that carries a float
// carries a double. Task results, channel items and thrown values are such
// words.
std::string Irgen::extendToI64(const std::string& v, const Type& t) {
    const std::string ty = llvmType(t);
    if (ty == "i64") return v;
    if (ty == "void") return "0";
    const std::string r = newTemp();
    if (ty == "ptr") {
        emit(r + " = ptrtoint ptr " + v + " to i64");
        return r;
    }
    if (isFloatIr(ty)) {
        std::string d = v;
        if (ty != "double") d = convertValue(v, t, ty, "double");
        emit(r + " = bitcast double " + d + " to i64");
        return r;
    }
    if (intWidth(ty) > 64) {
        // A value wider than the word crosses it as the address of a block
        // of its own (castPayloadFromI64 reads it back).
        const std::string box = newTemp();
        emit(box + " = " + collectedBlock(std::to_string((typeSize(t) + 7) / 8 * 8)));
        emit("store " + ty + " " + v + ", ptr " + box + ", align 8");
        emit(r + " = ptrtoint ptr " + box + " to i64");
        return r;
    }
    emit(r + " = " + (widensWithZeros(t) ? "zext " : "sext ") + ty + " " + v + " to i64");
    return r;
}

std::string Irgen::extendToMatch(const std::string& v, const Type& t, const std::string& target) {
    return convertValue(v, t, llvmType(t), target);
}

std::string Irgen::convertForStore(const std::string& v, const Type& t, const std::string& target) {
    return convertValue(v, t, llvmType(t), target);
}

// float to int: NaN and values outside the 64-bit range give INT64_MIN,
// as the x64 conversion does; fptosi alone would give poison.
std::string Irgen::fptosiChecked(const std::string& v, const std::string& fromIr) {
    std::string d = v;
    if (fromIr != "double") {
        d = newTemp();
        emit(d + " = " + (floatRank(fromIr) < 2 ? "fpext " : "fptrunc ") + fromIr + " " + v + " to double");
    }
    const std::string ge = newTemp(), lt = newTemp(), in = newTemp(), c = newTemp(), r = newTemp();
    emit(ge + " = fcmp oge double " + d + ", 0xC3E0000000000000");
    emit(lt + " = fcmp olt double " + d + ", 0x43E0000000000000");
    emit(in + " = and i1 " + ge + ", " + lt);
    emit(c + " = fptosi double " + d + " to i64");
    emit(r + " = select i1 " + in + ", i64 " + c + ", i64 -9223372036854775808");
    return r;
}

// A float `v` of IR type `fromIr` as the word of the checked or saturating
// integer type `to`, before its range policy, dropping its fraction. A value
// beyond the word, an infinity or a NaN stops a checked type; a saturating
// one takes the word's extreme on its side, and 0 for a NaN.
std::string Irgen::floatToPolicyWord(const std::string& v, const std::string& fromIr, const Type& to) {
    std::string d = v;
    if (fromIr != "double") {
        d = newTemp();
        emit(d + " = " + (floatRank(fromIr) < 2 ? "fpext " : "fptrunc ") + fromIr + " " + v + " to double");
    }
    const bool uns = unsignedWord(to);
    const std::string above = newTemp(), below = newTemp(), nan = newTemp();
    emit(above + " = fcmp oge double " + d + (uns ? ", 0x43F0000000000000" : ", 0x43E0000000000000"));
    emit(below + " = fcmp " + (uns ? "ole double " + d + ", 0xBFF0000000000000" : "olt double " + d + ", 0xC3E0000000000000"));
    emit(nan + " = fcmp uno double " + d + ", 0.0");
    if (to.overflow == OverflowPolicy::Checked) {
        floatIntCheck(d, above, below, nan, to);
        return uns ? fptouiChecked(d, "double") : fptosiChecked(d, "double");
    }
    const std::string w = uns ? fptouiChecked(d, "double") : fptosiChecked(d, "double");
    const std::string a = newTemp(), b = newTemp(), r = newTemp();
    emit(a + " = select i1 " + above + ", i64 " + (uns ? "-1" : "9223372036854775807") + ", i64 " + w);
    emit(b + " = select i1 " + below + ", i64 " + (uns ? "0" : "-9223372036854775808") + ", i64 " + a);
    emit(r + " = select i1 " + nan + ", i64 0, i64 " + b);
    return r;
}

// Stops the program when `above`, `below` or `nan` holds: the double `d`
// has no value in the checked integer type `to`.
void Irgen::floatIntCheck(const std::string& d, const std::string& above, const std::string& below,
                          const std::string& nan, const Type& to) {
    const std::string out = newTemp(), bad = newTemp(), fail = newLabel("f2i.over"), ok = newLabel("f2i.ok");
    emit(out + " = or i1 " + above + ", " + below);
    emit(bad + " = or i1 " + out + ", " + nan);
    emit("br i1 " + bad + ", label %" + fail + ", label %" + ok);
    emitLabel(fail);
    noteRuntimeDeclaration("zelk_float_int_overflow", "void", {"double", "i64"});
    emit("call void @zelk_float_int_overflow(double " + d + ", i64 " + std::to_string(overflowShape(to, false)) + ")");
    emit("unreachable");
    emitLabel(ok);
}

// float to unsigned 64 bits: a value at or above 2^63 converts below 2^63
// first and gets its top bit back, as on x64; the rest as fptosiChecked.
std::string Irgen::fptouiChecked(const std::string& v, const std::string& fromIr) {
    std::string d = v;
    if (fromIr != "double") {
        d = newTemp();
        emit(d + " = " + (floatRank(fromIr) < 2 ? "fpext " : "fptrunc ") + fromIr + " " + v + " to double");
    }
    const std::string big = newTemp(), less = newTemp();
    emit(big + " = fcmp oge double " + d + ", 0x43E0000000000000");
    emit(less + " = fsub double " + d + ", 0x43E0000000000000");
    const std::string high = fptosiChecked(less, "double");
    const std::string top = newTemp();
    emit(top + " = xor i64 " + high + ", -9223372036854775808");
    const std::string low = fptosiChecked(d, "double");
    const std::string r = newTemp();
    emit(r + " = select i1 " + big + ", i64 " + top + ", i64 " + low);
    return r;
}

std::string Irgen::convertValue(const std::string& v, const Type& from, const std::string& fromIr,
                                const std::string& to) {
    if (fromIr == to || to.empty() || to == "void" || fromIr == "void" || fromIr.empty()) return v;
    const bool fp = isPtrStr(fromIr), tp = isPtrStr(to);
    if (fp && tp) return v;
    if (v == "null" && !tp) return "0";
    if (to == "i1") {
        const std::string r = newTemp();
        if (isFloatIr(fromIr)) emit(r + " = fcmp une " + fromIr + " " + v + ", 0.0");
        else if (fp) emit(r + " = icmp ne ptr " + v + ", null");
        else emit(r + " = icmp ne " + fromIr + " " + v + ", 0");
        return r;
    }
    if (fp) {
        const std::string r = newTemp();
        emit(r + " = ptrtoint ptr " + v + " to " + (isFloatIr(to) ? "i64" : to));
        return isFloatIr(to) ? convertValue(r, from, "i64", to) : r;
    }
    if (tp) {
        if (v == "0") return "null";
        const std::string w = fromIr == "i64" ? v : convertValue(v, from, fromIr, "i64");
        const std::string r = newTemp();
        emit(r + " = inttoptr i64 " + w + " to ptr");
        return r;
    }
    const bool ff = isFloatIr(fromIr), tf = isFloatIr(to);
    const std::string r = newTemp();
    if (ff && tf) {
        emit(r + " = " + (floatRank(fromIr) < floatRank(to) ? "fpext " : "fptrunc ") + fromIr + " " + v + " to " + to);
        return r;
    }
    if (tf) {
        const bool un = fromIr == "i1" || widensWithZeros(from);
        emit(r + " = " + (un ? "uitofp " : "sitofp ") + fromIr + " " + v + " to " + to);
        return r;
    }
    if (ff) {
        --tempCounter; // r was not used
        if (intWidth(to) > 64) {
            Type wide = kindType(TypeKind::Int);
            wide.bits = static_cast<int16_t>(intWidth(to));
            return floatToWide(v, fromIr, wide);
        }
        const std::string w = fptosiChecked(v, fromIr);
        return to == "i64" ? w : convertValue(w, kindType(TypeKind::Int), "i64", to);
    }
    const int fw = intWidth(fromIr), tw = intWidth(to);
    if (fw > tw) emit(r + " = trunc " + fromIr + " " + v + " to " + to);
    else emit(r + " = " + (fromIr == "i1" || widensWithZeros(from) ? "zext " : "sext ") + fromIr + " " + v + " to " + to);
    return r;
}

Type Irgen::actualTypeOf(const HirExpr* e) const {
    if (!e) {
        Type t;
        t.kind = TypeKind::Int;
        return t;
    }
    if (e->kind == HirExprKind::Var) {
        auto it = localSlots.find(static_cast<const HirVar*>(e)->name);
        if (it != localSlots.end() && !it->second.empty() && !static_cast<const HirVar*>(e)->isGlobal)
            return it->second.back().second;
    }
    return e->type;
}

std::string Irgen::valueType(const HirExpr* e) const {
    if (!e) return "i64";
    if (exprProducesI1(e)) return "i1";
    const std::string t = llvmType(e->type);
    // A bare null has no type of its own: it is a pointer.
    if (e->kind == HirExprKind::NullLit && t == "void") return "ptr";
    return t;
}

std::string Irgen::genAs(const HirExpr* e, const std::string& to) {
    const std::string v = genHirExpr(e);
    return convertValue(v, e ? e->type : kindType(TypeKind::Int), valueType(e), to);
}

// Cells, array blocks and the like belong to the collector, whose contract
// says so for every block nobody frees for sure: it scans them, so the
// strings and lists they hold stay alive.
std::string Irgen::collectedBlock(const std::string& bytes) const {
    if (wasmMode) return "call noalias ptr @calloc(i64 1, i64 " + bytes + ")";
    return "call noalias ptr @zelk_gc_alloc(i64 " + bytes + ", i32 0)";
}

// A new block that the allocation `alloc` makes, receiving `words`
// computed before it: no collection falls between the allocation and the
// stores, so the block is young when it receives them and needs no
// barrier. The constructions that fill a block of their own take this
// order: closure records and environments, task environments, async
// argument blocks, array literals made as values, and option, enum and
// tuple cells.
std::string Irgen::newBlockWith(const std::string& alloc, const std::vector<BlockWord>& words) {
    const std::string b = newTemp();
    emit(b + " = " + alloc);
    storeWords(b, words);
    return b;
}

// A reference stored into a block that may be old (an element of an array
// or a list) is announced to the collector.
void Irgen::storeBarrier(const Type& stored, const std::string& address, const std::string& value) {
    if (wasmMode || !mayHoldCollected(stored) || stored.kind == TypeKind::Array) return;
    const std::string v = llvmType(stored) == "ptr" ? value : convertValue(value, stored, llvmType(stored), "ptr");
    emit("call void @zelk_write_barrier(ptr " + address + ", ptr " + v + ")");
}

std::string Irgen::floatConst(double value, const std::string& type) const {
    double d = value;
    if (type == "float") d = static_cast<double>(static_cast<float>(value));
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%016llX", static_cast<unsigned long long>(bits));
    return buf;
}

// ---- free helpers of the value representation ------------------------------

bool isConstantOperand(const std::string& v) {
    if (!v.empty()) {
        if (v[0] == '%') return false;
        if (v == "null" || v[0] == '@' || (v[0] >= '0' && v[0] <= '9') || v.starts_with("0x") ||
            (v.size() >= 2 && v[0] == 'i'))
            return true;
    }
    return v.starts_with("float") || v.starts_with("double") || v.starts_with("true") || v.starts_with("false") ||
           v.starts_with("call");
}

std::string llvmInstrOperand(const std::string& v, const std::string& type) {
    return isConstantOperand(v) ? type + " " + v : v;
}

std::string llvmCallOperand(const std::string& v, const std::string& type) { return type + " " + v; }

bool isPtrStr(const std::string& type) { return type == "ptr" || type.find('*') != std::string::npos; }

std::string zeroOf(const std::string& ir) {
    if (ir == "ptr") return "null";
    if (ir == "half" || ir == "float" || ir == "double" || ir == "fp128") return "0.0";
    return "0";
}

int64_t valueSlotBytes(const Type& t) {
    const bool wide = (t.kind == TypeKind::Int || t.kind == TypeKind::UInt || t.kind == TypeKind::Float) && t.bits > 64;
    return wide ? (typeSize(t) + 7) / 8 * 8 : 8;
}

std::string memWordType(const std::string& ir) { return ir == "float" || ir == "half" ? "double" : ir; }

std::string ptrTo(const std::string& type) { return type == "ptr" ? "ptr" : type + "*"; }

bool exprProducesI1(const HirExpr* e) {
    if (!e) return false;
    if (e->kind == HirExprKind::Unary) return static_cast<const HirUnary*>(e)->op == UnaryOp::Not;
    if (e->kind != HirExprKind::Binary) return false;
    const BinOp op = static_cast<const HirBinary*>(e)->op;
    return op >= BinOp::Eq && op <= BinOp::Ge;
}

bool isGlobalArrayObject(const HirExpr* e) {
    if (!e) return false;
    if (e->kind == HirExprKind::Var) {
        const auto* v = static_cast<const HirVar*>(e);
        return v->isGlobal && v->type.kind == TypeKind::Array;
    }
    if (e->kind == HirExprKind::Member) {
        const auto* m = static_cast<const HirMember*>(e);
        return m->isModuleGlobal && m->moduleGlobal && m->moduleGlobal->type.kind == TypeKind::Array;
    }
    return false;
}

int64_t arrayElementStride(const HirExpr* object, const Type& elem) {
    // Fixed arrays lie inline in their enclosing array wherever it lives, the
    // layout the x64 generator gives locals and globals alike.
    (void)object;
    if (elem.kind == TypeKind::Array) return typeSize(elem);
    if (elem.kind == TypeKind::Tuple) return typeSize(elem);
    if ((elem.kind == TypeKind::Int || elem.kind == TypeKind::UInt || elem.kind == TypeKind::Float) && elem.bits > 64)
        return (elem.bits + 7) / 8;
    return 8;
}

} // namespace zelk
