/*
 * Runs small source snippets through test::analyseSource and compares the outcome with what the
 * semantic analysis should report: either an exact error text with its line, or acceptance. Most
 * tests are tables of function bodies, which runTable wraps in a prelude of shared declarations
 * and checks row by row, so a new rule usually needs just a new row. The last test instead reads
 * the analysed tree and checks the reachesEnd mark left on each function. Error texts are compared
 * whole, so rewording a message in the analysis means changing the rows here too.
 */
#include <gtest/gtest.h>

#include "semantic_util.h"

namespace zelk {
namespace {

// One table row. It holds plain pointers and owns nothing, so text built at run time must outlive
// the table that points to it.
struct Case {
    const char* body; // statements of a function `void F(...)` with the parameters below
    const char* error; // the message, or "" when accepted
    // Ignored when `error` is "", so accepted rows put 0 here.
    int line;          // counted from the first line of `body`
};

// A function around the bodies of a table, after a class Box and a few
// globals: its first four lines, and what closes it.
struct Prelude {
    // Must hold exactly kPreludeLines line breaks and end with one, leaving the function's brace
    // open, so that the body starts on a line of its own. Adding a global on an existing line is
    // harmless; adding a line shifts the expected number of every failing row.
    const char* text;
    // Starts with a line break, which keeps the closing brace off the body's last line, and closes
    // the brace that `text` left open.
    const char* close;
};

// Each body is checked inside `void F(out int r, Box b, int n, string s)`.
const Prelude kPrelude{"class Box { int v; }\n"
                       "int g; list<int> gl; map<int, int> gm; shared list<int> sl; threadlocal list<int> tl;\n"
                       "shared int sg;\n"
                       "void F(out int r, Box b, int n, string s) {\n",
                       "\n}\n"};
constexpr int kPreludeLines = 4;

// The same globals, each body inside an async function, beside an actor
// whose async method adds to a global list.
const Prelude kAsyncPrelude{"class Box { int v; }\n"
                            "int g; list<int> gl; map<int, int> gm; shared list<int> sl; threadlocal list<int> tl;\n"
                            "actor Keeper { async int Keep(int n) { gl.Add(n); return n; } }\n"
                            "async int F(Box b, int n) {\n",
                            "\n return 0;\n}\n"};

// Checks the rows in [begin, end) one at a time, each as a separate source, so nothing declared or
// reported in one row can affect another.
void runTable(const Case* begin, const Case* end, const Prelude& prelude = kPrelude) {
    for (const Case* c = begin; c != end; ++c) {
        const std::string src = std::string(prelude.text) + c->body + prelude.close;
        const std::string got = test::analyseSource(src).error;
        const std::string want = *c->error ? "main.zelk:" + std::to_string(kPreludeLines + c->line) +
                                                 ": semantic error: " + c->error
                                           : "";
        // EXPECT rather than ASSERT lets the remaining rows run after a mismatch. The body is
        // printed because the failure would otherwise point at this same line for every row.
        EXPECT_EQ(got, want) << c->body;
    }
}

// Covers where jumps may stand, the types that statements and declarations demand, and definite
// assignment of the out parameter `r`.
TEST(SemanticChecks, Statements) {
    const Case cases[] = {
        {"if (n) { }", "condição do if deve ser bool", 1},
        {"while (s) { }", "condição do while deve ser bool", 1},
        {"switch ('a') { default: }", "switch exige valor inteiro", 1},
        {"break;", "'break' fora de um laço ou 'switch'", 1},
        {"if (true) { continue; }", "'continue' fora de um laço", 1},
        {"while (true) { if (n > 1) { break; } continue; }", "", 0},
        {"switch (n) { case 1: break; default: break; }", "", 0},
        {"switch (n) { case 1: continue; default: }", "'continue' fora de um laço", 1},
        {"int[2] a = {1, 2};\nforeach (var x in a) { if (x > 1) { continue; } break; }", "", 0},
        {"lock (b) {\n while (true) { break; }\n}", "break/continue dentro de 'lock' não suportado (trap de deadlock)", 2},
        {"lock (b) {\n return;\n}", "return dentro de 'lock' não suportado (trap de deadlock)", 2},
        {"lock (n) { }", "lock exige uma referência de classe (objeto); tipos de valor não têm lock próprio", 1},
        {"spawn {\n return;\n}", "return dentro de 'spawn' não suportado no M2 (cada tarefa é uma função nova; use uma global)", 2},
        {"return 1;", "função sem retorno não pode retornar valor", 1},
        {"panic(1);", "panic exige uma mensagem string", 1},
        {"assert(n);", "assert exige condição bool", 1},
        {"try { throw 1; } catch (string e) { }", "'throw' com tipo incompatível com o 'catch' deste try", 1},
        {"try { throw \"x\"; } catch (string e) { throw 1; }", "", 0},
        {"var x;", "'var' exige inicializador", 1},
        {"map<int, int> m = null;", "map não possui inicializador (começa vazio)", 1},
        {"mutex m(2);", "'m' não aceita argumento (use sem argumento: somente semaphore e barrier recebem N)", 1},
        {"barrier w;", "barrier exige o número de participantes: barrier w(N) com N >= 1", 1},
        {"stack Box k = b;", "política 'stack' não se aplica a tipos classe (classes vivem na heap gerenciada pelo "
                             "GC; use 'struct' para alocação na stack)", 1},
        {"atomic char c = 'a';", "'atomic' é válido apenas para tipos inteiros (int, u8..u64, char)", 1},
        {"int[3] a = {1, 2};", "array espera 3 elemento(s), obteve 2", 1},
        {"int x = \"a\";", "tipo incompatível na inicialização de 'x'", 1},
        {"int[2] a = {1, 2};\nforeach (string x in a) { }", "tipo do item do foreach incompatível com a coleção", 2},
        {"int[2] a = {1, 2};\nforeach (var x in a) { int y = x; }", "", 0},
        {"r = 1;\nfor (int i = 0; i < n; i++) { r = i; }\nint y = r;", "", 0},
        {"do { r = 1; } while (false);\nint y = r;", "", 0},
        // A switch never adds to the assigned out parameters.
        {"switch (n) { case 1: r = 1; break; default: r = 2; }\nint y = r;",
         "leitura do parâmetro 'out' 'r' antes de atribuição definida (atribua 'r' antes de ler)", 2},
        {"switch (n) { case 1: r = 1; break; default: }\nint y = r;",
         "leitura do parâmetro 'out' 'r' antes de atribuição definida (atribua 'r' antes de ler)", 2},
        {"r = 0;\nr++;\nint y = r;", "", 0},
        {"r += 1;", "leitura do parâmetro 'out' 'r' antes de atribuição definida (atribua 'r' antes de ler)", 1},
        // A lambda's parameters are its own, whatever their position; the
        // function's out parameter read inside a lambda follows its rule.
        {"r = n;\nvar f = (int q) => q + r;\nr = f(2);", "", 0},
        {"var f = (int r) => r + 1;\nr = f(1);", "", 0},
        {"r = 1;\nvar f = (int q, Box c) => { q = q + c.v; return q; };\nr = f(r, b);", "", 0},
        {"var f = (int q) => q + r;\nr = 1;",
         "leitura do parâmetro 'out' 'r' antes de atribuição definida (atribua 'r' antes de ler)", 1},
        {"var f = () => { r = 1; };\nf();\nint y = r;",
         "leitura do parâmetro 'out' 'r' antes de atribuição definida (atribua 'r' antes de ler)", 3},
    };
    runTable(std::begin(cases), std::end(cases));
}

// Covers rules that depend on what happened earlier in the body or on which task runs the code:
// races on globals, captures by tasks, reads after a lock, moves, arena resets and null checks.
TEST(SemanticChecks, FlowAndTasks) {
    const Case cases[] = {
        {"spawn {\n g = 1;\n}", "THREAD RACE: escrita na global 'g' dentro de 'spawn'/'parallel' sem sincronização — "
                                "declare-a como 'shared g;' (ou 'threadlocal'/'atomic')", 2},
        {"parallel {\n sg = 1;\n g++;\n}", "THREAD RACE: escrita na global 'g' dentro de 'spawn'/'parallel' sem "
                                           "sincronização — declare-a como 'shared g;' (ou 'threadlocal'/'atomic')", 3},
        {"g = 1;", "", 0},
        {"spawn {\n int k = n;\n}", "", 0},
        {"spawn {\n int k = b.v;\n}", "NOT SENDABLE: 'b' (Box) é capturado por 'spawn' mas não pode atravessar "
                                      "threads com segurança — derive 'Sendable' na classe ou declare-a como 'shared'", 2},
        {"list<Box> xs;\nspawn {\n int k = xs.Length;\n}", "NOT SENDABLE: 'xs' (list<Box>) é capturado por 'spawn' "
                                                          "mas não pode atravessar threads com segurança — derive "
                                                          "'Sendable' na classe ou declare-a como 'shared'", 3},
        {"arena Box a = b;\nspawn {\n int k = a.v;\n}", "FRAME ESCAPE: 'a' tem política 'arena' (vida útil do frame da "
                                                       "função) e não pode ser capturada por 'spawn'/'parallel' — a "
                                                       "task pode rodar depois do retorno; use 'heap'/'shared'", 3},
        {"lock (b) { int k = b.v; }\nint j = b.v;",
         "LOCK TOCTOU: 'b' foi lido sob lock que já terminou — o valor pode ter mudado desde então; acesse dentro "
         "de um novo 'lock (b)' ou copie para um local dentro do bloco", 2},
        {"lock (b) { int k = b.v; }\nlock (b) { int j = b.v; }", "", 0},
        {"arena_reset();", "arena_reset(): nenhum local 'arena' declarado nesta função", 1},
        {"arena Box a = b;\narena_reset();\nint k = a.v;", "USE AFTER FREE: 'a' vivia em arena resetada por "
                                                          "arena_reset() — o bloco inteiro ficou inválido; declare "
                                                          "um novo objeto 'arena'", 3},
        {"heap Box x = b;\nheap Box y = b;\ny = x;\nint k = x.v;",
         "USE AFTER MOVE: 'x' teve sua posse transferida e não pode mais ser usada", 4},
        {"heap Box x = b;\nheap Box y = b;\ny = x;\nx = y;\nint k = x.v;", "", 0},
        {"string t = null;\nint k = t != null ? t.Length : 0;", "acesso a membro em tipo não-classe", 2},
        {"heap Box x = null;\nint k = x != null ? x.v : 0;", "", 0},
        {"heap Box x = null;\nint k = x == null ? 0 : x.v;\nint j = x.v;",
         "NULL DEREF: 'x' pode ser null aqui — cheque antes ('x != null'), use acesso condicional '?.' ou forneça "
         "um default com coalescência", 3},
        {"parallel {\n int a = 1;\n int c = a;\n}",
         "variável 'a' pertence a OUTRA parte do `parallel` (cada parte tem escopo próprio de tarefa; declare-a num "
         "bloco { } ou use uma variável global)", 3},
    };
    runTable(std::begin(cases), std::end(cases));
}

// Adding to or removing from a global's list or map where other tasks may
// run at once, outside a lock; reads, stores by index, and lists other
// than globals' stay accepted.
std::string collectionRace(const char* method, const char* global) {
    // The global's name goes in twice, once as the culprit and once in the suggested declaration.
    // The text must match the analysis exactly, accents and dash included.
    return std::string("THREAD RACE: '") + method + "' na global '" + global +
           "' dentro de 'spawn'/'parallel' sem 'lock' — envolva a chamada num 'lock (...) { }' ou "
           "declare-a como 'shared " + global + ";' (ou 'threadlocal')";
}

TEST(SemanticChecks, CollectionsInTasks) {
    // Named strings, not temporaries: the rows keep only their c_str() pointers, which must stay
    // valid until the last runTable call of this test.
    const std::string add = collectionRace("Add", "gl"), put = collectionRace("Put", "gm"),
                      remove = collectionRace("Remove", "gm"), clear = collectionRace("Clear", "gm");
    const Case cases[] = {
        {"spawn {\n gl.Add(n);\n}", add.c_str(), 2},
        {"task<int> t = spawn {\n int k = n;\n gl.Add(k);\n return k;\n};", add.c_str(), 3},
        {"parallel {\n gm.Put(1, 2);\n}", put.c_str(), 2},
        {"list<int> xs;\nparallel foreach (var x in xs) {\n gm.Remove(x);\n}", remove.c_str(), 3},
        {"spawn {\n var f = () => { gm.Clear(); };\n f();\n}", clear.c_str(), 2},
        // The lock must be inside the task: one around the spawn is not held
        // while it runs.
        {"lock (b) {\n spawn {\n gl.Add(n);\n }\n}", add.c_str(), 3},
        {"shared Box key = b;\nspawn {\n lock (key) { gl.Add(n); gm.Put(n, n); gm.Remove(n); gm.Clear(); }\n}", "", 0},
        {"spawn {\n int k = gm.Get(1) + gl.Length + gl[0];\n gl[0] = k;\n bool c = gm.Contains(k);\n}", "", 0},
        {"spawn {\n tl.Add(n);\n sl.Add(n);\n}", "", 0},
        {"list<int> xs;\nmap<int, int> m;\nspawn {\n xs.Add(n);\n m.Put(n, n);\n}", "", 0},
        {"gl.Add(n);\ngm.Clear();", "", 0},
    };
    runTable(std::begin(cases), std::end(cases));
    // An async function's own body is no task body of the rule: awaited
    // at once it runs beside nothing; a block it spawns is one.
    const Case async[] = {
        {"gl.Add(n);", "", 0},
        {"int k = n;\ngm.Remove(k);\ngm.Clear();", "", 0},
        {"lock (b) { gl.Add(n); }\nint k = gm.Get(n) + gl[0];", "", 0},
        {"spawn {\n gl.Add(n);\n}", add.c_str(), 2},
    };
    runTable(std::begin(async), std::end(async), kAsyncPrelude);
}

// Covers operand types, casts, indexing, name and member lookup, and the matching of arguments to
// parameters.
TEST(SemanticChecks, Expressions) {
    // The calls to F target the very function that encloses the body, so their arguments follow
    // its parameter list. Passing the unassigned `r` as the out argument is accepted, which shows
    // that it does not count as a read; the literal 1 in the same place is refused because it
    // cannot be assigned to.
    const Case cases[] = {
        {"string t = \"n=\" + n;", "", 0},
        {"string t = \"n=\" + b;", "concatenação aceita apenas int, uint, float, bool ou char ao lado de string (M5)", 1},
        {"bool k = s == n;", "tipos incompatíveis na comparação", 1},
        {"bool k = s < s;", "comparação exige números", 1},
        {"bool k = n && true;", "operador lógico exige bool", 1},
        {"int k = n << 1.5;", "deslocamento exige inteiros", 1},
        {"int k = -s;", "negação exige número", 1},
        {"int k = (n + 1)++;", "++/-- exige lvalue", 1},
        {"int k = true ? 1 : \"a\";", "tipos incompatíveis no ternário", 1},
        {"bool k = (bool)s;", "cast inválido entre estes tipos", 1},
        {"int k = (int)2.5;", "", 0},
        {"char c = s[0];", "", 0},
        {"int[2] a = {1, 2};\nint k = a[s];", "índice de array/lis deve ser inteiro", 2},
        {"int k = n[0];", "indexação exige um array ou list", 1},
        {"var a = {1, \"x\"};", "elementos do array literal com tipos incompatíveis", 1},
        {"int k = b.w;", "membro 'w' não existe em 'Box'", 1},
        {"int k = nope;", "símbolo desconhecido 'nope'", 1},
        {"n = \"x\";", "atribuição de tipo incompatível", 1},
        {"s += 1;", "atribuição composta exige números", 1},
        {"F(r, b, n, s);", "", 0},
        {"F(1, b, n, s);", "argumento 'out' precisa ser uma variável, campo ou elemento de array (lvalue)", 1},
        {"F(r, b, \"x\", s);", "argumento 3 incompatível com o parâmetro 'n' de 'F'", 1},
        {"Nope(1);", "função desconhecida 'Nope'", 1},
        {"b.Run();", "método 'Run' não encontrado em 'Box'", 1},
        {"Box k = new Box(1);", "'Box' não possui construtor com argumentos", 1},
        {"println(b);", "print de classe não implementado no M1", 1},
        {"println(\"x\", n);\ndouble k = sqrt(n);", "", 0},
    };
    runTable(std::begin(cases), std::end(cases));
}

// Whether the end of `int F(int n, bool c)` may be reached, which makes
// reaching it a run-time failure there: only then does the analysis mark it.
TEST(SemanticChecks, BodiesThatMayEnd) {
    struct EndCase {
        const char* body;
        // Expected value of FunctionDecl::reachesEnd, true when some path runs off the end of the
        // body without a return, throw or panic.
        bool reachesEnd;
    };
    // Literal conditions are taken into account: `if (true)` with a return never passes on, while
    // `if (c)` may. A `for` with no condition counts as endless, so only a break that belongs to
    // it makes the end reachable. A switch without a default can be skipped whole, hence true for
    // the single `case 1`. Code after a return stays unreachable, so the last row expects false
    // although its final statement is a declaration.
    const EndCase cases[] = {
        {"return n;", false},
        {"if (c) { return 1; }", true},
        {"if (c) { return 1; } else { return 2; }", false},
        {"if (true) { return 1; }", false},
        {"if (false) { return 1; }", true},
        {"throw \"x\";", false},
        {"panic(\"x\");", false},
        {"while (true) { if (c) { return 1; } }", false},
        {"while (true) { if (c) { continue; } return 1; }", false},
        {"while (true) { if (c) { break; } }", true},
        {"while (c) { return 1; }", true},
        {"for (;;) { n = n + 1; if (n > 9) { return n; } }", false},
        {"for (; true;) { if (c) { break; } }", true},
        {"do { return 1; } while (true);", false},
        {"do { if (c) { break; } } while (true);", true},
        // A break in a switch or an inner loop ends that one only.
        {"while (true) { switch (n) { case 1: break; default: return 2; } }", false},
        {"int[2] a = {1, 2};\nwhile (true) { foreach (var x in a) { break; } }", false},
        {"while (true) { while (c) { break; } if (n > 1) { break; } }", true},
        {"switch (n) { case 1: return 1; default: return 2; }", false},
        {"switch (n) { case 1: return 1; }", true},
        {"switch (n) { case 1: return 1; default: break; }", true},
        {"try { return 1; } catch (string e) { return 2; }", false},
        {"try { return 1; } catch (string e) { }", true},
        // The catch's break is seen although the try's body never ends.
        {"while (true) { try { return 1; } catch (string e) { break; } }", true},
        {"return n;\nint k = 1;", false},
    };
    for (const EndCase& c : cases) {
        // The function returns int, which is what makes its end worth marking. Line numbers play
        // no part here, so this wrapper need not follow kPreludeLines.
        const test::Analysed a = test::analyseSource(std::string("int F(int n, bool c) {\n") + c.body + "\n}\n");
        // ASSERT, because the tree is read next and its marks mean something only if the analysis
        // accepted the source. A failure here ends the whole test, not just this row.
        ASSERT_EQ(a.error, "") << c.body;
        // The cast is unchecked and relies on F being the sole declaration of the source. The
        // pointer is borrowed from `a`, so it must not outlive this iteration.
        const auto* f = static_cast<const FunctionDecl*>(a.program->decls.at(0).get());
        EXPECT_EQ(f->reachesEnd, c.reachesEnd) << c.body;
    }
    // No result, a constructor or Main: nothing is marked.
    const test::Analysed a = test::analyseSource("class K { int v; K() { } }\nvoid G(int n) { if (n > 0) { return; } }\n"
                                                 "int Main() { }\n");
    ASSERT_EQ(a.error, "");
    for (const DeclPtr& d : a.program->decls) {
        // Skips class K, whose node is not a FunctionDecl; G and Main are left. Main declares int
        // and has an empty body, yet must stay unmarked.
        if (d->declKind() == DeclKind::Function) {
            EXPECT_FALSE(static_cast<const FunctionDecl*>(d.get())->reachesEnd);
        }
    }
    // K is declared first in the source, hence index 0; moving it would make this unchecked cast
    // wrong.
    const auto* k = static_cast<const ClassDecl*>(a.program->decls.at(0).get());
    // The constructor is K's only method, so it is expected at index 0 of `methods`; `at` throws
    // if the list is empty.
    EXPECT_FALSE(k->methods.at(0)->reachesEnd);
}

} // namespace
} // namespace zelk
