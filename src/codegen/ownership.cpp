// The one judgement of when generated code may free memory that the
// collector also reaches: a free is sound only where the program can never
// reach the memory again, so where that is not provable nothing is freed
// and the collector owns the object (a leak of a list or map record at
// worst, never a dangling reference). Every free that compiled code makes
// of a program value, and what it asks here:
// - the exit frees a list or map local (x64 both paths, LLVM): `owns`, the
//   function made it itself (a literal, no initialiser, a creation, a
//   runtime function returning a new one) and no use hands it on (passed to
//   a user function, stored, returned, copied into another variable, put in
//   a list or map, sent, captured by a lambda or a task);
// - a declaration that runs again in a loop frees the list or map it made
//   the last time: `owns`, as above;
// - `xs = {...}` frees the list xs held before (HIR path): `freesOnAssign`,
//   owned and walked by no loop, whose own handle still reads the old list;
// - the exit gives back a local's object or box of the pool, shared or heap
//   policy, and an arena's chunks: `releases`, the local is handed on by no
//   use and its address is taken by none (the x64 paths ask this too);
// - the exit's class destructor frees the list and map fields of a shared
//   instance: `freesFields`, the instance is released and none of those
//   fields is handed on or given a value that was not made there;
// - a fresh string printed is freed after it (HIR path): no variable names
//   a temporary, so that needs nothing here.
// Never freed by generated code: globals (Main's end leaves them), fields
// of other objects, elements, captures and task or lambda environments
// (the runtime frees a task's environment after its body).
#include "codegen/codegen.h"

#include <map>

#include "hir/hir_walk.h"

