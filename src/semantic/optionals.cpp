// Semantic analysis: optional and result expressions: `object?.field`,
// `object?.method(...)`, `object?[index]`, the constructors Some, None, Ok
// and Err (typed by the expected type of their context), propagation `?`
// and coalescing `??`. A string or class result of an optional access
// stays a (nullable) reference; any other becomes an option of it.
#include "semantic/semantic.h"
#include "semantic/written_names.h"

namespace zelk {

namespace {

// Each check here types its operand through checkExpr, refuses wrong kinds through error, which
// does not return, and then stores the resulting type in the node as well as returning it. The
// constructors work the other way round: the expected type comes in and the payload is checked
// against it. The three optional accesses share one rule for wrapping a result, and ask
// requireWordSlot about a payload before wrapping it. checkTry gets its target from
// propagationTarget, which reads the enclosing spawn, lambda or function state and may fix a
// return type there, so the operand must be typed first.
bool isRefResult(const Type& t) { return t.kind == TypeKind::String || t.kind == TypeKind::Class; }

// An int becomes Option<int>, while a string stays a string whose null means absent. A value that
// is already an Option is wrapped once more, not flattened.
Type optionalOf(const Type& t) { return isRefResult(t) ? t : Type::makeOption(t); }

bool isIntKind(const Type& t) { return t.kind == TypeKind::Int || t.kind == TypeKind::UInt; }

// A missing element type reads as void, so a Result whose value type is unset and one whose value
// type is Void take the same paths below.
Type elemOrVoid(const TypeRef& t) { return t ? *t : makeType(TypeKind::Void); }

// Whatever is not Private reads as protected, so this only suits an access that canAccessMember
// has already refused.
const char* levelWord(Access a) { return a == Access::Private ? "privado" : "protegido"; }

} // namespace

Type Semantic::checkOptMember(OptMemberExpr* e) {
    const Type t = checkExpr(e->object.get(), Type());
    if (t.kind != TypeKind::Class)
        error(e->line, "'?.' exige referência de classe (nullable); '" + typeName(t, this) + "' não é classe");
    auto it = classes.find(t.name);
    if (it == classes.end()) error(e->line, "classe desconhecida '" + t.name + "'");
    int offset = 0;
    const Type f = typeOfMember(it->second, e->member, &offset);
    // Void doubles as typeOfMember's answer for a name that is no field, which is why the message
    // also hints at the method form.
    if (f.kind == TypeKind::Void)
        error(e->line, "'" + e->member + "' não é campo de '" + t.name + "' (se for método, use '(..)')");
    // Tells this node apart from the method form, where checkOptMethodCall clears the flag and
    // sets the accessor instead.
    e->isField = true;
    e->fieldOffset = offset;
    // Only a result that ends up inside an option has to fit a payload slot; strings and class
    // references are never wrapped.
    if (!isRefResult(f)) requireWordSlot(WordSlot::Payload, f, e->line);
    e->type = optionalOf(f);
    return e->type;
}

// object?.m(args): the method's result, as an option unless it is void or a
// reference. The resolution goes on the callee.
Type Semantic::checkOptMethodCall(CallExpr* call, OptMemberExpr* callee) {
    const Type t = checkExpr(callee->object.get(), Type());
    if (t.kind != TypeKind::Class) error(callee->line, "'?.' exige referência de classe (nullable)");
    const std::string& m = callee->member;
    auto it = classes.find(t.name);
    // An unknown class and a missing method both leave null here and share one error.
    FunctionDecl* method = it == classes.end() ? nullptr : findMethod(it->second, m, call->args.size(), 0, nullptr);
    if (!method) error(call->line, "método '" + m + "' não encontrado em '" + t.name + "'");
    // Access is judged against the class that declares the method, which for an inherited method
    // is not the receiver's own class.
    auto owner = classes.find(method->className);
    if (owner != classes.end() && !canAccessMember(owner->second, method->access))
        error(call->line, "método '" + m + "' de '" + t.name + "' não é acessível aqui (" +
                              levelWord(method->access) + ")");
    callee->isField = false;
    callee->accessor = method;
    // Beyond this point the argument and parameter counts are equal, so no default value has to be
    // filled in for the call.
    if (method->params.size() != call->args.size())
        error(call->line, "métodos com parâmetros opcionais ainda não são suportados com '?.'");
    markActorCall(call, method, t.name, callee->object.get());
    const Type r = bindFunction(call, method);
    call->decl = nullptr; // the callee holds the method
    if (r.kind != TypeKind::Void && !isRefResult(r)) requireWordSlot(WordSlot::Payload, r, call->line);
    // Void is kept out of optionalOf, which would otherwise build an option of void. Callee and
    // call end with the same type.
    callee->type = r.kind == TypeKind::Void ? r : optionalOf(r);
    call->type = callee->type;
    return call->type;
}

// The element type decides the result: a list of strings gives a string, a list of ints gives
// Option<int>, and a string gives an option of Char.
Type Semantic::checkOptIndex(OptIndexExpr* e) {
    const Type t = checkExpr(e->object.get(), Type());
    if (t.kind != TypeKind::Array && t.kind != TypeKind::List && t.kind != TypeKind::String)
        error(e->line, "'?[' exige array, list ou string");
    if (!isIntKind(checkExpr(e->index.get(), Type()))) error(e->line, "índice deve ser inteiro");
    const Type elem = t.kind == TypeKind::String ? makeType(TypeKind::Char, 8) : elemOrVoid(t.elem);
    if (!isRefResult(elem)) requireWordSlot(WordSlot::Payload, elem, e->line);
    e->type = optionalOf(elem);
    return e->type;
}

// The name selects the branch: what is neither None nor Some is handled as a Result constructor,
// and there what is not Ok counts as Err. The node takes the expected type whole, so a payload
// never determines the type of its context.
Type Semantic::checkOptCtor(OptCtorExpr* e, const Type& expected) {
    const std::string& c = e->ctor;
    const TypeKind x = expected.kind;
    if (c == "None") {
        // Tested before the general mismatch so that a context without a type gets the advice to
        // declare one.
        if (x == TypeKind::Unresolved) error(e->line, "'None' sem tipo esperado; declare o tipo (Option<T>)");
        if (x != TypeKind::Option) error(e->line, "'None' exige alvo Option<T>");
    } else if (c == "Some") {
        if (x == TypeKind::Unresolved) error(e->line, "'Some(x)' sem tipo esperado; declare o tipo (Option<T>)");
        if (x != TypeKind::Option) error(e->line, "'Some(x)' exige alvo Option<T>");
        if (!e->value) error(e->line, "'Some' exige '(...)' com o payload");
        const Type want = elemOrVoid(expected.elem);
        if (!checkInto(e->value, want)) error(e->value->line, "payload de 'Some' incompatível com Option<T>");
    } else {
        if (x != TypeKind::Result) error(e->line, "'" + c + "(x)' exige alvo Result<T, E>");
        // For Result<int, string>, Ok(x) is checked against int and Err(x) against string.
        const Type want = elemOrVoid(c == "Ok" ? expected.elem : expected.elem2);
        // A void side takes the bare constructor, as Ok for Result<void, E>; otherwise the payload
        // must be present before its line can be read.
        if (want.kind != TypeKind::Void) {
            if (!e->value) error(e->line, "'" + c + "(x)' exige '(...)' com o payload");
            if (!checkInto(e->value, want))
                error(e->value->line, "payload de '" + c + "' incompatível com Result<T, E>");
        } else if (e->value) {
            error(e->value->line, "'" + c + "' de Result<void, E> não recebe payload");
        }
    }
    e->type = expected;
    return e->type;
}

// The return type that `?` propagates into: the innermost lambda's when
// inside one (its expected return type, else the one its returns fixed,
// else the operand's own type, which then fixes it), likewise the payload of
// the innermost spawn expression, none inside a spawn statement or parallel
// body (they cannot return), the function's otherwise. Void when there is none.
Type Semantic::propagationTarget(const Type& operand) {
    // A spawn is consulted first unless a lambda lies closer to the expression; a lambda written
    // inside a spawn therefore answers for itself, and a spawn inside a lambda hides that lambda.
    if (spawnDepth > 0 && !lambdaIsInnermost()) {
        if (!spawnPayloadType) return makeType(TypeKind::Void);
        if (spawnExpectedPayload) return *spawnExpectedPayload;
        // With no expected type the first `?` decides. If its operand is Option<int>, the payload
        // becomes Option<int>, and the flag keeps a later `?` from replacing it; that one is
        // compared with it instead.
        if (!spawnPayloadSet) {
            *spawnPayloadType = operand;
            spawnPayloadSet = true;
        }
        return *spawnPayloadType;
    }
    if (lambdaDepth > 0) {
        if (lambdaExpectedReturn) return *lambdaExpectedReturn;
        // The first operand fixes an untyped lambda's return type just as it does for a spawn
        // payload.
        if (lambdaReturnType && !lambdaReturnSet) {
            *lambdaReturnType = operand;
            lambdaReturnSet = true;
        }
        return lambdaReturnType ? *lambdaReturnType : makeType(TypeKind::Void);
    }
    if (!currentFunction || !currentFunction->hasReturnType) return makeType(TypeKind::Void);
    return resolveType(currentFunction->returnType, currentFunction->line);
}

Type Semantic::checkTry(TryExpr* e) {
    const Type t = checkExpr(e->operand.get(), Type());
    if (t.kind != TypeKind::Option && t.kind != TypeKind::Result) error(e->line, "'?' só se aplica a Option ou Result");
    const Type r = propagationTarget(t);
    // Both kinds mean there is nothing to return into, as in a function without a result type.
    if (r.kind == TypeKind::Void || r.kind == TypeKind::Unresolved)
        error(e->line, "'?' exige função retornando Option ou Result");
    if (t.kind == TypeKind::Option) {
        if (r.kind != TypeKind::Option) error(e->line, "'?' sobre Option exige função que retorna Option");
        // The target's value type must accept the operand's, even though only None travels out on
        // this path.
        if (!isAssignable(elemOrVoid(r.elem), elemOrVoid(t.elem)))
            error(e->line, "Option interna diverge do retorno: '" + typeName(r, this) + "'");
    } else {
        if (r.kind != TypeKind::Result) error(e->line, "'?' sobre Result exige função que retorna Result");
        // The error leaves in the cell it came in.
        const Type re = elemOrVoid(r.elem2), te = elemOrVoid(t.elem2);
        // Assignability alone is not enough for the error type: one that would need another
        // representation is refused, because no conversion is inserted on the way out.
        if (!isAssignable(elemOrVoid(r.elem), elemOrVoid(t.elem)) || !isAssignable(re, te) ||
            changesRepresentation(re, te))
            error(e->line, "Result diverge do retorno da função");
    }
    // The expression yields the unwrapped value type, which is void for Result<void, E>.
    e->type = elemOrVoid(t.elem);
    return e->type;
}

Type Semantic::checkCoalesce(CoalesceExpr* e) {
    const Type a = checkExpr(e->lhs.get(), Type());
    const int rline = e->rhs->line;
    // The default is checked against the value it stands in for, and
    // converted to its type.
    const bool cell = a.kind == TypeKind::Option || a.kind == TypeKind::Result;
    // For a nullable reference the fallback has the type of the left side itself; for Option<int>
    // it has type int.
    const Type want = cell ? elemOrVoid(a.elem) : a;
    const Type b = checkExpr(e->rhs.get(), want);
    // Assignability is settled before convertNumber is applied to the right side, and the whole
    // expression takes the value type, not the type of the fallback.
    auto fallback = [&](const Type& value, const char* message) {
        if (!isAssignable(value, b)) error(rline, message);
        convertNumber(e->rhs, value);
        e->type = value;
        return value;
    };
    switch (a.kind) {
    case TypeKind::String:
    case TypeKind::Class:
    case TypeKind::List:
    case TypeKind::Map:
    case TypeKind::Task:
    case TypeKind::Channel: return fallback(a, "lado direito do ?? deve ser compatível com o esquerdo");
    case TypeKind::Result:
        // Has to come before the dereference below, since a Result without a value type may hold a
        // null element.
        if (!a.elem || a.elem->kind == TypeKind::Void)
            error(e->lhs->line, "operador ?? não é suportado para Result<void, E>");
        return fallback(*a.elem, "lado direito do ?? deve ser do tipo do valor do Result");
    case TypeKind::Option:
        return fallback(elemOrVoid(a.elem), "lado direito do ?? deve ser do tipo do valor da Option");
    // These kinds are named instead of being left to a default, so a compiler's switch warning can
    // point at a newly added kind.
    case TypeKind::Void:
    case TypeKind::Int:
    case TypeKind::UInt:
    case TypeKind::Float:
    case TypeKind::Bool:
    case TypeKind::Char:
    case TypeKind::Ptr:
    case TypeKind::Enum:
    case TypeKind::Array:
    case TypeKind::Tuple:
    case TypeKind::Literal:
    case TypeKind::Module:
    case TypeKind::Mutex:
    case TypeKind::Semaphore:
    case TypeKind::Event:
    case TypeKind::Barrier:
    case TypeKind::TypeParam:
    case TypeKind::Func:
    case TypeKind::Unresolved: break;
    }
    error(e->lhs->line, "lado esquerdo do ?? deve ser Option<T>, Result<T, E> ou referência nulável");
}

} // namespace zelk
