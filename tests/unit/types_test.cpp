/*
 * Checks the compiler-style type model in support/types.h: equality, byte sizes, factories, shared
 * element references, interned names and owned type lists. Small builders at the top assemble Type
 * values by setting fields directly, and the tests feed these or the Type::make... results to
 * operator==, typeSize and typeSizeFits. The equality and size tests are tables whose rows carry a
 * label that is printed on failure. The later tests copy, change and drop values to pin down what
 * copies share and what they own. No state passes between tests, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <thread>

#include "support/types.h"

namespace zelk {
namespace {

// Sets only kind and bits, so it also builds the UInt, Float and Bool values used below;
// everything else keeps its default.
Type intType(int bits, TypeKind kind = TypeKind::Int) {
    Type t;
    t.kind = kind;
    t.bits = bits;
    return t;
}

// The element goes behind a TypeRef, while count is stored unchecked, which lets tests pass -1.
Type arrayOf(const Type& e, int count) {
    Type t;
    t.kind = TypeKind::Array;
    t.elem = makeTypeRef(e);
    t.count = count;
    return t;
}

Type tupleOf(std::vector<Type> elems) {
    Type t;
    t.kind = TypeKind::Tuple;
    t.elems = std::move(elems);
    return t;
}

TEST(TypeModel, DefaultType) {
    Type t;
    EXPECT_EQ(t.kind, TypeKind::Unresolved);
    // A Type that sets only its kind is therefore 64 bits wide, as with the String row in Sizes.
    EXPECT_EQ(t.bits, 64);
    EXPECT_TRUE(t.name.empty());
    EXPECT_FALSE(t.elem);
    EXPECT_EQ(t.count, 0);
    EXPECT_EQ(t.overflow, OverflowPolicy::None);
    EXPECT_TRUE(t == Type());
}

TEST(TypeModel, Equality) {
    Type i32 = intType(32), i64 = intType(64);
    Type wrap = i32, checked = i32;
    wrap.overflow = OverflowPolicy::Wrap;
    checked.overflow = OverflowPolicy::Checked;
    Type a1 = Type::makeClass("A"), a2 = Type::makeClass("A"), a3 = Type::makeClass("A"),
         a4 = Type::makeClass("A");
    a1.args = {i32};
    a2.args = {i32};
    a3.args = {i32, i32};
    // Same name, argument count and width as a1; only the argument's kind differs, so equality has
    // to look inside args.
    a4.args = {intType(32, TypeKind::UInt)};
    Type t1, t2;
    t1.kind = t2.kind = TypeKind::TypeParam;
    t1.name = t2.name = "T";
    t1.args = {i32};
    t2.args = {Type::makeClass("B")};
    Type list3 = Type::makeList(i32), list4 = Type::makeList(i32);
    list4.count = 4;
    Type emptyOpt, optInt = Type::makeOption(i32);
    // Setting the kind by hand, without makeOption, leaves elem null, so comparison must cope with
    // a null element on either side or on both.
    emptyOpt.kind = TypeKind::Option;
    Type emptyOpt2 = emptyOpt;
    // Both arrays have count -1 and differ only in sizeParam, which equality must not look at.
    Type sized1 = arrayOf(i32, -1), sized2 = arrayOf(i32, -1);
    sized1.sizeParam = "N";
    sized2.sizeParam = "M";

    // Only a == b is evaluated, so checking both directions takes two rows, as the option rows do.
    struct Case {
        const char* what;
        Type a, b;
        bool equal;
    } cases[] = {
        {"int32 vs int64", i32, i64, false},
        {"policies ignored", wrap, checked, true},
        {"same class args", a1, a2, true},
        {"class arg count", a1, a3, false},
        {"class arg kind", a1, a4, false},
        {"type params ignore args", t1, t2, true},
        {"array lengths", arrayOf(i32, 3), arrayOf(i32, 4), false},
        {"list count", list3, list4, false},
        {"options without elem", emptyOpt, emptyOpt2, true},
        {"option with and without elem", optInt, emptyOpt, false},
        {"option without and with elem", emptyOpt, optInt, false},
        {"size parameter names ignored", sized1, sized2, true},
        {"class names", Type::makeClass("A"), Type::makeClass("B"), false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.a == c.b, c.equal) << c.what;
}

TEST(TypeModel, Sizes) {
    Type f64 = intType(64, TypeKind::Float);
    Type empty = tupleOf({});
    // Sizes are in bytes. Integers round up to whole bytes with a floor of 8: 65 bits give 9,
    // while 8 bits still give 8. Tuples add their members without padding, so int72 and float64
    // make 9 + 8 = 17, and the nested tuple makes 0 + 9 + 2 * 8 = 25. Arrays multiply, so 3 * 2 *
    // 9 = 54, and a count of -1 yields -8 rather than being clamped.
    struct Case {
        const char* what;
        Type t;
        int64_t size;
    } cases[] = {
        {"int128", intType(128), 16},
        {"int65", intType(65), 9},
        {"int8", intType(8), 8},
        {"bool", intType(8, TypeKind::Bool), 8},
        {"string", [] { Type t; t.kind = TypeKind::String; return t; }(), 8},
        {"class", Type::makeClass("C"), 8},
        {"tuple int72 float64", tupleOf({intType(72), f64}), 17},
        {"array 3 x int256", arrayOf(intType(256), 3), 96},
        {"array 3 x array 2 x int65", arrayOf(arrayOf(intType(65), 2), 3), 54},
        {"empty tuple", empty, 0},
        {"nested tuple", tupleOf({empty, intType(65), arrayOf(f64, 2)}), 25},
        {"array of length -1", arrayOf(intType(32), -1), -8},
        {"no 32-bit wrap", arrayOf(intType(8192), 3000000), int64_t(1024) * 3000000},
    };
    for (const Case& c : cases) EXPECT_EQ(typeSize(c.t), c.size) << c.what;

    EXPECT_TRUE(typeSizeFits(arrayOf(intType(32), 10)));
    // 8192 bits are 1024 bytes, so this is 307,200,000 bytes and fits; ten times the count gives
    // 3,072,000,000, past the signed 32-bit maximum, and must be refused.
    EXPECT_TRUE(typeSizeFits(arrayOf(intType(8192), 300000)));
    EXPECT_FALSE(typeSizeFits(arrayOf(intType(8192), 3000000)));
    // The true size is 2^10 * 2^90 = 2^100 bytes. A plain 64-bit product would wrap to 0 and look
    // small, so the check must notice overflow on the way.
    EXPECT_FALSE(typeSizeFits(arrayOf(arrayOf(arrayOf(intType(8192), 1 << 30), 1 << 30), 1 << 30)));
}

TEST(TypeModel, FactoriesAndSharing) {
    // A task of Void carries no element at all, so code reading a task's elem must allow for null.
    EXPECT_FALSE(Type::makeTask([] { Type v; v.kind = TypeKind::Void; return v; }()).elem);
    Type task = Type::makeTask(intType(32));
    // ASSERT ends the test here on a null elem, before the next line dereferences it.
    ASSERT_TRUE(task.elem);
    EXPECT_EQ(task.elem->kind, TypeKind::Int);

    Type copy;
    {
        Type source = Type::makeList(intType(16));
        copy = source;
        // Copying a Type shares its element: both refs point at the same object, which must
        // outlive source when the block ends.
        EXPECT_EQ(copy.elem.get(), source.elem.get());
    }
    ASSERT_TRUE(copy.elem);
    EXPECT_EQ(copy.elem->bits, 16);
    // 7 stands for a value without a name; the lookup must answer "?" instead of failing.
    EXPECT_STREQ(storagePolicyName(StoragePolicy(7)), "?");
    EXPECT_STREQ(storagePolicyName(StoragePolicy::ThreadLocal), "threadlocal");
}

// An element type is counted across threads: copies made and dropped on
// several threads at once leave it alive for the last holder, then free it
// (the sanitized build sees a miscount as a leak or a use after free).
TEST(TypeModel, SharedElementsAcrossThreads) {
    Type list = Type::makeList(Type::makeClass("main.Acc"));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&list] {
            std::vector<Type> copies(2000, list);
            for (Type& c : copies) c.elem.reset();
            // Indexes stay within 0 to 6. The first seven assignments fill slots emptied above;
            // the later ones replace a reference with another to the same element, so taking and
            // dropping must balance.
            for (int i = 0; i < 2000; ++i) copies[i % 7] = list;
        });
    // Joining comes first because list is reassigned below, which would race with threads still
    // copying it.
    for (std::thread& t : threads) t.join();
    ASSERT_TRUE(list.elem);
    EXPECT_TRUE(list.elem->name == "main.Acc");
    TypeRef held = list.elem;
    // Drops list's own reference, leaving held as the last holder; the name must still be readable
    // through it.
    list = Type();
    EXPECT_FALSE(held == nullptr);
    EXPECT_TRUE(held->name == "main.Acc");
}

// Interned names: equal text is one string, whatever thread made it;
// empty holds nothing; order and concatenation follow the text.
TEST(TypeModel, InternedNames) {
    Name a = std::string("main.Acc");
    Name b;
    // The temporary thread is joined at once, so b is fully written before it is read.
    std::thread([&] { b = Name("main.Acc"); }).join();
    EXPECT_TRUE(a == b);
    // Compares addresses, not text: equal names must return the very same string object.
    EXPECT_EQ(&a.str(), &b.str());
    EXPECT_TRUE(a == "main.Acc");
    EXPECT_FALSE(a == Name("main.Ac"));
    EXPECT_TRUE(Name("a") < Name("b"));
    EXPECT_EQ("x." + a + ".y", "x.main.Acc.y");
    Name e = std::string();
    EXPECT_TRUE(e.empty());
    EXPECT_TRUE(e == Name());
    EXPECT_EQ(e.str(), "");
    a.clear();
    EXPECT_TRUE(a.empty());
}

// A type list is owned: a copy changes apart from its source; an empty one
// reads as an empty vector.
TEST(TypeModel, TypeListsAreOwned) {
    Type t = tupleOf({intType(32), intType(8)});
    Type copy = t;
    // Changes an existing entry and then the length, so a list shared with t would show up in
    // either check below.
    copy.elems[1].bits = 16;
    copy.elems.push_back(intType(64));
    EXPECT_EQ(t.elems.size(), 2u);
    EXPECT_EQ(t.elems[1].bits, 8);
    EXPECT_FALSE(t == copy);
    const std::vector<Type>& v = copy.elems;
    EXPECT_EQ(v.size(), 3u);
    copy.elems.clear();
    EXPECT_TRUE(copy.elems.empty());
    EXPECT_EQ(copy.elems.begin(), copy.elems.end());
    EXPECT_TRUE(static_cast<const std::vector<Type>&>(copy.elems).empty());
    Type g = Type::makeClass("main.Box");
    g.args = {intType(32)};
    // Inserting at the front shifts the 32-bit entry back, giving the order 8, 32.
    g.args.insert(g.args.begin(), intType(8));
    EXPECT_EQ(g.args.front().bits, 8);
    EXPECT_EQ(g.args.back().bits, 32);
    g.sizeParam = std::string("N");
    Type h = g;
    EXPECT_EQ(h.sizeParam.str(), "N");
    EXPECT_TRUE(h == g);
}

} // namespace
} // namespace zelk
