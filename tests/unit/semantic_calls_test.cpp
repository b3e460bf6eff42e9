// Analyser tables for calls, built-ins, methods of built-in types, optional
// and result expressions, match, lambdas and creation: each body is checked
// inside one function whose parameters have every built-in family's type.
#include <gtest/gtest.h>

#include <thread>

#include "syntax/ast_dump.h"
#include "semantic_util.h"
#include "semantic/stdbuiltins.h"

namespace zelk {
namespace {

// The line is read only for rows with a message; in accepted rows its value has no effect. It
// counts from the body's own start, so a row stays right when the prelude grows, as long as
// kPreludeLines follows.
struct Case {
    const char* body;  // statements of F
    const char* error; // the message, or "" when accepted
    int line;          // counted from the first line of `body`
};

// Ends inside the open body of F, so a row's statements are simply appended and can use F's
// parameters. The order of the declarations matters as well: F is the eleventh, and
// SemanticCalls.Resolution reaches it as decls[10]. Box is reflected and Pt is not, which the
// metadata rows depend on, and Put has a default argument for the '?.' row.
const char* const kPrelude =
    "enum Color { Red, Green, Blue }\n"
    "enum Shape { Circle(float r), Rect(float w, float h), Empty }\n"
    "derive(Serializable) enum Level { Low, High }\n"
    "class Box { int v; string name; Box(int v) { this.v = v; } int Get() { return v; } "
    "string Name() { return name; } void Put(int x, int y = 0) { v = x; } }\n"
    "class Pt { int x; int y; Pt(int x, int y) { this.x = x; this.y = y; } }\n"
    "struct Cell { int k; }\n"
    "reflect Box;\n"
    "option<int> Half(int n) { return None; }\n"
    "(int, int) Two() { return (1, 2); }\n"
    "void Call(func<void, int> cb) { }\n"
    "void F(option<int> o, result<int, string> r, result<void, string> rv, list<int> xs, map<string, int> m, "
    "task<int> t, task<void> tv, channel<int> ch, Box b, string s, int n, float f, Color c, Shape sh, ptr p) {\n";
constexpr int kPreludeLines = 11;

// The line feed before the closing brace keeps that brace off the last line of the body.
std::string source(const char* body) { return std::string(kPrelude) + body + "\n}\n"; }

void runTable(const Case* begin, const Case* end) {
    for (const Case* c = begin; c != end; ++c) {
        const std::string got = test::analyseSource(source(c->body)).error;
        const std::string want = *c->error ? "main.zelk:" + std::to_string(kPreludeLines + c->line) +
                                                 ": semantic error: " + c->error
                                           : "";
        EXPECT_EQ(got, want) << c->body;
    }
}

TEST(SemanticBuiltins, Diagnostics) {
    // Some neighbouring rows mark a border: max takes u32 values while min refuses u64 ones, and a
    // list capacity may be a float but not a string. SizeOf wants the name of a type, which must
    // be known and reflected, so 3, Nope and Pt fail for three different reasons. HasField accepts
    // the unknown field "w", whereas FieldOffset reports it.
    const Case cases[] = {
        {"foo(1);", "função desconhecida 'foo'", 1},
        {"int k = abs(s);", "biblioteca padrão: nenhum overload de 'abs' aceita estes tipos de argumento", 1},
        {"u64 big = (u64)n;\nu64 k = min(big, (u64)1);", "'min' não aceita inteiros sem sinal de 64 bits", 2},
        {"u32 small = (u32)n;\nu32 k = max(small, (u32)1);", "", 1},
        {"var xs2 = list<int>(4, 5);", "list<T>(n) espera exatamente 1 argumento (capacidade)", 1},
        {"var xs2 = list<int>(s);", "argumento de list<T>(n) deve ser numérico", 1},
        {"var xs2 = list<int>(1.5);", "", 0},
        {"print(\n F(o, r, rv, xs, m, t, tv, ch, b, s, n, f, c, sh, p));", "print não aceita void", 2},
        {"println(sh);", "print de enum com dados não suportado; use match", 1},
        {"print();\nprintln();\nprintln(c, xs, Two());", "", 0},
        {"ptr q = addr_of(n, n);", "addr_of() espera exatamente 1 argumento", 1},
        {"ptr q = addr_of(1);", "argumento 'addr_of' precisa ser uma variável, campo ou elemento de array (lvalue)", 1},
        {"string k = toString(s);", "toString() de string é redundante (é string)", 1},
        {"string k = toString(b);", "toString() aceita apenas int, uint, float, bool ou char (M5)", 1},
        {"int<64> k = clock_ns(1);", "clock_ns() nao recebe argumentos", 1},
        {"double k = sqrt(s);", "sqrt exige número", 1},
        {"double k = sqrt(1, 2);", "sqrt(x) espera exatamente 1 argumento", 1},
        {"arena_reset(1);", "arena_reset() não recebe argumentos", 1},
        {"int k = SizeOf(3);", "SizeOf() espera o NOME do tipo (ex.: SizeOf(Player))", 1},
        {"int k = SizeOf(Nope);", "'Nope' não é classe/struct conhecida", 1},
        {"int k = SizeOf(Pt);", "'Pt' não está refletido — use 'reflect Pt;' para habilitar metadados", 1},
        {"int k = HasField(Box, 1);", "HasField() espera (Box, \"nomeDoCampo\")", 1},
        {"int k = FieldOffset(Box, \"w\");", "campo 'w' não existe em 'Box'", 1},
        {"int k = SizeOf(Box) + FieldCount(Box) + HasField(Box, \"w\") + FieldOffset(Box, \"name\");", "", 0},
        {"bool k = __zelk_str_eq(s);", "__zelk_str_eq() espera exatamente 2 strings", 1},
        {"int<64> k = __zelk_str_cmp(s,\n n);", "__zelk_str_cmp() só aceita strings", 2},
    };
    runTable(std::begin(cases), std::end(cases));
}

// Covers enum variants and the methods of lists, maps, options, results, tasks, channels and the
// synchronisation types. Argument counts and types have their own messages per method, so changing
// the wording of one affects its row here.
TEST(SemanticMethods, Diagnostics) {
    const Case cases[] = {
        {"Shape k = Color.Red(1);", "variante 'Red' não tem dados; use Color.Red sem parênteses", 1},
        {"Shape k = Shape.Rect(1.0);", "variante 'Rect' espera 2 argumento(s), veio 1", 1},
        {"Shape k = Shape.Circle(\n s);", "argumento 1 da variante 'Circle' incompatível com o payload", 2},
        {"var k = Color.FromInt(\n 1.5);", "'FromInt' exige argumento inteiro (índice da variante)", 2},
        {"var k = Color.Serialize();", "variante 'Serialize' não existe no enum 'Color'", 1},
        {"Level lv = Level.Low;\nint<64> k = lv.Serialize();", "", 0},
        {"xs.Add();", "list possui apenas 'Add(x)' como método", 1},
        {"xs.Add(s);", "tipo do argumento de Add incompatível com o elemento do list", 1},
        {"m.Put(s);", "map.Put exige 2 argumentos (chave, valor)", 1},
        {"m.Put(n, n);", "tipo da chave incompatível com o map", 1},
        {"m.Put(s, s);", "tipo do valor incompatível com o map", 1},
        {"int k = m.Get();", "map.Get exige 1 argumento (chave)", 1},
        {"m.Clear(1);", "map.Clear não aceita argumentos", 1},
        {"int k = m.Length();", "map não possui método 'Length' (use Put, Get, Contains, Remove, Clear, Length)", 1},
        {"int k = o.unwrap_or(\n s);", "tipo do valor padrão incompatível com o tipo da Option", 2},
        {"int k = o.get();", "Option possui apenas 'is_some()', 'is_none()', 'unwrap()' e 'unwrap_or(default)' como "
                             "métodos", 1},
        {"int k = rv.unwrap_or(1);", "unwrap_or não é suportado para Result<void, E>", 1},
        {"bool k = r.is_error(1);", "Result.is_err() não aceita argumentos", 1},
        {"int k = t.Wait(1);", "task.Wait() não aceita argumentos", 1},
        {"t.Stop();", "task possui apenas 'Wait()' e 'Cancel()' como métodos", 1},
        {"ch.Send(s);", "tipo do argumento de Send incompatível com o elemento do channel", 1},
        {"ch.Close();", "channel possui apenas 'Send(x)' e 'Receive()' como métodos", 1},
        {"mutex mu;\nmu.Lock(1);", "método de mutex não aceita argumentos", 2},
        {"event ev;\nev.Signal();", "event possui apenas 'Wait()', 'Set()' e 'Reset()' como métodos", 2},
        {"barrier w(2);\nw.Wait();\nsemaphore q(0);\nq.Signal();\nq.Wait();", "", 0},
        {"int k = s.Length();", "chamada de método em tipo não-classe", 1},
    };
    runTable(std::begin(cases), std::end(cases));
}

// None and Some take their type from the declaration they initialise, so "var" gives them nothing
// to work with and "int" gives them the wrong target. The postfix '?' needs a surrounding function
// that returns an option or a result; F returns void, so even o? is refused.
TEST(SemanticOptionals, Diagnostics) {
    const Case cases[] = {
        {"var k = n?.v;", "'?.' exige referência de classe (nullable); 'int' não é classe", 1},
        {"var k = b?.missing;", "'missing' não é campo de 'Box' (se for método, use '(..)')", 1},
        {"var k = b?.Get;", "'Get' não é campo de 'Box' (se for método, use '(..)')", 1},
        {"var k = n?.Get();", "'?.' exige referência de classe (nullable)", 1},
        {"var k = b?.Run();", "método 'Run' não encontrado em 'Box'", 1},
        {"b?.Put(1);", "métodos com parâmetros opcionais ainda não são suportados com '?.'", 1},
        {"var k = m?[s];", "'?[' exige array, list ou string", 1},
        {"var k = xs?[s];", "índice deve ser inteiro", 1},
        {"var k = None;", "'None' sem tipo esperado; declare o tipo (Option<T>)", 1},
        {"int k = None;", "'None' exige alvo Option<T>", 1},
        {"var k = Some(1);", "'Some(x)' sem tipo esperado; declare o tipo (Option<T>)", 1},
        {"option<string> k = Some(\n 1);", "payload de 'Some' incompatível com Option<T>", 2},
        {"int k = Ok(1);", "'Ok(x)' exige alvo Result<T, E>", 1},
        {"result<int, string> k = Err(\n 1);", "payload de 'Err' incompatível com Result<T, E>", 2},
        {"result<void, string> k = Ok(\n 1);", "'Ok' de Result<void, E> não recebe payload", 2},
        {"result<void, string> k = Err();", "'Err(x)' exige '(...)' com o payload", 1},
        {"result<void, string> k = Ok();", "", 0},
        {"int k = n?;", "'?' só se aplica a Option ou Result", 1},
        {"int k = o?;", "'?' exige função retornando Option ou Result", 1},
        {"string k = s ?? 1;", "lado direito do ?? deve ser compatível com o esquerdo", 1},
        {"int k = r ?? s;", "lado direito do ?? deve ser do tipo do valor do Result", 1},
        {"var k = rv ?? 0;", "operador ?? não é suportado para Result<void, E>", 1},
        {"int k = o ?? s;", "lado direito do ?? deve ser do tipo do valor da Option", 1},
        {"int k = 5 ??\n nope;", "símbolo desconhecido 'nope'", 2},
        {"int k = 5 ?? 1;", "lado esquerdo do ?? deve ser Option<T>, Result<T, E> ou referência nulável", 1},
    };
    runTable(std::begin(cases), std::end(cases));
}

// Covers which matches count as complete, which subjects can be matched and how arms combine. An
// enum must have its variants named or end in '_'; integers, strings and chars need the '_' arm.
TEST(SemanticMatch, Diagnostics) {
    // A guarded arm for Red does not make a later arm for Red a duplicate, but a second unguarded
    // one is reported at its own line, the third. For a list, "[]" and "[a, ..rest]" together
    // cover empty and non-empty values, while a fixed array of 3 is covered by one pattern with
    // three names. Arms of int and float may be mixed; int and string may not.
    const Case cases[] = {
        {"int k = match (c) { Color.Red => 1, Color.Green => 2 };",
         "match não exaustivo: variante 'Blue' não coberta (adicione '_')", 1},
        {"int k = match (c) { Color.Red => 1, Color.Green => 2, Color.Blue => 3 };", "", 0},
        {"int k = match (c) {\n Color.Red => 1,\n Color.Red => 2,\n _ => 3 };",
         "padrão duplicado no match (braço anterior sem guarda)", 3},
        {"int k = match (c) { Color.Red when n > 1 => 1, Color.Red => 2, _ => 3 };", "", 0},
        {"int k = match (n) { 1 => 1, 1 => 2, _ => 3 };", "", 0},
        {"int k = match (o) { Some(v) when v > 1 => v, None => 0 };", "", 0},
        {"int k = match (o) { Some(v) => v };", "match não exaustivo: 'None' não coberto (adicione '_')", 1},
        {"int k = match (r) { Ok(v) => v };", "match não exaustivo: 'Err' não coberto (adicione '_')", 1},
        {"int k = match (xs) { [a, ..rest] => a, [] => 0 };", "", 0},
        {"int k = match (xs) { [a, ..rest] => a };",
         "match sobre list exige '_'/'[..resto]' ou '[]' + braço '..resto'", 1},
        {"int[3] a = {1, 2, 3};\nint k = match (a) { [x, y, w] => x };", "", 0},
        {"int[3] a = {1, 2, 3};\nint k = match (a) { [x, y, w] when x > 0 => x };",
         "match sobre array exige um padrão do tamanho exato ou '_'", 2},
        {"int k = match (s) { \"a\" => 1 };", "match sobre string exige um padrao '_' final", 1},
        {"int k = match ('a') { 'a' => 1 };", "match sobre char exige um padrão '_' final", 1},
        {"Cell q = new Cell();\nint k = match (q) { Cell(k: 1) => 1 };", "match sobre inteiro exige um padrão '_' final", 2},
        {"int k = match (f) { _ => 1 };",
         "match exige sujeito inteiro, char, string, enum, Option, Result, struct, list ou array", 1},
        {"int k = match (b) { _ => 1 };",
         "match exige sujeito inteiro, char, string, enum, Option, Result, struct, list ou array", 1},
        {"float k = match (n) { 1 => 1, _ => 2.5 };", "", 0},
        {"int k = match (n) { 1 => 1,\n _ => s };", "tipos dos braços do match diferem", 2},
        {"match (n) { 1 => 1 _ => { } }", "braços do match misturam '=> expr' e bloco '{ ... }'", 1},
        {"match (n) { 1 => {\n return;\n} _ => { } }", "", 0},
        {"match (n) { x @ 1 when x > 0 => 1, _ => 0 }", "", 0},
        {"int k = match (n) { 1 when s => 1, _ => 0 };", "guarda 'when' deve ser bool", 1},
        {"int k = match (n) { 1 =>\n F(o, r, rv, xs, m, t, tv, ch, b, s, n, f, c, sh, p), _ => 0 };",
         "braço '=>' de match não pode ser void", 2},
    };
    runTable(std::begin(cases), std::end(cases));
}

// In func<...> the return type comes first and the parameters follow, so func<int, int, int> wants
// two parameters and func<string, int> wants a string back. Where such a context exists the lambda
// is checked against it; with "var" the return type comes from the body and parameters need their
// own types.
TEST(SemanticLambdas, Diagnostics) {
    // The operator '?' inside a lambda is judged by the lambda's own result: "return Some(v + 1)"
    // suits an option and "return v" does not. Returns of a nested lambda stay separate too, so h
    // yields an int although its inner lambda returns a string, and g(1) + h() is accepted. Break
    // does not reach a loop outside the lambda, and a lambda may name itself in its own body.
    const Case cases[] = {
        {"func<int, int, int> g = (int a) => a;", "lambda tem 1 parâmetro(s), o contexto espera 2", 1},
        {"func<int, int> g = (\n string a) => 1;", "parâmetro 'a' anotado como 'string' conflita com o contexto 'int'",
         2},
        {"func<int, int> g = (int a) => { int w = a; };", "corpo da lambda sem 'return' (contexto espera 'int')", 1},
        {"Call((int a) => { int w = a; });", "", 0},
        {"Call((int a) => a);", "argumento 1 incompatível com o parâmetro 'cb' de 'Call'", 1},
        {"func<string, int> g = (int a) => a;", "retorno da lambda ('int') incompatível com o contexto ('string')", 1},
        {"var g = (int a) => {\n if (a > 1) { return 1; }\n return \"x\";\n};",
         "'return' com tipo incompatível com o retorno já definido nesta lambda", 3},
        {"var g = (int a) => {\n return 1;\n return;\n};", "'return;' sem valor após 'return <valor>;' na lambda", 3},
        {"var g = (int a) => {\n return;\n return 1;\n};", "", 0},
        {"var g = (\n a) => 1;", "não foi possível inferir o tipo do parâmetro 'a'; anote-o: (int a) => ...", 2},
        {"int[2] a = {1, 2};\nvar g = () =>\n a[0];", "lambda não captura array local 'a' (env de 8 bytes/slot); use 'heap' ou global", 3},
        {"while (true) {\n var g = () => {\n break;\n };\n}",
         "break/continue dentro de lambda não atravessa a fronteira da função (a lambda é uma função nova)", 3},
        {"func<int, int> g = (int a) => a + n;\nint k = g(1) + g(\n s);", "argumento 1 incompatível: esperado 'int'", 3},
        {"func<int, int> g = (int a) => a;\nint k = g(1, 2);", "lambda espera 1 argumento(s), recebeu 2", 2},
        {"func<int, int> g = (int a) => g(a);", "", 0},
        {"func<option<int>, int> g = (int a) => None;", "", 0},
        {"var g = (option<int> q) => {\n int v = q?;\n return Some(v + 1);\n};\noption<int> k = g(o);", "", 0},
        {"var g = (option<int> q) => {\n int v = q?;\n return v;\n};",
         "'return' com tipo incompatível com o retorno já definido nesta lambda", 3},
        {"func<int, option<int>> g = (option<int> q) =>\n q?;", "'?' sobre Option exige função que retorna Option", 2},
        {"var g = (int a) => { return a; };\nvar h = () => { var i = (int w) => { return \"x\"; }; return 1; };\n"
         "int k = g(1) + h();", "", 0},
    };
    runTable(std::begin(cases), std::end(cases));
}

// Covers new with built-in types and construction of classes. Named arguments may come in any
// order, but they must name existing parameters, once each, and leave none of Pt's two open: Pt(x:
// 1) finds no constructor.
TEST(SemanticCreation, Diagnostics) {
    // A channel's capacity must be a positive literal, so neither 0 nor the variable n will do,
    // while leaving it out is allowed. Box cannot be an element because values cross threads and
    // the class does not derive Sendable. The arity message gives the smallest and largest count,
    // which are both 2 for Pt.
    const Case cases[] = {
        {"var k = new list<int>(1, 2);", "new list<T>(cap) aceita no máximo 1 argumento (a capacidade)", 1},
        {"new map<string, int>(1, 2);", "", 0},
        {"var k = new channel<int>();\nvar q = new channel<int>(8);", "", 0},
        {"var k = new channel<int>(0);", "capacidade do channel deve ser um literal inteiro > 0", 1},
        {"var k = new channel<int>(n);", "capacidade do channel deve ser um literal inteiro > 0", 1},
        {"var k = new channel<int>(1, 2);", "new channel<T>(cap) aceita no máximo 1 argumento (a capacidade)", 1},
        {"var k = new channel<Box>();", "CHANNEL SENDABLE: canal transporta 'Box' entre threads — use um tipo "
                                       "escalar/string ou derive 'Sendable' na declaração da classe", 1},
        {"Pt q = Pt(y: 2, x: 1);", "", 0},
        {"Pt q = Pt(x: 1, x: 2);", "argumento nomeado 'x' repetido em 'Pt'", 1},
        {"Pt q = Pt(x: 1, w: 2);", "parâmetro 'w' não existe no construtor de 'Pt'", 1},
        {"Pt q = Pt(x: 1);", "'Pt' não possui construtor para argumentos nomeados", 1},
        {"Pt q = Pt(x: \"a\", y: 2);", "argumento 1 incompatível com o parâmetro 'x' de 'Pt'", 1},
        {"Pt q = new Pt(1, 2, 3);", "construtor de 'Pt' não aceita 3 argumento(s) (aridades: 2 a 2)", 1},
        {"Box q = new Box(s);", "argumento 1 incompatível com o parâmetro 'v' de 'Box'", 1},
    };
    runTable(std::begin(cases), std::end(cases));
}

// The faults that earlier versions let through.
TEST(SemanticFaults, Mended) {
    // now_ms() yields int<64>, so it cannot initialise a plain int but fits an int<64>. mem_free
    // yields no value to store, and mutex_lock takes a pointer, not an integer or a string. Casts
    // go between numbers, chars, bools and enums, and from an integer to a pointer; strings and
    // class references take no part in casts to or from int.
    const Case cases[] = {
        {"var ys = list<int>(4);\nys.Add(1);", "", 0},
        {"b.Put(s);", "argumento 1 incompatível com o parâmetro 'x' de 'Put'", 1},
        {"int k = Half(s) ?? 0;", "argumento 1 incompatível com o parâmetro 'n' de 'Half'", 1},
        {"int k = now_ms();", "tipo incompatível na inicialização de 'k'", 1},
        {"int<64> k = now_ms() + now_us() + mem_peek_i64(p, 0) + atomic_load_i64(p) + atomic_add_i64(p, 1);", "", 0},
        {"int k = mem_free(p);", "tipo incompatível na inicialização de 'k'", 1},
        {"mutex_lock(5);", "biblioteca padrão: nenhum overload de 'mutex_lock' aceita estes tipos de argumento", 1},
        {"mutex_lock(s);", "biblioteca padrão: nenhum overload de 'mutex_lock' aceita estes tipos de argumento", 1},
        {"ptr q = mutex_new();\nmutex_lock(q);\nmem_free(mem_alloc(8));", "", 0},
        {"float k = 1.5 & 2;", "operador bit a bit exige inteiros", 1},
        {"int k = n ^ 3 | 4 & n;", "", 0},
        {"string k = (string)65;", "cast inválido entre estes tipos", 1},
        {"int k = (int)s;", "cast inválido entre estes tipos", 1},
        {"int k = (int)b;", "cast inválido entre estes tipos", 1},
        {"int k = (int)f + (int)'a' + (int)true + (int)c;\nchar d = (char)65;\nbool e = (bool)1;\nptr q = (ptr)n;", "", 0},
        {"break;", "'break' fora de um laço ou 'switch'", 1},
        {"continue;", "'continue' fora de um laço", 1},
        {"for (int i = 0; i < 3; i++) { do { continue; } while (false); }", "", 0},
    };
    runTable(std::begin(cases), std::end(cases));
}

// A base call's arguments follow the same rules as any method call's.
TEST(SemanticFaults, BaseCallArguments) {
    const char* const src =
        "class A { void Set(int x, out int y) { y = x; } }\n"
        "class B : A { void Run(string s) {\n int r = 0;\n base.Set(s, r);\n} void Go() {\n base.Set(1, 2);\n} }\n"
        "void Main() { }\n";
    EXPECT_EQ(test::analyseSource(src).error,
              "main.zelk:4: semantic error: argumento 1 incompatível com o parâmetro 'x' de 'Set'");
    const std::string fixed = std::string(src).replace(std::string(src).find("(s, r)"), 6, "(1, r)");
    EXPECT_EQ(test::analyseSource(fixed).error,
              "main.zelk:6: semantic error: argumento 'out' precisa ser uma variável, campo ou elemento de array "
              "(lvalue)");
}

// A call through `base.` of an instance method reads `this`: a lambda
// captures it, a task body and a static method refuse it as they refuse
// `this`; a static base method needs no `this`.
TEST(SemanticFaults, BaseCallsReadThis) {
    const std::string classes =
        "class A { int M() { return 1; } static int S() { return 2; } }\n"
        "class B : A {\n";
    struct BaseCase {
        const char* method;
        const char* error;
    };
    // In the second row the inner lambda needs "this", so the outer one has to capture it as well
    // in order to pass it on. The statement spawn, a parallel block and a spawn with a result are
    // separate rows because they are separate forms that must refuse it alike. The last row shows
    // the static method S called from both places where M is refused.
    const BaseCase cases[] = {
        {"int L() { func<int> f = () => base.M(); return f(); }", ""},
        {"int L() { func<int> f = () => { func<int> g = () => base.M(); return g(); }; return f(); }", ""},
        {"void T() { spawn { int k = base.M(); } }", "main.zelk:3: semantic error: 'spawn' não captura 'this' no M2"},
        {"void T() { parallel { { int k = base.M(); } } }",
         "main.zelk:3: semantic error: 'spawn' não captura 'this' no M2"},
        {"void T() { task<int> t = spawn { return base.M(); }; }",
         "main.zelk:3: semantic error: 'spawn' não captura 'this' no M2"},
        {"static int Q() { return base.M(); }", "main.zelk:3: semantic error: 'this' usado fora de método de instância"},
        {"static int Q() { return base.S(); }\nvoid T() { spawn { int k = base.S(); } }", ""},
    };
    for (const BaseCase& c : cases)
        EXPECT_EQ(test::analyseSource(classes + c.method + "\n}\nvoid Main() { }\n").error, c.error) << c.method;
}

// The first variable declaration of F's body, after analysis.
const VarDecl* firstLocal(const test::Analysed& a) {
    for (const DeclPtr& d : a.program->decls) {
        // The kind has to be tested before the static_cast, which checks nothing at run time. The
        // same holds for the statement below.
        if (d->declKind() != DeclKind::Function) continue;
        auto* f = static_cast<const FunctionDecl*>(d.get());
        if (f->name != "F") continue;
        // Looks at the top level of the body and not inside nested blocks. The returned pointer
        // belongs to the tree in the analysed program, so the caller has to keep that object alive
        // while using it.
        for (const StmtPtr& s : static_cast<const BlockStmt*>(f->body.get())->stmts)
            if (s->stmtKind() == StmtKind::VarDecl) return static_cast<const StmtVarDecl*>(s.get())->decls[0].get();
    }
    // Reached when there is no F or its body declares nothing at the top level.
    return nullptr;
}

// The type of `var k = EXPR;` as the analyser annotates it.
TEST(SemanticTypes, Annotated) {
    struct TypeCase {
        const char* expr;
        const char* type;
    };
    // Literals alone give int<0> or float<0>, while a declared int gives plain "int": compare 1 +
    // 2 with abs(n). Through '?.' an int member becomes option<int>, but a string member stays a
    // string. Overloads show in the result as well: min(1, 2.5) is a float. For functions the
    // return type is printed before the parameter list, and it is blank for a lambda that returns
    // nothing.
    const TypeCase cases[] = {
        {"1 + 2", "int<0>"},
        {"1 + 2.5", "float<0>"},
        {"\"n=\" + n", "string"},
        {"str_len(s)", "int"},
        {"min(1, 2.5)", "float"},
        {"format(\"%d\", true)", "string"},
        {"split(s, \",\")", "list<string>"},
        {"img_grayscale(xs)", "list<int>"},
        {"now_ms()", "int<64>"},
        {"now()", "int"},
        {"parse_int(s)", "int"},
        {"parseDate(s, s)", "int"},
        {"gc_freed() + gc_max_pause_ns() + gc_last_freed()", "int"},
        {"mem_peek_u32(p, 0)", "int"},
        {"abs(n)", "int"},
        {"abs(-5000000000)", "int<0>"},
        {"max((int<64>)n, n)", "int<64>"},
        {"min(n, (int<16, checked>)1)", "int"},
        {"random_int(0, (int<64>)n)", "int<64>"},
        {"clock_ns()", "int<64>"},
        {"mutex_new()", "ptr"},
        {"mem_peek_ptr(p, 0)", "ptr"},
        {"sqrt(2)", "float"},
        {"PI()", "float"},
        {"list<string>(3)", "list<string>"},
        {"SizeOf(Box)", "int"},
        {"b?.name", "string"},
        {"b?.v", "option<int>"},
        {"b?.Get()", "option<int>"},
        {"b?.Name()", "string"},
        {"s?[0]", "option<char>"},
        {"xs?[0]", "option<int>"},
        {"o ?? 0", "int"},
        {"r ?? 0", "int"},
        {"s ?? \"x\"", "string"},
        {"o.unwrap()", "int"},
        {"rv.unwrap()", "void"},
        {"r.unwrap_err()", "string"},
        {"m.Get(s)", "int"},
        {"m.Remove(s)", "bool"},
        {"t.Wait()", "int"},
        {"await t", "int"},
        {"ch.Receive()", "int"},
        {"Shape.Circle(1.0)", "enum main.Shape"},
        {"Color.FromInt(1)", "option<enum main.Color>"},
        {"Color.Red", "int<0>"},
        {"match (n) { 1 => 1, _ => 2.5 }", "float<0>"},
        {"(int a) => a + 1", "func<int(int)>"},
        {"() => { int w = 1; }", "func<()>"},
        {"new channel<string>(4)", "channel<string>"},
        {"spawn { return s; }", "task<string>"},
        {"(float)n", "float<32>"},
    };
    for (const TypeCase& c : cases) {
        const test::Analysed a = test::analyseSource(source((std::string("var k = ") + c.expr + ";").c_str()));
        // Fatal on purpose: after a failed analysis the annotation read below could not be relied
        // on.
        ASSERT_EQ(a.error, "") << c.expr;
        const VarDecl* k = firstLocal(a);
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(dumpType(k->type), c.type) << c.expr;
    }
}

// What the call check writes for the lowering.
TEST(SemanticCalls, Resolution) {
    // A format call with a float must select row 48 of the built-in table, the same row that
    // StdBuiltins.Overloads expects for a string and a float, and must store the matching symbol
    // on the call.
    const test::Analysed a = test::analyseSource(source("var k = format(\"%f\", 1.5);"));
    ASSERT_EQ(a.error, "");
    const auto* call = static_cast<const CallExpr*>(firstLocal(a)->init.get());
    EXPECT_EQ(call->builtinIndex, 48);
    EXPECT_EQ(call->builtinSymbol, "zelk_str_format_float");

    const test::Analysed l = test::analyseSource(source("var k = list<int>(4);"));
    ASSERT_EQ(l.error, "");
    const auto* lc = static_cast<const CallExpr*>(firstLocal(l)->init.get());
    // list<int>(4) reaches the analyser as a call with a type argument. The check marks it as a
    // list with a capacity, records int as the element type and empties the type arguments, so a
    // later reader has to use listElemType.
    EXPECT_TRUE(lc->isListWithCapacity);
    EXPECT_TRUE(lc->typeArgs.empty());
    EXPECT_EQ(dumpType(lc->listElemType), "int");

    const test::Analysed r = test::analyseSource(source("var k = HasField(Box, \"name\") + FieldOffset(Box, \"v\");"));
    ASSERT_EQ(r.error, "");
    // Both calls are replaced by constants during analysis: Box has a field "name", which gives 1,
    // and its first field "v" is expected at offset 8, not 0.
    const auto* sum = static_cast<const BinaryExpr*>(firstLocal(r)->init.get());
    EXPECT_TRUE(static_cast<const CallExpr*>(sum->lhs.get())->isFolded);
    EXPECT_EQ(static_cast<const CallExpr*>(sum->lhs.get())->foldedValue, 1);
    EXPECT_EQ(static_cast<const CallExpr*>(sum->rhs.get())->foldedValue, 8);

    const test::Analysed n = test::analyseSource(source("var k = Pt(y: 2, x: 1);"));
    ASSERT_EQ(n.error, "");
    // Written like a call, Pt(...) has become a NewExpr by now, and this cast depends on it. The
    // arguments are put into parameter order: from y: 2, x: 1 the first one is now the 1 for x,
    // and the names are reordered with them.
    const auto* ne = static_cast<const NewExpr*>(firstLocal(n)->init.get());
    ASSERT_EQ(ne->args.size(), 2u);
    EXPECT_EQ(static_cast<const IntLitExpr*>(ne->args[0].get())->value, 1);
    EXPECT_EQ(ne->argNames, (std::vector<std::string>{"x", "y"}));
    ASSERT_NE(ne->ctorDecl, nullptr);

    const test::Analysed lam = test::analyseSource(source("int w = 2;\nvar k = (int a) => a + w + n;"));
    ASSERT_EQ(lam.error, "");
    // firstLocal would return w here, so the lambda is fetched by position: F is decls[10] in the
    // prelude and k is the second statement of its body.
    const auto* body = static_cast<const BlockStmt*>(
        static_cast<const FunctionDecl*>(lam.program->decls[10].get())->body.get());
    const auto* le = static_cast<const LambdaExpr*>(
        static_cast<const StmtVarDecl*>(body->stmts[1].get())->decls[0]->init.get());
    // Captures are listed in the order of their use in the body, a local and a parameter of F
    // alike. The lambda's own parameter a is not among them.
    ASSERT_EQ(le->captures.size(), 2u);
    EXPECT_EQ(le->captures[0].name, "w");
    EXPECT_EQ(le->captures[1].name, "n");
    EXPECT_TRUE(le->returnTypeSet);
}

// A second check of the same call or lambda changes nothing.
TEST(SemanticChecks, CheckingTwiceIsANoOp) {
    // The small program is there to get an analyser that has already processed the prelude; the
    // expressions under test are parsed separately and handed to checkExpr directly.
    const test::Analysed a = test::analyseSource(source("var k = 0;"));
    ASSERT_EQ(a.error, "");
    Semantic& sem = *a.sem;
    auto parseExpr = [](const std::string& text) {
        std::unique_ptr<Program> p = Parser(Lexer("void G() { var x = " + text + "; }", "main.zelk").tokenize(),
                                            "main.zelk")
                                         .parseProgram();
        auto* f = static_cast<FunctionDecl*>(p->decls[0].get());
        auto* d = static_cast<StmtVarDecl*>(static_cast<BlockStmt*>(f->body.get())->stmts[0].get());
        // Returns the program together with the bare pointer because the expression lives inside
        // it. Moving the unique_ptr leaves the tree where it is, so the pointer stays good as long
        // as the caller holds the pair.
        return std::make_pair(std::move(p), d->decls[0]->init.get());
    };
    // Opens a scope for the checks made outside any function body; it is closed again at the end
    // of the test.
    sem.pushScope();
    auto [p1, list] = parseExpr("list<int>(4)");
    EXPECT_EQ(dumpType(sem.checkExpr(list, Type())), "list<int>");
    // The first check has already rewritten the call and emptied its type arguments, so the second
    // one has to recognise the finished state instead of reading the call as new.
    EXPECT_EQ(dumpType(sem.checkExpr(list, Type())), "list<int>");
    auto [p2, lambda] = parseExpr("() => { println(\"a\"); }");
    sem.checkExpr(lambda, Type());
    sem.checkExpr(lambda, Type());
    const auto* body = static_cast<const LambdaExpr*>(lambda)->body.get();
    const auto* print = static_cast<const CallExpr*>(static_cast<const ExprStmt*>(body->stmts[0].get())->expr.get());
    // println("a") is parsed with one argument and has two after checking. A third would mean that
    // the second check had extended the call again.
    EXPECT_EQ(print->args.size(), 2u);
    sem.popScope();
}

TEST(StdBuiltins, Table) {
    const std::vector<StdBuiltin>& t = stdBuiltinTable();
    // Calls store the row number as builtinIndex, so positions matter and not just contents. The
    // rows picked out below, with the last at 138, reveal a row that was inserted, removed or
    // moved in between.
    ASSERT_EQ(t.size(), 139u);
    EXPECT_STREQ(t[0].cname, "zelk_abs_i64");
    EXPECT_STREQ(t[13].name, "sqrt");
    EXPECT_STREQ(t[55].name, "zelk_gas_str");
    EXPECT_STREQ(t[56].cname, "zelk_gas_str");
    EXPECT_STREQ(t[100].name, "mutex_new");
    EXPECT_STREQ(t[138].name, "mem_zero");
    EXPECT_EQ(t[83].ret, SBType::Int64);
    EXPECT_EQ(t[80].ret, SBType::Void);
    // Rows sharing a symbol agree on their kinds, so a lookup by symbol
    // finds the same signature whichever row it meets.
    for (const StdBuiltin& row : t) {
        const int first = findStdBuiltinBySymbol(row.cname, row.params.size());
        // The lookup answers -1 when it finds nothing, and the result is used as an index on the
        // next line, so this check has to be fatal.
        ASSERT_GE(first, 0) << row.name;
        EXPECT_EQ(t[first].params, row.params) << row.name;
        EXPECT_EQ(t[first].ret, row.ret) << row.name;
    }
    EXPECT_EQ(findStdBuiltinBySymbol("zelk_str_char_at", 2), 29);
    // The number of parameters is part of the lookup: the same symbol is found with two and not
    // with one.
    EXPECT_EQ(findStdBuiltinBySymbol("zelk_str_char_at", 1), -1);
    EXPECT_STREQ(sbTypeName(SBType::IntList), "IntList");
}

TEST(StdBuiltins, Overloads) {
    using K = SBType;
    struct OverloadCase {
        const char* name;
        std::vector<SBType> kinds;
        int row;
    };
    // Kinds need not match exactly. A bool is taken by the integer row of abs and by the format
    // row that also serves integers, and an int with a float selects the row of min at 5. A wrong
    // count, an unknown name or a kind without a suitable row gives -1; mutex_lock, for instance,
    // accepts a pointer but neither an int nor a string.
    const OverloadCase cases[] = {
        {"abs", {K::Int}, 0},
        {"abs", {K::Float}, 1},
        {"abs", {K::Bool}, 0},
        {"min", {K::Int, K::Float}, 5},
        {"format", {K::String, K::Bool}, 47},
        {"format", {K::String, K::Int}, 47},
        {"format", {K::String, K::Float}, 48},
        {"PI", {}, 11},
        {"E", {}, 12},
        {"ord", {K::String, K::Int, K::Int}, -1},
        {"abs", {K::String}, -1},
        {"join", {K::List, K::String}, 51},
        {"mutex_lock", {K::Ptr}, 101},
        {"mutex_lock", {K::Int}, -1},
        {"mutex_lock", {K::String}, -1},
        {"sleep_ms", {K::Ptr}, 75},
        {"nope", {}, -1},
    };
    for (const OverloadCase& c : cases)
        EXPECT_EQ(findStdBuiltin(c.name, c.kinds.size(), c.kinds), c.row) << c.name;
    EXPECT_EQ(findStdBuiltin("abs", 1, {}), -1); // kinds must match the arity
}

// Built on first use from any thread; every caller sees the same table.
TEST(StdBuiltins, SharedAcrossThreads) {
    // Has its full size before the threads start, so the elements never move and each thread
    // writes to its own without a lock.
    std::vector<const std::vector<StdBuiltin>*> seen(8, nullptr);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop changes it while earlier threads may still
    // be running.
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = &stdBuiltinTable(); });
    // Joining comes before the comparison; it guarantees that the writes are finished and visible
    // here, and that no thread outlives the vector it refers to.
    for (std::thread& th : threads) th.join();
    for (const auto* s : seen) EXPECT_EQ(s, &stdBuiltinTable());
}

} // namespace
} // namespace zelk
