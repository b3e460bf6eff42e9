// package.lock: {"lockfileVersion":1,"packages":[...]} written compactly,
// entries sorted by name; read leniently, anything unusable reading as no
// lockfile at all.
#include "pkg/lockfile.h"

#include <algorithm>
#include <exception>

#include "support/files.h"
#include "support/json.h"
#include "pkg/helpers.h"

namespace zelk {

namespace {

// Converts between package.lock and a list of LockEntry values through a JSON tree. Reading skips
// entries without a name and returns an empty list when the document as a whole cannot be used, so
// callers cannot tell a missing file from a malformed one. Writing builds the whole text first and
// hands it to replaceFile in one piece.
std::string lockPath(const std::string& dir) { return dir + "/package.lock"; }

int64_t mtimeOf(const JsonValue& v) {
    switch (v.kind) {
    case JsonKind::Int: return v.intValue;
    case JsonKind::Bool: return v.boolValue ? 1 : 0;
    case JsonKind::Double:
        // Converting a double outside the int64_t range is undefined, so the bounds sit just
        // inside it. NaN fails both comparisons and gives 0; 1.9 gives 1.
        return v.doubleValue > -9.2e18 && v.doubleValue < 9.2e18 ? static_cast<int64_t>(v.doubleValue) : 0;
    case JsonKind::Null:
    case JsonKind::String:
    case JsonKind::Array:
    case JsonKind::Object: return 0;
    }
    return 0;
}

} // namespace

std::vector<LockEntry> readLockfile(const std::string& dir) {
    std::vector<LockEntry> entries;
    std::string text;
    if (!readWholeFile(lockPath(dir), text)) return entries;
    JsonValue doc;
    try {
        doc = parseJson(text);
    } catch (const std::exception&) {
        return entries;
    }
    // The kind is checked before the items are walked, so valid JSON of another shape also reads
    // as no lockfile.
    if (doc.kind != JsonKind::Object || doc["packages"].kind != JsonKind::Array) return entries;
    for (const JsonValue& p : doc["packages"].items) {
        LockEntry e{p["name"].asString(), p["version"].asString(), p["url"].asString(), p["sha256"].asString(),
                    mtimeOf(p["mtime"])};
        if (!e.name.empty()) entries.push_back(std::move(e));
    }
    return entries;
}

bool writeLockfile(const std::string& dir, const std::vector<LockEntry>& entries) {
    // Sorting a copy leaves the caller's resolution order alone; the stable sort keeps entries of
    // equal name in their given order, so the same list gives the same file.
    std::vector<LockEntry> sorted = entries;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const LockEntry& a, const LockEntry& b) { return a.name < b.name; });
    JsonValue doc = JsonValue::makeObject();
    doc["lockfileVersion"] = JsonValue::makeInt(1);
    JsonValue packages = JsonValue::makeArray();
    for (const LockEntry& e : sorted) {
        JsonValue p = JsonValue::makeObject();
        p["name"] = JsonValue::makeString(e.name);
        p["version"] = JsonValue::makeString(e.version);
        p["url"] = JsonValue::makeString(e.url);
        p["sha256"] = JsonValue::makeString(e.sha256);
        p["mtime"] = JsonValue::makeInt(e.mtime);
        packages.push(std::move(p));
    }
    doc["packages"] = std::move(packages);
    return replaceFile(lockPath(dir), doc.serialize());
}

} // namespace zelk
