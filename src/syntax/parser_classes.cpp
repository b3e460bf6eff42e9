// Parser: the bodies after a declaration's keyword and name: classes,
// structs, interfaces and actors with their members, the signature and body
// of every function, properties, and enums with values and payloads.
#include "syntax/parser.h"

#include "syntax/parser_guards.h"

namespace zelk {

namespace {

// Gives functions written without a return type a real Type, so `returnType` is filled in for
// every FunctionDecl built here; `hasReturnType` tells an omitted type from a written `void`.
Type voidType() {
    Type t;
    t.kind = TypeKind::Void;
    return t;
}

} // namespace

// class-body := ["<" type-params ">" {where clause}] [":" bases] "{" {member | enum} "}"
std::unique_ptr<ClassDecl> Parser::parseClassDecl(bool isStruct, bool isInterface,
                                                  const Token& name) {
    auto c = std::make_unique<ClassDecl>();
    c->name = name.lexeme;
    c->line = name.line;
    c->isStruct = isStruct;
    c->isInterface = isInterface;
    // A where clause is read only after a type parameter list. In a class without "<", a `where`
    // reaches the check for "{" and is an error.
    if (check(TokenType::Less)) {
        c->typeParams = parseTypeParams();
        while (match(TokenType::KwWhere)) parseWhereClause(c->typeParams);
    }
    if (match(TokenType::Colon)) parseClassBases(*c);
    expect(TokenType::LBrace, "'{' para abrir classe");
    // Opened after the parameters and bases are read and held until return, so the class's type
    // parameters are in scope for every member. That is what lets `(T) 5` in a method body read as
    // a cast.
    ScopeGuard scope(*this, c->typeParams);
    // Stopping at the end of the file leaves an unclosed class to the `expect` below, which
    // reports the missing "}".
    while (!check(TokenType::RBrace) && !check(TokenType::EndOfFile)) {
        // Tested before parseMethodOrCtor reads attributes and modifiers, so a nested enum starts
        // directly with its keyword.
        if (match(TokenType::KwEnum)) {
            auto e = parseEnumDecl(expectIdentifier("enum aninhado"));
            // The enum is stored under its qualified name: `Color` inside `Car` becomes
            // `Car.Color`.
            e->name = c->name + "." + e->name;
            c->nestedEnums.push_back(std::move(e));
            continue;
        }
        // One call may give several members, as a field declaration with commas does. Passing
        // `isInterface` as the last argument lets only interface methods end in ";" instead of a
        // body.
        for (auto& d : parseMethodOrCtor(Access::Public, c->name, isInterface)) {
            switch (d->declKind()) {
            case DeclKind::Function:
                // `release()` gives up the DeclPtr's ownership, and the new list element takes
                // over the same node under its concrete type.
                c->methods.emplace_back(nodeCast<FunctionDecl>(d.release()));
                break;
            case DeclKind::Var:
                c->fields.emplace_back(nodeCast<VarDecl>(d.release()));
                break;
            case DeclKind::Property:
                c->properties.emplace_back(nodeCast<PropertyDecl>(d.release()));
                break;
            case DeclKind::Class:
            case DeclKind::Enum:
            case DeclKind::Module:
            case DeclKind::Import:
            case DeclKind::Using:
            case DeclKind::Specialize:
            case DeclKind::Reflect:
                break; // members are never of these kinds
            }
        }
    }
    expect(TokenType::RBrace, "'}' para fechar classe");
    return c;
}

// bases := [name ["<" types ">"] {"," name ["<" types ">"]}]   (single names)
void Parser::parseClassBases(ClassDecl& c) {
    // Testing for "{" at the top accepts an empty list after ":" as well as a trailing comma.
    while (!check(TokenType::LBrace) && !check(TokenType::EndOfFile)) {
        c.baseNames.push_back(expectIdentifier("tipo base ou interface").lexeme);
        std::vector<Type> args;
        if (match(TokenType::Less)) {
            args.push_back(parseType());
            while (match(TokenType::Comma)) args.push_back(parseType());
            closeGeneric("'>' esperado para fechar 'Interface<'");
        }
        // Pushed even when empty, because the two lists are parallel: `: B<int>, C` gives the
        // names {B, C} and the arguments {{int}, {}}. Skipping the empty entry would shift the
        // arguments of later bases.
        c.baseTypeArgs.push_back(std::move(args));
        if (!match(TokenType::Comma)) break;
    }
}

// member := attrs [access] attrs {static | inline} attrs [async]
//           (atomic declarators ";" | type name "(" ... | type name "{" ...
//            | declarators ";" | name ("(" | "<") ...)
std::vector<DeclPtr> Parser::parseMethodOrCtor(Access access, const std::string& className,
                                               bool allowSignature) {
    Attributes attrs = parseAttributes();
    // Attributes may stand before the access keyword, after it, or after static/inline, but the
    // first non-empty set wins: once one is set, no further list is read.
    auto laterAttributes = [&]() {
        if (attrs.anySet()) return;
        Attributes b = parseAttributes();
        if (b.anySet()) attrs = std::move(b);
    };
    // At most one access keyword is read. `public` keeps the access passed in, which
    // parseClassDecl gives as Public.
    switch (current().type) {
    case TokenType::KwPrivate: access = Access::Private; advance(); break;
    case TokenType::KwProtected: access = Access::Protected; advance(); break;
    case TokenType::KwInternal: access = Access::Internal; advance(); break;
    case TokenType::KwPublic: advance(); break;
    default: break;
    }
    laterAttributes();
    bool isStatic = false, isInline = false;
    // Static and inline may come in either order, and a repeated one changes nothing.
    for (;;) {
        if (match(TokenType::KwStatic)) isStatic = true;
        else if (match(TokenType::KwInline)) isInline = true;
        else break;
    }
    laterAttributes();
    bool isAsync = match(TokenType::KwAsync);
    isInline = isInline || attrs.isInline;

    std::vector<DeclPtr> members;
    // Must be called with the cursor at the start of the declaration, since parseVarDeclStmt reads
    // the type itself. It is told not to expect the ";", which is consumed here after all
    // declarators.
    auto fields = [&]() {
        // A field belongs to each object; what is one per class is a global.
        if (isStatic) error(current(), "campo 'static' não é suportado; use uma variável global");
        for (auto& v : parseVarDeclStmt(false, true)) {
            v->access = access;
            members.push_back(std::move(v));
        }
        expect(TokenType::Semicolon, "';' após campo");
    };
    if (check(TokenType::KwAtomic)) {
        fields();
    } else {
        bool done = false;
        if (isTypeStart()) {
            // Members that start with a type look alike up to their name, so type and name are
            // read first and the next token decides: "(" or "<" is a method, "{" a property,
            // anything else a field.
            Mark start = mark();
            Type type = parseType();
            if (atIdent()) {
                // The reference stays valid after `advance()` because the token vector is never
                // modified.
                const Token& name = current();
                advance();
                // "<" starts a generic method, as at the top level; a field
                // name is never followed by one.
                if (check(TokenType::LParen) || check(TokenType::Less)) {
                    members.push_back(parseFunctionDecl(access, isStatic, isInline, className, true,
                                                        name, true, std::move(type),
                                                        allowSignature, isAsync));
                } else if (check(TokenType::LBrace)) {
                    members.push_back(parseProperty(access, name, std::move(type), isStatic));
                } else {
                    // For `int a, b;` the cursor now stands at the comma, so it goes back to `int`
                    // and the whole declaration is read again as fields.
                    reset(start);
                    fields();
                }
                done = true;
            } else {
                // A type with no name after it was really the member's own name, as in the
                // constructor `Box(int x)`, so the text is read again below without a return type.
                reset(start);
            }
        }
        if (!done) {
            // A "<" here reaches the constructor check (`Box<T>(...)`) or
            // starts a generic method without a return type.
            TokenType next = peek(1).type;
            if (!atIdent() || (next != TokenType::LParen && next != TokenType::Less))
                error(current(), "esperava membro de classe (campo, método ou construtor)");
            const Token& name = current();
            advance();
            // Any name is accepted here, not just the class's; parseFunctionDecl compares the two
            // and makes the member a constructor or a method without a return type.
            members.push_back(parseFunctionDecl(access, isStatic, isInline, className, true, name,
                                                false, voidType(), allowSignature, isAsync));
        }
    }
    // Applies to the whole declaration: a deprecated `int a, b;` marks both fields with the same
    // message.
    if (attrs.deprecated) {
        for (auto& m : members) {
            m->deprecated = true;
            m->deprecationMessage = attrs.message;
        }
    }
    return members;
}

// function-tail := ["<" type-params ">"] "(" params ")" {where clause}
//                  {(require | ensure) expression} (block | ";" when a signature is allowed)
std::unique_ptr<FunctionDecl> Parser::parseFunctionDecl(Access access, bool isStatic,
                                                        bool isInline,
                                                        const std::string& className,
                                                        bool isMethod, const Token& name,
                                                        bool hasReturnType, Type returnType,
                                                        bool allowSignature, bool isAsync) {
    auto f = std::make_unique<FunctionDecl>();
    f->access = access;
    f->isStatic = isStatic;
    f->isInline = isInline;
    f->isMethod = isMethod;
    f->isAsync = isAsync;
    f->className = className;
    f->name = name.lexeme;
    f->line = name.line;
    f->hasReturnType = hasReturnType;
    f->returnType = hasReturnType ? std::move(returnType) : voidType();
    // The flag is cleared as soon as it is taken, before parameters and body are parsed, so it
    // marks this one function and no later one.
    if (pendingCompiletime) {
        f->isCompiletime = true;
        pendingCompiletime = false;
    }
    if (isMethod && f->name == className) {
        f->isConstructor = true;
        if (check(TokenType::Less)) error(name, "construtor não pode ser genérico");
    } else if (check(TokenType::Less)) {
        f->typeParams = parseTypeParams();
    }
    // Covers the parameters, their default values, the contracts and the body. For a method it
    // nests inside the scope parseClassDecl opened, so the class's type parameters stay visible
    // too.
    ScopeGuard scope(*this, f->typeParams);
    parseParams(*f);
    while (match(TokenType::KwWhere)) parseWhereClause(f->typeParams);
    // `require` and `ensure` are plain identifiers with a meaning only in this position. They may
    // be mixed freely; each list keeps source order.
    while (atIdent() && (current().lexeme == "require" || current().lexeme == "ensure")) {
        // The kind and line are copied before `advance()`, after which `current()` is the
        // condition's first token.
        bool require = current().lexeme == "require";
        int32_t line = current().line;
        advance();
        ExprPtr e = parseExpression();
        e->line = line;
        (require ? f->requires_ : f->ensures).push_back(std::move(e));
    }
    // A signature returns with no body set. An interface method that does have a block falls
    // through and keeps it.
    if (allowSignature && check(TokenType::Semicolon)) {
        if (!f->requires_.empty() || !f->ensures.empty())
            error(current(), "require/ensure exige corpo (não vale em assinatura)");
        advance();
        return f;
    }
    f->body = parseBlock();
    return f;
}

// params := "(" [param {"," param} [","]] ")"
// param := [ref | out | in] type name ["=" expression]
void Parser::parseParams(FunctionDecl& f) {
    expect(TokenType::LParen, "'(' para parâmetros");
    // The test also runs after each comma, so `(int a,)` is accepted with one parameter.
    while (!check(TokenType::RParen)) {
        auto p = std::make_unique<Param>();
        p->line = current().line;
        // One modifier at most: in `ref out int x` the `out` would be left for parseType to read
        // as the type.
        if (match(TokenType::KwRef)) {
            p->isRef = true;
        } else if (match(TokenType::KwOut)) {
            p->isOut = true;
        } else if (match(TokenType::KwIn)) {
            p->isIn = true;
        }
        p->type = parseType();
        p->name = expectIdentifier("nome do parâmetro").lexeme;
        // No expression level consumes a comma, so in `int a = 1, int b` the default ends at 1 and
        // the comma separates the parameters.
        if (match(TokenType::Assign)) p->defaultValue = parseExpression();
        f.params.push_back(std::move(p));
        if (!match(TokenType::Comma)) break;
    }
    expect(TokenType::RParen, "')' após parâmetros");
}

// property := "{" {get block | set block} "}"
std::unique_ptr<PropertyDecl> Parser::parseProperty(Access access, const Token& name, Type type,
                                                    bool isStatic) {
    auto p = std::make_unique<PropertyDecl>();
    p->access = access;
    p->name = name.lexeme;
    p->line = name.line;
    p->type = std::move(type);
    p->isStatic = isStatic;
    expect(TokenType::LBrace, "'{' para abrir propriedade");
    // Accessors come in either order, at most one of each. The loop is left only by the return at
    // "}" or by a thrown error, which also covers the end of the file.
    for (;;) {
        if (check(TokenType::RBrace)) {
            expect(TokenType::RBrace, "'}' para fechar propriedade");
            // An empty `{}` is reported at the property's name, not at the brace.
            if (!p->getter && !p->setter) error(name, "propriedade precisa de 'get' ou 'set'");
            return p;
        }
        bool isGet = atIdent() && current().lexeme == "get";
        bool isSet = atIdent() && current().lexeme == "set";
        if (!isGet && !isSet) error(current(), "esperava 'get' ou 'set' dentro da propriedade");
        // Binding to the accessor's own slot makes one test catch duplicates: a slot already
        // filled means a second `get` or `set`.
        StmtPtr& slot = isGet ? p->getter : p->setter;
        if (slot) error(current(), isGet ? "propriedade já possui 'get'" : "propriedade já possui 'set'");
        advance();
        slot = parseBlock();
    }
}

// enum-body := [":" primitive] "{" [entry {"," entry} [","]] "}"
std::unique_ptr<EnumDecl> Parser::parseEnumDecl(const Token& name) {
    auto e = std::make_unique<EnumDecl>();
    e->name = name.lexeme;
    e->line = name.line;
    if (match(TokenType::Colon)) {
        e->underlyingType = parsePrimitiveType(current().type);
        advance();
    }
    expect(TokenType::LBrace, "'{' para abrir enum");
    // An empty enum is valid. At the end of the file the entries are skipped too, so the missing
    // "}" is what gets reported.
    if (!check(TokenType::RBrace) && !check(TokenType::EndOfFile)) parseEnumEntries(*e);
    expect(TokenType::RBrace, "'}' para fechar enum");
    return e;
}

// entry := name ["(" [type name {"," type name} [","]] ")"] ["=" integer]
void Parser::parseEnumEntries(EnumDecl& e) {
    // The value for the next entry without "=", one more than the entry before: `A, B = 5, C`
    // gives 0, 5 and 6.
    int64_t next = 0;
    for (;;) {
        EnumEntry entry;
        entry.name = expectIdentifier("variante do enum").lexeme;
        if (match(TokenType::LParen)) {
            // Set by the parenthesis itself, so `A()` has a payload with no elements while `A` has
            // none.
            entry.hasPayload = true;
            while (!check(TokenType::RParen)) {
                EnumParam p;
                p.line = current().line;
                p.type = parseType();
                p.name = expectIdentifier("nome do parâmetro do payload").lexeme;
                entry.payload.push_back(std::move(p));
                if (!match(TokenType::Comma)) break;
            }
            expect(TokenType::RParen, "')' para fechar payload");
        }
        // Only an integer literal is taken, not an expression. Values may repeat: `A = 1, B = 0,
        // C` gives both A and C the value 1.
        entry.value = match(TokenType::Assign)
                          ? expect(TokenType::IntLiteral, "valor inteiro").intValue
                          : next;
        // Wraps instead of overflowing after the largest value.
        next = static_cast<int64_t>(static_cast<uint64_t>(entry.value) + 1);
        e.entries.push_back(std::move(entry));
        if (!match(TokenType::Comma)) return;
        // Allows a trailing comma; the "}" is left for parseEnumDecl to consume.
        if (check(TokenType::RBrace) || check(TokenType::EndOfFile)) return;
    }
}

} // namespace zelk
