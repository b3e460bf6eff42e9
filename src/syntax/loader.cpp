// The import loader: one root file in, one Program out. Files are followed
// depth first with an explicit stack of open files (no recursion, so import
// chains of any length are safe), each read and parsed once, keyed by the
// lexical normal form of its path.
#include "syntax/loader.h"

#include <algorithm>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>

#include "support/compile_error.h"
#include "support/files.h"
#include "syntax/lexer.h"
#include "support/message_loader.h"
#include "syntax/parser.h"
#include "pkg/manifest.h"

namespace zelk {

namespace {

[[noreturn]] void fail(const char* key, const std::vector<std::string>& args) {
    throw CompileError(0, 0, "dedez: " + messages().get(key, args));
}

bool isStdModule(const std::string& module) {
    return module == "std" || module.starts_with("std.");
}

// "<std:std.io>" gives "std.io"; a file path gives nothing.
std::optional<std::string> stdModuleOf(const std::string& path) {
    if (!path.starts_with("<std:") || !path.ends_with(">") || path.size() < 6) return {};
    return path.substr(5, path.size() - 6);
}

} // namespace

std::string canonicalPath(const std::string& path) {
    return std::filesystem::path(path).lexically_normal().string();
}

bool ImportLoader::isAbsPath(const std::string& path) {
    return !path.empty() && path[0] == '/';
}

// A file whose imports are being followed.
struct ImportLoader::Frame {
    std::string path;
    std::string key;
    std::unique_ptr<Program> file;
    size_t next = 0;         // the next of file->decls to look at
    std::string importAlias; // of the import being followed
    std::string importKey;   // canonical key of its target
};

// One load: the open files, root first, and indexes over the program's
// lists so that each check is a lookup rather than a scan.
struct ImportLoader::State {
    Program& program;
    std::string rootKey;
    std::vector<Frame> stack;
    std::unordered_set<std::string> onStack;
    std::unordered_set<std::string> moduleNames; // of program.modules
    std::unordered_map<std::string, std::string> moduleFiles; // module -> its file
};

void ImportLoader::load(const std::string& path, Program& program) {
    importer.clear();
    State st{program, canonicalPath(rootFile), {}, {}, {}, {}};
    for (const ModuleEntry& m : program.modules) st.moduleNames.insert(m.name);
    for (const ModuleFile& f : program.moduleFiles) st.moduleFiles.emplace(f.module, f.file);
    enterFile(path, st);
    while (!st.stack.empty()) {
        const Frame& top = st.stack.back();
        if (top.next == top.file->decls.size()) finishFile(st);
        else followNextDecl(st);
    }
}

// Reads, parses and registers one file and pushes it; false when there is
// nothing to follow (loaded before, or a standard module).
bool ImportLoader::enterFile(const std::string& path, State& st) {
    std::string key = canonicalPath(path);
    if (st.onStack.count(key)) fail("loader_cyclic_import", {path});
    if (loaded.count(key)) return false;
    if (std::optional<std::string> name = stdModuleOf(path)) {
        if (st.moduleFiles.emplace(*name, "<std>").second)
            st.program.moduleFiles.push_back({*name, "<std>"});
        fileToModule[key] = *name;
        loaded.insert(key);
        loadOrder.push_back(path);
        return false;
    }
    std::unique_ptr<Program> file = parseFile(path);
    const std::string& mod = file->moduleName;
    if (mod == "main") {
        if (key != st.rootKey) fail("loader_imported_file_no_module", {path});
    } else {
        auto [it, fresh] = st.moduleFiles.emplace(mod, path);
        if (!fresh) fail("loader_module_duplicate_files", {mod, it->second, path});
        st.program.moduleFiles.push_back({mod, path});
    }
    fileToModule[key] = mod;
    for (const ModuleEntry& m : file->modules)
        if (st.moduleNames.insert(m.name).second) st.program.modules.push_back(m);
    for (DeclPtr& d : file->decls) {
        d->moduleName = mod;
        d->sourceFile = path;
    }
    st.onStack.insert(key);
    st.stack.push_back(Frame{path, std::move(key), std::move(file), 0, {}, {}});
    return true;
}

void ImportLoader::followNextDecl(State& st) {
    Frame& top = st.stack.back();
    const Decl* d = top.file->decls[top.next++].get();
    if (d->declKind() != DeclKind::Import) return;
    const ImportDecl& decl = *nodeCast<ImportDecl>(d);
    importer = top.path;
    std::string target = resolveImport(decl, top.path);
    top.importAlias = decl.alias;
    top.importKey = canonicalPath(target);
    if (!enterFile(target, st)) finishImport(st); // else when the target is finished
}

// The import of the top file has been loaded: record its alias.
void ImportLoader::finishImport(State& st) {
    Frame& top = st.stack.back();
    if (top.importAlias.empty()) return;
    auto it = fileToModule.find(top.importKey);
    if (it != fileToModule.end()) st.program.importAliases.push_back({top.importAlias, it->second});
}

// Every import of the top file is loaded: its declarations join the program.
void ImportLoader::finishFile(State& st) {
    Frame f = std::move(st.stack.back());
    st.stack.pop_back();
    st.onStack.erase(f.key);
    for (DeclPtr& d : f.file->decls)
        if (d->declKind() != DeclKind::Import) st.program.decls.push_back(std::move(d));
    loaded.insert(f.key);
    loadOrder.push_back(f.path);
    if (!st.stack.empty()) finishImport(st);
}

// The size is checked from the file's status before anything is read; the
// lexer reads the file as it scans, so an error near the start of a huge
// file is found without reading the rest.
std::unique_ptr<Program> ImportLoader::parseFile(const std::string& path) const {
    if (programProvider)
        if (std::unique_ptr<Program> given = programProvider(path)) return given;
    std::optional<std::string> text;
    if (sourceProvider) text = sourceProvider(path);
    std::vector<Token> tokens;
    if (text) {
        tokens = Lexer(std::move(*text), path).tokenize();
    } else {
        const int64_t size = fileSize(path); // -1 for a directory or a device: nothing to read
        if (size > 0) checkSourceSize(static_cast<uint64_t>(size), path);
        std::FILE* f = size >= 0 ? std::fopen(path.c_str(), "rb") : nullptr;
        if (!f) fail("cli_cannot_read_file", {path});
        tokens = Lexer(f, static_cast<uint64_t>(size), path).tokenize(); // an empty file is an empty program
    }
    return Parser(std::move(tokens), path).parseProgram();
}

// The provider's texts before the disk: a buffer whose file is gone still
// counts as the file.
bool ImportLoader::sourceExists(const std::string& path) const {
    return (sourceProvider && sourceProvider(path)) || fileExists(path);
}

std::string ImportLoader::resolveImport(const ImportDecl& decl,
                                        const std::string& importerPath) const {
    if (decl.isPath) {
        std::string candidate =
            isAbsPath(decl.path) ? decl.path : dirOf(importerPath) + "/" + decl.path;
        if (sourceExists(candidate)) return candidate;
        fail("loader_import_file_not_found", {decl.path, dirOf(importerPath)});
    }
    if (isStdModule(decl.module)) return "<std:" + decl.module + ">";
    std::vector<std::string> dirs = moduleDirs(importerPath);
    std::string searched;
    for (const std::string& dir : dirs) {
        if (std::optional<std::string> hit = findModuleIn(dir, decl.module)) return *hit;
        searched += " '" + dir + "'";
    }
    fail("loader_module_not_found", {decl.module, searched});
}

// The importer's directory, the root file's, then the search directories.
std::vector<std::string> ImportLoader::moduleDirs(const std::string& importerPath) const {
    std::vector<std::string> dirs{dirOf(importerPath)};
    std::string rootDir = dirOf(rootFile);
    if (canonicalPath(rootDir) != canonicalPath(dirs[0])) dirs.push_back(rootDir);
    for (const std::string& d : searchDirs)
        if (std::find(dirs.begin(), dirs.end(), d) == dirs.end()) dirs.push_back(d);
    return dirs;
}

// "A.B.zelk", then "A/B.zelk", then a package named A.B whose manifest
// lies in `dir`: its entry, else its "lib.zelk".
std::optional<std::string> ImportLoader::findModuleIn(const std::string& dir,
                                                      const std::string& module) const {
    std::string nested = module;
    std::replace(nested.begin(), nested.end(), '.', '/');
    for (const std::string& name : {module + ".zelk", nested + ".zelk"})
        if (sourceExists(dir + "/" + name)) return dir + "/" + name;
    if (!fileExists(dir + "/zelk.pkg.toml") && !fileExists(dir + "/package.zkpkg")) return {};
    PackageManifest m = loadManifest(dir.empty() ? "/" : dir);
    if (!m.ok || m.name != module) return {};
    if (!m.entry.empty()) {
        // A package compiles only its own files: an entry that climbs out
        // of the directory would pull in whatever file the manifest names.
        if (!staysInside(m.entry)) fail("loader_package_entry_outside", {module, m.entry, dir});
        if (sourceExists(dir + "/" + m.entry)) return dir + "/" + m.entry;
    }
    if (sourceExists(dir + "/lib.zelk")) return dir + "/lib.zelk";
    return {};
}

} // namespace zelk
