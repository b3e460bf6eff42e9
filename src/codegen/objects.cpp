// Class objects of the x64 generator: virtual tables and class descriptors
// (with the pointer bitmaps the collector scans by), creation with `new`,
// field set-up and release, allocation by storage policy, and the write
// barrier that every store of a reference into a collected block passes.
#include "codegen/codegen.h"

#include <algorithm>

namespace zelk {

bool Codegen::isGcPointer(const Type& t) {
    switch (t.kind) {
    case TypeKind::String:
    case TypeKind::Class:
    case TypeKind::Enum:
    case TypeKind::Array:
    case TypeKind::List:
    case TypeKind::Map:
    case TypeKind::Tuple:
    case TypeKind::Option:
    case TypeKind::Result:
    case TypeKind::Task:
    case TypeKind::Channel:
    case TypeKind::Func:
        return true;
    default:
        return false;
    }
}

// Aligned and never empty: a catch table tells classes apart by the
// address of their table, and a throw tags an object with it plus 1.
void Codegen::emitVirtualTable(const std::string& name) {
    emit(data, ".balign 8");
    emit(data, ".Lvt_" + name + ":");
    const int slots = static_cast<int>(semantic.slotMap.size());
    if (slots == 0) emit(data, "  .quad 0");
    for (int i = 0; i < slots; ++i) {
        // A generic method's template is never emitted: its copies are
        // called directly.
        FunctionDecl* f = semantic.findOverrideIn(name, i);
        emit(data, "  .quad " + (f && f->typeParams.empty() ? fnLabel(f) : std::string("0")));
    }
}

// The words of a class's objects that hold references (its bases' first):
// the bitmap the collector scans the class's objects by.
void markClassPointerWords(const Semantic& semantic, const std::string& name, std::vector<uint8_t>& bitmap,
                           int64_t words, int depth) {
    auto it = semantic.classes.find(name);
    if (it == semantic.classes.end() || depth > 64) return;
    if (!it->second.baseName.empty()) markClassPointerWords(semantic, it->second.baseName, bitmap, words, depth + 1);
    for (const auto& [field, info] : it->second.fields) {
        if (!Codegen::isGcPointer(info.type)) continue;
        const int64_t w = info.offset / 8;
        int64_t b = 1, stride = 1;
        if (info.type.kind == TypeKind::Array) {
            int64_t n = 1;
            const Type* t = &info.type;
            bool lengths = true;
            while (t->kind == TypeKind::Array && t->elem) {
                lengths = lengths && t->count >= 1;
                n *= std::max<int64_t>(t->count, 1);
                t = t->elem.get();
            }
            // A tuple element spans its inline size and holds its reference in its first word.
            const int64_t size = typeSize(*t);
            if (t->kind == TypeKind::Tuple) stride = size > 0 && size % 8 == 0 ? size / 8 : 0;
            if (lengths && n > 1 && Codegen::isGcPointer(*t) && stride > 0) b = n;
        }
        for (int64_t e = 0; e < b; ++e) {
            const int64_t k = w + e * stride;
            if (k >= words) break;
            bitmap[k / 8] |= static_cast<uint8_t>(1u << (k % 8));
        }
    }
}

void Codegen::markPointerWords(const std::string& name, std::vector<uint8_t>& bitmap, int64_t words, int depth) {
    markClassPointerWords(semantic, name, bitmap, words, depth);
}

// The runtime's table holds 255 descriptors; later classes get no id and
// are scanned whole.
void Codegen::emitClassDesc(const std::string& name, const ClassInfo& ci) {
    const int64_t size = ci.size;
    const int64_t words = (size + 7) / 8;
    const int64_t bytes = (words + 7) / 8;
    if (nextClassId > 255) return;
    std::vector<uint8_t> bitmap(static_cast<size_t>(bytes), 0);
    markPointerWords(name, bitmap, words, 0);
    const int id = nextClassId++;
    classIds[name] = id;
    emit(rdata, "zelk_class_desc_" + name + ":");
    emit(rdata, "  .quad " + std::to_string(size) + "  # size");
    emit(rdata, "  .quad " + std::to_string(bytes) + "  # bitmap bytes");
    if (size > 0) {
        std::string line = "  .byte ";
        for (size_t i = 0; i < bitmap.size(); ++i) line += (i ? ", " : "") + std::to_string(bitmap[i]);
        emit(rdata, line);
    }
    emit(rdata, "  .align 8");
    emit(classInit, "  # === class init " + name + " id=" + std::to_string(id) + " ===");
    emit(classInit, "  movq $" + std::to_string(size) + ", %rcx");
    emit(classInit, "  movq $" + std::to_string(bytes) + ", %rdx");
    emit(classInit, "  leaq zelk_class_desc_" + name + "+16(%rip), %r8");
    emit(classInit, "  subq $32, %rsp");
    emit(classInit, "  call zelk_set_class_desc");
    emit(classInit, "  addq $32, %rsp");
}

// ---- fields ------------------------------------------------------------------

// A class's fields, its base's first, each class's in name order.
void Codegen::collectFields(const std::string& cls, std::vector<std::pair<Type, int32_t>>& out, int depth) const {
    auto it = semantic.classes.find(cls);
    if (it == semantic.classes.end() || depth > 64) return;
    if (!it->second.baseName.empty()) collectFields(it->second.baseName, out, depth + 1);
    for (const auto& [name, info] : it->second.fields) out.push_back({info.type, info.offset});
}

void Codegen::genInitClassFields(const std::string& cls) {
    if (!semantic.classes.count(cls)) return;
    std::vector<std::pair<Type, int32_t>> fields;
    collectFields(cls, fields, 0);
    // Lists, maps, structs and cells start filled; a class of other fields needs no slot.
    const bool any = std::any_of(fields.begin(), fields.end(), [this](const auto& f) {
        const TypeKind k = f.first.kind;
        return k == TypeKind::List || k == TypeKind::Map || semantic.startBlock(f.first);
    });
    if (!any) return;
    const int t = newSlot();
    emit("movq %r10, " + slotRef(t));
    for (const auto& [type, offset] : fields) {
        if (isStructType(type)) {
            // A struct field starts as a zeroed struct, as a declared local does.
            genNewInstance(type.name, StoragePolicy::Heap);
        } else if (type.kind == TypeKind::List) {
            emitRuntimeCall("zelk_list_new");
        } else if (type.kind == TypeKind::Map) {
            emit("movq $" + std::to_string(mapKeyKind(type)) + ", %rcx");
            emitRuntimeCall("zelk_map_new");
        } else {
            // A cell field, or a fixed array of structs or cells: zeroed
            // blocks (Semantic::startBlock), as a declared local starts with.
            const int64_t at = offset;
            genStructsOwn(type, [&] {
                emit("movq " + slotRef(t) + ", %rax");
                emit("addq $" + std::to_string(at) + ", %rax");
            });
            continue;
        }
        emit("movq " + slotRef(t) + ", %r10");
        emit("movq %rax, " + std::to_string(offset) + "(%r10)");
        if (isStructType(type)) {
            // Collected blocks: the object may come from a pool or an arena,
            // without a collector header, so the barrier that takes any address.
            emit("leaq " + std::to_string(offset) + "(%r10), %rcx");
            emit("movq %rax, %rdx");
            emitAddressBarrier();
        }
    }
    emit("movq " + slotRef(t) + ", %r10");
}

void Codegen::genClassDestructor(const std::string& cls) {
    if (!semantic.classes.count(cls)) return;
    std::vector<std::pair<Type, int32_t>> fields;
    collectFields(cls, fields, 0);
    for (const auto& [type, offset] : fields) {
        const bool isList = type.kind == TypeKind::List;
        if (!isList && type.kind != TypeKind::Map) continue;
        emitFreeUnlessNull(std::to_string(offset) + "(%r12)", isList ? "zelk_list_free" : "zelk_map_free",
                           isList ? "class_dtor_list_skip" : "class_dtor_map_skip");
    }
}

void Codegen::genPolicyAlloc(StoragePolicy policy, int64_t size) {
    switch (policy) {
    case StoragePolicy::Pool:
        emit("movq $" + std::to_string(size) + ", %rcx");
        emitRuntimeCall("zelk_pool_alloc");
        return;
    case StoragePolicy::Shared:
        emit("movq $" + std::to_string(size) + ", %rcx");
        emitRuntimeCall("zelk_shared_alloc");
        return;
    case StoragePolicy::Arena:
        if (arenaSlot < 0) arenaSlot = newSlot();
        emit("leaq " + slotRefMem(arenaSlot) + ", %rcx");
        emit("movq $" + std::to_string(size) + ", %rdx");
        emitRuntimeCall("zelk_arena_alloc");
        return;
    case StoragePolicy::Auto:
    case StoragePolicy::Stack:
    case StoragePolicy::Heap:
    case StoragePolicy::ThreadLocal:
        genCellAlloc(size);
        return;
    }
}

// Cells, closures, environments and boxes: zeroed blocks, every word
// scanned, that the collector frees once nothing reaches them.
void Codegen::genCellAlloc(int64_t bytes) {
    emit("movq $" + std::to_string(bytes) + ", %rcx");
    emit("xorl %edx, %edx");
    emitRuntimeCall("zelk_gc_alloc");
}

// ---- the write barrier ---------------------------------------------------------

// After a reference was stored at byte `offset` of the object whose address
// is in %rax: a young object, or one already remembered, needs nothing; for
// an old one the runtime is told the address stored at (a large old object
// is never marked remembered, and is remembered by that address's card).
// %rax survives; the other caller-saved registers do not.
void Codegen::emitObjectBarrier(int64_t offset) {
    const std::string skip = ".Lwb_skip_" + std::to_string(wb_counter_hir++);
    emit("movq -8(%rax), %rcx");
    emit("bt $32, %rcx");
    emit("jnc " + skip);
    emit("bt $36, %rcx");
    emit("jc " + skip);
    emit("pushq %rax");
    emit("subq $8, %rsp");
    emit("leaq " + std::to_string(offset) + "(%rax), %rcx");
    emit("xorl %edx, %edx");
    emitRuntimeCall("zelk_write_barrier");
    emit("addq $8, %rsp");
    emit("popq %rax");
    emit(skip + ":");
}

// After a reference was stored at the address in %rcx with the value in
// %rdx, wherever the block lies (an element, a field's inline array, a box).
void Codegen::emitAddressBarrier() {
    emitRuntimeCall("zelk_write_barrier");
}

// After references were copied to the %rdx bytes from the address in %rcx.
void Codegen::emitRangeBarrier() {
    emitRuntimeCall("zelk_write_barrier_range");
}

// ---- new -----------------------------------------------------------------------

// new T[length]: a zeroed block of the array type `t`.
void Codegen::emitNewFixedArray(const Type& t, int64_t length) {
    const int64_t elem = t.elem ? typeSize(*t.elem) : 4;
    emit("movq $" + std::to_string(std::max<int64_t>(8, elem * length)) + ", %rcx");
    emitRuntimeCall("zelk_shared_alloc");
}

void Codegen::genHirNew(HirNew* n) {
    const Type& t = n->type;
    if (n->isChannel) {
        emitLoadWord(n->capacity, "%rcx");
        emitRuntimeCall("zelk_channel_new");
        return;
    }
    if (n->isList) {
        if (n->args.empty()) {
            emitRuntimeCall("zelk_list_new");
        } else {
            genHirExpr(n->args[0].get());
            emit("movq %rax, %rcx");
            emitRuntimeCall("zelk_list_with_cap");
        }
        return;
    }
    if (n->isArray) {
        emitNewFixedArray(t, n->arraySize);
        return;
    }
    if (t.kind == TypeKind::Map) {
        emit("movq $" + std::to_string(mapKeyKind(t)) + ", %rcx");
        emitRuntimeCall("zelk_map_new");
        return;
    }
    auto ci = semantic.classes.find(n->className);
    if (ci == semantic.classes.end()) {
        // new int(5): the value as the type, or the type's zero.
        if (n->args.empty()) {
            emitZeroOf(t);
            return;
        }
        genHirExpr(n->args[0].get());
        if (isFloat(t)) emitToFloat(n->args[0]->type, t);
        return;
    }
    genNewObject(n, ci->second);
}

void Codegen::genNewObject(HirNew* n, const ClassInfo& ci) {
    FunctionDecl* ctor = n->constructor;
    emitNewObject(n->className, ci, ctor, ctor, n->args.size(),
                  [&](size_t k, const Param* p) {
                      HirExpr* a = n->args[k].get();
                      if (p && (p->isRef || p->isOut || p->isIn)) {
                          genHirArgAddress(a, p->isIn);
                          return false;
                      }
                      genHirExpr(a);
                      const Type& pt = p ? p->type : a->type;
                      if (p) genStructHome(pt, a);
                      if (isFloat(pt)) emitToFloat(a->type, pt);
                      return isFloat(pt);
                  });
}

// A new instance of `cls`: its storage from the collector, its table, its
// list and map fields made before the constructor runs with the `count`
// arguments `genArg` leaves (as in emitProgramCall; `params` gives their
// parameters, named arguments standing in their order). The instance is
// left in %rax.
void Codegen::emitNewObject(const std::string& cls, const ClassInfo& ci, FunctionDecl* params, FunctionDecl* ctor,
                            size_t count, const std::function<bool(size_t, const Param*)>& genArg) {
    const bool bare = !ctor && count == 0; // nothing to pass: no argument area
    const int64_t area = (static_cast<int64_t>(std::max<size_t>(count, 3)) * 8 + 23) / 16 * 16 + 16;
    if (!bare) emit("subq $" + std::to_string(area) + ", %rsp");
    const std::string size = std::to_string(classSize(cls));
    auto id = classIds.find(cls);
    emit("movq $" + size + ", %rcx");
    if (id != classIds.end()) {
        emit("movq $" + std::to_string(id->second) + ", %rdx");
        emitRuntimeCall("zelk_shared_alloc_typed");
    } else {
        emitRuntimeCall("zelk_shared_alloc");
    }
    if (ci.hasVirtuals) {
        emit("leaq .Lvt_" + cls + "(%rip), %r10");
        emit("movq %r10, (%rax)");
    }
    // Lists and maps of the fields exist before the constructor runs.
    emit("movq %rax, %r10");
    genInitClassFields(cls);
    if (bare) {
        emit("movq %r10, %rax");
        return;
    }
    emit("movq %r10, 0(%rsp)");
    auto paramOf = [&](size_t k) -> const Param* {
        if (!params || k >= params->params.size()) return nullptr;
        return params->params[k].get();
    };
    // The instance and the references among the arguments wait for the
    // later arguments in held slots too, as in emitProgramCall.
    int held = 0;
    if (count > 0) emitHold("%r10", held);
    std::vector<bool> inXmm(count, false);
    for (size_t k = 0; k < count; ++k) {
        const Param* p = paramOf(k);
        inXmm[k] = genArg(k, p);
        emit((inXmm[k] ? "movsd %xmm0, " : "movq %rax, ") + std::to_string(8 + 8 * k) + "(%rsp)");
        if (!inXmm[k] && k + 1 < count && (!p || argMayReference(p))) emitHold("%rax", held);
    }
    emit("movq 0(%rsp), %rcx");
    emitAreaArgRegisters(1, inXmm);
    if (ctor) emit("call " + fnLabel(ctor));
    emit("movq 0(%rsp), %rax");
    emit("addq $" + std::to_string(area) + ", %rsp");
    releaseHeld(held);
}

// The word a ref, out or in parameter receives: the argument's address, or
// for an `in` argument that has none, the address of a slot holding it; a
// fixed array's value is already its address.
void Codegen::genHirArgAddress(HirExpr* a, bool isIn) {
    Local* l = localOfVar(a);
    const bool inRegister = l && slotRegs.count(l->slot);
    if (!isIn || (hirIsAddressable(a) && !inRegister)) {
        genHirAddr(a);
        return;
    }
    genHirExpr(a);
    if (a->type.kind != TypeKind::Array) emitValueAddress(a->type);
}

// The value in %rax or %xmm0 stored in a slot of its own, whose address is
// left in %rax.
void Codegen::emitValueAddress(const Type& t) {
    const int s = newSlot();
    emit((isFloat(t) ? "movsd %xmm0, " : "movq %rax, ") + slotRefMem(s));
    emit("leaq " + slotRefMem(s) + ", %rax");
}

} // namespace zelk
