// Parser: expressions, from assignment down to the postfix loop and the
// primary forms (literals, names, base calls, new, Some/Ok/Err/None,
// array literals, spawn, match, casts, parentheses and lambdas).
#include <algorithm>

#include "syntax/parser.h"

#include "support/compile_error.h"
#include "syntax/parser_guards.h"

namespace zelk {

namespace {

template <class T>
std::unique_ptr<T> node(int32_t line) {
    auto n = std::make_unique<T>();
    n->line = line;
    return n;
}

// Levels of the left-associative operators, loosest first: or, and, bitwise
// or, xor, and, equality, relational, shift, additive, multiplicative. The
// level after the last is the unary one.
enum : int { kOr, kAnd, kBitOr, kBitXor, kBitAnd, kEquality, kRelational, kShift, kAdditive, kMultiplicative };

// The level and operator of a binary token; -1 for any other token.
int binaryLevel(TokenType t, BinOp& op) {
    switch (t) {
    case TokenType::OrOr: op = BinOp::Or; return kOr;
    case TokenType::AndAnd: op = BinOp::And; return kAnd;
    case TokenType::Pipe: op = BinOp::BitOr; return kBitOr;
    case TokenType::Caret: op = BinOp::BitXor; return kBitXor;
    case TokenType::Amp: op = BinOp::BitAnd; return kBitAnd;
    case TokenType::EqualEqual: op = BinOp::Eq; return kEquality;
    case TokenType::NotEqual: op = BinOp::Ne; return kEquality;
    case TokenType::Less: op = BinOp::Lt; return kRelational;
    case TokenType::Greater: op = BinOp::Gt; return kRelational;
    case TokenType::LessEqual: op = BinOp::Le; return kRelational;
    case TokenType::GreaterEqual: op = BinOp::Ge; return kRelational;
    case TokenType::ShiftLeft: op = BinOp::Shl; return kShift;
    case TokenType::ShiftRight: op = BinOp::Shr; return kShift;
    case TokenType::Plus: op = BinOp::Add; return kAdditive;
    case TokenType::Minus: op = BinOp::Sub; return kAdditive;
    case TokenType::Star: op = BinOp::Mul; return kMultiplicative;
    case TokenType::Slash: op = BinOp::Div; return kMultiplicative;
    case TokenType::Percent: op = BinOp::Mod; return kMultiplicative;
    default: return -1;
    }
}

bool assignOp(TokenType t, AssignOp& op) {
    switch (t) {
    case TokenType::Assign: op = AssignOp::Assign; return true;
    case TokenType::PlusAssign: op = AssignOp::AddAssign; return true;
    case TokenType::MinusAssign: op = AssignOp::SubAssign; return true;
    case TokenType::StarAssign: op = AssignOp::MulAssign; return true;
    case TokenType::SlashAssign: op = AssignOp::DivAssign; return true;
    case TokenType::PercentAssign: op = AssignOp::ModAssign; return true;
    default: return false;
    }
}

bool prefixOp(TokenType t, UnaryOp& op) {
    switch (t) {
    case TokenType::Minus: op = UnaryOp::Neg; return true;
    case TokenType::Bang: op = UnaryOp::Not; return true;
    case TokenType::Tilde: op = UnaryOp::BitNot; return true;
    case TokenType::PlusPlus: op = UnaryOp::PreInc; return true;
    case TokenType::MinusMinus: op = UnaryOp::PreDec; return true;
    default: return false;
    }
}

// Keyword types a lambda parameter may start with (not `ptr`).
bool lambdaTypeKeyword(TokenType t) {
    return t >= TokenType::KwInt && t <= TokenType::KwVoid && t != TokenType::KwPtr;
}

// Primitive element types of `new` (not `ptr`).
bool newPrimitive(TokenType t) { return lambdaTypeKeyword(t); }

} // namespace

// expression := assignment      (one nesting level)
ExprPtr Parser::parseExpression() {
    DepthGuard guard(*this, current());
    return parseAssign();
}

// assignment := ternary [assign-op assignment]
ExprPtr Parser::parseAssign() {
    ExprPtr target = parseTernary();
    AssignOp op;
    if (!assignOp(current().type, op)) return target;
    advance();
    auto a = node<AssignExpr>(target->line);
    a->op = op;
    a->target = std::move(target);
    DepthGuard guard(*this, current());
    a->value = parseAssign();
    return a;
}

// ternary := coalesce ["?" expression ":" ternary]
ExprPtr Parser::parseTernary() {
    ExprPtr cond = parseCoalesce();
    if (!match(TokenType::Question)) return cond;
    auto t = node<TernaryExpr>(cond->line);
    t->cond = std::move(cond);
    t->thenExpr = parseExpression();
    expect(TokenType::Colon, "':' no operador ternário");
    DepthGuard guard(*this, current());
    t->elseExpr = parseTernary();
    return t;
}

// coalesce := or ["??" coalesce]
ExprPtr Parser::parseCoalesce() {
    ExprPtr lhs = parseOr();
    while (match(TokenType::QuestionQuestion)) {
        auto c = node<CoalesceExpr>(lhs->line);
        c->lhs = std::move(lhs);
        DepthGuard guard(*this, current());
        c->rhs = parseCoalesce();
        lhs = std::move(c);
    }
    return lhs;
}

ExprPtr Parser::parseOr() { return parseBinaryLevel(kOr); }
ExprPtr Parser::parseAnd() { return parseBinaryLevel(kAnd); }
ExprPtr Parser::parseBitOr() { return parseBinaryLevel(kBitOr); }
ExprPtr Parser::parseBitXor() { return parseBinaryLevel(kBitXor); }
ExprPtr Parser::parseBitAnd() { return parseBinaryLevel(kBitAnd); }
ExprPtr Parser::parseEquality() { return parseBinaryLevel(kEquality); }
ExprPtr Parser::parseRelational() { return parseBinaryLevel(kRelational); }
ExprPtr Parser::parseShift() { return parseBinaryLevel(kShift); }
ExprPtr Parser::parseAdditive() { return parseBinaryLevel(kAdditive); }
ExprPtr Parser::parseMultiplicative() { return parseBinaryLevel(kMultiplicative); }

// level := next {op next}, left-associative: an operator of a tighter
// level binds its right operand first, one of a looser level ends the loop.
// The tree is the one a function per level would build. A long flat chain
// is no nesting and counts no level: its left spine grows in this loop,
// and only a tighter operand recurses, at most one call per level.
ExprPtr Parser::parseBinaryLevel(int minLevel) {
    ExprPtr lhs = parseUnary();
    for (;;) {
        BinOp op = BinOp::Add;
        int level = binaryLevel(current().type, op);
        if (level < minLevel) return lhs;
        advance();
        auto b = node<BinaryExpr>(lhs->line);
        b->op = op;
        b->lhs = std::move(lhs);
        b->rhs = parseBinaryLevel(level + 1);
        lhs = std::move(b);
    }
}

// unary := ("-" | "!" | "~" | "++" | "--" | await) unary | postfix
// The prefixes are read in a loop and wrapped from the inside out, so a run
// of them (`- - - a`) is as flat to the parser as a binary chain.
ExprPtr Parser::parseUnary() {
    struct Prefix {
        bool await;
        UnaryOp op;
        int32_t line;
    };
    std::vector<Prefix> prefixes;
    for (;;) {
        UnaryOp op = UnaryOp::Neg;
        const bool await = check(TokenType::KwAwait);
        if (!await && !prefixOp(current().type, op)) break;
        prefixes.push_back({await, op, current().line});
        advance();
    }
    ExprPtr e = parsePostfix();
    for (auto p = prefixes.rbegin(); p != prefixes.rend(); ++p) {
        if (p->await) {
            auto a = node<AwaitExpr>(p->line);
            a->operand = std::move(e);
            e = std::move(a);
        } else {
            auto u = node<UnaryExpr>(p->line);
            u->op = p->op;
            u->operand = std::move(e);
            e = std::move(u);
        }
    }
    return e;
}

// postfix := primary {call | generic-call | "[" expr "]" | "." name
//            | "?." name | "?[" expr "]" | "++" | "--" | "?"}
ExprPtr Parser::parsePostfix() {
    ExprPtr e = parsePrimary();
    ChainGuard chain(*this);
    for (;;) {
        const Token& t = current();
        switch (t.type) {
        case TokenType::LParen:
            chain.step(t);
            e = finishCall(std::move(e), {});
            break;
        case TokenType::LBracket: {
            chain.step(t);
            advance();
            auto ix = node<IndexExpr>(e->line);
            ix->object = std::move(e);
            ix->index = parseExpression();
            expect(TokenType::RBracket, "']' após índice");
            e = std::move(ix);
            break;
        }
        case TokenType::QuestionBracket: {
            chain.step(t);
            advance();
            auto ix = node<OptIndexExpr>(e->line);
            ix->object = std::move(e);
            ix->index = parseExpression();
            expect(TokenType::RBracket, "']' esperado após índice em '?['");
            e = std::move(ix);
            break;
        }
        case TokenType::Dot: {
            chain.step(t);
            advance();
            auto m = node<MemberExpr>(e->line);
            m->object = std::move(e);
            m->member = expectIdentOrKeyword("nome do membro");
            e = std::move(m);
            break;
        }
        case TokenType::QuestionDot: {
            chain.step(t);
            advance();
            auto m = node<OptMemberExpr>(e->line);
            m->object = std::move(e);
            m->member = expectIdentOrKeyword("nome do membro após '?.'");
            e = std::move(m);
            break;
        }
        case TokenType::PlusPlus:
        case TokenType::MinusMinus: {
            chain.step(t);
            auto u = node<UnaryExpr>(t.line);
            u->op = t.type == TokenType::PlusPlus ? UnaryOp::PostInc : UnaryOp::PostDec;
            advance();
            u->operand = std::move(e);
            e = std::move(u);
            break;
        }
        case TokenType::Question: {
            // Before a primary the "?" is the conditional operator's.
            if (isPrimaryStart(peek(1).type)) return e;
            chain.step(t);
            advance();
            auto tr = node<TryExpr>(current().line);
            tr->operand = std::move(e);
            e = std::move(tr);
            break;
        }
        case TokenType::Less: {
            // `F<T>(...)` and `obj.M<T>(...)`: a generic method takes its
            // type arguments at the call, as a generic function does. When
            // what follows the "<" does not read as types, the "<" is a
            // comparison after all (`f(a < (1), b > (c))`); types that read
            // but are not closed are an error (`a < b && c > (d)`).
            bool named = e->exprKind() == ExprKind::Ident || e->exprKind() == ExprKind::Member;
            if (!named || !genericCallAhead()) return e;
            chain.step(t);
            const Mark less = mark();
            advance();
            std::vector<Type> typeArgs;
            try {
                typeArgs = parseTypeArgs();
            } catch (const CompileError&) {
                reset(less);
                return e;
            }
            closeGeneric("'>' esperado para fechar 'F<'");
            if (!check(TokenType::LParen)) error(current(), "'(' esperado após argumentos de tipo");
            e = finishCall(std::move(e), std::move(typeArgs));
            break;
        }
        default:
            return e;
        }
    }
}

// `name<...>(`: the "<" at the cursor closes (as a generic list) right
// before a "(".
bool Parser::genericCallAhead() const {
    size_t close = closerOf(pos);
    return close != SIZE_MAX && close + 1 < tokens.size() &&
           tokens[close + 1].type == TokenType::LParen;
}

// At "(": a call, or a construction with named fields `Name(f: v, ...)`.
ExprPtr Parser::finishCall(ExprPtr callee, std::vector<Type> typeArgs) {
    if (callee->exprKind() == ExprKind::Ident && atIdentAt(pos + 1) &&
        peek(2).type == TokenType::Colon) {
        auto n = node<NewExpr>(callee->line);
        n->typeName = nodeCast<IdentExpr>(callee.get())->name;
        n->typeArgs = std::move(typeArgs);
        advance();
        n->args = parseArgs(&n->argNames);
        return n;
    }
    auto c = node<CallExpr>(callee->line);
    c->callee = std::move(callee);
    c->typeArgs = std::move(typeArgs);
    advance();
    c->args = parseArgs(nullptr);
    return c;
}

// args := [arg {"," arg} [","]] ")"   arg := [name ":"] {ref | out | in} expression
std::vector<ExprPtr> Parser::parseArgs(std::vector<std::string>* names) {
    std::vector<ExprPtr> args;
    if (!check(TokenType::RParen)) {
        for (;;) {
            if (names) {
                if (atIdent() && peek(1).type == TokenType::Colon) {
                    names->push_back(current().lexeme);
                    advance();
                    advance();
                } else {
                    names->emplace_back();
                }
            }
            while (check(TokenType::KwRef) || check(TokenType::KwOut) || check(TokenType::KwIn))
                advance();
            args.push_back(parseExpression());
            if (!check(TokenType::Comma)) break;
            advance();
            if (check(TokenType::RParen)) break;
        }
    }
    expect(TokenType::RParen, "')'");
    return args;
}

ExprPtr Parser::parsePrimary() {
    const Token& t = current();
    switch (t.type) {
    case TokenType::IntLiteral: {
        auto e = node<IntLitExpr>(t.line);
        e->value = t.intValue;
        advance();
        return e;
    }
    case TokenType::FloatLiteral: {
        auto e = node<FloatLitExpr>(t.line);
        e->value = t.floatValue;
        advance();
        return e;
    }
    case TokenType::StringLiteral: {
        auto e = node<StringLitExpr>(t.line);
        e->value = t.lexeme;
        advance();
        return e;
    }
    case TokenType::CharLiteral: {
        auto e = node<CharLitExpr>(t.line);
        e->value = static_cast<int32_t>(t.intValue);
        advance();
        return e;
    }
    case TokenType::KwTrue:
    case TokenType::KwFalse: {
        auto e = node<BoolLitExpr>(t.line);
        e->value = t.type == TokenType::KwTrue;
        advance();
        return e;
    }
    case TokenType::KwNull: {
        auto e = node<NullLitExpr>(t.line);
        advance();
        return e;
    }
    case TokenType::KwThis: {
        auto e = node<ThisExpr>(t.line);
        advance();
        return e;
    }
    case TokenType::Identifier:
    case TokenType::KwPool: {
        auto e = node<IdentExpr>(t.line);
        e->name = t.lexeme;
        advance();
        return e;
    }
    case TokenType::KwBase: {
        if (peek(1).type == TokenType::Dot) return parseBaseCall();
        auto e = node<IdentExpr>(t.line);
        e->name = "base";
        advance();
        return e;
    }
    case TokenType::KwNew: return parseNew();
    case TokenType::KwSpawn: {
        auto s = node<SpawnExpr>(t.line);
        advance();
        match(TokenType::KwTask);
        s->body = parseBlock();
        return s;
    }
    case TokenType::KwMatch: return parseMatchExpr();
    case TokenType::KwSome:
    case TokenType::KwOk:
    case TokenType::KwErr: {
        auto o = node<OptCtorExpr>(t.line);
        o->ctor = t.lexeme;
        advance();
        if (check(TokenType::LParen)) {
            advance();
            if (!match(TokenType::RParen)) {
                o->value = parseExpression();
                expect(TokenType::RParen, "')'");
            }
        }
        return o;
    }
    case TokenType::KwNone: {
        auto o = node<OptCtorExpr>(t.line);
        o->ctor = "None";
        advance();
        return o;
    }
    case TokenType::LParen: return parseParenthesized();
    case TokenType::LBrace: {
        auto a = node<ArrayLitExpr>(t.line);
        advance();
        while (!check(TokenType::RBrace)) {
            a->elements.push_back(parseExpression());
            if (!match(TokenType::Comma)) break;
        }
        expect(TokenType::RBrace, "'}' para fechar literal de array");
        return a;
    }
    default:
        error(t, "expressão esperada");
    }
}

// base "." name "(" [expression {"," expression}] ")"
ExprPtr Parser::parseBaseCall() {
    int32_t line = current().line;
    advance();
    advance();
    auto m = node<MemberExpr>(line);
    m->isBaseAccess = true;
    m->member = expectIdentifier("nome do método da base").lexeme;
    expect(TokenType::LParen, "'(' após o método da base");
    auto c = node<CallExpr>(line);
    c->callee = std::move(m);
    if (!check(TokenType::RParen)) {
        c->args.push_back(parseExpression());
        while (match(TokenType::Comma)) c->args.push_back(parseExpression());
    }
    expect(TokenType::RParen, "')' para fechar os argumentos");
    return c;
}

// new := new (channel | primitive | name {"." name})
//        ("[" (int | name) "]" | ["<" type-args ">"] "(" args)
ExprPtr Parser::parseNew() {
    auto n = node<NewExpr>(current().line);
    advance();
    if (check(TokenType::KwChannel) || newPrimitive(current().type)) {
        n->typeName = current().lexeme;
        advance();
    } else {
        std::string dotted = expectIdentifier("nome da classe").lexeme;
        while (match(TokenType::Dot)) {
            dotted += '.';
            dotted += expectIdentifier("nome da classe").lexeme;
        }
        n->typeName = dotted;
    }
    if (match(TokenType::LBracket)) {
        n->isArray = true;
        if (check(TokenType::IntLiteral)) {
            n->arraySize = current().intValue;
            advance();
        } else if (atIdent()) {
            auto id = node<IdentExpr>(current().line);
            id->name = current().lexeme;
            n->arraySizeExpr = std::move(id);
            advance();
        } else {
            error(current(), "tamanho do array esperado (ex.: new int[1000])");
        }
        expect(TokenType::RBracket, "']'");
        return n;
    }
    if (match(TokenType::Less)) {
        n->typeArgs = parseTypeArgs();
        closeGeneric("'>' esperado para fechar 'new Nome<'");
    }
    expect(TokenType::LParen, "'('");
    n->args = parseArgs(&n->argNames);
    return n;
}

// "(" : a lambda, a cast `(T) unary`, or a parenthesised expression. The
// cast is tried first and abandoned silently when the type does not read
// or is not followed by ")". A type parameter in scope is a type even
// alone, so `(T) 5` casts where `(x) 5` is no cast.
ExprPtr Parser::parseParenthesized() {
    if (auto l = tryParseLambda()) return l;
    int32_t line = current().line;
    advance();
    const bool typeParam = check(TokenType::Identifier) && peek(1).type == TokenType::RParen &&
                           std::find(typeParamScope.begin(), typeParamScope.end(), current().lexeme) !=
                               typeParamScope.end();
    if (typeParam || isTypeStart()) {
        Mark start = mark();
        bool isCast = false;
        Type target;
        try {
            target = parseType();
            isCast = check(TokenType::RParen);
        } catch (const CompileError&) {
            isCast = false;
        }
        if (isCast) {
            advance();
            auto c = node<CastExpr>(line);
            c->targetType = std::move(target);
            DepthGuard guard(*this, current());
            c->operand = parseUnary();
            return c;
        }
        reset(start);
    }
    ExprPtr e = parseExpression();
    expect(TokenType::RParen, "')'");
    return e;
}

// Lookahead only: "(" [param {"," param}] ")" "=>", where a param is
// `name`, `name name`, `name<...> name`, `type-keyword name` or
// `type-keyword<...> name`.
bool Parser::lambdaAhead() const {
    auto type = [&](size_t i) {
        return i < tokens.size() ? tokens[i].type : TokenType::EndOfFile;
    };
    size_t i = pos + 1;
    if (type(i) != TokenType::RParen) {
        for (;;) {
            TokenType t = type(i);
            if (t == TokenType::Identifier) {
                TokenType n = type(i + 1);
                if (n == TokenType::Identifier) {
                    i += 2;
                } else if (n == TokenType::Less) {
                    size_t close = closerOf(i + 1);
                    if (close == SIZE_MAX || type(close + 1) != TokenType::Identifier) return false;
                    i = close + 2;
                } else {
                    i += 1;
                }
            } else if (lambdaTypeKeyword(t) && type(i + 1) == TokenType::Identifier) {
                i += 2;
            } else if (lambdaTypeKeyword(t) && type(i + 1) == TokenType::Less) {
                // A sized keyword type: int<128> name.
                size_t close = closerOf(i + 1);
                if (close == SIZE_MAX || type(close + 1) != TokenType::Identifier) return false;
                i = close + 2;
            } else {
                return false;
            }
            if (type(i) != TokenType::Comma) break;
            ++i;
        }
        if (type(i) != TokenType::RParen) return false;
    }
    return type(i + 1) == TokenType::FatArrow;
}

// lambda := "(" [[type] name {"," [type] name}] ")" "=>" (block | expression)
std::unique_ptr<LambdaExpr> Parser::tryParseLambda() {
    if (half || !lambdaAhead()) return nullptr;
    auto l = node<LambdaExpr>(current().line);
    advance();
    if (!check(TokenType::RParen)) {
        for (;;) {
            LambdaExpr::Param p;
            p.line = current().line;
            TokenType next = peek(1).type;
            if (lambdaTypeKeyword(current().type) ||
                (atIdent() && (next == TokenType::Identifier || next == TokenType::Less))) {
                p.type = parseType();
                p.hasType = true;
            }
            p.name = expectIdentifier("nome do parâmetro da lambda").lexeme;
            l->params.push_back(std::move(p));
            if (!match(TokenType::Comma)) break;
        }
    }
    expect(TokenType::RParen, "')' após parâmetros da lambda");
    expect(TokenType::FatArrow, "'=>' após parâmetros da lambda");
    if (check(TokenType::LBrace)) {
        l->body = parseBlock();
    } else {
        ExprPtr e = parseExpression();
        auto body = node<BlockStmt>(e->line);
        auto ret = node<ReturnStmt>(e->line);
        ret->value = std::move(e);
        body->stmts.push_back(std::move(ret));
        l->body = std::move(body);
    }
    return l;
}

} // namespace zelk
