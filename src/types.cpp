// Structural equality and storage sizes of the type model.
#include "types.h"

#include <limits>

namespace zelk {

namespace {

// Element types: absent equals only absent.
bool sameElem(const std::shared_ptr<Type>& a, const std::shared_ptr<Type>& b) {
    if (!a) return !b;
    if (!b) return false;
    return *a == *b;
}

// Order counts: elements are compared pairwise by position through Type::operator==, which calls
// back into this for nested tuples, classes and functions.
bool sameList(const std::vector<Type>& a, const std::vector<Type>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}

} // namespace

// Kind, bits and name must match for every kind, so a 32-bit and a 64-bit Int differ here. The
// switch then compares only the fields listed for that kind, recursing through sameElem and
// sameList; a new kind that carries further data needs its own case, or types differing only in
// that data compare equal.
bool Type::operator==(const Type& o) const {
    if (kind != o.kind || bits != o.bits || name != o.name) return false;
    switch (kind) {
    case TypeKind::Class:
        return sameList(args, o.args);
    case TypeKind::Array:
    case TypeKind::List:
        return count == o.count && sameElem(elem, o.elem);
    case TypeKind::Option:
    case TypeKind::Task:
    case TypeKind::Channel:
        return sameElem(elem, o.elem);
    case TypeKind::Map:
    case TypeKind::Result:
        return sameElem(elem, o.elem) && sameElem(elem2, o.elem2);
    case TypeKind::Tuple:
        return sameList(elems, o.elems);
    case TypeKind::Literal:
        return count == o.count;
    // Only the number of args has to match; their contents are not compared.
    case TypeKind::TypeParam:
        return args.size() == o.args.size();
    case TypeKind::Func:
        return sameElem(elem, o.elem) && sameList(args, o.args);
    case TypeKind::Void:
    case TypeKind::Int:
    case TypeKind::UInt:
    case TypeKind::Float:
    case TypeKind::Bool:
    case TypeKind::Char:
    case TypeKind::String:
    case TypeKind::Ptr:
    case TypeKind::Enum:
    case TypeKind::Module:
    case TypeKind::Mutex:
    case TypeKind::Semaphore:
    case TypeKind::Event:
    case TypeKind::Barrier:
    case TypeKind::Unresolved:
        return true;
    }
    return true; // a kind outside the enumeration compares by kind, bits and name
}

// The inner type is copied into a new shared object, so later assignments to the caller's value do
// not reach the result.
Type Type::makeOption(const Type& inner) {
    Type t;
    t.kind = TypeKind::Option;
    t.elem = std::make_shared<Type>(inner);
    return t;
}

Type Type::makeList(const Type& inner) {
    Type t;
    t.kind = TypeKind::List;
    t.elem = std::make_shared<Type>(inner);
    return t;
}

Type Type::makeTask(const Type& inner) {
    Type t;
    t.kind = TypeKind::Task;
    // A task without a result keeps elem null. sameElem treats null as equal only to null, so a
    // task whose elem holds Void would not equal this one.
    if (inner.kind != TypeKind::Void) t.elem = std::make_shared<Type>(inner);
    return t;
}

Type Type::makeClass(const std::string& name) {
    Type t;
    t.kind = TypeKind::Class;
    t.name = name;
    return t;
}

namespace {

// Sizes saturate at a bound far beyond any real object, so nested arrays
// can neither overflow nor wrap; the sign of a -1 length is kept.
constexpr int64_t kSizeBound = int64_t(1) << 62;

// Takes 128 bits because the product is formed before clamping: an element size of at most 2^62
// times a 32-bit count stays below 2^94.
int64_t clampSize(__int128 v) {
    if (v > kSizeBound) return kSizeBound;
    if (v < -kSizeBound) return -kSizeBound;
    return int64_t(v);
}

} // namespace

int64_t typeSize(const Type& t) {
    switch (t.kind) {
    case TypeKind::Array: {
        int64_t e = t.elem ? typeSize(*t.elem) : 8;
        // Three arrays of four 64-bit Ints give 4 * 8 = 32, then 32 * 3 = 96. A count of -1 over
        // 8-byte elements gives -8, which typeSizeFits rejects.
        return clampSize(__int128(e) * t.count);
    }
    case TypeKind::Tuple: {
        __int128 sum = 0;
        // No padding is added: a Bool and a 128-bit Int give 8 + 16 = 24.
        for (const Type& e : t.elems) sum += typeSize(e);
        return clampSize(sum);
    }
    case TypeKind::Int:
    case TypeKind::UInt:
    case TypeKind::Float:
        // Widths up to 64 take a full word; wider ones round up to whole bytes, so 65 bits give 72
        // / 8 = 9. Widening first keeps the + 7 from overflowing 32 bits.
        return t.bits > 64 ? (int64_t(t.bits) + 7) / 8 : 8;
    case TypeKind::Void:
    case TypeKind::Bool:
    case TypeKind::Char:
    case TypeKind::String:
    case TypeKind::Ptr:
    case TypeKind::Class:
    case TypeKind::Enum:
    case TypeKind::List:
    case TypeKind::Map:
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
    case TypeKind::Unresolved:
        return 8;
    }
    return 8; // a pointer-sized word
}

bool typeSizeFits(const Type& t) {
    int64_t s = typeSize(t);
    return s >= 0 && s <= std::numeric_limits<int32_t>::max();
}

const char* storagePolicyName(StoragePolicy p) {
    switch (p) {
    case StoragePolicy::Auto: return "auto";
    case StoragePolicy::Stack: return "stack";
    case StoragePolicy::Heap: return "heap";
    case StoragePolicy::Arena: return "arena";
    case StoragePolicy::Pool: return "pool";
    case StoragePolicy::Shared: return "shared";
    case StoragePolicy::ThreadLocal: return "threadlocal";
    }
    return "?";
}

// Reads only elem, the key type, and does not check that the kind is Map. A missing key type gives
// 0, the same as an Int key.
int mapKeyKind(const Type& mapType) {
    if (!mapType.elem) return 0;
    switch (mapType.elem->kind) {
    case TypeKind::String: return 1;
    case TypeKind::Bool: return 2;
    case TypeKind::Char: return 3;
    default: return 0;
    }
}

} // namespace zelk
