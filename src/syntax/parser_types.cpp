// Parser: written types, storage policies, generic parameter lists with
// constraints and where clauses, and attribute lists. Gives unresolved,
// written Type values; class names are resolved by the analysis.
#include "syntax/parser.h"

#include "syntax/parser_guards.h"

namespace zelk {

namespace {

// Builds a bare written type. The default of 64 bits also lands on kinds for which no width is
// written, such as List or Class.
Type makeType(TypeKind kind, int32_t bits = 64) {
    Type t;
    t.kind = kind;
    t.bits = bits;
    return t;
}

// Moves a Type behind a TypeRef, the form in which one type holds another in elem or elem2.
TypeRef shared(Type t) { return makeTypeRef(std::move(t)); }

// Task, channel and function types leave a void element absent.
TypeRef unlessVoid(Type t) {
    // `task<void>` therefore has a null elem, so whoever reads a Task, Channel or Func has to test
    // elem before following it.
    return t.kind == TypeKind::Void ? nullptr : shared(std::move(t));
}

bool policyByName(const std::string& name, OverflowPolicy& out) {
    // `fixed` and `none` both give OverflowPolicy::None, so `int<32, none>` is afterwards the same
    // as `int<32>`. Spelling must match exactly, case included, and on a miss `out` keeps its old
    // value.
    static const struct {
        const char* name;
        OverflowPolicy policy;
    } table[] = {
        {"wrap", OverflowPolicy::Wrap},         {"checked", OverflowPolicy::Checked},
        {"saturate", OverflowPolicy::Saturate}, {"promote", OverflowPolicy::Promote},
        {"fixed", OverflowPolicy::None},        {"none", OverflowPolicy::None},
    };
    for (auto& row : table) {
        if (name == row.name) {
            out = row.policy;
            return true;
        }
    }
    return false;
}

// The kinds that may carry an overflow policy; floats are among them.
bool isNumericKind(TypeKind k) {
    return k == TypeKind::Int || k == TypeKind::UInt || k == TypeKind::Float;
}

// Wider than isNumericKind: bool, char and string accept a plain width but no policy. `bool<8>`
// passes, `bool<8, wrap>` does not.
bool acceptsBitWidth(TypeKind k) {
    return isNumericKind(k) || k == TypeKind::Bool || k == TypeKind::Char ||
           k == TypeKind::String;
}

// The operators that a `supports` constraint may name. The error text in parseConstraintName
// repeats this list, so the two must be changed together.
bool isSupportsOperator(TokenType t) {
    switch (t) {
    case TokenType::Plus:
    case TokenType::Minus:
    case TokenType::Star:
    case TokenType::Slash:
    case TokenType::Percent:
    case TokenType::EqualEqual:
    case TokenType::NotEqual:
    case TokenType::Less:
    case TokenType::Greater:
    case TokenType::LessEqual:
    case TokenType::GreaterEqual:
        return true;
    default:
        return false;
    }
}

bool inScope(const std::vector<std::string>& scope, const std::string& name) {
    for (auto& s : scope)
        if (s == name) return true;
    return false;
}

} // namespace

// Reads nothing from the token stream; the caller advances afterwards. The widths are defaults
// that parseBitWidth may replace: `int` starts as Int with 32 bits, and `int<8>` ends as Int with
// 8.
Type Parser::parsePrimitiveType(TokenType t) {
    switch (t) {
    case TokenType::KwInt: return makeType(TypeKind::Int, 32);
    case TokenType::KwFloat: return makeType(TypeKind::Float, 32);
    case TokenType::KwDouble: return makeType(TypeKind::Float, 64);
    case TokenType::KwBool: return makeType(TypeKind::Bool, 8);
    case TokenType::KwChar: return makeType(TypeKind::Char, 8);
    case TokenType::KwString: return makeType(TypeKind::String);
    case TokenType::KwPtr: return makeType(TypeKind::Ptr);
    case TokenType::KwU8: return makeType(TypeKind::UInt, 8);
    case TokenType::KwU16: return makeType(TypeKind::UInt, 16);
    case TokenType::KwU32: return makeType(TypeKind::UInt, 32);
    case TokenType::KwU64: return makeType(TypeKind::UInt, 64);
    case TokenType::KwVoid: return makeType(TypeKind::Void);
    // Reached by a token without a case, for instance a keyword newly placed between KwInt and
    // KwVoid. No value follows the call, so the branch depends on error() not returning.
    default: error(current(), "tipo primitivo inválido");
    }
}

StoragePolicy Parser::parseStoragePolicy() {
    StoragePolicy p;
    switch (current().type) {
    case TokenType::KwStack: p = StoragePolicy::Stack; break;
    case TokenType::KwHeap: p = StoragePolicy::Heap; break;
    case TokenType::KwArena: p = StoragePolicy::Arena; break;
    case TokenType::KwPool: p = StoragePolicy::Pool; break;
    case TokenType::KwShared: p = StoragePolicy::Shared; break;
    case TokenType::KwThreadlocal: p = StoragePolicy::ThreadLocal; break;
    // Leaves without advancing, since the token belongs to whatever comes next. The storage words
    // break out of the switch and share the advance below.
    default: return StoragePolicy::Auto;
    }
    advance();
    return p;
}

// type := keyword-type | "(" type {name} {"," type {name}} ")"
//       | builtin "<" types ">" | name {"." name} ["<" args ">"]
//       then ["<" N ["," policy] ">"] {"[" size "]"} ["?"]
Type Parser::parseType() {
    // Element types, tuple members and type arguments come back into this method, so the guard
    // counts how deeply a written type is nested.
    DepthGuard guard(*this, current());
    Type t;
    switch (current().type) {
    case TokenType::KwTask:
    case TokenType::KwChannel: {
        bool task = check(TokenType::KwTask);
        advance();
        expect(TokenType::Less, task ? "'<' após 'task'" : "'<' após 'channel'");
        Type e = parseType();
        closeGeneric(task ? "'>' esperado para fechar 'task<'" : "'>' esperado para fechar 'channel<'");
        t = makeType(task ? TypeKind::Task : TypeKind::Channel);
        t.elem = unlessVoid(std::move(e));
        break;
    }
    case TokenType::KwMutex: advance(); t = makeType(TypeKind::Mutex); break;
    case TokenType::KwSemaphore: advance(); t = makeType(TypeKind::Semaphore); break;
    case TokenType::KwEvent: advance(); t = makeType(TypeKind::Event); break;
    case TokenType::KwBarrier: advance(); t = makeType(TypeKind::Barrier); break;
    case TokenType::LParen: {
        // Element names are allowed and dropped; nothing is read after a
        // tuple type.
        advance();
        t = makeType(TypeKind::Tuple);
        for (;;) {
            // No second element is demanded: `(int)` yields a Tuple with one entry. An empty `()`
            // is refused, because a type must come first.
            t.elems.push_back(parseType());
            if (atIdent()) advance();
            if (!match(TokenType::Comma)) break;
        }
        expect(TokenType::RParen, "')' para fechar o tipo tupla");
        return t;
    }
    default:
        // Depends on the primitive keywords being consecutive in TokenType. Anything outside the
        // range is handed to parseNamedType, which also reports tokens that begin no type.
        if (current().type >= TokenType::KwInt && current().type <= TokenType::KwVoid) {
            t = parsePrimitiveType(current().type);
            advance();
        } else {
            t = parseNamedType();
        }
        break;
    }
    // The order of suffixes is fixed: width, then arrays, then "?". `int<16>[4]?` becomes Int with
    // 16 bits, then Array of 4, then Option around the array. A "[" after the "?" is not read
    // here.
    parseBitWidth(t);
    parseArraySuffixes(t);
    if (match(TokenType::Question)) {
        Type opt = makeType(TypeKind::Option);
        // The finished type moves into the option before `t` is assigned again. In the other order
        // the element would be lost.
        opt.elem = shared(std::move(t));
        t = std::move(opt);
    }
    return t;
}

// The built-in generic names (list, map, func, Option, Result) when a "<"
// follows, else a dotted class name, a type parameter in scope, and the
// generic arguments of a class.
Type Parser::parseNamedType() {
    if (!atIdent()) error(current(), "tipo esperado");
    const std::string& n = current().lexeme;
    // The built-in names are special only in front of "<". A lone `list` goes on as an ordinary
    // class name.
    if (peek(1).type == TokenType::Less) {
        if (n == "list") {
            advance();
            advance();
            Type t = makeType(TypeKind::List);
            t.elem = shared(parseType());
            closeGeneric("'>' esperado para fechar 'list<'");
            return t;
        }
        // Both forms take exactly two types, so they share the code: K or T goes to elem, V or E
        // to elem2. Only the kind and the messages differ.
        if (n == "map" || n == "Result" || n == "result") {
            bool isMap = n == "map";
            advance();
            advance();
            Type t = makeType(isMap ? TypeKind::Map : TypeKind::Result);
            t.elem = shared(parseType());
            expect(TokenType::Comma, isMap ? "',' entre os parâmetros de 'map<K, V>'"
                                           : "',' entre os parâmetros de 'Result<T, E>'");
            t.elem2 = shared(parseType());
            closeGeneric(isMap ? "'>' esperado para fechar 'map<'"
                               : "'>' esperado para fechar 'Result<'");
            return t;
        }
        if (n == "func") {
            advance();
            advance();
            Type t = makeType(TypeKind::Func);
            // The first type goes to elem and the rest to args, so `func<int, string, bool>` has
            // elem Int and two args. `func<void>` has a null elem and no args.
            t.elem = unlessVoid(parseType());
            while (match(TokenType::Comma)) t.args.push_back(parseType());
            closeGeneric("'>' esperado para fechar 'func<'");
            return t;
        }
        if (n == "Option" || n == "option") {
            advance();
            advance();
            Type t = makeType(TypeKind::Option);
            t.elem = shared(parseType());
            closeGeneric("'>' esperado para fechar 'Option<'");
            return t;
        }
    }
    Type t = makeType(TypeKind::Class);
    // A copy, because the dotted parts are appended to it: `a.b.C` is stored as one string with
    // its dots.
    std::string qualified = n;
    advance();
    while (match(TokenType::Dot)) {
        qualified += '.';
        qualified += expectIdentifier("nome do tipo").lexeme;
    }
    t.name = qualified;
    // Only an undotted name can be a type parameter. typeParamScope has to hold the parameters
    // before a type that uses them is parsed, or the name stays a Class.
    if (t.name.find('.') == std::string::npos && inScope(typeParamScope, t.name))
        t.kind = TypeKind::TypeParam;
    // A type parameter takes no arguments. The "<" in `T<8>` is left for parseBitWidth, which
    // rejects it because TypeParam is not a kind that accepts a width.
    if (t.kind == TypeKind::Class && match(TokenType::Less)) {
        t.args = parseTypeArgs();
        closeGeneric("'>' esperado para fechar 'Nome<'");
    }
    return t;
}

// type-args := type-arg {"," type-arg}; the "<" is already read. One list
// for every place that names a generic: a type, `new Name<...>(...)` and
// `F<...>(...)`.
std::vector<Type> Parser::parseTypeArgs() {
    std::vector<Type> args;
    // Needs at least one argument, so `Name<>` fails when parseType meets the ">". The closing
    // bracket is left to the caller.
    do args.push_back(parseTypeArg());
    while (match(TokenType::Comma));
    return args;
}

// type-arg := int-literal | type. A literal stands for a value parameter
// (`Buf<string, 3>`); the analyser matches it against the declaration.
Type Parser::parseTypeArg() {
    if (!check(TokenType::IntLiteral)) return parseType();
    Type lit = makeType(TypeKind::Literal);
    // The value travels in count, the field that holds the length of an Array, and it is read
    // before the advance moves past the literal.
    lit.count = int32Value(current());
    advance();
    return lit;
}

// "<" N ["," policy] ">": a bit width with an optional overflow policy.
void Parser::parseBitWidth(Type& t) {
    // With no "<" the type keeps the width it came with. Class arguments are already consumed by
    // parseNamedType, so a "<" seen here can only mean a width.
    if (!match(TokenType::Less)) return;
    if (!check(TokenType::IntLiteral))
        error(current(), "tamanho inteiro esperado em tipo parametrizado");
    // Kept in 64 bits until the range is checked below; narrowing first could turn an oversized
    // number into a valid one.
    int64_t n = current().intValue;
    OverflowPolicy policy = OverflowPolicy::None;
    if (peek(1).type == TokenType::Comma) {
        advance();
        advance();
        TokenType k = current().type;
        // Keywords that name types are let through to the table lookup so that `int<32, bool>` is
        // reported as an unknown policy, not as a missing name.
        bool typeWord = k == TokenType::KwTask || k == TokenType::KwChannel ||
                        (k >= TokenType::KwMutex && k <= TokenType::KwBarrier) ||
                        (k >= TokenType::KwInt && k <= TokenType::KwVoid);
        if (!atIdent() && !typeWord) error(current(), "nome da overflow policy esperado");
        if (!policyByName(current().lexeme, policy))
            error(current(), "overflow policy desconhecida '" + current().lexeme + "'");
        advance();
    } else {
        advance();
    }
    // A ">>" closes the width and an enclosing argument list: list<int<32>>.
    if (check(TokenType::ShiftRight)) splitShr();
    else expect(TokenType::Greater, "'>' para fechar tipo parametrizado");
    // Kind and range are checked only once the list is closed, and the errors are placed at this
    // token.
    const Token& close = previous();
    bool validBits = n >= 1 && n <= 8192;
    // The order decides which message appears when both checks fail: with a policy the kind is
    // tested first, without one the width. A written `none` takes the second path, so `bool<8,
    // none>` is accepted.
    if (policy != OverflowPolicy::None) {
        if (!isNumericKind(t.kind)) error(close, "overflow policy só se aplica a tipos numéricos");
        if (!validBits) error(close, "tamanho em bits inválido (deve ser entre 1 e 8192)");
    } else {
        if (!validBits) error(close, "tamanho em bits inválido (deve ser entre 1 e 8192)");
        if (!acceptsBitWidth(t.kind)) error(close, "tipo não aceita parâmetro de tamanho em bits");
    }
    // The cast cannot lose anything, since n lies between 1 and 8192 by now.
    t.bits = static_cast<int32_t>(n);
    t.overflow = policy;
}

// {"[" (N | valueParam) "]"}: the first suffix is the outermost dimension.
void Parser::parseArraySuffixes(Type& t) {
    // One suffix: either a positive count with an empty name, or count -1 with the name of a value
    // parameter. The Array type takes over both fields with the same meaning.
    struct Dim {
        int32_t count;
        std::string name;
    };
    std::vector<Dim> dims;
    // Suffixes are read in a loop and not by recursion, so the DepthGuard of parseType does not
    // count them. They still nest the resulting type one level each, hence a guard of their own.
    ChainGuard chain(*this);
    while (check(TokenType::LBracket)) {
        chain.step(current());
        advance();
        if (atIdent()) {
            const std::string& name = current().lexeme;
            if (!inScope(typeParamScope, name))
                error(current(), "tamanho de array deve ser literal inteiro ou parâmetro de valor ('" +
                                     name + "' não é parâmetro de tipo)");
            // The name is a reference into the current token, so it is copied into dims before the
            // parser advances.
            dims.push_back({-1, name});
            advance();
        } else {
            const Token& lit = expect(TokenType::IntLiteral, "tamanho do array");
            // Tested on the literal's own value before int32Value narrows it, so `[0]` is refused
            // here.
            if (lit.intValue < 1) error(lit, "tamanho do array deve ser positivo");
            dims.push_back({int32Value(lit), ""});
        }
        expect(TokenType::RBracket, "']' para fechar array");
    }
    // Wraps from the last suffix to the first. For `int[2][3]` the Int goes into Array 3, and that
    // into Array 2, giving two rows of three. With no suffix the loop does not run and `t` stays
    // as it was.
    for (size_t i = dims.size(); i-- > 0;) {
        Type a = makeType(TypeKind::Array);
        a.elem = shared(std::move(t));
        a.count = dims[i].count;
        a.sizeParam = std::move(dims[i].name);
        t = std::move(a);
    }
}

// type-params := "<" param {"," param} ">"
std::vector<TypeParam> Parser::parseTypeParams() {
    expect(TokenType::Less, "'<' para parâmetros de tipo");
    std::vector<TypeParam> params;
    // At least one parameter is required, so an empty `<>` fails on the missing name.
    params.push_back(parseTypeParam());
    while (match(TokenType::Comma)) params.push_back(parseTypeParam());
    closeGeneric("'>' esperado para fechar parâmetros de tipo");
    return params;
}

// param := [const] [numeric-type] [out | in] name [where ":" constraint {"," constraint}]
TypeParam Parser::parseTypeParam() {
    TypeParam tp;
    // `const` is accepted and leaves no trace. What makes a value parameter is the numeric keyword
    // below.
    match(TokenType::KwConst);
    if (isNumericTypeKeyword(current().type)) {
        // Only the fact is kept, not which keyword was written: `const int N` gives a value
        // parameter N, and its type int is dropped.
        tp.isValueParam = true;
        advance();
    }
    if (match(TokenType::KwOut)) {
        // 1 stands for `out` and 2 for `in`; with neither word the field keeps its default.
        tp.variance = 1;
    } else if (match(TokenType::KwIn)) {
        tp.variance = 2;
    }
    tp.name = expectIdentifier("nome do parâmetro de tipo").lexeme;
    // Commas after an inline `where` are taken as further constraints, not as the start of a new
    // parameter. `<T where: A, B>` gives T the constraints A and B, so a parameter constrained
    // this way is the last in its list.
    if (match(TokenType::KwWhere)) {
        expect(TokenType::Colon, "':' após o parâmetro em 'where'");
        tp.constraints.push_back(parseConstraintName());
        while (match(TokenType::Comma)) tp.constraints.push_back(parseConstraintName());
    }
    return tp;
}

// constraint := class | struct | new "(" ")" | supports op
//             | name {"." name} ["<" constraint {"," constraint} ">"]
std::string Parser::parseConstraintName() {
    // Constraint arguments can hold constraints in turn, so this recursion needs a guard like the
    // one in parseType.
    DepthGuard guard(*this, current());
    if (check(TokenType::KwClass) || check(TokenType::KwStruct)) {
        std::string text = current().lexeme;
        advance();
        return text;
    }
    if (match(TokenType::KwNew)) {
        expect(TokenType::LParen, "'(' após 'new' em constraint");
        expect(TokenType::RParen, "')' em constraint 'new()'");
        // Constraints are kept as text in one fixed spelling, so `new ( )` and `new()` give the
        // same string. Code that compares constraints depends on this form.
        return "new()";
    }
    if (atIdent() && current().lexeme == "supports") {
        advance();
        if (!isSupportsOperator(current().type))
            error(current(), "operador esperado após 'supports' em constraint "
                             "(+, -, *, /, %, ==, !=, <, >, <=, >=)");
        // Exactly one space separates the word from the operator, however the source was spaced:
        // `supports   +` becomes "supports +".
        std::string text = "supports " + current().lexeme;
        advance();
        return text;
    }
    std::string text = expectIdentifier("constraint").lexeme;
    while (match(TokenType::Dot)) {
        text += '.';
        text += expectIdentifier("nome").lexeme;
    }
    if (match(TokenType::Less)) {
        text += '<';
        text += parseConstraintName();
        while (match(TokenType::Comma)) {
            // The separator is normalised too: `Pair<A,B>` is stored as "Pair<A, B>".
            text += ", ";
            text += parseConstraintName();
        }
        // In `A<B<C>>` the last two brackets arrive as one ">>" token. The inner call splits it
        // and uses one half, and the other half closes the outer list.
        if (check(TokenType::ShiftRight))
            splitShr();
        else
            expect(TokenType::Greater, "'>' para fechar argumentos de tipo da constraint");
        text += '>';
    }
    return text;
}

// where-clause := name ":" constraint {"," constraint}   (after `where`)
void Parser::parseWhereClause(std::vector<TypeParam>& params) {
    std::string name = expectIdentifier("nome do parâmetro de tipo").lexeme;
    expect(TokenType::Colon, "':' após o parâmetro em 'where'");
    std::vector<std::string> constraints;
    // The constraints are read in full before the name is looked up, so a syntax error in them is
    // reported ahead of an undeclared parameter.
    constraints.push_back(parseConstraintName());
    while (match(TokenType::Comma)) constraints.push_back(parseConstraintName());
    for (auto& tp : params) {
        if (tp.name == name) {
            // Appends, so constraints given inline at the parameter, or by an earlier clause for
            // the same name, are kept and come first.
            for (auto& c : constraints) tp.constraints.push_back(std::move(c));
            return;
        }
    }
    // Placed at the last token read, because the parser has already moved past the name.
    error(previous(), "parâmetro de tipo '" + name + "' não declarado");
}

// attributes := {"[" "[" [entry {"," entry} [","]] "]" "]"}
// entry := name ["(" [string | token] ")"]
Attributes Parser::parseAttributes() {
    Attributes a;
    // Both brackets are tested before either is consumed, so a single "[" is left alone. Several
    // groups, `[[inline]] [[packed]]`, add up in the same result.
    while (check(TokenType::LBracket) && peek(1).type == TokenType::LBracket) {
        advance();
        advance();
        // Testing for "]" at the top allows an empty `[[]]` and a trailing comma. The end of the
        // file also stops the loop, and the missing bracket is then reported below.
        while (!check(TokenType::RBracket) && !check(TokenType::EndOfFile)) {
            std::string name;
            if (atIdent()) {
                name = expectIdentifier("nome do atributo").lexeme;
            } else {
                // An attribute may be spelled like a keyword, so the text of any other token is
                // taken as the name.
                name = current().lexeme;
                advance();
            }
            std::string arg;
            if (match(TokenType::LParen)) {
                if (!check(TokenType::RParen)) {
                    // The argument is one token, taken by its text. A second token before the ")"
                    // is an error.
                    arg = current().lexeme;
                    advance();
                }
                expect(TokenType::RParen, "')' para fechar argumento do atributo");
            }
            // Only `deprecated` uses its argument; the other names ignore it. A name that matches
            // none of these is skipped silently. If `deprecated` appears twice, the later message
            // replaces the earlier one, even with an empty text.
            if (name == "deprecated") {
                a.deprecated = true;
                a.message = std::move(arg);
            } else if (name == "suppress_deprecation") {
                a.suppressDeprecation = true;
            } else if (name == "inline") {
                a.isInline = true;
            } else if (name == "noreturn") {
                a.noReturn = true;
            } else if (name == "packed") {
                a.packed = true;
            } else if (name == "no_gc") {
                a.noGc = true;
            }
            if (!match(TokenType::Comma)) break;
        }
        // The closing brackets are two separate tokens, so both have to be asked for.
        expect(TokenType::RBracket, "']' para fechar atributo");
        expect(TokenType::RBracket, "']' para fechar atributo");
    }
    return a;
}

} // namespace zelk
