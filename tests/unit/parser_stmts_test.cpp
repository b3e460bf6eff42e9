// Statements, declarators, match expressions and patterns: each source form
// against its tree dump, and the syntax errors of each form.
#include "parse_helpers.h"

namespace zelk {
namespace {

using test::bare;
using test::stmt;
using test::stmtError;

// One row of a table: a source text and the text the parser must give for it. The same shape
// serves trees and errors, so the meaning of the second member depends on the test that holds the
// table. Both members point at string literals, which live for the whole run, so nothing here owns
// memory.
struct Case {
    // Lines are counted from 1 at the start of this text, so a "\n" inside it moves the numbers
    // expected in the dump.
    const char* src;
    // Compared as a whole string: a change of spacing or of node naming in the dump breaks rows
    // whose tree is still the same.
    const char* want;
};

// The number after "@" is a source line, printed on the outermost node and afterwards only on a
// node whose line differs from that of the node around it. These sources fit on one line, so "@1"
// appears once per dump: "{ { x; } }" gives (block@1 (block (expr x))), with no number on the
// inner block. A declaration with several names yields one decl holding one var for each name, and
// the qualifiers are repeated on each of them, as "const int x = 1, y;" shows.
TEST(ParserStmts, Forms) {
    // Many rows are near twins that separate declarations from expressions. "a < b;" is a
    // comparison, but "a < b > c;" declares c with type a<b>; "a[1][2] = 3;" assigns to an
    // element, but "Foo[2][3] g;" declares. In a type the first bracket is the outer one, so
    // Foo[2][3] is 2 arrays of 3, dumped array<array<Foo,3>,2>. In a switch the default arm is
    // dumped last wherever it was written, and statements ahead of the first case land in it. An
    // else belongs to the nearest if.
    const Case cases[] = {
        // expression statements and declarations
        {"x = 1;", "(expr@1 (= x 1))"},
        {"f();", "(expr@1 (call f))"},
        {"a[0] = 2;", "(expr@1 (= ([] a 0) 2))"},
        {"a.b = c;", "(expr@1 (= (. a b) c))"},
        {"a < b;", "(expr@1 (< a b))"},
        {"pool = 3;", "(expr@1 (= pool 3))"},
        {"int x = 1;", "(decl@1 (var int x = 1))"},
        {"Foo x;", "(decl@1 (var Foo x))"},
        {"Foo.Bar x;", "(decl@1 (var Foo.Bar x))"},
        {"int[2] a = {1, 2};", "(decl@1 (var array<int,2> a = (array 1 2)))"},
        {"Foo[2][3] g;", "(decl@1 (var array<array<Foo,3>,2> g))"},
        {"a[1][2] = 3;", "(expr@1 (= ([] ([] a 1) 2) 3))"},
        {"list<int> xs;", "(decl@1 (var list<int> xs))"},
        {"Map<K, V> m;", "(decl@1 (var Map<K,V> m))"},
        {"Foo<int> x;", "(decl@1 (var Foo<int> x))"},
        {"a < b > c;", "(decl@1 (var a<b> c))"},
        {"task<int> t = f();", "(decl@1 (var task<int> t = (call f)))"},
        {"int<64, wrap> x;", "(decl@1 (var int<64>!wrap x))"},
        {"var x = f();", "(decl@1 (var var x = (call f)))"},
        {"int a = 1, b;", "(decl@1 (var int a = 1) (var int b))"},
        {"var a = 1, b = 2;", "(decl@1 (var var a = 1) (var var b = 2))"},
        {"mutex m(1);", "(decl@1 (var mutex m(1)))"},
        {"barrier b;", "(decl@1 (var barrier b))"},
        {"atomic int x = 0;", "(decl@1 (var atomic int x = 0))"},
        {"stack int x;", "(decl@1 (var stack int x))"},
        {"heap Foo f;", "(decl@1 (var heap Foo f))"},
        {"arena Foo f;", "(decl@1 (var arena Foo f))"},
        {"shared int n;", "(decl@1 (var shared int n))"},
        {"threadlocal int n;", "(decl@1 (var threadlocal int n))"},
        {"pool Foo x;", "(decl@1 (var pool Foo x))"},
        {"const int x = 1, y;", "(decl@1 (var const int x = 1) (var const int y))"},
        {"readonly var r = 1;", "(decl@1 (var readonly var r = 1))"},
        {"volatile atomic int v;", "(decl@1 (var volatile atomic int v))"},
        {"var (a, b) = f();", "(destructure@1 a b (call f))"},
        // control
        {"if (a) if (b) c(); else d();", "(if@1 a (if b (expr (call c)) (expr (call d))))"},
        {"while (x) x--;", "(while@1 x (expr (post-- x)))"},
        {"do x++; while (x < 3);", "(do@1 (expr (post++ x)) (< x 3))"},
        {"for (;;) {}", "(for@1 _ _ _ (block))"},
        {"for (int i = 0, j = 9; i < j; i++) {}",
         "(for@1 (decl (var int i = 0) (var int j = 9)) (< i j) (post++ i) (block))"},
        {"for (i = 0; ; ) f();", "(for@1 (expr (= i 0)) _ _ (expr (call f)))"},
        {"for (var x = 0; x; ) {}", "(for@1 (decl (var var x = 0)) x _ (block))"},
        {"foreach (x in xs) {}", "(foreach@1 var x xs (block))"},
        {"foreach (var x in xs) {}", "(foreach@1 var x xs (block))"},
        {"foreach (Foo x in xs) {}", "(foreach@1 Foo x xs (block))"},
        {"parallel foreach (var x in xs) batch: 4 { }",
         "(parallel-foreach@1 batch:4 var x xs (block))"},
        {"switch (n) { case 1: a(); case 2: b(); default: c(); }",
         "(switch@1 n (case 1 (expr (call a))) (case 2 (expr (call b))) (default (expr (call c))))"},
        {"switch (n) { x(); case 1: y(); }",
         "(switch@1 n (case 1 (expr (call y))) (default (expr (call x))))"},
        {"switch (n) { default: a(); case 3: }", "(switch@1 n (case 3) (default (expr (call a))))"},
        {"break;", "(break@1)"},
        {"continue;", "(continue@1)"},
        {"return;", "(return@1)"},
        {"return x + 1;", "(return@1 (+ x 1))"},
        {"return (1, 2);", "(return@1 (tuple 1 2))"},
        {"return (x);", "(return@1 x)"},
        {"return (a) + b;", "(return@1 (+ a b))"},
        {"return (int) x;", "(return@1 (cast int x))"},
        {"throw e;", "(throw@1 e)"},
        {"panic(\"x\");", "(panic@1 \"x\")"},
        {"assert(a);", "(assert@1 a)"},
        {"try { } catch (Error e) { }", "(try@1 (block) catch Error e (block))"},
        {"lock (m) { x(); }", "(lock@1 m (block (expr (call x))))"},
        {"spawn { }", "(spawn@1 (block))"},
        {"spawn task { f(); }", "(spawn@1 (block (expr (call f))))"},
        {"parallel deterministic { a(); b(); }",
         "(parallel!deterministic@1 (expr (call a)) (expr (call b)))"},
        {"parallel { a(); }", "(parallel@1 (expr (call a)))"},
        {"{ }", "(block@1)"},
        {"{ { x; } }", "(block@1 (block (expr x)))"},
        {"[[suppress_deprecation]] f();", "(block!suppress@1 (expr (call f)))"},
        {"[[suppress_deprecation]] { f(); }", "(block!suppress@1 (expr (call f)))"},
        {"[[inline]] f();", "(expr@1 (call f))"},
        {"match (x) { _ => 1 }", "(expr@1 (match x (arm _ => 1)))"},
    };
    // EXPECT_EQ does not stop the test, so one run reports every row that differs. The source is
    // streamed because rows have no name of their own.
    for (const Case& c : cases) EXPECT_EQ(stmt(c.src), c.want) << c.src;
}

TEST(ParserStmts, Lines) {
    const Case cases[] = {
        {"if (a)\n  b();\nelse\n  c();", "(if@1 a (expr@2 (call b)) (expr@4 (call c)))"},
        {"{\n  int a = 1,\n    b;\n}", "(block@1 (decl@2 (var int a = 1) (var@3 int b)))"},
        {"return (\n1, 2);", "(return@1 (tuple@2 1 2))"},
        {"var (a,\nb) =\nf();", "(destructure@1 a b (call@3 f))"},
        {"match (x) {\n  1 => a,\n  _ => {\n b(); }\n}",
         "(expr@1 (match x (arm@2 1 => a) (arm@3 _ => {(expr@4 (call b))})))"},
        {"\n[[suppress_deprecation]]\nf();", "(block!suppress@3 (expr (call f)))"},
    };
    for (const Case& c : cases) EXPECT_EQ(stmt(c.src), c.want) << c.src;
}

// The word "expected" comes from the English message catalog and the rest of such a message is
// fixed text, which is why rows mix two languages. Rows without that word carry a complete message
// of their own. The expectations hold only while the English locale is active.
TEST(ParserStmts, Errors) {
    // The message shows which route the parser took. "int[] a" complains about the array size, so
    // it was read as a type, while "int 5;" fell through to an expression. The batch count has two
    // bounds, at least 1 and at most 2147483647; 4294967296 is 2 to the 32nd and would turn into 0
    // if cut to 32 bits, so it has to be refused by range. Without "parallel", the word batch is
    // no clause: it starts the loop body as an expression, and the colon then stands where ';' is
    // due.
    const Case cases[] = {
        {"int[] a = {1, 2};", "expected tamanho do array"},
        {"list < n;", "'>' esperado para fechar 'list<'"},
        {"int? x = null;", "expressão esperada"},
        {"mutex a(1), b(2);", "expected ';'"},
        {"mutex m(x);", "expected inteiro esperado em 'm(N)'"},
        {"mutex m(1;", "expected ')' esperado fechando o argumento de 'm'"},
        {"const x = 5;", "tipo ou 'var' esperado"},
        {"atomic var x = 0;", "'atomic' exige tipo explícito (não pode ser 'var')"},
        {"int x, 5;", "expected nome da variável"},
        {"int 5;", "expressão esperada"},
        {"volatile shared int v;", "expressão esperada"},
        {"var (a b) = f();", "expected ')' para fechar o destructuring"},
        {"var (a) f();", "expected '=' no destructuring"},
        {"parallel foreach (var x in xs) batch: 0 { }", "'batch: N' exige N >= 1"},
        {"parallel foreach (var x in xs) batch: 4294967296 { }",
         "valor fora do intervalo (máximo 2147483647)"},
        {"parallel foreach (var x in xs) batch 4 { }", "expected ':' após 'batch'"},
        {"parallel foreach (var x in xs) batch: x { }", "expected tamanho do batch (inteiro)"},
        {"foreach (var x in xs) batch: 4 { }", "expected ';'"},
        {"foreach (1 in xs) { }", "tipo ou 'var' esperado no foreach"},
        {"foreach (var 1 in xs) { }", "expected nome da variável do foreach"},
        {"foreach (var x of xs) { }", "expected 'in'"},
        {"switch (n) { case 'a': }", "expected valor do case"},
        {"switch (n) { case -1: }", "expected valor do case"},
        {"switch (n) { case 1 }", "expected ':'"},
        {"switch (n) { default }", "expected ':'"},
        {"switch (n) { ", "expected '}'"},
        {"return (int) ;", "expressão esperada"}, // a cast, then nothing to cast
        {"return (a, b;", "expected ')' para fechar a tupla"},
        {"return 1", "expected ';'"},
        {"{ match (x) { _ => 1 }; }", "expressão esperada"},
        {";", "expressão esperada"},
        {"parallel { }", "'parallel { }' exige ao menos uma instrução"},
        {"try { }", "esperava 'catch (Tipo nome)' após o bloco try"},
        {"try { } catch Error e { }", "expected '(' após 'catch'"},
        {"try { } catch (Error pool) { }", "expected nome do parâmetro do catch"},
        {"try { } catch (Error e { }", "expected ')'"},
        {"{ try { } catch (Error e) { } catch (E f) { } }", "expressão esperada"},
        {"lock m { }", "expected '(' após 'lock'"},
        {"lock (m) x();", "expected '{'"},
        {"panic x;", "expected '(' após 'panic'"},
        {"assert x;", "expected '(' após 'assert'"},
        {"panic(x;", "expected ')'"},
        {"do x(); until (y);", "expected 'while'"},
        {"if x {}", "expected '('"},
        {"if (x {}", "expected ')'"},
        {"{ x();", "expected '}'"},
        {"break", "expected ';'"},
    };
    for (const Case& c : cases) {
        // Holds either the framed message, with position and found token, or the literal "no
        // error" when the source parsed.
        std::string got = stmtError(c.src);
        // Only a real message has a frame to strip. Keeping "no error" untouched makes a source
        // that wrongly parses show up as exactly that in the failure output.
        if (got != "no error") got = bare(got);
        EXPECT_EQ(got, c.want) << c.src;
    }
}

// Reads the node fields directly instead of through the dump, so a field the printer leaves out or
// derives from another is still checked.
TEST(ParserStmts, ForeachBatchAndSpawnNodes) {
    // The body "f(x);" follows the 7 with nothing between them: the batch clause ends after its
    // single integer, and the body need not be a block.
    auto s = test::parseAll("parallel foreach (int x in xs) batch: 7 f(x);",
                            [](Parser& p) { return p.parseStatement(); });
    // A plain pointer into the tree that s owns, so s has to outlive every use of f.
    auto* f = nodeCast<ForeachStmt>(s.get());
    EXPECT_TRUE(f->isParallel);
    EXPECT_EQ(f->batchSize, 7);
    // An explicit "int x" sets hasType and leaves isVar clear, and varType then carries the kind.
    EXPECT_TRUE(f->hasType);
    EXPECT_FALSE(f->isVar);
    EXPECT_EQ(f->varType.kind, TypeKind::Int);
    auto t = test::parseAll("try { } catch (Error e) { }", [](Parser& p) { return p.parseStatement(); });
    // The parser refuses a try without a catch, as the error table shows, so a parsed try with its
    // catch must have this flag set.
    EXPECT_TRUE(nodeCast<TryStmt>(t.get())->hasCatch);
    auto d = test::parseAll("var (a, b) = f();", [](Parser& p) { return p.parseStatement(); });
    auto* ds = nodeCast<StmtDestructure>(d.get());
    EXPECT_TRUE(ds->isVar);
    EXPECT_EQ(ds->nameLine, 1);
}

// These sources enter as expressions, not statements, so the dump starts at the match itself and
// has no expr node around it.
TEST(ParserPatterns, Forms) {
    // Arms may be separated by a comma, a semicolon or nothing, with the same tree. The "=>" may
    // be left out before a block body. In the dump "$" marks a name that binds a value: x prints
    // as $x, while None and dotted names print bare. Character bounds become their codes, so
    // 'a'..'z' is 97..122, and a range with equal ends such as 3..3 is accepted. In a list the
    // comma before the rest binding is optional and "..." reads like "..", and a trailing comma
    // changes nothing.
    const Case cases[] = {
        {"match (x) { 1 => a, 2..5 => b; _ => c }",
         "(match@1 x (arm 1 => a) (arm 2..5 => b) (arm _ => c))"},
        {"match (c) { 'a'..'z' => 1, -10..-1 => 2, 3..3 => 3 }",
         "(match@1 c (arm 97..122 => 1) (arm -10..-1 => 2) (arm 3..3 => 3))"},
        {"match (x) { n @ 1..9 when n != 5 => f(n) }",
         "(match@1 x (arm n@ 1..9 when (!= n 5) => (call f n)))"},
        {"match (x) { Some(v) => v, None => 0, Ok(x) { log(x); } Err(e) => { fail(e); } }",
         "(match@1 x (arm Some($v) => v) (arm None => 0) (arm Ok($x) => {(expr (call log x))}) "
         "(arm Err($e) => {(expr (call fail e))}))"},
        {"match (x) { Color.Red => 1 Shape.Circle(r) => r Point(x: 0, y: py) => py "
         "Point(0, py) => py }",
         "(match@1 x (arm Color.Red => 1) (arm Shape.Circle($r) => r) (arm Point(x:0 y:$py) => py) "
         "(arm Point(0 $py) => py))"},
        {"match (x) { [] => 0, [x] => 1, [x, ..rest] => 2, [x ..rest] => 3, [..all] => 4, "
         "[a, b,] => 5, [a, ...r] => 6 }",
         "(match@1 x (arm [] => 0) (arm [$x] => 1) (arm [$x ..rest] => 2) (arm [$x ..rest] => 3) "
         "(arm [..all] => 4) (arm [$a $b] => 5) (arm [$a ..r] => 6))"},
        {"match (x) { x.y(1) => 1 }", "(match@1 x (arm x.y(1) => 1))"},
        {"match (x) { }", "(match@1 x)"},
        {"match (x) { \"s\" => 1 }", "(match@1 x (arm \"s\" => 1))"},
        {"match (x) { -5 => 1 }", "(match@1 x (arm -5 => 1))"},
        {"match (x) { -Color.Red => 1 }", "(match@1 x (arm Color.Red => 1))"},
        {"match (x) { Some(Ok(a), b,) => 1 }", "(match@1 x (arm Some(Ok($a) $b) => 1))"},
        {"match (x) { P(a: 1,) => 1 }", "(match@1 x (arm P(a:1) => 1))"},
        {"match (x) { x => 1 }", "(match@1 x (arm $x => 1))"},
        {"match (x) { _ @ 1 => 2 }", "(match@1 x (arm _@ 1 => 2))"},
        {"match (x) { 1 { a(); } }", "(match@1 x (arm 1 => {(expr (call a))}))"},
    };
    for (const Case& c : cases) EXPECT_EQ(test::expr(c.src), c.want) << c.src;
}

TEST(ParserPatterns, Errors) {
    // What follows a name in parentheses picks the form: "P(a 1)" has no colon and fails as a
    // variant, "P(a: 1 b: 2)" has one and fails as a struct. The rest binding must close its list,
    // so after "..a" only ']' will do. After a block body a comma is not a separator: it is read
    // as the start of the next pattern and refused. Without "=>" the arm must open a block, hence
    // the complaint about '{' for a lone "1".
    const Case cases[] = {
        {"match (x) { 5..1 => 1 }", "faixa invertida no padrão do match"},
        {"match (x) { 1..x => 1 }", "'..' exige um literal inteiro"},
        {"match (x) { [..a, ..b] => 1 }", "expected ']' para fechar padrão de lista"},
        {"match (x) { -x => 1 }", "'-' antes de nome de binding inválido"},
        {"match (x) { -\"s\" => 1 }", "'-' antes de string inválido no padrão do match"},
        {"match (x) { -_ => 1 }", "'-' antes de '_' inválido"},
        {"match (x) { -[1] => 1 }", "'-' antes de '[' inválido"},
        {"match (x) { Some(-1) => 1 }",
         "padrão de match inválido (literal, '_', binding, variante, struct ou lista)"},
        {"match (x) { true => 1 }",
         "padrão de match inválido (literal, '_', binding, variante, struct ou lista)"},
        {"match (x) { Ok(x) { log(x); }, _ => 1 }",
         "padrão de match inválido (literal, '_', binding, variante, struct ou lista)"},
        {"match (x) { 1 => 2", "expected '}' para fechar match"},
        {"match (x) { 1 }", "expected '{'"},
        {"match x { }", "expected '(' após 'match'"},
        {"match (x { }", "expected ')' após o sujeito do match"},
        {"match (x) 1", "expected '{' para abrir match"},
        {"match (x) { [..1] => 1 }", "expected nome do binding '..resto'"},
        {"match (x) { [1 => 1 }", "expected ']' para fechar padrão de lista"},
        {"match (x) { Some(1 => 1 }", "expected ')' para fechar padrão de variante"},
        {"match (x) { A.1 => 1 }", "expected nome"},
        {"match (x) { P(a 1) => 1 }", "expected ')' para fechar padrão de variante"},
        {"match (x) { P(a: 1 b: 2) => 1 }", "expected ')' para fechar padrão de struct"},
    };
    // Each row here must fail, so the frame is stripped without looking for "no error" first.
    for (const Case& c : cases) EXPECT_EQ(bare(test::exprError(c.src)), c.want) << c.src;
}

} // namespace
} // namespace zelk
