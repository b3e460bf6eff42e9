// Functions and statements emitted straight from the checked syntax tree:
// the fallback of the x64 generator for functions without a HIR body, and
// the whole program when `fromSyntaxTree` is set. Frames, the exit path and
// the runtime contract are the HIR path's (frame.cpp); constructs this path
// does not build are refused as not available.
#include "codegen/codegen.h"

namespace zelk {

namespace {

bool returnsValue(const FunctionDecl* f) { return f->hasReturnType && f->returnType.kind != TypeKind::Void; }

} // namespace

void Codegen::genFunction(FunctionDecl* decl) {
    if (!decl->body || decl->isExtern) return;
    if (decl->isTaskBody || decl->isLambdaBody || decl->isAsync) unsupported("tasks from the syntax tree");
    if (decl->isMethod) unsupported("methods from the syntax tree");
    emitFunction(
        decl, [&] { plannedRegs.clear(); },
        [&] {
            scopes.emplace_back();
            for (const ExprPtr& c : decl->requires_) genAstAssert(c.get(), c->line);
            for (StmtPtr& s : nodeCast<BlockStmt>(decl->body.get())->stmts) genAstStmt(s.get());
            if (!returnsValue(decl))
                for (const ExprPtr& c : decl->ensures) genAstAssert(c.get(), c->line);
            scopes.pop_back();
        });
}

void Codegen::genAstBlock(Stmt* s) {
    if (!s) return;
    scopes.emplace_back();
    if (s->stmtKind() == StmtKind::Block)
        for (StmtPtr& c : nodeCast<BlockStmt>(s)->stmts) genAstStmt(c.get());
    else
        genAstStmt(s);
    scopes.pop_back();
}

void Codegen::genAstStmt(Stmt* s) {
    if (!s) return;
    if (s->stmtKind() != StmtKind::Block) markLine(s->line);
    switch (s->stmtKind()) {
    case StmtKind::Block: genAstBlock(s); return;
    case StmtKind::If: {
        auto* i = nodeCast<IfStmt>(s);
        const std::string elseL = newLabel("if_else");
        const std::string endL = newLabel("if_end");
        genAstCond(i->cond.get(), elseL, false);
        genAstBlock(i->thenStmt.get());
        if (i->elseStmt) {
            emit("jmp " + endL);
            emit(elseL + ":");
            genAstBlock(i->elseStmt.get());
            emit(endL + ":");
        } else {
            emit(elseL + ":");
        }
        return;
    }
    case StmtKind::While: {
        auto* w = nodeCast<WhileStmt>(s);
        genAstLoop(nullptr, w->cond.get(), nullptr, w->body.get(), false);
        return;
    }
    case StmtKind::DoWhile: {
        auto* w = nodeCast<DoWhileStmt>(s);
        genAstLoop(nullptr, w->cond.get(), nullptr, w->body.get(), true);
        return;
    }
    case StmtKind::For: {
        auto* f = nodeCast<ForStmt>(s);
        scopes.emplace_back();
        genAstLoop(f->init.get(), f->cond.get(), f->step.get(), f->body.get(), false);
        scopes.pop_back();
        return;
    }
    case StmtKind::Break:
    case StmtKind::Continue:
        if (loopStack.empty()) return;
        leaveStatements(loopStack.back().lockDepth, loopStack.back().tryDepth);
        emit("jmp " + (s->stmtKind() == StmtKind::Break ? loopStack.back().breakLabel : loopStack.back().continueLabel));
        return;
    case StmtKind::Return: genAstReturn(nodeCast<ReturnStmt>(s)); return;
    case StmtKind::ExprStmt: genAstEffect(nodeCast<ExprStmt>(s)->expr.get()); return;
    case StmtKind::VarDecl:
        for (auto& d : nodeCast<StmtVarDecl>(s)->decls) genAstVarDecl(d.get());
        return;
    case StmtKind::Switch: genAstSwitch(nodeCast<SwitchStmt>(s)); return;
    case StmtKind::Panic:
        genAstExpr(nodeCast<PanicStmt>(s)->expr.get());
        emit("movq %rax, %rcx");
        emitRuntimeCall("zelk_panic");
        return;
    case StmtKind::Assert: genAstAssert(nodeCast<AssertStmt>(s)->expr.get(), s->line); return;
    case StmtKind::Foreach: unsupported("foreach from the syntax tree");
    case StmtKind::Try: unsupported("try from the syntax tree");
    case StmtKind::Throw: unsupported("throw from the syntax tree");
    case StmtKind::Lock: unsupported("lock from the syntax tree");
    case StmtKind::Spawn: unsupported("spawn from the syntax tree");
    case StmtKind::Parallel: unsupported("parallel blocks from the syntax tree");
    case StmtKind::Destructure: unsupported("destructuring from the syntax tree");
    }
}

// An expression evaluated for its effects only.
void Codegen::genAstEffect(Expr* e) {
    if (e && e->exprKind() == ExprKind::Unary) {
        auto* u = nodeCast<UnaryExpr>(e);
        if (u->op == UnaryOp::PostInc || u->op == UnaryOp::PostDec) {
            genAstIncDec(u, u->op == UnaryOp::PostInc ? UnaryOp::PreInc : UnaryOp::PreDec);
            return;
        }
    }
    genAstExpr(e);
}

void Codegen::genAstAssert(Expr* cond, int line) {
    const std::string ok = newLabel("assert_ok");
    genAstCond(cond, ok, true);
    emitAssertFailure(line);
    emit(ok + ":");
}

// while, do-while and for: the condition at the bottom after a safepoint
// poll; `continue` goes to the step.
void Codegen::genAstLoop(Stmt* init, Expr* cond, Expr* step, Stmt* body, bool bodyFirst) {
    const std::string condL = newLabel("loop_cond");
    const std::string bodyL = newLabel("loop_body");
    const std::string stepL = newLabel("loop_step");
    const std::string endL = newLabel("loop_end");
    if (init) genAstStmt(init);
    loopStack.push_back({endL, stepL, lockSlots.size(), tryRecords.size()});
    if (!bodyFirst) emit("jmp " + condL);
    emit(bodyL + ":");
    genAstBlock(body);
    emit(stepL + ":");
    if (step) genAstEffect(step);
    emit(condL + ":");
    emitSafepointPoll();
    if (cond) genAstCond(cond, bodyL, true);
    else emit("jmp " + bodyL);
    emit(endL + ":");
    loopStack.pop_back();
}

void Codegen::genAstReturn(ReturnStmt* r) {
    Expr* v = r->value.get();
    const bool hasValue = v && returnsValue(currentFunction);
    if (v) {
        genAstExpr(v);
        if (hasValue) {
            const bool fl = isFloat(currentFunction->returnType);
            if (fl && !isFloat(v->type)) emitIntToFloat(v->type);
            if (returnSlot < 0) {
                returnSlot = newSlot();
                returnIsFloat = fl;
            }
        }
    }
    if (!currentFunction->ensures.empty()) {
        // The conditions may name the value as `result`.
        Local l;
        l.type = hasValue ? currentFunction->returnType : Type{};
        l.slot = newSlot();
        emit(std::string(hasValue && returnIsFloat ? "movsd %xmm0, " : "movq %rax, ") + slotRef(l.slot));
        scopes.emplace_back();
        scopes.back()["result"] = l;
        for (const ExprPtr& c : currentFunction->ensures) genAstAssert(c.get(), c->line);
        scopes.pop_back();
        emit(std::string(hasValue && returnIsFloat ? "movsd " : "movq ") + slotRef(l.slot) +
             (hasValue && returnIsFloat ? ", %xmm0" : ", %rax"));
    }
    leaveStatements(0, 0);
    emit("jmp .Lret_" + fnLabel(currentFunction));
}

// Scalars and strings in frame slots; every other kind of local waits for
// its own emitter.
void Codegen::genAstVarDecl(VarDecl* d) {
    const Type& t = d->type;
    if (d->isAtomic) unsupported("atomic locals from the syntax tree");
    if (d->storage != StoragePolicy::Auto && d->storage != StoragePolicy::Stack)
        unsupported("storage policies from the syntax tree");
    switch (t.kind) {
    case TypeKind::Int:
    case TypeKind::UInt:
    case TypeKind::Float:
    case TypeKind::Bool:
    case TypeKind::Char:
    case TypeKind::String:
        break;
    case TypeKind::Enum:
        if (isGcPointer(t)) unsupported("enum cells from the syntax tree");
        break;
    default:
        unsupported("locals of this type from the syntax tree");
    }
    Local l;
    l.type = t;
    l.slot = newSlot();
    const std::string S = slotRef(l.slot);
    if (Expr* init = d->init.get()) {
        genAstExpr(init);
        if (isFloat(t)) {
            if (!isFloat(init->type)) emitIntToFloat(init->type);
            emit("movsd %xmm0, " + S);
        } else {
            emit("movq %rax, " + S);
        }
    } else {
        emit("movq $0, " + S);
    }
    // The name is visible only after its initialiser.
    scopes.back()[d->name] = l;
    if (debug) dbgAddLocal(d->name, t, l.slot, false, false, false);
    if (isGcPointer(t)) gcRootSlots.push_back(l.slot);
}

// Cases compare in order and never fall through; break leaves the switch,
// continue the loop around it.
void Codegen::genAstSwitch(SwitchStmt* s) {
    const std::string endL = newLabel("switch_end");
    const int subject = newSlot();
    genAstExpr(s->subject.get());
    emit("movq %rax, " + slotRef(subject));
    std::vector<std::string> labels;
    for (const SwitchCase& c : s->cases) {
        labels.push_back(newLabel("switch_case"));
        if (c.value >= INT32_MIN && c.value <= INT32_MAX) {
            emit("cmpq $" + std::to_string(c.value) + ", " + slotRef(subject));
        } else {
            emit("movabsq $" + std::to_string(c.value) + ", %rax");
            emit("cmpq %rax, " + slotRef(subject));
        }
        emit("je " + labels.back());
    }
    const std::string defaultL = newLabel("switch_default");
    emit("jmp " + defaultL);
    // break leaves the switch; continue still belongs to the loop around it.
    loopStack.push_back({endL, loopStack.empty() ? endL : loopStack.back().continueLabel, lockSlots.size(),
                         tryRecords.size()});
    for (size_t i = 0; i < s->cases.size(); ++i) {
        emit(labels[i] + ":");
        scopes.emplace_back();
        for (StmtPtr& st : s->cases[i].body) genAstStmt(st.get());
        scopes.pop_back();
        emit("jmp " + endL);
    }
    emit(defaultL + ":");
    scopes.emplace_back();
    for (StmtPtr& st : s->defaultBody) genAstStmt(st.get());
    scopes.pop_back();
    emit(endL + ":");
    loopStack.pop_back();
}

} // namespace zelk
