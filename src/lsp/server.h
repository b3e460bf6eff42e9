// The language server's state and handlers: open buffers, the analyses of
// them (each shared by every document it covers, the last good ones kept),
// each file's diagnostics, and one member per protocol method. Takes parsed
// messages, gives reply and notification bodies to the sink it was built with.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/json.h"
#include "support/node_arena.h"
#include "semantic/semantic.h"
#include "lsp/text.h"

namespace zelk {

// One good analysis of the front end: the tree, the analyser over it, the
// files it loaded and their texts as it read them. Members end in reverse
// order: the analyser before the program it points into, the program
// before the arena of its nodes.
struct LspAnalysis {
    std::unique_ptr<NodeArena> arena;
    std::unique_ptr<Program> program;
    std::unique_ptr<Semantic> semantic;
    std::string root;               // canonical path
    std::vector<std::string> files; // canonical paths, in load order
    std::map<std::string, std::string> texts; // by canonical path

    bool holds(const std::string& file) const;
    // The text of `file` as analysed; null when the analysis read none.
    const std::string* textOf(const std::string& file) const;
};

// The imports one file's text writes, read before any analysis and not
// yet resolved.
struct FileOutline {
    std::string stamp; // the text it was read from (see LspServer::stampOf)
    struct Import {
        int32_t line = 0; // from 1
        std::string module;
        std::string path;
        bool isPath = false;
    };
    std::vector<Import> imports;
};

// An import a file's text writes, resolved: its line (from 1) and name as
// written, and the canonical path of the file it names.
struct ImportEdge {
    int32_t line = 0;
    std::string written;
    std::string target;
};

// One run of the front end from a root: each file's text as the loader was
// given it, and the analysis or the first error.
struct Check {
    std::map<std::string, uint64_t> read; // canonical path -> text id given
    std::shared_ptr<LspAnalysis> analysis; // when it compiled
    std::string error;                     // else the CompileError text
    std::string importer; // canonical: the file whose import the loader could not follow
    std::vector<std::string> loaded;       // as the loader named them
    bool used = false;                     // since the last settling
};

class LspServer {
public:
    // Receives each serialised body to be framed; false when the editor has
    // gone.
    using Sink = std::function<bool(const std::string& body)>;

    explicit LspServer(Sink sink);
    ~LspServer();
    LspServer(const LspServer&) = delete;
    LspServer& operator=(const LspServer&) = delete;

    // ---- envelope and dispatch (server.cpp) ----
    static constexpr int64_t kMethodNotFound = -32601;
    static constexpr int64_t kInvalidParams = -32602;

    void onMessage(const JsonValue& message);
    // A message whose numbers do not all fit their kinds, read with those
    // numbers as null: a request whose id could be read is refused.
    void onNumbersOutOfRange(const JsonValue& message);
    void respond(const JsonValue& id, JsonValue result);
    void respondError(const JsonValue& id, const std::string& message, int64_t code = kMethodNotFound);
    void notify(const std::string& method, JsonValue params);
    // Destroys an analysis replaced by the last message, once its reply is out.
    void releaseRetired();

    // ---- documents and diagnostics (documents.cpp) ----
    // An open or a change only stores the text; the analysis waits for
    // settle(), which the next request or a pause in the input brings.
    void onDidOpen(const JsonValue& params);
    void onDidChange(const JsonValue& params);
    void onDidClose(const JsonValue& params);
    std::string docText(const std::string& path) const;
    bool isOpen(const std::string& file) const;
    // A file's error as a protocol diagnostic on the text of `file`.
    JsonValue diagnostic(const ErrorPlace& e, const std::string& file) const;

    // ---- analyses (analyses.cpp) ----
    // Texts came, changed or went since the last settling.
    bool pending() const { return pending_; }
    std::chrono::steady_clock::duration pendingFor() const;
    // Brings every open document's diagnostics up to date with its text
    // and publishes those that changed: the analyses that read a changed
    // text run again, importers first, each shared by every document it
    // covers. A file's own error is found with each import it reaches
    // that does not compile taken at its last good text.
    void settle();
    // Settles, then puts in use the analysis that answers for `path`: one
    // that read it as it is (with `ownProgram`, one rooted at it, for the
    // features that list what the whole program declares), else its last
    // good one.
    void ensureAnalysisFor(const std::string& path, bool ownProgram = false);

    // The file of a declaration of the analysis in use (declFile).
    std::string fileOf(const Decl& d) const;
    // An analysis that holds `file` (canonical): the one in use when it read
    // the text as it is, else one that read it as it is, else the file's
    // last good one, else a fresh one rooted at a file that is not open;
    // null when none holds it.
    const LspAnalysis* analysisHolding(const std::string& file);

