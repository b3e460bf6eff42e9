// Semantic analysis: binary and unary operators, the conditional operator
// and casts: numeric promotion, string concatenation and equality, derived
// equality and ordering of classes, increments on places, null narrowing
// across the branches of a conditional, and the conversions a cast allows.
#include "semantic/semantic.h"

#include <algorithm>
#include <functional>

namespace zelk {

namespace {

// Types operators, conditionals and casts, or stops with an error. The checks type their operands
// through checkExpr, then decide by kind; checkBinary passes the operand types on to checkEquality
// and checkOrdering, which record in the node any string comparison or class helper to use. Some
// checks also change state shared with the rest of the analysis: checkUnary adds to outAssigned,
// and checkTernary replaces maybeNull for each branch and merges the results. As elsewhere,
// error() must not return, since code after it relies on the condition it tested.
bool isInt(const Type& t) { return t.kind == TypeKind::Int || t.kind == TypeKind::UInt; }
bool isNum(const Type& t) { return isInt(t) || t.kind == TypeKind::Float; }

Type boolType() {
    Type t;
    t.kind = TypeKind::Bool;
    t.bits = 8;
    return t;
}

bool isRefLike(TypeKind k) {
    return k == TypeKind::String || k == TypeKind::Ptr || k == TypeKind::Class || k == TypeKind::Func;
}

// Scalars that convert to and from an integer by value.
bool isIntegral(const Type& t) { return isInt(t) || t.kind == TypeKind::Char || t.kind == TypeKind::Bool; }

// Each rule beyond plain numbers needs an integer on one side or references on both. So a float
// converts to neither a char nor a pointer, and a char does not convert directly to a bool. Enums
// have no rule here; checkCast handles them.
bool convertible(const Type& s, const Type& t) {
    if (isNum(s) && isNum(t)) return true;
    if ((isInt(s) && isIntegral(t)) || (isIntegral(s) && isInt(t))) return true;
    if ((isInt(s) && t.kind == TypeKind::Ptr) || (s.kind == TypeKind::Ptr && isInt(t))) return true;
    return isRefLike(s.kind) && isRefLike(t.kind);
}

} // namespace

Type Semantic::checkBinary(BinaryExpr* e) {
    Type a = checkExpr(e->lhs.get(), Type());
    Type b = checkExpr(e->rhs.get(), Type());
    const int line = e->line;
    switch (e->op) {
    case BinOp::Add:
        // One string operand is enough to make this a concatenation, so it must be tested before
        // the numeric rule. The other operand is wrapped in place, through its slot in the node.
        // In (1 + 2) + "a" the inner node is still a sum, and only its result is wrapped.
        if (a.kind == TypeKind::String || b.kind == TypeKind::String) {
            if (a.kind != TypeKind::String) wrapToString(e->lhs, a, line);
            if (b.kind != TypeKind::String) wrapToString(e->rhs, b, line);
            Type s;
            s.kind = TypeKind::String;
            return s;
        }
        [[fallthrough]];
    case BinOp::Sub:
    case BinOp::Mul:
    case BinOp::Div:
    case BinOp::Mod:
        if (!isNum(a) || !isNum(b)) error(line, "operador aritmético exige números");
        return commonNumeric(a, b);
    case BinOp::BitAnd:
    case BinOp::BitOr:
    case BinOp::BitXor:
        if (!isNum(a) || !isNum(b)) error(line, "operador aritmético exige números");
        // Floats pass the first test and fail here, which gives them a more precise message than a
        // bool or a string gets.
        if (!isInt(a) || !isInt(b)) error(line, "operador bit a bit exige inteiros");
        return commonNumeric(a, b);
    case BinOp::Eq:
    case BinOp::Ne: return checkEquality(e, a, b);
    case BinOp::Lt:
    case BinOp::Gt:
    case BinOp::Le:
    case BinOp::Ge: return checkOrdering(e, a, b);
    case BinOp::And:
    case BinOp::Or:
        if (a.kind != TypeKind::Bool || b.kind != TypeKind::Bool) error(line, "operador lógico exige bool");
        return boolType();
    case BinOp::Shl:
    case BinOp::Shr:
        if (!isInt(a) || !isInt(b)) error(line, "deslocamento exige inteiros");
        // The left operand alone sets the type; a wider shift count does not widen the result.
        return a;
    }
    error(line, "operador aritmético exige números");
}

// Goes from the special cases to the general one: two strings, two values of one class with an
// equality helper, then any pair assignable in at least one direction. The type is bool in each
// case, so the marks left in the node are what tells the cases apart.
Type Semantic::checkEquality(BinaryExpr* e, const Type& a, const Type& b) {
    if (a.kind == TypeKind::String && b.kind == TypeKind::String) {
        e->isStringEquality = true;
        return boolType();
    }
    // A class without a helper is not refused here; it goes on to the assignability test with
    // equalsMethod untouched.
    if (a.kind == TypeKind::Class && b.kind == TypeKind::Class && a.name == b.name) {
        auto it = classes.find(a.name);
        if (it != classes.end() && it->second.equHelper) {
            e->equalsMethod = it->second.equHelper;
            return boolType();
        }
    }
    // Values of an enum with data are cells made anew by each construction: comparing them
    // would compare addresses, never variants; == reaches them inside options, results and
    // tuples too, which compare what they hold.
    const std::function<bool(const Type&)> holdsPayloadEnum = [&](const Type& t) {
        if (t.kind == TypeKind::Enum) {
            auto en = enums.find(t.name);
            return en != enums.end() && en->second->hasPayloads;
        }
        if (t.kind == TypeKind::Option || t.kind == TypeKind::Result)
            return (t.elem && holdsPayloadEnum(*t.elem)) || (t.elem2 && holdsPayloadEnum(*t.elem2));
        if (t.kind == TypeKind::Tuple)
            return std::any_of(t.elems.begin(), t.elems.end(), holdsPayloadEnum);
        return false;
    };
    // Must come before the assignability test, which looks only at whether the types fit and not
    // at what a comparison would mean.
    if (holdsPayloadEnum(a) || holdsPayloadEnum(b))
        error(e->line, "enum com dados não se compara com '==' ou '!='; use match");
    if (!isAssignable(a, b) && !isAssignable(b, a)) error(e->line, "tipos incompatíveis na comparação");
    return boolType();
}

Type Semantic::checkOrdering(BinaryExpr* e, const Type& a, const Type& b) {
    // With a class on the left, both sides must be the same class and it must have an ordering
    // helper. The table lookup is tested before the helper is read, and the read below depends on
    // error() having stopped any other case.
    if (a.kind == TypeKind::Class) {
        auto it = classes.find(a.name);
        if (b.kind != TypeKind::Class || b.name != a.name || it == classes.end() || !it->second.cmpHelper)
            error(e->line, "comparação exige números");
        e->compareMethod = it->second.cmpHelper;
        return boolType();
    }
    if (a.kind == TypeKind::Enum && derived(a.name, "Comparable") && isInt(b)) return boolType();
    if (b.kind == TypeKind::Enum && derived(b.name, "Comparable") && isInt(a)) return boolType();
    if (isNum(a) && isNum(b)) return boolType();
    error(e->line, "comparação exige números");
}

// Negation, '!' and '~' return from the switch. The four increments and decrements break out of
// it, because they also write and so need a place as operand.
Type Semantic::checkUnary(UnaryExpr* e) {
    Type t = checkExpr(e->operand.get(), Type());
    const int line = e->line;
    switch (e->op) {
    case UnaryOp::Neg:
        if (!isNum(t)) error(line, "negação exige número");
        return t;
    case UnaryOp::Not:
        if (t.kind != TypeKind::Bool) error(line, "'!' exige bool");
        return boolType();
    case UnaryOp::BitNot:
        if (!isInt(t)) error(line, "'~' exige inteiro");
        return t;
    case UnaryOp::PreInc:
    case UnaryOp::PreDec:
    case UnaryOp::PostInc:
    case UnaryOp::PostDec: break;
    }
    if (!isInt(t)) error(line, "++/-- exige inteiro");
    Expr* operand = e->operand.get();
    refuseConstWrite(line, operand);
    // checkExpr gave only the type, so the name is looked up again for its symbol. Incrementing an
    // out parameter counts as assigning it.
    if (operand->exprKind() == ExprKind::Ident) {
        auto* id = static_cast<IdentExpr*>(operand);
        SymbolInfo s;
        Type st;
        if (lookup(id->name, s, st, nullptr, nullptr, nullptr) && isOutParam(s)) outAssigned.insert(id->name);
    } else if (operand->exprKind() == ExprKind::Member) {
        // A property is refused although it is written like a field. Besides names, only other
        // members and indexed elements are accepted, so (a + b)++ fails below.
        if (static_cast<MemberExpr*>(operand)->isProperty)
            error(line, "++/-- em propriedade não suportado; use 'Prop = Prop + 1'");
    } else if (operand->exprKind() != ExprKind::Index) {
        error(line, "++/-- exige lvalue");
    }
    checkGlobalRaceWrite(line, operand);
    return t;
}

// The branches are checked with the context's type, so that None and the
// like get theirs.
Type Semantic::checkTernary(TernaryExpr* e, const Type& expected) {
    // The condition is checked before maybeNull is copied, so whatever that check changes reaches
    // both branches.
    if (checkExpr(e->cond.get(), Type()).kind != TypeKind::Bool)
        error(e->line, "condição do ternário deve ser bool");
    std::string name;
    const int polarity = nullCondPolarity(e->cond.get(), name);
    auto thenSet = maybeNull, elseSet = maybeNull;
    // With polarity 1 the name is known not to be null in the first branch: it leaves thenSet and
    // stays in elseSet. Any other nonzero polarity swaps the two. A name not in maybeNull needs no
    // narrowing.
    if (polarity != 0 && maybeNull.count(name)) {
        (polarity == 1 ? thenSet : elseSet).erase(name);
        (polarity == 1 ? elseSet : thenSet).insert(name);
    }
    maybeNull = thenSet;
    Type t1 = checkExpr(e->thenExpr.get(), expected);
    // Saved before elseSet overwrites it. If p was narrowed in the first branch only, the union
    // below puts p back, so the narrowing ends with the expression.
    const auto afterThen = maybeNull;
    maybeNull = elseSet;
    Type t2 = checkExpr(e->elseExpr.get(), expected);
    maybeNull.insert(afterThen.begin(), afterThen.end()); // may be null after either branch
    const Type r = armsType(t1, t2);
    if (r.kind == TypeKind::Unresolved) error(e->line, "tipos incompatíveis no ternário");
    // Both branches must deliver the common type r, so each is converted in its own slot of the
    // node.
    convertNumber(e->thenExpr, r);
    convertNumber(e->elseExpr, r);
    return r;
}

// A cast converts between numbers, integers and chars or bools (by value),
// integers and pointers (addresses), an enum without data to and from an
// integer (to any number), and
// among references (string, ptr, class, function); nothing else converts.
Type Semantic::checkCast(CastExpr* e) {
    Type s = checkExpr(e->operand.get(), Type());
    Type t = resolveType(e->targetType, e->line);
    const int line = e->line;
    if (t.kind == TypeKind::Void) error(line, "cast para void inválido");
    // An enum source is settled entirely here: it either reaches a number or is an error, and
    // never gets to convertible.
    if (s.kind == TypeKind::Enum) {
        auto it = enums.find(s.name);
        if (it != enums.end() && it->second->hasPayloads && isInt(t))
            error(line, "cast de enum com dados para inteiro não suportado; use match");
        if (!isNum(t)) error(line, "cast inválido entre estes tipos");
        return t;
    }
    // An enum with data, or one not in the table, falls through to convertible, which has no rule
    // for enums and so refuses the cast.
    if (t.kind == TypeKind::Enum && isInt(s)) {
        auto it = enums.find(t.name);
        if (it != enums.end() && !it->second->hasPayloads) return t;
    }
    if (!convertible(s, t)) error(line, "cast inválido entre estes tipos");
    return t;
}

} // namespace zelk
