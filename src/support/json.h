// The JSON document model of manifests, lockfiles and editor messages:
// `JsonValue` holds a value of any kind, `parseJson` reads one from a byte
// string (throwing std::runtime_error "JSON: ... (posição N)" at the first
// error) and `serialize` writes compact text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelk {

enum class JsonKind : int32_t {
    Null = 0,
    Bool = 1,
    Int = 2,
    Double = 3,
    String = 4,
    Array = 5,
    Object = 6,
};

// Deepest nesting of arrays and objects that parseJson accepts.
inline constexpr int kJsonMaxDepth = 512;

class JsonValue {
public:
    using Member = std::pair<std::string, JsonValue>;

    JsonValue() = default;
    JsonValue(const JsonValue&) = default;
    JsonValue(JsonValue&&) noexcept = default;
    JsonValue& operator=(const JsonValue&) = default;
    JsonValue& operator=(JsonValue&&) noexcept = default;
    ~JsonValue(); // iterative: no stack depth for deep trees

    static JsonValue makeBool(bool b);
    static JsonValue makeInt(int64_t i);
    static JsonValue makeDouble(double d);
    static JsonValue makeString(std::string s);
    static JsonValue makeArray();
    static JsonValue makeObject();

    // Lenient readers: a value of another kind answers the default.
    int64_t asInt(int64_t def = 0) const;
    double asDouble(double def = 0.0) const;
    bool asBool(bool def = false) const;
    const std::string& asString(const std::string& def = emptyString()) const;

    bool has(std::string_view key) const;
    // Reading lookup: the first member with the key, else a shared Null.
    const JsonValue& operator[](std::string_view key) const;
    size_t size() const;
    size_t memberCount() const;
    const Member& memberAt(uint64_t index) const;
    const JsonValue& at(uint64_t index) const;

    // Writing lookup: makes this an Object if it is none, appends (key, Null)
    // when the key is missing.
    JsonValue& operator[](std::string_view key);
    // Makes this an Array if it is none and appends the value.
    void push(JsonValue value);

    std::string serialize() const;

    JsonKind kind = JsonKind::Null;
    bool boolValue = false;
    int64_t intValue = 0;
    double doubleValue = 0.0;
    std::string stringValue; // UTF-8 as read, never validated
    std::vector<Member> members; // insertion order, one per key
    std::vector<JsonValue> items;

private:
    static const std::string& emptyString();
    void serializeTo(std::string& out) const;
};

JsonValue parseJson(std::string_view text);

// As parseJson, but a number outside the range of its kind (an integer
// beyond 64 bits, 1e400) reads as null instead of failing: what a message
// says around such a number can still be read.
JsonValue parseJsonOutOfRangeAsNull(std::string_view text);

// The bytes escaped for use between double quotes.
std::string jsonEscape(std::string_view text);

} // namespace zelk
