// The type model shared by every stage: `Type` is a plain value describing
// the type of an expression, variable, field or generic argument; element
// types are shared (counted), tuple elements and generic arguments are
// owned. Every syntax-tree and HIR expression holds one, so the rarely used
// parts sit behind one pointer each.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelk {

enum class TypeKind : uint8_t {
    Void = 0,
    Int = 1,
    UInt = 2,
    Float = 3,
    Bool = 4,
    Char = 5,
    String = 6,
    Ptr = 7,
    Class = 8,
    Enum = 9,
    Array = 10,
    List = 11,
    Map = 12,
    Tuple = 13,
    Literal = 14,
    Module = 15,
    Option = 16,
    Result = 17,
    Task = 18,
    Channel = 19,
    Mutex = 20,
    Semaphore = 21,
    Event = 22,
    Barrier = 23,
    TypeParam = 24,
    Func = 25,
    Unresolved = 26,
};

// What arithmetic does on overflow; 1 is not used.
enum class OverflowPolicy : uint8_t {
    None = 0,
    Checked = 2,
    Wrap = 3,
    Saturate = 4,
    Promote = 5,
};

enum class StoragePolicy : int32_t {
    Auto = 0,
    Stack = 1,
    Heap = 2,
    Arena = 3,
    Pool = 4,
    Shared = 5,
    ThreadLocal = 6,
};

enum class Access : int32_t {
    Public = 0,
    Private = 1,
    Protected = 2,
    Internal = 3, // visible only from the declaring module or source file
};

// A name interned for the whole process (thread-safe): one pointer,
// copied for free, compared by address; reads like a const std::string.
class Name {
public:
    Name() = default;
    Name(const std::string& s) : s_(intern(s)) {}
    Name(const char* s) : s_(intern(s)) {}
    Name(std::string_view s) : s_(intern(s)) {}

    operator const std::string&() const { return str(); }
    operator std::string_view() const { return str(); }
    const std::string& str() const { return s_ ? *s_ : none(); }
    bool empty() const { return !s_; }
    size_t size() const { return str().size(); }
    size_t length() const { return str().size(); }
    const char* c_str() const { return str().c_str(); }
    const char* data() const { return str().data(); }
    char operator[](size_t i) const { return str()[i]; }
    char front() const { return str().front(); }
    char back() const { return str().back(); }
    std::string::const_iterator begin() const { return str().begin(); }
    std::string::const_iterator end() const { return str().end(); }
    template <class... A>
    size_t find(A&&... a) const { return str().find(std::forward<A>(a)...); }
    template <class... A>
    size_t rfind(A&&... a) const { return str().rfind(std::forward<A>(a)...); }
    template <class... A>
    int compare(A&&... a) const { return str().compare(std::forward<A>(a)...); }
    std::string substr(size_t at = 0, size_t n = std::string::npos) const { return str().substr(at, n); }
    bool starts_with(std::string_view p) const { return str().starts_with(p); }
    bool ends_with(std::string_view p) const { return str().ends_with(p); }
    void clear() { s_ = nullptr; }
    Name& operator+=(std::string_view more) { return *this = str() + std::string(more); }

    friend bool operator==(Name a, Name b) { return a.s_ == b.s_; }
    friend bool operator==(const Name& a, const std::string& b) { return a.str() == b; }
    friend bool operator==(const Name& a, const char* b) { return a.str() == b; }
    friend bool operator==(const Name& a, std::string_view b) { return a.str() == b; }
    friend auto operator<=>(const Name& a, const Name& b) { return a.str() <=> b.str(); }
    friend auto operator<=>(const Name& a, const std::string& b) { return a.str() <=> b; }
    friend std::string operator+(const Name& a, const Name& b) { return a.str() + b.str(); }
    friend std::string operator+(const Name& a, const std::string& b) { return a.str() + b; }
    friend std::string operator+(const Name& a, const char* b) { return a.str() + b; }
    friend std::string operator+(const Name& a, char b) { return a.str() + b; }
    friend std::string operator+(const std::string& a, const Name& b) { return a + b.str(); }
    friend std::string operator+(std::string&& a, const Name& b) { return std::move(a) + b.str(); }
    friend std::string operator+(const char* a, const Name& b) { return a + b.str(); }
    friend std::string operator+(char a, const Name& b) { return a + b.str(); }

private:
    static const std::string* intern(std::string_view s);
    static const std::string& none();
    const std::string* s_ = nullptr;
};

