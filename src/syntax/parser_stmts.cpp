// Parser: statements, blocks, and the declarators of local, member and
// global variables, with the rule that tells a declaration from an
// expression statement.
#include "support/compile_error.h"
#include "syntax/parser.h"

#include "syntax/parser_guards.h"

namespace zelk {

namespace {

// Makes a syntax node and stamps its source line. Most callers pass current().line before they
// advance, so the node points at the keyword that opens the construct and not at what follows it.
template <class T>
std::unique_ptr<T> node(int32_t line) {
    auto n = std::make_unique<T>();
    n->line = line;
    return n;
}

// The four kinds whose variables may be written with a count, `name(N)`, in parseFirstDeclarator.
// A kind missing here has its "(" left unread, and the declaration then fails at the ";".
bool isSyncKind(TypeKind k) {
    return k == TypeKind::Mutex || k == TypeKind::Semaphore || k == TypeKind::Event ||
           k == TypeKind::Barrier;
}

} // namespace

// statement := the form its first token selects, else a declaration or an
// expression statement.
StmtPtr Parser::parseStatement() {
    // The guard lives for the whole call, so a statement nested in another is counted while the
    // outer one is still open. A braced block takes two guards, this one and the one in
    // parseBlock.
    DepthGuard guard(*this, current());
    switch (current().type) {
    case TokenType::KwIf: return parseIf();
    case TokenType::KwSwitch: return parseSwitch();
    case TokenType::KwFor: return parseFor();
    case TokenType::KwWhile: return parseWhile();
    case TokenType::KwDo: return parseDoWhile();
    case TokenType::KwForeach: return parseForeach(false);
    // `parallel` alone opens a block of branches; before `foreach` it is a modifier. Just that one
    // word is skipped here, because parseForeach expects to stand on `foreach` and skips it
    // itself.
    case TokenType::KwParallel:
        if (peek(1).type != TokenType::KwForeach) return parseParallel();
        advance();
        return parseForeach(true);
    case TokenType::KwBreak:
    case TokenType::KwContinue: {
        StmtPtr s;
        if (check(TokenType::KwBreak))
            s = node<BreakStmt>(current().line);
        else
            s = node<ContinueStmt>(current().line);
        advance();
        expect(TokenType::Semicolon, "';'");
        return s;
    }
    case TokenType::KwReturn: return parseReturn();
    case TokenType::KwThrow: return parseThrow();
    case TokenType::KwTry: return parseTry();
    case TokenType::KwLock: return parseLock();
    case TokenType::KwSpawn: return parseSpawn();
    case TokenType::KwPanic:
    case TokenType::KwAssert: return parsePanicOrAssert();
    // A match at the start of a statement ends where parseMatchExpr stops and needs no ";", unlike
    // the expressions read by parseExprStatement.
    case TokenType::KwMatch: {
        ExprPtr e = parseMatchExpr();
        auto s = node<ExprStmt>(e->line);
        s->expr = std::move(e);
        return s;
    }
    case TokenType::LBrace: return parseBlock();
    // "(" may open a tuple type, `(int, string) p = f();`, or an expression, `(a + b).run();`. One
    // token of lookahead cannot tell them apart, so a trial read decides.
    case TokenType::LParen: return tupleDeclarationAhead() ? parseLocalDecl() : parseExprStatement();
    // Two "[" in a row at the start of a statement mean attributes. An expression that begins with
    // a single "[" still goes to the expression parser.
    case TokenType::LBracket:
        if (peek(1).type == TokenType::LBracket) return parseAttributedStatement();
        return parseExprStatement();
    // `var (` introduces a list of names to unpack. parseDestructure skips both tokens without
    // testing them, so this check is its precondition.
    case TokenType::KwVar:
        if (peek(1).type == TokenType::LParen) return parseDestructure();
        return parseLocalDecl();
    case TokenType::KwStack:
    case TokenType::KwHeap:
    case TokenType::KwArena:
    case TokenType::KwShared:
    case TokenType::KwThreadlocal:
    case TokenType::KwAtomic: return parseLocalDecl();
    // These four words do not settle the matter by themselves, unlike the storage words above: the
    // next token must be able to continue a declaration, or the statement is read as an
    // expression.
    case TokenType::KwConst:
    case TokenType::KwReadonly:
    case TokenType::KwPool:
    case TokenType::KwVolatile:
        return localDeclAfterModifier() ? parseLocalDecl() : parseExprStatement();
    default:
        return declarationAhead() ? parseLocalDecl() : parseExprStatement();
    }
}

// After const, readonly, pool or volatile: what may begin the rest of a
// declaration.
bool Parser::localDeclAfterModifier() const {
    TokenType t = peek(1).type;
    switch (t) {
    case TokenType::Identifier:
    case TokenType::KwVar:
    case TokenType::KwAtomic:
    case TokenType::KwTask:
    case TokenType::KwChannel:
    case TokenType::KwMutex:
    case TokenType::KwSemaphore:
    case TokenType::KwEvent:
    case TokenType::KwBarrier:
        return true;
    default:
        // This relies on the order of the TokenType enumerators: the keywords of primitive types
        // must stay together between KwInt and KwVoid. parseType and parseBitWidth test the same
        // range, so a new primitive keyword belongs inside it.
        return t >= TokenType::KwInt && t <= TokenType::KwVoid;
    }
}

// A type followed by a declared name, decided on the first tokens only.
bool Parser::declarationAhead() const {
    // Everything below assumes that the first token can begin a type, so isTypeStart has the first
    // word.
    if (!isTypeStart()) return false;
    const Token& first = current();
    TokenType second = peek(1).type;
    // A name, "[" or "." in second place settles it at once. Nothing here tells `T[3] x` from
    // `a[3] = x`, so for an identifier that distinction rests on isTypeStart.
    if (atIdentAt(pos + 1) || second == TokenType::LBracket || second == TokenType::Dot) return true;
    const std::string& n = first.lexeme;
    // For the built-in generics the second token is enough: `list<` is a declaration without a
    // look at what the angle brackets hold. `func` is not in this list and takes the longer route
    // through identGenericDeclAhead.
    if ((first.type == TokenType::Identifier &&
         (n == "list" || n == "map" || n == "Option" || n == "option" || n == "Result" ||
          n == "result")) ||
        first.type == TokenType::KwTask || first.type == TokenType::KwChannel)
        return second == TokenType::Less;
    if (second != TokenType::Less) return false;
    // After a numeric keyword "<" can only open a bit width, as in `int<8> x`. After a plain
    // identifier it may also be a comparison, `a < b`, so that case needs the further scan.
    if (isNumericTypeKeyword(first.type)) return true;
    return identGenericDeclAhead();
}

// "(" at the start of a statement: a tuple type followed by a declared
// name, read ahead and given back whatever it finds.
bool Parser::tupleDeclarationAhead() {
    const Mark start = mark();
    bool declaration = false;
    try {
        // The tuple type must be followed directly by a name. `(int, string) p` parses as a Tuple
        // and stops on `p`, which gives true; `(a + b)` fails at "+", and the exception is turned
        // into false.
        declaration = parseType().kind == TypeKind::Tuple && atIdentAt(pos);
    } catch (const CompileError&) {
        declaration = false;
    }
    // Runs after success and failure alike. Without it the parser chosen by parseStatement would
    // start in the middle of the statement.
    reset(start);
    return declaration;
}

StmtPtr Parser::parseExprStatement() {
    ExprPtr e = parseExpression();
    // The line is read from the expression before the pointer is moved into the node; in the other
    // order `e` would be null here.
    auto s = node<ExprStmt>(e->line);
    s->expr = std::move(e);
    expect(TokenType::Semicolon, "';'");
    return s;
}

StmtPtr Parser::parseLocalDecl() {
    auto s = node<StmtVarDecl>(current().line);
    // The flags ask for the closing ";" and allow further declarators after commas. parseFor
    // passes false for the first one, because it reads the ";" of its header itself.
    s->decls = parseVarDeclStmt(true, true);
    return s;
}

// Only suppress_deprecation has an effect: it marks the block, wrapping a
// single statement in one.
StmtPtr Parser::parseAttributedStatement() {
    Attributes attrs = parseAttributes();
    // Goes back through parseStatement, so any form may follow the attributes, including a second
    // attributed statement.
    StmtPtr s = parseStatement();
    if (!attrs.suppressDeprecation) return s;
    // A statement that is already a block takes the flag directly and gains no extra level around
    // it.
    if (s->stmtKind() == StmtKind::Block) {
        nodeCast<BlockStmt>(s.get())->suppressDeprecation = true;
        return s;
    }
    // The wrapper borrows the line of its statement, which has to be read before the statement
    // moves into the block.
    auto b = node<BlockStmt>(s->line);
    b->suppressDeprecation = true;
    b->stmts.push_back(std::move(s));
    return b;
}

// destructure := var "(" name {"," name} ")" "=" expression ";"
StmtPtr Parser::parseDestructure() {
    auto d = node<StmtDestructure>(current().line);
    d->nameLine = d->line;
    d->isVar = true;
    // Skips `var` and "(", both already checked by parseStatement. At least one name must follow;
    // the loop then adds one for each comma, so `var (a, b) = f();` gives the names a and b in
    // written order.
    advance();
    advance();
    d->names.push_back(expectIdentifier("nome da variável").lexeme);
    while (match(TokenType::Comma)) d->names.push_back(expectIdentifier("nome da variável").lexeme);
    expect(TokenType::RParen, "')' para fechar o destructuring");
    expect(TokenType::Assign, "'=' no destructuring");
    d->init = parseExpression();
    expect(TokenType::Semicolon, "';'");
    return d;
}

// (panic | assert) "(" expression ")" ";"
StmtPtr Parser::parsePanicOrAssert() {
    // Both facts are taken before the advance, because the keyword is gone by the time the message
    // text and the node class are chosen.
    bool panic = check(TokenType::KwPanic);
    int32_t line = current().line;
    advance();
    expect(TokenType::LParen, panic ? "'(' após 'panic'" : "'(' após 'assert'");
    ExprPtr e = parseExpression();
    expect(TokenType::RParen, "')'");
    expect(TokenType::Semicolon, "';'");
    if (panic) {
        auto s = node<PanicStmt>(line);
        s->expr = std::move(e);
        return s;
    }
    auto s = node<AssertStmt>(line);
    s->expr = std::move(e);
    return s;
}

// first-declarator := [const | readonly | volatile] [storage] [atomic]
//                     (var | type) name ["(" N ")" | "=" expression]
std::unique_ptr<VarDecl> Parser::parseFirstDeclarator(bool global) {
    auto v = node<VarDecl>(current().line);
    // At most one of these three words is read, and it has to come before the storage word and
    // `atomic`. `const atomic int n` fits this order; `atomic const int n` does not.
    if (match(TokenType::KwConst)) {
        v->isConst = true;
    } else if (match(TokenType::KwReadonly)) {
        v->isReadonly = true;
    } else if (match(TokenType::KwVolatile)) {
        v->isVolatile = true;
    }
    // Consumes nothing when no storage word is present and yields Auto, so the call needs no test
    // in front of it.
    v->storage = parseStoragePolicy();
    v->isAtomic = match(TokenType::KwAtomic);
    // `var` is accepted for locals only. For a global the word falls into the branch below, where
    // it has to pass as a type.
    if (!global && match(TokenType::KwVar)) {
        if (v->isAtomic) error(current(), "'atomic' exige tipo explícito (não pode ser 'var')");
        v->isVar = true;
    } else {
        // The "(" of a tuple type is let through for locals as an extra case beside isTypeStart. A
        // global gets no such exception.
        if (!isTypeStart() && (global || !check(TokenType::LParen)))
            error(current(), global ? "tipo esperado em variável global" : "tipo ou 'var' esperado");
        v->type = parseType();
        v->hasType = true;
    }
    v->name = expectIdentifier("nome da variável").lexeme;
    // Records whether the declarator came by the global path. parseGlobalVarDecl sets the same
    // flag on the declarators after a comma, so the two places must agree.
    v->auxFlag = global;
    // A synchronisation variable `s(3)` gets ctorArg 3, and N must be an integer literal. The
    // count and "=" exclude each other, since just one branch runs. For other types, as in `int
    // x(3)`, the "(" stays unread and the caller fails on it.
    if (isSyncKind(v->type.kind) && check(TokenType::LParen)) {
        advance();
        v->ctorArg =
            expect(TokenType::IntLiteral, "inteiro esperado em '" + v->name + "(N)'").intValue;
        expect(TokenType::RParen, "')' esperado fechando o argumento de '" + v->name + "'");
    } else if (match(TokenType::Assign)) {
        // Only a declared tuple type lets `(1, 2)` be read as a list of values. With any other
        // type the parenthesis belongs to an ordinary expression.
        v->init = v->type.kind == TypeKind::Tuple ? parseValueOrTuple() : parseExpression();
    }
    return v;
}

// declarators := first-declarator {"," name ["=" expression]} [";"]
std::vector<std::unique_ptr<VarDecl>> Parser::parseVarDeclStmt(bool expectSemicolon,
                                                               bool allowMultiple) {
    std::vector<std::unique_ptr<VarDecl>> decls;
    decls.push_back(parseFirstDeclarator(false));
    // Later declarators take type, modifiers and storage from the first and read only a name and
    // an optional value. `int a = 1, b;` gives b the type Int and no initialiser. A count `(N)` is
    // read for the first declarator alone and is not copied.
    while (allowMultiple && match(TokenType::Comma)) {
        // The reference goes to the VarDecl itself and not to the vector slot, so it would survive
        // the vector growing in the push_back below.
        const VarDecl& first = *decls.front();
        auto v = node<VarDecl>(current().line);
        v->isVar = first.isVar;
        v->hasType = first.hasType;
        v->isConst = first.isConst;
        v->isReadonly = first.isReadonly;
        v->isVolatile = first.isVolatile;
        v->isAtomic = first.isAtomic;
        v->storage = first.storage;
        if (first.hasType) v->type = first.type;
        v->name = expectIdentifier("nome da variável").lexeme;
        if (match(TokenType::Assign))
            v->init = v->type.kind == TypeKind::Tuple ? parseValueOrTuple() : parseExpression();
        decls.push_back(std::move(v));
    }
    if (expectSemicolon) expect(TokenType::Semicolon, "';'");
    return decls;
}

// Global declarators: a type is required and every declarator is marked.
std::vector<std::unique_ptr<VarDecl>> Parser::parseGlobalVarDecl() {
    std::vector<std::unique_ptr<VarDecl>> decls;
    // With true the first declarator cannot come back as `var`. That is why the loop below sets
    // hasType outright and does not copy isVar.
    decls.push_back(parseFirstDeclarator(true));
    while (match(TokenType::Comma)) {
        const VarDecl& first = *decls.front();
        auto v = node<VarDecl>(current().line);
        v->hasType = true;
        v->type = first.type;
        v->isConst = first.isConst;
        v->isReadonly = first.isReadonly;
        v->isVolatile = first.isVolatile;
        v->isAtomic = first.isAtomic;
        v->storage = first.storage;
        // The same mark that parseFirstDeclarator puts on the first name; without it `int a, b;`
        // would yield one marked and one unmarked global.
        v->auxFlag = true;
        v->name = expectIdentifier("nome da variável").lexeme;
        if (match(TokenType::Assign))
            v->init = v->type.kind == TypeKind::Tuple ? parseValueOrTuple() : parseExpression();
        decls.push_back(std::move(v));
    }
    expect(TokenType::Semicolon, "';'");
    return decls;
}

// block := "{" {statement} "}"      (one nesting level)
std::unique_ptr<BlockStmt> Parser::parseBlock() {
    DepthGuard guard(*this, current());
    auto b = node<BlockStmt>(current().line);
    expect(TokenType::LBrace, "'{'");
    // The test for the end of the file ends the loop when the "}" is missing, and the expect after
    // it then reports the error.
    while (!check(TokenType::RBrace) && !check(TokenType::EndOfFile))
        b->stmts.push_back(parseStatement());
    expect(TokenType::RBrace, "'}'");
    return b;
}

// if := if "(" expression ")" statement [else statement]
StmtPtr Parser::parseIf() {
    auto s = node<IfStmt>(current().line);
    advance();
    expect(TokenType::LParen, "'('");
    s->cond = parseExpression();
    expect(TokenType::RParen, "')'");
    s->thenStmt = parseStatement();
    // An else belongs to the nearest if: in `if (a) if (b) x(); else y();` the inner call runs
    // first and takes it. `else if` needs no rule of its own, since the else branch is simply
    // another IfStmt.
    if (match(TokenType::KwElse)) s->elseStmt = parseStatement();
    return s;
}

// while := while "(" expression ")" statement
StmtPtr Parser::parseWhile() {
    auto s = node<WhileStmt>(current().line);
    advance();
    expect(TokenType::LParen, "'('");
    s->cond = parseExpression();
    expect(TokenType::RParen, "')'");
    s->body = parseStatement();
    return s;
}

// do-while := do statement while "(" expression ")" ";"
StmtPtr Parser::parseDoWhile() {
    auto s = node<DoWhileStmt>(current().line);
    advance();
    // The body is a complete statement that reads its own ";". In `do x(); while (c);` the first
    // semicolon ends the body and the last one ends the loop.
    s->body = parseStatement();
    expect(TokenType::KwWhile, "'while'");
    expect(TokenType::LParen, "'('");
    s->cond = parseExpression();
    expect(TokenType::RParen, "')'");
    expect(TokenType::Semicolon, "';'");
    return s;
}

// for := for "(" [declarators | expression] ";" [expression] ";" [expression] ")" statement
StmtPtr Parser::parseFor() {
    auto s = node<ForStmt>(current().line);
    advance();
    expect(TokenType::LParen, "'('");
    // Either this match takes the first ";" because the initialiser is empty, or the branch reads
    // the initialiser and expects the ";" itself. Both ways exactly one is consumed before the
    // condition.
    if (!match(TokenType::Semicolon)) {
        // Chosen on the first token alone, without declarationAhead, so isTypeStart decides
        // whether a header opening with a name holds a declaration or an expression.
        if (check(TokenType::KwConst) || check(TokenType::KwVar) || isTypeStart()) {
            auto d = node<StmtVarDecl>(current().line);
            d->decls = parseVarDeclStmt(false, true);
            s->init = std::move(d);
        } else {
            ExprPtr e = parseExpression();
            auto es = node<ExprStmt>(e->line);
            es->expr = std::move(e);
            s->init = std::move(es);
        }
        expect(TokenType::Semicolon, "';'");
    }
    // Empty parts leave their fields unset. In `for (;;)` the first ";" is already consumed, this
    // check sees the second and skips the condition, and the ")" skips the step.
    if (!check(TokenType::Semicolon)) s->cond = parseExpression();
    expect(TokenType::Semicolon, "';'");
    if (!check(TokenType::RParen)) s->step = parseExpression();
    expect(TokenType::RParen, "')'");
    s->body = parseStatement();
    return s;
}

// foreach := foreach "(" (var | type | <name before in>) name in expression ")"
//            [batch ":" N] statement          (batch only when parallel)
StmtPtr Parser::parseForeach(bool isParallel) {
    auto s = node<ForeachStmt>(current().line);
    s->isParallel = isParallel;
    advance();
    expect(TokenType::LParen, "'('");
    if (match(TokenType::KwVar)) {
        s->isVar = true;
    } else if (isTypeStart()) {
        s->varType = parseType();
        s->hasType = true;
    } else if (atIdent() && peek(1).type == TokenType::KwIn) {
        s->isVar = true;
    } else {
        error(current(), "tipo ou 'var' esperado no foreach");
    }
    s->varName = expectIdentifier("nome da variável do foreach").lexeme;
    expect(TokenType::KwIn, "'in'");
    s->iterable = parseExpression();
    expect(TokenType::RParen, "')'");
    // `batch` is an ordinary identifier that gains meaning in this one place, after the ")" of a
    // parallel foreach. In a sequential one it is left to the body.
    if (isParallel && atIdent() && current().lexeme == "batch") {
        advance();
        expect(TokenType::Colon, "':' após 'batch'");
        const Token& n = expect(TokenType::IntLiteral, "tamanho do batch (inteiro)");
        s->batchSize = int32Value(n);
        // Rejects `batch: 0`. Without a batch clause batchSize keeps the default of the node, so
        // this test does not run.
        if (s->batchSize < 1) error(current(), "'batch: N' exige N >= 1");
    }
    s->body = parseStatement();
    return s;
}

// switch := switch "(" expression ")" "{" {case N ":" | default ":" | statement} "}"
StmtPtr Parser::parseSwitch() {
    auto s = node<SwitchStmt>(current().line);
    advance();
    expect(TokenType::LParen, "'('");
    s->subject = parseExpression();
    expect(TokenType::RParen, "')'");
    expect(TokenType::LBrace, "'{'");
    // An index is used, not a pointer, because s->cases may reallocate when the next label is
    // added.
    size_t open = SIZE_MAX; // index of the open case; none before the first label
    while (!check(TokenType::RBrace) && !check(TokenType::EndOfFile)) {
        if (match(TokenType::KwCase)) {
            SwitchCase c;
            c.value = expect(TokenType::IntLiteral, "valor do case").intValue;
            expect(TokenType::Colon, "':'");
            // Labels are not grouped. For `case 1: case 2: x();` two entries are made: the first
            // keeps an empty body and x() goes into the second. Repeated values are stored as they
            // come.
            s->cases.push_back(std::move(c));
            open = s->cases.size() - 1;
        } else if (match(TokenType::KwDefault)) {
            expect(TokenType::Colon, "':'");
            // Returns the statements that follow to defaultBody. Where `default` stood among the
            // cases is not recorded, and a second `default` appends to the same body.
            open = SIZE_MAX;
        } else {
            StmtPtr st = parseStatement();
            (open == SIZE_MAX ? s->defaultBody : s->cases[open].body).push_back(std::move(st));
        }
    }
    expect(TokenType::RBrace, "'}'");
    return s;
}

// return := return [expression | "(" expression {"," expression} ")"] ";"
// A parenthesised list of one, or a "(" that opens no list (a cast
// `(int) x`, a typed lambda), is read again as an ordinary expression.
StmtPtr Parser::parseReturn() {
    auto s = node<ReturnStmt>(current().line);
    advance();
    // `return;` leaves value null, which is how a return without a value is told from one with a
    // value.
    if (!check(TokenType::Semicolon)) s->value = parseValueOrTuple();
    expect(TokenType::Semicolon, "';'");
    return s;
}

// expression | "(" expression "," expression {"," expression} ")"
ExprPtr Parser::parseValueOrTuple() {
    if (!check(TokenType::LParen)) return parseExpression();
    // The position is kept because the attempt consumes tokens even when it fails. For `(a + b) *
    // c` it reads `a + b`, finds ")" where a comma would have to be and gives up; the whole text
    // is then read again from "(".
    const Mark open = mark();
    if (ExprPtr tuple = tryParseReturnTuple()) return tuple;
    reset(open);
    return parseExpression();
}

// "(" expression "," expression {"," expression} ")", or nothing when the
// parenthesis holds no list. Past the first comma it is a list for sure.
ExprPtr Parser::tryParseReturnTuple() {
    // The caller has checked the "(". When this method returns null it leaves the position
    // wherever it stopped, so going back is the caller's duty.
    advance();
    auto tuple = node<TupleLitExpr>(current().line);
    ExprPtr first;
    // Only the first element is tried under a catch. Errors in later elements pass through to the
    // user, so `(1, )` is reported at its real place and not retried as an expression.
    try {
        first = parseExpression();
    } catch (const CompileError&) {
        return nullptr;
    }
    // Since a comma is required here, a tuple built by this method has at least two elements.
    if (!check(TokenType::Comma)) return nullptr;
    tuple->elements.push_back(std::move(first));
    while (match(TokenType::Comma)) tuple->elements.push_back(parseExpression());
    expect(TokenType::RParen, "')' para fechar a tupla");
    return tuple;
}

// throw := throw expression ";"
StmtPtr Parser::parseThrow() {
    auto s = node<ThrowStmt>(current().line);
    advance();
    s->expr = parseExpression();
    expect(TokenType::Semicolon, "';'");
    return s;
}

// try := try block catch "(" type identifier ")" block
StmtPtr Parser::parseTry() {
    auto s = node<TryStmt>(current().line);
    advance();
    s->tryBody = parseBlock();
    // The catch part is mandatory and exactly one is read. hasCatch is therefore true on each
    // TryStmt that this method returns.
    if (!check(TokenType::KwCatch)) error(current(), "esperava 'catch (Tipo nome)' após o bloco try");
    advance();
    expect(TokenType::LParen, "'(' após 'catch'");
    s->catchType = parseType();
    // Asks for the Identifier token itself, while the other names declared by statements go
    // through expectIdentifier.
    s->catchName = expect(TokenType::Identifier, "nome do parâmetro do catch").lexeme;
    expect(TokenType::RParen, "')'");
    s->catchBody = parseBlock();
    s->hasCatch = true;
    return s;
}

// lock := lock "(" expression ")" block
StmtPtr Parser::parseLock() {
    // The target may be any expression, but the body has to be a braced block, since parseBlock is
    // called and not parseStatement.
    auto s = node<LockStmt>(current().line);
    advance();
    expect(TokenType::LParen, "'(' após 'lock'");
    s->target = parseExpression();
    expect(TokenType::RParen, "')'");
    s->body = parseBlock();
    return s;
}

// spawn := spawn [task] block
StmtPtr Parser::parseSpawn() {
    auto s = node<SpawnStmt>(current().line);
    advance();
    // The result is ignored on purpose: `spawn task { }` and `spawn { }` build the same node.
    match(TokenType::KwTask);
    s->body = parseBlock();
    return s;
}

// parallel := parallel [deterministic] block     (one branch per statement)
StmtPtr Parser::parseParallel() {
    auto s = node<ParallelStmt>(current().line);
    advance();
    // Recognised by its spelling and only directly after `parallel`, so it needs no keyword of its
    // own.
    if (atIdent() && current().lexeme == "deterministic") {
        advance();
        s->deterministic = true;
    }
    auto block = parseBlock();
    // Tested after the block is read, so the error is placed at the token behind the "}".
    if (block->stmts.empty()) error(current(), "'parallel { }' exige ao menos uma instrução");
    // Only the statements are kept and the block node is dropped. `parallel { a(); { b(); c(); }
    // }` gives two branches, because the inner braces count as one statement.
    s->branches = std::move(block->stmts);
    return s;
}

} // namespace zelk
