// Creation of lists, maps and fixed arrays, and the operations on option,
// result and enum cells: the tag, a word at an offset, and Some, None, Ok
// and Err. Cells are collected blocks (zelk_gc_alloc).
#include "irgen/irgen.h"

namespace zelk {

std::string Irgen::genHirNew(const HirNew* n) {
    const Type& t = n->type;
    const std::string r = newTemp();
    if (n->isChannel) {
        emit(r + " = call noalias ptr @zelk_channel_new(i64 " + std::to_string(n->capacity) + ")");
        return r;
    }
    if (n->isList) {
        if (n->args.empty()) {
            emit(r + " = call noalias ptr @zelk_list_new()");
        } else {
            const std::string cap = genAs(n->args[0].get(), "i64");
            emit(r + " = call noalias ptr @zelk_list_with_cap(i64 " + cap + ")");
        }
        return r;
    }
    if (n->isArray) {
        const int64_t elem = t.elem ? typeSize(*t.elem) : 8;
        emit(r + " = " + collectedBlock(std::to_string(std::max<int64_t>(8, elem * n->arraySize))));
        return r;
    }
    if (t.kind == TypeKind::Map) {
        emit(r + " = call noalias ptr @zelk_map_new(i64 " + std::to_string(mapKeyKind(t)) + ")");
        return r;
    }
    if (!sema.classes.count(n->className)) {
        // new int(5): the value as the type, or the type's zero.
        if (n->args.empty()) return zeroOf(llvmType(t));
        return genAs(n->args[0].get(), llvmType(t));
    }
    return genNewObject(n);
}

std::string Irgen::genHirCellTag(const HirCellTag* c) {
    const HirExpr* x = c->operand.get();
    const std::string v = genAs(x, isPointerType(x->type) ? "ptr" : "i64");
    std::string addr = v;
    if (!isPointerType(x->type)) {
        addr = newTemp();
        emit(addr + " = inttoptr i64 " + v + " to ptr");
    }
    const std::string t = newTemp();
    emit(t + " = load i64, ptr " + addr + ", align 8");
    return convertValue(t, kindType(TypeKind::Int), "i64", llvmType(c->type));
}

std::string Irgen::genHirLoadAt(const HirLoadAt* l) {
    const HirExpr* x = l->operand.get();
    const std::string v = genAs(x, isPointerType(x->type) ? "ptr" : "i64");
    std::string base = v;
    if (!isPointerType(x->type)) {
        base = newTemp();
        emit(base + " = inttoptr i64 " + v + " to ptr");
    }
    const std::string a = newTemp();
    emit(a + " = getelementptr inbounds i8, ptr " + base + ", i64 " + std::to_string(l->offset));
    // A fixed array inside the block (a row of a 2-D array) is its address.
    if (l->type.kind == TypeKind::Array) return a;
    const std::string T = llvmType(l->type), L = memWordType(T);
    const std::string r = newTemp();
    emit(r + " = load " + L + ", ptr " + a + ", align 8");
    return convertValue(r, l->type, L, T);
}

std::string Irgen::genHirOptCtor(const HirOptCtor* o) {
    const int64_t tag = o->name == "Some" || o->name == "Err" ? 1 : 0;
    // A float payload is held at the precision of the cell's type.
    const TypeRef& slot = o->name == "Err" ? o->type.elem2 : o->type.elem;
    const bool narrowed = o->operand && slot && slot->kind == TypeKind::Float && o->operand->type.kind == TypeKind::Float;
    const Type* held = o->operand ? (narrowed ? slot.get() : &o->operand->type) : nullptr;
    const std::string T = held ? memWordType(llvmType(*held)) : "";
    const std::string v =
        held ? convertValue(genAs(o->operand.get(), llvmType(*held)), *held, llvmType(*held), T) : "";
    std::vector<BlockWord> words{{0, "i64", std::to_string(tag)}};
    if (o->operand) words.push_back({8, T, v});
    return newBlockWith(collectedBlock("16"), words);
}

} // namespace zelk
