// Semantic analysis: calls of the functions the language provides by name:
// list creation with a capacity, printing, addresses, scalar to text, the
// clock, square root, arena reset, the rows of the built-in function table
// (also reached through the standard module), the reflection queries folded
// to constants and the string helpers of derived methods.
#include "semantic/semantic.h"
#include "semantic/stdbuiltins.h"

namespace zelk {

namespace {

bool isScalarText(TypeKind k) {
    return k == TypeKind::Int || k == TypeKind::UInt || k == TypeKind::Float || k == TypeKind::Bool ||
           k == TypeKind::Char;
}

bool isNumber(TypeKind k) { return k == TypeKind::Int || k == TypeKind::UInt || k == TypeKind::Float; }

// The table kind of a checked argument.
SBType kindOfArg(const Type& t) {
    if (t.kind == TypeKind::Float) return SBType::Float;
    if (t.kind == TypeKind::Bool) return SBType::Bool;
    if (t.kind == TypeKind::String) return SBType::String;
    if (t.kind == TypeKind::Ptr) return SBType::Ptr;
    if (t.kind == TypeKind::List) return SBType::List;
    return SBType::Int;
}

// The type of a call whose row has this result kind; `args` are the
// checked arguments, whose common integer type an `IntArgs` result takes
// (without a policy: the runtime's result is a plain word). Any argument
// that is not an integer counts as a 64-bit one.
Type typeOfResult(const Semantic& sema, SBType k, const std::vector<ExprPtr>& args) {
    switch (k) {
    case SBType::IntArgs: {
        Type common;
        for (const ExprPtr& a : args) {
            Type t = a->type.kind == TypeKind::Int || a->type.kind == TypeKind::UInt ? a->type : makeType(TypeKind::Int, 64);
            common = common.kind == TypeKind::Unresolved ? t : sema.commonNumeric(common, t);
        }
        common.overflow = OverflowPolicy::None;
        return common;
    }
    case SBType::Int: return makeType(TypeKind::Int, 32);
    case SBType::Float: return makeType(TypeKind::Float, 64);
    case SBType::String: return makeType(TypeKind::String);
    case SBType::Bool: return makeType(TypeKind::Bool, 8);
    case SBType::List: return Type::makeList(makeType(TypeKind::String));
    case SBType::IntList: return Type::makeList(makeType(TypeKind::Int, 32));
    case SBType::Void: return makeType(TypeKind::Void);
    case SBType::Ptr: return makeType(TypeKind::Ptr);
    case SBType::Int64: return makeType(TypeKind::Int, 64);
    }
    return makeType(TypeKind::Int, 32);
}

bool isReflectionName(const std::string& n) {
    return n == "SizeOf" || n == "FieldCount" || n == "HasField" || n == "FieldOffset";
}

} // namespace

// The call of a built-in name, or nothing when `n` names none of them.
// Tried in a fixed order, so a table row shadows a user function of the
// same name and arity.
std::optional<Type> Semantic::checkBuiltinCall(CallExpr* call, const std::string& n) {
    const int line = call->line;
    const size_t argc = call->args.size();
    if (n == "list" && (!call->typeArgs.empty() || call->isListWithCapacity)) return checkListWithCapacity(call);
    if (n == "print" || n == "println") return checkPrint(call, n == "println");
    if (n == "addr_of") {
        if (argc != 1) error(line, "addr_of() espera exatamente 1 argumento");
        checkExpr(call->args[0].get(), Type());
        requireLvalue(call->args[0].get(), "'addr_of'");
        call->isAddrOf = true;
        return makeType(TypeKind::Ptr);
    }
    if (n == "toString" || n == "__zelk_to_str") {
        if (argc != 1) error(line, n + "() espera exatamente 1 argumento");
        const Expr* a = call->args[0].get();
        const Type t = checkExpr(call->args[0].get(), Type());
        if (t.kind == TypeKind::String) error(a->line, n + "() de string é redundante (é string)");
        if (!isScalarText(t.kind)) error(a->line, n + "() aceita apenas int, uint, float, bool ou char (M5)");
        call->isToStr = true;
        return makeType(TypeKind::String);
    }
    if (n == "clock_ns") {
        if (argc != 0) error(line, "clock_ns() nao recebe argumentos");
        call->isClockNs = true;
        return makeType(TypeKind::Int, 64);
    }
    if (n == "sqrt") {
        if (argc != 1) error(line, "sqrt(x) espera exatamente 1 argumento");
        if (!isNumber(checkExpr(call->args[0].get(), Type()).kind)) error(line, "sqrt exige número");
        call->isSqrt = true;
        return makeType(TypeKind::Float, 64);
    }
    if (n == "arena_reset") {
        if (argc != 0) error(line, "arena_reset() não recebe argumentos");
        if (arenaNames.empty()) error(line, "arena_reset(): nenhum local 'arena' declarado nesta função");
        resetArenaNames = arenaNames;
        call->isArenaReset = true;
        return makeType(TypeKind::Void);
    }
    if (hasStdBuiltin(n, argc)) return checkTableCall(call, n);
    if (isReflectionName(n)) return checkReflection(call, n);
    if (n == "__zelk_str_eq" || n == "__zelk_str_cmp") {
        if (argc != 2) error(line, n + "() espera exatamente 2 strings");
        for (const ExprPtr& a : call->args)
            if (checkExpr(a.get(), Type()).kind != TypeKind::String) error(a->line, n + "() só aceita strings");
        if (n == "__zelk_str_eq") return call->isStrEq = true, makeType(TypeKind::Bool, 8);
        return call->isStrCmp = true, makeType(TypeKind::Int, 64);
    }
    if (n == "assert" || n == "panic")
        error(call->callee->line,
              "'" + n + "' deve ser usado como instrução da linguagem, não como chamada de função");
    return std::nullopt;
}

// list<T>(n). The type arguments are emptied once handled, so a second
// check of the same call finds the flag instead.
Type Semantic::checkListWithCapacity(CallExpr* call) {
    const int line = call->line;
    if (call->args.size() != 1) error(line, "list<T>(n) espera exatamente 1 argumento (capacidade)");
    if (!isNumber(checkExpr(call->args[0].get(), Type()).kind))
        error(line, "argumento de list<T>(n) deve ser numérico");
    if (!call->isListWithCapacity) {
        call->isListWithCapacity = true;
        // Resolved, so that a class element carries its canonical name and
        // the list meets a declared list<C>.
        call->listElemType = resolveType(call->typeArgs[0], line);
        call->typeArgs.clear();
    }
    return Type::makeList(call->listElemType);
}

Type Semantic::checkPrint(CallExpr* call, bool newline) {
    for (const ExprPtr& a : call->args) {
        // The line feed appended by a first check is a checked literal.
        if (newline && call->isPrint && a == call->args.back()) break;
        const Type t = checkExpr(a.get(), Type());
        if (t.kind == TypeKind::Void) error(a->line, "print não aceita void");
        if (t.kind == TypeKind::Class) error(a->line, "print de classe não implementado no M1");
        if (t.kind == TypeKind::Enum) {
            auto e = enums.find(t.name);
            if (e != enums.end() && e->second->hasPayloads)
                error(a->line, "print de enum com dados não suportado; use match");
        }
    }
    if (newline && !call->isPrint) {
        auto lf = std::make_unique<StringLitExpr>();
        lf->line = call->line;
        lf->value = "\n";
        lf->type = makeType(TypeKind::String);
        call->args.push_back(std::move(lf));
    }
    call->isPrint = true;
    return makeType(TypeKind::Void);
}

// A call of the built-in table by name or through the standard module:
// the arguments' kinds choose the row.
Type Semantic::checkTableCall(CallExpr* call, const std::string& n) {
    std::vector<SBType> kinds;
    for (const ExprPtr& a : call->args) {
        const Type t = checkExpr(a.get(), Type());
        requireWordSlot(WordSlot::BuiltinArgument, t, a->line, n);
        kinds.push_back(kindOfArg(t));
    }
    const int row = findStdBuiltin(n, call->args.size(), kinds);
    if (row < 0) error(call->line, "biblioteca padrão: nenhum overload de '" + n + "' aceita estes tipos de argumento");
    const StdBuiltin& b = stdBuiltinTable()[row];
    call->builtinIndex = row;
    call->builtinSymbol = b.cname;
    return tableCallType(call, b);
}

// The runtime computes the integer rows on signed words: values of a 64-bit
// unsigned type beyond 2^63 would come back wrong, so such a call is refused.
Type Semantic::tableCallType(CallExpr* call, const StdBuiltin& b) {
    Type t = typeOfResult(*this, b.ret, call->args);
    if (b.ret == SBType::IntArgs && t.kind == TypeKind::UInt && t.bits >= 64)
        error(call->line, std::string("'") + b.name + "' não aceita inteiros sem sinal de 64 bits");
    return t;
}

// SizeOf, FieldCount, HasField and FieldOffset of a reflected class, folded.
Type Semantic::checkReflection(CallExpr* call, const std::string& n) {
    const int line = call->line;
    if (call->args.empty() || call->args[0]->exprKind() != ExprKind::Ident)
        error(line, n + "() espera o NOME do tipo (ex.: " + n + "(Player))");
    const std::string& name = static_cast<IdentExpr*>(call->args[0].get())->name;
    auto it = classes.find(canonicalType(name, line));
    if (it == classes.end()) error(line, "'" + name + "' não é classe/struct conhecida");
    ClassInfo& ci = it->second;
    if (!ci.decl->isReflected)
        error(line, "'" + name + "' não está refletido — use 'reflect " + name + ";' para habilitar metadados");
    layoutClass(ci);
    int64_t value = 0;
    if (n == "SizeOf") {
        if (ci.isGeneric) error(line, "'specialize'/'uso concreto' antes: " + name + " é genérica");
        value = ci.size;
    } else if (n == "FieldCount") {
        value = static_cast<int64_t>(ci.fields.size());
    } else {
        if (call->args.size() != 2 || call->args[1]->exprKind() != ExprKind::StringLit)
            error(line, n + "() espera (" + name + ", \"nomeDoCampo\")");
        const std::string& field = static_cast<StringLitExpr*>(call->args[1].get())->value;
        ClassInfo* owner = findFieldOwner(ci, field);
        if (n == "HasField") value = owner ? 1 : 0;
        else if (!owner) error(line, "campo '" + field + "' não existe em '" + name + "'");
        else value = owner->fields.at(field).offset;
    }
    for (size_t i = 1; i < call->args.size(); ++i) checkExpr(call->args[i].get(), Type());
    call->isFolded = true;
    call->foldedValue = value;
    return makeType(TypeKind::Int, 32);
}

// std.m(...) when the standard module declares no function m.
std::optional<Type> Semantic::checkStdModuleCall(CallExpr* call, const std::string& m) {
    std::vector<SBType> kinds;
    for (const ExprPtr& a : call->args) {
        const Type t = checkExpr(a.get(), Type());
        requireWordSlot(WordSlot::BuiltinArgument, t, a->line, m);
        kinds.push_back(kindOfArg(t));
    }
    const int row = findStdBuiltin(m, call->args.size(), kinds);
    if (row < 0) return std::nullopt;
    const StdBuiltin& b = stdBuiltinTable()[row];
    call->builtinIndex = row;
    call->builtinSymbol = b.cname;
    return tableCallType(call, b);
}

} // namespace zelk
