// Semantic analysis: modules and visibility. Qualifies written type names
// with their module, finds module-qualified globals, functions and types,
// picks a free function by name and argument count, and validates the
// declared module dependencies.
#include <algorithm>

#include "semantic/semantic.h"

namespace zelk {

// Resolves names qualified by a module and checks the dependencies declared between modules.
// canonicalType turns a written type name into a "module.name" key, the form moduleTypeMember
// looks up among classes, enums and reexports. The lookups inside one module scan declsByModule,
// while findFunction chooses among overloads by argument count. Visibility is judged from
// currentModule and currentFile, so both must describe the place of use before a lookup. The code
// relies on error() not returning.
std::string Semantic::moduleKey(const std::string& name) const {
    auto it = moduleAliases.find(name);
    if (it != moduleAliases.end()) return it->second;
    return moduleNames.count(name) ? name : std::string();
}

// The match must end at a dot: with a module "net.http", "net" is a prefix, but "ne" and
// "net.http" itself are not. The strict size test also keeps the index of the following character
// in range.
bool Semantic::isModulePrefix(const std::string& prefix) const {
    if (prefix.empty()) return false;
    for (const std::string& m : moduleNames)
        if (m.size() > prefix.size() && m.compare(0, prefix.size(), prefix) == 0 &&
            m[prefix.size()] == '.')
            return true;
    return false;
}

// Only Internal is decided here, and a private declaration passes. That is why moduleGlobalVar
// also asks globalReachable.
bool Semantic::visibleFrom(const std::string& module, const std::string& file,
                           Access access) const {
    if (access != Access::Internal) return true;
    return module == currentModule || file == currentFile;
}

// A bare name gets the current module, or "main" when there is none. Only the module part is
// verified; whether the type exists is left to the later lookup.
std::string Semantic::canonicalType(const std::string& name, int line) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) return (currentModule.empty() ? "main" : currentModule) + "." + name;
    // The longest prefix that names a module or an alias wins.
    for (;;) {
        // Tries prefixes from the longest down. With a module "a.b", the name "a.b.C.D" tries
        // "a.b.C", then "a.b", and keeps "C.D" as the member. An alias is replaced by its module,
        // so the key is the same however the name was written.
        std::string key = moduleKey(name.substr(0, dot));
        if (!key.empty()) return key + "." + name.substr(dot + 1);
        // At position 0, dot - 1 would wrap to npos, the search would start again from the end and
        // the loop would never finish.
        if (dot == 0) break;
        dot = name.rfind('.', dot - 1);
        if (dot == std::string::npos) break;
    }
    error(line, "módulo desconhecido '" + name.substr(0, name.find('.')) + "'");
}

// Null means that the module has no global of this name. One that exists but may not be used from
// here is an error instead.
VarDecl* Semantic::moduleGlobalVar(const std::string& module, const std::string& name, int line) {
    for (Decl* d : declsByModule[module]) {
        if (d->declKind() != DeclKind::Var) continue;
        auto* v = static_cast<VarDecl*>(d);
        if (v->name != name) continue;
        // The order picks the message: an internal global out of reach stops here, so what
        // globalReachable still refuses is private.
        if (!visibleFrom(v->moduleName, v->sourceFile, v->access))
            error(line, "global '" + name + "' é internal no módulo '" + module + "'");
        if (!globalReachable(v)) error(line, "global '" + name + "' é private no módulo '" + module + "'");
        return v;
    }
    return nullptr;
}

// The first free function in declaration order with a fitting argument count wins; argument types
// play no part. A function with the right name but another count is passed over, so null can also
// mean a wrong count.
FunctionDecl* Semantic::moduleFunction(const std::string& module, const std::string& name,
                                       size_t argc, int line) {
    for (Decl* d : declsByModule[module]) {
        if (d->declKind() != DeclKind::Function) continue;
        auto* f = static_cast<FunctionDecl*>(d);
        if (f->isMethod || f->name != name || !arityMatches(f, argc)) continue;
        if (!visibleFrom(f->moduleName, f->sourceFile, f->access))
            error(line, "função '" + name + "' é internal no módulo '" + module + "'");
        return f;
    }
    return nullptr;
}

