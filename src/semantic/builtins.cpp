// Semantic analysis: calls of the functions the language provides by name
// (printing, addresses, scalar to text, the clock, square root, arena
// reset). The built-in function table and the reflection functions join
// here.
#include "semantic/semantic.h"

namespace zelk {

namespace {

bool isScalarText(TypeKind k) {
    return k == TypeKind::Int || k == TypeKind::UInt || k == TypeKind::Float || k == TypeKind::Bool ||
           k == TypeKind::Char;
}

bool isNumber(TypeKind k) { return k == TypeKind::Int || k == TypeKind::UInt || k == TypeKind::Float; }

} // namespace

// The call of a built-in name, or an empty type (kind Unresolved) when `n`
// names none of these.
std::optional<Type> Semantic::checkBuiltinCall(CallExpr* call, const std::string& n) {
    const int line = call->line;
    const size_t argc = call->args.size();
    if (n == "print" || n == "println") {
        for (const ExprPtr& a : call->args) {
            const Type t = checkExpr(a.get(), Type());
            if (t.kind == TypeKind::Void) error(a->line, "print não aceita void");
            if (t.kind == TypeKind::Class) error(a->line, "print de classe não implementado no M1");
            if (t.kind == TypeKind::Enum) {
                auto e = enums.find(t.name);
                if (e != enums.end() && e->second->hasPayloads)
                    error(a->line, "print de enum com dados não suportado; use match");
            }
        }
        // A second check of the same call must not add a second line feed.
        if (n == "println" && !call->isPrint) {
            auto lf = std::make_unique<StringLitExpr>();
            lf->line = line;
            lf->value = "\n";
            lf->type = makeType(TypeKind::String);
            call->args.push_back(std::move(lf));
        }
        call->isPrint = true;
        return makeType(TypeKind::Void);
    }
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
    return std::nullopt;
}

} // namespace zelk
