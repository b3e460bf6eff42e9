// Addresses of assignable expressions, element reads of strings, lists and
// fixed arrays (every fixed-array index is checked against the length),
// and the array and tuple literals.
#include "irgen/irgen.h"

namespace zelk {

std::string Irgen::genLValueAddress(const HirExpr* e) {
    if (!e) return "null";
    if (e->kind == HirExprKind::Var) {
        const auto* v = static_cast<const HirVar*>(e);
        if (v->isThisField && !hasLocal(v->name)) return fieldAddress(thisValue(), v->thisFieldOffset);
        if (v->isGlobal) {
            const std::string a = globalAddress(v);
            if (v->type.kind != TypeKind::Array || !a.starts_with("@")) return a;
            const std::string n = std::to_string(typeSize(v->type)), p = newTemp();
            emit(p + " = getelementptr [" + n + " x i8], [" + n + " x i8]* " + a + ", i64 0, i64 0");
            return p;
        }
        const std::string slot = findLocalSlot(v->name);
        if (!isRefSlot(slot)) return slot;
        const std::string p = newTemp();
        emit(p + " = load ptr, ptr " + slot + ", align 8");
        return p;
    }
    if (e->kind == HirExprKind::Member) {
        const auto* m = static_cast<const HirMember*>(e);
        if (m->isModuleGlobal && m->moduleGlobal) {
            const std::string key = ".Lg_" + m->moduleGlobal->name;
            if (tlsOffsets.count(key)) return tlsAddr(key);
            const std::string g = globalSymbol(m->moduleGlobal->name);
            if (m->moduleGlobal->type.kind != TypeKind::Array) return g;
            const std::string n = std::to_string(typeSize(m->moduleGlobal->type)), p = newTemp();
            emit(p + " = getelementptr [" + n + " x i8], [" + n + " x i8]* " + g + ", i64 0, i64 0");
            return p;
        }
        const std::string o = genHirExpr(m->object.get());
        const std::string p = newTemp();
        emit(p + " = getelementptr inbounds i8, ptr " + o + ", i64 " + std::to_string(m->index < 0 ? 0 : m->index));
        return p;
    }
    if (e->kind == HirExprKind::Index) return genElementAddress(static_cast<const HirIndex*>(e));
    return "null"; // no other expression has an address
}

// The element's address: a list checks the index and yields its buffer, a
// fixed array of known length checks the index against it, as on x64.
std::string Irgen::genElementAddress(const HirIndex* ix) {
    const std::string o = genHirExpr(ix->object.get());
    return elementAddress(ix, o, genAs(ix->index.get(), "i64"));
}

// The address of the element `ix` names in the object `o` at the index `i`.
std::string Irgen::elementAddress(const HirIndex* ix, const std::string& o, const std::string& i) {
    const HirExpr* obj = ix->object.get();
    std::string base = o;
    int64_t stride = arrayElementStride(obj, ix->type);
    if (ix->isRawBuffer) {
        stride = typeSize(ix->type);
    } else if (obj->type.kind == TypeKind::List) {
        base = inlineListCheck(o, i);
    } else if (obj->type.kind == TypeKind::Array && obj->type.count > 0) {
        // The test is inline, so the optimiser can hoist or drop it; only a
        // failing index calls the runtime, which reports it and stops.
        const std::string n = std::to_string(obj->type.count);
        const std::string in = newTemp(), ok = newLabel("bounds.ok"), fail = newLabel("bounds.fail");
        emit(in + " = icmp ult i64 " + i + ", " + n);
        emit("br i1 " + in + ", label %" + ok + ", label %" + fail);
        emitLabel(fail);
        emit("call i64 @zelk_bounds_check(i64 " + i + ", i64 " + n + ")");
        emit("unreachable");
        emitLabel(ok);
    }
    const std::string off = newTemp(), p = newTemp();
    emit(off + " = mul i64 " + i + ", " + std::to_string(stride));
    emit(p + " = getelementptr inbounds i8, ptr " + (base == "null" ? "null" : base) + ", i64 " + off);
    return p;
}

// The list record's length and buffer are read in place (their layout is
// shared with generated code); only a failing index, or a null list, calls
// the runtime, which reports it and stops. Gives the element buffer. A task
// that grows the list publishes the larger buffer before the length that
// needs it, so the buffer is read after the length: its address depends on
// the length (the offset is 16 + 8 * the length's top bit, which a length
// never sets), an order neither the optimiser nor the processor may change,
// while both loads stay free to leave a loop together.
std::string Irgen::inlineListCheck(const std::string& list, const std::string& index) {
    const std::string nn = newTemp(), len = newTemp(), in = newTemp(), bp = newTemp(), buf = newTemp();
    const std::string top = newTemp(), off = newTemp(), at = newTemp();
    const std::string lenL = newLabel("list.len"), ok = newLabel("list.ok"), fail = newLabel("list.fail");
    emit(nn + " = icmp ne ptr " + list + ", null");
    emit("br i1 " + nn + ", label %" + lenL + ", label %" + fail);
    emitLabel(lenL);
    emit(len + " = load i64, ptr " + list + ", align 8");
    emit(in + " = icmp ult i64 " + index + ", " + len);
    emit("br i1 " + in + ", label %" + ok + ", label %" + fail);
    emitLabel(fail);
    emit("call void @zelk_list_check(i64 " + index + ", ptr " + list + ")");
    emit("unreachable");
    emitLabel(ok);
    emit(top + " = lshr i64 " + len + ", 63");
    emit(off + " = shl i64 " + top + ", 3");
    emit(at + " = add i64 " + off + ", 16");
    emit(bp + " = getelementptr inbounds i8, ptr " + list + ", i64 " + at);
    emit(buf + " = load ptr, ptr " + bp + ", align 8");
    return buf;
}

std::string Irgen::genHirIndex(const HirIndex* ix) {
    const std::string T = llvmType(ix->type);
    if (ix->object->type.kind == TypeKind::String && !ix->isRawBuffer) {
        const std::string o = genHirExpr(ix->object.get());
        const std::string i = genAs(ix->index.get(), "i64");
        const std::string c = newTemp();
        emit(c + " = call i64 @zelk_str_char_index(ptr " + o + ", i64 " + i + ")");
        return convertValue(c, kindType(TypeKind::UInt), "i64", T);
    }
    const std::string p = genElementAddress(ix);
    if (ix->type.kind == TypeKind::Array) return p; // an inner array lies inline
    const std::string L = memWordType(T);
    const std::string v = newTemp();
    emit(v + " = load " + L + ", ptr " + p + ", align 8");
    return convertValue(v, ix->type, L, T);
}

// A fixed array literal as a value: a zeroed block of its type's size
// holding the elements, evaluated first (newBlockWith); nested literals lie
// inline, element after element, as in the x64 layout.
std::string Irgen::genHirArrayLit(const HirArrayLit* a) {
    int64_t size = a->type.kind == TypeKind::Array && a->type.count > 0 ? typeSize(a->type) : 0;
    size = std::max<int64_t>(size, 8 * static_cast<int64_t>(a->elements.size()));
    std::vector<BlockWord> words;
    arrayLitWords(0, a, a->type, words);
    return newBlockWith(collectedBlock(std::to_string(std::max<int64_t>(size, 8))), words);
}

// The words of the elements of a literal of `arrayType` placed from
// `offset`, evaluated in order; gives the offset after the last.
int64_t Irgen::arrayLitWords(int64_t offset, const HirArrayLit* a, const Type& arrayType,
                             std::vector<BlockWord>& words) {
    const Type elem = arrayType.kind == TypeKind::Array && arrayType.elem ? *arrayType.elem : Type{};
    // Elements lie as indexing reads them: inline arrays and wide numbers
    // at their size, every other value in a word.
    const int64_t stride = elem.kind == TypeKind::Tuple ? 8 : arrayElementStride(nullptr, elem);
    for (const HirExprPtr& el : a->elements) {
        if (el->kind == HirExprKind::ArrayLit) {
            arrayLitWords(offset, static_cast<const HirArrayLit*>(el.get()), elem, words);
        } else {
            const std::string et = memWordType(llvmType(elem.kind == TypeKind::Unresolved ? el->type : elem));
            words.push_back({offset, et, genAs(el.get(), et)});
        }
        offset += stride;
    }
    return offset;
}

// Stores `words` into the block at `base`.
void Irgen::storeWords(const std::string& base, const std::vector<BlockWord>& words) {
    for (const BlockWord& w : words) {
        const std::string s = newTemp();
        emit(s + " = getelementptr inbounds i8, ptr " + base + ", i64 " + std::to_string(w.offset));
        emit("store " + w.type + " " + w.value + ", ptr " + s + ", align 8");
    }
}

// A list made from a literal: a nested literal in a list of lists is a
// list itself; an element is converted to the list's element type.
std::string Irgen::genListFromLiteral(const HirArrayLit* a, const Type& listType) {
    const std::string list = newTemp();
    emit(list + " = call noalias ptr @zelk_list_new()");
    const Type elem = listType.elem ? *listType.elem : Type{};
    for (const HirExprPtr& el : a->elements) {
        std::string word;
        if (elem.kind == TypeKind::List && el->kind == HirExprKind::ArrayLit) {
            const std::string inner = genListFromLiteral(static_cast<const HirArrayLit*>(el.get()), elem);
            word = newTemp();
            emit(word + " = ptrtoint ptr " + inner + " to i64");
        } else if (elem.kind == TypeKind::Float || (elem.kind == TypeKind::Unresolved && el->type.kind == TypeKind::Float)) {
            emit("call void @zelk_list_add_f(ptr " + list + ", double " + genAs(el.get(), "double") + ")");
            continue;
        } else {
            const Type& t = elem.kind == TypeKind::Unresolved ? el->type : elem;
            word = extendToI64(genAs(el.get(), llvmType(t)), t);
        }
        emit("call void @zelk_list_add_i(ptr " + list + ", i64 " + word + ")");
    }
    return list;
}

std::string Irgen::genHirTupleLit(const HirTupleLit* t) {
    const size_t n = t->elements.size();
    std::vector<BlockWord> words;
    for (size_t i = 0; i < n; ++i) {
        const HirExpr* el = t->elements[i].get();
        words.push_back({8 * static_cast<int64_t>(i), "i64", extendToI64(genAs(el, llvmType(el->type)), el->type)});
    }
    return newBlockWith("call noalias ptr @zelk_tuple_new(i64 " + std::to_string(n) + ")", words);
}

} // namespace zelk