namespace zelk {

namespace {

// Values that refer to storage something may free: a use that hands them
// away keeps that storage alive.
bool isListOrMap(const Type& t) {
    switch (t.kind) {
    case TypeKind::List:
    case TypeKind::Map:
    case TypeKind::Class:
    case TypeKind::Tuple:
    case TypeKind::Array:
    case TypeKind::Option:
    case TypeKind::Result:
    case TypeKind::Func:
        return true;
    default:
        return false;
    }
}

// The walk over one function body: names that fail the test, and the
// loop temporaries that alias another list.
struct Ownership {
    ContainerOwnership result;
    std::set<std::string>& unowned = result.unowned;
    std::map<std::string, std::string> aliases; // temporary -> source
    void stmt(const HirStmt* s);
    void expr(const HirExpr* e, bool safeUse);
    void disown(const std::string& name);
    void fieldHandedOn(const HirMember* m);
};

bool isFreshList(const HirExpr* e) {
    if (!e) return true;
    switch (e->kind) {
    case HirExprKind::ArrayLit:
    case HirExprKind::New:
        return true;
    case HirExprKind::Call: {
        auto k = static_cast<const HirCall*>(e)->callKind;
        return k == HirCallKind::ListWithCapacity || k == HirCallKind::Runtime;
    }
    default:
        return false;
    }
}

void Ownership::disown(const std::string& name) {
    std::string n = name;
    for (int guard = 0; guard < 64; ++guard) {
        unowned.insert(n);
        auto a = aliases.find(n);
        if (a == aliases.end()) return;
        n = a->second;
    }
}

// The list or map field `m` reaches something else: its object's class
// destructor leaves the fields alone.
void Ownership::fieldHandedOn(const HirMember* m) {
    if (m->type.kind != TypeKind::List && m->type.kind != TypeKind::Map) return;
    if (m->object && m->object->kind == HirExprKind::Var)
        result.fieldsOut.insert(static_cast<const HirVar*>(m->object.get())->name);
}

void Ownership::stmt(const HirStmt* s) {
    switch (s->kind) {
    case HirStmtKind::VarDecl: {
        auto* d = static_cast<const HirVarDecl*>(s);
        if (d->type.kind == TypeKind::List || d->type.kind == TypeKind::Map) result.declared.insert(d->name);
        if (isListOrMap(d->type)) {
            const HirExpr* init = d->init.get();
            if (d->isTemp && init && init->kind == HirExprKind::Var) {
                // A loop's own handle on the list it walks.
                unowned.insert(d->name);
                aliases[d->name] = static_cast<const HirVar*>(init)->name;
                result.walked.insert(aliases[d->name]);
                return;
            }
            if (!isFreshList(init)) disown(d->name);
        }
        break;
    }
    case HirStmtKind::ParallelForeach:
        expr(static_cast<const HirParallelForeach*>(s)->iterable.get(), true);
        stmt(static_cast<const HirParallelForeach*>(s)->body.get());
        return;
    case HirStmtKind::Spawn:
        for (const Capture& c : static_cast<const HirSpawn*>(s)->captures) disown(c.name);
        break;
    case HirStmtKind::Parallel:
        for (const auto& list : static_cast<const HirParallel*>(s)->captures)
            for (const Capture& c : list) disown(c.name);
        break;
    default:
        break;
    }
    hirChildren(s, [&](const HirStmt* c) { stmt(c); }, [&](const HirExpr* c) { expr(c, false); });
}

// Whether argument i of a call only reads the list or map it is given.
bool argKeepsNothing(HirCallKind k, size_t i) {
    switch (k) {
    case HirCallKind::Print:
    case HirCallKind::Runtime:
        return true;
    case HirCallKind::ListAdd:
    case HirCallKind::MapPut:
    case HirCallKind::MapGet:
    case HirCallKind::MapContains:
    case HirCallKind::MapRemove:
    case HirCallKind::MapClear:
        return i == 0;
    default:
        return false;
    }
}

// `safeUse`: the parent only reads the object (indexes, measures, prints
// it, or hands it to a list, map or runtime operation that keeps nothing).
void Ownership::expr(const HirExpr* e, bool safeUse) {
    if (stack_room::low()) return withStackRoom([&] { expr(e, safeUse); }); // chains nest deeply
    switch (e->kind) {
    case HirExprKind::Var:
        if (!safeUse && isListOrMap(e->type)) disown(static_cast<const HirVar*>(e)->name);
        return;
    case HirExprKind::Member: {
        auto* m = static_cast<const HirMember*>(e);
        // A list or map field handed on outlives its object.
        if (!safeUse) fieldHandedOn(m);
        // A field is read or written in place; a property or method may
        // keep its object.
        expr(m->object.get(), !m->isProperty);
        return;
    }
    case HirExprKind::Index: {
        auto* n = static_cast<const HirIndex*>(e);
        expr(n->object.get(), true);
        expr(n->index.get(), false);
        return;
    }
    case HirExprKind::Call: {
        auto* c = static_cast<const HirCall*>(e);
        for (size_t i = 0; i < c->args.size(); ++i) expr(c->args[i].get(), argKeepsNothing(c->callKind, i));
        if (c->callee) expr(c->callee.get(), false);
        return;
    }
    case HirExprKind::Assign: {
        auto* a = static_cast<const HirAssign*>(e);
        if (a->target->kind == HirExprKind::Var && isListOrMap(a->target->type)) {
            if (!isFreshList(a->value.get())) disown(static_cast<const HirVar*>(a->target.get())->name);
        } else {
            // A field given a list or map from elsewhere: freeing it with
            // the object would free what its source still holds.
            if (a->target->kind == HirExprKind::Member && !isFreshList(a->value.get()))
                fieldHandedOn(static_cast<const HirMember*>(a->target.get()));
            expr(a->target.get(), true);
        }
        expr(a->value.get(), false);
        return;
    }
    case HirExprKind::SpawnExpr:
        for (const Capture& c : static_cast<const HirSpawnExpr*>(e)->captures) disown(c.name);
        return;
    case HirExprKind::Lambda:
        for (const Capture& c : static_cast<const HirLambda*>(e)->captures) disown(c.name);
        return;
    default:
        hirChildren(e, [&](const HirStmt* c) { stmt(c); }, [&](const HirExpr* c) { expr(c, false); });
        return;
    }
}

} // namespace

ContainerOwnership hirContainerOwnership(const HirBlock* body) {
    Ownership o;
    if (body) o.stmt(body);
    return std::move(o.result);
}

} // namespace zelk