struct Type;

// An element type shared by the types that copy it: one counted pointer
// (thread-safe count), read like a shared_ptr. Made by `makeTypeRef`.
class TypeRef {
public:
    TypeRef() = default;
    TypeRef(std::nullptr_t) {}
    TypeRef(const TypeRef& o) noexcept : b_(o.b_) { retain(); }
    TypeRef(TypeRef&& o) noexcept : b_(o.b_) { o.b_ = nullptr; }
    TypeRef& operator=(const TypeRef& o) noexcept {
        TypeRef(o).swap(*this);
        return *this;
    }
    TypeRef& operator=(TypeRef&& o) noexcept {
        TypeRef(std::move(o)).swap(*this);
        return *this;
    }
    ~TypeRef() { release(); }

    Type* get() const;
    Type& operator*() const { return *get(); }
    Type* operator->() const { return get(); }
    explicit operator bool() const { return b_ != nullptr; }
    void reset() { TypeRef().swap(*this); }
    void swap(TypeRef& o) noexcept { std::swap(b_, o.b_); }
    friend bool operator==(const TypeRef& a, std::nullptr_t) { return !a.b_; }
    friend bool operator==(const TypeRef& a, const TypeRef& b) { return a.b_ == b.b_; }

    template <class... A>
    friend TypeRef makeTypeRef(A&&... a);

private:
    struct Box;
    void retain() const noexcept;
    void release() noexcept;
    Box* b_ = nullptr;
};

// A list of types held through one pointer, empty without a heap block: most
// types have neither tuple elements nor generic arguments. Reads like the
// vector it wraps and converts to `const std::vector<Type>&` for free.
class TypeList {
public:
    using value_type = Type;
    using size_type = size_t;
    using iterator = Type*;
    using const_iterator = const Type*;

    TypeList() = default;
    TypeList(std::initializer_list<Type> ts);
    TypeList(const std::vector<Type>& v);
    TypeList(std::vector<Type>&& v);
    TypeList(const TypeList& o);
    TypeList(TypeList&& o) noexcept : v_(o.v_) { o.v_ = nullptr; }
    TypeList& operator=(const TypeList& o);
    TypeList& operator=(TypeList&& o) noexcept;
    TypeList& operator=(const std::vector<Type>& v);
    TypeList& operator=(std::vector<Type>&& v);
    TypeList& operator=(std::initializer_list<Type> ts);
    ~TypeList();

    operator const std::vector<Type>&() const { return v_ ? *v_ : empty_(); }
    const std::vector<Type>& vec() const { return *this; }

    size_t size() const;
    bool empty() const;
    Type* begin();
    Type* end();
    const Type* begin() const;
    const Type* end() const;
    Type& operator[](size_t i);
    const Type& operator[](size_t i) const;
    Type& front() { return *begin(); }
    const Type& front() const { return *begin(); }
    Type& back();
    const Type& back() const;

    void push_back(const Type& t);
    void push_back(Type&& t);
    template <class... A>
    Type& emplace_back(A&&... a);
    void pop_back();
    void clear();
    void reserve(size_t n);
    void resize(size_t n);
    Type* insert(const Type* at, const Type& t);
    Type* erase(const Type* at);

    friend bool operator==(const TypeList& a, const TypeList& b);

private:
    std::vector<Type>& own();
    static const std::vector<Type>& empty_();
    std::vector<Type>* v_ = nullptr;
};

// A string most types leave empty (an array length's parameter), held
// through one pointer.
class RareString {
public:
    RareString() = default;
    RareString(const RareString& o) : s_(o.s_ ? new std::string(*o.s_) : nullptr) {}
    RareString(RareString&& o) noexcept : s_(o.s_) { o.s_ = nullptr; }
    RareString& operator=(const RareString& o) {
        if (this != &o) *this = o.str();
        return *this;
    }
    RareString& operator=(RareString&& o) noexcept {
        std::swap(s_, o.s_);
        return *this;
    }
    RareString& operator=(std::string s) {
        if (s.empty()) clear();
        else if (s_) *s_ = std::move(s);
        else s_ = new std::string(std::move(s));
        return *this;
    }
    ~RareString() { delete s_; }

