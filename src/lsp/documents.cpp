// Language server: the open buffers, re-running the front end
// (loader and analyser, no HIR) over them, and publishing the first compile
// error as a diagnostic. Buffers are found by the canonical path of their
// decoded URI, so two spellings of one file's URI reach the same text.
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
    reanalyze(path);
    publishDiagnostics(uri);
}

void LspServer::onDidChange(const JsonValue& params) {
    const std::string uri = requestUri(params);
    const std::string path = uriToPath(uri);
    const JsonValue& changes = params["contentChanges"];
    if (changes.kind == JsonKind::Array && changes.size() > 0)
        documents[uri] = Document{changes.at(changes.size() - 1)["text"].asString(), canonicalPath(path)};
    reanalyze(path);
    publishDiagnostics(uri);
}

// The buffer goes, and with it the analysis kept for the file.
void LspServer::onDidClose(const JsonValue& params) {
    const std::string uri = requestUri(params);
    documents.erase(uri);
    const std::string key = canonicalPath(uriToPath(uri));
    if (auto it = kept.find(key); it != kept.end() && !isOpen(key)) {
        retired_.push_back(std::move(it->second));
        kept.erase(it);
    }
    publish(uri, JsonValue::makeArray());
}

bool LspAnalysis::holds(const std::string& file) const {
    return semantic && std::find(files.begin(), files.end(), file) != files.end();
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
// files, then analyse. A CompileError comes back in `error`; any other
// exception leaves at once.
std::optional<LspAnalysis> LspServer::analyse(const std::string& path, std::vector<std::string>& loaded,
                                              std::string& error) {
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
    try {
        loader.load(path, *fresh.program);
        fresh.semantic = std::make_unique<Semantic>(fresh.program.get(), path);
        fresh.semantic->lowerHir = false;
        fresh.semantic->analyze();
    } catch (const CompileError& e) {
        loaded = loader.loadOrder;
        error = e.message;
        return std::nullopt;
    }
    loaded = loader.loadOrder;
    fresh.root = canonicalPath(path);
    for (const std::string& f : loaded) fresh.files.push_back(canonicalPath(f));
    return fresh;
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

// A good analysis goes in use. A CompileError becomes the stored diagnostic,
// and the file's own last good analysis, when one is kept, answers for it.
void LspServer::reanalyze(const std::string& path) {
    diagFile.clear();
    diagMessage.clear();
    diagLine = 0;
    diagColumn = -1;
    std::string error;
    std::vector<std::string> loaded;
    if (std::optional<LspAnalysis> fresh = analyse(path, loaded, error)) {
        use(std::move(*fresh));
    } else {
        ErrorPlace place = parseErrorText(error);
        diagFile = std::move(place.file);
        diagLine = place.line;
        diagColumn = place.column;
        diagMessage = std::move(place.message);
        if (auto it = kept.find(canonicalPath(path)); it != kept.end()) {
            LspAnalysis own = std::move(it->second);
            kept.erase(it);
            use(std::move(own));
        }
    }
    loadedFiles = std::move(loaded);
    analyzedPath = path;
}

const LspAnalysis* LspServer::analysisHolding(const std::string& file) {
    if (analysis.holds(file)) return &analysis;
    std::string error;
    std::vector<std::string> loaded;
    std::optional<LspAnalysis> fresh = analyse(file, loaded, error);
    if (!fresh) return nullptr;
    if (isOpen(file)) {
        keep(std::move(*fresh));
        return &kept[file];
    }
    retired_.push_back(std::move(*fresh));
    return &retired_.back();
}

// The stored diagnostic as a protocol object; `file` receives its file.
JsonValue LspServer::diagnosticFor(std::string& file) const {
    file = diagFile.empty() ? analyzedPath : diagFile;
    const std::string text = docText(file);
    const std::string_view line = lineAt(text, diagLine);
    const int64_t n = static_cast<int64_t>(line.size());
    int64_t start = 0, end = 0;
    if (diagColumn < 0) {
        end = byteToUtf16(line, n);
    } else {
        int64_t from = std::min<int64_t>(diagColumn, n), to = from;
        while (to < n && isWordByte(line[static_cast<size_t>(to)])) ++to;
        // Identifiers, keywords and numbers are placed just after their
        // last byte: an error on one points past it, so take that word.
        if (to == from)
            while (from > 0 && isWordByte(line[static_cast<size_t>(from - 1)])) --from;
        if (from == to) from = to = diagColumn;
        start = byteToUtf16(line, from);
        end = byteToUtf16(line, to);
        if (end == start) ++end;
    }
    JsonValue d = JsonValue::makeObject();
    d["range"] = lspRange(diagLine, start, diagLine, end);
    d["severity"] = JsonValue::makeInt(1);
    d["source"] = JsonValue::makeString("zelk");
    d["message"] = JsonValue::makeString(diagMessage);
    return d;
}

void LspServer::publish(const std::string& uri, const JsonValue& list) {
    JsonValue params = JsonValue::makeObject();
    params["uri"] = JsonValue::makeString(uri);
    params["diagnostics"] = list;
    notify("textDocument/publishDiagnostics", std::move(params));
}

// The file with the error, then every file whose diagnostics went stale,
// each under its own URI; the current document alone when neither exists.
void LspServer::publishDiagnostics(const std::string& uri) {
    std::map<std::string, JsonValue> byFile;
    if (!diagMessage.empty()) {
        std::string file;
        JsonValue d = diagnosticFor(file);
        byFile[canonicalPath(file)].push(std::move(d));
    }
    const bool hasUri = !uri.empty();
    const std::string current = hasUri ? canonicalPath(uriToPath(uri)) : std::string();
    auto target = [&](const std::string& key) { return hasUri && key == current ? uri : pathToUri(key); };
    bool published = false;
    std::set<std::string> now;
    for (const auto& [key, list] : byFile) {
        publish(target(key), list);
        now.insert(key);
        published = true;
    }
    for (const std::string& key : publishedFiles) {
        if (byFile.count(key)) continue;
        publish(target(key), JsonValue::makeArray());
        published = true;
    }
    publishedFiles = std::move(now);
    if (!published) publish(uri, JsonValue::makeArray());
}

} // namespace zelk
