// Semantic analysis: field initialisers. Before registration, the fields of
// a class written with an initialiser are assigned in one compiler-made
// method, "__zelk_init_fields", that every constructor of the class calls
// first (a class without one gets an empty public constructor).
#include "semantic/semantic.h"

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

// `this.__zelk_init_fields();`: the initialisers run outside the
// constructor's scope, so its parameters cannot shadow what they name.
StmtPtr initCall(int line) {
    auto self = std::make_unique<ThisExpr>();
    self->line = line;
    auto callee = std::make_unique<MemberExpr>();
    callee->line = line;
    callee->object = std::move(self);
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

void moveInitialisers(ClassDecl& c) {
    if (c.isInterface) return;
    auto init = method(c, kInitMethod, false);
    auto* initBody = static_cast<BlockStmt*>(init->body.get());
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
    for (const DeclPtr& d : program->decls)
        if (d && d->declKind() == DeclKind::Class) moveInitialisers(static_cast<ClassDecl&>(*d));
}

} // namespace zelk
