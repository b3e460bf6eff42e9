// Language server: the open buffers, re-running the front end
// (loader and analyser, no HIR) over them, and publishing the first compile
// error as a diagnostic. Buffers are found by the canonical path of their
// decoded URI, so two spellings of one file's URI reach the same text.
#include <algorithm>
#include <limits>

#include "support/compile_error.h"
#include "support/files.h"
#include "syntax/loader.h"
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

void LspServer::onDidClose(const JsonValue& params) {
    const std::string uri = requestUri(params);
    documents.erase(uri);
    publish(uri, JsonValue::makeArray());
}

std::string LspServer::fileOf(const Decl& d) const {
    if (!d.sourceFile.empty() || d.declKind() != DeclKind::Function || !semantic) return d.sourceFile;
    auto it = semantic->classes.find(static_cast<const FunctionDecl&>(d).className);
    return it == semantic->classes.end() || !it->second.decl ? d.sourceFile : it->second.decl->sourceFile;
}

void LspServer::ensureAnalysisFor(const std::string& path) {
    if (semantic && canonicalPath(analyzedPath) == canonicalPath(path)) return;
    reanalyze(path);
}

// The whole front end but the HIR: load with the open buffers before the
// files, then analyse. A CompileError becomes the stored diagnostic and
// leaves the last good analysis in place; any other exception leaves at once.
void LspServer::reanalyze(const std::string& path) {
    diagFile.clear();
    diagMessage.clear();
    diagLine = 0;
    diagColumn = -1;
    ImportLoader loader;
    loader.rootFile = path;
    loader.sourceProvider = [this](const std::string& p) -> std::optional<std::string> {
        if (const Document* d = bufferFor(p)) return d->text;
        return std::nullopt;
    };
    auto freshArena = std::make_unique<NodeArena>();
    ArenaScope nodes(*freshArena);
    auto fresh = std::make_unique<Program>();
    std::unique_ptr<Semantic> sem;
    try {
        loader.load(path, *fresh);
        sem = std::make_unique<Semantic>(fresh.get(), path);
        sem->lowerHir = false;
        sem->analyze();
        // The replaced analysis is freed once the reply has gone out.
        releaseRetired();
        retiredSemantic_ = std::move(semantic);
        retiredProgram_ = std::move(program);
        retiredArena_ = std::move(arena);
        arena = std::move(freshArena);
        program = std::move(fresh);
        semantic = std::move(sem);
    } catch (const CompileError& e) {
        sem.reset();
        fresh.reset();
        ErrorPlace place = parseErrorText(e.message);
        diagFile = std::move(place.file);
        diagLine = place.line;
        diagColumn = place.column;
        diagMessage = std::move(place.message);
    }
    loadedFiles = loader.loadOrder;
    analyzedPath = path;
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
