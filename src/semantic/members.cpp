// Semantic analysis: member access `object.member` outside a call: fields
// and properties with their access levels, enum variants, the read-only
// members of the built-in types and names reached through a module.
#include "semantic/semantic.h"

namespace zelk {

namespace {

Type scalar(TypeKind k, int32_t bits) {
    Type t;
    t.kind = k;
    t.bits = bits;
    return t;
}

// A missing element type is read as Void, so callers need no null test of their own.
Type elemOrVoid(const TypeRef& e) { return e ? *e : scalar(TypeKind::Void, 64); }

// Anything but Private reads as protected, so this is meant for an access that has been refused.
// The words agree with `campo`; checkClassMember spells out the feminine forms for properties.
const char* levelWord(Access a) { return a == Access::Private ? "privado" : "protegido"; }

} // namespace

// Relies on the symbol kind stored in the identifier, so checkClassMember asks only after
// checkMember has checked the object. Null is accepted and gives false.
bool namesClass(const Expr* e) {
    return e && e->exprKind() == ExprKind::Ident &&
           static_cast<const IdentExpr*>(e)->symbolKind == static_cast<int32_t>(SymbolKind::Class);
}

// Wider than namesClass: the names of enums and aliases count too.
bool namesType(const Expr* e) {
    if (namesClass(e)) return true;
    if (!e || e->exprKind() != ExprKind::Ident) return false;
    const auto kind = static_cast<SymbolKind>(static_cast<const IdentExpr*>(e)->symbolKind);
    return kind == SymbolKind::Enum || kind == SymbolKind::Alias;
}

// Handles `Task.IsCancelled` first, then checks the object and hands over to one method per group
// of kinds. Each of those marks the node with what the member turned out to be and returns its
// type.
Type Semantic::checkMember(MemberExpr* e) {
    const int line = e->line;
    // Recognised by spelling before the object is checked, so `Task` need not resolve to a symbol
    // here.
    if (e->member == "IsCancelled" && e->object && e->object->exprKind() == ExprKind::Ident &&
        static_cast<IdentExpr*>(e->object.get())->name == "Task") {
        if (inAssignTarget) error(line, "Task.IsCancelled é somente leitura");
        e->isCancelled = true;
        return scalar(TypeKind::Int, 64);
    }
    // A node without an object stands for `base.member`, which has a meaning only as a call. The
    // test also keeps the object from being dereferenced when null below.
    if (!e->object) error(line, "'base." + e->member + "' só pode ser usado em chamada");
    // The object is read even when the member is the target of a write.
    const bool savedTarget = inAssignTarget;
    inAssignTarget = false;
    // Lets the object be the name of a type, as in `Color.Red`, and not only a value.
    typeNameAllowed = true;
    Type t = checkExpr(e->object.get(), Type());
    // Restored before the dispatch below, because checkClassMember needs the real flag to decide
    // whether a property without a getter may be used. In `a.b.c = 1`, `a.b` is checked as a read
    // and `c` as the target.
    inAssignTarget = savedTarget;
    // These three checks concern the object and not the member, so they run once here for every
    // kind, ahead of the dispatch.
    checkNullDeref(e->object.get(), t, line);
    checkArenaUaf(e->object.get(), line);
    noteLockAccess(e->object.get(), line);
    switch (t.kind) {
    case TypeKind::Class: return checkClassMember(e, t);
    case TypeKind::Enum: return checkEnumMember(e, t);
    case TypeKind::Module: return checkModuleMember(e, t);
    case TypeKind::Array:
    case TypeKind::List:
    case TypeKind::Map:
    case TypeKind::Option:
    case TypeKind::Result:
    case TypeKind::Task:
    case TypeKind::Channel:
    case TypeKind::Mutex:
    case TypeKind::Semaphore:
    case TypeKind::Event:
    case TypeKind::Barrier: return checkBuiltinMember(e, t);
    case TypeKind::Void:
    case TypeKind::Int:
    case TypeKind::UInt:
    case TypeKind::Float:
    case TypeKind::Bool:
    case TypeKind::Char:
    case TypeKind::String:
    case TypeKind::Ptr:
    case TypeKind::Tuple:
    case TypeKind::Literal:
    case TypeKind::TypeParam:
    case TypeKind::Func:
    case TypeKind::Unresolved: break;
    }
    error(line, "acesso a membro em tipo não-classe");
}

Type Semantic::checkClassMember(MemberExpr* e, const Type& t) {
    const int line = e->line;
    const std::string& C = t.name;
    const std::string& M = e->member;
    auto it = classes.find(C);
    if (it == classes.end()) error(line, "classe desconhecida '" + C + "'");
    ClassInfo& R = it->second;
    // Actor state is reachable only from functions whose class is the actor itself. The test comes
    // before any lookup, so it holds for properties as well as fields, and code outside any
    // function is refused too.
    if (R.decl->isActor && !(currentFunction && currentFunction->className == C))
        error(line, "campo do actor '" + C + "' só é acessível de dentro do actor (use método)");
    int offset = -1;
    // Void is the answer for no such field and sends the search on to properties. The offset is
    // filled in by the same call and is used only when a field was found.
    Type f = typeOfMember(R, M, &offset);
    // A class name has no fields and no instance properties: there is no object to read them from.
    const bool viaClass = namesClass(e->object.get());
    if (viaClass)
        if (auto en = enums.find(C + "." + M); en != enums.end()) { // an enum declared in the class
            // The result is the enum's type, not a value, so a further access as in
            // `Class.Enum.Variant` arrives at checkEnumMember.
            e->isModuleRef = true;
            Type t;
            t.kind = TypeKind::Enum;
            t.name = en->first;
            return t;
        }
    if (f.kind != TypeKind::Void) {
        if (viaClass) error(line, "campo '" + M + "' acessado pelo nome da classe '" + C + "'; use um objeto");
        // The field may belong to a base class, so access is judged against the class that owns it
        // and not against the type of the object. A field with no recorded level counts as public.
        ClassInfo* K = findFieldOwner(R, M);
        Access access = Access::Public;
        if (K)
            if (auto a = K->fieldAccess.find(M); a != K->fieldAccess.end()) access = a->second;
        if (K && !canAccessMember(*K, access))
            error(line, "campo '" + M + "' de '" + C + "' não é acessível aqui (" + levelWord(access) + ")");
        e->index = offset;
        e->isAtomic = isFieldAtomic(R, M);
        e->atomicUpdate = atomicUpdatePlace(SymbolKind::Field, StoragePolicy::Auto, f, e->isAtomic);
        return f;
    }
    // Tried after fields, so a field hides a property of the same name.
    PropInfo* P = findProperty(R, M);
    if (!P) error(line, "membro '" + M + "' não existe em '" + C + "'");
    // Either accessor can tell which class owns the property and whether it is static; the setter
    // stands in when the property is write-only.
    FunctionDecl* accessor = P->getter ? P->getter : P->setter;
    if (viaClass && accessor && !accessor->isStatic)
        error(line, "propriedade '" + M + "' acessada pelo nome da classe '" + C + "'; use um objeto");
    if (accessor) {
        auto K = classes.find(accessor->className);
        if (K != classes.end() && !canAccessMember(K->second, P->access))
            error(line, "propriedade '" + M + "' de '" + C + "' não é acessível aqui (" +
                            (P->access == Access::Private ? "privada" : "protegida") + ")");
    }
    e->isProperty = true;
    e->memberType = P->type;
    // Both accessors are recorded whatever the access is, so the node serves a read as well as a
    // write.
    e->getter = P->getter;
    e->setter = P->setter;
    // A property with only a setter is legal as the target of an assignment, so the error is
    // limited to reads.
    if (!P->getter && !inAssignTarget) error(line, "propriedade '" + M + "' não possui 'get' (somente escrita)");
    return P->type;
}

Type Semantic::checkEnumMember(MemberExpr* e, const Type& t) {
    auto it = enums.find(t.name);
    EnumDecl* D = it == enums.end() ? nullptr : it->second;
    int idx = -1;
    if (D)
        for (size_t i = 0; i < D->entries.size() && idx < 0; ++i)
            if (D->entries[i].name == e->member) idx = static_cast<int>(i);
    if (idx < 0) error(e->line, "variante '" + e->member + "' não existe no enum '" + t.name + "'");
    // Enums with payloads are built as variant values and keep the enum's type. Those without
    // become plain integer constants, as seen at the end of this method.
    if (D->hasPayloads) {
        // Without its arguments a variant with data would be built with its payload words unset.
        if (!D->entries[idx].payload.empty())
            error(e->line, "variante '" + e->member + "' tem dados; use " + t.name + "." + e->member + "(...)");
        e->isVariantCtor = true;
        e->enumName = t.name;
        e->variantIndex = idx;
        return t;
    }
    e->isEnumConst = true;
    // The declared value and not the index: with `A = 10`, the constant is 10 although A is entry
    // 0.
    e->enumValue = D->entries[idx].value;
    return scalar(TypeKind::Int, 0);
}

// A name is tried as a nested module, then as a type, then as a global variable, and the first
// that fits wins.
Type Semantic::checkModuleMember(MemberExpr* e, const Type& t) {
    const std::string& Q = t.name;
    const std::string& M = e->member;
    if (!Q.empty()) {
        // Qualified names grow one step at a time: in `a.b.c`, the module `a` joined with `b` is
        // looked up as `a.b`, and the result becomes the object for `c`. An empty key means that
        // there is no such module.
        if (std::string key = moduleKey(Q + "." + M); !key.empty()) {
            e->isModuleRef = true;
            Type m = scalar(TypeKind::Module, 64);
            m.name = key;
            return m;
        }
    }
    Type x = moduleTypeMember(Q, M, e->line);
    // Void means that the module has no type of that name, so the search goes on to its variables.
    if (x.kind != TypeKind::Void) {
        e->isModuleRef = true;
        return x;
    }
    if (VarDecl* v = moduleGlobalVar(Q, M, e->line)) {
        e->isModuleGlobal = true;
        e->moduleGlobal = v;
        e->isAtomic = v->isAtomic;
        // Resolved here from the type held in the declaration, and used both for the atomic update
        // test and as the type of the access.
        const Type global = resolveType(v->type, e->line);
        e->atomicUpdate = atomicUpdatePlace(SymbolKind::Global, v->storage, global, v->isAtomic);
        return global;
    }
    error(e->line, "membro '" + M + "' não existe no módulo '" + Q + "'");
}

// Each accepted member sets its own flag on the node, which is how it is told apart later, and
// returns the member's type. Operations with arguments, such as Add or Put, belong to
// checkBuiltinMethod.
Type Semantic::checkBuiltinMember(MemberExpr* e, const Type& t) {
    const std::string& M = e->member;
    const int line = e->line;
    switch (t.kind) {
    case TypeKind::Array:
        if (M != "Length") error(line, "arrays possuem apenas o membro 'Length'");
        // An array's length is known from its type, so it becomes a constant: an array of 8
        // elements stores 8 in enumValue. Lists and maps only set a flag, since their length
        // changes at run time.
        e->isConstMember = true;
        e->enumValue = t.count;
        return scalar(TypeKind::Int, 32);
    case TypeKind::List:
        if (M != "Length") error(line, "lists possuem apenas 'Add(x)' (chamada) e 'Length'");
        e->isListLength = true;
        return scalar(TypeKind::Int, 32);
    case TypeKind::Map:
        if (M != "Length")
            error(line, "maps possuem apenas 'Put(k,v)', 'Get(k)', 'Contains(k)', 'Remove(k)', 'Clear()' e 'Length'");
        e->isMapLength = true;
        return scalar(TypeKind::Int, 32);
    case TypeKind::Option:
        // The comma operator sets the flag and then yields the type to return. HasValue and IsSome
        // are two names for one query and share a flag.
        if (M == "HasValue" || M == "IsSome") return e->isSome = true, scalar(TypeKind::Bool, 8);
        if (M == "IsNone") return e->isNone = true, scalar(TypeKind::Bool, 8);
        if (M == "Value") return e->isOptionValue = true, elemOrVoid(t.elem);
        error(line, "options possuem apenas os membros 'HasValue', 'IsSome', 'IsNone' e 'Value'");
    case TypeKind::Result:
        if (M == "IsOk") return e->isOk = true, scalar(TypeKind::Bool, 8);
        if (M == "IsError" || M == "IsErr") return e->isErr = true, scalar(TypeKind::Bool, 8);
        // A Result carries two types: elem for the success value and elem2 for the error.
        if (M == "Value") return e->isResultValue = true, elemOrVoid(t.elem);
        if (M == "Error") return e->isResultError = true, elemOrVoid(t.elem2);
        error(line, "results possuem apenas os membros 'IsOk', 'IsError', 'IsErr', 'Value' e 'Error'");
    case TypeKind::Task:
        if (M != "Wait") error(line, "tasks possuem apenas o membro 'Wait()' (chamada)");
        e->isTaskWait = true;
        return elemOrVoid(t.elem);
    // Channels and the synchronisation kinds below have calls only, so every plain access ends in
    // an error, and error does not return.
    case TypeKind::Channel: error(line, "channels possuem apenas 'Send(x)' e 'Receive()' (chamadas)");
    case TypeKind::Mutex:
    case TypeKind::Semaphore:
    case TypeKind::Event:
    case TypeKind::Barrier: error(line, "primitiva de sincronização só expõe métodos (chamadas)");
    // checkMember does not send these kinds here. They are listed so that the switch names every
    // kind without a default.
    case TypeKind::Void:
    case TypeKind::Int:
    case TypeKind::UInt:
    case TypeKind::Float:
    case TypeKind::Bool:
    case TypeKind::Char:
    case TypeKind::String:
    case TypeKind::Ptr:
    case TypeKind::Class:
    case TypeKind::Enum:
    case TypeKind::Tuple:
    case TypeKind::Literal:
    case TypeKind::Module:
    case TypeKind::TypeParam:
    case TypeKind::Func:
    case TypeKind::Unresolved: break;
    }
    error(line, "acesso a membro em tipo não-classe");
}

} // namespace zelk
