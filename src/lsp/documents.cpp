// Language server: the open buffers and the document notifications, what
// the passes (analyses.h) are handed, and the analysis a request reads.
// Buffers are found by the canonical path of their decoded URI, so two
// spellings of one file's URI reach the same text.
#include <algorithm>
#include <limits>

#include "support/files.h"
#include "syntax/loader.h"
#include "lsp/resolve.h"
#include "lsp/server.h"
#include "lsp/worker.h"
#include "lsp/text.h"

namespace zelk {

namespace {

int64_t clampPosition(const JsonValue& v) {
    return std::clamp<int64_t>(v.asInt(0), 0, std::numeric_limits<int32_t>::max());
}

} // namespace

std::string requestUri(const JsonValue& params) { return params["textDocument"]["uri"].asString(); }

int64_t requestLine(const JsonValue& params) { return clampPosition(params["position"]["line"]); }

int64_t requestCharacter(const JsonValue& params) { return clampPosition(params["position"]["character"]); }

JsonValue lspPosition(int64_t line, int64_t character) {
    JsonValue p = JsonValue::makeObject();
    p["line"] = JsonValue::makeInt(line);
    p["character"] = JsonValue::makeInt(character);
    return p;
}

JsonValue lspRange(int64_t line, int64_t startCharacter, int64_t endLine, int64_t endCharacter) {
    JsonValue r = JsonValue::makeObject();
    r["start"] = lspPosition(line, startCharacter);
    r["end"] = lspPosition(endLine, endCharacter);
    return r;
}

const LspServer::Document* LspServer::bufferFor(const std::string& path) const {
    auto it = uriOfFile_.find(canonicalPath(path));
    return it == uriOfFile_.end() ? nullptr : &documents.at(it->second);
}

bool LspServer::isOpen(const std::string& file) const { return uriOfFile_.count(file) > 0; }

std::string LspServer::docText(const std::string& path) const {
    if (const Document* d = bufferFor(path)) return *d->text;
    std::string text;
    readWholeFile(path, text);
    return text;
}

std::chrono::steady_clock::duration LspServer::pendingFor() const {
    return pending_ ? std::chrono::steady_clock::now() - pendingSince_ : std::chrono::steady_clock::duration{};
}

// A text came, changed or went: the analyses are due again.
void LspServer::edited(const std::string& key) {
    if (!key.empty()) edited_.push_back(key);
    if (!pending_) pendingSince_ = std::chrono::steady_clock::now();
    pending_ = true;
}

void LspServer::store(const std::string& uri, std::string text) {
    const std::string key = canonicalPath(uriToPath(uri));
    documents[uri] = Document{std::make_shared<const std::string>(std::move(text)), key, nextTextId_++, generation_ + 1};
    // Two spellings of one file: the first URI in order answers for it.
    std::string& first = uriOfFile_[key];
    if (first.empty() || uri < first) first = uri;
    edited(key);
}

void LspServer::onDidOpen(const JsonValue& params) {
    store(requestUri(params), params["textDocument"]["text"].asString());
}

void LspServer::onDidChange(const JsonValue& params) {
    const std::string uri = requestUri(params);
    const JsonValue& changes = params["contentChanges"];
    if (changes.kind == JsonKind::Array && changes.size() > 0) {
        store(uri, changes.at(changes.size() - 1)["text"].asString());
        return;
    }
    // The text stays; its list is published again all the same.
    auto it = documents.find(uri);
    edited(it == documents.end() ? std::string() : it->second.key);
}

// The buffer goes: its document gets an empty list, and the documents
// that read it read the disk from the next pass on.
void LspServer::onDidClose(const JsonValue& params) {
    const std::string uri = requestUri(params);
    auto it = documents.find(uri);
    if (it != documents.end()) {
        const std::string key = it->second.key;
        documents.erase(it);
        uriOfFile_.erase(key);
        for (const auto& [other, doc] : documents)
            if (doc.key == key) {
                uriOfFile_[key] = other;
                break;
            }
        if (!isOpen(key)) closedFiles_.insert(key);
    }
    closedUris_.push_back(uri);
    edited({});
    // Without the pass thread the list goes out at once.
    if (!worker_) submit();
}

void LspServer::onDidChangeWatchedFiles(const JsonValue& params) {
    const JsonValue& changes = params["changes"];
    if (changes.kind != JsonKind::Array) return;
    for (size_t i = 0; i < changes.size(); ++i) disk_.forget(canonicalPath(uriToPath(changes.at(i)["uri"].asString())));
    edited({});
}

JsonValue LspServer::diagnostic(const ErrorPlace& e, const std::string& file) const {
    return diagnosticOn(e, docText(file));
}

bool LspServer::send(const std::string& body) {
    std::lock_guard<std::mutex> hold(sendLock_);
    if (!sink_(body)) outputClosed = true;
    return !outputClosed;
}

void LspServer::publish(const std::string& uri, const JsonValue& list) {
    JsonValue params = JsonValue::makeObject();
    params["uri"] = JsonValue::makeString(uri);
    params["diagnostics"] = list;
    notify("textDocument/publishDiagnostics", std::move(params));
}

// ---- analyses -----------------------------------------------------------------

void LspServer::startWorker(std::function<void()> moved) {
    if (!worker_) worker_ = std::make_unique<LspWorker>(settler_, std::move(moved));
}

Snapshot LspServer::snapshot() {
    Snapshot s;
    s.generation = ++generation_;
    for (const auto& [file, uri] : uriOfFile_) {
        const Document& d = documents.at(uri);
        s.open.emplace(file, OpenText{uri, d.text, d.version});
    }
    s.edited = std::move(edited_);
    s.wanted = std::move(wanted_);
    s.closedUris = std::move(closedUris_);
    s.closedFiles = std::move(closedFiles_);
    edited_.clear();
    wanted_.clear();
    closedUris_.clear();
    closedFiles_.clear();
    return s;
}

void LspServer::submit() {
    if (!pending_) return;
    pending_ = false;
    Snapshot s = snapshot();
    if (worker_) worker_->submit(std::move(s));
    else settler_.pass(s, false, {});
}

void LspServer::settle() {
    submit();
    if (worker_) worker_->waitSettled(generation_);
}

void LspServer::inUse(std::shared_ptr<const LspAnalysis> a) {
    loadedFiles = a->loaded;
    if (a == analysis) return;
    retired_.push_back(std::move(analysis));
    analysis = std::move(a);
}

// Run here, on the texts as they are: a file no pass looks at is not open
// and no open document reaches it.
std::shared_ptr<const LspAnalysis> LspServer::ownAnalysis(const std::string& key, const std::string& path) {
    auto given = [&](const std::string& file) -> GivenText {
        if (const Document* d = bufferFor(file)) return {"b" + std::to_string(d->version), d->text};
        return disk_.read(file);
    };
    auto kept = own_.find(key);
    if (kept != own_.end()) {
        bool same = true;
        for (auto it = kept->second.read.begin(); same && it != kept->second.read.end(); ++it)
            same = given(it->first).id == it->second;
        if (same) return kept->second.analysis;
    }
    ++ownChecks_;
    Check c = runCheck(path, given, [](const std::string&) { return nullptr; });
    // A few are kept: a request names one file after another.
    if (own_.size() >= 8) own_.erase(own_.begin());
    return (own_[key] = std::move(c)).analysis;
}

// A request on an open document whose text no analysis has read waits for
// the passes to decide that text: the document just opened or changed is
// looked at first by the next pass (a text that does not parse is decided
// before anything runs), and the answer comes from what that look found, or
// from the last good analysis when the text does not compile. A document an
// analysis read as it is never waits, nor does a file that is not open.
uint64_t LspServer::lookDue(const std::string& key) const {
    auto uri = uriOfFile_.find(key);
    if (!worker_ || uri == uriOfFile_.end()) return 0;
    const uint64_t since = documents.at(uri->second).since;
    return lookDone(key, since) ? 0 : since;
}

bool LspServer::lookDone(const std::string& key, uint64_t since) const {
    const std::shared_ptr<const AnalysisView> view = settler_.view();
    if (view->decidedAt(key) >= since || worker_->settled(since)) return true;
    auto uri = uriOfFile_.find(key);
    if (uri == uriOfFile_.end()) return true;
    const Document& d = documents.at(uri->second);
    const LspAnalysis* a = view->latestOf(key);
    const std::string* read = a ? a->textOf(key) : nullptr;
    return read && (read == d.text.get() || *read == *d.text);
}

void LspServer::ensureAnalysisFor(const std::string& path, bool ownProgram) {
    if (!worker_) settle();
    const std::string key = canonicalPath(path);
    const std::shared_ptr<const AnalysisView> view = settler_.view();
    std::shared_ptr<const LspAnalysis> a;
    if (auto it = view->latest.find(key); it != view->latest.end()) a = it->second;
    const bool reached = view->imports && view->imports->count(key);
    if (!a && !reached && !isOpen(key)) a = ownAnalysis(key, path);
    visible_ = ownProgram ? view->reach(key) : std::set<std::string>{};
    if (a) {
        inUse(std::move(a));
        return;
    }
    loadedFiles.clear();
}

bool LspServer::visible(const Decl& d) const {
    if (visible_.empty()) return true;
    const std::string file = fileOf(d);
    return file.empty() || visible_.count(canonicalPath(file)) > 0;
}

std::string LspServer::fileOf(const Decl& d) const { return declFile(d, analysis->semantic.get()); }

const LspAnalysis* LspServer::analysisHolding(const std::string& file) {
    if (analysis->holds(file)) {
        const std::string* read = analysis->textOf(file);
        if (read && *read == docText(file)) return analysis.get();
    }
    const std::shared_ptr<const AnalysisView> view = settler_.view();
    if (auto it = view->latest.find(file); it != view->latest.end()) {
        retired_.push_back(it->second); // kept alive until the reply is out
        return it->second.get();
    }
    if (analysis->holds(file)) return analysis.get();
    if (isOpen(file) || (view->imports && view->imports->count(file))) return nullptr;
    std::shared_ptr<const LspAnalysis> fresh = ownAnalysis(file, file);
    if (!fresh) return nullptr;
    retired_.push_back(fresh);
    return fresh.get();
}

} // namespace zelk
