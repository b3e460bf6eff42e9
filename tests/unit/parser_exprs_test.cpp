// Expressions and types: each source form against its tree dump.
#include "parse_helpers.h"

namespace zelk {
namespace {

using test::bare;
using test::expr;
using test::exprError;
using test::type;
using test::typeError;

// The tables below share this pair. want is a tree dump in the tests of valid input and an error
// message in the others.
struct Case {
    const char* src;
    const char* want;
};

// Where forms look alike, the dump shows the choice made: a named argument turns Point(x: 1, y: 2)
// into a construction, while id<int>(x) stays a call. A cast takes only the operand after it, so
// (int) a + b adds b to the cast a. A lambda with an expression body gets a block holding one
// return, so later code sees a single shape of body.
TEST(ParserExprs, Forms) {
    const Case cases[] = {
        // precedence and associativity
        {"a = b = c", "(=@1 a (= b c))"},
        {"a += b -= c", "(+=@1 a (-= b c))"},
        {"x *= 2", "(*=@1 x 2)"},
        {"x /= 2", "(/=@1 x 2)"},
        {"x %= 2", "(%=@1 x 2)"},
        {"a ? b : c ? d : e", "(?:@1 a b (?: c d e))"},
        {"a ?? b ?? c", "(??@1 a (?? b c))"},
        {"a - b - c", "(-@1 (- a b) c)"},
        {"a & b == c", "(&@1 a (== b c))"},
        {"a || b && c", "(||@1 a (&& b c))"},
        {"a | b ^ c & d", "(|@1 a (^ b (& c d)))"},
        {"a != b < c", "(!=@1 a (< b c))"},
        {"a <= b >= c > d", "(>@1 (>= (<= a b) c) d)"},
        {"a << b >> c + d", "(>>@1 (<< a b) (+ c d))"},
        {"a + b * c % d / e", "(+@1 a (/ (% (* b c) d) e))"},
        {"a ? b = 1 : c", "(?:@1 a (= b 1) c)"},
        // unary and postfix
        {"-x.y", "(-@1 (. x y))"},
        {"-5", "(-@1 5)"},
        {"!~x", "(!@1 (~ x))"},
        {"++x", "(pre++@1 x)"},
        {"--x", "(pre--@1 x)"},
        {"x++", "(post++@1 x)"},
        {"this.x--", "(post--@1 (. this x))"},
        {"await f()", "(await@1 (call f))"},
        {"a?.b?[c]", "(?[]@1 (?. a b) c)"},
        {"a[i][j]", "([]@1 ([] a i) j)"},
        {"a.class", "(.@1 a class)"},
        {"x ? -1 : 1", "(?:@1 x (- 1) 1)"},
        {"f()? + 1", "(+@1 (? (call f)) 1)"},
        {"f()?", "(?@1 (call f))"},
        // calls and construction
        {"f(ref a, out b, in c)", "(call@1 f a b c)"},
        {"f(a, b,)", "(call@1 f a b)"},
        {"f()()", "(call@1 (call f))"},
        {"id<int>(x)", "(call<int>@1 id x)"},
        {"f<list<list<int>>>(x)", "(call<list<list<int>>>@1 f x)"},
        {"a.b.M<int, T>()", "(call<int,T>@1 (. (. a b) M))"},
        {"a.b < c", "(<@1 (. a b) c)"},
        {"a.f<T>(x)", "(call<T>@1 (. a f) x)"},
        {"Point(x: 1, y: 2)", "(new@1 Point x:1 y:2)"},
        {"Box<int>(v: 1)", "(new@1 Box<int> v:1)"},
        {"new Foo.Bar<int>(1)", "(new@1 Foo.Bar<int> 1)"},
        {"new Foo(a: 1, 2)", "(new@1 Foo a:1 2)"},
        {"new int[10]", "(new@1 int[10])"},
        {"new int[n]", "(new@1 int[ n])"},
        {"new channel<int>(4)", "(new@1 channel<int> 4)"},
        {"new list<int>()", "(new@1 list<int>)"},
        {"base.m(1, 2)", "(call@1 (base. m) 1 2)"},
        {"base", "base@1"},
        {"pool", "pool@1"},
        // literals and constructors
        {"'a'", "'97@1"},
        {"1.5", "1.5f@1"},
        {"\"s\"", "\"s\"@1"},
        {"true", "true@1"},
        {"null", "null@1"},
        {"Some(1)", "(Some@1 1)"},
        {"Some()", "(Some@1)"},
        {"Ok", "(Ok@1)"},
        {"None", "(None@1)"},
        {"None(1)", "(call@1 (None) 1)"},
        {"Err(e) ?? 0", "(??@1 (Err e) 0)"},
        {"{1, 2,}", "(array@1 1 2)"},
        {"{}", "(array@1)"},
        {"spawn task { x = 1; }", "(spawn@1 (block (expr (= x 1))))"},
        // parentheses, casts, lambdas
        {"(int) a + b", "(+@1 (cast int a) b)"},
        {"(list<int>) -a", "(cast@1 list<int> (- a))"},
        {"(a < b)", "(<@1 a b)"},
        {"(a < b >> c)", "(<@1 a (>> b c))"},
        {"(List<int>(5))", "(call<int>@1 List 5)"},
        {"(x)", "x@1"},
        {"() => 1", "(lambda@1 () (block (return 1)))"},
        {"(x) => x", "(lambda@1 (x) (block (return x)))"},
        {"(int x, y) => x + y", "(lambda@1 (int:x y) (block (return (+ x y))))"},
        {"(Map<K, V> m) => m", "(lambda@1 (Map<K,V>:m) (block (return m)))"},
        {"(Map<K, List<V>> m) => m", "(lambda@1 (Map<K,List<V>>:m) (block (return m)))"},
        {"(a) => { return a; }", "(lambda@1 (a) (block (return a)))"},
    };
    for (const Case& c : cases) EXPECT_EQ(expr(c.src), c.want) << c.src;
}

// Nodes take the line of their first token; binary, assignment,
// conditional, coalesce, call, member and index nodes that of their left
// operand or receiver; a postfix "?" that of the token after it.
TEST(ParserExprs, Lines) {
    const Case cases[] = {
        {"a\n+\nb", "(+@1 a b@3)"},
        {"a\n=\nb", "(=@1 a b@3)"},
        {"a ?\nb :\nc", "(?:@1 a b@2 c@3)"},
        {"f\n(\nx)", "(call@1 f x@3)"},
        {"a\n.b\n[i]", "([]@1 (. a b) i@3)"},
        {"\n-\nx", "(-@2 x@3)"},
        {"x\n++", "(post++@2 x@1)"},
        {"f()?\n;", "(?@2 (call@1 f))"},
        {"(\nx\n) => x", "(lambda@1 (x@2) (block@3 (return x)))"},
        {"\nbase.m(\n1)", "(call@2 (base. m) 1@3)"},
        {"\nnew\nFoo(1)", "(new@2 Foo 1@3)"},
        {"\nthis", "this@2"},
        {"\nnull", "null@2"},
    };
    for (const Case& c : cases) {
        std::string src = c.src;
        std::string got;
        // A parse error is turned into the compared text, so a row that fails to parse shows up as
        // a mismatch with its source and the loop goes on to the next row.
        try {
            auto p = test::parserFor(src);
            // The tree exists only until the end of this statement, so it is dumped to a string
            // right here. parseExpression stops at the end of the expression and leaves a
            // following semicolon unread.
            got = dumpExpr(*p.parseExpression());
        } catch (const CompileError& e) {
            got = e.message;
        }
        EXPECT_EQ(got, c.want) << src;
    }
}

// A "?" before a minus starts a conditional, since x ? -1 : 1 has to work, so f()? - 1 asks for a
// colon although f()? + 1 is a postfix "?". The first argument decides whether a call without new
// takes named ones, so Point(1, y: 2) fails. A trailing comma is allowed in f(a, b,) but not in a
// base call.
TEST(ParserExprs, Errors) {
    const Case cases[] = {
        {"f()? - 1", "expected ':' no operador ternário"},
        {"a < b && c > (d)", "'>' esperado para fechar 'F<'"},
        {"f<T> x", "no error"}, // not a generic call: two comparisons
        {"Point(1, y: 2)", "expected ')'"},
        {"(ptr p) => p", "expressão esperada"},
        {"new ptr[4]", "expected nome da classe"},
        {"new int[-1]", "tamanho do array esperado (ex.: new int[1000])"},
        {"new int[4", "expected ']'"},
        {"new Foo<int", "'>' esperado para fechar 'new Nome<'"},
        {"new Foo", "expected '('"},
        {"base.x", "expected '(' após o método da base"},
        {"base.(", "expected nome do método da base"},
        {"base.m(1,)", "expressão esperada"},
        {"base.m(1", "expected ')' para fechar os argumentos"},
        {"a[1", "expected ']' após índice"},
        {"a?[1", "expected ']' esperado após índice em '?['"},
        {"a.", "expected nome do membro"},
        {"a?.1", "expected nome do membro após '?.'"},
        {"{1 2}", "expected '}' para fechar literal de array"},
        {"Some(1", "expected ')'"},
        {"(a", "expected ')'"},
        {"(x, y) => ", "expressão esperada"},
        {"(int x) x", "expressão esperada"},
        {")", "expressão esperada"},
    };
    for (const Case& c : cases) {
        std::string got = exprError(c.src);
        // A row that parses gives the plain text "no error", which must not go through bare
        // because it has no frame.
        if (got != "no error") got = bare(got);
        EXPECT_EQ(got, c.want) << c.src;
    }
}

// The generic-call test that fails scans no further than it must and
// never confuses a later comparison for a closing bracket.
TEST(ParserExprs, ComparisonBeforeParenthesisIsNoGenericCall) {
    // The type list after "<" can hold parentheses and commas itself, as in f<(int,
    // list<int>)>(y), so neither of them settles the question. In f(a < (1), b > (c)) the
    // parentheses hold a number, which is no type, and the text has to become two arguments that
    // are each a comparison.
    const Case cases[] = {
        {"if (a < b) { c = d > (e); }", "(if@1 (< a b) (block (expr (= c (> d e)))))"},
        {"if (a < b) c = d > (e);", "(if@1 (< a b) (expr (= c (> d e))))"},
        {"x = a < (b > (c));", "(expr@1 (= x (< a (> b c))))"},
        {"x = f<(int, list<int>)>(y);", "(expr@1 (= x (call<(int,list<int>)> f y)))"},
        {"x = f<int[4]>(y);", "(expr@1 (= x (call<array<int,4>> f y)))"},
        // what follows the "<" holds no types: a comparison after all
        {"x = f(a < (1), b > (c));", "(expr@1 (= x (call f (< a 1) (> b c))))"},
        {"x = f(a < -1, b > (c));", "(expr@1 (= x (call f (< a (- 1)) (> b c))))"},
        {"x = f(a < (b + 1), b > (c));", "(expr@1 (= x (call f (< a (+ b 1)) (> b c))))"},
    };
    for (const Case& c : cases) EXPECT_EQ(test::stmt(c.src), c.want) << c.src;
}

// A type parameter in scope is a type alone in parentheses: a cast, also
// right after a comparison's "<"; elsewhere `(T)` is a parenthesised name.
TEST(ParserExprs, CastToTypeParameter) {
    // The source is chosen so that a later ">" followed by a parenthesis could be mistaken for the
    // end of type arguments opened by the first "<". T is declared by f, so both (T) must come out
    // as casts, dumped with a dollar sign.
    auto p = test::program("bool f<T>(T a) { return (a < (T)5) || (a > (T)9); }");
    const auto* f = nodeCast<FunctionDecl>(p->decls.at(0).get());
    EXPECT_EQ(dumpStmt(*f->body), "(block@1 (return (|| (< a (cast $T 5)) (> a (cast $T 9)))))");
    // With no T in scope the parentheses hold a plain name, the expression ends there, and the 5
    // stands where the semicolon is expected.
    EXPECT_EQ(bare(test::stmtError("x = (T)5;")), "expected ';'");
}

TEST(ParserExprs, ErrorFrame) {
    // This pins the whole frame: file, line, column, kind, message and the token found. The source
    // has three characters, so its end is reported at column 4, and the end of input shows as an
    // empty token.
    EXPECT_EQ(exprError("a +"), "main.zelk:1:4: syntax error: expressão esperada (found '')");
    EXPECT_EQ(exprError("f(x y)"), "main.zelk:1:6: syntax error: expected ')' (found 'y')");
}

TEST(ParserTypes, Forms) {
    // The dump uses one spelling per type. A default width is dropped: int<32> prints as int, u64
    // as uint and double as float, while float prints as float<32>. The policies fixed and none
    // leave no mark. Integer arguments of a named type get a "#". Array sizes nest with the first
    // one outermost, so int[2][3] is two arrays of three, and a trailing "?" wraps everything
    // before it.
    const Case cases[] = {
        {"int", "int"},
        {"int<64>", "int<64>"},
        {"u16", "uint<16>"},
        {"u8", "uint<8>"},
        {"u64", "uint"},
        {"double", "float"},
        {"float", "float<32>"},
        {"bool", "bool"},
        {"char", "char"},
        {"string", "string"},
        {"ptr", "ptr"},
        {"void", "void"},
        {"int<64, wrap>", "int<64>!wrap"},
        {"float<32, checked>", "float<32>!checked"},
        {"int<32, saturate>", "int!saturate"},
        {"u8<8, promote>", "uint<8>!promote"},
        {"int<32, fixed>", "int"},
        {"int<32, none>", "int"},
        {"bool<1>", "bool<1>"},
        {"string<16>", "string<16>"},
        {"Foo<8>", "Foo<#8>"},
        {"Foo<int, 16>", "Foo<int,#16>"},
        {"int<8192>", "int<8192>"},
        {"list<int<32> >", "list<int>"},
        {"list<int<128>>", "list<int<128>>"},
        {"map<string, list<int<16>>>", "map<string,list<int<16>>>"},
        {"list<list<int>>", "list<list<int>>"},
        {"Map<K, List<V>>", "Map<K,List<V>>"},
        {"(int, string)", "(int,string)"},
        {"(int x, int y)", "(int,int)"},
        {"int[2][3]", "array<array<int,3>,2>"},
        {"int<16>[4]?", "option<array<int<16>,4>>"},
        {"task<void>", "task<>"},
        {"task<int>", "task<int>"},
        {"channel<void>", "channel<>"},
        {"channel<string>", "channel<string>"},
        {"func<void>", "func<()>"},
        {"func<int>", "func<int()>"},
        {"func<void, string>", "func<(string)>"},
        {"func<int, int, bool>", "func<int(int,bool)>"},
        {"option<int>", "option<int>"},
        {"Option<int>", "option<int>"},
        {"int?", "option<int>"},
        {"map<string, int>", "map<string,int>"},
        {"Result<int, string>", "result<int,string>"},
        {"result<int, E>", "result<int,E>"},
        {"List<int>", "List<int>"},
        {"A.B.C", "A.B.C"},
        {"list", "list"},
        {"mutex", "mutex"},
        {"semaphore", "semaphore"},
        {"event", "event"},
        {"barrier", "barrier"},
    };
    for (const Case& c : cases) EXPECT_EQ(type(c.src), c.want) << c.src;
}

TEST(ParserTypes, Errors) {
    // Widths run from 1 to 8192, both included: the test above accepts 8192, and 0 and 8193 fail
    // here, with or without a policy. The array size 4294967296 must be refused for its range; cut
    // down to 32 bits it would turn into 0.
    const Case cases[] = {
        {"bool<8, wrap>", "overflow policy só se aplica a tipos numéricos"},
        {"int<0>", "tamanho em bits inválido (deve ser entre 1 e 8192)"},
        {"int<8193>", "tamanho em bits inválido (deve ser entre 1 e 8192)"},
        {"int<0, wrap>", "tamanho em bits inválido (deve ser entre 1 e 8192)"},
        {"Foo<int><8>", "tipo não aceita parâmetro de tamanho em bits"},
        {"int<8, bogus>", "overflow policy desconhecida 'bogus'"},
        {"int<64, 5>", "nome da overflow policy esperado"},
        {"int<x>", "tamanho inteiro esperado em tipo parametrizado"},
        {"()", "tipo esperado"},
        {"(int", "expected ')' para fechar o tipo tupla"},
        {"int[0]", "tamanho do array deve ser positivo"},
        {"int[]", "expected tamanho do array"},
        {"int[2", "expected ']' para fechar array"},
        {"int[M]", "tamanho de array deve ser literal inteiro ou parâmetro de valor ('M' não é "
                   "parâmetro de tipo)"},
        {"int[4294967296]", "valor fora do intervalo (máximo 2147483647)"},
        {"task int", "expected '<' após 'task'"},
        {"channel", "expected '<' após 'channel'"},
        {"task<int", "'>' esperado para fechar 'task<'"},
        {"channel<int", "'>' esperado para fechar 'channel<'"},
        {"list<int", "'>' esperado para fechar 'list<'"},
        {"map<int>", "expected ',' entre os parâmetros de 'map<K, V>'"},
        {"map<int, int", "'>' esperado para fechar 'map<'"},
        {"func<int", "'>' esperado para fechar 'func<'"},
        {"option<int", "'>' esperado para fechar 'Option<'"},
        {"Result<int>", "expected ',' entre os parâmetros de 'Result<T, E>'"},
        {"Result<int, int", "'>' esperado para fechar 'Result<'"},
        {"Foo<int", "'>' esperado para fechar 'Nome<'"},
        {"A.", "expected nome do tipo"},
        {"1", "tipo esperado"},
    };
    for (const Case& c : cases) EXPECT_EQ(bare(typeError(c.src)), c.want) << c.src;
}

// Both halves of a split ">>" report the line and column of the ">>".
TEST(ParserTypes, SplitCloserKeepsPosition) {
    // parseType reads one type and stops, so the extra ">" after it is left unread and is no
    // error.
    EXPECT_EQ(typeError("list<list<int>> >"), "no error");
    EXPECT_EQ(typeError("map<int, list<int>>\n[2"),
              "main.zelk:2:3: syntax error: expected ']' para fechar array (found '')");
    // Raising an error at the current token reveals where the parser stands after the type. The
    // text is 15 characters long, so column 16 with an empty token proves that both halves of the
    // ">>" were used up.
    std::string e = test::errorOf("list<list<int>>", [](Parser& p) {
        p.parseType();
        p.error(p.current(), "x");
    });
    EXPECT_EQ(e, "main.zelk:1:16: syntax error: x (found '')");
    // With a third ">" the type ends at the same place, and the token left over is that bracket at
    // column 16.
    e = test::errorOf("list<list<int>>>", [](Parser& p) {
        p.parseType();
        p.error(p.current(), "x");
    });
    EXPECT_EQ(e, "main.zelk:1:16: syntax error: x (found '>')");
    // The ">>" starts at column 13. Its first half closes the list, and the second is what map
    // finds in place of a comma, reported at the same column 13.
    EXPECT_EQ(typeError("map<list<int>>"),
              "main.zelk:1:13: syntax error: expected ',' entre os parâmetros de 'map<K, V>' "
              "(found '>')");
}

// A type parameter in scope becomes a TypeParam and may size an array.
TEST(ParserTypes, TypeParametersInScope) {
    // T is a type parameter here and takes no width. An unknown name does accept a number: Foo<8>
    // in the Forms test is a type with an integer argument.
    EXPECT_EQ(bare(test::programError("class Box<T> { T<8> x; }")),
              "tipo não aceita parâmetro de tamanho em bits");
    auto p = test::program("class Box<T, int N> { T[N] items; A.T other; }");
    auto* c = nodeCast<ClassDecl>(p->decls[0].get());
    EXPECT_EQ(dumpType(c->fields[0]->type), "array<$T,N>");
    // An array sized by a value parameter has no number yet: count is -1 and sizeParam holds the
    // name. Code that uses count as a length must check for this first.
    EXPECT_EQ(c->fields[0]->type.count, -1);
    EXPECT_EQ(c->fields[0]->type.sizeParam, "N");
    // Only a name standing alone is looked up as a parameter. In A.T the last segment matches T,
    // but the dotted name stays a class name and gets no dollar sign.
    EXPECT_EQ(dumpType(c->fields[1]->type), "A.T");
}

} // namespace
} // namespace zelk