    // ---- completion, hover, signature help (complete.cpp) ----
    JsonValue completion(const JsonValue& params);
    JsonValue hover(const JsonValue& params);
    JsonValue signatureHelp(const JsonValue& params);

    // ---- navigation and outline (navigate.cpp) ----
    JsonValue definition(const JsonValue& params);
    JsonValue references(const JsonValue& params);
    JsonValue documentSymbol(const JsonValue& params);

    // ---- inlay hints and code actions (hints.cpp) ----
    JsonValue inlayHints(const JsonValue& params);
    JsonValue codeAction(const JsonValue& params);

    // An open buffer: its text and the canonical path of its decoded URI,
    // by which the loader and docText find it; its version, new with each
    // text, identifies the text to the analyses that read it.
    struct Document {
        std::string text;
        std::string key;
        uint64_t version = 0;
    };

    std::map<std::string, Document> documents; // by URI exactly as sent
    // The diagnostics last published for each file, serialised, by
    // canonical path; files whose list was empty are absent.
    std::map<std::string, std::string> published;
    bool exitRequested = false;
    bool outputClosed = false; // a write failed: the editor has gone
    std::shared_ptr<LspAnalysis> analysis; // the one in use; never null
    std::vector<std::string> loadedFiles; // of the analysis in use
    uint64_t checksRun = 0; // runs of the front end, for tests and figures

private:
    const Document* bufferFor(const std::string& path) const;
    void store(const std::string& uri, std::string text);
    void due();

    struct Graph;
    struct Given {
        uint64_t id;
        const std::string* text; // null: the file on disk
    };
    // What a check rooted at `root` gives the loader for `file`: a file
    // known not to compile, at its last good text; else the open buffer;
    // else the disk.
    Given given(const std::string& root, const std::string& file) const;
    const FileOutline& outline(const std::string& file);
    std::string stampOf(const std::string& file) const;
    Graph importGraph();
    // A cached check of `root` that read what it would be given now, else a
    // new run; marked used.
    Check& check(const std::string& root, const std::string& path);
    Check run(const std::string& root, const std::string& path);
    void checkDocument(const std::string& doc, const Graph& g);
    // The import that leads to a file that `from` reaches (itself
    // excluded) that does not compile, only such a file without a good
    // text when `blocking`; null when there is none.
    const ImportEdge* brokenBelow(const std::string& from, const Graph& g, bool blocking) const;
    void covered(const Check& c, const std::string& root);
    std::map<std::string, JsonValue> diagnosticLists(const Graph& g) const;
    void publish(const std::string& uri, const JsonValue& list);
    // Sends each list that differs from the one last sent for its file, an
    // empty list for each file whose list went, the list of each document
    // touched since the last settling, and keeps what the editor now has.
    void publishChanges(const std::map<std::string, JsonValue>& lists);
    void inUse(std::shared_ptr<LspAnalysis> a);
    // The `var` locals with an initialiser under `s` that get a hint.
    void collectLocals(const Stmt* s, std::vector<const VarDecl*>& out) const;

    Sink sink_;
    uint64_t nextTextId_ = 1;
    bool pending_ = false;
    std::chrono::steady_clock::time_point pendingSince_;
    std::set<std::string> touched_; // documents opened or changed: each gets a list
    std::map<std::string, std::string> uriOfFile_; // open buffers: canonical path -> URI
    std::map<std::string, FileOutline> outlines_;  // by canonical path
    std::map<std::string, std::vector<Check>> checks_; // by canonical root, latest first
    // Of the last settling, by canonical path: each file's own first error,
    // and an analysis that read the file as it is and compiled.
    std::map<std::string, ErrorPlace> own_;
    std::map<std::string, std::shared_ptr<LspAnalysis>> cover_;
    // Across settlings, by canonical path: the last text of each file that
    // compiled, with its id, and the last analysis that compiled holding it.
    struct GoodText {
        uint64_t id;
        std::string text;
    };
    std::map<std::string, GoodText> good_;
    std::map<std::string, std::shared_ptr<LspAnalysis>> lastGood_;
    // The analyses replaced by the last message, freed after its reply.
    std::deque<std::shared_ptr<LspAnalysis>> retired_;
};

// A request's "textDocument" "uri" (empty when absent or of another kind),
// and its "position", clamped to 0 .. INT32_MAX.
std::string requestUri(const JsonValue& params);
int64_t requestLine(const JsonValue& params);
int64_t requestCharacter(const JsonValue& params);
// {"line": line, "character": character}
JsonValue lspPosition(int64_t line, int64_t character);
JsonValue lspRange(int64_t line, int64_t startCharacter, int64_t endLine, int64_t endCharacter);

} // namespace zelk
