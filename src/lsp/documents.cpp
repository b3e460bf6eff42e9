// Language server: the open buffers and the three document notifications,
// and publishing each file's diagnostics as the analyses (analyses.cpp)
// leave them. Buffers are found by the canonical path of their decoded URI,
// so two spellings of one file's URI reach the same text.
#include <algorithm>
#include <limits>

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
    auto it = uriOfFile_.find(canonicalPath(path));
    return it == uriOfFile_.end() ? nullptr : &documents.at(it->second);
}

bool LspServer::isOpen(const std::string& file) const { return uriOfFile_.count(file) > 0; }

std::string LspServer::docText(const std::string& path) const {
    if (const Document* d = bufferFor(path)) return d->text;
    std::string text;
    readWholeFile(path, text);
    return text;
}

// A text came, changed or went: the analyses are due again.
void LspServer::due() {
    if (!pending_) pendingSince_ = std::chrono::steady_clock::now();
    pending_ = true;
}

void LspServer::store(const std::string& uri, std::string text) {
    const std::string key = canonicalPath(uriToPath(uri));
    documents[uri] = Document{std::move(text), key, nextTextId_++};
    // Two spellings of one file: the first URI in order answers for it.
    std::string& first = uriOfFile_[key];
    if (first.empty() || uri < first) first = uri;
    touched_.insert(key);
    due();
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
    if (it != documents.end()) touched_.insert(it->second.key);
    due();
}

// The buffer goes: its document gets an empty list now, and the documents
// that read it read the disk from the next settling on.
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
        if (!isOpen(key)) {
            touched_.erase(key);
            published.erase(key);
            due();
        }
    }
    publish(uri, JsonValue::makeArray());
}

// The range of an error: a column gives the word there (or the one just
// before it), one character at least; no column gives the whole line.
JsonValue LspServer::diagnostic(const ErrorPlace& e, const std::string& file) const {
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

void LspServer::publish(const std::string& uri, const JsonValue& list) {
    JsonValue params = JsonValue::makeObject();
    params["uri"] = JsonValue::makeString(uri);
    params["diagnostics"] = list;
    notify("textDocument/publishDiagnostics", std::move(params));
}

// In the order of the files' paths; an open document under its own URI.
void LspServer::publishChanges(const std::map<std::string, JsonValue>& lists) {
    std::set<std::string> due;
    for (const std::string& file : touched_)
        if (isOpen(file)) due.insert(file);
    std::map<std::string, std::string> now;
    for (const auto& [file, list] : lists) {
        std::string text = list.serialize();
        auto was = published.find(file);
        if (was == published.end() || was->second != text) due.insert(file);
        now[file] = std::move(text);
    }
    for (const auto& [file, text] : published)
        if (!lists.count(file)) due.insert(file);
    touched_.clear();
    published = std::move(now);
    for (const std::string& file : due) {
        auto uri = uriOfFile_.find(file);
        auto list = lists.find(file);
        publish(uri == uriOfFile_.end() ? pathToUri(file) : uri->second,
                list == lists.end() ? JsonValue::makeArray() : list->second);
    }
}

} // namespace zelk
