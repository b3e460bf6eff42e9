// Semantic analysis: local declarations and destructuring. Fixes each
// declarator's type (written or inferred), checks its initialiser, enforces
// storage policies and the construction rules of containers and
// synchronisation primitives, and declares the names.
#include "semantic/semantic.h"

namespace zelk {

namespace {

// Kinds whose variables are built by their declaration, with `(N)` or nothing. checkLocalPolicy
// refuses any `=` initialiser for them.
bool isSyncKind(TypeKind k) {
    return k == TypeKind::Mutex || k == TypeKind::Semaphore || k == TypeKind::Event ||
           k == TypeKind::Barrier;
}

// Policies that list and map variables refuse. ThreadLocal is absent because checkLocalPolicy
// rejects it earlier, for a variable of whatever type.
bool heapOnlyPolicy(StoragePolicy p) {
    return p == StoragePolicy::Arena || p == StoragePolicy::Pool || p == StoragePolicy::Shared;
}

} // namespace

void Semantic::checkVarDecls(StmtVarDecl* s) {
    // Declarators are taken in written order and each declares its name before the next is
    // checked, so in `int a = 1, b = a` the second initialiser sees `a`.
    for (const auto& d : s->decls) checkLocalVar(d.get());
}

// The initialiser of a local or global declarator against its type `t`. A
// `var` declarator has no type yet: its initialiser, checked once, gives it.
void Semantic::checkInitializer(VarDecl* d, const Type& t) {
    const int line = d->line;
    if (d->isVar) {
        // error does not return, so the initialiser is known to be non-null on the next line.
        if (!d->init) error(line, "'var' exige inicializador");
        d->type = checkExpr(d->init.get(), Type());
        return;
    }
    // Set even when there is no initialiser, because checkLocalVar reads the variable's final type
    // from here.
    d->type = t;
    if (!d->init) return;
    Expr* init = d->init.get();
    // Built only when reported: most initialisers match.
    auto mismatch = [d] { return "tipo incompatível na inicialização de '" + d->name + "'"; };
    if (t.kind == TypeKind::Array && init->exprKind() == ExprKind::ArrayLit) return checkArrayInit(init, t);
    // Must run before the loop below, which reads the type of each element of the literal.
    Type r = checkExpr(init, t);
    // A list literal is judged element by element instead of as a whole, so each element can be
    // converted to the list's element type on its own.
    if (t.kind == TypeKind::List && t.elem && init->exprKind() == ExprKind::ArrayLit) {
        const Type& e = *t.elem;
        for (ExprPtr& el : static_cast<ArrayLitExpr*>(init)->elements) {
            // One level of nesting is opened up: for a list of lists, `[[a, b], [c]]` has a, b and
            // c each compared with the inner element type. A literal nested deeper is compared as
            // a single value.
            if (e.kind == TypeKind::List && e.elem && el->exprKind() == ExprKind::ArrayLit) {
                for (ExprPtr& inner : static_cast<ArrayLitExpr*>(el.get())->elements) {
                    if (!isAssignable(*e.elem, inner->type)) error(line, mismatch());
                    convertInto(inner, *e.elem);
                }
            } else if (!isAssignable(e, el->type)) {
                error(line, mismatch());
            } else {
                convertInto(el, e);
            }
        }
        // Leaves before the test below, so the type found for the literal itself is not compared
        // with `t`.
        return;
    }
    if (!isAssignable(t, r)) error(line, mismatch());
}

// The name is normally declared after its initialiser is checked, so the initialiser cannot refer
// to the variable being declared. A lambda with a written function type is the exception. Policy
// checks wait until the type is known, since `var` may infer a list, map or class.
void Semantic::checkLocalVar(VarDecl* d) {
    const int line = d->line;
    const Type written = d->isVar ? Type() : resolveType(d->type, line);
    bool declared = false;
    // A `var` lambda is left out: its type is unknown until the body has been checked, so there is
    // nothing to declare it with.
    if (!d->isVar && d->init && d->init->exprKind() == ExprKind::Lambda && written.kind == TypeKind::Func) {
        // Declared first, so that the lambda's body can call itself.
        declareVar(d->name, written, d->storage, d->isConst, line, SymbolKind::Local, d->isAtomic);
        static_cast<LambdaExpr*>(d->init.get())->fnName = d->name;
        declared = true;
    }
    checkInitializer(d, written);
    const Type t = d->type;
    // Skipped for `var`, whose type was taken from the initialiser itself and so already agrees
    // with it.
    if (d->init && !d->isVar) convertNumber(d->init, t);
    nullNoteAssign(d->name, t, d->init.get());
    checkLocalPolicy(d, t);
    if (!declared) declareVar(d->name, t, d->storage, d->isConst, line, SymbolKind::Local, d->isAtomic);
    if (d->isAtomic && t.kind != TypeKind::Int && t.kind != TypeKind::UInt)
        error(line, "'atomic' é válido apenas para tipos inteiros (int, u8..u64, char)");
    // Reached with Int or UInt only, because the error above does not return for other kinds.
    if (d->isAtomic) requireWordSlot(WordSlot::Atomic, t, line);
}

void Semantic::checkLocalPolicy(VarDecl* d, const Type& t) {
    const int line = d->line;
    // Kept as a number for the range test below, which accepts 0 to 6. A policy numbered 7 or more
    // would be refused until that bound is raised.
    const int policy = static_cast<int>(d->storage);
    if (d->storage == StoragePolicy::Arena) {
        // Both sets are keyed by name, not by variable. Declaring an arena variable must therefore
        // erase the reset mark that an earlier variable of the same name may have left.
        arenaNames.insert(d->name);
        resetArenaNames.erase(d->name);
    } else if (d->storage == StoragePolicy::ThreadLocal) {
        error(line, "'threadlocal' só se aplica a variáveis globais (o runtime gerencia armazenamento por "
                    "thread para variáveis em escopo global)");
    } else if (policy < 0 || policy > 6) {
        error(line, std::string("política de memória '") + storagePolicyName(d->storage) + "' inválida");
    }
    const Expr* init = d->init.get();
    if (t.kind == TypeKind::Class && d->storage == StoragePolicy::Stack)
        error(line, "política 'stack' não se aplica a tipos classe (classes vivem na heap gerenciada pelo GC; "
                    "use 'struct' para alocação na stack)");
    if (t.kind == TypeKind::List) {
        if (init) {
            // An array literal was already checked element by element against the list's element type.
            const bool ok = init->exprKind() == ExprKind::ArrayLit ||
                            (init->exprKind() == ExprKind::Call && static_cast<const CallExpr*>(init)->isListWithCapacity) ||
                            (init->exprKind() == ExprKind::New && static_cast<const NewExpr*>(init)->isList) ||
                            init->type.kind == TypeKind::List || init->exprKind() == ExprKind::NullLit;
            if (!ok) error(line, "list não possui inicializador (começa vazio)");
        }
        if (heapOnlyPolicy(d->storage)) error(line, "list exige política de memória 'stack' ou 'heap'");
    }
    if (t.kind == TypeKind::Map) {
        // Unlike a list, a map refuses every initialiser, even another map, and `var` does not get
        // round this because the inferred type is tested.
        if (init) error(line, "map não possui inicializador (começa vazio)");
        if (heapOnlyPolicy(d->storage)) error(line, "map exige política 'stack' ou 'heap' (v0.41)");
    }
    if (isSyncKind(t.kind)) {
        if (init) error(line, "primitiva de sincronização usa o construtor '(N)', não o operador '='");
        // A ctorArg of -1 means that no argument was written, the one state a mutex or an event
        // accepts.
        if ((t.kind == TypeKind::Mutex || t.kind == TypeKind::Event) && d->ctorArg != -1)
            error(line, "'" + d->name + "' não aceita argumento (use sem argumento: somente semaphore e barrier recebem N)");
        // Zero is a legal count, so `semaphore s(0)` passes, while a missing argument (-1) fails
        // the same test as a negative one.
        if (t.kind == TypeKind::Semaphore && d->ctorArg < 0)
            error(line, "semaphore exige contador inicial N >= 0: semaphore " + d->name + "(N)");
        // A barrier needs at least one participant: 0 and a missing argument (-1) both fall below
        // 1.
        if (t.kind == TypeKind::Barrier && d->ctorArg < 1)
            error(line, "barrier exige o número de participantes: barrier " + d->name + "(N) com N >= 1");
    }
}

void Semantic::checkDestructure(StmtDestructure* s) {
    Type t = checkExpr(s->init.get(), Type());
    if (t.kind != TypeKind::Tuple) error(s->line, "destructuring exige uma tupla (encontrado outro tipo)");
    // The counts must be equal, as the loop below indexes the tuple's elements by the position of
    // each name. Three names for a pair would read past its end.
    if (s->names.size() != t.elems.size())
        error(s->line, "destructuring com " + std::to_string(s->names.size()) + " nomes para uma tupla de " +
                           std::to_string(t.elems.size()) + " elementos");
    s->type = t;
    for (size_t i = 0; i < s->names.size(); ++i) {
        declareVar(s->names[i], t.elems[i], StoragePolicy::Stack, false, s->line, SymbolKind::Local, false);
        // A destructured name has its value from the start, so it is recorded as assigned together
        // with its declaration.
        outAssigned.insert(s->names[i]);
    }
}

} // namespace zelk
