// The language server's state on the message loop's side: open buffers, the
// analysis in use, and one member per protocol method; the analyses
// themselves are made by the passes (analyses.h). Takes parsed messages,
// gives reply and notification bodies to the sink it was built with.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/json.h"
#include "semantic/semantic.h"
#include "lsp/analyses.h"
#include "lsp/text.h"

namespace zelk {

class LspWorker;

class LspServer {
public:
    // Receives each serialised body to be framed; false when the editor has
    // gone. Called from the message loop and from the pass thread, never
    // from both at once.
    using Sink = std::function<bool(const std::string& body)>;

    explicit LspServer(Sink sink);
    ~LspServer();
    LspServer(const LspServer&) = delete;
    LspServer& operator=(const LspServer&) = delete;

    // ---- envelope and dispatch (server.cpp) ----
    static constexpr int64_t kMethodNotFound = -32601;
    static constexpr int64_t kInvalidParams = -32602;

    void onMessage(const JsonValue& message);
    // Requests on an open document whose text no analysis has read wait
    // here, in order, while the messages after them are read: each is
    // answered once the passes have decided its document's text, which the
    // next pass does first of all, or at once when a notification names its
    // document (the text it was asked about goes). Only the message loop
    // touches them.
    bool waiting() const { return waiting_; }
    // Answers the waiting requests whose documents' looks have ended.
    void answerReady();
    // Answers the waiting requests on `key` now.
    void answerNow(const std::string& key);
    // A message whose numbers do not all fit their kinds, read with those
    // numbers as null: a request whose id could be read is refused.
    void onNumbersOutOfRange(const JsonValue& message);
    void respond(const JsonValue& id, JsonValue result);
    void respondError(const JsonValue& id, const std::string& message, int64_t code = kMethodNotFound);
    void notify(const std::string& method, JsonValue params);
    // Destroys an analysis replaced by the last message, once its reply is out.
    void releaseRetired();

    // ---- documents and diagnostics (documents.cpp) ----
    // An open, a change or a close only stores the text; the analyses wait
    // for submit(), which a pause in the input brings.
    void onDidOpen(const JsonValue& params);
    void onDidChange(const JsonValue& params);
    void onDidClose(const JsonValue& params);
    // Files changed on the disk: their texts are read again.
    void onDidChangeWatchedFiles(const JsonValue& params);
    std::string docText(const std::string& path) const;
    bool isOpen(const std::string& file) const;
    // A file's error as a protocol diagnostic on the text of `file`.
    JsonValue diagnostic(const ErrorPlace& e, const std::string& file) const;

    // ---- analyses (documents.cpp) ----
    // Runs the passes on a thread of their own from now on; without it each
    // pass runs where it is asked for. `moved` is called on that thread
    // each time an analysis or a decision comes.
    void startWorker(std::function<void()> moved = {});
    // Texts came, changed or went since the last submit().
    bool pending() const { return pending_; }
    std::chrono::steady_clock::duration pendingFor() const;
    // Hands what the editor sent to the passes (analyses.h).
    void submit();
    // Submits, then returns once every open document's diagnostics agree
    // with the texts as they are and have been published.
    void settle();
    // Puts in use the analysis that answers for `path`: the newest that
    // compiled with the file's text (the texts since are read through the
    // lines they kept), never waiting for the passes (a request waits
    // before, in onMessage); for a file no pass looks at, one rooted at it.
    // With `ownProgram`, the features that list what the program declares
    // see only what the file reaches (visible).
    void ensureAnalysisFor(const std::string& path, bool ownProgram = false);
    // Whether a declaration of the analysis in use lies in a file the
    // document asked about reaches (every one without `ownProgram`).
    bool visible(const Decl& d) const;

    // The file of a declaration of the analysis in use (declFile).
    std::string fileOf(const Decl& d) const;
    // An analysis that holds `file` (canonical): the one in use when it read
    // the text as it is, else the newest that compiled with it, else a
    // fresh one rooted at a file that is not open; null when none holds it.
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
        SharedText text;
        std::string key;
        uint64_t version = 0;
        uint64_t since = 0; // the generation of the first snapshot that holds this text
    };

    std::map<std::string, Document> documents; // by URI exactly as sent
    bool exitRequested = false;
    std::atomic<bool> outputClosed{false}; // a write failed: the editor has gone
    std::shared_ptr<const LspAnalysis> analysis; // the one in use; never null
    std::vector<std::string> loadedFiles; // of the analysis in use
    // Runs of the front end, for tests and figures.
    uint64_t checksRun() const { return settler_.checksRun + ownChecks_; }

private:
    const Document* bufferFor(const std::string& path) const;
    void store(const std::string& uri, std::string text);
    void edited(const std::string& key);
    Snapshot snapshot();
    bool send(const std::string& body);
    void publish(const std::string& uri, const JsonValue& list);
    void inUse(std::shared_ptr<const LspAnalysis> a);
    // The generation a request on `key` waits for the passes to decide;
    // 0 when it waits for nothing.
    uint64_t lookDue(const std::string& key) const;
    bool lookDone(const std::string& key, uint64_t since) const;
    void serve(const JsonValue& message);
    // An analysis rooted at a file no pass looks at, run here.
    std::shared_ptr<const LspAnalysis> ownAnalysis(const std::string& key, const std::string& path);
    // The `var` locals with an initialiser under `s` that get a hint.
    void collectLocals(const Stmt* s, std::vector<const VarDecl*>& out) const;

    Sink sink_;
    std::mutex sendLock_;
    uint64_t nextTextId_ = 1;
    bool pending_ = false;
    std::chrono::steady_clock::time_point pendingSince_;
    uint64_t generation_ = 0;
    std::vector<std::string> edited_;     // since the last submit
    std::vector<std::string> wanted_;     // documents a request waits for
    std::vector<std::string> closedUris_;
    std::set<std::string> closedFiles_;
    std::map<std::string, std::string> uriOfFile_; // open buffers: canonical path -> URI
    DiskTexts disk_;
    Settler settler_;
    std::unique_ptr<LspWorker> worker_;
    // Analyses rooted at files no pass looks at, with what they read.
    std::map<std::string, Check> own_;
    uint64_t ownChecks_ = 0;
    std::set<std::string> visible_; // empty: every file
    // The analyses replaced by the last message, freed after its reply.
    std::deque<std::shared_ptr<const LspAnalysis>> retired_;
    // A request that waits for the passes to decide its document's text
    // (the generation `since`), in the order they came.
    struct Parked {
        JsonValue message;
        std::string key;
        uint64_t since = 0;
    };
    std::deque<Parked> parked_;
    std::atomic<bool> waiting_{false}; // parked_ is not empty; read by the pass thread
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
