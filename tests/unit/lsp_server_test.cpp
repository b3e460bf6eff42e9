#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "syntax/loader.h"
#include "lsp/server.h"
#include "lsp/text.h"
#include "temp_tree.h"
#include "case_names.h"

namespace zelk {
namespace {

// A server whose frames are kept, parsed, instead of written.
struct Harness {
    std::vector<JsonValue> sent;
    LspServer server{[this](const std::string& body) {
        sent.push_back(parseJson(body));
        return true;
    }};

    static JsonValue textDocument(const std::string& uri, const std::string& text) {
        JsonValue params = JsonValue::makeObject();
        params["textDocument"]["uri"] = JsonValue::makeString(uri);
        params["textDocument"]["text"] = JsonValue::makeString(text);
        return params;
    }
    void open(const std::string& path, const std::string& text) { server.onDidOpen(textDocument(pathToUri(path), text)); }
    void change(const std::string& path, const std::string& text) {
        JsonValue params = textDocument(pathToUri(path), "");
        params["contentChanges"] = JsonValue::makeArray();
        JsonValue change = JsonValue::makeObject();
        change["text"] = JsonValue::makeString(text);
        params["contentChanges"].push(std::move(change));
        server.onDidChange(params);
    }
    // The publications of one settling, as uri -> serialised list.
    std::map<std::string, std::string> settle() {
        sent.clear();
        server.settle();
        std::map<std::string, std::string> out;
        for (const JsonValue& m : sent) out[m["params"]["uri"].asString()] = m["params"]["diagnostics"].serialize();
        return out;
    }
};

// ---- Error texts into diagnostics ---------------------------------------------

struct DiagCase {
    std::string lineText; // line 3 of the document
    std::string error;    // with "F" for the document's path
    int64_t start;
    int64_t end;
    std::string message;
};

class ErrorToDiagnostic : public ::testing::TestWithParam<DiagCase> {};

TEST_P(ErrorToDiagnostic, RangeAndMessage) {
    const DiagCase& c = GetParam();
    Harness h;
    const std::string path = "/work/Doc Dir/F.zelk";
    h.open(path, "int a;\nint b;\n" + c.lineText + "\r\nint d;\n");
    std::string error = c.error;
    if (error.starts_with("F:")) error = path + error.substr(1);
    ErrorPlace place = parseErrorText(error);
    const JsonValue d = h.server.diagnostic(place, place.file.empty() ? path : place.file);
    EXPECT_EQ(d.serialize(), "{\"range\":{\"start\":{\"line\":" + std::to_string(place.line) +
                                 ",\"character\":" + std::to_string(c.start) + "},\"end\":{\"line\":" +
                                 std::to_string(place.line) + ",\"character\":" + std::to_string(c.end) +
                                 "}},\"severity\":1,\"source\":\"zelk\",\"message\":" +
                                 JsonValue::makeString(c.message).serialize() + "}")
        << c.error;
}

INSTANTIATE_TEST_SUITE_P(Table, ErrorToDiagnostic, ::testing::Values(
    // The parser places a word just after it: the word is taken.
    DiagCase{"    foo(x);", "F:3:8: syntax error: expected ';' (found 'foo')", 4, 7,
             "syntax error: expected ';' (found 'foo')"},
    // A column at the word's start covers the word.
    DiagCase{"    foo(x);", "F:3:5: erro: x", 4, 7, "erro: x"},
    // Punctuation: one character.
    DiagCase{"    @bc = 2;", "F:3:5: syntax error: expressão esperada (found '@')", 4, 5,
             "syntax error: expressão esperada (found '@')"},
    DiagCase{"    x = (1 + ;", "F:3:14: syntax error: e", 13, 14, "syntax error: e"},
    // A semantic error has no column: the whole line, in UTF-16 units.
    DiagCase{"    int é😀 = 2;", "F:3: semantic error: m", 0, 16, "semantic error: m"},
    // Columns count bytes in, UTF-16 units out.
    DiagCase{"é😀 abc", "F:3:8: erro: z", 4, 7, "erro: z"},
    // Beyond the line's end: one character there.
    DiagCase{"ab;", "F:3:40: erro: end", 3, 4, "erro: end"},
    // A loader error names no place: line 0 of the analysed file.
    DiagCase{"x", "dedez: cannot read 'M.zelk'", 0, 6, "cannot read 'M.zelk'"}),
    [](const auto& info) { return caseName({info.param.lineText, info.param.error}); });

TEST(Diagnostics, UnreadableFileGivesColumnsZeroAndOne) {
    Harness h;
    const JsonValue d = h.server.diagnostic(ErrorPlace{"/nonexistent/b.zelk", 4, 2, "m"}, "/nonexistent/b.zelk");
    EXPECT_EQ(d["range"].serialize(), "{\"start\":{\"line\":4,\"character\":0},\"end\":{\"line\":4,\"character\":1}}");
}

// A module's error is published under its own URI and the importer's import
// line is marked; once the module is mended both lists are cleared, and
// after that only the changed document's own list is sent again.
TEST(Diagnostics, ListsThatGoAreClearedOnce) {
    TempTree tree;
    const std::string lib = tree.write("Lib.zelk", "module Lib;\nint one() { return 1 }\n");
    const std::string mainText = "import Lib;\nint Main() { return one(); }\n";
    const std::string main = tree.write("Main.zelk", mainText);
    Harness h;
    h.open(main, mainText);
    std::map<std::string, std::string> sent = h.settle();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[pathToUri(lib)].find("\"line\":1"), std::string::npos) << sent[pathToUri(lib)];
    EXPECT_EQ(sent[pathToUri(main)], "[{\"range\":{\"start\":{\"line\":0,\"character\":0},\"end\":{\"line\":0,"
                                     "\"character\":11}},\"severity\":1,\"source\":\"zelk\",\"message\":"
                                     "\"module 'Lib' has errors\"}]");
    tree.write("Lib.zelk", "module Lib;\nint one() { return 1; }\n");
    h.change(main, mainText);
    EXPECT_EQ(h.settle(), (std::map<std::string, std::string>{{pathToUri(lib), "[]"}, {pathToUri(main), "[]"}}));
    h.change(main, mainText);
    EXPECT_EQ(h.settle(), (std::map<std::string, std::string>{{pathToUri(main), "[]"}}));
    // Nothing due: nothing sent.
    EXPECT_TRUE(h.settle().empty());
}

// ---- Documents through the front end ------------------------------------------------

TEST(Documents, BuffersAreFoundWhateverTheUriSpelling) {
    TempTree tree;
    tree.write("Lib.zelk", "module Lib;\nint one() { return 1; }\n");
    const std::string main = tree.write("Main.zelk", "import Lib;\nint Main() { return one(); }\n");
    Harness h;
    // The module's buffer, opened under a URI that encodes letters and
    // has a "." element, breaks it; the file on disk is fine.
    std::string odd = pathToUri(tree.root) + "/./%4Cib.zelk";
    h.server.onMessage(parseJson(R"({"method":"textDocument/didOpen","params":{"textDocument":{"uri":")" + odd +
                                 R"(","text":"module Lib;\nint one() { return 1 }\n"}}})"));
    h.open(main, "import Lib;\nint Main() { return one(); }\n");
    std::map<std::string, std::string> sent = h.settle();
    // The module's error under the URI its buffer was opened with.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[odd].find("syntax error"), std::string::npos) << sent[odd];
    EXPECT_NE(sent[pathToUri(main)].find("module 'Lib' has errors"), std::string::npos);
    EXPECT_EQ(h.server.docText(tree.path("Lib.zelk")), "module Lib;\nint one() { return 1 }\n");
    // The document compiles with what the broken buffer declares.
    h.server.ensureAnalysisFor(main);
    EXPECT_TRUE(h.server.analysis->holds(main));
    EXPECT_FALSE(h.server.analysis->holds(tree.path("Lib.zelk")));
}

