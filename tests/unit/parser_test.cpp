// Parser core: the syntax-error frame in two catalogs, the lookahead
// predicates, and the one nesting limit over every recursive production.
#include "parse_helpers.h"

#include "support/message_loader.h"

namespace zelk {
namespace {

using test::bare;
using test::parserFor;

// The message as it reads without its frame: compared with stripped errors, or put back inside a
// full frame where the position matters too. It names the limit, so it has to change along with
// it.
const char* const kNesting = "limite de profundidade de aninhamento excedido (máximo 256 níveis)";

// Builds the long inputs of the nesting tests; n = 0 gives an empty string.
std::string repeat(const std::string& s, size_t n) {
    std::string out;
    // Sizes the result once, so 20000 copies do not make the string grow again and again.
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

TEST(Parser, ErrorFrameEnglishAndPortuguese) {
    const std::string src = "import a.b\nx";
    EXPECT_EQ(test::programError(src),
              "main.zelk:2:2: syntax error: expected ';' depois do import (found 'x')");
    // The catalog is shared by the whole process, so the switch affects every later message, in
    // other tests too.
    messages().setLocale("ptbr");
    std::string pt = test::programError(src);
    // Put back before the comparison, since the other tests expect English text.
    messages().setLocale("en");
    EXPECT_EQ(pt, "main.zelk:2:2: erro de sintaxe: esperava ';' depois do import (encontrado 'x')");
}

TEST(Parser, ErrorCarriesTokenPosition) {
    try {
        parserFor("int f(\n  int a b").parseProgram();
        // Reached only if parsing returns normally; without it a parser that accepted this input
        // would pass the test.
        FAIL();
    } catch (const CompileError& e) {
        EXPECT_EQ(e.line, 2);
        // In "  int a b" the b stands at column 9, so the position just past it is 10.
        EXPECT_EQ(e.column, 10);
        EXPECT_EQ(e.message, "main.zelk:2:10: syntax error: expected ')' após parâmetros (found 'b')");
    }
    // A missing ";" at the end of the file reports at the end of input.
    EXPECT_EQ(test::programError("int x = 1"),
              "main.zelk:1:10: syntax error: expected ';' (found '')");
}

TEST(Parser, Cursor) {
    Parser p = parserFor("a b");
    // Looking far beyond the last token is allowed and answers end of file, so lookahead code
    // needs no bounds check.
    EXPECT_EQ(p.peek(1000).type, TokenType::EndOfFile);
    // A match that succeeds consumes its token, and one that fails leaves the cursor alone; that
    // is why the current token is b after the two calls.
    EXPECT_TRUE(p.match(TokenType::Identifier));
    EXPECT_FALSE(p.match(TokenType::Comma));
    EXPECT_EQ(p.current().lexeme, "b");
}

TEST(Parser, NamesPoolAndBase) {
    EXPECT_TRUE(parserFor("pool").atIdent());
    EXPECT_TRUE(parserFor("base").atIdent());
    EXPECT_TRUE(parserFor("base x").atIdent());
    // Before a dot, base is not a plain name, though alone or before another word it is one.
    EXPECT_FALSE(parserFor("base.x").atIdent());
    EXPECT_FALSE(parserFor("default").atIdent());
    // Uses pool as a function, a parameter, a variable and a value, because the word also opens a
    // declaration such as "pool Foo x;".
    auto prog = test::program("int pool(int pool) { int pool = pool; return pool; }");
    EXPECT_EQ(nodeCast<FunctionDecl>(prog->decls[0].get())->name, "pool");
}

TEST(Parser, Predicates) {
    struct {
        const char* src;
        bool typeStart;
        // Compared only in rows whose second token is "<"; elsewhere the value is a filler.
        bool genericDecl;
    } cases[] = {
        {"a < b > c", true, true},
        {"Map<K, List<V>> m", true, true},
        {"Box<double> d", true, true},
        {"func<void, double> f", true, true},
        {"a < b", true, false},
        {"Pair<int[], x> p", true, false},
        {"Foo<int<8>> f", true, true},
        {"T x", true, false},
        {"T[4] x", true, false},
        {"a[0] = 1", false, false},
        {"A.B.C x", true, false},
        {"A.B[2] x", true, false},
        {"A.B = 1", false, false},
        {"x = 1", false, false},
        {"pool x", false, false},
        {"int", true, false},
        {"mutex", true, false},
        {"var", false, false},
    };
    for (auto& c : cases) {
        Parser p = parserFor(c.src);
        // True here does not settle that a declaration follows: "a < b" starts like a type as
        // well, and the second predicate tells it apart from "a < b > c".
        EXPECT_EQ(p.isTypeStart(), c.typeStart) << c.src;
        // Still looks at the second token of the source, so the predicate above must not move the
        // cursor.
        if (p.peek(1).type == TokenType::Less) {
            EXPECT_EQ(p.identGenericDeclAhead(), c.genericDecl) << c.src;
        }
    }
}

// 256 guarded levels are accepted and the 257th is refused at the token
// where it began: here the expression inside the 256th parenthesis.
TEST(ParserNesting, LimitIsExact) {
    // The outermost expression is a level itself: 255 parentheses plus one make 256, and one more
    // pair makes 257. In the refused case x stands at column 257, reported as 258.
    EXPECT_EQ(test::exprError(repeat("(", 255) + "x" + repeat(")", 255)), "no error");
    EXPECT_EQ(test::exprError(repeat("(", 256) + "x" + repeat(")", 256)),
              "main.zelk:1:258: syntax error: " + std::string(kNesting) + " (found 'x')");
    // A block is two levels per nesting (block and statement).
    auto block = [](size_t n) {
        return test::errorOf(repeat("{", n) + repeat("}", n), [](Parser& p) { p.parseBlock(); });
    };
    // 128 blocks at two levels each use up the 256; the 129th goes over.
    EXPECT_EQ(block(128), "no error");
    EXPECT_EQ(bare(block(129)), kNesting);
    // A cast costs one level like a parenthesis, so 255 casts and the outer expression just fit.
    EXPECT_EQ(test::exprError(repeat("(int)", 255) + "x"), "no error");
    EXPECT_EQ(bare(test::exprError(repeat("(int)", 256) + "x")), kNesting);
}

// Every recursive production, and every loop that nests the tree apart from
// the flat operator chains, counts toward the one limit: very long inputs
// give the error, not a crash.
TEST(ParserNesting, EveryRecursionIsBounded) {
    // Far beyond the limit, so a production that forgot to count would recurse or nest 20000 deep.
    // Many rows never close their brackets, because the limit must strike before the end of input
    // is reached.
    const size_t n = 20000;
    struct {
        std::string src;
        // Each row names the production it starts from, so types, type parameters, statements and
        // whole programs are reached directly.
        std::function<void(Parser&)> entry;
    } cases[] = {
        {repeat("(int)", n) + "x", [](Parser& p) { p.parseExpression(); }},
        {repeat("(", n) + "x", [](Parser& p) { p.parseExpression(); }},
        {repeat("{", n), [](Parser& p) { p.parseExpression(); }},
        {repeat("a[", n), [](Parser& p) { p.parseExpression(); }},
        {repeat("f(", n), [](Parser& p) { p.parseExpression(); }},
        {repeat("() => ", n) + "x", [](Parser& p) { p.parseExpression(); }},
        {"x" + repeat(" = x", n), [](Parser& p) { p.parseExpression(); }},
        {"x" + repeat(" ? x : x", n), [](Parser& p) { p.parseExpression(); }},
        {"x" + repeat(" ?? x", n), [](Parser& p) { p.parseExpression(); }},
        {"x" + repeat(".y", n), [](Parser& p) { p.parseExpression(); }},
        {"x" + repeat("()", n), [](Parser& p) { p.parseExpression(); }},
        {"x" + repeat("[0]", n), [](Parser& p) { p.parseExpression(); }},
        {"x" + repeat("++", n), [](Parser& p) { p.parseExpression(); }},
        {"x" + repeat("? ", n), [](Parser& p) { p.parseExpression(); }},
        {"match (x) { " + repeat("Some(", n) + "v", [](Parser& p) { p.parseExpression(); }},
        {"match (x) { " + repeat("[", n) + "v", [](Parser& p) { p.parseExpression(); }},
        {"int" + repeat("[1]", n), [](Parser& p) { p.parseType(); }},
        {repeat("list<", n) + "int", [](Parser& p) { p.parseType(); }},
        {repeat("(", n) + "int", [](Parser& p) { p.parseType(); }},
        {"<T where: " + repeat("A<", n) + "B", [](Parser& p) { p.parseTypeParams(); }},
        {repeat("if (x) ", n) + "f();", [](Parser& p) { p.parseStatement(); }},
        {"if (x) f();" + repeat(" else if (x) f();", n), [](Parser& p) { p.parseStatement(); }},
        {repeat("[[a]] ", n) + repeat("{", n), [](Parser& p) { p.parseStatement(); }},
        {repeat("while (x) ", n) + "f();", [](Parser& p) { p.parseStatement(); }},
        {"void f() {" + repeat(" spawn {", n), [](Parser& p) { p.parseProgram(); }},
    };
    for (auto& c : cases) {
        std::string got = test::errorOf(c.src, c.entry);
        // The sources run to many thousands of characters, so a failure prints only the first 40.
        EXPECT_EQ(bare(got), kNesting) << c.src.substr(0, 40);
    }
}

// A flat chain of binary operators or of prefixes is ordinary code (a
// generated table, a long concatenation), not nesting: any length parses,
// into the tree the grammar gives, and frees without recursion.
TEST(ParserNesting, ChainsAreNotNesting) {
    const size_t n = 20000;
    const std::string chains[] = {
        "x" + repeat(" + x", n), "\"s\"" + repeat(" + \"s\"", n), "x == 0" + repeat(" || x == 1", n),
        "x" + repeat(" < x", n), repeat("-", n) + "x", repeat("- ", n) + "x", repeat("!", n) + "x",
        repeat("await ", n) + "x", "x" + repeat(" * -x", n) + repeat(" - !x", n),
    };
    for (const std::string& src : chains) EXPECT_EQ(test::exprError(src), "no error") << src.substr(0, 30);
    auto parse = [](const std::string& src) { return test::parseAll(src, [](Parser& p) { return p.parseExpression(); }); };
    ExprPtr sum = parse("a - b - c");
    auto* top = nodeCast<BinaryExpr>(sum.get());
    // Subtraction groups to the left: the right side of the top node is the lone c, and its left
    // side is the node for a - b.
    EXPECT_EQ(top->rhs->exprKind(), ExprKind::Ident);
    EXPECT_EQ(nodeCast<BinaryExpr>(top->lhs.get())->op, BinOp::Sub);
    ExprPtr neg = parse("- ! ~x");
    auto* outer = nodeCast<UnaryExpr>(neg.get());
    // Prefixes nest in reading order, the first written being the outermost: Neg holds Not, which
    // holds the last one.
    EXPECT_EQ(outer->op, UnaryOp::Neg);
    EXPECT_EQ(nodeCast<UnaryExpr>(outer->operand.get())->op, UnaryOp::Not);
    // Nesting inside a chain still counts.
    EXPECT_EQ(bare(test::exprError("x + " + repeat("(", 256) + "x" + repeat(")", 256))), kNesting);
}

// A long flat list stays flat: siblings do not nest.
TEST(ParserNesting, SiblingsAreNotLevels) {
    // A level has to be given back when its production ends. If it were not, a few hundred list
    // items, arguments, statements or functions would reach the limit.
    const size_t n = 20000;
    EXPECT_EQ(test::exprError("{" + repeat("x, ", n) + "x}"), "no error");
    EXPECT_EQ(test::exprError("f(" + repeat("x, ", n) + "x)"), "no error");
    EXPECT_EQ(test::errorOf("{" + repeat("x; ", n) + "}", [](Parser& p) { p.parseBlock(); }),
              "no error");
    EXPECT_EQ(test::programError(repeat("int f() { return 1 + 2 * 3; }\n", n)), "no error");
}

} // namespace
} // namespace zelk
