// Language server: the open buffers, re-running the front end
// (loader and analyser, no HIR) over them, and publishing each document's
// first compile error as a diagnostic. Buffers are found by the canonical
// path of their decoded URI, so two spellings of one file's URI reach the
// same text.
#include <algorithm>
#include <limits>

#include "support/compile_error.h"
#include "support/files.h"
#include "syntax/loader.h"
#include "lsp/resolve.h"
#include "lsp/server.h"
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
    const std::string key = canonicalPath(path);
    for (const auto& [uri, doc] : documents)
        if (doc.key == key) return &doc;
    return nullptr;
}

std::string LspServer::docText(const std::string& path) const {
    if (const Document* d = bufferFor(path)) return d->text;
    std::string text;
    readWholeFile(path, text);
    return text;
}

void LspServer::onDidOpen(const JsonValue& params) {
    const std::string uri = requestUri(params);
    const std::string path = uriToPath(uri);
    documents[uri] = Document{params["textDocument"]["text"].asString(), canonicalPath(path)};
    refreshDependents(canonicalPath(path));
    reanalyze(path);
    publishDiagnostics(uri);
}

void LspServer::onDidChange(const JsonValue& params) {
    const std::string uri = requestUri(params);
    const std::string path = uriToPath(uri);
    const JsonValue& changes = params["contentChanges"];
    if (changes.kind == JsonKind::Array && changes.size() > 0)
        documents[uri] = Document{changes.at(changes.size() - 1)["text"].asString(), canonicalPath(path)};
    refreshDependents(canonicalPath(path));
    reanalyze(path);
    publishDiagnostics(uri);
}

// The buffer goes, and with it the file's own state; the documents that
// read the buffer read the disk now. Each file whose diagnostics changed
// gets its list, the closed document an empty one.
void LspServer::onDidClose(const JsonValue& params) {
    const std::string uri = requestUri(params);
    documents.erase(uri);
    const std::string key = canonicalPath(uriToPath(uri));
    if (!isOpen(key)) {
        if (auto it = kept.find(key); it != kept.end()) {
            retired_.push_back(std::move(it->second));
            kept.erase(it);
        }
        roots.erase(key);
        refreshDependents(key);
    }
    std::set<std::string> own;
    std::map<std::string, JsonValue> lists = diagnosticLists(own);
    lists.erase(key);
    published.erase(key);
    publishChanges(lists, {}, [](const std::string& file) { return pathToUri(file); });
    publish(uri, JsonValue::makeArray());
}

bool LspAnalysis::holds(const std::string& file) const {
    return semantic && std::find(files.begin(), files.end(), file) != files.end();
}

const std::string* LspAnalysis::textOf(const std::string& file) const {
    auto it = texts.find(file);
    return it == texts.end() ? nullptr : &it->second;
}

std::string LspServer::fileOf(const Decl& d) const { return declFile(d, analysis.semantic.get()); }

bool LspServer::isOpen(const std::string& file) const {
    for (const auto& [uri, doc] : documents)
        if (doc.key == file) return true;
    return false;
}

void LspServer::ensureAnalysisFor(const std::string& path) {
    if (analysis.semantic && canonicalPath(analyzedPath) == canonicalPath(path)) return;
    reanalyze(path);
}

