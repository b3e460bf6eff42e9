// Expressions: the dispatcher over HIR expression kinds and the leaf
// emitters (literals, variables, members). Every emitter returns a value
// whose IR type is valueType() of its expression.
#include <cstring>

#include "irgen/irgen.h"
#include "support/stack_room.h"

namespace zelk {

// Gives back either a constant's text or the name of a temporary, ready to be spliced into the
// next instruction. Whatever the value needs is emitted into the current block before the return,
// so the order in which a caller asks for its operands is the order in which they are evaluated.
std::string Irgen::genHirExpr(const HirExpr* e) {
    if (!e) return "0";
    // The test stands before anything is emitted for `e`, so starting the same call again on more
    // stack does not emit its code twice.
    if (stack_room::low()) return withStackRoom([&] { return genHirExpr(e); }); // chains nest deeply
    switch (e->kind) {
    case HirExprKind::IntLit: return std::to_string(static_cast<const HirIntLit*>(e)->value);
    case HirExprKind::FloatLit: return genHirFloatLit(static_cast<const HirFloatLit*>(e));
    case HirExprKind::StringLit: return genHirStringLit(static_cast<const HirStringLit*>(e)->value);
    case HirExprKind::CharLit: {
        // A character travels in its own width; the literal's code fits it.
        const uint32_t c = static_cast<const HirCharLit*>(e)->value;
        const std::string t = llvmType(e->type);
        // The code is reread as a signed number of the character's width: 200 is written as -56
        // for i8, and 65535 as -1 for i16. A wider type keeps the code as it is.
        return std::to_string(t == "i8" ? static_cast<int8_t>(c) : t == "i16" ? static_cast<int16_t>(c) : static_cast<int64_t>(c));
    }
    case HirExprKind::BoolLit: return static_cast<const HirBoolLit*>(e)->value ? "1" : "0";
    // LLVM takes `null` only where the type is a pointer; a null held in an integer word has to be
    // written 0.
    case HirExprKind::NullLit: return valueType(e) == "ptr" ? "null" : "0";
    case HirExprKind::Var: return genHirVar(static_cast<const HirVar*>(e));
    case HirExprKind::Member: return genHirMember(static_cast<const HirMember*>(e));
    case HirExprKind::Index: return genHirIndex(static_cast<const HirIndex*>(e));
    case HirExprKind::ArrayLit: return genHirArrayLit(static_cast<const HirArrayLit*>(e));
    case HirExprKind::TupleLit: return genHirTupleLit(static_cast<const HirTupleLit*>(e));
    case HirExprKind::Call: return genHirCall(static_cast<const HirCall*>(e));
    case HirExprKind::Binary: return genHirBinary(static_cast<const HirBinary*>(e));
    case HirExprKind::Unary: return genHirUnary(static_cast<const HirUnary*>(e));
    case HirExprKind::Assign: return genHirAssign(static_cast<const HirAssign*>(e));
    case HirExprKind::Cast: return genHirCast(static_cast<const HirCast*>(e));
    case HirExprKind::StructCopy:
        return structCopy(genHirExpr(static_cast<const HirStructCopy*>(e)->operand.get()), e->type);
    case HirExprKind::New: return genHirNew(static_cast<const HirNew*>(e));
    case HirExprKind::This: return thisValue();
    case HirExprKind::CellTag: return genHirCellTag(static_cast<const HirCellTag*>(e));
    case HirExprKind::LoadAt: return genHirLoadAt(static_cast<const HirLoadAt*>(e));
    case HirExprKind::OptCtor: return genHirOptCtor(static_cast<const HirOptCtor*>(e));
    case HirExprKind::SpawnExpr: return genHirSpawnExpr(static_cast<const HirSpawnExpr*>(e));
    case HirExprKind::AwaitExpr: return genHirAwait(static_cast<const HirAwaitExpr*>(e));
    case HirExprKind::Lambda: return genHirLambda(static_cast<const HirLambda*>(e));
    }
    return "0";
}

// Literals reach the module bit for bit, never through a decimal form.
std::string Irgen::genHirFloatLit(const HirFloatLit* f) {
    const std::string t = llvmType(f->type);
    const std::string r = newTemp();
    // The value is rounded to single precision first and its 32 bits are taken after that. 1.5 is
    // emitted as `bitcast i32 1069547520 to float`.
    if (t == "float") {
        const float v = static_cast<float>(f->value);
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        emit(r + " = bitcast i32 " + std::to_string(bits) + " to float");
        return r;
    }
    uint64_t bits;
    std::memcpy(&bits, &f->value, 8);
    emit(r + " = bitcast i64 " + std::to_string(bits) + " to double");
    // A type that is neither float nor double is built from the double's bits and then converted,
    // so it gets its value through convertValue.
    return t == "double" ? r : convertValue(r, f->type, "double", t);
}

// Bytes as the text of an IR string: printable ASCII as is, a backslash
// doubled, every other byte (the quote included) as \XX.
std::string Irgen::irEscaped(const std::string& bytes) {
    static const char* const hex = "0123456789ABCDEF";
    std::string s;
    s.reserve(bytes.size() + 8);
    // The bytes are read as unsigned so that one above 127 shifts down to an index from 8 to 15 in
    // `hex`; a signed char could give a negative index. A newline (10) becomes \0A and the quote
    // (34) becomes \22.
    for (unsigned char c : bytes) {
        if (c == '\\') {
            s += "\\\\";
        } else if (c == '"' || c < 32 || c > 126) {
            s += '\\';
            s += hex[c >> 4];
            s += hex[c & 15];
        } else {
            s += static_cast<char>(c);
        }
    }
    return s;
}

// Equal byte strings share one constant: the pool is keyed by the raw bytes and holds the whole
// definition line, which is kept apart from the function's own code.
std::string Irgen::genHirStringLit(const std::string& bytes) {
    auto it = stringPool.find(bytes);
    // The stored line begins with the constant's name and a space, so the text before the first
    // space is the name. It serves as the address itself, since an array and its first byte start
    // at the same place.
    if (it != stringPool.end()) return it->second.substr(0, it->second.find(' '));
    const std::string name = "@.str." + std::to_string(tempCounter++);
    // The length counts the raw bytes and the closing zero, not the escaped text: a newline alone
    // gives 2, though it is written \0A\00.
    const std::string len = std::to_string(bytes.size() + 1);
    stringPool.emplace(bytes, name + " = private unnamed_addr constant [" + len + " x i8] c\"" + irEscaped(bytes) +
                                  "\\00\"");
    const std::string r = newTemp();
    emit(r + " = getelementptr inbounds [" + len + " x i8], [" + len + " x i8]* " + name + ", i64 0, i64 0");
    return r;
}

// A thread-local variable yields an address computed by tlsAddr, any other the name of its `@`
// symbol. genHirVar tells the two apart by the leading `@`, so that mark must be kept.
std::string Irgen::globalAddress(const HirVar* v) {
    const std::string key = v->symbol.empty() ? ".Lg_" + v->name : v->symbol.str();
    if (tlsOffsets.count(key)) return tlsAddr(key);
    return irName('@', key);
}

// The order of the tests decides what a name means: a value bound to the function comes first,
// then a property, a field of `this`, a constant, a global, and last a local. Each path converts
// to the type the expression has, which can differ from the type stored.
std::string Irgen::genHirVar(const HirVar* v) {
    const std::string T = llvmType(v->type);
    if (curFunction) {
        // A name found in valueArgs stands for a fixed number in this function, so it becomes a
        // constant and no slot is read.
        auto bound = curFunction->valueArgs.find(v->name);
        if (bound != curFunction->valueArgs.end()) return convertValue(std::to_string(bound->second), kindType(TypeKind::Int), "i64", T);
    }
    if (v->isProperty && v->getter) return genPropertyGet(v->getter, nullptr, v->type);
    // A local of the same name hides the field, hence the hasLocal test.
    if (v->isThisField && !hasLocal(v->name)) {
        const std::string self = thisValue();
        if (self == "null") return convertValue("0", kindType(TypeKind::Int), "i64", T);
        return convertValue(loadField(fieldAddress(self, v->thisFieldOffset), v->type), v->type, T, T);
    }
    if (v->isConst) return convertValue(std::to_string(v->constValue), kindType(TypeKind::Int), "i64", T);
    if (v->isGlobal) {
        const std::string addr = globalAddress(v);
        // A threadlocal array lies in its thread's block: that is its address.
        if (v->type.kind == TypeKind::Array && !addr.starts_with("@")) return addr;
        if (wholeByRuntime(v, T)) return loadWhole(addr, T);
        const std::string r = newTemp();
        // An array's value is the address of its bytes, so nothing is loaded; other globals are
        // read through their address.
        if (v->type.kind == TypeKind::Array) {
            const std::string n = std::to_string(typeSize(v->type));
            emit(r + " = getelementptr [" + n + " x i8], [" + n + " x i8]* " + addr + ", i64 0, i64 0");
        } else {
            emit(r + " = load " + T + ", " + (addr.starts_with("@") ? ptrTo(T) : "ptr") + " " + addr + ", align 8");
        }
        return r;
    }
    auto slots = localSlots.find(v->name);
    const bool hasSlot = slots != localSlots.end() && !slots->second.empty();
    // Every function value lives in a variable (a local, parameter or
    // capture), which has a slot: function names are no values.
    if (!hasSlot && v->type.kind == TypeKind::Func) internalError("the function value '" + v->name + "' without a slot");
    // genBody records the incoming register of each by-value parameter here. A slot wins over it,
    // because an assignment changes the slot while the register keeps the value from entry.
    if (auto direct = directNames.find(v->name); !hasSlot && direct != directNames.end()) return direct->second;
    // The slot is read in the type it was declared with and converted afterwards; loading it
    // directly as the expression's type could take the wrong width.
    const Type declared = actualTypeOf(v);
    const std::string D = llvmType(declared);
    const std::string slot = findLocalSlot(v->name);
    std::string r;
    // The slot of a by-reference parameter holds the address of the caller's variable, so reading
    // it takes two loads: the address, then the value.
    if (isRefSlot(slot)) {
        const std::string a = newTemp();
        r = newTemp();
        emit(a + " = load ptr, ptr " + slot + ", align 8");
        emit(r + " = load " + D + ", ptr " + a + ", align 8");
    } else {
        r = newTemp();
        emit(r + " = load " + D + ", " + ptrTo(D) + " " + slot + ", align 8");
    }
    return convertValue(r, declared, D, T);
}

// Uses the same `.Lg_` key as globalAddress does for a variable without a symbol, so both find the
// same thread-local entry. genHirMember first sends the types that wholeByRuntime picks to
// loadWhole.
std::string Irgen::genModuleGlobal(const VarDecl* g) {
    const std::string key = ".Lg_" + g->name;
    const std::string T = llvmType(g->type);
    const std::string r = newTemp();
    if (tlsOffsets.count(key)) {
        const std::string a = tlsAddr(key);
        if (g->type.kind == TypeKind::Array) return a;
        emit(r + " = load " + T + ", ptr " + a + ", align 8");
    } else if (g->type.kind == TypeKind::Array) {
        const std::string n = std::to_string(typeSize(g->type));
        emit(r + " = getelementptr [" + n + " x i8], [" + n + " x i8]* " + globalSymbol(g->name) + ", i64 0, i64 0");
    } else {
        emit(r + " = load " + T + ", " + ptrTo(T) + " " + globalSymbol(g->name) + ", align 8");
    }
    return r;
}

// Value, Error and the option's Value: the tag is checked before the
// payload is read.
std::string Irgen::genCellPayloadRead(const HirMember* m) {
    // Word 0 of the cell holds the tag and the payload starts at byte 8. Ok and None are 0, Err
    // and Some are 1, the same numbers genHirMember tests. Reading Error from an Ok cell compares
    // 0 with 1 and goes to the panic.
    int64_t tag = 1;
    std::string hint = "opt_val", msg = "Option.Value called on None";
    if (m->isResultValue) tag = 0, hint = "res_val", msg = "Result.Value called on Err";
    if (m->isResultError) tag = 1, hint = "res_err", msg = "Result.Error called on Ok";
    const std::string o = genHirExpr(m->object.get());
    const std::string a = newTemp(), b = newTemp();
    emit(a + " = load i64, ptr " + o + ", align 8");
    emit(b + " = icmp eq i64 " + a + ", " + std::to_string(tag));
    const std::string ok = newLabel(hint + ".ok"), fail = newLabel(hint + ".fail");
    emit("br i1 " + b + ", label %" + ok + ", label %" + fail);
    emitLabel(fail);
    emit("call void @zelk_panic(ptr " + genHirStringLit(msg) + ")");
    emit("unreachable");
    emitLabel(ok);
    const std::string T = llvmType(m->type);
    const std::string p = newTemp(), v = newTemp();
    emit(p + " = getelementptr inbounds i8, ptr " + o + ", i64 8");
    // A float payload is kept as a double.
    const std::string L = T == "float" ? "double" : T;
    emit(v + " = load " + L + ", ptr " + p + ", align 8");
    return convertValue(v, m->type, L, T);
}

// The kinds of member are told apart by flags, and the plain field is what remains at the end.
// Enum values, constants and the cancelled test return without emitting the object expression.
std::string Irgen::genHirMember(const HirMember* m) {
    const std::string T = llvmType(m->type);
    if (m->isProperty && m->getter) return genPropertyGet(m->getter, m->object.get(), m->type);
    if (m->isVariantCtor) {
        // Matching reads the variant's index from word 0, as on x64.
        const std::string a = newTemp(), b = newTemp(), c = newTemp();
        // The block has two words and only the first is written here. The result is the block's
        // address as an i64, not as a ptr.
        emit(a + " = " + collectedBlock("16"));
        emit(b + " = bitcast ptr " + a + " to i64*");
        emit("store i64 " + std::to_string(m->variantIndex < 0 ? 0 : m->variantIndex) + ", i64* " + b + ", align 8");
        emit(c + " = ptrtoint ptr " + a + " to i64");
        return c;
    }
    if (m->isEnumConst) return convertValue(std::to_string(m->enumValue), kindType(TypeKind::Int), "i64", T);
    if (m->isConstMember) return convertValue(std::to_string(m->constValue), kindType(TypeKind::Int), "i64", T);
    if (m->isCancelled) {
        const std::string r = newTemp();
        emit(r + " = call i64 @zelk_task_iscancelled()");
        return convertValue(r, kindType(TypeKind::Int), "i64", T);
    }
    if (m->isTaskWait) return genTaskWait(m->object.get(), m->type);
    if (m->isListLength || m->isMapLength) {
        const std::string o = genHirExpr(m->object.get());
        const std::string r = newTemp();
        emit(r + " = call i64 @" + (m->isListLength ? "zelk_list_len" : "zelk_map_len") + "(ptr " + o + ")");
        return convertValue(r, kindType(TypeKind::Int), "i64", T);
    }
    if (m->isOk || m->isErr || m->isSome || m->isNone) {
        // The tag that makes the test true: 1 for Err and Some, 0 for Ok and None. The i1 from the
        // comparison is widened to i8 before it is converted as a Bool.
        const std::string tag = m->isErr || m->isSome ? "1" : "0";
        const std::string o = genHirExpr(m->object.get());
        const std::string a = newTemp(), b = newTemp(), c = newTemp();
        emit(a + " = load i64, ptr " + o + ", align 8");
        emit(b + " = icmp eq i64 " + a + ", " + tag);
        emit(c + " = zext i1 " + b + " to i8");
        return convertValue(c, kindType(TypeKind::Bool), "i8", T);
    }
    if (m->isResultValue || m->isResultError || m->isOptionValue) return genCellPayloadRead(m);
    if (m->isModuleGlobal && m->moduleGlobal) {
        const std::string t = llvmType(m->moduleGlobal->type);
        if (wholeByRuntime(m, t)) return loadWhole(genLValueAddress(m), t);
        return genModuleGlobal(m->moduleGlobal);
    }
    // A module's name has no value of its own; the 0 only fills the place.
    if (m->isModuleRef) return "0";
    const std::string o = genHirExpr(m->object.get());
    const std::string a = newTemp();
    // The index is an offset in bytes, since the step is over i8: 16 means 16 bytes into the
    // object. A negative index is taken as 0.
    emit(a + " = getelementptr inbounds i8, ptr " + o + ", i64 " + std::to_string(m->index < 0 ? 0 : m->index));
    // An array field lies inside the object, so its address is its value and no load follows.
    if (m->type.kind == TypeKind::Array) return a;
    // A tuple holds each element in a word, a float one as a double.
    const bool word = m->object->type.kind == TypeKind::Tuple;
    // Only tuple elements are read through memWordType and converted back; a field of another
    // object is loaded directly in its own type.
    const std::string L = word ? memWordType(T) : T;
    const std::string b = newTemp();
    emit(b + " = load " + L + ", ptr " + a + ", align 8");
    return word ? convertValue(b, m->type, L, T) : b;
}

} // namespace zelk
