#include <gtest/gtest.h>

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

    void open(const std::string& path, const std::string& text) {
        server.documents[pathToUri(path)] = LspServer::Document{text, canonicalPath(path)};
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
    h.server.analyzedPath = path;
    h.server.roots[canonicalPath(path)] = RootState{path, place, false, {}};
    h.server.publishDiagnostics(pathToUri(path));
    ASSERT_EQ(h.sent.size(), 1u);
    const JsonValue& p = h.sent[0]["params"];
    EXPECT_EQ(p["uri"].asString(), "file:///work/Doc%20Dir/F.zelk");
    ASSERT_EQ(p["diagnostics"].size(), 1u);
    const JsonValue& d = p["diagnostics"].at(0);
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
    h.server.analyzedPath = "/nonexistent/a.zelk";
    RootState& a = h.server.roots["/nonexistent/a.zelk"];
    a = RootState{"/nonexistent/a.zelk", ErrorPlace{"/nonexistent/b.zelk", 4, 2, "m"}, false, {}};
    h.server.publishDiagnostics("file:///nonexistent/a.zelk");
    ASSERT_EQ(h.sent.size(), 1u);
    EXPECT_EQ(h.sent[0]["params"]["uri"].asString(), "file:///nonexistent/b.zelk");
    EXPECT_EQ(h.sent[0]["params"]["diagnostics"].at(0)["range"].serialize(),
              "{\"start\":{\"line\":4,\"character\":0},\"end\":{\"line\":4,\"character\":1}}");
    // The next clean publication clears b and leaves a alone but for the
    // current document's own empty list.
    a.error.reset();
    h.server.publishDiagnostics("file:///nonexistent/a.zelk");
    ASSERT_EQ(h.sent.size(), 2u);
    EXPECT_EQ(h.sent[1]["params"].serialize(), "{\"uri\":\"file:///nonexistent/b.zelk\",\"diagnostics\":[]}");
    h.server.publishDiagnostics("file:///nonexistent/a.zelk");
    ASSERT_EQ(h.sent.size(), 3u);
    EXPECT_EQ(h.sent[2]["params"].serialize(), "{\"uri\":\"file:///nonexistent/a.zelk\",\"diagnostics\":[]}");
}

// ---- Documents through the front end ------------------------------------------------

TEST(Documents, BuffersAreFoundWhateverTheUriSpelling) {
    TempTree tree;
    const std::string lib = tree.write("Lib.zelk", "module Lib;\nint one() { return 1; }\n");
    const std::string main = tree.write("Main.zelk", "import Lib;\nint Main() { return one(); }\n");
    Harness h;
    // The module's buffer, opened under a URI that encodes letters and
    // has a "." element, breaks it; the file on disk is fine.
    std::string odd = pathToUri(tree.root) + "/./%4Cib.zelk";
    h.server.onMessage(parseJson(R"({"method":"textDocument/didOpen","params":{"textDocument":{"uri":")" + odd +
                                 R"(","text":"module Lib;\nint one() { return 1 }\n"}}})"));
    h.sent.clear();
    h.server.reanalyze(main);
    h.server.publishDiagnostics(pathToUri(main));
    ASSERT_EQ(h.sent.size(), 1u);
    EXPECT_EQ(h.sent[0]["params"]["uri"].asString(), pathToUri(lib));
    EXPECT_EQ(h.sent[0]["params"]["diagnostics"].size(), 1u);
    EXPECT_EQ(h.server.docText(lib), "module Lib;\nint one() { return 1 }\n");
    EXPECT_EQ(h.server.analysis.program, nullptr);
}

TEST(Documents, AFailedAnalysisKeepsTheLastGoodOne) {
    TempTree tree;
    const std::string path = tree.write("a.zelk", "int Main() { return 0; }\n");
    Harness h;
    const std::string uri = pathToUri(path);
    h.server.onDidOpen(parseJson(R"({"textDocument":{"uri":")" + uri + R"(","text":"int Main() { return 0; }\n"}})"));
    ASSERT_NE(h.server.analysis.semantic, nullptr);
    const Semantic* good = h.server.analysis.semantic.get();
    h.server.onDidChange(parseJson(R"({"textDocument":{"uri":")" + uri + R"("},"contentChanges":[{"text":"int Main( {"}]})"));
    EXPECT_EQ(h.server.analysis.semantic.get(), good);
    EXPECT_TRUE(h.server.roots[canonicalPath(path)].error);
    EXPECT_EQ(h.server.loadedFiles, std::vector<std::string>{});
    // An empty change list keeps the buffer and still publishes.
    h.sent.clear();
    h.server.onDidChange(parseJson(R"({"textDocument":{"uri":")" + uri + R"("},"contentChanges":[]})"));
    ASSERT_EQ(h.sent.size(), 1u);
    EXPECT_EQ(h.sent[0]["params"]["diagnostics"].size(), 1u);
    h.server.onDidClose(parseJson(R"({"textDocument":{"uri":")" + uri + R"("}})"));
    EXPECT_TRUE(h.server.documents.empty());
    EXPECT_EQ(h.sent.back()["params"].serialize(), "{\"uri\":" + JsonValue::makeString(uri).serialize() +
                                                       ",\"diagnostics\":[]}");
}

} // namespace
} // namespace zelk
