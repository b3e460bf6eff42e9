// Class objects: virtual tables and class descriptors (the pointer bitmaps
// the collector scans objects by), creation with `new` and of a class local
// without initialiser, fields of `this` and of other objects, properties,
// and calls of methods, direct or through the virtual table. Objects come
// from the collector, as on x64; struct values are copied.
#include "codegen/codegen.h"
#include "irgen/irgen.h"

namespace zelk {

namespace {

// A global name in the module: quoted, since class names may hold any
// character of a generic instance.
std::string quotedGlobal(const std::string& prefix, const std::string& name) {
    return "@\"" + Irgen::irEscaped(prefix + name) + "\"";
}

} // namespace

int64_t Irgen::classSize(const std::string& cls) const {
    auto it = sema.classes.find(cls);
    return it == sema.classes.end() ? 8 : it->second.size;
}

// Descriptors in the runtime's table (255 at most; later classes have no
// id and are scanned whole), registered by `main` before Main runs.
void Irgen::writeClassDescriptors() {
    int nextId = 1;
    for (const auto& [name, ci] : sema.classes) {
        if (ci.isGeneric || (ci.decl && ci.decl->isInterface)) continue;
        if (ci.fields.empty() && ci.baseName.empty()) continue;
        if (nextId > 255) break;
        const int64_t words = (ci.size + 7) / 8;
        const int64_t bytes = (words + 7) / 8;
        std::vector<uint8_t> bitmap(static_cast<size_t>(bytes), 0);
        markClassPointerWords(sema, name, bitmap, words, 0);
        classIds[name] = nextId++;
        const std::string g = quotedGlobal(".cd.", name);
        std::string init;
        for (size_t i = 0; i < bitmap.size(); ++i) init += (i ? ", i8 " : "i8 ") + std::to_string(bitmap[i]);
        globalsText += g + " = private constant [" + std::to_string(bitmap.size()) + " x i8] [" + init + "], align 8\n";
        classDescInit += "  call i32 @zelk_set_class_desc(i32 " + std::to_string(ci.size) + ", i32 " +
                         std::to_string(bytes) + ", ptr " + g + ")\n";
    }
}

// Written after every body: an entry whose method was never defined is null.
std::string Irgen::virtualTables() const {
    std::string text;
    const int slots = static_cast<int>(sema.slotMap.size());
    for (const auto& [name, ci] : sema.classes) {
        if (!ci.hasVirtuals || ci.isGeneric || (ci.decl && ci.decl->isInterface)) continue;
        std::string entries;
        for (int i = 0; i < slots; ++i) {
            FunctionDecl* f = sema.findOverrideIn(name, i);
            auto label = f ? fnLabels.find(f) : fnLabels.end();
            const bool defined = label != fnLabels.end() && definedFns.count(label->second);
            entries += (i ? ", ptr " : "ptr ") + (defined ? label->second : std::string("null"));
        }
        text += quotedGlobal(".vt.", name) + " = private constant [" + std::to_string(std::max(slots, 1)) +
                " x ptr] [" + (slots ? entries : "ptr null") + "], align 8\n";
    }
    return text;
}

void Irgen::collectFields(const std::string& cls, std::vector<std::pair<Type, int32_t>>& fields, int depth) const {
    auto it = sema.classes.find(cls);
    if (it == sema.classes.end() || depth > 64) return;
    if (!it->second.baseName.empty()) collectFields(it->second.baseName, fields, depth + 1);
    for (const auto& [name, info] : it->second.fields) fields.push_back({info.type, info.offset});
}

// A zeroed collected object of the class with its virtual table, its list
// and map fields, and its struct and cell fields at their starts: what the
// constructor finds.
std::string Irgen::genNewInstance(const std::string& cls) {
    const std::string o = newTemp();
    const std::string size = std::to_string(classSize(cls));
    // Reachability alone keeps an object (reference count 0): generated code
    // registers no roots, the collector finds the references on the stacks.
    auto id = classIds.find(cls);
    if (wasmMode || id == classIds.end())
        emit(o + " = " + collectedBlock(size));
    else
        emit(o + " = call noalias ptr @zelk_gc_alloc(i64 " + size + ", i32 " + std::to_string(id->second) + ")");
    auto ci = sema.classes.find(cls);
    if (ci == sema.classes.end()) return o;
    if (ci->second.hasVirtuals) emit("store ptr " + quotedGlobal(".vt.", cls) + ", ptr " + o + ", align 8");
    std::vector<std::pair<Type, int32_t>> fields;
    collectFields(cls, fields, 0);
    for (const auto& [type, offset] : fields) {
        std::string v;
        const bool structField = isStructType(type);
        if (structField) {
            // A struct field starts as a zeroed struct, as a declared local does.
            v = genNewInstance(type.name);
        } else if (type.kind == TypeKind::List) {
            v = newTemp();
            emit(v + " = call noalias ptr @zelk_list_new()");
        } else if (type.kind == TypeKind::Map) {
            v = newTemp();
            emit(v + " = call noalias ptr @zelk_map_new(i64 " + std::to_string(mapKeyKind(type)) + ")");
        } else if (type.kind != TypeKind::Array && sema.startCellBytes(type) > 0) {
            // A cell field starts as a declared local does.
            v = startBlock(type);
        } else {
            // A fixed array of structs or cells: zeroed blocks, as in a local array.
            structsOwn(fieldAddress(o, offset), type);
            continue;
        }
        const std::string a = newTemp();
        emit(a + " = getelementptr inbounds i8, ptr " + o + ", i64 " + std::to_string(offset));
        emit("store ptr " + v + ", ptr " + a + ", align 8");
        if (structField) storeBarrier(type, a, v);
        else if (!wasmMode && type.kind != TypeKind::List && type.kind != TypeKind::Map)
            emit("call void @zelk_write_barrier(ptr " + a + ", ptr " + v + ")");
    }
    return o;
}

std::string Irgen::genNewObject(const HirNew* n) {
    const std::string o = genNewInstance(n->className);
    if (!n->constructor) return o;
    std::vector<const HirExpr*> args;
    for (const HirExprPtr& a : n->args) args.push_back(a.get());
    genProgramCall(n->constructor, o, nullptr, true, args);
    return o;
}

// A struct that holds structs or cells is copied by its shape, so the copy
// holds copies of them.
std::string Irgen::structCopy(const std::string& v, const Type& t) {
    const std::string r = newTemp();
    if (sema.startWords(t).empty())
        emit(r + " = call ptr @zelk_struct_copy(ptr " + v + ", i64 " + std::to_string(classSize(t.name)) + ")");
    else
        emit(r + " = call ptr @zelk_struct_copy_deep(ptr " + v + ", ptr " + blockShape(t) + ")");
    return r;
}

void Irgen::structsOwn(const std::string& address, const Type& t) {
    int64_t count = 1;
    const Type* b = sema.startBlock(t, &count);
    if (!b) return;
    emit("call void @zelk_structs_own(ptr " + address + ", i64 " + std::to_string(count) + ", ptr " +
         blockShape(*b) + ")");
}

// A cell whose words hold no blocks is a zeroed block of its own.
std::string Irgen::startBlock(const Type& block) {
    const std::string r = newTemp();
    if (!sema.isStructType(block) && sema.startWords(block).empty())
        emit(r + " = " + collectedBlock(std::to_string(sema.startCellBytes(block))));
    else
        emit(r + " = call ptr @zelk_struct_copy_deep(ptr null, ptr " + blockShape(block) + ")");
    return r;
}

// The shape zelk_struct_copy_deep copies or makes a block by: its size (a
// cell's negated, then its width as an array element), the number of
// entries and per entry {offset, count, element's shape}. Written on first
// use, with the shapes it names.
std::string Irgen::blockShape(const Type& block) {
    for (const auto& [type, name] : blockShapes)
        if (type == block) return name;
    const std::string g = quotedGlobal(".shape.", std::to_string(blockShapes.size()));
    blockShapes.emplace_back(block, g);
    const std::vector<StartWords> held = sema.startWords(block);
    const bool cell = !sema.isStructType(block);
    std::string types = cell ? "i64, i64, i64" : "i64, i64";
    std::string words = cell ? "i64 " + std::to_string(-sema.startCellBytes(block)) + ", i64 " +
                                   std::to_string(typeSize(block))
                             : "i64 " + std::to_string(classSize(block.name));
    words += ", i64 " + std::to_string(held.size());
    for (const StartWords& h : held) {
        types += ", i64, i64, ptr";
        words += ", i64 " + std::to_string(h.offset) + ", i64 " + std::to_string(h.count) + ", ptr " +
                 blockShape(h.block);
    }
    globalsText += g + " = private constant <{ " + types + " }> <{ " + words + " }>, align 8\n";
    return g;
}

bool Irgen::hasLocal(const std::string& name) const {
    auto it = localSlots.find(name);
    return it != localSlots.end() && !it->second.empty();
}

std::string Irgen::thisValue() {
    if (!hasLocal("this")) return "null";
    const std::string slot = findLocalSlot("this");
    const std::string r = newTemp();
    emit(r + " = load ptr, ptr " + slot + ", align 8");
    return r;
}

std::string Irgen::fieldAddress(const std::string& object, int64_t offset) {
    const std::string a = newTemp();
    emit(a + " = getelementptr inbounds i8, ptr " + object + ", i64 " + std::to_string(offset));
    return a;
}

// A field's value: an inline array field gives its address.
std::string Irgen::loadField(const std::string& address, const Type& t) {
    if (t.kind == TypeKind::Array) return address;
    const std::string T = llvmType(t), r = newTemp();
    emit(r + " = load " + T + ", ptr " + address + ", align 8");
    return r;
}

// A field store: a reference stored into an old object that is not yet
// remembered is announced to the collector with the address stored at, as
// on x64 (header word: bit 32 old, bit 36 remembered, never set on a large
// object, which is remembered by the card of that address).
void Irgen::storeField(const std::string& object, int64_t offset, const Type& t, const std::string& value) {
    const std::string address = fieldAddress(object, offset);
    emit("store " + llvmType(t) + " " + value + ", ptr " + address + ", align 8");
    if (wasmMode || !mayHoldCollected(t) || t.kind == TypeKind::Array) return;
    const std::string h = newTemp(), w = newTemp(), m = newTemp(), old = newTemp();
    const std::string slow = newLabel("wb.slow"), done = newLabel("wb.done");
    emit(h + " = getelementptr i8, ptr " + object + ", i64 -8");
    emit(w + " = load i64, ptr " + h + ", align 8");
    emit(m + " = and i64 " + w + ", " + std::to_string((int64_t{1} << 32) | (int64_t{1} << 36)));
    emit(old + " = icmp eq i64 " + m + ", " + std::to_string(int64_t{1} << 32));
    emit("br i1 " + old + ", label %" + slow + ", label %" + done);
    emitLabel(slow);
    emit("call void @zelk_write_barrier(ptr " + address + ", ptr null)");
    emit("br label %" + done);
    emitLabel(done);
}

// The argument operand of parameter p (null when the call passes more
// arguments than the callee declares).
std::string Irgen::argumentOperand(const Param* p, const HirExpr* a) {
    if (p && (p->isRef || p->isOut || p->isIn)) return "ptr " + argAddress(a, p->type);
    const Type& pt = p ? p->type : a->type;
    const std::string t = llvmType(pt);
    std::string v = genAs(a, t);
    if (p) v = structHome(v, pt, a);
    return t + " " + v;
}

// A call of a program function with the receiver's value `self` (empty
// when the callee takes none). A receiver of `receiverType` dispatches
// through the object's virtual table unless `direct`.
std::string Irgen::genProgramCall(const FunctionDecl* d, const std::string& self, const Type* receiverType, bool direct,
                                  const std::vector<const HirExpr*>& args) {
    std::vector<std::string> operands;
    for (size_t i = 0; i < args.size(); ++i)
        operands.push_back(argumentOperand(i < d->params.size() ? d->params[i].get() : nullptr, args[i]));
    const std::string r = emitProgramCall(d, self, receiverType, direct, operands);
    for (size_t i = 0; i < args.size() && i < d->params.size(); ++i) dbgMirrorByRef(d->params[i].get(), args[i]);
    return r;
}

// Unoptimised code keeps every value it holds across a call or a block in a
// frame slot of its own, written only where the value is made; until then
// the slot holds what an earlier call at that depth left, and the
// conservative stack scan keeps what it names alive. The words below the
// stack pointer, where the callee's frame will lie, are cleared before each
// call of a program function, so a frame of up to kClearedCalleeBytes
// starts empty.
static constexpr int kClearedCalleeBytes = 128;

bool Irgen::needsCalleeFrameClear(int optLevel, const std::string& target) {
#if defined(__x86_64__)
    const bool host = true;
#else
    const bool host = false;
#endif
    return optLevel == 0 && (target.empty() ? host : target.starts_with("x86_64"));
}

void Irgen::emitCalleeFrameClear() {
    if (!clearCalleeFrames) return;
    std::string text = "xorl %eax, %eax";
    for (int off = 8; off <= kClearedCalleeBytes; off += 8) text += "\\0Amovq %rax, -" + std::to_string(off) + "(%rsp)";
    emit("call void asm sideeffect \"" + text + "\", \"~{rax},~{flags}\"()");
}

// The code a call of `d` on `self` (of `receiverType`) enters: the entry of
// the receiver's virtual table where the method dispatches, else `d`
// itself; `direct` for a call through `base`. An async method's entry is
// its task function.
std::string Irgen::methodEntry(const FunctionDecl* d, const std::string& self, const Type* receiverType,
                               bool direct) {
    const bool object = !self.empty() && self != "null";
    const int slot = receiverType && !direct && object ? virtualSlotOf(d, *receiverType) : -1;
    if (slot < 0) return fnLabel(d);
    const std::string vt = newTemp(), entry = newTemp(), fp = newTemp();
    emit(vt + " = load ptr, ptr " + self + ", align 8");
    emit(entry + " = getelementptr inbounds ptr, ptr " + vt + ", i64 " + std::to_string(slot));
    emit(fp + " = load ptr, ptr " + entry + ", align 8");
    return fp;
}

// The call itself, its arguments made: each "T v" of `args` in order.
std::string Irgen::emitProgramCall(const FunctionDecl* d, const std::string& self, const Type* receiverType,
                                   bool direct, const std::vector<std::string>& args) {
    std::string operands;
    if (!self.empty()) operands = "ptr " + self;
    for (const std::string& op : args) operands += (operands.empty() ? "" : ", ") + op;
    const std::string rt = d->isConstructor ? "void" : llvmType(d->returnType);
    const std::string callee = methodEntry(d, self, receiverType, direct);
    emitCalleeFrameClear();
    if (rt == "void") {
        emit("call void " + callee + "(" + operands + ")");
        emitWasmExcGuard();
        return "";
    }
    const std::string r = newTemp();
    emit(r + " = call " + rt + " " + callee + "(" + operands + ")");
    emitWasmExcGuard();
    return r;
}

// A property read: the getter of `object`, or of `this` when object is null,
// through the virtual table when a derived class redeclares the property.
std::string Irgen::genPropertyGet(const FunctionDecl* getter, const HirExpr* object, const Type& resultType) {
    std::string self;
    if (!getter->isStatic) self = object ? genAs(object, "ptr") : thisValue();
    const Type own = Type::makeClass(getter->className);
    const std::string r = genProgramCall(getter, self, object ? &object->type : &own, false, {});
    const std::string rt = llvmType(getter->returnType);
    if (rt == "void") return convertValue("0", kindType(TypeKind::Int), "i64", llvmType(resultType));
    return convertValue(r, getter->returnType, rt, llvmType(resultType));
}

std::string Irgen::genPropertySet(const HirAssign* a) {
    const HirExpr* target = a->target.get();
    const FunctionDecl* setter = nullptr;
    const HirExpr* object = nullptr;
    if (target->kind == HirExprKind::Var) {
        setter = static_cast<const HirVar*>(target)->setter;
    } else {
        setter = static_cast<const HirMember*>(target)->setter;
        object = static_cast<const HirMember*>(target)->object.get();
    }
    if (setter) {
        std::string self;
        if (!setter->isStatic) self = object ? genAs(object, "ptr") : thisValue();
        const Type own = Type::makeClass(setter->className);
        genProgramCall(setter, self, object ? &object->type : &own, false, {a->value.get()});
    }
    // The assignment's value is not kept: the setter decides what is stored.
    const std::string rt = llvmType(a->type.kind == TypeKind::Unresolved ? target->type : a->type);
    return rt == "void" ? "" : convertValue("0", kindType(TypeKind::Int), "i64", rt);
}

} // namespace zelk