TEST(Documents, AFailedAnalysisKeepsTheLastGoodOne) {
    TempTree tree;
    const std::string path = tree.write("a.zelk", "int Main() { return 0; }\n");
    Harness h;
    const std::string uri = pathToUri(path);
    h.server.onDidOpen(parseJson(R"({"textDocument":{"uri":")" + uri + R"(","text":"int Main() { return 0; }\n"}})"));
    EXPECT_EQ(h.settle(), (std::map<std::string, std::string>{{uri, "[]"}}));
    h.server.ensureAnalysisFor(path);
    ASSERT_NE(h.server.analysis->semantic, nullptr);
    const Semantic* good = h.server.analysis->semantic.get();
    h.sent.clear();
    h.server.onDidChange(parseJson(R"({"textDocument":{"uri":")" + uri + R"("},"contentChanges":[{"text":"int Main( {"}]})"));
    h.server.ensureAnalysisFor(path);
    EXPECT_EQ(h.server.analysis->semantic.get(), good);
    ASSERT_EQ(h.sent.size(), 1u);
    EXPECT_EQ(h.sent[0]["params"]["diagnostics"].size(), 1u);
    // An empty change list keeps the buffer and still publishes.
    h.sent.clear();
    h.server.onDidChange(parseJson(R"({"textDocument":{"uri":")" + uri + R"("},"contentChanges":[]})"));
    h.server.settle();
    ASSERT_EQ(h.sent.size(), 1u);
    EXPECT_EQ(h.sent[0]["params"]["diagnostics"].size(), 1u);
    h.server.onDidClose(parseJson(R"({"textDocument":{"uri":")" + uri + R"("}})"));
    EXPECT_TRUE(h.server.documents.empty());
    EXPECT_EQ(h.sent.back()["params"].serialize(), "{\"uri\":" + JsonValue::makeString(uri).serialize() +
                                                       ",\"diagnostics\":[]}");
}

// ---- Many documents: one analysis per change ---------------------------------------

// Module i imports the next two (around a ring when `ring`), and calls them.
std::string chainModule(int i, int n, bool ring) {
    std::string t = "module m" + std::to_string(i) + ";\n";
    std::string calls;
    for (int k : {i + 1, i + 2}) {
        if (!ring && k >= n) continue;
        const std::string m = "m" + std::to_string(k % n);
        t += "import " + m + ";\n";
        calls += " + " + m + ".f" + m + "(x)";
    }
    return t + "int fm" + std::to_string(i) + "(int x) { return x" + calls + "; }\n";
}

// Documents that import each other, opened together, are analysed once:
// the analysis of the one that reaches all the others covers them all, and
// each change runs it once again; a request on any of them runs nothing.
TEST(ManyDocuments, OneAnalysisCoversEveryDocumentItReaches) {
    TempTree tree;
    const int n = 30;
    std::vector<std::string> paths;
    for (int i = 0; i < n; ++i) paths.push_back(tree.write("m" + std::to_string(i) + ".zelk", chainModule(i, n, false)));
    Harness h;
    for (int i = n - 1; i >= 0; --i) h.open(paths[static_cast<size_t>(i)], chainModule(i, n, false));
    std::map<std::string, std::string> sent = h.settle();
    EXPECT_EQ(sent.size(), static_cast<size_t>(n));
    for (const auto& [uri, list] : sent) EXPECT_EQ(list, "[]") << uri;
    EXPECT_EQ(h.server.checksRun(), 1u);
    for (const std::string& p : paths) h.server.ensureAnalysisFor(p);
    EXPECT_EQ(h.server.checksRun(), 1u);
    ASSERT_NE(h.server.analysis->semantic, nullptr);
    h.change(paths[n / 2], chainModule(n / 2, n, false) + "// edited\n");
    h.change(paths[n - 1], chainModule(n - 1, n, false) + "// edited\n");
    EXPECT_EQ(h.settle().size(), 2u);
    EXPECT_EQ(h.server.checksRun(), 2u);
}

// Modules on an import cycle: the loader refuses the cycle once, met from
// its first file, at the import that closes it; each module is then checked
// once with the others standing in, and finds no error of its own.
TEST(ManyDocuments, AnImportCycleIsLoadedOnce) {
    TempTree tree;
    const int n = 12;
    Harness h;
    for (int i = 0; i < n; ++i)
        h.open(tree.write("m" + std::to_string(i) + ".zelk", chainModule(i, n, true)), chainModule(i, n, true));
    std::map<std::string, std::string> sent = h.settle();
    EXPECT_EQ(h.server.checksRun(), 1u + n);
    ASSERT_EQ(sent.size(), static_cast<size_t>(n));
    const std::string closing = sent[pathToUri(tree.path("m11.zelk"))];
    EXPECT_NE(closing.find("cyclic import involving '" + tree.path("m0.zelk") + "'"), std::string::npos) << closing;
    EXPECT_NE(sent[pathToUri(tree.path("m5.zelk"))].find("module 'm6' imports 'm11', which has errors"),
              std::string::npos)
        << sent[pathToUri(tree.path("m5.zelk"))];
    for (const auto& [uri, list] : sent) EXPECT_NE(list, "[]") << uri;
}

} // namespace
} // namespace zelk
