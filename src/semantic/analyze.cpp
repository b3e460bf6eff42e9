// Semantic analysis: the pass driver. `analyze` moves field initialisers into
// constructors, registers the declarations, instantiates what `specialize`
// asks for, marks reflected classes, checks every function and the generic
// instances that checking creates, and lowers the checked program to HIR.
#include "hir/hirOpt.h"
#include "lowering/lower.h"
#include "semantic/semantic.h"

namespace zelk {

void Semantic::analyze() {
    moveFieldInitialisers();
    registerDeclarations();
    runSpecializations();
    runReflections();
    // By position: checking may append to both lists. A derived helper of an
    // instance made during registration is in both; it is checked once.
    const size_t declared = functions.size();
    for (size_t i = 0; i < declared; ++i) {
        checkedInstances.insert(functions[i].decl);
        checkFunction(functions[i].decl);
    }
    // Generic instances keep arriving while functions are checked: their
    // overrides and interfaces are checked once complete, which may resolve
    // types that make instances in turn, and a generic method's copy asks
    // for its overrides' copies.
    size_t pending = 0, known = 0;
    while (pending < pendingInstances.size() || known < classes.size()) {
        for (; pending < pendingInstances.size(); ++pending) {
            FunctionDecl* inst = pendingInstances[pending];
            if (checkedInstances.insert(inst).second) checkFunction(inst);
        }
        known = classes.size();
        for (auto it = classes.begin(); it != classes.end(); ++it)
            if (it->second.isInstance && instancesSettled.insert(&it->second).second) {
                checkConformance(it->second);
                checkOverrides(it->second);
            }
        copyGenericOverrides();
    }
    // Published once each: derived helpers of instances are listed already.
    std::set<const FunctionDecl*> listed;
    for (const FunctionInfo& f : functions) listed.insert(f.decl);
    for (FunctionDecl* inst : pendingInstances)
        if (listed.insert(inst).second) functions.push_back({inst, "", inst->moduleName});
    refuseStructCycles();
    markRunTimeGlobals();
    if (lowerHir) lowerToHir();
}

void Semantic::checkFunctions() {
    const size_t n = functions.size();
    for (size_t i = 0; i < n; ++i) checkFunction(functions[i].decl);
}

void Semantic::runSpecializations() {
    for (const DeclPtr& d : program->decls) {
        if (!d || d->declKind() != DeclKind::Specialize) continue;
        auto* s = static_cast<SpecializeDecl*>(d.get());
        enterDecl(s);
        Type t = resolveType(s->type, s->line);
        if (t.kind != TypeKind::Class) error(s->line, "'specialize' exige classe genérica");
        ClassInfo& inst = classes.at(t.name);
        if (!inst.isInstance)
            error(s->line, "'specialize' exige argumentos de tipo (ex.: 'specialize Buffer<int, 64>;')");
        std::vector<std::pair<std::string, Type>> bindings;
        for (size_t i = 0; i < inst.typeParamNames.size() && i < inst.typeArgs.size(); ++i)
            bindings.emplace_back(inst.typeParamNames[i], inst.typeArgs[i]);
        // Copied: instantiation may add classes and move nothing, but the
        // template's list must not be walked while it could grow.
        std::vector<FunctionDecl*> methods = classes.at(inst.genericOrigin).methods;
        // A method with type parameters of its own has no copy without them.
        for (FunctionDecl* m : methods)
            if (m->typeParams.empty()) methodInstance(m, t.name, bindings, {}, s->line);
    }
}

void Semantic::runReflections() {
    for (const DeclPtr& d : program->decls) {
        if (!d || d->declKind() != DeclKind::Reflect) continue;
        auto* r = static_cast<ReflectDecl*>(d.get());
        enterDecl(r);
        auto it = classes.find(canonicalType(r->typeName, r->line));
        if (it == classes.end())
            error(r->line, "'reflect' exige classe/struct conhecida ('" + r->typeName + "' não encontrada)");
        it->second.decl->isReflected = true;
    }
}

void Semantic::lowerToHir() { loweringToHir(hir, program, *this); }

void Semantic::optimizeHir(bool keepLocals) { hirOptimize(hir, keepLocals); }

} // namespace zelk