// The whole front end but the HIR: load with the open buffers before the
// files, then analyse. A CompileError comes back as the error; any other
// exception leaves at once.
LspServer::Attempt LspServer::analyse(const std::string& path) {
    ImportLoader loader;
    loader.rootFile = path;
    loader.sourceProvider = [this](const std::string& p) -> std::optional<std::string> {
        if (const Document* d = bufferFor(p)) return d->text;
        return std::nullopt;
    };
    LspAnalysis fresh;
    fresh.arena = std::make_unique<NodeArena>();
    ArenaScope nodes(*fresh.arena);
    fresh.program = std::make_unique<Program>();
    Attempt out;
    try {
        loader.load(path, *fresh.program);
        fresh.semantic = std::make_unique<Semantic>(fresh.program.get(), path);
        fresh.semantic->lowerHir = false;
        fresh.semantic->analyze();
    } catch (const CompileError& e) {
        out.error = e.message;
    }
    out.loaded = loader.loadOrder;
    for (const auto& [key, module] : loader.fileToModule) out.read.push_back(key);
    if (!out.error.empty()) {
        // The file that does not lex or parse was read too.
        if (std::string file = parseErrorText(out.error).file; !file.empty()) out.read.push_back(canonicalPath(file));
        return out;
    }
    fresh.root = canonicalPath(path);
    for (const std::string& f : out.loaded) {
        fresh.files.push_back(canonicalPath(f));
        // What the loader read: the buffer, else the file (a standard
        // module has none).
        if (!f.starts_with("<std:")) fresh.texts[fresh.files.back()] = docText(f);
    }
    out.analysis = std::move(fresh);
    return out;
}

// Replaced analyses are freed once the reply has gone out.
void LspServer::keep(LspAnalysis a) {
    if (!a.semantic) return;
    if (!isOpen(a.root)) {
        retired_.push_back(std::move(a));
        return;
    }
    LspAnalysis& slot = kept[a.root];
    if (slot.semantic) retired_.push_back(std::move(slot));
    slot = std::move(a);
}

void LspServer::use(LspAnalysis next) {
    if (auto it = kept.find(next.root); it != kept.end()) {
        retired_.push_back(std::move(it->second));
        kept.erase(it);
    }
    if (analysis.root == next.root) retired_.push_back(std::move(analysis));
    else keep(std::move(analysis));
    analysis = std::move(next);
}

// A good analysis goes in use. A CompileError becomes the root's error,
// and the file's own last good analysis, when one is kept, answers for it;
// failing that, an open document's that holds the file.
void LspServer::reanalyze(const std::string& path) {
    const std::string key = canonicalPath(path);
    Attempt attempt = analyse(path);
    RootState state{path, std::nullopt, false, std::move(attempt.read)};
    if (attempt.analysis) {
        use(std::move(*attempt.analysis));
    } else {
        state.error = parseErrorText(attempt.error);
        state.loaderError = attempt.error.starts_with("dedez: ");
        auto it = kept.find(key);
        if (it == kept.end() && !analysis.holds(key))
            for (it = kept.begin(); it != kept.end() && !it->second.holds(key);) ++it;
        if (it != kept.end()) {
            LspAnalysis other = std::move(it->second);
            kept.erase(it);
            use(std::move(other));
        }
    }
    loadedFiles = std::move(attempt.loaded);
    analyzedPath = path;
    // Only open documents keep a state, besides this last attempt.
    for (auto it = roots.begin(); it != roots.end();)
        it = it->first != key && !isOpen(it->first) ? roots.erase(it) : std::next(it);
    roots[key] = std::move(state);
}

void LspServer::refreshDependents(const std::string& file) {
    std::vector<std::string> stale;
    for (const auto& [key, root] : roots) {
        if (key == file || !isOpen(key)) continue;
        if (root.loaderError || std::find(root.read.begin(), root.read.end(), file) != root.read.end())
            stale.push_back(root.path);
    }
    for (const std::string& path : stale) reanalyze(path);
}

const LspAnalysis* LspServer::analysisHolding(const std::string& file) {
    const bool held = analysis.holds(file);
    if (held) {
        const std::string* read = analysis.textOf(file);
        if (read && *read == docText(file)) return &analysis;
    }
    if (analysis.root == file && analysis.semantic) return &analysis;
    if (auto it = kept.find(file); it != kept.end()) return &it->second;
    // An open file without a good analysis of its own does not compile:
    // an analysis of another document that holds it, if any.
    if (isOpen(file)) {
        if (held) return &analysis;
        for (const auto& [root, other] : kept)
            if (other.holds(file)) return &other;
        return nullptr;
    }
    if (held) return &analysis;
    Attempt fresh = analyse(file);
    if (!fresh.analysis) return nullptr;
    retired_.push_back(std::move(*fresh.analysis));
    return &retired_.back();
}

