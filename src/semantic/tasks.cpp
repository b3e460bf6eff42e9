// Semantic analysis: the lock, spawn, parallel and foreach statements. They
// set up the capture boundary and lists of task bodies, the lock
// bookkeeping behind LOCK TOCTOU and the branch maps of `parallel`.
#include <utility>

#include "semantic/semantic.h"

namespace zelk {

// Looks at the target before any state changes, so the expression being locked is still judged
// under the enclosing lock. The other three checks share the pattern used here: save the members,
// set them for the body, restore them after. That is what lets these statements nest in one
// another.
void Semantic::checkLock(LockStmt* s, const Type& returnType) {
    if (lockDepth > 0) warn(s->line, "lock aninhado (potencial deadlock se for o mesmo objeto)");
    if (checkExpr(s->target.get(), Type()).kind != TypeKind::Class)
        error(s->line, "lock exige uma referência de classe (objeto); tipos de valor não têm lock próprio");
    const std::string savedName = lockedName;
    const bool savedRead = lockedNameRead;
    // A target that is not a plain identifier gives an empty name, and the test after the body
    // then records nothing.
    lockedName = s->target->exprKind() == ExprKind::Ident ? static_cast<IdentExpr*>(s->target.get())->name : "";
    // A fresh lock cancels what was noted for the name earlier; it is noted again after the body
    // if lockedNameRead was set meanwhile.
    readAfterLock.erase(lockedName);
    ++lockDepth;
    lockedNameRead = false;
    const auto outs = outAssigned;
    pushScope();
    checkBlock(nodeCast<BlockStmt>(s->body.get()), returnType);
    popScope();
    outAssigned = outs;
    --lockDepth;
    if (!lockedName.empty() && lockedNameRead) readAfterLock.insert(lockedName);
    lockedName = savedName;
    lockedNameRead = savedRead;
}

void Semantic::checkSpawnStmt(SpawnStmt* s, const Type& returnType) {
    ++spawnDepth;
    // std::exchange stores the current depth as the task's base and returns the old one. Under one
    // enclosing lock the base is 1, so a lock opened by the body makes lockDepth 2, one above the
    // base.
    const int savedLockBase = std::exchange(taskLockBase, lockDepth);
    Type* savedPayload = spawnPayloadType;
    spawnPayloadType = nullptr;
    const auto outs = outAssigned;
    const auto moved = movedNames;
    // The boundary is the scope count before the body's own scope is pushed: with 3 scopes open it
    // is 3, and the body's names live from index 3 up. Pushing the scope first would put them on
    // the outer side.
    pushCaptureFrame(CaptureFrame::Kind::Task, scopes.size(), &s->captures);
    pushScope();
    checkBlock(nodeCast<BlockStmt>(s->body.get()), returnType);
    popScope();
    popCaptureFrame();
    movedNames = moved;
    outAssigned = outs;
    spawnPayloadType = savedPayload;
    taskLockBase = savedLockBase;
    --spawnDepth;
}

// Each branch is a task of its own: one frame, its list switched per branch.
void Semantic::checkParallel(ParallelStmt* s, const Type& returnType) {
    ++spawnDepth;
    const int savedLockBase = std::exchange(taskLockBase, lockDepth);
    Type* savedPayload = spawnPayloadType;
    spawnPayloadType = nullptr;
    // Sized before the loop because the frame keeps a pointer into this vector; growing it per
    // branch could move the lists.
    s->branchCaptures.assign(s->branches.size(), {});
    const auto outs = outAssigned;
    parallelBranchVars.emplace_back();
    const auto moved = movedNames;
    pushCaptureFrame(CaptureFrame::Kind::Task, scopes.size(), nullptr);
    for (size_t i = 0; i < s->branches.size(); ++i) {
        pushScope();
        parallelBranch.push_back(static_cast<int64_t>(i));
        captureFrames.back().list = &s->branchCaptures[i];
        checkStatement(s->branches[i].get(), returnType);
        parallelBranch.pop_back();
        popScope();
        // Each branch starts from the moved set of before the statement: a name moved in branch 0
        // does not count as moved in branch 1.
        movedNames = moved;
    }
    popCaptureFrame();
    parallelBranchVars.pop_back();
    movedNames = moved;
    outAssigned = outs;
    spawnPayloadType = savedPayload;
    taskLockBase = savedLockBase;
    --spawnDepth;
}

void Semantic::checkForeach(ForeachStmt* s, const Type& returnType) {
    const int line = s->line;
    Type t = checkExpr(s->iterable.get(), Type());
    if (t.kind != TypeKind::Array && t.kind != TypeKind::List) error(line, "foreach exige um array ou list");
    if (s->isParallel) {
        if (s->iterable->exprKind() != ExprKind::Ident)
            error(line, "'parallel foreach' no M2: o sujeito deve ser um identificador (array global ou list local)");
        const auto* id = static_cast<IdentExpr*>(s->iterable.get());
        const auto kind = static_cast<SymbolKind>(id->symbolKind);
        if (id->isProperty ||
            (kind != SymbolKind::Global && kind != SymbolKind::Local && kind != SymbolKind::Param))
            error(line, "coleção do 'parallel foreach' não encontrada");
        s->iterableSymbol = id->name;
        // The two collections have opposite rules: an array passes only as a global, a list only
        // as a local or parameter.
        if (t.kind == TypeKind::Array) {
            if (kind != SymbolKind::Global)
                error(line, "'parallel foreach' no M2: arrays locais não são visíveis às tarefas; use um array global");
            s->iterableIsGlobal = true;
        } else if (kind != SymbolKind::Local && kind != SymbolKind::Param) {
            error(line, "'parallel foreach' no M2: o list deve ser local (objeto heap) para o ponteiro ser compartilhado");
        }
    }
    const auto outs = outAssigned;
    Type* savedPayload = spawnPayloadType;
    const int savedLockBase = taskLockBase;
    if (s->isParallel) {
        spawnPayloadType = nullptr;
        ++spawnDepth;
        taskLockBase = lockDepth;
        // Pushed before the loop variable's scope, so the item counts as the task's own.
        pushCaptureFrame(CaptureFrame::Kind::ParallelForeach, scopes.size(), nullptr);
    }
    pushScope();
    const Type elem = t.elem ? *t.elem : Type();
    if (s->isVar) {
        s->varType = elem;
    } else {
        s->varType = resolveType(s->varType, line);
        if (!isAssignable(s->varType, elem)) error(line, "tipo do item do foreach incompatível com a coleção");
        // Each element enters the variable as a value enters a typed slot.
        s->castsItem = castsInto(s->varType, elem);
    }
    declareVar(s->varName, s->varType, StoragePolicy::Stack, false, line, SymbolKind::Local, false);
    checkLoopBody(s->body.get(), returnType);
    popScope();
    if (s->isParallel) {
        --spawnDepth;
        popCaptureFrame();
        spawnPayloadType = savedPayload;
        taskLockBase = savedLockBase;
    }
    outAssigned = outs;
}

} // namespace zelk
