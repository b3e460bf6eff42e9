// Parser: the outer level of a source file: the Program root, module
// declarations, imports, using aliases and use re-exports, and each
// top-level declaration with its prefixes (attributes, derive lists, access,
// extern, compiletime).
#include "syntax/parser.h"

namespace zelk {

namespace {

Type voidType() {
    Type t;
    t.kind = TypeKind::Void;
    return t;
}

// Only tests the token; the caller advances. On false, out is left untouched, which lets
// parseTopLevelDecl preset its default.
bool accessModifier(TokenType t, Access& out) {
    switch (t) {
    case TokenType::KwPublic: out = Access::Public; return true;
    case TokenType::KwPrivate: out = Access::Private; return true;
    case TokenType::KwProtected: out = Access::Protected; return true;
    case TokenType::KwInternal: out = Access::Internal; return true;
    default: return false;
    }
}

// The attribute rule of a declaration list: deprecation marks every
// declaration, inline every function.
std::vector<DeclPtr> applyAttributes(std::vector<DeclPtr> decls, const Attributes& a) {
    for (auto& d : decls) {
        if (a.deprecated) {
            d->deprecated = true;
            d->deprecationMessage = a.message;
        }
        // An inline attribute on anything but a function is accepted and has no effect.
        if (a.isInline && d->declKind() == DeclKind::Function)
            nodeCast<FunctionDecl>(d.get())->isInline = true;
    }
    return decls;
}

// Built with push_back because the elements of a braced initializer list are const, and a
// move-only pointer cannot be moved out of them.
std::vector<DeclPtr> single(DeclPtr d) {
    std::vector<DeclPtr> v;
    v.push_back(std::move(d));
    return v;
}

} // namespace

// program := {module-decl | top-level-decl} EOF
std::unique_ptr<Program> Parser::parseProgram() {
    auto program = std::make_unique<Program>();
    // "main" is both the default and the sign that no module has named the program yet. With
    // "module a" followed by "module b" the result is "a"; a module itself called "main" leaves
    // the place open for the next one.
    program->moduleName = "main";
    while (!check(TokenType::EndOfFile)) {
        if (check(TokenType::KwModule)) {
            auto m = parseModule();
            if (program->moduleName == "main") program->moduleName = m->name;
            // Only modules with a depends list leave an entry here. Their declarations go into the
            // one flat list of the program either way, and the ModuleDecl is discarded at the end
            // of the turn.
            if (!m->dependsOn.empty()) program->modules.push_back({m->name, m->dependsOn});
            for (auto& d : m->decls) program->decls.push_back(std::move(d));
        } else {
            // One top-level declaration can yield several nodes, as a global declaration may
            // introduce more than one variable.
            for (auto& d : parseTopLevelDecl()) program->decls.push_back(std::move(d));
        }
    }
    return program;
}

// name {"." name}, each part a name or (with keywordsToo) any keyword.
std::string Parser::parseDottedName(std::string_view what, bool keywordsToo) {
    // Module paths pass keywordsToo so that a path part may be spelled like a keyword; type names
    // in reflect and use do not.
    auto part = [&]() {
        return keywordsToo ? expectIdentOrKeyword(what) : expectIdentifier(what).lexeme;
    };
    std::string name = part();
    while (match(TokenType::Dot)) {
        name += '.';
        name += part();
    }
    return name;
}

// module := module dotted [depends on dotted {"," dotted}] (";" | "{" {top-level} "}")
std::unique_ptr<ModuleDecl> Parser::parseModule() {
    auto m = std::make_unique<ModuleDecl>();
    m->line = current().line;
    expect(TokenType::KwModule, "'module'");
    m->name = parseDottedName("nome do módulo", true);
    if (match(TokenType::KwDepends)) {
        // "on" is no keyword but an identifier compared by its text, so it stays usable as a name
        // elsewhere. This call serves to report a token that is no identifier at all.
        if (!atIdent()) expectIdentifier("'on' após 'depends'");
        if (current().lexeme != "on") error(current(), "esperava 'on' após 'depends'");
        advance();
        m->dependsOn.push_back(parseDottedName("nome do módulo dependido", true));
        while (match(TokenType::Comma))
            m->dependsOn.push_back(parseDottedName("nome do módulo dependido", true));
    }
    // The semicolon form returns with no declarations of its own. Those that follow it are read by
    // the loop in parseProgram and end up in the same program list as those of a braced module.
    if (match(TokenType::Semicolon)) return m;
    expect(TokenType::LBrace, "'{' após nome do módulo");
    // Stopping at the end of the file as well lets the expect below report an unclosed module.
    while (!check(TokenType::RBrace) && !check(TokenType::EndOfFile))
        for (auto& d : parseTopLevelDecl()) m->decls.push_back(std::move(d));
    expect(TokenType::RBrace, "'}' para fechar módulo");
    return m;
}

// derive-lists := {derive ("(" name {"," name} [","] ")" | name {"," [name]})}
std::vector<std::string> Parser::parseDeriveLists() {
    std::vector<std::string> names;
    // Lists accumulate in source order: "derive(A, B) derive C" gives A, B, C. In the form without
    // parentheses a comma followed by a non-identifier, such as the class keyword, ends the list,
    // so a trailing comma is allowed there too.
    while (match(TokenType::KwDerive)) {
        if (match(TokenType::LParen)) {
            names.push_back(expectIdentifier("traço derivado").lexeme);
            while (match(TokenType::Comma) && !check(TokenType::RParen))
                names.push_back(expectIdentifier("traço derivado").lexeme);
            expect(TokenType::RParen, "')' para fechar derive(...)");
        } else {
            names.push_back(expectIdentifier("traço derivado").lexeme);
            while (match(TokenType::Comma) && atIdent())
                names.push_back(expectIdentifier("traço derivado").lexeme);
        }
    }
    return names;
}

// top-level := attrs (import | using | [derive-lists] [access] attrs
//              (extern-fn | {compiletime} attrs (use | declaration)))
// A later attribute position is read only while no earlier list set a flag.
std::vector<DeclPtr> Parser::parseTopLevelDecl() {
    Attributes attrs = parseAttributes();
    // Called at each later place where attributes may stand. A list that sets no flag is dropped
    // and attrs stays as it was.
    auto laterAttributes = [&]() {
        if (attrs.anySet()) return;
        Attributes b = parseAttributes();
        if (b.anySet()) attrs = std::move(b);
    };
    if (check(TokenType::KwImport)) return applyAttributes(single(parseImport()), attrs);
    if (check(TokenType::KwUsing)) return applyAttributes(single(parseUsingDecl()), attrs);
    // Must be read before parseDeriveLists consumes the keyword; the default case below needs it
    // to reject derive in front of a function or global.
    bool hasDerive = check(TokenType::KwDerive);
    std::vector<std::string> derives = parseDeriveLists();
    Access access = Access::Public;
    // Without a modifier the declaration stays Public.
    if (accessModifier(current().type, access)) advance();
    laterAttributes();
    if (match(TokenType::KwExtern)) return applyAttributes(single(parseExternFunction(access)), attrs);
    while (match(TokenType::KwCompiletime)) pendingCompiletime = true;
    laterAttributes();
    // "use" is recognised by its text, as it is no keyword. The test comes after the prefixes, so
    // "public use" reaches it, but the access value is not passed on to the re-export.
    if (atIdent() && current().lexeme == "use") return applyAttributes(single(parseUsingDecl()), attrs);

    std::vector<DeclPtr> decls;
    switch (current().type) {
    case TokenType::KwClass:
    case TokenType::KwStruct:
    case TokenType::KwInterface:
    case TokenType::KwActor: {
        TokenType k = current().type;
        advance();
        const char* what = k == TokenType::KwInterface ? "nome da interface"
                           : k == TokenType::KwActor   ? "nome do actor"
                                                       : "nome da classe";
        const Token& name = expectIdentifier(what);
        // Classes, structs, interfaces and actors share one node type. The struct and interface
        // flags go in as arguments, while the actor flag, access and derives are set only once the
        // body has been read, so parseClassDecl cannot depend on them.
        auto c = parseClassDecl(k == TokenType::KwStruct, k == TokenType::KwInterface, name);
        c->isActor = k == TokenType::KwActor;
        c->access = access;
        c->derives = std::move(derives);
        decls.push_back(std::move(c));
        break;
    }
    case TokenType::KwEnum: {
        advance();
        auto e = parseEnumDecl(expectIdentifier("nome do enum"));
        e->access = access;
        e->derives = std::move(derives);
        decls.push_back(std::move(e));
        break;
    }
    case TokenType::KwReflect: decls.push_back(parseReflect()); break;
    case TokenType::KwSpecialize: decls.push_back(parseSpecialize()); break;
    default:
        if (hasDerive) error(current(), "'derive' exige uma declaração de enum ou tipo");
        // Whatever matched no keyword above ends here, so this call also has to report input that
        // starts no declaration.
        decls = parseFreeFunctionOrGlobal(access);
        break;
    }
    return applyAttributes(std::move(decls), attrs);
}

// A free function (async, static/inline, tuple-returning, typed or
// untyped) or, failing that, a global variable declaration.
std::vector<DeclPtr> Parser::parseFreeFunctionOrGlobal(Access access) {
    // Common exit of the function forms, entered with the name as the current token. An untyped
    // function gets Void as its type with hasType false, which keeps it distinguishable from one
    // declared void.
    auto function = [&](bool isStatic, bool isInline, bool hasType, Type type, bool isAsync) {
        const Token& name = expectIdentifier("nome da função");
        return single(parseFunctionDecl(access, isStatic, isInline, "", false, name, hasType,
                                        hasType ? std::move(type) : voidType(), false, isAsync));
    };
    // Meaningful only right after a type has been read: a name followed by "(" or by the "<" of
    // generic parameters means that type was a return type.
    auto nameThenCallOrGeneric = [&]() {
        TokenType n = peek(1).type;
        return atIdent() && (n == TokenType::LParen || n == TokenType::Less);
    };
    bool isStatic = false, isInline = false;
    if (match(TokenType::KwAsync)) {
        for (;;) {
            if (match(TokenType::KwStatic)) isStatic = true;
            else if (match(TokenType::KwInline)) isInline = true;
            else break;
        }
        // A function name may itself look like a type, so the type is read on trial. In "async T
        // f()" the name f and "(" follow T and the function is typed. In "async f()" no name
        // follows, so the position goes back and f is read as the name. After async a global
        // variable is never tried.
        if (isTypeStart()) {
            Mark start = mark();
            Type t = parseType();
            if (nameThenCallOrGeneric()) return function(isStatic, isInline, true, std::move(t), true);
            reset(start);
        }
        return function(isStatic, isInline, false, Type(), true);
    }
    if (check(TokenType::KwStatic) || check(TokenType::KwInline)) {
        for (;;) {
            if (match(TokenType::KwStatic)) isStatic = true;
            else if (match(TokenType::KwInline)) isInline = true;
            else break;
        }
        // The argument parseType() is evaluated before the lambda body runs, so the type is
        // consumed before the name is expected. There is no trial here: a token that can start a
        // type is taken as the return type.
        if (isTypeStart()) return function(isStatic, isInline, true, parseType(), false);
        return function(isStatic, isInline, false, Type(), false);
    }
    // A leading parenthesis counts as a tuple return type only if the parsed type really is a
    // Tuple and a name with "(" follows. Otherwise the position is restored and the cases below
    // see the same tokens again.
    if (check(TokenType::LParen)) {
        Mark start = mark();
        Type t = parseType();
        if (t.kind == TypeKind::Tuple && atIdent() && peek(1).type == TokenType::LParen)
            return function(false, false, true, std::move(t), false);
        reset(start);
    }
    if (isTypeStart()) {
        // Function and global variable both begin with a type and a name, and only the token after
        // the name separates them. For "T x = 1;" the "=" fails the test, and the reset lets
        // parseGlobalVarDecl read the declaration again from its type.
        Mark start = mark();
        Type t = parseType();
        if (nameThenCallOrGeneric()) return function(false, false, true, std::move(t), false);
        reset(start);
    } else if (atIdent() && peek(1).type == TokenType::LParen) {
        return function(false, false, false, Type(), false);
    }
    std::vector<DeclPtr> decls;
    // All variables of one declaration receive the same access.
    for (auto& v : parseGlobalVarDecl()) {
        v->access = access;
        decls.push_back(std::move(v));
    }
    return decls;
}

// extern := extern [string] [type] name signature      (no body)
DeclPtr Parser::parseExternFunction(Access access) {
    std::string lib;
    if (check(TokenType::StringLiteral)) {
        lib = current().lexeme;
        advance();
    }
    bool hasType = false;
    // Stays Void with hasType false unless the trial below finds a type followed by a function
    // name.
    Type type = voidType();
    if (isTypeStart()) {
        // Same trial as for free functions: if no name with "(" or "<" follows, the tokens read as
        // a type were the function name, and the reset gives them back.
        Mark start = mark();
        Type t = parseType();
        TokenType n = peek(1).type;
        if (atIdent() && (n == TokenType::LParen || n == TokenType::Less)) {
            hasType = true;
            type = std::move(t);
        } else {
            reset(start);
        }
    }
    // The reference is used again after the signature has been read, to place the error about a
    // body at the name. It relies on tokens staying in place while parsing goes on.
    const Token& name = expectIdentifier("nome da função externa");
    auto f = parseFunctionDecl(access, false, false, "", false, name, hasType, std::move(type), true,
                               false);
    if (f->body) error(name, "função extern não pode ter corpo");
    f->isExtern = true;
    f->externLib = std::move(lib);
    return f;
}

// reflect := reflect dotted ";"
DeclPtr Parser::parseReflect() {
    // The keyword is dropped unchecked, as parseTopLevelDecl has already matched it. The line
    // stored below is therefore that of the type name, not of the keyword.
    advance();
    auto r = std::make_unique<ReflectDecl>();
    r->line = current().line;
    r->typeName = parseDottedName("nome do tipo refletido", false);
    expect(TokenType::Semicolon, "';' após 'reflect <Tipo>'");
    return r;
}

// specialize := specialize type ";"
DeclPtr Parser::parseSpecialize() {
    // As in parseReflect, the caller has matched the keyword, and the stored line is that of the
    // type.
    advance();
    auto s = std::make_unique<SpecializeDecl>();
    s->line = current().line;
    s->type = parseType();
    expect(TokenType::Semicolon, "';' após 'specialize <Tipo>'");
    return s;
}

// import := import (string | dotted) [as name] ";"
std::unique_ptr<ImportDecl> Parser::parseImport() {
    auto d = std::make_unique<ImportDecl>();
    expect(TokenType::KwImport, "'import'");
    // A string fills path and sets isPath; a dotted name fills module. Only one of the two fields
    // is set, so readers must look at isPath first.
    if (check(TokenType::StringLiteral)) {
        d->isPath = true;
        d->path = current().lexeme;
        advance();
    } else {
        d->module = parseDottedName("nome do módulo", true);
    }
    if (match(TokenType::KwAs)) d->alias = expectIdentOrKeyword("nome do alias");
    expect(TokenType::Semicolon, "';' depois do import");
    return d;
}

// using := using name "=" type ";"   |   use dotted ";"  (re-export)
std::unique_ptr<UsingDecl> Parser::parseUsingDecl() {
    auto d = std::make_unique<UsingDecl>();
    // Remembers which form was entered before the first token is dropped. That token is not
    // checked, so callers must arrive on "using" or "use".
    bool isUsing = check(TokenType::KwUsing);
    advance();
    if (isUsing) {
        d->alias = expectIdentifier("nome do alias").lexeme;
        expect(TokenType::Assign, "'=' após o alias");
        d->target = parseType();
        expect(TokenType::Semicolon, "';' depois do 'using'");
        return d;
    }
    std::string name = parseDottedName("nome do tipo (reexportação)", false);
    size_t dot = name.rfind('.');
    // The name has been consumed by now, so the error points at its last token. An unqualified
    // name is refused because its alias would equal the target itself.
    if (dot == std::string::npos) error(previous(), "'public use' exige nome qualificado (Mod.Nome)");
    // Nothing is looked up here, so the target is recorded as Class whatever the name stands for.
    // For "a.b.C" the last dot is at index 3: the target name stays "a.b.C" and the alias becomes
    // "C".
    d->target.kind = TypeKind::Class;
    d->target.name = name;
    d->alias = name.substr(dot + 1);
    d->isReexport = true;
    expect(TokenType::Semicolon, "';' depois do 'use'");
    return d;
}

} // namespace zelk
