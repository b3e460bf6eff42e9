// Package manifests: chooses the manifest file, reads it with the TOML
// subset reader or the JSON reader, and applies the defaults. Takes a path,
// gives a PackageManifest with `ok` and `error` in place of exceptions.
#include "pkg/manifest.h"

#include <cstdio>
#include <exception>

#include "support/files.h"
#include "support/json.h"
#include "pkg/toml.h"

namespace zelk {

namespace {

std::string tomlString(const PkgDocument& doc, const char* key, const char* def) {
    auto it = doc.root.find(key);
    if (it == doc.root.end() || it->second.kind != PkgValueKind::String) return def;
    return it->second.stringValue;
}

// A dependency's constraint as written: numbers keep their text ("%f" for a
// float), anything that is no string, number or float means any version.
std::string specOf(const PkgValue& v) {
    switch (v.kind) {
    case PkgValueKind::String: return v.stringValue;
    case PkgValueKind::Int: return std::to_string(v.intValue);
    case PkgValueKind::Float: {
        char buf[512];
        std::snprintf(buf, sizeof buf, "%f", v.floatValue);
        return buf;
    }
    case PkgValueKind::None:
    case PkgValueKind::Bool:
    case PkgValueKind::Array: return "*";
    }
    return "*";
}

// Only the keys before the first section header count, but the
// dependencies are a section of their own.
void fromToml(const PkgDocument& doc, PackageManifest& m) {
    m.name = tomlString(doc, "name", "pkg");
    m.version = tomlString(doc, "version", "0.1.0");
    m.entry = tomlString(doc, "entry", "");
    m.backend = tomlString(doc, "backend", "auto");
    auto sources = doc.root.find("sources");
    if (sources != doc.root.end() && sources->second.kind == PkgValueKind::Array)
        m.sources = sources->second.items;
    auto deps = doc.sections.find("dependencies");
    if (deps == doc.sections.end()) return;
    for (const auto& [name, value] : deps->second.values) m.dependencies[name] = specOf(value);
}

std::string jsonString(const JsonValue& obj, const char* key, const char* def) {
    const JsonValue& v = obj[key];
    return v.kind == JsonKind::String ? v.stringValue : def;
}

// "dependencies" is either a list of names (any version) or an object of
// name to constraint; a constraint that is no string means any version.
void jsonDependencies(const JsonValue& deps, PackageManifest& m) {
    if (deps.kind == JsonKind::Array) {
        for (const JsonValue& d : deps.items)
            if (d.kind == JsonKind::String && !d.stringValue.empty()) m.dependencies[d.stringValue] = "*";
    } else if (deps.kind == JsonKind::Object) {
        for (const JsonValue::Member& member : deps.members)
            m.dependencies[member.first] =
                member.second.kind == JsonKind::String ? member.second.stringValue : "*";
    }
}

void fromJson(const JsonValue& obj, PackageManifest& m) {
    m.name = jsonString(obj, "name", "pkg");
    m.version = jsonString(obj, "version", "0.0.0");
    m.entry = jsonString(obj, "entry", "");
    m.backend = jsonString(obj, "backend", "auto");
    const JsonValue& sources = obj["sources"];
    if (sources.kind == JsonKind::Array)
        for (const JsonValue& s : sources.items)
            if (s.kind == JsonKind::String && !s.stringValue.empty()) m.sources.push_back(s.stringValue);
    jsonDependencies(obj["dependencies"], m);
}

// An unreadable or empty TOML file falls back to the JSON one; a file that
// is no text fails (`error` says so).
bool readToml(const std::string& path, PackageManifest& m) {
    std::string text;
    if (!fileExists(path) || !readWholeFile(path, text) || text.empty()) return false;
    m.error = pkgTomlNotText(path, text);
    if (!m.error.empty()) return false;
    PkgDocument doc;
    doc.path = path;
    parsePkgToml(text, doc);
    fromToml(doc, m);
    return true;
}

// False when the file is missing, unreadable, malformed (`error` says so)
// or no object.
bool readJson(const std::string& path, PackageManifest& m) {
    std::string text;
    if (!fileExists(path) || !readWholeFile(path, text)) return false;
    JsonValue value;
    try {
        value = parseJson(text);
    } catch (const std::exception& e) {
        m.error = std::string("manifesto JSON inválido: ") + e.what();
        return false;
    }
    if (value.kind != JsonKind::Object) return false;
    fromJson(value, m);
    return true;
}

} // namespace

PackageManifest loadManifest(const std::string& path) {
    std::string toml, json;
    if (isDirectory(path)) {
        toml = path + "/zelk.pkg.toml";
        json = path + "/package.zkpkg";
    } else if (path.size() > 4 && path.ends_with(".toml")) {
        toml = path;
    } else {
        json = path;
    }
    PackageManifest m;
    if (!toml.empty() && readToml(toml, m)) {
        m.manifestPath = toml;
    } else if (m.error.empty() && !json.empty() && readJson(json, m)) {
        m.manifestPath = json;
    } else {
        if (m.error.empty())
            m.error = "manifesto não encontrado em '" + path +
                      "' (esperado zelk.pkg.toml ou package.zkpkg)";
        return m;
    }
    if (m.entry.empty() && !m.sources.empty()) m.entry = m.sources.front();
    m.ok = true;
    return m;
}

} // namespace zelk
