// Local variable declarations: every local has an entry-block slot; lists,
// maps and tuples without an initialiser start as new empty containers, a
// fixed array as a zeroed block of its own, every other local as zero.
#include "irgen/irgen.h"

namespace zelk {

namespace {

// WebAssembly has no collector to free a block: its frames take arrays up
// to this size.
constexpr int64_t kWasmFrameArrayLimit = 1 << 20;

} // namespace

// The block of a fixed-array local, zeroed at each execution of its
// declaration: in the frame, or a block of the collector when larger than
// kFrameArrayLimit.
std::string Irgen::arrayBlock(const Type& t) {
    const int64_t size = std::max<int64_t>(8, typeSize(t));
    if (size > (wasmMode ? kWasmFrameArrayLimit : kFrameArrayLimit)) {
        const std::string r = newTemp();
        emit(r + " = " + collectedBlock(std::to_string(size)));
        return r;
    }
    const std::string block = newSlotName("a");
    allocas += "  " + block + " = alloca [" + std::to_string(size) + " x i8], align 8\n";
    emit("call void @llvm.memset.p0.i64(ptr " + block + ", i8 0, i64 " + std::to_string(size) + ", i1 false)");
    return block;
}

void Irgen::genHirVarDecl(const HirVarDecl* d) {
    if (!d) return;
    const HirExpr* init = d->init.get();
    const std::string ty = llvmType(d->type);
    // The initialiser runs before the slot is declared: `int x = x + 1`
    // reads the outer x.
    std::string value;
    switch (d->type.kind) {
    case TypeKind::Tuple:
        if (!init) {
            value = startBlock(d->type); // its elements at their starts
        } else {
            value = genAs(init, "ptr");
            if (init->kind != HirExprKind::TupleLit) {
                const std::string c = newTemp();
                emit(c + " = call ptr @zelk_tuple_clone(ptr " + value + ", i64 " + std::to_string(d->type.elems.size()) + ")");
                value = c;
            }
        }
        break;
    case TypeKind::Array: {
        // The source first: a block of the collector is young when it receives it.
        std::string src;
        std::vector<BlockWord> words;
        if (init && init->kind == HirExprKind::ArrayLit)
            arrayLitWords(0, static_cast<const HirArrayLit*>(init), d->type, words);
        else if (init)
            src = genAs(init, "ptr");
        value = arrayBlock(d->type);
        storeWords(value, words);
        if (!src.empty()) copyArray(value, src, d->type);
        if (!init || init->kind != HirExprKind::ArrayLit) structsOwn(value, d->type);
        break;
    }
    case TypeKind::List:
        if (init && init->kind == HirExprKind::ArrayLit) {
            value = genListFromLiteral(static_cast<const HirArrayLit*>(init), d->type);
        } else if (init) {
            value = genAs(init, "ptr");
        } else {
            value = newTemp();
            emit(value + " = call noalias ptr @zelk_list_new()");
        }
        break;
    case TypeKind::Map:
        if (init && init->kind != HirExprKind::ArrayLit && init->kind != HirExprKind::New) {
            value = genAs(init, "ptr");
        } else {
            value = newTemp();
            emit(value + " = call noalias ptr @zelk_map_new(i64 " + std::to_string(mapKeyKind(d->type)) + ")");
        }
        break;
    case TypeKind::Mutex:
    case TypeKind::Semaphore:
    case TypeKind::Event:
    case TypeKind::Barrier: value = init ? genAs(init, "ptr") : genSyncObject(d); break;
    case TypeKind::Class:
        // Without initialiser a class local is a new zeroed instance (none
        // for an interface); a struct initialiser is copied unless fresh.
        if (init) {
            value = genAs(init, "ptr");
            value = structHome(value, d->type, init);
        } else {
            value = isInterfaceType(d->type) ? "null" : genNewInstance(d->type.name);
        }
        break;
    default: value = init ? genAs(init, ty) : zeroOf(ty); break;
    }
    const std::string slot = ownContainer(d->name, d->type);
    emit("store " + ty + " " + value + ", " + ptrTo(ty) + " " + slot + ", align 8");
    dbgMirrorStore(d->name, value, ty, d->type);
}

// The slot of a local; for a list or map the function owns, a slot that
// starts null, whose previous list (of the last time the declaration ran)
// is freed before the new one goes in.
std::string Irgen::ownContainer(const std::string& name, const Type& t) {
    const std::string slot = emitAllocaSlot(name, t);
    const bool list = t.kind == TypeKind::List;
    if (!ownsContainers || (!list && t.kind != TypeKind::Map) || !containerOwnership.owns(name)) return slot;
    const char* free = list ? "zelk_list_free" : "zelk_map_free";
    allocas += "  store ptr null, ptr " + slot + ", align 8\n";
    const std::string previous = newTemp();
    emit(previous + " = load ptr, ptr " + slot + ", align 8");
    emit("call void @" + std::string(free) + "(ptr " + previous + ")");
    ownedContainers.push_back({slot, free});
    return slot;
}

// Before a return: the owned lists and maps go.
void Irgen::emitOwnedFrees() {
    for (auto it = ownedContainers.rbegin(); it != ownedContainers.rend(); ++it) {
        const std::string v = newTemp();
        emit(v + " = load ptr, ptr " + it->first + ", align 8");
        emit("call void @" + std::string(it->second) + "(ptr " + v + ")");
    }
}

} // namespace zelk
