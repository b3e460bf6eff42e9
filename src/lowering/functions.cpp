// HIR lowering: the driver and whole functions. Walks the program's
// declarations, then the functions only the analyser knows (instances,
// accessors, derived helpers), and gives each FunctionDecl exactly one
// HirFunction with its preconditions, body and postconditions.
#include "hir/hir_build.h"
#include "lowering/lower.h"
#include "semantic/semantic.h"

namespace zelk {

bool loweringToHir(HirProgram& out, const Program* program, const Semantic& semantic) {
    Lowerer l(out, semantic);
    // Each function is lowered once: the set is sized up front instead of
    // rehashing as it grows.
    l.lowered.reserve(semantic.functions.size());
    if (program)
        for (const DeclPtr& d : program->decls) l.lowerDecl(d.get());
    for (const FunctionInfo& f : semantic.functions) l.lowerFunction(f.decl);
    return true;
}

void Lowerer::lowerDecl(Decl* d) {
    if (!d) return;
    switch (d->declKind()) {
    case DeclKind::Function: lowerFunction(nodeCast<FunctionDecl>(d)); return;
    case DeclKind::Module:
        for (const DeclPtr& m : nodeCast<ModuleDecl>(d)->decls) lowerDecl(m.get());
        return;
    case DeclKind::Class:
        for (const auto& m : nodeCast<ClassDecl>(d)->methods) lowerDecl(m.get());
        return;
    case DeclKind::Enum:
    case DeclKind::Var:
    case DeclKind::Import:
    case DeclKind::Using:
    case DeclKind::Property:
    case DeclKind::Specialize:
    case DeclKind::Reflect:
        return;
    }
}

// Begins like every name the compiler makes up ("__"), and holds a '$',
// which no identifier can: a source name never meets a temporary.
std::string Lowerer::newTemp() { return "__$h" + std::to_string(++tempCounter); }

void Lowerer::appendAssertions(const std::vector<ExprPtr>& conds) {
    for (const ExprPtr& c : conds) {
        auto a = std::make_unique<HirAssert>();
        a->line = c->line;
        a->expr = lowerExpr(c.get());
        emit(std::move(a));
    }
}

// None; Ok holding its start; the first variant with its payload at its
// start; a tuple of elements at theirs: each a zeroed cell whose words
// that start with blocks of their own get them (Semantic::startWords).
HirExprPtr Lowerer::startValue(const Type& t) {
    if (semantic.startCellBytes(t) == 0) return nullptr;
    const std::vector<StartWords> held = semantic.startWords(t);
    // The word at `offset`, of type `e`: its block, or zero.
    const auto word = [&](int64_t offset, const Type& e) -> HirExprPtr {
        for (const StartWords& w : held)
            if (w.offset == offset) return semantic.isStructType(w.block) ? zeroStruct(w.block) : startValue(w.block);
        return hDefaultValue(e);
    };
    if (t.kind == TypeKind::Option) return hOptCtor("None", nullptr, t);
    if (t.kind == TypeKind::Result) return hOptCtor("Ok", held.empty() ? nullptr : word(8, *t.elem), t);
    if (t.kind == TypeKind::Tuple) {
        auto lit = std::make_unique<HirTupleLit>();
        lit->type = t;
        for (size_t i = 0; i < t.elems.size(); ++i) lit->elements.push_back(word(8 * static_cast<int64_t>(i), t.elems[i]));
        return lit;
    }
    const EnumEntry& first = semantic.enums.at(t.name)->entries[0];
    auto c = std::make_unique<HirCall>();
    c->type = t;
    c->callKind = HirCallKind::VariantCtor;
    c->typeName = t.name;
    c->variantIndex = 0;
    c->variantName = first.name;
    for (size_t i = 0; i < first.payload.size(); ++i)
        c->args.push_back(word(8 + 8 * static_cast<int64_t>(i), first.payload[i].type));
    return c;
}

// A zeroed struct of type `t`, as a declared local starts with.
HirExprPtr Lowerer::zeroStruct(const Type& t) {
    auto zero = std::make_unique<HirNew>();
    zero->type = t;
    zero->className = t.name;
    return zero;
}

// The entry function starts by giving the globals whose initialisers are
// computed their values, in declaration order; a fixed array's literal
// gives its elements one by one.
void Lowerer::assignRunTimeGlobals(const FunctionDecl* entry) {
    for (VarDecl* g : semantic.globals) {
        if (!g->initAtRunTime) continue;
        const auto global = [g] {
            auto target = hVar(g->name, g->type);
            target->isGlobal = true;
            target->symbol = ".Lg_" + g->name;
            return HirExprPtr(std::move(target));
        };
        const int line = g->sourceFile == entry->sourceFile ? g->line : entry->line;
        if (!g->init) {
            // Without an initialiser: a zeroed struct, or what a local of the
            // type starts with.
            HirExprPtr start = startValue(g->type);
            if (!start) start = zeroStruct(g->type);
            auto s = hExpr(hAssign(global(), std::move(start), g->type));
            s->line = line;
            emit(std::move(s));
            continue;
        }
        if (g->type.kind == TypeKind::Array && g->init->exprKind() == ExprKind::ArrayLit) {
            assignArrayElements(global, g->type, static_cast<ArrayLitExpr*>(g->init.get()), line);
            continue;
        }
        auto s = hExpr(hAssign(global(), lowerExpr(g->init.get()), g->type));
        s->line = line;
        emit(std::move(s));
    }
}

// `place()` makes the array of type `t` that the literal's elements go to.
void Lowerer::assignArrayElements(const std::function<HirExprPtr()>& place, const Type& t, ArrayLitExpr* lit,
                                  int line) {
    const Type elem = t.elem ? *t.elem : Type{};
    for (size_t k = 0; k < lit->elements.size(); ++k) {
        Expr* el = lit->elements[k].get();
        if (!el) continue;
        const auto at = [&, k] {
            auto i = std::make_unique<HirIndex>();
            i->type = elem;
            i->object = place();
            i->index = hInt(static_cast<int64_t>(k), hirInt64Type());
            return HirExprPtr(std::move(i));
        };
        if (el->exprKind() == ExprKind::ArrayLit) {
            assignArrayElements(at, elem, static_cast<ArrayLitExpr*>(el), line);
            continue;
        }
        auto s = hExpr(hAssign(at(), lowerExpr(el), elem));
        s->line = line;
        emit(std::move(s));
    }
}

namespace {

HirFunction functionHeader(FunctionDecl* f) {
    HirFunction h;
    h.name = f->name;
    h.decl = f;
    h.isMethod = f->isMethod;
    h.className = f->className;
    h.returnType = f->hasReturnType ? f->returnType : hirVoidType();
    h.hasReturnType = f->hasReturnType;
    for (const auto& p : f->params) h.params.emplace_back(p->name, p->type);
    h.module = f->moduleName;
    h.source = f->sourceFile;
    return h;
}

bool returnsValue(const FunctionDecl* f) {
    return f->hasReturnType && f->returnType.kind != TypeKind::Void;
}

} // namespace

void Lowerer::lowerFunction(FunctionDecl* f) {
    if (!f || !lowered.insert(f).second) return;
    HirFunction h = functionHeader(f);
    std::vector<HirStmtPtr> body;
    currentFunction = f;
    stmts = &body;
    tempCounter = 0;
    loopDepth = 0;
    lambdaDepth = 0;
    taskDepth = 0;
    switchDepths.clear();
    if (f->isEntryPoint) assignRunTimeGlobals(f);
    appendAssertions(f->requires_);
    if (f->body && f->body->stmtKind() == StmtKind::Block) {
        for (StmtPtr& s : nodeCast<BlockStmt>(f->body.get())->stmts) lowerStmt(s.get());
        if (!returnsValue(f)) appendAssertions(f->ensures);
        h.body = std::make_unique<HirBlock>();
        h.body->line = f->body->line;
        h.body->stmts = std::move(body);
    }
    currentFunction = nullptr;
    stmts = nullptr;
    program.declsByName[h.name] = f;
    program.functions.push_back(std::move(h));
}

} // namespace zelk
