// The type model shared by every stage: `Type` is a plain value describing
// the type of an expression, variable, field or generic argument; element
// types are shared, tuple elements and generic arguments are owned.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zelk {

enum class TypeKind : int32_t {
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
enum class OverflowPolicy : int32_t {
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

struct Type {
    TypeKind kind = TypeKind::Unresolved;
    int32_t bits = 64;
    std::string name;
    std::shared_ptr<Type> elem;  // element, map key, ok type, return type
    std::shared_ptr<Type> elem2; // map value, error type
    std::vector<Type> elems;     // tuple elements
    int32_t count = 0;           // array length (-1: from sizeParam), literal value
    std::string sizeParam;
    std::vector<Type> args;      // generic arguments, function parameter types
    OverflowPolicy overflow = OverflowPolicy::None;

    // Structural equality; `overflow` and `sizeParam` never take part.
    bool operator==(const Type& other) const;

    static Type makeOption(const Type& inner);
    static Type makeList(const Type& inner);
    static Type makeTask(const Type& inner);
    static Type makeClass(const std::string& name);
};

// Bytes a value occupies stored inline (field, tuple element, array element).
// Computed in 64 bits: an impossible size (negative or beyond 2^31 - 1) is
// reported by `typeSizeFits`, never wrapped.
int64_t typeSize(const Type& t);
bool typeSizeFits(const Type& t);

// The key kind the runtime's maps take for a map type: 1 string, 2 bool,
// 3 char, 0 any other.
int mapKeyKind(const Type& mapType);

const char* storagePolicyName(StoragePolicy p);

} // namespace zelk
