// Semantic analysis: the analyser's construction over a loaded program (module
// tables, aliases), its scope stack and its two diagnostic frames.
#include <cstdio>

#include "support/compile_error.h"
#include "support/message_loader.h"
#include "semantic/semantic.h"
#include "semantic/written_names.h"

namespace zelk {

Semantic::Semantic(Program* program, const std::string& fileName)
    : program(program), fileName(fileName) {
    scopes.reserve(64);
    for (const ModuleFile& mf : program->moduleFiles)
        if (moduleNames.insert(mf.module).second) currentModule = mf.module;
    for (const ImportAlias& ia : program->importAliases) {
        auto it = moduleAliases.find(ia.alias);
        if (it == moduleAliases.end()) {
            moduleAliases[ia.alias] = ia.module;
            moduleNames.insert(ia.alias);
        } else if (it->second != ia.module) {
            error(0, "alias de módulo '" + ia.alias + "' conflitante (aponta para '" + it->second +
                         "' e '" + ia.module + "')");
        }
    }
    for (const DeclPtr& d : program->decls) {
        if (!d || d->moduleName.empty()) continue;
        moduleNames.insert(d->moduleName);
        declsByModule[d->moduleName].push_back(d.get());
    }
    validateDeps();
}

Semantic::~Semantic() = default;

void Semantic::pushScope() { scopes.emplace_back(); }

void Semantic::popScope() { scopes.pop_back(); }

SymbolInfo Semantic::declareVar(const std::string& name, const Type& type, StoragePolicy policy,
                                bool isConst, int line, SymbolKind kind, bool isAtomic) {
    Scope& s = scopes.back();
    if (s.has(name)) error(line, "variável '" + name + "' já declarada neste escopo");
    SymbolInfo info;
    info.kind = kind;
    info.name = name;
    info.isAtomic = isAtomic;
    info.atomicUpdate = atomicUpdatePlace(kind, policy, type, isAtomic);
    Scope::Entry& entry = s.entries[name];
    entry.info = info;
    entry.type = type;
    entry.policy = policy;
    entry.isConst = isConst;
    if (!parallelBranch.empty())
        parallelBranchVars.back()[name] = static_cast<int32_t>(parallelBranch.back());
    return info;
}

bool Semantic::lookup(const std::string& name, SymbolInfo& info, Type& type, StoragePolicy* policy,
                      bool* isConst, size_t* scopeIndex) const {
    for (size_t i = scopes.size(); i-- > 0;) {
        const Scope& s = scopes[i];
        auto it = s.entries.find(name);
        if (it == s.entries.end()) continue;
        const Scope::Entry& entry = it->second;
        info = entry.info;
        if (scopeIndex) *scopeIndex = i;
        type = entry.type;
        if (policy) *policy = entry.policy;
        if (isConst) *isConst = entry.isConst;
        return true;
    }
    return false;
}

// Diagnostics name the file of the declaration being checked, so an error in
// an imported module points into that module rather than the root file.
namespace {

bool isNameByte(char c) {
    return c == '_' || c == '.' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Classes and enumerations are known in the analyser's tables by canonical
// names ("main.Point"), generic instances by label-safe ones
// ("main.Box_x5bi32_x5d"); a message shows each as the program writes it
// ("Point", "Box<int>", "geo.Point"). Only names in those tables are
// replaced, so no other word of the message changes, and an example of a
// qualified name ("ex.: 'main.P'") is left as it is.
std::string withReadableNames(const Semantic& sem, const std::string& message) {
    std::string out;
    for (size_t i = 0; i < message.size();) {
        if (!isNameByte(message[i])) {
            out += message[i++];
            continue;
        }
        size_t end = i;
        while (end < message.size() && isNameByte(message[end])) ++end;
        // The longest part before a dot that names a class or enum is
        // replaced: "main.Shape.Circle" shows as "Shape.Circle", and a
        // sentence's full stop stays.
        const std::string word = message.substr(i, end - i);
        if (out.ends_with("ex.: '")) { // an example of a qualified name stays one
            out += word;
            i = end;
            continue;
        }
        size_t cut = word.size();
        std::string shown = sem.shownClassName(word);
        while (shown == word.substr(0, cut) && cut > 0) {
            cut = word.rfind('.', cut - 1);
            if (cut == std::string::npos || cut == 0) {
                cut = word.size();
                shown = word;
                break;
            }
            shown = sem.shownClassName(word.substr(0, cut));
        }
        out += shown;
        out.append(word, cut, std::string::npos);
        i = end;
    }
    return out;
}

} // namespace

std::string Semantic::shownClassName(const std::string& key) const {
    if (key.find('.') == std::string::npos || (!classes.count(key) && !enums.count(key))) return key;
    return displayName(key, this);
}

std::string Semantic::shownInstance(const std::string& generic, const std::vector<Type>& args) const {
    std::string out = displayName(generic, this);
    for (size_t i = 0; i < args.size(); ++i) out += (i ? ", " : "<") + typeName(args[i], this);
    return args.empty() ? out : out + ">";
}

void Semantic::error(int line, const std::string& message) const {
    const std::string& file = currentFile.empty() ? fileName : currentFile;
    throw CompileError(line, 0,
                       file + ":" + std::to_string(line) + ": " +
                           messages().get("semantic_error_prefix") + ": " + withReadableNames(*this, message));
}

void Semantic::warn(int line, const std::string& message) const {
    const std::string& file = currentFile.empty() ? fileName : currentFile;
    std::string text = file + ":" + std::to_string(line) + ": " + messages().get("warning_prefix") +
                       ": " + withReadableNames(*this, message) + "\n";
    std::fputs(text.c_str(), stderr);
}

} // namespace zelk