// A root's error as a protocol object; `file` receives its file.
JsonValue LspServer::diagnosticFor(const RootState& root, std::string& file) const {
    const ErrorPlace& e = *root.error;
    file = e.file.empty() ? root.path : e.file;
    const std::string text = docText(file);
    const std::string_view line = lineAt(text, e.line);
    const int64_t n = static_cast<int64_t>(line.size());
    int64_t start = 0, end = 0;
    if (e.column < 0) {
        end = byteToUtf16(line, n);
    } else {
        int64_t from = std::min<int64_t>(e.column, n), to = from;
        while (to < n && isWordByte(line[static_cast<size_t>(to)])) ++to;
        // Identifiers, keywords and numbers are placed just after their
        // last byte: an error on one points past it, so take that word.
        if (to == from)
            while (from > 0 && isWordByte(line[static_cast<size_t>(from - 1)])) --from;
        if (from == to) from = to = e.column;
        start = byteToUtf16(line, from);
        end = byteToUtf16(line, to);
        if (end == start) ++end;
    }
    JsonValue d = JsonValue::makeObject();
    d["range"] = lspRange(e.line, start, e.line, end);
    d["severity"] = JsonValue::makeInt(1);
    d["source"] = JsonValue::makeString("zelk");
    d["message"] = JsonValue::makeString(e.message);
    return d;
}

std::map<std::string, JsonValue> LspServer::diagnosticLists(std::set<std::string>& own) const {
    std::map<std::string, JsonValue> lists;
    const std::string last = canonicalPath(analyzedPath);
    for (const auto& [key, root] : roots) {
        if (!root.error || (key != last && !isOpen(key))) continue;
        std::string file;
        JsonValue d = diagnosticFor(root, file);
        const std::string at = canonicalPath(file);
        JsonValue& list = lists.try_emplace(at, JsonValue::makeArray()).first->second;
        // Two documents that import one broken file report its error once.
        bool seen = false;
        for (size_t i = 0; i < list.size() && !seen; ++i) seen = list.at(i).serialize() == d.serialize();
        if (!seen) list.push(std::move(d));
        if (key == last) own.insert(at);
    }
    return lists;
}

void LspServer::publish(const std::string& uri, const JsonValue& list) {
    JsonValue params = JsonValue::makeObject();
    params["uri"] = JsonValue::makeString(uri);
    params["diagnostics"] = list;
    notify("textDocument/publishDiagnostics", std::move(params));
}

bool LspServer::publishChanges(const std::map<std::string, JsonValue>& lists, const std::set<std::string>& always,
                               const std::function<std::string(const std::string&)>& uriOf) {
    bool sent = false;
    std::map<std::string, std::string> now;
    for (const auto& [file, list] : lists) {
        std::string text = list.serialize();
        auto was = published.find(file);
        if (always.count(file) || was == published.end() || was->second != text) {
            publish(uriOf(file), list);
            sent = true;
        }
        now[file] = std::move(text);
    }
    for (const auto& [file, text] : published) {
        if (lists.count(file)) continue;
        publish(uriOf(file), JsonValue::makeArray());
        sent = true;
    }
    published = std::move(now);
    return sent;
}

// The file of the last attempt's error, then every file whose list
// changed (an empty one for a list gone), each under its own URI; the
// current document's list alone when none of these exists. A file whose
// diagnostics did not change is left as the editor has it.
void LspServer::publishDiagnostics(const std::string& uri) {
    std::set<std::string> own;
    const std::map<std::string, JsonValue> lists = diagnosticLists(own);
    const bool hasUri = !uri.empty();
    const std::string current = hasUri ? canonicalPath(uriToPath(uri)) : std::string();
    auto uriOf = [&](const std::string& file) { return hasUri && file == current ? uri : pathToUri(file); };
    if (publishChanges(lists, own, uriOf)) return;
    auto it = hasUri ? lists.find(current) : lists.end();
    publish(uri, it == lists.end() ? JsonValue::makeArray() : it->second);
}

} // namespace zelk
