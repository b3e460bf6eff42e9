// Language server: one run of the front end over given texts, the disk's
// texts with ids made from their content, the view the requests read, and
// a compile error as a protocol diagnostic. The nodes of an analysis come
// from the heap, so that an analysis holds no more than its own tree.
#include "lsp/analyses.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "support/compile_error.h"
#include "support/files.h"
#include "syntax/loader.h"

namespace zelk {

bool LspAnalysis::holds(const std::string& file) const {
    return semantic && std::find(files.begin(), files.end(), file) != files.end();
}

const std::string* LspAnalysis::textOf(const std::string& file) const {
    auto it = texts.find(file);
    return it == texts.end() ? nullptr : it->second.get();
}

namespace {

// 64-bit FNV-1a: tells a file's texts apart, with their lengths.
std::string contentId(const std::string& text) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    char id[48];
    std::snprintf(id, sizeof id, "d%016llx.%zu", static_cast<unsigned long long>(h), text.size());
    return id;
}

std::string stampOf(const struct stat& st) {
    return std::to_string(st.st_ino) + "." + std::to_string(st.st_size) + "." + std::to_string(st.st_mtim.tv_sec) +
           "." + std::to_string(st.st_mtim.tv_nsec) + "." + std::to_string(st.st_ctim.tv_sec) + "." +
           std::to_string(st.st_ctim.tv_nsec);
}

} // namespace

GivenText DiskTexts::read(const std::string& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::lock_guard<std::mutex> hold(lock_);
        files_.erase(file);
        return {"-", nullptr};
    }
    const std::string stamp = stampOf(st);
    {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = files_.find(file);
        if (it != files_.end() && it->second.stamp == stamp) return it->second.given;
    }
    auto text = std::make_shared<std::string>();
    if (!readWholeFile(file, *text)) return {"-", nullptr};
    GivenText g{contentId(*text), std::move(text)};
    std::lock_guard<std::mutex> hold(lock_);
    files_[file] = Entry{stamp, g};
    return g;
}

void DiskTexts::forget(const std::string& file) {
    std::lock_guard<std::mutex> hold(lock_);
    files_.erase(file);
}

const LspAnalysis* AnalysisView::latestOf(const std::string& file) const {
    auto it = latest.find(file);
    return it == latest.end() ? nullptr : it->second.get();
}

uint64_t AnalysisView::decidedAt(const std::string& file) const {
    auto it = decided.find(file);
    return it == decided.end() ? 0 : it->second;
}

std::set<std::string> AnalysisView::reach(const std::string& file) const {
    if (!imports || !imports->count(file)) return {};
    std::set<std::string> seen{file};
    std::vector<std::string> work{file};
    while (!work.empty()) {
        auto it = imports->find(work.back());
        work.pop_back();
        if (it == imports->end()) continue;
        for (const std::string& t : it->second)
            if (seen.insert(t).second) work.push_back(t);
    }
    return seen;
}

Check runCheck(const std::string& path, const std::function<GivenText(const std::string&)>& given,
               const std::function<std::unique_ptr<Program>(const std::string&)>& standIn) {
    Check c;
    auto fresh = std::make_shared<LspAnalysis>();
    std::set<std::string> stood;
    ImportLoader loader;
    loader.rootFile = path;
    loader.sourceProvider = [&](const std::string& p) -> std::optional<std::string> {
        const std::string key = canonicalPath(p);
        const GivenText g = given(key);
        c.read.emplace(key, g.id);
        if (!g.text) return std::nullopt;
        fresh->texts.try_emplace(key, g.text);
        return *g.text;
    };
    loader.programProvider = [&](const std::string& p) -> std::unique_ptr<Program> {
        std::unique_ptr<Program> program = standIn(canonicalPath(p));
        if (program) stood.insert(canonicalPath(p));
        return program;
    };
    fresh->program = std::make_unique<Program>();
    try {
        loader.load(path, *fresh->program);
        fresh->semantic = std::make_unique<Semantic>(fresh->program.get(), path);
        fresh->semantic->lowerHir = false;
        fresh->semantic->analyze();
    } catch (const CompileError& e) {
        c.error = e.message;
    }
    if (!loader.importer.empty()) c.importer = canonicalPath(loader.importer);
    if (!c.error.empty()) return c;
    fresh->root = canonicalPath(path);
    fresh->loaded = loader.loadOrder;
    for (const std::string& f : loader.loadOrder) {
        const std::string key = canonicalPath(f);
        if (f.starts_with("<std:") || stood.count(key) || !fresh->texts.count(key)) continue;
        fresh->files.push_back(key);
    }
    std::erase_if(fresh->texts, [&](const auto& t) { return stood.count(t.first) > 0; });
    c.analysis = std::move(fresh);
    return c;
}

// The range of an error: a column gives the word there (or the one just
// before it), one character at least; no column gives the whole line.
JsonValue diagnosticOn(const ErrorPlace& e, std::string_view text) {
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
    JsonValue& range = d["range"];
    range["start"]["line"] = JsonValue::makeInt(e.line);
    range["start"]["character"] = JsonValue::makeInt(start);
    range["end"]["line"] = JsonValue::makeInt(e.line);
    range["end"]["character"] = JsonValue::makeInt(end);
    d["severity"] = JsonValue::makeInt(1);
    d["source"] = JsonValue::makeString("zelk");
    d["message"] = JsonValue::makeString(e.message);
    return d;
}

} // namespace zelk
