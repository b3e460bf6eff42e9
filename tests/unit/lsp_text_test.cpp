/*
 * Pins down exact results of helpers that cut lines, convert columns and URIs, split error texts,
 * print types and signatures, and find words, calls and unchanged lines. A table row holds an
 * input with its expected result; the TEST_P body runs once per row, and the lambda that ends each
 * instantiation names that run from the row's fields. Lines, columns and parameters count from
 * zero, and positions outside a text are expected to be clamped or to give an empty result. The
 * only shared data is constant, so the tests need no order.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "lsp/text.h"
#include "case_names.h"

namespace zelk {
namespace {

// ---- Lines ----------------------------------------------------------------

struct LineCase {
    std::string text;
    int64_t n;
    std::string line;
};

// gtest wants a unique name for each row of a suite. The text "a\r\nb" occurs four times, so the
// line number goes into the name too; a new row needs a new pair of text and line.
class LineAtTable : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineAtTable, TakesOneLine) {
    EXPECT_EQ(std::string(lineAt(GetParam().text, GetParam().n)), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(Table, LineAtTable, ::testing::Values(
    LineCase{"a\r\nb", 0, "a"},
    LineCase{"a\r\nb", 1, "b"},
    LineCase{"a\r\nb", 2, ""},
    LineCase{"a\r\nb", -4, "a"},
    LineCase{"one\ntwo\n", 1, "two"},
    LineCase{"one\ntwo\n", 2, ""},
    LineCase{"x\r\r\n", 0, "x\r"},
    LineCase{"", 0, ""},
    LineCase{"", 2147483647, ""}),
    [](const auto& info) { return caseName({info.param.text, "line", info.param.n}); });

// ---- Columns ----------------------------------------------------------------

// a, e acute (2 bytes), U+1F600 (4 bytes), b.
const std::string kRow = "a\xC3\xA9\xF0\x9F\x98\x80" "b";

// Offsets of character boundaries in kRow, where both conversions are exact inverses. The emoji
// ends at byte 1 + 2 + 4 = 7 and at UTF-16 unit 1 + 1 + 2 = 4, because it needs a surrogate pair.
// Offsets inside a character do not survive the round trip and are tested apart from the table.
struct ColumnCase {
    int64_t byte;
    int64_t utf16;
};

class ColumnTable : public ::testing::TestWithParam<ColumnCase> {};

TEST_P(ColumnTable, ConvertsBothWays) {
    EXPECT_EQ(byteToUtf16(kRow, GetParam().byte), GetParam().utf16);
    EXPECT_EQ(utf16ToByte(kRow, GetParam().utf16), GetParam().byte);
}

INSTANTIATE_TEST_SUITE_P(Table, ColumnTable, ::testing::Values(
    ColumnCase{0, 0}, ColumnCase{1, 1}, ColumnCase{3, 2}, ColumnCase{7, 4}, ColumnCase{8, 5}),
    [](const auto& info) { return caseName({"byte", info.param.byte, "utf16", info.param.utf16}); });

// Clamping and rounding differ by direction. Byte 2 splits the 2-byte character, yet gives column
// 2, the column after it, while byte 3 gives column 2 as well. Converting 2 back therefore yields
// byte 3, not byte 2.
TEST(Columns, InsideACharacterAndBeyondTheLine) {
    EXPECT_EQ(utf16ToByte(kRow, 3), 7);    // inside the 4-byte character: the byte after it
    EXPECT_EQ(utf16ToByte(kRow, 99), 8);   // past the end: the end
    EXPECT_EQ(utf16ToByte(kRow, -1), 0);
    EXPECT_EQ(byteToUtf16(kRow, 2), 2);    // inside the 2-byte character counts it
    EXPECT_EQ(byteToUtf16(kRow, 999), 5);
    EXPECT_EQ(byteToUtf16("\x80\xFF", 2), 2); // stray bytes count one each
}

// ---- URIs and paths ---------------------------------------------------------

struct UriCase {
    std::string uri;
    std::string path;
};

// Shares its row type with the encoding table below; here the uri field is the input and the path
// field the expected result.
class UriToPathTable : public ::testing::TestWithParam<UriCase> {};

// Hex digits are accepted in either case. A '%' without two hex digits after it stays as written,
// so "50%", "%2" at the end and "%zz" pass through. The slash before a drive letter is kept, and
// text without the file scheme comes back unchanged.
TEST_P(UriToPathTable, Decodes) { EXPECT_EQ(uriToPath(GetParam().uri), GetParam().path); }

INSTANTIATE_TEST_SUITE_P(Table, UriToPathTable, ::testing::Values(
    UriCase{"file:///a%20b.zelk", "/a b.zelk"},
    UriCase{"file:///home/Ana/Src/Main.zelk", "/home/Ana/Src/Main.zelk"},
    UriCase{"file:///c%3A/x.zelk", "/c:/x.zelk"},
    UriCase{"file:///%c3%a9.zelk", "/\xC3\xA9.zelk"},
    UriCase{"file:///50%.zelk", "/50%.zelk"},
    UriCase{"file:///a%2", "/a%2"},
    UriCase{"file:///a%zz", "/a%zz"},
    UriCase{"/plain/path", "/plain/path"},
    UriCase{"", ""}),
    [](const auto& info) { return caseName({info.param.uri}); });

class PathToUriTable : public ::testing::TestWithParam<UriCase> {};

// Letters, digits, '/', '-', '_', '.' and '~' stay as they are; other bytes become '%' and two
// uppercase hex digits. A multi-byte character is encoded byte by byte, so the two bytes C3 A9
// give "%C3%A9".
TEST_P(PathToUriTable, Encodes) { EXPECT_EQ(pathToUri(GetParam().path), GetParam().uri); }

INSTANTIATE_TEST_SUITE_P(Table, PathToUriTable, ::testing::Values(
    UriCase{"file:///a%20b.zelk", "/a b.zelk"},
    UriCase{"file:///Home/Src/Main_1-2.~x.zelk", "/Home/Src/Main_1-2.~x.zelk"},
    UriCase{"file:///%C3%A9%25%3A%23%3F.zelk", "/\xC3\xA9%:#?.zelk"},
    UriCase{"file://", ""}),
    [](const auto& info) { return caseName({info.param.path}); });

// A literal '%' has to become "%25" for this to hold: if "c%d" went out bare, a path with hex
// digits after the '%' would decode to something else.
TEST(Uris, RoundTrip) {
    for (const std::string p : {"/a b/c%d/é/[x].zelk", "/tmp/Ünïcode dir/M.zelk"})
        EXPECT_EQ(uriToPath(pathToUri(p)), p);
}

// ---- Error texts --------------------------------------------------------------

struct ErrorCase {
    std::string text;
    std::string file;
    // Counted from zero, while the text counts from one; 0 also stands for a text that names no
    // line.
    int32_t line;
    // Counted from zero, or -1 when the text gives no column, which keeps that case apart from
    // column 0.
    int32_t column;
    std::string message;
};

class ErrorTextTable : public ::testing::TestWithParam<ErrorCase> {};

// The place is found by its numbers, not by the first colon, so "c:\src" and "/x:y/a.zelk" stay
// whole. Subtracting one stops at 0, as "0:0" shows. An oversized line number is first limited to
// 2147483647 and so gives 2147483646. Without a place, a leading "dedez: " is dropped from the
// message.
TEST_P(ErrorTextTable, SplitsPlaceAndMessage) {
    const ErrorCase& c = GetParam();
    ErrorPlace p = parseErrorText(c.text);
    EXPECT_EQ(p.file, c.file) << c.text;
    EXPECT_EQ(p.line, c.line) << c.text;
    EXPECT_EQ(p.column, c.column) << c.text;
    EXPECT_EQ(p.message, c.message) << c.text;
}

INSTANTIATE_TEST_SUITE_P(Table, ErrorTextTable, ::testing::Values(
    ErrorCase{"/src/a.zelk:3:5: syntax error: expected ';' (found 'foo')", "/src/a.zelk", 2, 4,
              "syntax error: expected ';' (found 'foo')"},
    ErrorCase{"/src/a.zelk:6: semantic error: variável 'n' já declarada", "/src/a.zelk", 5, -1,
              "semantic error: variável 'n' já declarada"},
    ErrorCase{"dedez: cannot read file 'x.zelk'", "", 0, -1, "cannot read file 'x.zelk'"},
    ErrorCase{"no place here", "", 0, -1, "no place here"},
    ErrorCase{"c:\\src\\a.zelk:2:1: erro: x", "c:\\src\\a.zelk", 1, 0, "erro: x"},
    ErrorCase{"a.zelk:0:0: m", "a.zelk", 0, 0, "m"},
    ErrorCase{"a.zelk:4:7 m", "a.zelk", 3, 6, "m"},
    ErrorCase{"a.zelk:4:", "a.zelk", 3, -1, ""},
    ErrorCase{"/x:y/a.zelk:99999999999999:1: m", "/x:y/a.zelk", 2147483646, 0, "m"}),
    [](const auto& info) { return caseName({info.param.text}); });

// ---- Type names -----------------------------------------------------------------

Type make(TypeKind k, int32_t bits = 64) {
    Type t;
    t.kind = k;
    t.bits = bits;
    return t;
}

// The meaning of elem depends on the kind: the item of a list, channel or array, the success type
// of a result, the return type of a function.
Type withElem(TypeKind k, const Type& e) {
    Type t = make(k);
    t.elem = makeTypeRef(e);
    return t;
}

// Types as a declaration writes them: the keyword for its own width, the
// width written out otherwise; a literal's width-less type as int or double.
TEST(TypeName, PrintsEachKindAsWritten) {
    // Rows without an elem show what stands in for it: "?" for an option, "void" for a result or
    // task. A width with no keyword of its own is attached to a base name, as in "u64<12>" for 12
    // unsigned bits.
    const std::pair<Type, const char*> rows[] = {
        {make(TypeKind::Int, 32), "int"},
        {make(TypeKind::Int), "int<64>"},
        {make(TypeKind::Int, 8), "int<8>"},
        {make(TypeKind::Int, 0), "int"},
        {make(TypeKind::UInt, 8), "u8"},
        {make(TypeKind::UInt, 12), "u64<12>"},
        {make(TypeKind::Float, 32), "float"},
        {make(TypeKind::Float), "double"},
        {make(TypeKind::Float, 0), "double"},
        {make(TypeKind::Float, 16), "float<16>"},
        {make(TypeKind::Bool, 8), "bool"},
        {make(TypeKind::Char, 16), "char<16>"},
        {make(TypeKind::String), "string"},
        {withElem(TypeKind::List, make(TypeKind::Float)), "list<double>"},
        {make(TypeKind::Option), "option<?>"},
        {withElem(TypeKind::Result, make(TypeKind::Int, 32)), "result<int, ?>"},
        {make(TypeKind::Result), "result<void, ?>"},
        {make(TypeKind::Map), "map<?, ?>"},
        {make(TypeKind::Task), "task<void>"},
        {withElem(TypeKind::Channel, make(TypeKind::String)), "channel<string>"},
        {make(TypeKind::Barrier), "barrier"},
        {make(TypeKind::Unresolved), "?"},
    };
    for (const auto& [type, text] : rows) EXPECT_EQ(typeName(type), text);
    // With no elem the return type prints as void. It comes first in the brackets, before the
    // parameters from args.
    Type fn = make(TypeKind::Func);
    fn.args.push_back(make(TypeKind::Int, 32));
    fn.args.push_back(make(TypeKind::String));
    EXPECT_EQ(typeName(fn), "func<void, int, string>");
    fn.elem = makeTypeRef(make(TypeKind::Bool, 8));
    EXPECT_EQ(typeName(fn), "func<bool, int, string>");
    // int[2][3]: two arrays of three ints, the outer length first.
    Type inner = withElem(TypeKind::Array, make(TypeKind::Int, 32));
    inner.count = 3;
    Type outer = withElem(TypeKind::Array, inner);
    outer.count = 2;
    EXPECT_EQ(typeName(outer), "int[2][3]");
    // The prefix "main." is dropped from a class name while "Geometry." is kept, so two classes of
    // the same name in other modules stay distinguishable.
    Type box = Type::makeClass("main.Box");
    box.args = {make(TypeKind::Int, 32), make(TypeKind::Bool, 8)};
    EXPECT_EQ(typeName(box), "Box<int, bool>");
    EXPECT_EQ(typeName(Type::makeClass("Geometry.Shape")), "Geometry.Shape");
    // A tuple keeps its members in elems, unlike classes and functions, which use args.
    Type pair = make(TypeKind::Tuple);
    pair.elems = {make(TypeKind::Int, 32), make(TypeKind::String)};
    EXPECT_EQ(typeName(pair), "(int, string)");
}

// An overflow policy is written after the width, also the keyword's own:
// instances over types that differ only by policy are told apart.
TEST(TypeName, PrintsOverflowPoliciesAsWritten) {
    const std::tuple<TypeKind, int16_t, OverflowPolicy, const char*> rows[] = {
        {TypeKind::UInt, 8, OverflowPolicy::Saturate, "u8<8, saturate>"},
        {TypeKind::UInt, 8, OverflowPolicy::Wrap, "u8<8, wrap>"},
        {TypeKind::Int, 32, OverflowPolicy::Checked, "int<32, checked>"},
        {TypeKind::Int, 8, OverflowPolicy::Promote, "int<8, promote>"},
        {TypeKind::UInt, 12, OverflowPolicy::Wrap, "u64<12, wrap>"},
        {TypeKind::Float, 64, OverflowPolicy::Saturate, "double<64, saturate>"},
        {TypeKind::Float, 64, OverflowPolicy::Checked, "double<64, checked>"},
        {TypeKind::Int, 32, OverflowPolicy::Wrap, "int<32, wrap>"},
    };
    // The same 8-bit unsigned type prints as "u8" with the policy left alone and as "u8<8,
    // saturate>" here. For 12 bits the width is there already, so only the policy is added:
    // "u64<12, wrap>".
    for (const auto& [kind, bits, policy, text] : rows) {
        Type t = make(kind, bits);
        t.overflow = policy;
        EXPECT_EQ(typeName(t), text);
    }
    // The policy must also survive inside type arguments, or Cell over a saturating byte and over
    // a plain one would get the same name.
    Type cell = Type::makeClass("main.Cell");
    Type byte = make(TypeKind::UInt, 8);
    byte.overflow = OverflowPolicy::Saturate;
    cell.args = {byte};
    EXPECT_EQ(typeName(cell), "Cell<u8<8, saturate>>");
}

TEST(Signature, WritesModesDefaultsAndReturnType) {
    FunctionDecl f;
    f.name = "m";
    f.className = "C";
    f.isMethod = true;
    auto p1 = std::make_unique<Param>();
    p1->type = make(TypeKind::Int, 32);
    p1->name = "n";
    p1->isRef = true;
    auto p2 = std::make_unique<Param>();
    p2->type = make(TypeKind::String);
    p2->name = "s";
    // The default's expression is not printed, just "= ...", so an integer literal on a string
    // parameter does no harm here.
    p2->defaultValue = std::make_unique<IntLitExpr>();
    f.params.push_back(std::move(p1));
    f.params.push_back(std::move(p2));
    f.returnType = make(TypeKind::Int);
    f.hasReturnType = true;
    EXPECT_EQ(signature(f), "C.m(ref int n, string s = ...): int<64>");
    // The second argument replaces the function's own name; the class prefix is still added.
    EXPECT_EQ(signature(f, "m[int]"), "C.m[int](ref int n, string s = ...): int<64>");
    // A void return type prints nothing although hasReturnType is still true, and an empty class
    // name leaves out the dot as well.
    f.returnType = make(TypeKind::Void);
    f.className.clear();
    EXPECT_EQ(signature(f), "m(ref int n, string s = ...)");
}

TEST(PrimitiveNames, AreTheElevenNames) {
    for (const char* n : {"int", "float", "double", "bool", "char", "string", "u8", "u16", "u32", "u64", "void"})
        EXPECT_TRUE(isPrimitiveTypeName(n)) << n;
    // Matching is exact and case-sensitive: no widths in the name, no generic types, and the empty
    // string is not a name.
    for (const char* n : {"Int", "int32", "u128", "list", ""}) EXPECT_FALSE(isPrimitiveTypeName(n)) << n;
}

// ---- Words and calls ---------------------------------------------------------------

struct WordCase {
    std::string line;
    int64_t p;
    std::string word;
    // Byte offsets of the word, with the end exclusive; both are 0 when there is no word.
    int64_t start;
    int64_t end;
};

class WordAtTable : public ::testing::TestWithParam<WordCase> {};

// A cursor right behind a word still belongs to it: position 5 in "print(x_1)" is the '(' but
// gives "print". Positions are clamped first, so 99 in "abc" becomes 3 and finds the word by the
// same rule. In "a  b", position 2 has a blank on both sides and finds nothing.
TEST_P(WordAtTable, FindsTheIdentifier) {
    const WordCase& c = GetParam();
    Word w = wordAt(c.line, c.p);
    EXPECT_EQ(w.text, c.word) << c.line << " @" << c.p;
    EXPECT_EQ(w.start, c.start);
    EXPECT_EQ(w.end, c.end);
}

INSTANTIATE_TEST_SUITE_P(Table, WordAtTable, ::testing::Values(
    WordCase{"print(x_1)", 0, "print", 0, 5},
    WordCase{"print(x_1)", 5, "print", 0, 5},
    WordCase{"print(x_1)", 7, "x_1", 6, 9},
    WordCase{"a  b", 2, "", 0, 0},
    WordCase{"abc", 99, "abc", 0, 3},
    WordCase{"abc", -3, "abc", 0, 3},
    WordCase{"", 0, "", 0, 0},
    WordCase{"é x", 1, "", 0, 0}),
    [](const auto& info) { return caseName({info.param.line, "at", info.param.p}); });

struct CallCase {
    std::string line;
    int64_t column;
    bool found;
    std::string callee;
    int64_t active;
    // The default serves rows without a call and rows whose callee starts the line.
    int64_t calleeStart = 0;
};

class CallAtCursorTable : public ::testing::TestWithParam<CallCase> {};

// Closed brackets are skipped together with their commas: in "f(a, g(b, c), " the comma inside g
// does not count, which leaves two and makes parameter 2 active. An open '(' without a name before
// it is no call. For "obj.m(1," the callee is just "m", starting at 4.
TEST_P(CallAtCursorTable, ScansLeftForTheOpenCall) {
    const CallCase& c = GetParam();
    CallAtCursor call = callAtCursor(c.line, c.column);
    EXPECT_EQ(call.found, c.found) << c.line;
    EXPECT_EQ(call.callee, c.callee) << c.line;
    EXPECT_EQ(call.activeParameter, c.active) << c.line;
    EXPECT_EQ(call.calleeStart, c.calleeStart) << c.line;
}

INSTANTIATE_TEST_SUITE_P(Table, CallAtCursorTable, ::testing::Values(
    CallCase{"f(a, g(b, c), ", 14, true, "f", 2},
    CallCase{"x = sum  (1", 11, true, "sum", 0, 4},
    CallCase{"f(a, (b, c), d", 14, true, "f", 2},
    CallCase{"g(1, 2) + ", 10, false, "", 0},
    CallCase{"(1, 2", 5, false, "", 0},
    CallCase{"f(", 0, false, "", 0},
    CallCase{"obj.m(1,", 999, true, "m", 1, 4}),
    [](const auto& info) { return caseName({info.param.line, "at", info.param.column}); });

// A word after a '.' is a member, before a '(' a call; blanks between are
// allowed.
TEST(NameShapes, MemberAndCall) {
    struct Row {
        const char* line;
        int64_t at;
        bool member, call;
    };
    const Row rows[] = {
        {"run();", 1, false, true},     {"o.run();", 3, true, true},  {"o . run ();", 5, true, true},
        {"o.x = 1;", 2, true, false},   {"var run = 1;", 5, false, false},
        {"f(a).run", 6, true, false},
    };
    // The position may fall anywhere in the word; wordAt widens it first, and the shape is then
    // judged from what lies on either side of the whole word.
    for (const Row& r : rows) {
        const NameShape s = shapeOf(r.line, wordAt(r.line, r.at));
        EXPECT_EQ(s.member, r.member) << r.line;
        EXPECT_EQ(s.call, r.call) << r.line;
    }
}

// The 'n' that starts "name" is passed over, so the match is at 5. An empty word has to be refused
// explicitly, since a plain string search would find it at once.
TEST(WholeWords, SkipLongerIdentifiers) {
    EXPECT_EQ(findWholeWord("name n", "n"), 5u);
    EXPECT_EQ(findWholeWord("n n", "n", 1), 2u);
    EXPECT_EQ(findWholeWord("nn", "n"), std::string_view::npos);
    EXPECT_EQ(findWholeWord("x", ""), std::string_view::npos);
}

// Lines of an analysed text found again in the text now: only unchanged
// lines, never out of order, whatever was added, removed or moved.
struct MatchCase {
    const char* what;
    const char* before;
    const char* after;
    // One entry per line of before: its line number in after, or -1 if it has no match. A final
    // newline adds an empty last line, so "a\nb\n" needs three entries.
    std::vector<int64_t> lines;
};

class MatchLinesTable : public ::testing::TestWithParam<MatchCase> {};

// Matches must rise in both texts, so of two swapped lines one is given up. Line endings take part
// in the comparison: "a\r" and "a" differ, although lineAt would show the same text for both.
TEST_P(MatchLinesTable, KeepsUnchangedLines) {
    EXPECT_EQ(matchLines(GetParam().before, GetParam().after), GetParam().lines) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(Table, MatchLinesTable, ::testing::Values(
    MatchCase{"the same text", "a\nb\n", "a\nb\n", {0, 1, 2}},
    MatchCase{"a line added above", "a\nb", "x\na\nb", {1, 2}},
    MatchCase{"a line changed", "a\nb\nc", "a\nB\nc", {0, -1, 2}},
    MatchCase{"a line removed", "a\nb\nc", "a\nc", {0, -1, 1}},
    MatchCase{"two edits apart, repeated lines between",
              "f {\n}\nint a;\n}\ng {\n}", "f {\n  x\n}\nint a;\n}\ng {\n  y\n}", {0, 2, 3, 4, 5, 7}},
    MatchCase{"two lines swapped: one keeps its place", "p\nq\nr", "q\np\nr", {-1, 0, 2}},
    MatchCase{"nothing shared", "a\nb", "c", {-1, -1}},
    MatchCase{"a line ending changed", "a\r\nb", "a\nb", {-1, 1}}),
    [](const auto& info) { return caseName({info.param.what}); });

} // namespace
} // namespace zelk
