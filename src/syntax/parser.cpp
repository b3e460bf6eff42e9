// Parser core: the token cursor, expectations and the syntax-error frame,
// the lookahead predicates that tell declarations from expressions, the
// splitting of ">>" in generic lists, and the one nesting limit.
#include "syntax/parser.h"

#include "support/compile_error.h"
#include "support/message_loader.h"
#include "syntax/parser_guards.h"

namespace zelk {

namespace {

const char* const kNestingMessage =
    "limite de profundidade de aninhamento excedido (máximo 256 níveis)";

bool isTypeKeyword(TokenType t) { return t >= TokenType::KwInt && t <= TokenType::KwVoid; }

} // namespace

Parser::Parser(std::vector<Token> toks, const std::string& name)
    : tokens(std::move(toks)), fileName(name) {
    if (tokens.empty() || tokens.back().type != TokenType::EndOfFile) {
        Token eof;
        eof.type = TokenType::EndOfFile;
        if (!tokens.empty()) {
            eof.line = tokens.back().line;
            eof.column = tokens.back().column;
        }
        tokens.push_back(eof);
    }
}

// One pass with a stack of open brackets. A ">" closes the innermost "<"
// and a ">>" the two innermost, as a forward scan with a depth count would,
// so the generic-call test costs O(1) instead of a scan to the end of the
// file. A "<" is never closed from inside a parenthesis or bracket opened
// after it, nor across ";", "{" or "}": none of these can stand in a type
// argument list, so `if (a < b) { c = d > (e); }` stays two comparisons.
void Parser::computeGenericClosers() const {
    genericCloser.assign(tokens.size(), kNoCloser);
    struct Open {
        size_t index;
        TokenType type;
    };
    std::vector<Open> open;
    auto closeAngle = [&](size_t i) {
        if (open.empty() || open.back().type != TokenType::Less) return;
        genericCloser[open.back().index] = static_cast<uint32_t>(i);
        open.pop_back();
    };
    auto closeBracket = [&](TokenType opener, TokenType alt) {
        while (!open.empty()) {
            TokenType t = open.back().type;
            open.pop_back();
            if (t == opener || t == alt) return;
        }
    };
    for (size_t i = 0; i < tokens.size(); ++i) {
        switch (tokens[i].type) {
        case TokenType::Less:
        case TokenType::LParen:
        case TokenType::LBracket:
        case TokenType::QuestionBracket:
            open.push_back({i, tokens[i].type});
            break;
        case TokenType::ShiftRight:
            closeAngle(i);
            closeAngle(i);
            break;
        case TokenType::Greater:
            closeAngle(i);
            break;
        case TokenType::RParen:
            closeBracket(TokenType::LParen, TokenType::LParen);
            break;
        case TokenType::RBracket:
            closeBracket(TokenType::LBracket, TokenType::QuestionBracket);
            break;
        case TokenType::Semicolon:
        case TokenType::LBrace:
        case TokenType::RBrace:
            open.clear();
            break;
        default:
            break;
        }
    }
}

size_t Parser::closerOf(size_t lessIndex) const {
    if (genericCloser.empty()) computeGenericClosers();
    uint32_t c = genericCloser[lessIndex];
    return c == kNoCloser ? SIZE_MAX : c;
}

// ---- cursor ----

const Token& Parser::previous() const {
    if (half) return splitTok;
    if (pos == 0) return tokens[0];
    if (pos - 1 == lastSplit) return splitTok;
    return tokens[pos - 1];
}

void Parser::reset(Mark m) {
    pos = m.pos;
    half = m.half;
    if (half) {
        splitTok = tokens[pos];
        splitTok.type = TokenType::Greater;
        splitTok.lexeme.assign(1, '>');
        lastSplit = pos;
    } else if (lastSplit != SIZE_MAX && lastSplit >= pos) {
        lastSplit = SIZE_MAX;
    }
}

// The current ">>" becomes two ">" at its own line and column; the first is
// consumed here.
void Parser::splitShr() {
    splitTok = tokens[pos];
    splitTok.type = TokenType::Greater;
    splitTok.lexeme.assign(1, '>');
    half = true;
    lastSplit = pos;
}

void Parser::closeGeneric(std::string_view message) {
    if (check(TokenType::Greater)) {
        advance();
    } else if (check(TokenType::ShiftRight)) {
        splitShr();
    } else {
        error(current(), std::string(message));
    }
}

bool Parser::atIdentAt(size_t i) const {
    if (i >= tokens.size()) return false;
    if (i == pos && half) return false;
    switch (tokens[i].type) {
    case TokenType::Identifier:
    case TokenType::KwPool:
        return true;
    case TokenType::KwBase: {
        size_t next = i + 1 < tokens.size() ? i + 1 : tokens.size() - 1;
        return tokens[next].type != TokenType::Dot;
    }
    default:
        return false;
    }
}

// ---- expectations and errors ----

const Token& Parser::expect(TokenType t, std::string_view what) {
    if (!check(t)) error(current(), messages().get("parser_expected", {std::string(what)}));
    // A split ">" lives in splitTok, which stays valid after the cursor
    // moves on; every other token lives in the unchanging vector.
    const Token& tok = current();
    advance();
    return tok;
}

const Token& Parser::expectIdentifier(std::string_view what) {
    if (!atIdent()) error(current(), messages().get("parser_expected", {std::string(what)}));
    const Token& tok = current();
    advance();
    return tok;
}

std::string Parser::expectIdentOrKeyword(std::string_view what) {
    if (!atIdent() && !isKeyword(current().type))
        error(current(), messages().get("parser_expected", {std::string(what)}));
    std::string text = current().lexeme;
    advance();
    return text;
}

void Parser::error(const Token& tok, const std::string& message) const {
    const MessageLoader& m = messages();
    std::string text = fileName + ":" + std::to_string(tok.line) + ":" +
                       std::to_string(tok.column) + ": " + m.get("syntax_error_prefix") + ": " +
                       message + " (" + m.get("parser_found", {tok.lexeme}) + ")";
    throw CompileError(tok.line, tok.column, std::move(text));
}

int32_t Parser::int32Value(const Token& literal) const {
    if (literal.intValue > INT32_MAX) error(literal, "valor fora do intervalo (máximo 2147483647)");
    return static_cast<int32_t>(literal.intValue);
}

void Parser::enterLevel(const Token& at) {
    if (++depth > kMaxDepth) {
        --depth;
        error(at, kNestingMessage);
    }
}

// ---- predicates ----

bool Parser::isNumericTypeKeyword(TokenType t) {
    switch (t) {
    case TokenType::KwInt:
    case TokenType::KwFloat:
    case TokenType::KwDouble:
    case TokenType::KwU8:
    case TokenType::KwU16:
    case TokenType::KwU32:
    case TokenType::KwU64:
        return true;
    default:
        return false;
    }
}

bool Parser::isPrimaryStart(TokenType t) {
    switch (t) {
    case TokenType::Identifier:
    case TokenType::IntLiteral:
    case TokenType::FloatLiteral:
    case TokenType::StringLiteral:
    case TokenType::CharLiteral:
    case TokenType::KwNew:
    case TokenType::KwThis:
    case TokenType::KwTrue:
    case TokenType::KwFalse:
    case TokenType::KwNull:
    case TokenType::KwSpawn:
    case TokenType::KwMatch:
    case TokenType::KwOk:
    case TokenType::KwErr:
    case TokenType::KwSome:
    case TokenType::KwNone:
    case TokenType::LParen:
    case TokenType::LBrace:
    case TokenType::Minus:
    case TokenType::Bang:
    case TokenType::Tilde:
        return true;
    default:
        return false;
    }
}

namespace {

// From index `i`, skips past "]" and any further "[...]" groups; true when
// an identifier follows them (`T[4] x`, `T[2][3] x`).
bool bracketThenIdent(const std::vector<Token>& toks, size_t i) {
    for (;;) {
        while (i < toks.size() && toks[i].type != TokenType::RBracket && toks[i].type != TokenType::EndOfFile) ++i;
        if (i + 1 >= toks.size() || toks[i].type != TokenType::RBracket) return false;
        if (toks[i + 1].type != TokenType::LBracket) return toks[i + 1].type == TokenType::Identifier;
        i += 2; // another dimension: Name[2][3] x
    }
}

} // namespace

// Whether the current position begins a type followed by a declared name.
bool Parser::isTypeStart() const {
    TokenType t = current().type;
    if (t != TokenType::Identifier) {
        switch (t) {
        case TokenType::KwTask:
        case TokenType::KwChannel:
        case TokenType::KwMutex:
        case TokenType::KwSemaphore:
        case TokenType::KwEvent:
        case TokenType::KwBarrier:
            return true;
        default:
            return isTypeKeyword(t);
        }
    }
    size_t p = pos;
    if (atIdentAt(p + 1)) return true;
    const Token& next = peek(1);
    if (next.type == TokenType::Less) return true;
    if (next.type == TokenType::LBracket) return bracketThenIdent(tokens, p + 2);
    if (next.type != TokenType::Dot) return false;
    // A qualified name A.B.C, then a name or an array suffix.
    size_t i = 2;
    for (;;) {
        bool ident = p + i < tokens.size() && tokens[p + i].type == TokenType::Identifier;
        if (ident && p + i + 1 < tokens.size() && tokens[p + i + 1].type == TokenType::Dot) {
            i += 2;
            if (p + i >= tokens.size()) return false;
            continue;
        }
        if (ident) ++i;
        break;
    }
    size_t j = p + i;
    if (j >= tokens.size()) return false;
    if (tokens[j].type == TokenType::Identifier) return true;
    if (tokens[j].type == TokenType::LBracket) return bracketThenIdent(tokens, j + 1);
    return false;
}

// Name "<" ... ">" followed by a declared name.
bool Parser::identGenericDeclAhead() const {
    int64_t n = 1;
    for (size_t k = pos + 2; k < tokens.size(); ++k) {
        switch (tokens[k].type) {
        case TokenType::Less:
            ++n;
            break;
        case TokenType::Greater:
        case TokenType::ShiftRight:
            n -= tokens[k].type == TokenType::Greater ? 1 : 2;
            if (n < 0) return false;
            if (n == 0)
                return k + 1 < tokens.size() && tokens[k + 1].type == TokenType::Identifier;
            break;
        case TokenType::Identifier:
        case TokenType::IntLiteral:
        case TokenType::KwConst:
        case TokenType::KwTask:
        case TokenType::KwChannel:
        case TokenType::KwMutex:
        case TokenType::KwSemaphore:
        case TokenType::KwEvent:
        case TokenType::KwBarrier:
        case TokenType::KwInt:
        case TokenType::KwFloat:
        case TokenType::KwDouble:
        case TokenType::KwVoid:
        case TokenType::KwBool:
        case TokenType::KwChar:
        case TokenType::KwString:
        case TokenType::KwPtr:
        case TokenType::KwU8:
        case TokenType::KwU16:
        case TokenType::KwU32:
        case TokenType::KwU64:
        case TokenType::Comma:
        case TokenType::Dot:
            break;
        default:
            return false;
        }
    }
    return false;
}

} // namespace zelk
