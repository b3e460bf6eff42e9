/*
 * Checks the text that the HIR printer yields for functions, types, expressions and statements by
 * building small trees by hand and comparing whole strings. Types and expressions run from tables:
 * a case holds a factory and its expected text, and the loop wraps the built node in a
 * one-statement function t, so the expected string also holds the header, the indentation and the
 * closing brace. Statements are put together in one function and compared in one go, in the order
 * they were passed to block(). Spacing and line feeds count as much as words, so a change to the
 * printed format has to be matched here.
 */
#include <gtest/gtest.h>

#include <functional>

#include "syntax/ast_decls.h"
#include "hir_test_util.h"

namespace zelk {
namespace {

using namespace hirtest;

// int f(int x) { return x + 1; }
HirFunction incrementFunction() {
    HirFunction f = function("f", block(ret(hBin(BinOp::Add, hVar("x", i32()), hInt(1, i32()), i32()))));
    f.params.push_back({"x", i32()});
    // The return type and its flag are set together. The functions below that set neither print no
    // arrow, as in "fn g() {".
    f.returnType = i32();
    f.hasReturnType = true;
    // Module "main" leaves no trace in the header, while "geo" further down prints as [module
    // geo].
    f.module = "main";
    return f;
}

// --dump-hir writes this text and one more line feed.
TEST(HirPrint, Function) {
    // The body is indented by two spaces, and the text ends with a line feed after the closing
    // brace, which the layout test below relies on.
    EXPECT_EQ(dump(incrementFunction()), "fn f(x: int<32>) -> int<32> {\n  return (x + 1)\n}\n");
}

// Pins the separators between functions. One line feed goes between neighbours, and a function
// with a body already ends in its own. So a and b, which have no body, sit on adjacent lines, f is
// followed by an empty line before g, and a alone ends without a line feed.
TEST(HirPrint, ProgramLayout) {
    EXPECT_EQ(hirToString(HirProgram()), "");

    HirProgram p;
    // A null body prints the header alone, without braces. An empty block, as for g below, still
    // prints "{" and "}" on separate lines.
    p.functions.push_back(function("a", nullptr));
    EXPECT_EQ(hirToString(p), "fn a()");
    p.functions.push_back(function("b", nullptr));
    // back() refers to b just until the next push_back, so its fields must be filled in before f
    // is added.
    p.functions.back().isMethod = true;
    p.functions.back().className = "C";
    p.functions.back().module = "geo";
    p.functions.push_back(incrementFunction());
    p.functions.push_back(function("g", block()));
    EXPECT_EQ(hirToString(p),
              "fn a()\n"
              "fn b() [method of C] [module geo]\n"
              "fn f(x: int<32>) -> int<32> {\n  return (x + 1)\n}\n"
              "\n"
              "fn g() {\n}\n");
}

// One row of the type table: a factory for the type and the text expected after "var v: ".
struct TypeCase {
    std::function<Type()> make;
    const char* text;
};

// Builds a type of kind k around one element type. The caller adds what else the kind needs, such
// as the count of an array or the second element of a result.
Type withElem(TypeKind k, const Type& e) {
    Type t = ty(k);
    t.elem = makeTypeRef(e);
    return t;
}

// Covers the spelling of types, including incomplete ones. A channel without an element type
// prints as channel<void>, and Map and Ptr, given here as bare kinds, print as "?".
TEST(HirPrint, TypeNames) {
    const TypeCase cases[] = {
        {[] { return ty(TypeKind::Void); }, "void"},
        {[] { return ty(TypeKind::UInt, 8); }, "uint<8>"},
        {[] { return ty(TypeKind::Float, 32); }, "float<32>"},
        {[] { return Type::makeClass("geo.Point"); }, "class geo.Point"},
        {[] {
             // A negative count is printed as it stands, giving "x -1" rather than being hidden or
             // replaced.
             Type t = withElem(TypeKind::Array, i64());
             t.count = -1;
             return t;
         },
         "[int<64> x -1]"},
        {[] { return Type::makeList(Type::makeOption(ty(TypeKind::String))); }, "list<option<string>>"},
        {[] {
             // The two element types print in field order: elem gives int<32> before the comma and
             // elem2 gives string after it.
             Type t = withElem(TypeKind::Result, i32());
             t.elem2 = makeTypeRef(ty(TypeKind::String));
             return t;
         },
         "result<int<32>, string>"},
        {[] { return Type::makeTask(ty(TypeKind::Void)); }, "task<void>"},
        {[] { return ty(TypeKind::Channel); }, "channel<void>"},
        {[] {
             // Only the parameter types are set, so the part after the arrow falls back to void.
             Type t = ty(TypeKind::Func);
             t.args = {i32(), ty(TypeKind::Char)};
             return t;
         },
         "func<(int<32>, char) -> void>"},
        {[] {
             Type t = ty(TypeKind::TypeParam);
             t.name = "T";
             return t;
         },
         "T"},
        {[] { return ty(TypeKind::Semaphore); }, "semaphore"},
        {[] { return ty(TypeKind::Map); }, "?"},
        {[] { return ty(TypeKind::Ptr); }, "?"},
    };
    for (const TypeCase& c : cases) {
        // A variable declaration carries the type because it prints it in full. The null
        // initializer keeps " = ..." out of the line, so the type is the last thing before the
        // line feed.
        HirFunction f = function("t", block(hVarDecl("v", c.make(), nullptr)));
        EXPECT_EQ(dump(std::move(f)), std::string("fn t() {\n  var v: ") + c.text + "\n}\n");
    }
}

// One row of the expression table. The node is made on demand because it is handed over by move,
// which a const table could not do with a stored pointer.
struct ExprCase {
    std::function<HirExprPtr()> make;
    const char* text;
};

// Declarations the calls below name; they outlive every case.
struct Decls {
    FunctionDecl method, free;
    Decls() {
        method.isMethod = true;
        method.className = "C";
        method.name = "m";
        free.name = "g";
    }
};
// Built on first use and kept until the program ends. Call nodes store a plain pointer to these
// declarations, so a local object would leave them dangling.
const Decls& decls() {
    static const Decls d;
    return d;
}

// Makes a call node of kind k. Without d the declaration stays null, which a User call prints as
// "?". The result has the base pointer type, so a case that needs further fields casts it back
// with hirCast.
HirExprPtr call(HirCallKind k, std::vector<HirExprPtr> args, const FunctionDecl* d = nullptr) {
    auto c = std::make_unique<HirCall>();
    c->callKind = k;
    // The node's field is not const, hence the cast. The declarations from decls() are const
    // objects, so nothing may write through this pointer.
    c->decl = const_cast<FunctionDecl*>(d);
    c->args = std::move(args);
    return c;
}

// Turns names into variable nodes for argument and element lists. It takes names rather than nodes
// because the elements of an initializer_list are const and cannot be moved out.
std::vector<HirExprPtr> vars(std::initializer_list<const char*> names) {
    std::vector<HirExprPtr> v;
    for (const char* n : names) v.push_back(hVar(n, i64()));
    return v;
}

// Builds the member access o.k and lets set change it while its concrete type is still known,
// before it is returned as a base pointer.
HirExprPtr member(std::function<void(HirMember&)> set) {
    auto m = std::make_unique<HirMember>();
    m->object = hVar("o", i64());
    m->member = "k";
    set(*m);
    return m;
}

HirExprPtr stringLit(std::string s) {
    auto l = std::make_unique<HirStringLit>();
    l->value = std::move(s);
    return l;
}

// Takes 32 bits so that a case can pass a value wider than one byte.
HirExprPtr charLit(uint32_t c) {
    auto l = std::make_unique<HirCharLit>();
    l->value = c;
    return l;
}

// Goes through the expression forms, with fallbacks for missing data and unknown kinds.
// Parentheses belong to the node: binary, negation and cast print their own, while assignment,
// "!", "~", "++" and "--" do not.
TEST(HirPrint, Expressions) {
    // Literals show some limits of the text. An unsigned value prints as if signed, so 2^64 - 1
    // becomes "-1u". A character keeps its low byte: 0x10a prints as '\x0a'. In strings, bytes
    // without a short escape become two hex digits, so char(200) gives \xc8.
    const ExprCase cases[] = {
        {[] { return uintLit(5); }, "5u"},
        {[] { return uintLit(~uint64_t(0)); }, "-1u"},
        {[] { return hFloat(2.5, f64()); }, "2.5"},
        {[] { return hFloat(1e20, f64()); }, "1e+20"},
        {[] { return stringLit(std::string("a\"\\\n\t\r\x07") + char(200)); },
         "\"a\\\"\\\\\\n\\t\\r\\x07\\xc8\""},
        {[] { return charLit('a'); }, "'a'"},
        {[] { return charLit(0x10a); }, "'\\x0a'"},
        {[] { return hBool(true, boolean()); }, "true"},
        {[] { return hNull(ty(TypeKind::String)); }, "null"},
        {[] {
             auto v = hVar("g", i64());
             v->isGlobal = true;
             // A global prints "@" and its symbol. The next case leaves the symbol unset and gets
             // "@" and the plain name instead.
             v->symbol = ".Lg_g";
             return HirExprPtr(std::move(v));
         },
         "@.Lg_g"},
        {[] {
             auto v = hVar("g", i64());
             v->isGlobal = true;
             return HirExprPtr(std::move(v));
         },
         "@g"},
        {[] {
             auto v = hVar("K", i64());
             v->isConst = true;
             v->constValue = 3;
             return HirExprPtr(std::move(v));
         },
         "K=3"},
        {[] { return member([](HirMember&) {}); }, "o.k"},
        {[] {
             return member([](HirMember& m) {
                 // Sets every tag in one node to fix their order as well as their spelling: enum
                 // value, constructor index, then prop, wait and cancelled.
                 m.isEnumConst = true;
                 m.enumValue = 4;
                 m.isVariantCtor = true;
                 m.variantIndex = 2;
                 m.isProperty = m.isTaskWait = m.isCancelled = true;
             });
         },
         "o.k[4][ctor 2][prop][wait][cancelled]"},
        {[] {
             auto x = std::make_unique<HirIndex>();
             x->object = hVar("a", i64());
             x->index = intLit(2);
             return HirExprPtr(std::move(x));
         },
         "a[2]"},
        {[] {
             auto a = std::make_unique<HirArrayLit>();
             a->elements = vars({"x", "y"});
             return HirExprPtr(std::move(a));
         },
         "[x, y]"},
        {[] {
             auto a = std::make_unique<HirTupleLit>();
             // A tuple of one element has no trailing comma, so its text "(x)" has the same shape
             // as a call kind that prints without a name, such as "(r)" for ResultUnwrap.
             a->elements = vars({"x"});
             return HirExprPtr(std::move(a));
         },
         "(x)"},
        {[] { return call(HirCallKind::User, vars({"o", "a"}), &decls().method); }, "C.m(o, a)"},
        {[] { return call(HirCallKind::User, vars({"a"}), &decls().free); }, "g(a)"},
        {[] { return call(HirCallKind::User, {}); }, "?()"},
        {[] { return call(HirCallKind::MapPut, vars({"m", "k", "v"})); }, "(m, k, v)"},
        {[] { return call(HirCallKind::ResultUnwrap, vars({"r"})); }, "(r)"},
        {[] { return call(HirCallKind::Print, {}); }, "print()"},
        {[] { return call(HirCallKind::ActorCall, vars({"o"}), &decls().method); }, "actor_call(o)"},
        {[] {
             auto c = call(HirCallKind::Sync, vars({"mu"}));
             // The operation supplies the printed name. The next case leaves it unset and prints
             // "?(mu)". The declaration matters by kind too: User gives C.m, Async just m, and
             // ActorCall prints no method name.
             hirCast<HirCall>(c.get())->syncOp = SyncOp::MutexLock;
             return c;
         },
         "mutex_lock(mu)"},
        {[] { return call(HirCallKind::Sync, vars({"mu"})); }, "?(mu)"},
        {[] { return call(HirCallKind::Async, {}, &decls().method); }, "async m()"},
        {[] { return call(HirCallKind::ModuleCall, {}); }, "?()"},
        {[] {
             auto c = call(HirCallKind::VariantCtor, vars({"p"}));
             auto* h = hirCast<HirCall>(c.get());
             h->typeName = "Shape";
             // With no variant name the index stands in for it, giving "Shape.1". The next case
             // sets the name and prints "Shape.Circle".
             h->variantIndex = 1;
             return c;
         },
         "Shape.1(p)"},
        {[] {
             auto c = call(HirCallKind::VariantCtor, {});
             auto* h = hirCast<HirCall>(c.get());
             h->typeName = "Shape";
             h->variantName = "Circle";
             return c;
         },
         "Shape.Circle()"},
        {[] {
             auto c = call(HirCallKind::FromInt, vars({"i"}));
             hirCast<HirCall>(c.get())->typeName = "Color";
             return c;
         },
         "from_int<Color>(i)"},
        {[] {
             auto c = call(HirCallKind::Serialize, vars({"p"}));
             hirCast<HirCall>(c.get())->typeName = "P";
             return c;
         },
         "serialize<P>(p)"},
        {[] { return HirExprPtr(hRuntimeCall("zelk_str_len", vars({"s"}), i64())); }, "zelk_str_len(s)"},
        {[] { return call(static_cast<HirCallKind>(40), vars({"s"})); }, "(s)"},
        {[] {
             // Nests a product in a comparison to show that each binary node adds its own
             // parentheses, whatever the precedence.
             auto b = hBin(BinOp::Eq, hBin(BinOp::Mul, hVar("a", i64()), hVar("b", i64()), i64()),
                           hVar("c", i64()), boolean());
             // The tags [equ] and [cmp] tell that a method is attached but not which one: the name
             // g does not appear in the text.
             b->equalsMethod = const_cast<FunctionDecl*>(&decls().free);
             b->compareMethod = const_cast<FunctionDecl*>(&decls().free);
             return HirExprPtr(std::move(b));
         },
         "((a * b) == c) [equ] [cmp]"},
        {[] { return HirExprPtr(hBin(static_cast<BinOp>(18), hVar("a", i64()), intLit(1), i64())); },
         "(a ? 1)"},
        {[] { return unary(UnaryOp::Neg, hVar("a", i64()), i64()); }, "(-a)"},
        {[] { return unary(UnaryOp::Not, hVar("a", i64()), i64()); }, "!a"},
        {[] { return unary(UnaryOp::BitNot, hVar("a", i64()), i64()); }, "~a"},
        {[] { return unary(UnaryOp::PreInc, hVar("a", i64()), i64()); }, "++a"},
        {[] { return unary(UnaryOp::PostDec, hVar("a", i64()), i64()); }, "a--"},
        {[] { return unary(static_cast<UnaryOp>(7), hVar("a", i64()), i64()); }, "?"},
        {[] {
             auto a = hAssign(hVar("a", i64()), intLit(2), i64());
             // An unknown operator is treated differently by arity: the binary case above keeps
             // both operands around "?", while the unary one prints "?" alone and drops its
             // operand.
             a->op = AssignOp::ModAssign;
             return HirExprPtr(std::move(a));
         },
         "a %= 2"},
        {[] { return cast(ty(TypeKind::UInt, 8), hVar("a", i64())); }, "((uint<8>) a)"},
        {[] {
             auto n = std::make_unique<HirNew>();
             n->className = "geo.Point";
             n->args = vars({"x", "y"});
             return HirExprPtr(std::move(n));
         },
         "new geo.Point(x, y)"},
        {[] {
             auto n = std::make_unique<HirNew>();
             n->isChannel = true;
             n->capacity = 4;
             // An argument is given on purpose: the channel form prints the capacity and leaves
             // the arguments out.
             n->args = vars({"x"});
             return HirExprPtr(std::move(n));
         },
         "new channel<4>"},
        {[] { return HirExprPtr(std::make_unique<HirThis>()); }, "this"},
        {[] {
             auto t = std::make_unique<HirCellTag>();
             t->operand = hVar("s", i64());
             auto l = std::make_unique<HirLoadAt>();
             l->operand = hVar("s", i64());
             l->offset = 16;
             auto b = hBin(BinOp::Add, std::move(t), std::move(l), i64());
             return HirExprPtr(std::move(b));
         },
         "(tag(s) + *(s + 16))"},
        {[] { return HirExprPtr(hOptCtor("Some", intLit(1), i64())); }, "Some(1)"},
        {[] { return HirExprPtr(hOptCtor("None", nullptr, i64())); }, "None"},
        {[] {
             auto s = std::make_unique<HirSpawnExpr>();
             // A spawn body inside an expression is printed without indentation. Two statements
             // make that visible: "break" starts at column zero, and a space precedes the closing
             // brace.
             s->body = block(ret(intLit(1)), std::make_unique<HirBreak>());
             auto a = std::make_unique<HirAwaitExpr>();
             a->operand = std::move(s);
             return HirExprPtr(std::move(a));
         },
         "await spawn { return 1\nbreak\n }"},
        {[] {
             auto l = std::make_unique<HirLambda>();
             l->params = {{"a", i32()}, {"b", boolean()}};
             // The body is set, yet the text shows "..." in its place, so a lambda takes one line
             // whatever it contains.
             l->body = block(ret(intLit(1)));
             return HirExprPtr(std::move(l));
         },
         "lambda(a: int<32>, b: bool) => ..."},
    };
    for (const ExprCase& c : cases) {
        HirFunction f = function("t", block(hExpr(c.make())));
        EXPECT_EQ(dump(std::move(f)), std::string("fn t() {\n  ") + c.text + "\n}\n");
    }
}

// The else part is a general statement, so it can be a block or another HirIf. The latter is how
// an "else if" chain is formed.
std::unique_ptr<HirIf> ifStmt(const char* cond, HirBlockPtr then, HirStmtPtr els) {
    auto i = std::make_unique<HirIf>();
    i->cond = hVar(cond, boolean());
    i->thenBlock = std::move(then);
    i->elseStmt = std::move(els);
    return i;
}

// A statement kind no stage produces.
struct UnknownStmt : HirStmt {
    UnknownStmt() : HirStmt(static_cast<HirStmtKind>(18)) {}
};

// Prints compound statements from one function, so the expected text also checks how they follow
// one another and how deep their bodies are indented.
TEST(HirPrint, Statements) {
    // The inner if sits in the else slot of the outer one and prints as "else if (b)" at the same
    // depth, not as a nested block.
    auto chain = ifStmt("a", block(ret(intLit(1))),
                        ifStmt("b", block(), block(std::make_unique<HirContinue>())));
    auto loop = std::make_unique<HirFor>();
    // An init that is a block of two declarations does not fit in the loop header and prints as
    // "?". The unset condition and step leave their places empty, which gives "for (?; ; )".
    loop->init = block(hVarDecl("i", i64(), intLit(0)), hVarDecl("j", i64(), intLit(0)));
    loop->body = block();
    auto loop2 = std::make_unique<HirFor>();
    loop2->init = hVarDecl("i", i64(), intLit(0));
    loop2->cond = hBin(BinOp::Lt, hVar("i", i64()), intLit(3), boolean());
    loop2->step = unary(UnaryOp::PostInc, hVar("i", i64()), i64());
    loop2->body = block(std::make_unique<HirBreak>());
    auto dw = std::make_unique<HirDoWhile>();
    dw->cond = hBool(false, boolean());
    dw->body = block();
    auto tr = std::make_unique<HirTry>();
    tr->tryBlock = block(std::make_unique<HirThrow>());
    // The throw was moved into the block before its operand was set, so it is reached again
    // through the block. Index 0 holds because it is the sole statement there.
    hirCast<HirThrow>(tr->tryBlock->stmts[0].get())->expr = stringLit("x");
    tr->hasCatch = true;
    tr->catchType = ty(TypeKind::String);
    // A catch clause prints the type before the name, "string e", unlike parameters and loop
    // variables, which print "name: type".
    tr->catchVar = "e";
    tr->catchBlock = block();
    auto par = std::make_unique<HirParallel>();
    par->deterministic = true;
    // A branch prints as a block of its own, with braces one level inside those of the parallel
    // statement.
    par->branches.push_back(block(std::make_unique<HirBreak>()));
    auto pf = std::make_unique<HirParallelForeach>();
    pf->varName = "v";
    pf->elemType = i64();
    pf->iterable = hVar("xs", i64());
    pf->batch = 8;
    pf->body = block();
    auto lk = std::make_unique<HirLock>();
    lk->expr = hVar("o", i64());
    // The fallback for an unknown kind is a "?" at column zero: the indentation of the lock body
    // is not applied to it.
    lk->body = block(std::make_unique<UnknownStmt>());
    auto sp = std::make_unique<HirSpawn>();
    sp->block = block();

    HirFunction f = function("s", block(std::move(chain), std::move(loop), std::move(loop2), std::move(dw),
                                        std::move(tr), std::move(par), std::move(pf), std::move(lk),
                                        std::move(sp)));
    EXPECT_EQ(dump(std::move(f)),
              "fn s() {\n"
              "  if (a) {\n"
              "    return 1\n"
              "  }\n"
              "  else if (b) {\n"
              "  }\n"
              "  else {\n"
              "    continue\n"
              "  }\n"
              "  for (?; ; ) {\n"
              "  }\n"
              "  for (var i: int<64> = 0; (i < 3); i++) {\n"
              "    break\n"
              "  }\n"
              "  do {\n"
              "  }\n"
              "  while (false)\n"
              "  try {\n"
              "    throw \"x\"\n"
              "  }\n"
              "  catch (string e) {\n"
              "  }\n"
              "  parallel deterministic {\n"
              "    {\n"
              "      break\n"
              "    }\n"
              "  }\n"
              "  parallel foreach (v: int<64> in xs) [batch 8] {\n"
              "  }\n"
              "  lock (o) {\n"
              "?\n"
              "  }\n"
              "  spawn {\n"
              "  }\n"
              "}\n");
}

// Covers the short statements and the optional parts left out: a declaration without initializer
// ends after its type, and a return without value has no trailing space.
TEST(HirPrint, SimpleStatements) {
    auto decl = hVarDecl("n", i32(), nullptr);
    auto panic = std::make_unique<HirPanic>();
    panic->expr = stringLit("boom");
    auto as = std::make_unique<HirAssert>();
    as->expr = hVar("ok", boolean());
    auto wh = std::make_unique<HirWhile>();
    wh->cond = hBool(true, boolean());
    wh->body = block(ret(nullptr));
    // The trailing empty block stands as a statement by itself and prints its braces on two lines
    // at the depth of its neighbours.
    HirFunction f = function("s", block(std::move(decl), std::move(panic), std::move(as), std::move(wh),
                                        block()));
    EXPECT_EQ(dump(std::move(f)),
              "fn s() {\n"
              "  var n: int<32>\n"
              "  panic(\"boom\")\n"
              "  assert(ok)\n"
              "  while (true) {\n"
              "    return\n"
              "  }\n"
              "  {\n"
              "  }\n"
              "}\n");
}

} // namespace
} // namespace zelk
