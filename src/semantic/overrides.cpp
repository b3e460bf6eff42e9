// Semantic analysis: overrides and interface implementations. A member of a
// class that takes the virtual slot of a base class's member, or fills an
// interface's, is called through that member's signature: it must keep it
// (types, passing modes, `async`). One comparison serves both checks, for
// methods, generic methods and property accessors, in ordinary classes and
// in generic instances alike.

#include "semantic/clone.h"

namespace zelk {

void Semantic::checkConformance(ClassInfo& ci) {
    const ClassDecl* c = ci.decl;
    if (c->isInterface || ci.isGeneric || c->baseNames.empty()) return;
    enterDecl(c);
    // Every interface above the class's own, at any depth, with its type
    // arguments as they reach it; a base class's are its own business.
    for (const Supertype& s : supertypes(ci, false)) {
        const ClassInfo* I = s.info;
        if (!I->decl->isInterface) continue;
        TypeSubst subst;
        for (size_t k = 0; k < I->typeParamNames.size() && k < s.args.size(); ++k)
            subst[I->typeParamNames[k]] = s.args[k];
        for (FunctionDecl* m : I->methods) {
            const std::string head = "'" + c->name + "' ";
            const std::string tail = "o método '" + m->name + "' da interface '" + I->decl->name + "'";
            // The implementation is what the class's virtual table holds for the slot.
            const std::optional<SlotMember> impl = slotHolder(&ci, m->name, m->params.size(), nullptr);
            size_t param = 0;
            const SlotMismatch d =
                impl ? slotMismatch(*impl, SlotMember{m, "", {}}, subst.empty() ? nullptr : &subst, true, &param)
                     : SlotMismatch::Types;
            switch (d) {
            case SlotMismatch::None: break;
            case SlotMismatch::Types: error(c->line, head + "não implementa " + tail);
            case SlotMismatch::Passing:
                error(c->line, head + "implementa " + tail + " com o parâmetro '" + impl->f->params[param]->name +
                                   "' passado de outro modo (ref, out e in devem ser iguais)");
            // A call through the interface runs it as a task, or not, as the interface's is written.
            case SlotMismatch::Async:
                error(c->line, head + "implementa " + tail +
                                   ", mas só um dos dois é 'async' (os dois devem ser 'async', ou nenhum)");
            }
        }
    }
}

// A member with the name and arity of one in a base class takes its virtual
// slot, so calls through the base read its arguments and result with the
// base's types and modes, and run it as a task, or not, as the base's is
// written. A generic class's types are settled in each of its instances,
// which are checked in turn; `async` is the same in all of them.
void Semantic::checkOverrides(ClassInfo& ci) {
    const ClassDecl* c = ci.decl;
    if (c->isInterface || ci.baseName.empty()) return;
    enterDecl(c);
    const ClassInfo* base = classInfo(ci.baseName);
    for (const SlotMember& m : slotMembers(ci)) {
        const ClassInfo* owner = nullptr;
        const std::optional<SlotMember> found = slotHolder(base, m.f->name, m.f->params.size(), &owner);
        if (!found) continue;
        size_t param = 0;
        const SlotMismatch d = slotMismatch(m, *found, nullptr, !ci.isGeneric, &param);
        const bool method = m.property.empty();
        const std::string what = (method ? "método '" + m.f->name : "propriedade '" + m.property) + "' de '" +
                                 c->name + "' sobrescreve " + (method ? "o" : "a") + " de '" + owner->decl->name + "'";
        switch (d) {
        case SlotMismatch::None: break;
        case SlotMismatch::Types:
            error(m.f->line, what + (method ? " com tipos diferentes (parâmetros e retorno devem ser iguais)"
                                            : " com outro tipo (o tipo deve ser o mesmo)"));
        case SlotMismatch::Passing:
            error(m.f->line, what + " com o parâmetro '" + m.f->params[param]->name +
                                 "' passado de outro modo (ref, out e in devem ser iguais)");
        case SlotMismatch::Async:
            error(m.f->line, what + ", mas só um dos dois é 'async' (os dois devem ser 'async', ou nenhum)");
        }
    }
}

// The members of `c` itself that take virtual slots, in the order a slot's
// holder is looked for: methods, generic methods of an instance's template
// (copied for each call's own arguments, so none is listed with the
// instance), property accessors.
std::vector<SlotMember> Semantic::slotMembers(const ClassInfo& c) const {
    std::vector<SlotMember> out;
    const auto takesSlot = [](const FunctionDecl* f) { return !f->isConstructor && !f->isStatic && !f->auxFlag2; };
    for (FunctionDecl* f : c.methods)
        if (takesSlot(f)) out.push_back({f, "", {}});
    if (const ClassInfo* origin = c.isInstance ? classInfo(c.genericOrigin) : nullptr) {
        TypeSubst args;
        for (size_t i = 0; i < c.typeParamNames.size() && i < c.typeArgs.size(); ++i)
            args[c.typeParamNames[i]] = c.typeArgs[i];
        for (FunctionDecl* f : origin->methods)
            if (takesSlot(f) && !f->typeParams.empty()) out.push_back({f, "", args});
    }
    for (const auto& [name, p] : c.properties)
        for (FunctionDecl* a : {p.getter, p.setter})
            if (a && !a->isStatic) out.push_back({a, name, {}});
    return out;
}

// The member that holds the slot `name`/`arity` for `from`: its own, or the
// nearest base's; `owner` receives its class.
std::optional<SlotMember> Semantic::slotHolder(const ClassInfo* from, const std::string& name, size_t arity,
                                               const ClassInfo** owner) const {
    const ClassInfo* c = from;
    for (size_t steps = 0; c && steps <= classes.size(); ++steps) {
        for (SlotMember& m : slotMembers(*c))
            if (m.f->name == name && m.f->params.size() == arity) {
                if (owner) *owner = c;
                return std::move(m);
            }
        c = c->baseName.empty() ? nullptr : classInfo(c->baseName);
    }
    return std::nullopt;
}

// How `a` differs from `b`, whose slot it fills: first in the types (the
// result and each parameter, `ifaceArgs` standing for `b`'s interface's type
// parameters and the two methods' own type parameters bound in order), then
// in a parameter's passing mode (its index in `param`), then in `async`.
// Without `typesSettled` only `async` is compared.
Semantic::SlotMismatch Semantic::slotMismatch(const SlotMember& a, const SlotMember& b, const TypeSubst* ifaceArgs,
                                              bool typesSettled, size_t* param) {
    const FunctionDecl* x = a.f;
    const FunctionDecl* y = b.f;
    if (typesSettled) {
        if (x->typeParams.size() != y->typeParams.size()) return SlotMismatch::Types;
        TypeSubst xs = a.classArgs, ys = b.classArgs;
        if (ifaceArgs)
            for (const auto& [name, t] : *ifaceArgs) ys[name] = t;
        for (size_t i = 0; i < x->typeParams.size(); ++i) {
            const Type own = typeParamType("#" + std::to_string(i)); // no written name is spelt so
            xs[x->typeParams[i].name] = own;
            ys[y->typeParams[i].name] = own;
        }
        if (!sameSlotType(x->returnType, x, xs, y->returnType, y, ys)) return SlotMismatch::Types;
        for (size_t i = 0; i < x->params.size(); ++i)
            if (!sameSlotType(x->params[i]->type, x, xs, y->params[i]->type, y, ys)) return SlotMismatch::Types;
        for (size_t i = 0; i < x->params.size(); ++i) {
            const Param& p = *x->params[i];
            const Param& q = *y->params[i];
            if (p.isRef != q.isRef || p.isOut != q.isOut || p.isIn != q.isIn) {
                *param = i;
                return SlotMismatch::Passing;
            }
        }
    }
    return x->isAsync != y->isAsync ? SlotMismatch::Async : SlotMismatch::None;
}

// Whether two written types of a signature are one type, each resolved in
// its own declaration's module after its substitution. A method written
// without a result returns void as one written `void` does.
bool Semantic::sameSlotType(const Type& at, const FunctionDecl* a, const TypeSubst& as, const Type& bt,
                            const FunctionDecl* b, const TypeSubst& bs) {
    const std::string savedModule = currentModule, savedFile = currentFile;
    enterDecl(a);
    const Type x = resolveType(substType(at, as), a->line);
    enterDecl(b);
    const Type y = resolveType(substType(bt, bs), b->line);
    currentModule = savedModule;
    currentFile = savedFile;
    return x == y || (x.kind == TypeKind::Void && y.kind == TypeKind::Void);
}

// A call of a generic method through a base class or an interface goes
// through the slot of the copy for the call's own type arguments, so each
// class below that declares the method again needs its copy for the same
// arguments: made here for every class that derives from, or implements, a
// class with copies, and checked as any instance is.
void Semantic::copyGenericOverrides() {
    std::vector<std::string> interfaces, below; // named first: copying may add classes
    bool copies = false;
    for (const auto& [name, ci] : classes) {
        copies |= !ci.methodCopies.empty();
        if (ci.decl->isInterface && !ci.methodCopies.empty()) interfaces.push_back(name);
        if (!ci.isGeneric && !ci.decl->isInterface) below.push_back(name);
    }
    if (!copies) return;
    for (const std::string& name : below) {
        const ClassInfo* d = classInfo(name);
        std::vector<const FunctionDecl*> above;
        const ClassInfo* c = d;
        for (size_t steps = 0; !c->baseName.empty() && steps <= classes.size(); ++steps) {
            if (!(c = classInfo(c->baseName))) break;
            above.insert(above.end(), c->methodCopies.begin(), c->methodCopies.end());
        }
        for (const std::string& iface : interfaces)
            if (implementsInterface(name, iface)) {
                const std::vector<FunctionDecl*>& own = classInfo(iface)->methodCopies;
                above.insert(above.end(), own.begin(), own.end());
            }
        for (const FunctionDecl* f : above) {
            const ClassInfo* owner = nullptr;
            const std::optional<SlotMember> h = slotHolder(d, f->instanceOf->name, f->params.size(), &owner);
            if (!h || h->f->typeParams.size() != f->typeArgs.size()) continue;
            const std::string holder =
                owner->isInstance ? mangleClassName(owner->genericOrigin, owner->typeArgs) : h->f->className;
            if (holder == f->className) continue; // the copy is the holder's own
            std::vector<std::pair<std::string, Type>> bindings;
            for (size_t i = 0; i < owner->typeParamNames.size() && i < owner->typeArgs.size(); ++i)
                bindings.emplace_back(owner->typeParamNames[i], owner->typeArgs[i]);
            methodInstance(h->f, holder, bindings, f->typeArgs, h->f->line);
        }
    }
}

} // namespace zelk
