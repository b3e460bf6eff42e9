// Semantic analysis: field initialisers. Before registration, the fields of
// a class written with an initialiser are assigned in one compiler-made
// method, "__zelk_init_fields", that every constructor of the class calls
// first (a class without one gets an empty public constructor). A class
// below one with initialisers gets the method too, and it starts with the
// base's, so inherited fields are initialised in derived objects.
#include "semantic/semantic.h"

#include <unordered_map>
#include <unordered_set>

namespace zelk {

namespace {

const char* const kInitMethod = "__zelk_init_fields";

// `this.f = init`, the initialiser moved out of the field.
StmtPtr fieldAssignment(VarDecl& field) {
    auto self = std::make_unique<ThisExpr>();
    self->line = field.line;
    auto target = std::make_unique<MemberExpr>();
    target->line = field.line;
    target->object = std::move(self);
    target->member = field.name;
    auto assign = std::make_unique<AssignExpr>();
    assign->line = field.line;
    assign->target = std::move(target);
    assign->value = std::move(field.init);
    auto stmt = std::make_unique<ExprStmt>();
    stmt->line = field.line;
    stmt->expr = std::move(assign);
    return stmt;
}

// `this.__zelk_init_fields();` (the initialisers run outside the
// constructor's scope, so its parameters cannot shadow what they name), or
// `base.__zelk_init_fields();` at the start of a derived class's.
StmtPtr initCall(int line, bool ofBase = false) {
    auto callee = std::make_unique<MemberExpr>();
    callee->line = line;
    if (ofBase) {
        callee->isBaseAccess = true;
    } else {
        callee->object = std::make_unique<ThisExpr>();
        callee->object->line = line;
    }
    callee->member = kInitMethod;
    auto call = std::make_unique<CallExpr>();
    call->line = line;
    call->callee = std::move(callee);
    auto stmt = std::make_unique<ExprStmt>();
    stmt->line = line;
    stmt->expr = std::move(call);
    return stmt;
}

std::unique_ptr<FunctionDecl> method(const ClassDecl& c, const std::string& name, bool constructor) {
    auto f = std::make_unique<FunctionDecl>();
    f->line = c.line;
    f->moduleName = c.moduleName;
    f->sourceFile = c.sourceFile;
    f->isMethod = true;
    f->isConstructor = constructor;
    f->auxFlag2 = !constructor;
    f->className = c.name;
    f->name = name;
    f->returnType.kind = TypeKind::Void;
    f->hasReturnType = !constructor;
    auto body = std::make_unique<BlockStmt>();
    body->line = c.line;
    f->body = std::move(body);
    return f;
}

bool hasInitialisers(const ClassDecl& c) {
    if (c.isInterface) return false;
    for (const auto& f : c.fields)
        if (f && f->init) return true;
    return false;
}

// The non-generic classes of the program by "module.Name", and by "Name"
// where that is unique, to find bases before registration resolves them.
struct ClassNames {
    std::unordered_map<std::string, ClassDecl*> byName;
    std::unordered_set<std::string> ambiguous;

    void add(ClassDecl& c) {
        if (!c.typeParams.empty()) return;
        byName[c.moduleName + "." + c.name] = &c;
        if (!byName.emplace(c.name, &c).second) ambiguous.insert(c.name);
    }

    // The class `c` derives from, when it is a known non-generic class.
    ClassDecl* baseOf(const ClassDecl& c) const {
        for (size_t i = 0; i < c.baseNames.size(); ++i) {
            if (i < c.baseTypeArgs.size() && !c.baseTypeArgs[i].empty()) continue;
            const std::string& n = c.baseNames[i];
            auto it = byName.find(c.moduleName + "." + n);
            if (it == byName.end() && !ambiguous.count(n)) it = byName.find(n);
            if (it != byName.end() && !it->second->isInterface) return it->second;
        }
        return nullptr;
    }
};

// Whether a class above `c` has field initialisers. Every class on the walk
// gets the same answer, so a chain is walked once; a cycle (refused later)
// ends it.
bool baseHasInitialisers(const ClassDecl& c, const ClassNames& names,
                         std::unordered_map<const ClassDecl*, bool>& known) {
    std::vector<const ClassDecl*> path;
    std::unordered_set<const ClassDecl*> seen;
    bool result = false;
    for (const ClassDecl* cur = &c;;) {
        if (auto it = known.find(cur); it != known.end()) {
            result = it->second;
            break;
        }
        const ClassDecl* b = names.baseOf(*cur);
        if (!b || !seen.insert(cur).second) break;
        path.push_back(cur);
        if (hasInitialisers(*b)) {
            result = true;
            break;
        }
        cur = b;
    }
    for (const ClassDecl* p : path) known[p] = result;
    return result;
}

void moveInitialisers(ClassDecl& c, bool chainBase) {
    if (c.isInterface) return;
    auto init = method(c, kInitMethod, false);
    auto* initBody = static_cast<BlockStmt*>(init->body.get());
    if (chainBase) initBody->stmts.push_back(initCall(c.line, true));
    for (const auto& f : c.fields)
        if (f && f->init) initBody->stmts.push_back(fieldAssignment(*f));
    if (initBody->stmts.empty()) return;
    bool hasConstructor = false;
    for (const auto& m : c.methods) hasConstructor = hasConstructor || (m && m->isConstructor);
    if (!hasConstructor) c.methods.push_back(method(c, c.name, true));
    for (const auto& m : c.methods) {
        if (!m || !m->isConstructor || !m->body || m->body->stmtKind() != StmtKind::Block) continue;
        auto& stmts = static_cast<BlockStmt*>(m->body.get())->stmts;
        stmts.insert(stmts.begin(), initCall(m->line));
    }
    c.methods.push_back(std::move(init));
}

} // namespace

void Semantic::moveFieldInitialisers() {
    std::vector<ClassDecl*> all;
    ClassNames names;
    for (const DeclPtr& d : program->decls)
        if (d && d->declKind() == DeclKind::Class) {
            all.push_back(static_cast<ClassDecl*>(d.get()));
            names.add(*all.back());
        }
    // Decided for every class before any initialiser moves out of its field.
    std::unordered_map<const ClassDecl*, bool> known;
    std::vector<bool> chain(all.size());
    for (size_t i = 0; i < all.size(); ++i)
        chain[i] = all[i]->typeParams.empty() && baseHasInitialisers(*all[i], names, known);
    for (size_t i = 0; i < all.size(); ++i) moveInitialisers(*all[i], chain[i]);
}

} // namespace zelk