// Looks for a class, then an enum, then a reexport. A result of kind Void means "no such type" and
// is not reported here.
Type Semantic::moduleTypeMember(const std::string& module, const std::string& member, int line) {
    const std::string q = module + "." + member;
    if (auto it = classes.find(q); it != classes.end()) {
        const ClassDecl* c = it->second.decl;
        if (!visibleFrom(c->moduleName, c->sourceFile, c->access))
            error(line, "classe '" + member + "' é internal (não visível fora de seu módulo)");
        return Type::makeClass(q);
    }
    if (auto it = enums.find(q); it != enums.end()) {
        const EnumDecl* e = it->second;
        if (!visibleFrom(e->moduleName, e->sourceFile, e->access))
            error(line, "enum '" + member + "' é internal (não visível fora de seu módulo)");
        Type t;
        t.kind = TypeKind::Enum;
        t.name = q;
        return t;
    }
    if (auto it = reexports.find(q); it != reexports.end()) {
        // If "A.T" reexports "B.T" and that leads back to "A.T", the name is still on aliasStack
        // and the cycle is reported instead of recursing without end. The pop afterwards lets
        // later lookups use the same reexport again.
        if (std::find(aliasStack.begin(), aliasStack.end(), q) != aliasStack.end())
            error(line, "reexportação cíclica envolvendo '" + q + "'");
        aliasStack.push_back(q);
        Type t = resolveType(Type::makeClass(it->second), line);
        aliasStack.pop_back();
        return t;
    }
    Type none;
    none.kind = TypeKind::Void;
    return none;
}

// Filters in two steps to tell the failures apart: no fitting count gives null, while fitting
// functions that are all hidden give an error. Two visible matches are ambiguous even if one
// belongs to the current module.
FunctionDecl* Semantic::findFunction(const std::string& name, size_t argc, int line) {
    std::vector<FunctionDecl*> candidates;
    if (auto it = overloads.find(name); it != overloads.end())
        for (FunctionDecl* f : it->second)
            if (arityMatches(f, argc)) candidates.push_back(f);
    if (candidates.empty()) return nullptr;
    std::vector<FunctionDecl*> visible;
    for (FunctionDecl* f : candidates)
        if (f->access != Access::Internal || f->moduleName == currentModule ||
            f->sourceFile == currentFile)
            visible.push_back(f);
    if (visible.empty())
        error(line, "função '" + name + "' é internal (não visível fora de seu módulo)");
    if (visible.size() > 1) {
        std::string msg = "função '" + name + "' é ambígua (definida em";
        for (FunctionDecl* f : visible) msg += " '" + f->moduleName + "'";
        error(line, msg + "); use nome qualificado (ex.: 'Mod." + name + "')");
    }
    return visible.front();
}

namespace {

// Depth-first search for a cycle among the declared module dependencies.
// The walk keeps an explicit stack, so a long dependency chain cannot
// exhaust the compiler's own stack.
struct DepWalk {
    const std::vector<ModuleEntry>& modules;
    const std::set<std::string>& known;
    // Kept between calls of visit, so a module finished in one walk is not walked again from
    // another start.
    std::map<std::string, int> state; // 0 unvisited, 1 on the path, 2 finished
    std::vector<std::string> path;

    // Returns the cycle text, or "" when none is reachable from `start`.
    std::string visit(const std::string& start) {
        struct Frame {
            std::string name;
            std::vector<std::string> deps;
            size_t next = 0;
        };
        std::vector<Frame> stack;
        auto enter = [&](const std::string& name) {
            state[name] = 1;
            path.push_back(name);
            Frame f{name, {}, 0};
            // Several entries may carry the same name; their dependencies are joined.
            for (const ModuleEntry& m : modules)
                if (m.name == name) f.deps.insert(f.deps.end(), m.dependsOn.begin(), m.dependsOn.end());
            stack.push_back(std::move(f));
        };
        enter(start);
        while (!stack.empty()) {
            Frame& top = stack.back();
            // Finished modules leave the path. If A needs B and C, and both need D, the second
            // arrival at D finds state 2 and is no cycle.
            if (top.next == top.deps.size()) {
                state[top.name] = 2;
                path.pop_back();
                stack.pop_back();
                continue;
            }
            // The name is copied and the index advanced before enter, whose push_back may move the
            // frames and leave `top` dangling.
            std::string dep = top.deps[top.next++];
            int s = state[dep];
            if (s == 1) {
                std::string text;
                // Only the loop itself is shown: with the path A, B, C and C depending on B, the
                // text is "B -> C -> B".
                auto first = std::find(path.begin(), path.end(), dep);
                for (auto it = first; it != path.end(); ++it) text += *it + " -> ";
                return text + dep;
            }
            if (s == 0 && known.count(dep)) enter(dep);
        }
        return "";
    }
};

} // namespace

void Semantic::validateDeps() {
    // Undeclared dependencies are reported before the search for cycles, which ignores names it
    // does not know.
    for (const ModuleEntry& m : program->modules) {
        if (!moduleNames.count(m.name)) continue;
        for (const std::string& dep : m.dependsOn)
            if (!moduleNames.count(dep))
                error(0, "módulo '" + m.name + "' depende de '" + dep + "', mas '" + dep +
                             "' não foi declarado/importado");
    }
    DepWalk walk{program->modules, moduleNames, {}, {}};
    for (const ModuleEntry& m : program->modules) {
        if (walk.state[m.name] != 0 || !moduleNames.count(m.name)) continue;
        std::string cycle = walk.visit(m.name);
        if (!cycle.empty()) error(0, "ciclo de dependência: " + cycle);
    }
}

} // namespace zelk
