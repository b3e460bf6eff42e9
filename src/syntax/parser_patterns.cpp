// Parser: match expressions and their patterns. Only the shape of a pattern
// and the order of range bounds are checked here; whether a pattern fits
// the subject is the analysis's concern.
#include "syntax/parser.h"

#include "syntax/parser_guards.h"

namespace zelk {

namespace {

PatternPtr makePattern(PatternKind kind) {
    auto p = std::make_unique<Pattern>();
    p->kind = kind;
    return p;
}

bool isPatternLiteral(TokenType t) {
    return t == TokenType::IntLiteral || t == TokenType::CharLiteral;
}

} // namespace

// match := match "(" expression ")" "{" {arm} "}"
ExprPtr Parser::parseMatchExpr() {
    auto m = std::make_unique<MatchExpr>();
    // Taken before any token is consumed, so the node carries the line of the match keyword even
    // when the subject spans several lines.
    m->line = current().line;
    expect(TokenType::KwMatch, "'match'");
    expect(TokenType::LParen, "'(' após 'match'");
    m->subject = parseExpression();
    expect(TokenType::RParen, "')' após o sujeito do match");
    expect(TokenType::LBrace, "'{' para abrir match");
    while (!check(TokenType::RBrace) && !check(TokenType::EndOfFile)) parseMatchArm(*m);
    expect(TokenType::RBrace, "'}' para fechar match");
    return m;
}

// arm := [name "@"] ["-"] pattern [".." ["-"] literal] [when expression]
//        ("=>" (block | expression [","|";"]) | block)
void Parser::parseMatchArm(MatchExpr& m) {
    MatchArm arm;
    arm.line = current().line;
    // Two tokens are needed to tell the name of "n @ pattern" from a plain binding pattern "n",
    // which parsePattern reads itself.
    if (atIdent() && peek(1).type == TokenType::At) {
        arm.hasBinding = true;
        arm.bindingName = current().lexeme;
        advance();
        advance();
    }
    // The minus is consumed before the pattern, so parsePattern gets it as a flag and either
    // applies it to a literal or reports where it makes no sense.
    bool negated = match(TokenType::Minus);
    arm.pattern = parsePattern(negated);
    // The pattern read so far becomes the low bound and turns into a Range in place. For "-5..-1"
    // intValue is already -5, negHigh is true and the literal 1 gives high = -1; since -1 is not
    // below -5, the bounds -5 and -1 are stored. Equal bounds such as "5..5" pass, while "5..1" is
    // reported as reversed.
    if (arm.pattern->kind == PatternKind::Value && match(TokenType::DotDot)) {
        bool negHigh = match(TokenType::Minus);
        const Token& hi = current();
        if (!isPatternLiteral(hi.type)) error(hi, "'..' exige um literal inteiro");
        int64_t high = negHigh ? -hi.intValue : hi.intValue;
        if (high < arm.pattern->intValue) error(hi, "faixa invertida no padrão do match");
        advance();
        arm.pattern->kind = PatternKind::Range;
        arm.pattern->rangeLow = arm.pattern->intValue;
        arm.pattern->rangeHigh = high;
    }
    if (match(TokenType::KwWhen)) arm.guard = parseExpression();
    // The arrow is consumed even when a "{" follows, and the second test then sends control to the
    // block branch. So "=> {" and a bare "{" both read a block, and a body expression cannot begin
    // with a brace. The separator after an expression is optional.
    if (match(TokenType::FatArrow) && !check(TokenType::LBrace)) {
        arm.bodyExpr = parseExpression();
        if (check(TokenType::Comma) || check(TokenType::Semicolon)) advance();
    } else {
        // Only the statement list is kept; the block node that held it is dropped here.
        arm.bodyStmts = std::move(parseBlock()->stmts);
    }
    m.arms.push_back(std::move(arm));
}

// pattern := literal | string | "_" | name | atom      (`negated`: after "-")
PatternPtr Parser::parsePattern(bool negated) {
    // Nested patterns come back through this method by way of parsePatternAtom and its element
    // loops, so counting here alone bounds the recursion. "Some(Ok(x))" holds three levels at its
    // deepest point, one each for Some, Ok and x.
    DepthGuard guard(*this, current());
    const Token& t = current();
    if (isPatternLiteral(t.type)) {
        auto p = makePattern(PatternKind::Value);
        p->intValue = negated ? -t.intValue : t.intValue;
        advance();
        return p;
    }
    if (t.type == TokenType::StringLiteral) {
        if (negated) error(t, "'-' antes de string inválido no padrão do match");
        auto p = makePattern(PatternKind::String);
        p->strValue = t.lexeme;
        advance();
        return p;
    }
    if (atIdent()) {
        // The underscore arrives as an ordinary identifier, so it must be tested before the
        // binding case below, which would otherwise bind a variable called "_".
        if (t.lexeme == "_") {
            if (negated) error(t, "'-' antes de '_' inválido");
            advance();
            return makePattern(PatternKind::Wildcard);
        }
        // A dot or parenthesis after the name marks a qualified name, variant or struct. A name
        // standing alone is a new binding, whatever else may carry that name: "Color.Red"
        // compares, "Red" binds.
        TokenType next = peek(1).type;
        if (next == TokenType::Dot || next == TokenType::LParen) return parsePatternAtom();
        if (negated) error(t, "'-' antes de nome de binding inválido");
        auto p = makePattern(PatternKind::Binding);
        p->bindName = t.lexeme;
        advance();
        return p;
    }
    if (t.type == TokenType::LBracket && negated) error(t, "'-' antes de '[' inválido");
    return parsePatternAtom();
}

// atom := "[" list "]" | (Some | None | Ok | Err) ["(" patterns ")"]
//       | name {"." name} ["(" (fields | patterns) ")"]
PatternPtr Parser::parsePatternAtom() {
    const Token& t = current();
    switch (t.type) {
    case TokenType::LBracket: {
        auto p = makePattern(PatternKind::List);
        advance();
        parseListPattern(*p);
        expect(TokenType::RBracket, "']' para fechar padrão de lista");
        return p;
    }
    case TokenType::KwSome:
    case TokenType::KwNone:
    case TokenType::KwOk:
    case TokenType::KwErr: {
        // Starts as a named Value, which is what a bare None stays. A parenthesis turns it into a
        // Variant whose subpatterns hold the payload.
        auto p = makePattern(PatternKind::Value);
        p->name = t.lexeme;
        advance();
        if (match(TokenType::LParen)) {
            p->kind = PatternKind::Variant;
            parseVariantElements(*p);
        }
        return p;
    }
    default:
        break;
    }
    if (!atIdent())
        error(t, "padrão de match inválido (literal, '_', binding, variante, struct ou lista)");
    auto p = makePattern(PatternKind::Value);
    p->name = t.lexeme;
    advance();
    while (match(TokenType::Dot)) {
        p->name += '.';
        p->name += expectIdentifier("nome").lexeme;
    }
    if (!check(TokenType::LParen)) return p;
    // The current token is still "(", so pos + 1 is the first token inside and peek(2) the one
    // after it. "Point(x: 0)" is therefore a Struct, while "Point(a)" and "Point()" are Variants.
    // The first element decides for the whole list.
    if (atIdentAt(pos + 1) && peek(2).type == TokenType::Colon) {
        p->kind = PatternKind::Struct;
        advance();
        // Each turn adds one field name and one subpattern, so equal indexes in the two vectors
        // belong together. The test for ")" after a comma permits a trailing comma.
        for (;;) {
            p->fieldNames.push_back(expectIdentifier("nome do campo do struct").lexeme);
            expect(TokenType::Colon, "':' após nome do campo");
            p->subpatterns.push_back(parsePattern(false));
            if (!match(TokenType::Comma) || check(TokenType::RParen)) break;
        }
        expect(TokenType::RParen, "')' para fechar padrão de struct");
        return p;
    }
    p->kind = PatternKind::Variant;
    advance();
    parseVariantElements(*p);
    return p;
}

// After "(": [pattern {"," pattern} [","]] ")"
void Parser::parseVariantElements(Pattern& p) {
    // The loop test covers both an empty list and a trailing comma. Without a comma the loop
    // stops, and the expect below reports anything other than ")".
    while (!check(TokenType::RParen)) {
        p.subpatterns.push_back(parsePattern(false));
        if (!match(TokenType::Comma)) break;
    }
    expect(TokenType::RParen, "')' para fechar padrão de variante");
}

// After "[": [element {"," element}] [[","] ".." name]
void Parser::parseListPattern(Pattern& p) {
    // Entered with ".." as the current token. Every caller returns right after it, so the rest
    // binding ends the list and the "]" expected by parsePatternAtom rejects further elements.
    auto readRest = [&]() {
        advance();
        p.hasRest = true;
        p.restName = expectIdentifier("nome do binding '..resto'").lexeme;
    };
    if (check(TokenType::RBracket)) return;
    if (check(TokenType::DotDot)) return readRest();
    for (;;) {
        p.subpatterns.push_back(parsePattern(false));
        // The comma before ".." is optional: "[a ..r]" and "[a, ..r]" give the same pattern. This
        // also means that ".." after an element starts the rest binding and not a range.
        if (check(TokenType::DotDot)) return readRest();
        if (!match(TokenType::Comma)) return;
        if (check(TokenType::RBracket)) return;
        if (check(TokenType::DotDot)) return readRest();
    }
}

} // namespace zelk
