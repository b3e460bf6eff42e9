// Semantic analysis: the flow and safety rules. Each is a small operation on
// a set of names kept in the analyser (out parameters assigned, variables
// that may be null, names read under an ended lock, reset arenas, moved
// locals) that the statement and expression checkers call at fixed points.
#include "semantic/semantic.h"

namespace zelk {

namespace {

bool isStringOrClass(const Type& t) { return t.kind == TypeKind::String || t.kind == TypeKind::Class; }

const IdentExpr* asIdent(const Expr* e) {
    return e && e->exprKind() == ExprKind::Ident ? static_cast<const IdentExpr*>(e) : nullptr;
}

// The methods of lists and maps that add or remove entries: list Add; map
// Put, Remove and Clear. Reads, and stores into an existing element by
// index, change no entry.
bool changesEntries(const CallExpr* call) {
    return call->isListAdd || call->isMapPut || call->isMapRemove || call->isMapClear;
}

// A condition written as the literal `true` or `false`; nothing otherwise.
std::optional<bool> literalCondition(const Expr* cond) {
    if (!cond || cond->exprKind() != ExprKind::BoolLit) return std::nullopt;
    return static_cast<const BoolLitExpr*>(cond)->value;
}

bool completes(const Stmt* s, bool& breaks);

bool listCompletes(const std::vector<StmtPtr>& list, bool& breaks) {
    for (const StmtPtr& s : list)
        if (!completes(s.get(), breaks)) return false;
    return true;
}

// Whether a break in the loop body `body` leaves the loop.
bool loopBreaks(const Stmt* body) {
    bool breaks = false;
    completes(body, breaks);
    return breaks;
}

// Whether a loop ends: its condition is not the literal `true` (a `for`
// without one never ends by it), or a break leaves it.
bool loopEnds(const Expr* cond, bool hasCond, const Stmt* body) {
    return (hasCond && literalCondition(cond) != true) || loopBreaks(body);
}

// Whether control may leave `s` at its end into the statement after it;
// `breaks` is set when a break in `s` leaves the loop or switch around it.
// Only what the text shows is known: a condition other than a literal, a
// call or any expression may go either way. Every branch is walked even
// when an earlier one ends, so that each break that may run is seen. A switch has no fall-through;
// a try ends when its body or its catch does; spawned and parallel bodies
// run apart and their statement always ends.
bool completes(const Stmt* s, bool& breaks) {
    if (!s) return true;
    switch (s->stmtKind()) {
    case StmtKind::Return:
    case StmtKind::Throw:
    case StmtKind::Panic:
    case StmtKind::Continue: return false;
    case StmtKind::Break: breaks = true; return false;
    case StmtKind::Block: return listCompletes(static_cast<const BlockStmt*>(s)->stmts, breaks);
    case StmtKind::If: {
        const auto* i = static_cast<const IfStmt*>(s);
        const std::optional<bool> c = literalCondition(i->cond.get());
        const bool thenEnds = c != false && completes(i->thenStmt.get(), breaks);
        const bool elseEnds = c != true && completes(i->elseStmt.get(), breaks);
        return thenEnds || elseEnds;
    }
    case StmtKind::While: {
        const auto* w = static_cast<const WhileStmt*>(s);
        return loopEnds(w->cond.get(), true, w->body.get());
    }
    case StmtKind::DoWhile: {
        const auto* d = static_cast<const DoWhileStmt*>(s);
        return loopEnds(d->cond.get(), true, d->body.get());
    }
    case StmtKind::For: {
        const auto* f = static_cast<const ForStmt*>(s);
        return loopEnds(f->cond.get(), f->cond != nullptr, f->body.get());
    }
    case StmtKind::Switch: {
        const auto* w = static_cast<const SwitchStmt*>(s);
        bool own = false; // a break in a case ends the switch
        bool ends = w->defaultBody.empty() || listCompletes(w->defaultBody, own);
        for (const SwitchCase& c : w->cases) ends = listCompletes(c.body, own) || ends;
        return ends || own;
    }
    case StmtKind::Try: {
        const auto* t = static_cast<const TryStmt*>(s);
        const bool bodyEnds = completes(t->tryBody.get(), breaks);
        const bool catchEnds = t->hasCatch && completes(t->catchBody.get(), breaks);
        return bodyEnds || catchEnds;
    }
    case StmtKind::Lock: return completes(static_cast<const LockStmt*>(s)->body.get(), breaks);
    case StmtKind::ExprStmt:
    case StmtKind::VarDecl:
    case StmtKind::Foreach:
    case StmtKind::Assert:
    case StmtKind::Spawn:
    case StmtKind::Parallel:
    case StmtKind::Destructure: return true;
    }
    return true;
}

} // namespace

bool mayComplete(const Stmt* s) {
    bool breaks = false;
    return completes(s, breaks);
}

bool Semantic::isOutParam(const SymbolInfo& s) const {
    return s.kind == SymbolKind::Param && s.index >= 0 && currentFunction &&
           static_cast<size_t>(s.index) < currentFunction->params.size() &&
           currentFunction->params[s.index]->isOut;
}

std::string Semantic::outDirectName(Expr* e) const {
    const IdentExpr* id = asIdent(e);
    if (!id) return "";
    SymbolInfo s;
    Type t;
    if (!lookup(id->name, s, t, nullptr, nullptr, nullptr) || !isOutParam(s)) return "";
    return id->name;
}

void Semantic::outMarkAssigned(const std::string& name) { outAssigned.insert(name); }

void Semantic::outReadCheck(int line, const std::string& name) {
    if (!outAssigned.count(name))
        error(line, "leitura do parâmetro 'out' '" + name + "' antes de atribuição definida (atribua '" +
                        name + "' antes de ler)");
}

std::set<std::string> Semantic::outIntersect(const std::set<std::string>& a,
                                             const std::set<std::string>& b) const {
    std::set<std::string> r;
    for (const std::string& n : a)
        if (b.count(n)) r.insert(n);
    return r;
}

int Semantic::nullCondPolarity(const Expr* cond, std::string& name) const {
    if (!cond || cond->exprKind() != ExprKind::Binary) return 0;
    auto* b = static_cast<const BinaryExpr*>(cond);
    if (b->op != BinOp::Eq && b->op != BinOp::Ne) return 0;
    const Expr* other = nullptr;
    if (b->lhs->exprKind() == ExprKind::NullLit) other = b->rhs.get();
    else if (b->rhs->exprKind() == ExprKind::NullLit) other = b->lhs.get();
    const IdentExpr* id = asIdent(other);
    if (!id) return 0;
    name = id->name;
    return b->op == BinOp::Ne ? 1 : 2;
}

void Semantic::nullNoteAssign(const std::string& name, const Type& type, const Expr* value) {
    if (!isStringOrClass(type)) return;
    bool mayBeNull = false;
    if (value) {
        const ExprKind k = value->exprKind();
        if (k == ExprKind::NullLit || k == ExprKind::OptMember || k == ExprKind::OptIndex)
            mayBeNull = true;
        else if (k == ExprKind::Ident)
            mayBeNull = maybeNull.count(asIdent(value)->name) > 0;
    }
    if (mayBeNull) maybeNull.insert(name);
    else maybeNull.erase(name);
}

void Semantic::checkNullDeref(const Expr* object, const Type& type, int line) {
    const IdentExpr* id = asIdent(object);
    if (!id || !isStringOrClass(type) || !maybeNull.count(id->name)) return;
    const std::string& n = id->name;
    error(line, "NULL DEREF: '" + n + "' pode ser null aqui — cheque antes ('" + n +
                    " != null'), use acesso condicional '?.' ou forneça um default com coalescência");
}

void Semantic::noteLockAccess(const Expr* e, int line) {
    const IdentExpr* id = asIdent(e);
    if (!id) return;
    if (lockDepth > 0) {
        if (!lockedName.empty() && lockedName == id->name) lockedNameRead = true;
    } else if (lockDepth == 0 && readAfterLock.count(id->name)) {
        const std::string& n = id->name;
        error(line, "LOCK TOCTOU: '" + n + "' foi lido sob lock que já terminou — o valor pode ter "
                    "mudado desde então; acesse dentro de um novo 'lock (" + n +
                        ")' ou copie para um local dentro do bloco");
    }
}

void Semantic::checkArenaUaf(const Expr* e, int line) {
    const IdentExpr* id = asIdent(e);
    if (!id || !resetArenaNames.count(id->name)) return;
    error(line, "USE AFTER FREE: '" + id->name + "' vivia em arena resetada por arena_reset() — o "
                "bloco inteiro ficou inválido; declare um novo objeto 'arena'");
}

bool Semantic::isRefPolicyLocal(const std::string& name) const {
    SymbolInfo s;
    Type t;
    StoragePolicy p = StoragePolicy::Stack;
    if (!lookup(name, s, t, &p, nullptr, nullptr) || s.kind != SymbolKind::Local) return false;
    const bool heapLike = p == StoragePolicy::Heap || p == StoragePolicy::Arena ||
                          p == StoragePolicy::Pool || p == StoragePolicy::Shared;
    const bool refType = t.kind == TypeKind::Class || t.kind == TypeKind::Array ||
                         t.kind == TypeKind::List || t.kind == TypeKind::Map;
    return heapLike && refType;
}

bool Semantic::raceGlobal(const Expr* place, RaceGlobal& global) const {
    if (!place) return false;
    if (const IdentExpr* id = asIdent(place)) {
        if (id->symbolKind != static_cast<int32_t>(SymbolKind::Global)) return false;
        SymbolInfo s;
        Type t;
        if (!lookup(id->name, s, t, &global.policy, nullptr, nullptr)) return false;
        global.name = id->name;
        global.atomic = id->isAtomic;
        return true;
    }
    if (place->exprKind() != ExprKind::Member) return false;
    auto* m = static_cast<const MemberExpr*>(place);
    if (!m->isModuleGlobal || !m->moduleGlobal) return false;
    global.name = m->moduleGlobal->name;
    global.policy = m->moduleGlobal->storage;
    global.atomic = m->isAtomic;
    return true;
}

void Semantic::checkGlobalRaceWrite(int line, const Expr* target) {
    if (spawnDepth == 0) return;
    RaceGlobal g;
    if (!raceGlobal(target, g)) return;
    if (g.policy == StoragePolicy::Shared || g.policy == StoragePolicy::ThreadLocal || g.atomic) return;
    const std::string& name = g.name;
    error(line, "THREAD RACE: escrita na global '" + name + "' dentro de 'spawn'/'parallel' sem "
                "sincronização — declare-a como 'shared " + name + ";' (ou 'threadlocal'/'atomic')");
}

void Semantic::checkGlobalRaceCall(const CallExpr* call, const Expr* receiver, const std::string& method) {
    // The reach of the write check above: spawned blocks and parallel
    // bodies. An async function may run beside other tasks too; the
    // runtime keeps a list or map whole there.
    if (!changesEntries(call) || spawnDepth == 0 || lockDepth > taskLockBase) return;
    RaceGlobal g;
    if (!raceGlobal(receiver, g)) return;
    if (g.policy == StoragePolicy::Shared || g.policy == StoragePolicy::ThreadLocal) return;
    const std::string& name = g.name;
    error(call->line, "THREAD RACE: '" + method + "' na global '" + name +
                          "' dentro de 'spawn'/'parallel' sem 'lock' — envolva a chamada num 'lock (...) "
                          "{ }' ou declare-a como 'shared " + name + ";' (ou 'threadlocal')");
}

// The one rule for the places whose every read-modify-write (compound
// assignment, ++ and --) is one indivisible update, whichever thread runs
// it; every back end reads it from `atomicUpdate` of the name or member:
//  - `atomic` variables and fields (their own rules limit the operators);
//  - `shared` globals of a number (the only type a compound update takes)
//    of any width, named alone or through their module: tasks may update
//    them because they are shared, so no update may tear or be lost,
//    whether the number fills a word, part of one or several.
// A `shared` local is none: a task or lambda takes a copy of it, so no
// other thread writes it. A plain `x = x + 1` stays a read and a store.
bool atomicUpdatePlace(SymbolKind kind, StoragePolicy storage, const Type& t, bool isAtomic) {
    if (isAtomic) return true;
    if (kind != SymbolKind::Global || storage != StoragePolicy::Shared) return false;
    return t.kind == TypeKind::Int || t.kind == TypeKind::UInt || t.kind == TypeKind::Float;
}

void Semantic::validateAtomicDecl(int line, const Type& type, bool isAtomic) {
    if (isAtomic && type.kind != TypeKind::Int && type.kind != TypeKind::UInt &&
        type.kind != TypeKind::Char)
        error(line, "'atomic' é válido apenas para tipos inteiros (int, u8..u64, char)");
    if (isAtomic) requireWordSlot(WordSlot::Atomic, type, line);
}

} // namespace zelk