    operator const std::string&() const { return str(); }
    const std::string& str() const;
    bool empty() const { return !s_ || s_->empty(); }
    void clear() {
        delete s_;
        s_ = nullptr;
    }
    friend bool operator==(const RareString& a, std::string_view b) { return a.str() == b; }

private:
    std::string* s_ = nullptr;
};

struct Type {
    TypeKind kind = TypeKind::Unresolved;
    OverflowPolicy overflow = OverflowPolicy::None;
    int16_t bits = 64;           // 1 to 8192
    int32_t count = 0;           // array length (-1: from sizeParam), literal value
    Name name;
    TypeRef elem;                // element, map key, ok type, return type
    TypeRef elem2;               // map value, error type
    TypeList elems;              // tuple elements
    TypeList args;               // generic arguments, function parameter types
    RareString sizeParam;

    // Structural equality; `overflow` and `sizeParam` never take part.
    bool operator==(const Type& other) const;

    static Type makeOption(const Type& inner);
    static Type makeList(const Type& inner);
    static Type makeTask(const Type& inner);
    static Type makeClass(const std::string& name);
};

struct TypeRef::Box {
    Type type;
    std::atomic<int32_t> refs{1};
};

inline Type* TypeRef::get() const { return b_ ? &b_->type : nullptr; }
inline void TypeRef::retain() const noexcept {
    if (b_) b_->refs.fetch_add(1, std::memory_order_relaxed);
}
inline void TypeRef::release() noexcept {
    if (b_ && b_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete b_;
}

// A fresh shared element type built from `a` (a Type, or nothing).
template <class... A>
TypeRef makeTypeRef(A&&... a) {
    TypeRef r;
    r.b_ = new TypeRef::Box{Type(std::forward<A>(a)...)};
    return r;
}

inline size_t TypeList::size() const { return v_ ? v_->size() : 0; }
inline bool TypeList::empty() const { return !v_ || v_->empty(); }
template <class... A>
Type& TypeList::emplace_back(A&&... a) {
    return own().emplace_back(std::forward<A>(a)...);
}
inline void TypeList::pop_back() { v_->pop_back(); }
inline void TypeList::reserve(size_t n) { own().reserve(n); }
inline void TypeList::resize(size_t n) { own().resize(n); }
inline bool operator==(const TypeList& a, const TypeList& b) { return a.vec() == b.vec(); }
inline Type& TypeList::operator[](size_t i) { return begin()[i]; }
inline const Type& TypeList::operator[](size_t i) const { return begin()[i]; }
inline Type& TypeList::back() { return end()[-1]; }
inline const Type& TypeList::back() const { return end()[-1]; }
inline Type* TypeList::begin() { return v_ ? v_->data() : nullptr; }
inline Type* TypeList::end() { return v_ ? v_->data() + v_->size() : nullptr; }
inline const Type* TypeList::begin() const { return v_ ? v_->data() : nullptr; }
inline const Type* TypeList::end() const { return v_ ? v_->data() + v_->size() : nullptr; }

// Bytes a value occupies stored inline (field, tuple element, array element).
// Computed in 64 bits: an impossible size (negative or beyond 2^31 - 1) is
// reported by `typeSizeFits`, never wrapped.
int64_t typeSize(const Type& t);
bool typeSizeFits(const Type& t);

// The precision a value of a float type keeps, in bits of its IEEE format:
// 16 or 32 for those widths, 64 for any other type (wider floats are held
// as doubles too).
int floatPrecision(const Type& t);
// `v` rounded to nearest, ties to even, at a precision of `bits` (16, 32;
// 64 leaves it as it is).
double roundToPrecision(double v, int bits);

// The key kind the runtime's maps take for a map type: 1 string, 2 bool,
// 3 char, 0 any other.
int mapKeyKind(const Type& mapType);

const char* storagePolicyName(StoragePolicy p);
// The word that names an overflow policy in `int<N, policy>`; empty for none.
const char* overflowPolicyName(OverflowPolicy p);

} // namespace zelk
