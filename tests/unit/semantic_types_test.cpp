/*
 * Checks the analyser's rules about types: their keys and mangled names, assignability, the common
 * type of two numbers, sendability, substitution of type parameters, and which written types are
 * refused. Small builder functions make the types by hand, and a Model supplies a Semantic that
 * has analysed a few classes, because inheritance and sendability depend on declarations.
 * Substitution is tested through free functions without a Model, while Resolution analyses whole
 * source texts and compares the exact error. The tables name the failing row by its index, key or
 * source.
 */
#include <gtest/gtest.h>

#include "semantic/clone.h"
#include "semantic/written_names.h"
#include "semantic_util.h"

namespace zelk {
namespace {

// The argument is the width in bits. The tables also use I(0), an integer of width zero, which is
// assignable to U(8) and gives way to I(16).
Type I(int b) { return makeType(TypeKind::Int, b); }
Type U(int b) { return makeType(TypeKind::UInt, b); }
Type F(int b) { return makeType(TypeKind::Float, b); }
Type Bo() { return makeType(TypeKind::Bool, 8); }
Type Ch() { return makeType(TypeKind::Char, 8); }
Type St() { return makeType(TypeKind::String, 64); }
Type Pt() { return makeType(TypeKind::Ptr); }
Type Vd() { return makeType(TypeKind::Void); }
Type of(TypeKind k, const Type& e) {
    Type t = makeType(k);
    t.elem = makeTypeRef(e);
    return t;
}
// elem holds the first part and elem2 the second, so a map has its key in elem and its value in
// elem2.
Type two(TypeKind k, const Type& a, const Type& b) {
    Type t = of(k, a);
    t.elem2 = makeTypeRef(b);
    return t;
}
// ret is a pointer so that null can mean no return type; elem then stays unset and the key starts
// with "f(v)".
Type Fn(const Type* ret, std::vector<Type> params) {
    Type t = makeType(TypeKind::Func);
    if (ret) t.elem = makeTypeRef(*ret);
    t.args = std::move(params);
    return t;
}
Type Tp(const std::string& n) {
    Type t = makeType(TypeKind::TypeParam);
    t.name = n;
    return t;
}
Type withPolicy(Type t, OverflowPolicy p) {
    t.overflow = p;
    return t;
}

// A model with two classes and an interface, for the class relations.
struct Model {
    test::Analysed a = test::analyseSource(
        "interface Shape { int Area(); }\n"
        "class Base { }\n"
        "class Derived : Base, Shape { int Area() { return 1; } }\n"
        "struct Pt { int x; }\n"
        "derive(Sendable) class Job { }\n");
    // sem is null if parsing or construction threw, so Keys and Assignability first assert that
    // the error is empty.
    Semantic& s() { return *a.sem; }
};

TEST(SemanticTypes, Keys) {
    Model m;
    ASSERT_EQ(m.a.error, "");
    const Type bools = Bo();
    const struct {
        Type t;
        const char* key;
    } cases[] = {
        {I(64), "i64"},
        {Bo(), "b"},
        {Ch(), "c"},
        {St(), "s64"},
        {of(TypeKind::Option, I(32)), "o(i32)"},
        {two(TypeKind::Result, I(32), St()), "r(i32,s64)"},
        {of(TypeKind::List, of(TypeKind::List, U(8))), "l(l(u8))"},
        {makeType(TypeKind::Task), "k(v)"},
        {Fn(nullptr, {}), "f(v)"},
        {Fn(&bools, {I(32), St()}), "f(b)(i32,s64)"},
        {two(TypeKind::Map, I(64), St()), "m(i64,s64)"},
        {Pt(), "p"},
        {Type::makeClass("main.Box"), "Cmain.Box"},
        {Tp("T"), "T:T"},
    };
    // Keys nest: a list of lists of u8 is "l(l(u8))". A function has its return type in the first
    // parentheses and its parameters in a second pair, which is left out when there are none.
    for (const auto& c : cases) EXPECT_EQ(m.s().typeKey(c.t), c.key) << c.key;
    // Characters unfit for a label become "_x" and two hex digits: 5b is the opening square
    // bracket and 5d the closing one.
    EXPECT_EQ(m.s().mangleClassName("Box", {I(32)}), "Box_x5bi32_x5d");
    // A policy is part of the key: instances over it are told apart.
    Type wrap = U(8), saturate = U(8);
    wrap.overflow = OverflowPolicy::Wrap;
    saturate.overflow = OverflowPolicy::Saturate;
    EXPECT_EQ(m.s().typeKey(wrap), "u8!wrap");
    EXPECT_EQ(m.s().typeKey(of(TypeKind::List, saturate)), "l(u8!saturate)");
    EXPECT_EQ(m.s().mangleClassName("Box", {saturate}), "Box_x5bu8_x21saturate_x5d");
    EXPECT_EQ(labelSafe("a-b"), "a_x2db");
    // Escaping works byte by byte, so one accented letter, two bytes in UTF-8, gives two escapes.
    EXPECT_EQ(labelSafe("\xc3\xa9"), "_xc3_xa9");
    EXPECT_EQ(labelSafe("geo.Ponto_2"), "geo.Ponto_2");
    EXPECT_EQ(typeName(Fn(&bools, {I(32), St()})), "func<bool, int, string>");
    EXPECT_EQ(primitiveTypeFromName("double").bits, 64);
    // A name that is no primitive gives kind Void instead of an error.
    EXPECT_EQ(primitiveTypeFromName("Player").kind, TypeKind::Void);
}

TEST(SemanticTypes, Assignability) {
    Model m;
    ASSERT_EQ(m.a.error, "");
    const Type base = Type::makeClass("main.Base"), derived = Type::makeClass("main.Derived");
    const Type shape = Type::makeClass("main.Shape"), pt = Type::makeClass("main.Pt");
    // Target comes first, then source. Widening i32 to i64 is accepted and the reverse refused;
    // u32 goes into i32, but i32 does not go into u32. A Void source suits string and class
    // targets, but not int or Option.
    const struct {
        Type target, source;
        bool ok;
    } cases[] = {
        {I(64), I(32), true},           {I(32), I(64), false},
        {U(32), I(32), false},          {I(32), U(32), true},
        {F(32), I(64), true},           {I(64), F(32), false},
        {Pt(), St(), true},             {U(8), I(0), true},
        {F(64), U(64), true},           {Ch(), I(0), false},
        {St(), Vd(), true},             {base, Vd(), true},
        {of(TypeKind::Option, I(32)), Vd(), false},
        {I(32), Vd(), false},           {base, derived, true},
        {derived, base, false},         {shape, derived, true},
        {shape, pt, false},             {Vd(), Vd(), true},
        {Fn(nullptr, {derived}), Fn(nullptr, {base}), true},
        {Fn(nullptr, {base}), Fn(nullptr, {derived}), false},
        {of(TypeKind::List, I(32)), of(TypeKind::List, I(64)), false},
    };
    // Function parameters run the other way from classes: a function taking Base fits where one
    // taking Derived is wanted, since it will be handed Derived objects. Lists need equal
    // elements, so a list of i64 does not fit a list of i32.
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(m.s().isAssignable(cases[i].target, cases[i].source), cases[i].ok) << "case " << i;
}

TEST(SemanticTypes, CommonNumeric) {
    Model m;
    const struct {
        Type a, b, want;
    } cases[] = {
        {I(32), I(64), I(64)},
        {I(64), U(64), I(64)},
        {U(64), I(64), U(64)},
        {I(8), U(16), U(16)},
        {F(32), I(64), F(32)},
        {I(64), F(32), F(32)},
        {F(32), F(64), F(64)},
        {I(0), I(16), I(16)},
        {Bo(), Bo(), I(64)},
    };
    // At equal width the first operand decides, so i64 with u64 gives i64 and the swapped pair
    // gives u64. Otherwise the wider integer wins, a float beats an integer even when narrower,
    // and two bools give i64.
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(m.s().commonNumeric(cases[i].a, cases[i].b), cases[i].want) << "case " << i;
    // The policy survives even when the other operand sets the width: checked i32 with plain i64
    // gives a checked 64-bit type.
    Type checked = m.s().commonNumeric(withPolicy(I(32), OverflowPolicy::Checked), I(64));
    EXPECT_EQ(checked.bits, 64);
    EXPECT_EQ(checked.overflow, OverflowPolicy::Checked);
    // Promote widens the result itself: i16 with i8 would need only 16 bits, yet 64 come out.
    Type promoted = m.s().commonNumeric(withPolicy(I(16), OverflowPolicy::Promote), I(8));
    EXPECT_EQ(promoted.bits, 64);
    EXPECT_EQ(promoted.overflow, OverflowPolicy::Promote);
    EXPECT_EQ(m.s().commonNumeric(I(32), withPolicy(I(64), OverflowPolicy::Wrap)).overflow, OverflowPolicy::Wrap);
}

TEST(SemanticTypes, Sendable) {
    Model m;
    const struct {
        Type t;
        bool ok;
    } cases[] = {
        {of(TypeKind::List, St()), true},
        {two(TypeKind::Map, I(64), St()), true},
        {of(TypeKind::List, Pt()), false},
        {makeType(TypeKind::Tuple), false},
        {makeType(TypeKind::Channel), false},
        {Type::makeClass("main.Job"), true},
        {Type::makeClass("main.Base"), false},
        {Type::makeClass("Job"), false}, // only the class itself decides
        {makeType(TypeKind::Option), true},
    };
    // A container is judged by its contents, so a list of strings passes and a list of pointers
    // does not. An Option without an element passes too.
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(m.s().isSendableType(cases[i].t), cases[i].ok) << "case " << i;
}

TEST(SemanticTypes, Substitution) {
    const TypeSubst toInt{{"T", I(32)}};
    EXPECT_EQ(substType(Tp("T"), toInt), I(32));
    // A class type whose bare name equals the parameter is replaced as well, while the dotted
    // "a.T" names a class in a module and stays.
    EXPECT_EQ(substType(Type::makeClass("T"), toInt), I(32));
    EXPECT_EQ(substType(Type::makeClass("a.T"), toInt), Type::makeClass("a.T"));
    const Type nested = of(TypeKind::List, of(TypeKind::Option, Tp("T")));
    const Type out = substType(nested, {{"T", St()}});
    EXPECT_EQ(out, of(TypeKind::List, of(TypeKind::Option, St())));
    // A different element object shows that the generic type was not edited in place, so it can be
    // substituted again with other arguments.
    EXPECT_NE(out.elem.get(), nested.elem.get());
    // Maps, tuples and function types are substituted inside too.
    EXPECT_EQ(substType(two(TypeKind::Map, Tp("T"), St()), toInt), two(TypeKind::Map, I(32), St()));
    Type arr = of(TypeKind::Array, I(32));
    // A count of -1 means that the size is still open, and sizeParam names the parameter that will
    // supply it.
    arr.count = -1;
    arr.sizeParam = "N";
    Type lit = makeType(TypeKind::Literal);
    lit.count = 8;
    Type sized = substType(arr, {{"N", lit}});
    EXPECT_EQ(sized.count, 8);
    EXPECT_EQ(sized.sizeParam, "");
    // Only a Literal can fill a size: binding N to 8 sets the count and clears sizeParam, but
    // binding it to an ordinary type leaves -1.
    EXPECT_EQ(substType(arr, {{"N", I(32)}}).count, -1);
    EXPECT_TRUE(typeUsesTypeVar(two(TypeKind::Result, I(32), of(TypeKind::List, Tp("T"))), "T"));
    // N occurs in arr as a size and not as a type, so it does not count as a use.
    EXPECT_FALSE(typeUsesTypeVar(arr, "N"));
}

TEST(SemanticTypes, Resolution) {
    const struct {
        const char* source;
        const char* error; // "" when the program is accepted
    } cases[] = {
        {"void F(list<int<128> > x) { }", "main.zelk:1: semantic error: elemento de 'list' deve ocupar 8 bytes "
                                         "(use classe, string, list aninhada ou primitivo)"},
        {"void F(map<int, int<128> > x) { }", "main.zelk:1: semantic error: chave e valor de 'map' devem ocupar 8 bytes"},
        {"void F((int, (int, int)) x) { }", "main.zelk:1: semantic error: elemento de tupla deve ser escalar/ponteiro "
                                            "de 8 bytes (arrays e tuplas aninhadas não são suportados no v0.43)"},
        {"using A = B;\nusing B = A;\nvoid F(A x) { }", "main.zelk:3: semantic error: alias cíclico envolvendo 'A'"},
        {"void F(Nope x) { }", "main.zelk:1: semantic error: tipo desconhecido 'Nope'"},
        {"void F(nope.Point p) { }", "main.zelk:1: semantic error: módulo desconhecido 'nope'"},
        {"class Box { }\nvoid F(Box<int> b) { }", "main.zelk:2: semantic error: 'Box' não é classe genérica (não aceita <...>)"},
        {"using Num = int;\nNum F(Num x) { return x; }", ""},
        // A class and an enum of one name in one module: the class is taken.
        {"enum Color { Red }\nclass Color { }\nvoid F(Color c) { }", ""},
        // A fixed array made by new takes a literal length or a size parameter.
        {"void F() { int n = 4; var a = new int[n]; }",
         "main.zelk:1: semantic error: tamanho do array em 'new' deve ser um literal ou um parâmetro de tamanho da "
         "classe ('n' não é)"},
        {"class G<int N> { int f() { var a = new int[N]; return a.Length; } }\nint F() { G<3> g; return g.f(); }", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(test::analyseSource(c.source).error, c.error) << c.source;
}

} // namespace
} // namespace zelk
