// Semantic analysis: field initialisers. Before registration, each class
// field written with an initialiser becomes an assignment `this.f = init` at
// the start of every constructor of its class (a class without one gets an
// empty public constructor), so the value is checked and run like user code.
#include "semantic/clone.h"
#include "semantic/semantic.h"

namespace zelk {

namespace {

StmtPtr fieldAssignment(const VarDecl& field, const Cloner& cloner) {
    auto self = std::make_unique<ThisExpr>();
    self->line = field.line;
    auto target = std::make_unique<MemberExpr>();
    target->line = field.line;
    target->object = std::move(self);
    target->member = field.name;
    auto assign = std::make_unique<AssignExpr>();
    assign->line = field.line;
    assign->target = std::move(target);
    assign->value = cloner.cloneExpr(*field.init);
    auto stmt = std::make_unique<ExprStmt>();
    stmt->line = field.line;
    stmt->expr = std::move(assign);
    return stmt;
}

std::unique_ptr<FunctionDecl> emptyConstructor(const ClassDecl& c) {
    auto f = std::make_unique<FunctionDecl>();
    f->line = c.line;
    f->moduleName = c.moduleName;
    f->sourceFile = c.sourceFile;
    f->isMethod = true;
    f->isConstructor = true;
    f->className = c.name;
    f->name = c.name;
    f->returnType.kind = TypeKind::Void;
    auto body = std::make_unique<BlockStmt>();
    body->line = c.line;
    f->body = std::move(body);
    return f;
}

void moveInitialisers(ClassDecl& c) {
    if (c.isInterface) return;
    bool any = false;
    for (const auto& f : c.fields) any = any || (f && f->init);
    if (!any) return;
    bool hasConstructor = false;
    for (const auto& m : c.methods) hasConstructor = hasConstructor || (m && m->isConstructor);
    if (!hasConstructor) c.methods.push_back(emptyConstructor(c));
    const TypeSubst none;
    const Cloner cloner(none);
    for (const auto& m : c.methods) {
        if (!m || !m->isConstructor || !m->body || m->body->stmtKind() != StmtKind::Block) continue;
        auto* body = static_cast<BlockStmt*>(m->body.get());
        std::vector<StmtPtr> stmts;
        for (const auto& f : c.fields)
            if (f && f->init) stmts.push_back(fieldAssignment(*f, cloner));
        for (StmtPtr& s : body->stmts) stmts.push_back(std::move(s));
        body->stmts = std::move(stmts);
    }
}

} // namespace

void Semantic::moveFieldInitialisers() {
    for (const DeclPtr& d : program->decls)
        if (d && d->declKind() == DeclKind::Class) moveInitialisers(static_cast<ClassDecl&>(*d));
}

} // namespace zelk
