/*
 * Checks the JSON reader, the value tree it builds and the writer, mostly from tables of inputs
 * and expected results. Valid texts go through parseJson and serialize together, so an expected
 * text pins both halves; texts that must fail are matched on the whole error message, position
 * included. Later tests cover the nesting limit, the destruction of very deep trees, the fallbacks
 * of the accessors, and the number and escape formats of the writer. The tests share no state, so
 * their order does not matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "support/json.h"
#include "case_names.h"

namespace zelk {
namespace {

// ---- Reading, then writing ---------------------------------------------

struct ReadCase {
    std::string text;
    std::string written;
};

class JsonRead : public ::testing::TestWithParam<ReadCase> {};

// Output is compact and normalised, so the written text differs from the input wherever the reader
// or writer drops spacing, digits or escapes.
TEST_P(JsonRead, ReadsAndWrites) {
    EXPECT_EQ(parseJson(GetParam().text).serialize(), GetParam().written) << GetParam().text;
}

// A number without a fraction or exponent is an integer, so -0 loses its sign, while 1234567.0 is
// a double and comes back with six significant digits. A dangling "1e" or "1." reads as 1. A
// repeated key keeps its first place but takes the last value: b:1, a:2, b:3 gives b:3, a:2. The
// surrogates d83d and de00 join as 0x10000 + (0x3d << 10) + 0x200 = 0x1F600, four bytes in UTF-8.
// A raw control character is accepted and written escaped, and the lone byte FF passes unchanged.
INSTANTIATE_TEST_SUITE_P(Table, JsonRead, ::testing::Values(
    ReadCase{"[1, 2.5, -3e2, true, null]", "[1,2.5,-300,true,null]"},
    ReadCase{" \t\r\n{ \"a\" : [ ] , \"b\":{ } }\r\n", "{\"a\":[],\"b\":{}}"},
    ReadCase{"1.0", "1"},
    ReadCase{"007", "7"},
    ReadCase{"1e", "1"},
    ReadCase{"1.", "1"},
    ReadCase{"-.5", "-0.5"},
    ReadCase{"-0", "0"},
    ReadCase{"-9223372036854775808", "-9223372036854775808"},
    ReadCase{"1234567.0", "1.23457e+06"},
    ReadCase{"{\"a\":1,\"a\":2}", "{\"a\":2}"},
    ReadCase{"{\"b\":1,\"a\":2,\"b\":3}", "{\"b\":3,\"a\":2}"},
    ReadCase{R"("\"\\\/\b\f\n\r\t")", R"("\"\\/\b\f\n\r\t")"},
    ReadCase{R"("\u00e9\u00E9")", "\"\xC3\xA9\xC3\xA9\""},
    ReadCase{R"("\u0041\u20ac")", "\"A\xE2\x82\xAC\""},
    ReadCase{R"("\ud83d\ude00")", "\"\xF0\x9F\x98\x80\""},
    ReadCase{R"("\u0000\u0001\u001F")", R"("\u0000\u0001\u001f")"},
    ReadCase{"\"raw\ttab\x01\xFF\"", "\"raw\\ttab\\u0001\xFF\""},
    ReadCase{"{\"k\\n\":\"v\"}", "{\"k\\n\":\"v\"}"}
),
    [](const auto& info) { return caseName({info.param.text}); });

// The spelling decides the kind, not the value: -3e2, 1e0 and 1E+2 are whole numbers yet Double,
// because they have an exponent.
TEST(JsonRead, Kinds) {
    JsonValue v = parseJson("[1, 2.5, -3e2, true, null, \"s\", [], {}, 1e0, 1E+2]");
    const JsonKind expected[] = {JsonKind::Int,    JsonKind::Double, JsonKind::Double,
                                 JsonKind::Bool,   JsonKind::Null,   JsonKind::String,
                                 JsonKind::Array,  JsonKind::Object, JsonKind::Double,
                                 JsonKind::Double};
    // Fatal on purpose: with more elements than expected, the loop below would read past the end
    // of the array.
    ASSERT_EQ(v.size(), std::size(expected));
    for (size_t i = 0; i < v.size(); ++i) EXPECT_EQ(v.at(i).kind, expected[i]) << i;
    EXPECT_EQ(v.at(2).doubleValue, -300.0);
    EXPECT_EQ(v.at(9).doubleValue, 100.0);
}

// The 40 keys k0 to k39 are followed by k3 and k39 again and a new k40. The repeats overwrite in
// place, so there are 41 members, not 43, and k40 sits at index 40.
TEST(JsonRead, RepeatedKeysInLargeObjects) {
    std::string text = "{";
    for (int i = 0; i < 40; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    text += "\"k3\":-3,\"k39\":-39,\"k40\":40}";
    JsonValue v = parseJson(text);
    ASSERT_EQ(v.memberCount(), 41u);
    EXPECT_EQ(v.memberAt(3).first, "k3");
    EXPECT_EQ(v.memberAt(3).second.intValue, -3);
    EXPECT_EQ(v.memberAt(39).second.intValue, -39);
    EXPECT_EQ(v.memberAt(40).first, "k40");
}

// The text is already in the writer's own form (no spaces, 1e+100, lower-case hex, a bare slash),
// so it must come back byte for byte. Any other spelling here would fail even with a correct
// reader.
TEST(JsonRead, RoundTripIsStable) {
    const char* text =
        R"({"name":"pkg","deps":[{"id":"a\"b","v":[1,-2,0.25,1e+100]},null,false],)"
        R"("nested":{"x":{"y":[[],[[]],{}]}},"esc":"\\\b\f\n\r\t\u0007/\u001f"})";
    JsonValue v = parseJson(text);
    EXPECT_EQ(v.serialize(), text);
    JsonValue copy = v;
    EXPECT_EQ(parseJson(copy.serialize()).serialize(), text);
}

// ---- Reader errors -------------------------------------------------------

struct ErrorCase {
    std::string text;
    // The whole what() text. The position is a zero-based byte offset of where the reader stands,
    // which is one past the offending character if that was already consumed: "[1,]" reports 3,
    // the bracket itself, but "[1 2]" reports 4, just after the 2.
    std::string message;
};

class JsonErrors : public ::testing::TestWithParam<ErrorCase> {};

// Only std::runtime_error is caught. Failed number conversions throw types derived from
// std::logic_error, which would escape this handler, so they have a test of their own.
TEST_P(JsonErrors, Message) {
    try {
        parseJson(GetParam().text);
        FAIL() << "no error for " << GetParam().text;
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), GetParam().message) << GetParam().text;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, JsonErrors, ::testing::Values(
    ErrorCase{"", "JSON: fim inesperado (posição 0)"},
    ErrorCase{"   ", "JSON: fim inesperado (posição 3)"},
    ErrorCase{"[", "JSON: fim inesperado (posição 1)"},
    ErrorCase{"[1", "JSON: fim inesperado (posição 2)"},
    ErrorCase{"{\"a\"", "JSON: fim inesperado (posição 4)"},
    ErrorCase{"{\"a\":1", "JSON: fim inesperado (posição 6)"},
    ErrorCase{"tru", "JSON: fim inesperado (posição 3)"},
    ErrorCase{"trxe", "JSON: literal inválido (posição 3)"},
    ErrorCase{"nul1", "JSON: literal inválido (posição 4)"},
    ErrorCase{"1 x", "JSON: conteúdo após o fim do JSON (posição 2)"},
    ErrorCase{"nullx", "JSON: conteúdo após o fim do JSON (posição 4)"},
    ErrorCase{"[1,]", "JSON: valor inesperado ']' (posição 3)"},
    ErrorCase{"x", "JSON: valor inesperado 'x' (posição 0)"},
    ErrorCase{"[1 2]", "JSON: esperava ',' ou ']' (posição 4)"},
    ErrorCase{"{1:2}", "JSON: esperava chave de objeto (posição 1)"},
    ErrorCase{"{\"a\" 1}", "JSON: esperava ':' (posição 6)"},
    ErrorCase{"{\"a\":1,}", "JSON: esperava chave de objeto (posição 7)"},
    ErrorCase{"{\"a\":1 \"b\"}", "JSON: esperava ',' ou '}' (posição 8)"},
    ErrorCase{"\"abc", "JSON: string não terminada (posição 4)"},
    ErrorCase{"\"\\", "JSON: escape incompleto (posição 2)"},
    ErrorCase{R"("a\q")", "JSON: escape inválido '\\q' (posição 4)"},
    ErrorCase{R"("\u12")", "JSON: \\u incompleto (posição 3)"},
    ErrorCase{R"(["\u12"])", "JSON: hex inválido em \\u (posição 7)"},
    ErrorCase{R"("\u00g0")", "JSON: hex inválido em \\u (posição 6)"},
    ErrorCase{R"("\ud83d")", "JSON: par substituto incompleto (posição 7)"},
    ErrorCase{R"("\ud83d\x0000")", "JSON: par substituto incompleto (posição 7)"},
    ErrorCase{R"("\ud83d\ude0")", "JSON: hex inválido em \\u (baixo) (posição 13)"},
    ErrorCase{R"("\ude00")", "JSON: par substituto inválido (sem alto) (posição 7)"},
    ErrorCase{R"("\ud83d\u0041")", "JSON: par substituto inválido (sem baixo) (posição 13)"}
),
    [](const auto& info) { return caseName({info.param.text}); });

// Numbers the conversion refuses throw the standard library's own errors.
TEST(JsonErrors, Numbers) {
    struct Case {
        const char* text;
        bool range; // out_of_range, else invalid_argument
        // Compared exactly, which ties the table to libstdc++, where what() is just the name of
        // the conversion function.
        const char* what;
    };
    // A dot or an exponent sends the text to stod, anything else to stoll, so "-" and "-." fail in
    // different functions. -9223372036854775809 is one below the smallest int64_t, which the
    // reader accepts. 1e-310 fits a double only as a subnormal, and stod reports that as out of
    // range too.
    const Case cases[] = {
        {"-", false, "stoll"},        {"-.", false, "stod"},
        {"-e5", false, "stod"},       {"99999999999999999999", true, "stoll"},
        {"[-9223372036854775809]", true, "stoll"},
        {"1e999", true, "stod"},      {"1e-400", true, "stod"},
        {"1e-310", true, "stod"},
    };
    for (const Case& c : cases) {
        try {
            parseJson(c.text);
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const std::out_of_range& e) {
            EXPECT_TRUE(c.range) << c.text;
            EXPECT_STREQ(e.what(), c.what) << c.text;
        } catch (const std::invalid_argument& e) {
            EXPECT_FALSE(c.range) << c.text;
            EXPECT_STREQ(e.what(), c.what) << c.text;
        }
    }
}

// All openings, then all closings: nested(2, "[", "]") is "[[]]". With an object opening the
// innermost key has no value, so such text only suits cases that fail before the middle is
// reached.
std::string nested(int depth, const std::string& open, const std::string& close) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += open;
    for (int i = 0; i < depth; ++i) s += close;
    return s;
}

TEST(JsonDepth, LimitIsAcceptedAndDestroyed) {
    JsonValue arrays = parseJson(nested(kJsonMaxDepth, "[", "]"));
    EXPECT_EQ(arrays.serialize(), nested(kJsonMaxDepth, "[", "]"));
    std::string objectsText = "[";
    // Starts at 1 because the outer array is already one level: 1 + (kJsonMaxDepth - 1) reaches
    // the limit exactly. The closing braces below must match this count.
    for (int i = 1; i < kJsonMaxDepth; ++i) objectsText += "{\"a\":";
    objectsText += "0" + std::string(kJsonMaxDepth - 1, '}') + "]";
    JsonValue objects = parseJson(objectsText);
    EXPECT_EQ(objects.at(0)["a"]["a"].kind, JsonKind::Object);
}

TEST(JsonDepth, BeyondTheLimitIsAnError) {
    // The limit is spelled out as 512 here, so a change of kJsonMaxDepth needs a change of this
    // text as well.
    const std::string message =
        "JSON: limite de profundidade de aninhamento excedido (máximo 512 níveis) (posição ";
    struct Case {
        std::string text;
        size_t pos;
    };
    // The error points at the first opening beyond the limit. Arrays take one byte per level,
    // giving 512; the object opening takes five, giving 512 * 5 = 2560. The million unclosed
    // brackets must stop at the limit too, not run on to the end of the input.
    const Case cases[] = {
        {nested(kJsonMaxDepth + 1, "[", "]"), kJsonMaxDepth},
        {nested(kJsonMaxDepth + 1, "{\"k\":", "}"), kJsonMaxDepth * 5},
        {std::string(1000000, '['), kJsonMaxDepth},
    };
    for (const Case& c : cases) {
        try {
            parseJson(c.text);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), message + std::to_string(c.pos) + ")");
        }
    }
}

// Trees built in code are not bounded by the reader; destroying one must
// still not recurse per level.
TEST(JsonDepth, DeepTreeBuiltInCodeIsDestroyed) {
    JsonValue v;
    // Every round adds an array and every odd round an object around it, 300000 levels in all. The
    // last round, 199999, is odd, so the root is an object. Moving v in and out avoids copying the
    // whole tree each time.
    for (int i = 0; i < 200000; ++i) {
        JsonValue outer = JsonValue::makeArray();
        outer.push(std::move(v));
        if (i % 2) {
            JsonValue object = JsonValue::makeObject();
            object["k"] = std::move(outer);
            outer = std::move(object);
        }
        v = std::move(outer);
    }
    EXPECT_EQ(v.kind, JsonKind::Object);
    // The assignment drops the whole tree at once; a destructor that called itself per level could
    // exhaust the stack here.
    v = JsonValue();
    EXPECT_EQ(v.kind, JsonKind::Null);
}

// ---- Accessors and writing operations --------------------------------------

TEST(JsonAccess, AsInt) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const int64_t min = std::numeric_limits<int64_t>::min();
    struct Case {
        JsonValue v;
        int64_t expected;
    };
    // Doubles are cut toward zero, and NaN or a value outside the range gives the smallest int64_t
    // instead of the fallback. -0x1p63 is that minimum itself, exactly representable. The 42 comes
    // back only for kinds that do not convert: a string is not parsed, even if it holds digits.
    const Case cases[] = {
        {JsonValue::makeDouble(2.9), 2},      {JsonValue::makeDouble(-2.9), -2},
        {JsonValue::makeDouble(nan), min},    {JsonValue::makeDouble(1e19), min},
        {JsonValue::makeDouble(-1e19), min},  {JsonValue::makeDouble(-0x1p63), min},
        {JsonValue::makeBool(true), 1},       {JsonValue::makeInt(-5), -5},
        {JsonValue::makeString("7"), 42},     {JsonValue(), 42},
    };
    for (const Case& c : cases) EXPECT_EQ(c.v.asInt(42), c.expected) << c.v.serialize();
}

// The conversions are not symmetric: asInt takes a bool but asDouble does not, and asBool takes an
// integer, where nonzero is true, but not a double.
TEST(JsonAccess, LenientReaders) {
    EXPECT_EQ(JsonValue::makeBool(true).asDouble(1.5), 1.5);
    EXPECT_EQ(JsonValue::makeInt(3).asDouble(1.5), 3.0);
    EXPECT_EQ(JsonValue::makeDouble(1.0).asBool(false), false);
    EXPECT_EQ(JsonValue::makeInt(0).asBool(true), false);
    EXPECT_EQ(JsonValue::makeInt(2).asBool(false), true);
    std::string fallback = "dflt";
    // Equal addresses show that the caller's own fallback is returned by reference, so it has to
    // outlive the use of the result.
    EXPECT_EQ(&JsonValue::makeInt(1).asString(fallback), &fallback);
    EXPECT_EQ(JsonValue::makeString("s").asString(fallback), "s");
    EXPECT_EQ(JsonValue().asString(), "");
}

TEST(JsonAccess, SharedFallbacks) {
    // Const matters: on a value that is not const, operator[] may insert a key or change the kind,
    // so these lookups must use the reading overload.
    const JsonValue array = parseJson("[1,2]");
    const JsonValue object = parseJson("{\"a\":1}");
    EXPECT_EQ(array.at(5).kind, JsonKind::Null);
    // Every miss refers to one shared null, whether the index is too large or the value is not an
    // array at all.
    EXPECT_EQ(&array.at(5), &object.at(0));
    EXPECT_EQ(array["a"].kind, JsonKind::Null);
    EXPECT_EQ(&array["a"], &object["missing"]);
    EXPECT_EQ(object.memberAt(1).first, "");
    EXPECT_EQ(object.memberAt(1).second.kind, JsonKind::Null);
    // size counts only array elements and memberCount only object members; each is 0 for the other
    // kind.
    EXPECT_EQ(array.memberCount(), 0u);
    EXPECT_EQ(object.size(), 0u);
    EXPECT_TRUE(object.has("a"));
    EXPECT_FALSE(object.has("b"));
    EXPECT_FALSE(array.has("a"));
    EXPECT_EQ(object["a"].asInt(), 1);
}

TEST(JsonAccess, WritingConvertsTheKind) {
    JsonValue v = parseJson("[1,2]");
    // Writing by key turns the array into an object and drops its elements; the push below does
    // the reverse and drops the member.
    v["k"] = JsonValue::makeInt(3);
    EXPECT_EQ(v.serialize(), "{\"k\":3}");
    v.push(JsonValue::makeString("x"));
    EXPECT_EQ(v.serialize(), "[\"x\"]");
    // The argument is the container itself. The new element must hold the value as it was before
    // the push, giving one nested level and no cycle.
    v.push(v);
    EXPECT_EQ(v.serialize(), "[\"x\",[\"x\"]]");
}

// The first write by key turns the null value into an object. Writing b again replaces its value,
// and here its kind, without moving it behind a.
TEST(JsonAccess, ObjectsKeepInsertionOrder) {
    JsonValue v;
    v["b"] = JsonValue::makeInt(1);
    v["a"] = JsonValue::makeBool(false);
    v["b"] = JsonValue::makeDouble(0.5);
    EXPECT_EQ(v.serialize(), "{\"b\":0.5,\"a\":false}");
}

TEST(JsonWrite, Doubles) {
    struct Case {
        double d;
        const char* text;
    };
    // Six significant digits, as with %g, so writing can lose precision. 2.0 becomes "2" and would
    // be read back as an integer. JSON has no spelling for NaN or the infinities, hence null.
    const Case cases[] = {
        {0.5, "0.5"},           {2.0, "2"},
        {1234567.0, "1.23457e+06"}, {0.00001, "1e-05"},
        {-0.0, "-0"},           {123456.0, "123456"},
        {0.0001, "0.0001"},     {1e100, "1e+100"},
        {3.14159265, "3.14159"}, {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const Case& c : cases) EXPECT_EQ(JsonValue::makeDouble(c.d).serialize(), c.text) << c.d;
}

TEST(JsonWrite, Escape) {
    // The length 7 is needed because the last byte is a NUL, at which a string built from the bare
    // literal would end. Only control characters below 0x20 are escaped in this input; 0x7f, the
    // slash and the UTF-8 bytes stay as they are.
    EXPECT_EQ(jsonEscape(std::string("\x01\x1f\x7f/\xC3\xA9\0", 7)),
              std::string("\\u0001\\u001f\x7f/\xC3\xA9\\u0000"));
    EXPECT_EQ(jsonEscape("\"\\\b\t\n\f\r"), "\\\"\\\\\\b\\t\\n\\f\\r");
}

TEST(JsonWrite, KindOutsideTheEnumerationIsNull) {
    JsonValue v;
    // No enumerator has this value, so the writer must fall back to null and still produce valid
    // JSON.
    v.kind = static_cast<JsonKind>(9);
    EXPECT_EQ(v.serialize(), "null");
}

} // namespace
} // namespace zelk
