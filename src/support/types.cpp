// Structural equality and storage sizes of the type model.
#include "support/types.h"

#include <limits>
#include <mutex>
#include <unordered_set>

namespace zelk {

namespace {

// Element types: absent equals only absent.
bool sameElem(const TypeRef& a, const TypeRef& b) {
    if (!a) return !b;
    if (!b) return false;
    return *a == *b;
}

// Order matters: the elements are compared pairwise by Type's own ==, so nested types are walked
// recursively. The size check comes first and keeps b[i] in range.
bool sameList(const TypeList& a, const TypeList& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}

} // namespace

TypeList::TypeList(std::initializer_list<Type> ts) {
    // An empty list is held as a null v_, so it costs no allocation.
    if (ts.size() != 0) v_ = new std::vector<Type>(ts);
}
TypeList::TypeList(const std::vector<Type>& v) {
    if (!v.empty()) v_ = new std::vector<Type>(v);
}
TypeList::TypeList(std::vector<Type>&& v) {
    if (!v.empty()) v_ = new std::vector<Type>(std::move(v));
}
TypeList::TypeList(const TypeList& o) {
    // Testing o.empty() rather than o.v_ means a source whose vector was allocated but is now
    // empty is copied as null.
    if (!o.empty()) v_ = new std::vector<Type>(*o.v_);
}
TypeList& TypeList::operator=(const TypeList& o) {
    if (this != &o) *this = o.vec();
    return *this;
}
TypeList& TypeList::operator=(TypeList&& o) noexcept {
    // The old contents move into o and are freed when o is destroyed or cleared.
    std::swap(v_, o.v_);
    return *this;
}
TypeList& TypeList::operator=(const std::vector<Type>& v) {
    // An empty source frees the vector; otherwise an existing vector is reused, so its capacity
    // may serve again.
    if (v.empty()) clear();
    else if (v_) *v_ = v;
    else v_ = new std::vector<Type>(v);
    return *this;
}
TypeList& TypeList::operator=(std::vector<Type>&& v) {
    if (v.empty()) clear();
    else if (v_) *v_ = std::move(v);
    else v_ = new std::vector<Type>(std::move(v));
    return *this;
}
TypeList& TypeList::operator=(std::initializer_list<Type> ts) { return *this = std::vector<Type>(ts); }
TypeList::~TypeList() { delete v_; }

// Gives the mutating methods a real vector, creating it when the list was still null.
std::vector<Type>& TypeList::own() {
    if (!v_) v_ = new std::vector<Type>();
    return *v_;
}
const std::vector<Type>& TypeList::empty_() {
    static const std::vector<Type> none;
    return none;
}
void TypeList::push_back(const Type& t) { own().push_back(t); }
void TypeList::push_back(Type&& t) { own().push_back(std::move(t)); }
void TypeList::clear() {
    delete v_;
    v_ = nullptr;
}
Type* TypeList::insert(const Type* at, const Type& t) {
    // The position is turned into an index before own() may create the vector and the insertion
    // may reallocate it. Pointers into the list taken earlier must not be used afterwards; the
    // returned one points to the new element.
    const size_t i = static_cast<size_t>(at - begin());
    std::vector<Type>& v = own();
    return &*v.insert(v.begin() + static_cast<std::ptrdiff_t>(i), t);
}
// Needs an `at` that points to an element, since v_ is dereferenced unchecked. Going through
// data() plus an index also works for the last element: erasing index 2 of 3 returns data() + 2,
// the new end. Erasing the only element leaves an empty vector allocated, not null.
Type* TypeList::erase(const Type* at) {
    const auto i = static_cast<std::ptrdiff_t>(at - begin());
    return v_->data() + (v_->erase(v_->begin() + i) - v_->begin());
}

// Never freed: names live as long as any type may hold them.
const std::string* Name::intern(std::string_view s) {
    if (s.empty()) return nullptr;
    static std::mutex lock;
    // Elements of an unordered_set keep their address when it rehashes, so the pointers handed out
    // stay valid while other names are added.
    static auto* names = new std::unordered_set<std::string>();
    std::lock_guard<std::mutex> hold(lock);
    // A text already present is not added again; its existing address is returned, so equal texts
    // share one pointer.
    return &*names->emplace(s).first;
}

const std::string& Name::none() {
    static const std::string empty;
    return empty;
}

const std::string& RareString::str() const {
    static const std::string none;
    return s_ ? *s_ : none;
}

// Kind, bits and name must match for every kind; the switch then compares only the further fields
// that matter for that kind.
bool Type::operator==(const Type& o) const {
    if (kind != o.kind || bits != o.bits || !(name == o.name)) return false;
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
    // Only the number of args counts here, not what they are.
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

Type Type::makeOption(const Type& inner) {
    Type t;
    t.kind = TypeKind::Option;
    t.elem = makeTypeRef(inner);
    return t;
}

Type Type::makeList(const Type& inner) {
    Type t;
    t.kind = TypeKind::List;
    t.elem = makeTypeRef(inner);
    return t;
}

Type Type::makeTask(const Type& inner) {
    Type t;
    t.kind = TypeKind::Task;
    // A task without a result keeps elem null, and sameElem then matches it only with another task
    // whose elem is null.
    if (inner.kind != TypeKind::Void) t.elem = makeTypeRef(inner);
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

// Takes the 128-bit result so that the clamp happens before narrowing. An array of 2^61 eight-byte
// elements gives 2^64 and is cut to 2^62; an array of three of those is again cut to 2^62.
int64_t clampSize(__int128 v) {
    if (v > kSizeBound) return kSizeBound;
    if (v < -kSizeBound) return -kSizeBound;
    return int64_t(v);
}

} // namespace

// Size in bytes, computed recursively for arrays and tuples; kinds without a case of their own
// take one 8-byte word.
int64_t typeSize(const Type& t) {
    switch (t.kind) {
    case TypeKind::Array: {
        // An array with no element type counts 8 bytes per element. A count of -1 then gives -8,
        // which typeSizeFits refuses.
        int64_t e = t.elem ? typeSize(*t.elem) : 8;
        return clampSize(__int128(e) * t.count);
    }
    case TypeKind::Tuple: {
        // Each member is already clamped, so the sum is built in 128 bits and clamped once at the
        // end. No padding is added between members.
        __int128 sum = 0;
        for (const Type& e : t.elems) sum += typeSize(e);
        return clampSize(sum);
    }
    case TypeKind::Int:
    case TypeKind::UInt:
    case TypeKind::Float:
        // Widths up to 64 take a full word; wider ones round up to whole bytes, so 128 bits give
        // 16 and 65 bits give 9.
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

int floatPrecision(const Type& t) {
    if (t.kind != TypeKind::Float) return 64;
    // Any width other than 16 or 32 is treated as 64.
    return t.bits == 16 || t.bits == 32 ? t.bits : 64;
}

// Rounds by converting to the narrower format and back: 2049 at 16 bits becomes 2048, as that
// format has 11 significant bits. Other values of bits leave v unchanged.
double roundToPrecision(double v, int bits) {
    if (bits == 16) return static_cast<double>(static_cast<_Float16>(v));
    if (bits == 32) return static_cast<double>(static_cast<float>(v));
    return v;
}

bool typeSizeFits(const Type& t) {
    int64_t s = typeSize(t);
    // The limit is 2147483647 bytes: 268435455 eight-byte elements fit, one more does not.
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

const char* overflowPolicyName(OverflowPolicy p) {
    switch (p) {
    case OverflowPolicy::None: return "";
    case OverflowPolicy::Checked: return "checked";
    case OverflowPolicy::Wrap: return "wrap";
    case OverflowPolicy::Saturate: return "saturate";
    case OverflowPolicy::Promote: return "promote";
    }
    return "?";
}

// The key type is read from elem. A missing key type and a key kind not listed both give 0, so
// callers cannot tell them apart.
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
