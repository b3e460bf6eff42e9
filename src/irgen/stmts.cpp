// Statements: the dispatcher over HIR statement kinds, blocks with their
// scopes, conditionals and loops with the loop stack, conditions as i1,
// return, panic and assert.
#include "irgen/irgen.h"

#include <unordered_set>

#include "hir/hir_walk.h"

namespace zelk {

namespace {

// Past this many arms a switch keeps its function from the optimiser, whose
// work on the join of the arms grows with the square of their number.
constexpr size_t kMaxOptimisedArms = 1024;

// A statement that never falls through to the one after it.
bool endsBlock(const HirStmt* s) {
    switch (s->kind) {
    case HirStmtKind::Break:
    case HirStmtKind::Continue:
    case HirStmtKind::Return:
    case HirStmtKind::Throw:
    case HirStmtKind::Panic: return true;
    case HirStmtKind::Block:
    case HirStmtKind::VarDecl:
    case HirStmtKind::ExprStmt:
    case HirStmtKind::If:
    case HirStmtKind::While:
    case HirStmtKind::DoWhile:
    case HirStmtKind::For:
    case HirStmtKind::Assert:
    case HirStmtKind::Try:
    case HirStmtKind::Lock:
    case HirStmtKind::Spawn:
    case HirStmtKind::Parallel:
    case HirStmtKind::ParallelForeach: return false;
    }
    return false;
}

} // namespace

// `if (x == k) { ...; break }` without else, x a local integer and k a
// constant of its IR type, whose body never falls through: an arm of a
// switch (the lowering lays big ones out so). Gives the equality, or null.
// A debugger stops at each test of a line of its own, so with debugging
// only tests the lowering made up take part.
const HirBinary* Irgen::switchArm(const HirStmt* s) const {
    if (s->kind != HirStmtKind::If || (debugMode && s->line != 0)) return nullptr;
    const auto* i = static_cast<const HirIf*>(s);
    if (i->elseStmt || !i->cond || i->cond->kind != HirExprKind::Binary || !i->thenBlock ||
        i->thenBlock->stmts.empty() || !endsBlock(i->thenBlock->stmts.back().get()))
        return nullptr;
    const auto* b = static_cast<const HirBinary*>(i->cond.get());
    if (b->op != BinOp::Eq || b->equalsMethod || b->compareMethod || b->isStringEquality || !b->lhs || !b->rhs ||
        b->lhs->kind != HirExprKind::Var || b->rhs->kind != HirExprKind::IntLit)
        return nullptr;
    const auto* v = static_cast<const HirVar*>(b->lhs.get());
    if (v->isGlobal || v->isProperty || v->isThisField || v->isAtomic) return nullptr;
    const std::string t = valueType(v);
    if (t != valueType(b->rhs.get()) || !(t == "i8" || t == "i16" || t == "i32" || t == "i64")) return nullptr;
    return b;
}

// Arms one after another that test the same variable run as one switch:
// LLVM would otherwise fold the tests into one itself, at a cost that grows
// with the square of their number.
size_t Irgen::switchRunLength(const std::vector<HirStmtPtr>& stmts, size_t from) const {
    const HirBinary* first = switchArm(stmts[from].get());
    if (!first) return 0;
    const auto* subject = static_cast<const HirVar*>(first->lhs.get());
    size_t n = 1;
    while (from + n < stmts.size()) {
        const HirBinary* b = switchArm(stmts[from + n].get());
        if (!b || static_cast<const HirVar*>(b->lhs.get())->name != subject->name) break;
        ++n;
    }
    return n;
}

// The first arm of a value wins, as the tests would have it.
void Irgen::genSwitchRun(const std::vector<HirStmtPtr>& stmts, size_t from, size_t n) {
    const HirBinary* first = switchArm(stmts[from].get());
    const std::string t = valueType(first->lhs.get()), v = genAs(first->lhs.get(), t);
    const int bits = std::stoi(t.substr(1));
    const std::string next = newLabel("switch.next");
    std::vector<std::pair<const HirIf*, std::string>> arms;
    std::unordered_set<int64_t> seen;
    std::string line = "switch " + t + " " + v + ", label %" + next + " [";
    for (size_t k = from; k < from + n; ++k) {
        const auto* arm = static_cast<const HirIf*>(stmts[k].get());
        const int64_t raw = static_cast<const HirIntLit*>(switchArm(arm)->rhs.get())->value;
        // The constant as its IR type holds it: the low bits, sign-extended.
        const int shift = 64 - bits;
        const int64_t value = static_cast<int64_t>(static_cast<uint64_t>(raw) << shift) >> shift;
        if (!seen.insert(value).second) continue;
        const std::string label = newLabel("switch.case");
        line += " " + t + " " + std::to_string(value) + ", label %" + label;
        arms.emplace_back(arm, label);
    }
    emit(line + " ]");
    if (arms.size() > kMaxOptimisedArms) hasHugeSwitch = true;
    for (const auto& [arm, label] : arms) {
        emitLabel(label);
        genBlock(arm->thenBlock.get());
        emitBrIfOpen(next);
    }
    emitLabel(next);
}

void Irgen::genStmts(const std::vector<HirStmtPtr>& stmts) {
    for (size_t i = 0; i < stmts.size();) {
        const size_t run = switchRunLength(stmts, i);
        if (run >= 2) {
            genSwitchRun(stmts, i, run);
            i += run;
        } else {
            genHirStmt(stmts[i++].get());
        }
    }
}

void Irgen::genHirStmt(const HirStmt* s) {
    if (!s) return;
    if (s->kind != HirStmtKind::Block) dbgEmitTrap(s->line);
    switch (s->kind) {
    case HirStmtKind::Block: genBlock(s); return;
    case HirStmtKind::VarDecl: genHirVarDecl(static_cast<const HirVarDecl*>(s)); return;
    case HirStmtKind::ExprStmt: genHirExpr(static_cast<const HirExprStmt*>(s)->expr.get()); return;
    case HirStmtKind::Return: genHirReturn(static_cast<const HirReturn*>(s)); return;
    case HirStmtKind::If: genHirIf(static_cast<const HirIf*>(s)); return;
    case HirStmtKind::While: genHirWhile(static_cast<const HirWhile*>(s)); return;
    case HirStmtKind::DoWhile: genHirDoWhile(static_cast<const HirDoWhile*>(s)); return;
    case HirStmtKind::For: genHirFor(static_cast<const HirFor*>(s)); return;
    case HirStmtKind::Break: genBreakContinue(true); return;
    case HirStmtKind::Continue: genBreakContinue(false); return;
    case HirStmtKind::Panic: genHirPanic(static_cast<const HirPanic*>(s)); return;
    case HirStmtKind::Assert: genHirAssert(static_cast<const HirAssert*>(s)); return;
    case HirStmtKind::Throw: genHirThrow(static_cast<const HirThrow*>(s)); return;
    case HirStmtKind::Try: genHirTry(static_cast<const HirTry*>(s)); return;
    case HirStmtKind::Lock: genHirLock(static_cast<const HirLock*>(s)); return;
    case HirStmtKind::Spawn: genHirSpawn(static_cast<const HirSpawn*>(s)); return;
    case HirStmtKind::Parallel: genHirParallel(static_cast<const HirParallel*>(s)); return;
    case HirStmtKind::ParallelForeach: genHirParallelForeach(static_cast<const HirParallelForeach*>(s)); return;
    }
}

// A block's names go out of sight at its end: the shadowed binding of each
// comes back, and a name first declared inside keeps its slot.
void Irgen::genBlock(const HirStmt* s) {
    if (!s) return;
    if (s->kind != HirStmtKind::Block) {
        genHirStmt(s);
        return;
    }
    const auto* block = static_cast<const HirBlock*>(s);
    if (!block->scoped) { // the lowering's wrapper: its names belong to the enclosing block
        genStmts(block->stmts);
        return;
    }
    scopes.emplace_back();
    genStmts(block->stmts);
    closeScope();
}

void Irgen::closeScope() {
    for (const auto& [name, slot] : scopes.back()) {
        auto& stack = localSlots[name];
        if (stack.size() >= 2 && stack.back().first == slot) stack.pop_back();
    }
    popScope();
}

std::string Irgen::genHirCondI1(const HirExpr* e) {
    if (!e) return "0";
    return genAs(e, "i1");
}

void Irgen::emitCondBranch(const HirExpr* cond, const std::string& thenLabel, const std::string& elseLabel) {
    const std::string c = genHirCondI1(cond);
    emit("br i1 " + (c == "0" ? std::string("false") : c == "1" ? std::string("true") : c) + ", label %" + thenLabel +
         ", label %" + elseLabel);
}

void Irgen::genHirIf(const HirIf* s) {
    const std::string thenL = newLabel("if.then"), elseL = newLabel("if.else"), endL = newLabel("if.end");
    emitCondBranch(s->cond.get(), thenL, s->elseStmt ? elseL : endL);
    emitLabel(thenL);
    genBlock(s->thenBlock.get());
    emitBrIfOpen(endL);
    if (s->elseStmt) {
        emitLabel(elseL);
        genBlock(s->elseStmt.get());
        emitBrIfOpen(endL);
    }
    emitLabel(endL);
}

void Irgen::genHirWhile(const HirWhile* s) {
    const std::string condL = newLabel("while.cond"), bodyL = newLabel("while.body"), endL = newLabel("while.end");
    emit("br label %" + condL);
    emitLabel(condL);
    if (programSpawns) emitSafepointPoll();
    emitCondBranch(s->cond.get(), bodyL, endL);
    emitLabel(bodyL);
    loopStack.push_back({endL, condL, cleanups.size()});
    genBlock(s->body.get());
    loopStack.pop_back();
    emitBrIfOpen(condL);
    emitLabel(endL);
}

void Irgen::genHirDoWhile(const HirDoWhile* s) {
    const std::string bodyL = newLabel("dowhile.body"), condL = newLabel("dowhile.cond"), endL = newLabel("dowhile.end");
    emit("br label %" + bodyL);
    emitLabel(bodyL);
    if (programSpawns) emitSafepointPoll();
    loopStack.push_back({endL, condL, cleanups.size()});
    genBlock(s->body.get());
    loopStack.pop_back();
    emitBrIfOpen(condL);
    emitLabel(condL);
    emitCondBranch(s->cond.get(), bodyL, endL);
    emitLabel(endL);
}

void Irgen::genHirFor(const HirFor* s) {
    const std::string condL = newLabel("for.cond"), bodyL = newLabel("for.body"), stepL = newLabel("for.step"),
                      endL = newLabel("for.end");
    // The header's names are the loop's: they end with it.
    scopes.emplace_back();
    if (s->init) genHirStmt(s->init.get());
    emit("br label %" + condL);
    emitLabel(condL);
    if (programSpawns) emitSafepointPoll();
    if (s->cond) emitCondBranch(s->cond.get(), bodyL, endL);
    else emit("br label %" + bodyL);
    emitLabel(bodyL);
    loopStack.push_back({endL, stepL, cleanups.size()});
    genBlock(s->body.get());
    loopStack.pop_back();
    emitBrIfOpen(stepL);
    emitLabel(stepL);
    if (s->step) genHirExpr(s->step.get());
    emitBrIfOpen(condL);
    emitLabel(endL);
    closeScope();
}

void Irgen::genBreakContinue(bool isBreak) {
    if (loopStack.empty()) {
        emit(isBreak ? "unreachable ; break fora de loop" : "unreachable ; continue fora de loop");
        return;
    }
    if (curBlockTerminated()) return;
    emitCleanups(loopCleanupBase());
    emit("br label %" + (isBreak ? loopStack.back().breakLabel : loopStack.back().continueLabel));
}

// `main` always exits 0, whatever Main returns: the x64 generator's rule.
void Irgen::genHirReturn(const HirReturn* r) {
    returnSeen = true;
    const bool entry = curFunction && curFunction->isEntryPoint;
    if (entry) {
        if (r->value) genHirExpr(r->value.get());
        emitCleanups(0);
        emitMainJoin();
        emitOwnedFrees();
        dbgEmitLeave();
        emit("ret i32 0");
        return;
    }
    if (inTaskBody) {
        // A task's value goes to its result word, as its waiter reads it:
        // a value of the task's result type (when the body has one). The
        // runtime passes the record's barrier with the store, since the
        // record may be old and freeing the locals below may park.
        if (r->value) {
            const Type& t = curReturnType.kind == TypeKind::Void ? r->value->type : curReturnType;
            const std::string w = extendToI64(returnedValue(r->value.get(), llvmType(t)), t);
            if (wasmMode) emit("store i64 " + w + ", ptr %.hidden.result, align 8"); // no collector in a module
            else emit("call void @zelk_task_set_result(ptr %.hidden.result, i64 " + w + ")");
        }
        emitCleanups(0);
        emitOwnedFrees();
        dbgEmitLeave();
        emit("ret void");
        return;
    }
    if (canSelfTailCall(r->value.get())) {
        genSelfTailCall(static_cast<const HirCall*>(r->value.get()));
        return;
    }
    const std::string rt = llvmType(curReturnType);
    if (!r->value || rt == "void") {
        if (r->value) genHirExpr(r->value.get());
        emitCleanups(0);
        emitOwnedFrees();
        dbgEmitLeave();
        emit("ret void");
        return;
    }
    const std::string v = returnedValue(r->value.get(), rt);
    emitCleanups(0);
    emitOwnedFrees();
    dbgEmitLeave();
    emit("ret " + rt + " " + v);
}

// The value a return hands over, of IR type `ir`. A fixed array goes in a
// block of its own: a local one lives in the frame that the return ends.
std::string Irgen::returnedValue(const HirExpr* e, const std::string& ir) {
    const std::string v = genAs(e, ir);
    if (e->type.kind != TypeKind::Array) return v;
    const std::string block = newTemp();
    emit(block + " = " + collectedBlock(std::to_string(std::max<int64_t>(8, typeSize(e->type)))));
    copyArray(block, v, e->type);
    return block;
}

// Whether a return in `s` (lambda bodies aside) gives a call of `f`.
bool Irgen::hasSelfTailCall(const HirStmt* s, const FunctionDecl* f) {
    if (s->kind == HirStmtKind::Return) {
        const HirExpr* v = static_cast<const HirReturn*>(s)->value.get();
        return v && v->kind == HirExprKind::Call && static_cast<const HirCall*>(v)->decl == f;
    }
    bool found = false;
    hirChildren(s, [&](const HirStmt* c) { found = found || hasSelfTailCall(c, f); }, [](const HirExpr*) {});
    return found;
}

// A returned call of the current function, one written argument per
// parameter and all by value, outside any try or lock, becomes a jump back
// to the body: the x64 generator's rule.
bool Irgen::canSelfTailCall(const HirExpr* value) const {
    if (selfTailLabel.empty() || !value || value->kind != HirExprKind::Call || !cleanups.empty()) return false;
    const auto* c = static_cast<const HirCall*>(value);
    if (c->decl != curFunction || (c->callKind != HirCallKind::User && c->callKind != HirCallKind::ModuleCall))
        return false;
    if (c->args.size() != curFunction->params.size()) return false;
    for (const auto& p : curFunction->params)
        if (p->isRef || p->isOut || p->isIn) return false;
    return true;
}

// Every argument is computed before any parameter changes, so one that
// reads a parameter sees the value the call was made with.
void Irgen::genSelfTailCall(const HirCall* c) {
    std::vector<std::string> operands;
    for (size_t i = 0; i < c->args.size(); ++i)
        operands.push_back(argumentOperand(curFunction->params[i].get(), c->args[i].get()));
    for (size_t i = 0; i < operands.size(); ++i) {
        const Param& p = *curFunction->params[i];
        const std::string T = llvmType(p.type);
        emit("store " + operands[i] + ", " + ptrTo(T) + " " + localName(".lp" + std::to_string(i) + ".", p.name) +
             ", align 8");
        dbgMirrorStore(p.name, operands[i].substr(T.size() + 1), T, p.type); // operands[i] is "T value"
    }
    emit("br label %" + selfTailLabel);
}

void Irgen::genHirPanic(const HirPanic* p) {
    const std::string m = genAs(p->expr.get(), "ptr");
    emit("call void @zelk_panic(ptr " + m + ")");
    emit("unreachable");
}

void Irgen::genHirAssert(const HirAssert* a) {
    const std::string ok = newLabel("assert.ok"), fail = newLabel("assert.fail");
    emitCondBranch(a->expr.get(), ok, fail);
    emitLabel(fail);
    const std::string m = genHirStringLit("assert falhou (linha " + std::to_string(a->line) + ")");
    emit("call void @zelk_assert(i64 0, ptr " + m + ")");
    emit("unreachable");
    emitLabel(ok);
}

} // namespace zelk
