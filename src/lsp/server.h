// The language server's state and handlers: open
// buffers, the last good analysis of each of them, the diagnostics of each
// one's last analysis, and one member per protocol method. Takes parsed messages,
// gives reply and notification bodies to the sink it was built with.
#pragma once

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

// What the last analysis attempt from one root left: its error (none when
// it compiled) and the files it read. Its last good analysis is the one in
// use or one kept.
struct RootState {
    std::string path; // the root as analysed
    std::optional<ErrorPlace> error; // an empty file names the root
    bool loaderError = false;        // the loader stopped it: a file not found
    std::vector<std::string> read; // canonical paths of the files it read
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

    // ---- documents and analysis (documents.cpp) ----
    void onDidOpen(const JsonValue& params);
    void onDidChange(const JsonValue& params);
    void onDidClose(const JsonValue& params);
    std::string docText(const std::string& path) const;
    void ensureAnalysisFor(const std::string& path);
    void reanalyze(const std::string& path);
    void publishDiagnostics(const std::string& uri);

    // The file of a declaration of the analysis in use (declFile).
    std::string fileOf(const Decl& d) const;
    // An analysis that holds `file` (canonical): the one in use when it read
    // the text as it is, else the file's own last good one, else one of the
    // open documents that holds it, else a fresh one rooted at the file
    // (kept while the file is open); null when none holds it.
    const LspAnalysis* analysisHolding(const std::string& file);
    bool isOpen(const std::string& file) const;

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
    // by which the loader and docText find it.
    struct Document {
        std::string text;
        std::string key;
    };

    std::map<std::string, Document> documents; // by URI exactly as sent
    // The diagnostics last published for each file, serialised, by
    // canonical path; files whose list was empty are absent.
    std::map<std::string, std::string> published;
    bool exitRequested = false;
    bool outputClosed = false; // a write failed: the editor has gone
    LspAnalysis analysis; // the last good analysis in use
    // The last good analysis of each other open file, by canonical path:
    // the one in use again while the file does not compile.
    std::map<std::string, LspAnalysis> kept;
    // By canonical root: each open document's last attempt, and the last
    // attempt of all (analyzedPath).
    std::map<std::string, RootState> roots;
    std::vector<std::string> loadedFiles; // of the last attempt
    std::string analyzedPath;

private:
    const Document* bufferFor(const std::string& path) const;
    // One run of the front end from a root over the open buffers: the
    // analysis, or the error; the files loaded (as the loader named them)
    // and those it read (canonical, a file that did not parse included).
    struct Attempt {
        std::optional<LspAnalysis> analysis;
        std::string error;
        std::vector<std::string> loaded;
        std::vector<std::string> read;
    };
    Attempt analyse(const std::string& path);
    // Puts `next` in use; the analysis it replaces is kept for its root
    // while that is open.
    void use(LspAnalysis next);
    void keep(LspAnalysis a);
    // Re-analyses the open documents whose last attempt read `file` (or
    // missed a file), since its text has changed.
    void refreshDependents(const std::string& file);
    JsonValue diagnosticFor(const RootState& root, std::string& file) const;
    // Each file's diagnostics, by canonical path, from every root state
    // that counts; `own` gets the files of the last attempt's error.
    std::map<std::string, JsonValue> diagnosticLists(std::set<std::string>& own) const;
    void publish(const std::string& uri, const JsonValue& list);
    // Sends each list that differs from the one last sent for its file (and
    // each list of `always`), an empty list for each file whose list went,
    // and keeps what the editor now has; false when nothing was sent.
    bool publishChanges(const std::map<std::string, JsonValue>& lists, const std::set<std::string>& always,
                        const std::function<std::string(const std::string&)>& uriOf);
    // The `var` locals with an initialiser under `s` that get a hint.
    void collectLocals(const Stmt* s, std::vector<const VarDecl*>& out) const;

    Sink sink_;
    // The analyses replaced by the last message, freed after its reply.
    std::deque<LspAnalysis> retired_;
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
