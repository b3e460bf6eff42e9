#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "syntax/loader.h"
#include "lsp/server.h"
#include "lsp/text.h"
#include "temp_tree.h"
#include "case_names.h"

namespace zelk {
namespace {

// A server whose frames are kept, parsed, instead of written; `shown`
// holds the last list published for each URI.
struct Harness {
    std::vector<JsonValue> sent;
    std::map<std::string, std::string> shown;
    LspServer server{[this](const std::string& body) {
        sent.push_back(parseJson(body));
        if (sent.back()["method"].asString() == "textDocument/publishDiagnostics")
            shown[sent.back()["params"]["uri"].asString()] = sent.back()["params"]["diagnostics"].serialize();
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

// ---- Each file's own errors, whatever its imports hold --------------------------------

// One line of a list: the line (from 0) and a piece of the message.
struct Shown {
    int64_t line;
    std::string has;
    bool operator==(const Shown&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Shown& s) { return o << s.line << " '" << s.has << "'"; }

// The lines of a published list, each message cut to the first of `pieces`
// it holds (the whole message when it holds none).
std::vector<Shown> shownLines(const std::string& list, const std::vector<std::string>& pieces) {
    std::vector<Shown> out;
    const JsonValue v = parseJson(list);
    for (size_t i = 0; i < v.size(); ++i) {
        std::string message = v.at(i)["message"].asString();
        for (const std::string& p : pieces)
            if (message.find(p) != std::string::npos) {
                message = p;
                break;
            }
        out.push_back({v.at(i)["range"]["start"]["line"].asInt(), message});
    }
    return out;
}

struct OwnErrorCase {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files; // name, text: all opened at once
    std::map<std::string, std::vector<Shown>> expected;      // by file name
};

void PrintTo(const OwnErrorCase& c, std::ostream* o) { *o << c.name; }

class OwnErrors : public ::testing::TestWithParam<OwnErrorCase> {};

const std::vector<std::string> kPieces = {"which has errors", "has errors", "cyclic import",
                                         "syntax error",     "'nope'",     "'Ghost'"};

// Opened in one burst, each file shows its own first error and, on each
// import line, the import that leads to a file with errors: a module that
// does not compile is read by the declarations of its text that parse, its
// bodies left empty, so that the files that import it are checked on their
// own.
TEST_P(OwnErrors, EachFileShowsItsOwn) {
    const OwnErrorCase& c = GetParam();
    TempTree tree;
    Harness h;
    std::map<std::string, std::string> uri;
    for (const auto& [name, text] : c.files) {
        const std::string path = tree.write(name + ".zelk", text);
        uri[name] = pathToUri(path);
        h.open(path, text);
    }
    h.settle();
    for (const auto& [name, lines] : c.expected)
        EXPECT_EQ(shownLines(h.shown[uri[name]], kPieces), lines) << name << ": " << h.shown[uri[name]];
}

const std::string kTop = "import mid;\n\nint Main() {\n    return twice(2);\n}\n";
const std::string kMid = "module mid;\nimport base;\n\nint twice(int v) { return unit(v) * nope; }\n";

INSTANTIATE_TEST_SUITE_P(Table, OwnErrors, ::testing::Values(
    OwnErrorCase{"base_does_not_parse",
                 {{"base", "module base;\n\nint unit(int v) {\n    return v;\n}\n\nint broken( {\n"},
                  {"mid", kMid},
                  {"top", kTop}},
                 {{"base", {{6, "syntax error"}}},
                  {"mid", {{1, "has errors"}, {3, "'nope'"}}},
                  {"top", {{0, "has errors"}}}}},
    // The broken body is left out; the function stays.
    OwnErrorCase{"a_body_of_base_does_not_parse",
                 {{"base", "module base;\n\nint unit(int v) {\n    return v * ;\n}\n"}, {"mid", kMid}, {"top", kTop}},
                 {{"base", {{3, "syntax error"}}},
                  {"mid", {{1, "has errors"}, {3, "'nope'"}}},
                  {"top", {{0, "has errors"}}}}},
    OwnErrorCase{"a_body_of_base_names_nothing",
                 {{"base", "module base;\n\nint unit(int v) {\n    return v * nope;\n}\n"},
                  {"mid", kMid},
                  {"top", kTop}},
                 {{"base", {{3, "'nope'"}}},
                  {"mid", {{1, "has errors"}, {3, "'nope'"}}},
                  {"top", {{0, "has errors"}}}}},
    // A declaration of base that does not compile where mid imports it is
    // left out there.
    OwnErrorCase{"a_declaration_of_base_fails_where_it_is_imported",
                 {{"base",
                   "module base;\nint unit(int v) { return v; }\nGhost ghost() { return null; }\nint broken( {\n"},
                  {"mid", kMid},
                  {"top", kTop}},
                 {{"base", {{3, "syntax error"}}},
                  {"mid", {{1, "has errors"}, {3, "'nope'"}}},
                  {"top", {{0, "has errors"}}}}},
    // On a cycle each file is checked with the others standing in; the
    // loader's refusal lies at the import that closes the cycle met from
    // its first file.
    OwnErrorCase{"a_cycle",
                 {{"a", "module a;\nimport b;\nint fa() { return 1; }\n"},
                  {"b", "module b;\nimport c;\nint fb() { return nope; }\n"},
                  {"c", "module c;\nimport a;\nint fc() { return a.fa(); }\n"}},
                 {{"a", {{1, "has errors"}}},
                  {"b", {{1, "has errors"}, {2, "'nope'"}}},
                  {"c", {{0, "cyclic import"}, {1, "which has errors"}}}}}),
    [](const auto& info) { return caseName({info.param.name}); });

struct HistoryCase {
    std::string name;
    std::vector<std::pair<std::string, std::string>> opened;   // in order, one settling each
    std::vector<std::pair<std::string, std::string>> changes;  // in order, one settling each
};

void PrintTo(const HistoryCase& c, std::ostream* o) { *o << c.name; }

class History : public ::testing::TestWithParam<HistoryCase> {};

// Once the edits have settled, every list equals the one a fresh server
// shows for the same texts.
TEST_P(History, ListsAgreeWithAFreshStart) {
    const HistoryCase& c = GetParam();
    TempTree tree;
    std::map<std::string, std::string> last;
    Harness h;
    for (const auto& [name, text] : c.opened) {
        h.open(tree.write(name + ".zelk", text), text);
        h.settle();
        last[name] = text;
    }
    for (const auto& [name, text] : c.changes) {
        h.change(tree.path(name + ".zelk"), text);
        h.settle();
        last[name] = text;
    }
    Harness fresh;
    for (const auto& [name, text] : last) fresh.open(tree.path(name + ".zelk"), text);
    fresh.settle();
    for (const auto& [name, text] : last) {
        const std::string uri = pathToUri(tree.path(name + ".zelk"));
        EXPECT_EQ(h.shown[uri], fresh.shown[uri]) << name;
    }
}

const std::string kBaseGood = "module base;\n\nint unit(int v) {\n    return v;\n}\n";
const std::string kBaseBroken = "module base;\n\nint unit(int v) {\n    return v;\n}\n\nint broken( {\n";
const std::string kBaseBadName = "module base;\n\nint unit(int v) {\n    return v * q;\n}\n";

INSTANTIATE_TEST_SUITE_P(Table, History, ::testing::Values(
    // Mended once and broken again: the importer is checked as it would be
    // had base never compiled.
    HistoryCase{"base_mended_then_broken_again",
                {{"base", kBaseBroken}, {"mid", kMid}, {"top", kTop}},
                {{"base", kBaseGood}, {"base", kBaseBroken}}},
    HistoryCase{"base_broken_two_ways_in_turn",
                {{"base", kBaseGood}, {"mid", kMid}, {"top", kTop}},
                {{"base", kBaseBadName}, {"mid", "module mid;\nimport base;\n\nint twice(int v) { return unit(v); }\n"},
                 {"base", kBaseBroken}, {"mid", kMid}}}),
    [](const auto& info) { return caseName({info.param.name}); });

// ---- Requests beside the passes ---------------------------------------------------

// A server with its pass thread, whose publications can be held: while
// `hold` is set, the pass thread waits in its next publication.
struct HeldPasses {
    std::mutex lock;
    std::condition_variable moved;
    bool hold = false;
    bool held = false; // the pass thread waits in a publication
    LspServer server{[this](const std::string& body) {
        if (parseJson(body)["method"].asString() != "textDocument/publishDiagnostics") return true;
        std::unique_lock<std::mutex> l(lock);
        held = hold;
        moved.notify_all();
        moved.wait(l, [&] { return !hold; });
        held = false;
        return true;
    }};

    HeldPasses() { server.startWorker(); }
    ~HeldPasses() { release(); }
    void release() {
        {
            std::lock_guard<std::mutex> l(lock);
            hold = false;
        }
        moved.notify_all();
    }
    void waitHeld() {
        std::unique_lock<std::mutex> l(lock);
        moved.wait(l, [&] { return held; });
    }
    std::string hover(const std::string& path, int64_t line, int64_t character) {
        JsonValue params = Harness::textDocument(pathToUri(path), "");
        params["position"] = lspPosition(line, character);
        return server.hover(params)["contents"]["value"].asString();
    }
};

// While a pass stands still in the middle, requests are answered from the
// analyses as they stand: the untouched document's, and the edited
// document's new one, which the pass made before it published.
TEST(Passes, RequestsAreAnsweredWhileAPassIsUnderWay) {
    TempTree tree;
    const std::string pText = "int p() { return 1; }\nint Main() { return p(); }\n";
    const std::string q = tree.write("Q.zelk", "int q() { return 2; }\n");
    const std::string p = tree.write("P.zelk", pText);
    HeldPasses h;
    h.server.onDidOpen(Harness::textDocument(pathToUri(p), pText));
    h.server.onDidOpen(Harness::textDocument(pathToUri(q), "int q() { return 2; }\n"));
    h.server.settle();
    {
        std::lock_guard<std::mutex> l(h.lock);
        h.hold = true;
    }
    JsonValue change = Harness::textDocument(pathToUri(q), "");
    JsonValue text = JsonValue::makeObject();
    text["text"] = JsonValue::makeString("int q2() { return 3; }\n");
    change["contentChanges"] = JsonValue::makeArray();
    change["contentChanges"].push(std::move(text));
    h.server.onDidChange(change);
    h.server.submit();
    h.waitHeld();
    EXPECT_NE(h.hover(p, 1, 21).find("p(): int"), std::string::npos);
    EXPECT_NE(h.hover(q, 0, 5).find("q2(): int"), std::string::npos);
    h.release();
    h.server.settle();
}

} // namespace
} // namespace zelk
