// Semantic analysis: object creation (`new` of lists, maps, arrays,
// channels, primitives and classes with their constructors), assignment
// (places, compound operators, properties, flow notes) and the array
// literals that initialise fixed arrays.
#include "semantic/semantic.h"
#include "semantic/written_names.h"

namespace zelk {

namespace {

// Char, bool and enum are not numbers here, so the compound operators in checkAssign, which ask
// this of both sides, refuse them.
bool isNum(const Type& t) {
    return t.kind == TypeKind::Int || t.kind == TypeKind::UInt || t.kind == TypeKind::Float;
}

} // namespace

void Semantic::checkNew(NewExpr* e) {
    // Each successful path through this method sets isBuiltin, so the flag doubles as the mark of
    // a node already checked. A second visit returns here and leaves the arguments, which may have
    // been reordered or converted, as they are.
    if (e->isBuiltin) return;
    const int line = e->line;
    if (e->typeName == "list") {
        e->isList = e->isBuiltin = true;
        if (e->typeArgs.size() != 1) error(line, "list<T> exige 1 argumento de tipo (o tipo do elemento)");
        // Reading typeArgs[0] relies on error not returning when the count is wrong. The same
        // holds for the other reads that follow an error call in these methods.
        e->type = Type::makeList(resolveType(e->typeArgs[0], line));
        for (const ExprPtr& a : e->args) checkExpr(a.get(), Type());
        if (e->args.size() > 1) error(line, "new list<T>(cap) aceita no máximo 1 argumento (a capacidade)");
        return;
    }
    if (e->typeName == "map") {
        e->isList = false;
        e->isBuiltin = true;
        if (e->typeArgs.size() != 2) error(line, "map<K,V> exige 2 argumentos de tipo (chave e valor)");
        Type m;
        m.kind = TypeKind::Map;
        // A map type keeps its key type in elem and its value type in elem2; swapping the two
        // would still build a map type, but with keys and values exchanged.
        m.elem = makeTypeRef(resolveType(e->typeArgs[0], line));
        m.elem2 = makeTypeRef(resolveType(e->typeArgs[1], line));
        e->type = m;
        for (const ExprPtr& a : e->args) checkExpr(a.get(), Type());
        return;
    }
    if (e->isArray) {
        e->isBuiltin = true;
        Type elem = primitiveTypeFromName(e->typeName);
        // Void from primitiveTypeFromName means that the name is no primitive, so it is resolved
        // as a written class name instead.
        if (elem.kind == TypeKind::Void) {
            elem = resolveType(Type::makeClass(e->typeName), line);
            // A name that comes back from resolveType unchanged, still as a class, and has no
            // entry in the class table names nothing known. A name that resolved to another kind,
            // such as an enum, passes.
            if (elem.kind == TypeKind::Class && elem.name == e->typeName && !classes.count(elem.name))
                error(line, "tipo desconhecido '" + e->typeName + "' no new de array");
        }
        if (e->arraySizeExpr) {
            // Instances replace a size parameter by its value; a fixed
            // array cannot take its length from any other name.
            checkExpr(e->arraySizeExpr.get(), Type());
            const std::optional<int64_t> n = constIntOf(e->arraySizeExpr.get());
            const std::string name = e->arraySizeExpr->exprKind() == ExprKind::Ident
                                         ? nodeCast<IdentExpr>(e->arraySizeExpr.get())->name.str()
                                         : std::string("?");
            // Zero is a valid length. The upper bound is there because the length ends up in
            // Type::count through a cast to int32_t below: 2147483647 fits, while 2147483648 would
            // change its value in the cast.
            if (!n || *n < 0 || *n > INT32_MAX)
                error(line, "tamanho do array em 'new' deve ser um literal ou um parâmetro de tamanho da classe ('" +
                                name + "' não é)");
            e->arraySize = *n;
        }
        Type a;
        a.kind = TypeKind::Array;
        a.elem = makeTypeRef(elem);
        a.count = static_cast<int32_t>(e->arraySize);
        e->type = a;
        return;
    }
    if (e->typeName == "channel") return checkNewChannel(e);
    Type prim = primitiveTypeFromName(e->typeName);
    if (prim.kind != TypeKind::Void) {
        // new T(v) is v as a T, new T() the zero of T.
        e->isBuiltin = true;
        e->type = prim;
        if (e->args.size() > 1) error(e->line, "new " + e->typeName + "(...) aceita no máximo 1 argumento");
        for (const ExprPtr& a : e->args)
            if (!isAssignable(prim, checkExpr(a.get(), prim)))
                error(a->line, "argumento de new " + e->typeName + "(...) incompatível com o tipo '" + e->typeName + "'");
        return;
    }
    checkNewClass(e);
    // Set after checkNewClass has returned, since this path has no other mark that the node is
    // done.
    e->isBuiltin = true;
}

void Semantic::checkNewClass(NewExpr* e) {
    const int line = e->line;
    Type written = Type::makeClass(e->typeName);
    written.args = e->typeArgs;
    // Resolving the name together with its type arguments gives the concrete class, so for a
    // generic class t.name is the name of the instance. It replaces the written name in the node,
    // and the lookups and messages below use it.
    Type t = resolveType(written, line);
    if (t.kind != TypeKind::Class) error(line, "'" + e->typeName + "' é enum, não classe");
    e->typeName = t.name;
    // `at` throws when the name has no entry, so resolveType must have registered the class, a
    // generic instance included, before this point.
    ClassInfo& ci = classes.at(t.name);
    const ClassDecl* d = ci.decl;
    if (d->deprecated) warnDeprecated(line, d, "'" + d->name + "' is deprecated");
    if (d->isInterface) error(line, "interface '" + e->typeName + "' não pode ser instanciada com new");
    if (ci.isGeneric)
        error(line, "'" + d->name + "' é classe genérica: use 'new " + d->name + "<Tipo>(...)' com os argumentos de tipo");
    // This has to come before the constructor list is read below, or an instance would look as if
    // it had no constructors and refuse arguments that its template accepts. Once filled, the list
    // is no longer empty, so a later `new` of the same instance reuses it.
    if (ci.constructors.empty() && ci.isInstance) specializeConstructors(ci, t.name);
    bool anyNamed = false, allNamed = !e->args.empty();
    for (size_t i = 0; i < e->args.size(); ++i) {
        // argNames may be shorter than args; an argument without an entry, or with an empty one,
        // is positional. For (x: 1, 2) anyNamed ends true and allNamed false, which is the mix
        // refused below. A call without arguments leaves both false and takes the positional path.
        const bool named = i < e->argNames.size() && !e->argNames[i].empty();
        anyNamed |= named;
        allNamed &= named;
    }
    if (anyNamed && !allNamed) error(line, "misturou argumentos nomeados e posicionais em '" + e->typeName + "'");
    if (anyNamed) return checkNamedArgs(e, ci);
    if (ci.constructors.empty()) {
        if (!e->args.empty()) error(line, "'" + e->typeName + "' não possui construtor com argumentos");
        return;
    }
    FunctionDecl* ctor = nullptr;
    // The first constructor whose arity fits wins, in list order. Argument types play no part in
    // the choice: they are checked afterwards against the chosen constructor, and a mismatch does
    // not lead to trying the next one.
    for (FunctionDecl* c : ci.constructors)
        if (arityMatches(c, e->args.size())) {
            ctor = c;
            break;
        }
    if (!ctor) {
        // Builds the accepted arities for the message, from required to total parameters:
        // constructors with 1 required of 3 and with none give "1 a 3, 0 a 0".
        std::string list;
        for (size_t i = 0; i < ci.constructors.size(); ++i)
            list += (i ? ", " : "") + std::to_string(requiredParams(ci.constructors[i])) + " a " +
                    std::to_string(ci.constructors[i]->params.size());
        error(line, "construtor de '" + e->typeName + "' não aceita " + std::to_string(e->args.size()) +
                        " argumento(s) (aridades: " + list + ")");
    }
    chooseConstructor(e, ctor);
    // The loop runs over the arguments given, so parameters left to their defaults are not
    // visited. Indexing params by i relies on arityMatches refusing more arguments than
    // parameters.
    for (size_t i = 0; i < e->args.size(); ++i) checkArgument(e->args[i], *ctor->params[i], i, e->typeName);
}

// A generic class instance without constructors of its own takes the
// template's, specialised for its type arguments.
void Semantic::specializeConstructors(ClassInfo& ci, const std::string& name) {
    auto g = classes.find(ci.genericOrigin);
    // The instance's list then stays empty, and checkNewClass accepts it just without arguments.
    if (g == classes.end() || g->second.constructors.empty()) return;
    std::vector<std::pair<std::string, Type>> bindings;
    // Pairs parameter names with arguments by position: K, V with string, int binds K to string
    // and V to int.
    for (size_t i = 0; i < ci.typeParamNames.size() && i < ci.typeArgs.size(); ++i)
        bindings.emplace_back(ci.typeParamNames[i], ci.typeArgs[i]);
    // A copy of the list, so the loop's iterators stay valid even if methodInstance changes the
    // class table. The order is kept too, which matters because the first fitting constructor is
    // chosen.
    const std::vector<FunctionDecl*> generic = g->second.constructors;
    for (FunctionDecl* c : generic) ci.constructors.push_back(methodInstance(c, name, bindings, {}, c->line));
}

void Semantic::chooseConstructor(NewExpr* e, FunctionDecl* ctor) {
    e->ctorDecl = ctor;
    if (ctor->deprecated) warnDeprecated(e->line, ctor, "'" + e->typeName + "' constructor is deprecated");
}

// Name(field: value, ...): the first constructor with as many parameters
// as arguments; the arguments move to their parameters' positions.
void Semantic::checkNamedArgs(NewExpr* e, ClassInfo& ci) {
    const int line = e->line;
    const std::string& T = e->typeName;
    FunctionDecl* ctor = nullptr;
    // The counts must be equal, so a named call cannot leave out a parameter that has a default.
    // The names are not compared here: a later constructor with the same count is not tried when a
    // name is unknown to this one.
    for (FunctionDecl* c : ci.constructors)
        if (c->params.size() == e->args.size()) {
            ctor = c;
            break;
        }
    if (!ctor) error(line, "'" + T + "' não possui construtor para argumentos nomeados");
    chooseConstructor(e, ctor);
    // Slots start null, and a non-null slot means that its parameter already has an argument; the
    // test for repeated names relies on this.
    std::vector<ExprPtr> ordered(ctor->params.size());
    for (size_t i = 0; i < e->args.size(); ++i) {
        const std::string& name = e->argNames[i];
        size_t at = 0;
        while (at < ctor->params.size() && ctor->params[at]->name != name) ++at;
        // `at` equals the parameter count when the name was not found, so the bound is tested
        // before ordered[at] is read.
        if (at < ctor->params.size() && ordered[at]) error(line, "argumento nomeado '" + name + "' repetido em '" + T + "'");
        if (at == ctor->params.size()) error(line, "parâmetro '" + name + "' não existe no construtor de '" + T + "'");
        // The argument is checked while still in e->args[i], because the move on the next line
        // leaves that pointer null.
        checkArgument(e->args[i], *ctor->params[at], at, T);
        ordered[at] = std::move(e->args[i]);
    }
    // No slot is null here: the counts are equal, and repeated and unknown names were refused. For
    // parameters (x, y), the call (y: 2, x: 1) fills slot 1, then slot 0, and leaves the order 1,
    // 2.
    e->args = std::move(ordered);
    // The names follow their arguments into parameter order, so both lists still match index by
    // index.
    for (size_t i = 0; i < e->args.size(); ++i) e->argNames[i] = ctor->params[i]->name;
}

// new channel<T>(cap): a sendable payload type and a literal capacity.
void Semantic::checkNewChannel(NewExpr* e) {
    const int line = e->line;
    e->isBuiltin = e->isChannel = true;
    if (e->typeArgs.size() != 1) error(line, "channel<T> exige 1 argumento de tipo (o tipo do payload)");
    const Type p = resolveType(e->typeArgs[0], line);
    e->typeArgs[0] = p;
    Type t;
    t.kind = TypeKind::Channel;
    // A void payload leaves elem unset, so code that reads the element type of a channel must
    // allow for a null pointer.
    if (p.kind != TypeKind::Void) t.elem = makeTypeRef(p);
    e->type = t;
    if (!isSendableType(p))
        error(line, "CHANNEL SENDABLE: canal transporta '" + typeName(p, this) +
                        "' entre threads — use um tipo escalar/string ou derive 'Sendable' na declaração da classe");
    if (e->args.size() > 1) error(line, "new channel<T>(cap) aceita no máximo 1 argumento (a capacidade)");
    // The capacity when none is written.
    e->channelCapacity = 16;
    if (e->args.empty()) return;
    const Expr* cap = e->args[0].get();
    // A negative capacity such as -4 is a unary minus over a literal, so it fails the kind test; a
    // plain 0 fails the value test. Named constants are refused as well, since the expression is
    // not evaluated.
    if (cap->exprKind() != ExprKind::IntLit || static_cast<const IntLitExpr*>(cap)->value <= 0)
        error(line, "capacidade do channel deve ser um literal inteiro > 0");
    e->channelCapacity = static_cast<const IntLitExpr*>(cap)->value;
    // The capacity does not go through checkExpr, so its type is set by hand; width 0 is the type
    // of an integer literal.
    e->args[0]->type = makeType(TypeKind::Int, 0);
}

// A name declared const (a local, a global or a compile-time value) keeps its
// value: assignments and increments of it are refused.
void Semantic::refuseConstWrite(int line, const Expr* target) const {
    // Just the bare name is protected: a write to a field or an element of a constant passes this
    // test.
    if (target->exprKind() != ExprKind::Ident) return;
    const auto* id = static_cast<const IdentExpr*>(target);
    // symbolKind must already be filled in, which is why checkAssign calls this after checking the
    // target.
    const auto kind = static_cast<SymbolKind>(id->symbolKind);
    if (kind != SymbolKind::Local && kind != SymbolKind::Global && kind != SymbolKind::Const) return;
    SymbolInfo s;
    Type t;
    bool isConst = false;
    // A compile-time constant is refused by its kind alone; for locals and globals, lookup reports
    // whether the declaration was const.
    if (kind == SymbolKind::Const || (lookup(id->name, s, t, nullptr, &isConst, nullptr) && isConst))
        error(line, "'" + id->name + "' é constante e não pode ser alterada");
}

Type Semantic::checkAssign(AssignExpr* e) {
    const int line = e->line;
    Expr* target = e->target.get();
    const ExprKind tk = target->exprKind();
    if (tk != ExprKind::Ident && tk != ExprKind::Member && tk != ExprKind::Index)
        error(line, "alvo de atribuição deve ser variável, campo ou elemento de array");
    const bool plain = e->op == AssignOp::Assign;
    // Both this name and inAssignTarget apply while the target is checked and are reset before the
    // value is, so the value is checked as an ordinary read. A compound operator also reads its
    // target, so it leaves the name empty.
    outArgName = plain ? outDirectName(target) : "";
    inAssignTarget = true;
    Type t = checkExpr(target, Type());
    inAssignTarget = false;
    outArgName.clear();
    refuseConstWrite(line, target);
    const bool atomic = (tk == ExprKind::Ident && static_cast<IdentExpr*>(target)->isAtomic) ||
                        (tk == ExprKind::Member && static_cast<MemberExpr*>(target)->isAtomic);
    if (atomic && (e->op == AssignOp::MulAssign || e->op == AssignOp::DivAssign || e->op == AssignOp::ModAssign))
        error(line, "atomic suporta apenas '=', '+=' e '-=' (para as demais, use 'lock')");
    const bool isProp = (tk == ExprKind::Ident && static_cast<IdentExpr*>(target)->isProperty) ||
                        (tk == ExprKind::Member && static_cast<MemberExpr*>(target)->isProperty);
    // A write to a property is a setter call and returns early, so the race check and the move and
    // null notes below do not apply to it.
    if (isProp) {
        FunctionDecl* setter = tk == ExprKind::Ident ? static_cast<IdentExpr*>(target)->setter
                                                     : static_cast<MemberExpr*>(target)->setter;
        const std::string name = tk == ExprKind::Ident ? static_cast<IdentExpr*>(target)->name
                                                       : static_cast<MemberExpr*>(target)->member;
        if (!setter) error(line, "propriedade '" + name + "' não possui 'set' (somente leitura)");
        if (!plain)
            error(line, "atribuição composta a propriedade não suportada; use '" + name + " = " + name + " ...'");
        if (!isAssignable(t, checkExpr(e->value.get(), t))) error(line, "atribuição de tipo incompatível à propriedade");
        // A struct value is not copied here: the lowering makes the setter call itself and decides
        // on the copy there.
        convertNumber(e->value, t);
        e->type = t;
        return t;
    }
    if (tk == ExprKind::Ident) {
        auto* id = static_cast<IdentExpr*>(target);
        SymbolInfo s;
        Type st;
        if (lookup(id->name, s, st, nullptr, nullptr, nullptr) && isOutParam(s)) outAssigned.insert(id->name);
    }
    checkGlobalRaceWrite(line, target);
    if (!plain) {
        Type v = checkExpr(e->value.get(), Type());
        // The result keeps the target's type whatever the value's type is, and the value is not
        // converted here.
        if (!isNum(t) || !isNum(v)) error(line, "atribuição composta exige números");
        e->type = t;
        return t;
    }
    Type v = checkExpr(e->value.get(), t);
    if (tk == ExprKind::Ident) {
        const std::string& to = static_cast<IdentExpr*>(target)->name;
        if (e->value->exprKind() == ExprKind::Ident) {
            const std::string& from = static_cast<IdentExpr*>(e->value.get())->name;
            // Assigning one such local to another moves it: after a = b, b counts as moved, and a,
            // which has a new value, no longer does, even if it was moved from earlier. The value
            // has been checked by now, so this move does not affect the check of b itself.
            if (from != to && isRefPolicyLocal(from) && isRefPolicyLocal(to)) {
                movedNames.insert(from);
                movedNames.erase(to);
            }
        }
        nullNoteAssign(to, t, e->value.get());
    }
    // An array literal written to a list is matched element by element against the list's element
    // type, and its elements are converted in place. An empty literal has nothing to test and
    // passes.
    if (t.kind == TypeKind::List && t.elem && v.kind == TypeKind::Array &&
        e->value->exprKind() == ExprKind::ArrayLit) {
        for (ExprPtr& el : static_cast<ArrayLitExpr*>(e->value.get())->elements) {
            if (!isAssignable(*t.elem, el->type)) error(line, "atribuição de tipo incompatível");
            convertInto(el, *t.elem);
        }
    } else if (!isAssignable(t, v)) {
        error(line, "atribuição de tipo incompatível");
    } else if (tk == ExprKind::Index) {
        convertInto(e->value, t); // an element of a list or array keeps a block of its own
    } else {
        // Variables and fields get their struct copies where the assignment is emitted, so just
        // numbers, chars and bools are converted here.
        convertNumber(e->value, t);
    }
    e->type = t;
    return t;
}

void Semantic::checkArrayInit(Expr* literal, const Type& arrayType) {
    if (arrayType.kind != TypeKind::Array) error(literal->line, "inicializador de array para tipo não-array");
    auto* lit = static_cast<ArrayLitExpr*>(literal);
    // The count must match exactly; a shorter literal is refused, not padded.
    if (static_cast<int64_t>(lit->elements.size()) != arrayType.count)
        error(literal->line, "array espera " + std::to_string(arrayType.count) + " elemento(s), obteve " +
                                 std::to_string(lit->elements.size()));
    const Type elem = arrayType.elem ? *arrayType.elem : Type();
    for (ExprPtr& el : lit->elements) {
        if (el->exprKind() == ExprKind::ArrayLit) {
            // A nested literal is checked against the element type, so a 2 by 3 array needs two
            // inner literals of three elements. If the element type is not an array, the inner
            // call refuses it.
            checkArrayInit(el.get(), elem);
            continue;
        }
        // checkInto may replace the element with a cast or a new literal, which is why the loop
        // holds it by reference.
        if (!checkInto(el, elem)) error(el->line, "elemento de tipo incompatível no array");
    }
    literal->type = arrayType;
}

void Semantic::warnDeprecated(int line, const Decl* d, const std::string& what) {
    // A depth, not a flag, so suppressed regions can nest; warnings resume when the count is back
    // at zero.
    if (deprecationSuppressDepth >= 1) return;
    warn(line, what + (d->deprecationMessage.empty() ? "" : ": " + d->deprecationMessage));
}

} // namespace zelk
