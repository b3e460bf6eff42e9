// The TOML subset of package manifests ("zelk.pkg.toml"): keys and values
// before the first section header, named sections, strings, numbers, bools
// and arrays of strings. Takes a file, gives a document; no syntax errors.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zelk {

enum class PkgValueKind : int32_t { None = 0, String = 1, Int = 2, Float = 3, Bool = 4, Array = 5 };

struct PkgValue {
    PkgValue() = default;
    explicit PkgValue(std::string s) : kind(PkgValueKind::String), stringValue(std::move(s)) {}
    explicit PkgValue(int64_t i) : kind(PkgValueKind::Int), intValue(i) {}
    explicit PkgValue(double d) : kind(PkgValueKind::Float), floatValue(d) {}
    explicit PkgValue(bool b) : kind(PkgValueKind::Bool), boolValue(b) {}

    PkgValueKind kind = PkgValueKind::None;
    std::string stringValue;
    int64_t intValue = 0;
    double floatValue = 0.0;
    bool boolValue = false;
    std::vector<std::string> items; // arrays hold only strings
};

struct PkgSection {
    std::string name;
    std::map<std::string, PkgValue> values;

    // The value stored under exactly this key, or null.
    const PkgValue* get(const std::string& key) const;
};

struct PkgDocument {
    std::string path;
    std::map<std::string, PkgSection> sections;
    std::map<std::string, PkgValue> root; // keys before the first header
};

// Clears `doc` and reads the file into it. False, with `error` set, when
// the file cannot be read, is empty or is no text (pkgTomlNotText); every
// text is accepted.
bool loadPkgToml(const std::string& path, PkgDocument& doc, std::string& error);

// The error for a manifest file that holds bytes no text file holds (a NUL
// or another control character but tab, line and page ends), or "" when it
// is text: such a file is no manifest, whatever a lenient reading of it
// would give.
std::string pkgTomlNotText(const std::string& path, std::string_view bytes);

// The reader over text already in memory (the file's bytes as they are).
void parsePkgToml(std::string_view text, PkgDocument& doc);

} // namespace zelk
