// Language server: the analyses of the open documents. A check runs the
// front end (loader and analyser, no HIR) from one root over the open
// buffers; it is kept with the id of every text the loader was given and
// used again while each of those files would be given the same text. Each
// settling checks the open documents importers first, so that one
// analysis that compiles covers every document it reaches; a document's
// own first error is found with each file it reaches that does not compile
// given at its last good text, and the import that leads there is marked.
#include <sys/stat.h>

#include <algorithm>

#include "support/compile_error.h"
#include "syntax/lexer.h"
#include "syntax/loader.h"
#include "syntax/parser.h"
#include "lsp/resolve.h"
#include "lsp/server.h"
#include "lsp/text.h"

namespace zelk {

namespace {

// The text id of a file the loader reads from the disk.
constexpr uint64_t kDisk = 0;

// The imports a text writes, each parsed on its own from its `import`
// keyword to its ';' (the tree keeps no line for an import): the rest of
// the text is only lexed. A text that does not lex writes none; the check
// that reads it says why.
FileOutline outlineOf(const std::string& path, const std::string& text) {
    FileOutline o;
    if (text.find("import") == std::string::npos) return o;
    std::vector<Token> tokens;
    try {
        tokens = Lexer(text, path).tokenize();
    } catch (const CompileError&) {
        return o;
    }
    NodeArena arena;
    ArenaScope nodes(arena);
    for (size_t k = 0; k < tokens.size(); ++k) {
        if (tokens[k].type != TokenType::KwImport) continue;
        size_t end = k;
        while (end + 1 < tokens.size() && tokens[end].type != TokenType::Semicolon) ++end;
        std::vector<Token> one(tokens.begin() + static_cast<std::ptrdiff_t>(k),
                               tokens.begin() + static_cast<std::ptrdiff_t>(end) + 1);
        one.push_back(tokens.back()); // the end of the input
        try {
            const std::unique_ptr<ImportDecl> i = Parser(std::move(one), path).parseImport();
            o.imports.push_back({tokens[k].line, i->module, i->path, i->isPath});
        } catch (const CompileError&) {
        }
    }
    return o;
}

} // namespace

bool LspAnalysis::holds(const std::string& file) const {
    return semantic && std::find(files.begin(), files.end(), file) != files.end();
}

const std::string* LspAnalysis::textOf(const std::string& file) const {
    auto it = texts.find(file);
    return it == texts.end() ? nullptr : &it->second;
}

std::string LspServer::fileOf(const Decl& d) const { return declFile(d, analysis->semantic.get()); }

std::chrono::steady_clock::duration LspServer::pendingFor() const {
    return pending_ ? std::chrono::steady_clock::now() - pendingSince_ : std::chrono::steady_clock::duration{};
}

// Every file the open documents reach through the imports their texts
// write, resolved as the loader resolves them from the importer's own
// directory; the open documents ordered so that a document comes before
// those it reaches (documents on an import cycle in path order).
struct LspServer::Graph {
    struct Node {
        std::vector<ImportEdge> imports;
    };
    std::map<std::string, Node> nodes;
    std::vector<std::string> order;
};

std::string LspServer::stampOf(const std::string& file) const {
    if (const Document* d = bufferFor(file)) return "b" + std::to_string(d->version);
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return "-";
    return "d" + std::to_string(st.st_ino) + "." + std::to_string(st.st_size) + "." +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

const FileOutline& LspServer::outline(const std::string& file) {
    const std::string stamp = stampOf(file);
    auto it = outlines_.find(file);
    if (it == outlines_.end() || it->second.stamp != stamp) {
        FileOutline o = outlineOf(file, docText(file));
        o.stamp = stamp;
        it = outlines_.insert_or_assign(file, std::move(o)).first;
    }
    return it->second;
}

LspServer::Graph LspServer::importGraph() {
    Graph g;
    ImportLoader resolver;
    resolver.sourceProvider = [this](const std::string& p) -> std::optional<std::string> {
        if (const Document* d = bufferFor(p)) return d->text;
        return std::nullopt;
    };
    std::vector<std::string> work;
    for (const auto& [file, uri] : uriOfFile_) work.push_back(file);
    while (!work.empty()) {
        const std::string file = std::move(work.back());
        work.pop_back();
        if (g.nodes.count(file)) continue;
        Graph::Node& node = g.nodes[file];
        const FileOutline& text = outline(file);
        resolver.rootFile = file;
        for (const FileOutline::Import& i : text.imports) {
            ImportDecl decl;
            decl.module = i.module;
            decl.path = i.path;
            decl.isPath = i.isPath;
            std::string target;
            try {
                target = resolver.resolveImport(decl, file);
            } catch (const CompileError&) {
                continue; // the check that loads it says why
            }
            if (target.starts_with("<std:")) continue;
            target = canonicalPath(target);
            node.imports.push_back({i.line, i.isPath ? i.path : i.module, target});
            work.push_back(target);
        }
    }
    // Open documents that no other file imports first, then what only they
    // import, and so on.
    std::map<std::string, int> importers;
    for (const auto& [file, node] : g.nodes)
        for (const ImportEdge& e : node.imports) ++importers[e.target];
    std::vector<std::string> ready, files;
    for (const auto& [file, node] : g.nodes)
        if (!importers.count(file)) ready.push_back(file);
    while (!ready.empty()) {
        std::vector<std::string> next;
        for (const std::string& file : ready) {
            files.push_back(file);
            for (const ImportEdge& e : g.nodes.at(file).imports)
                if (--importers[e.target] == 0) next.push_back(e.target);
        }
        std::sort(next.begin(), next.end());
        next.erase(std::unique(next.begin(), next.end()), next.end());
        ready = std::move(next);
    }
    std::set<std::string> placed(files.begin(), files.end());
    for (const auto& [file, node] : g.nodes)
        if (!placed.count(file)) files.push_back(file);
    for (const std::string& file : files)
        if (isOpen(file)) g.order.push_back(file);
    return g;
}

LspServer::Given LspServer::given(const std::string& root, const std::string& file) const {
    if (file != root && own_.count(file))
        if (auto good = good_.find(file); good != good_.end()) return {good->second.id, &good->second.text};
    if (auto uri = uriOfFile_.find(file); uri != uriOfFile_.end()) {
        const Document& d = documents.at(uri->second);
        return {d.version, &d.text};
    }
    return {kDisk, nullptr};
}

// The whole front end but the HIR. A CompileError comes back as the error;
// any other exception leaves at once.
Check LspServer::run(const std::string& root, const std::string& path) {
    ++checksRun;
    Check c;
    auto fresh = std::make_shared<LspAnalysis>();
    ImportLoader loader;
    loader.rootFile = path;
    loader.sourceProvider = [&](const std::string& p) -> std::optional<std::string> {
        const std::string key = canonicalPath(p);
        const Given g = given(root, key);
        c.read.emplace(key, g.id);
        if (!g.text) return std::nullopt;
        fresh->texts.try_emplace(key, *g.text);
        return *g.text;
    };
    fresh->arena = std::make_unique<NodeArena>();
    ArenaScope nodes(*fresh->arena);
    fresh->program = std::make_unique<Program>();
    try {
        loader.load(path, *fresh->program);
        fresh->semantic = std::make_unique<Semantic>(fresh->program.get(), path);
        fresh->semantic->lowerHir = false;
        fresh->semantic->analyze();
    } catch (const CompileError& e) {
        c.error = e.message;
    }
    c.loaded = loader.loadOrder;
    if (!loader.importer.empty()) c.importer = canonicalPath(loader.importer);
    if (!c.error.empty()) return c;
    fresh->root = root;
    for (const std::string& f : c.loaded) {
        fresh->files.push_back(canonicalPath(f));
        // A file read from the disk as it is now; a standard module has none.
        if (!f.starts_with("<std:")) fresh->texts.try_emplace(fresh->files.back(), docText(f));
    }
    c.analysis = std::move(fresh);
    return c;
}

Check& LspServer::check(const std::string& root, const std::string& path) {
    std::vector<Check>& kept = checks_[root];
    for (Check& c : kept) {
        bool same = true;
        for (auto it = c.read.begin(); same && it != c.read.end(); ++it) same = given(root, it->first).id == it->second;
        if (same) {
            c.used = true;
            return c;
        }
    }
    // Kept until a settling does not use it: a root may need one check
    // for each import it finds broken on the way.
    kept.insert(kept.begin(), run(root, path));
    kept.front().used = true;
    return kept.front();
}

// Every file the check read as it is now compiles: it answers for them,
// and their texts are their good ones. The root's own check answers for
// the root before any other.
void LspServer::covered(const Check& c, const std::string& root) {
    for (const auto& [file, id] : c.read) {
        const std::string* text = c.analysis->textOf(file);
        if (!text) continue; // a path the loader only looked for
        const auto uri = uriOfFile_.find(file);
        const bool open = uri != uriOfFile_.end();
        if (id != (open ? documents.at(uri->second).version : kDisk)) continue; // its good text
        if (file == root) cover_[file] = c.analysis;
        else cover_.try_emplace(file, c.analysis);
        lastGood_[file] = c.analysis;
        auto good = good_.find(file);
        if (good == good_.end() || good->second.text != *text)
            good_.insert_or_assign(file, GoodText{open ? id : nextTextId_++, *text});
    }
}

const ImportEdge* LspServer::brokenBelow(const std::string& from, const Graph& g, bool blocking) const {
    std::set<std::string> seen{from};
    std::vector<std::string> work{from};
    while (!work.empty()) {
        const std::string file = std::move(work.back());
        work.pop_back();
        auto node = g.nodes.find(file);
        if (node == g.nodes.end()) continue;
        for (const ImportEdge& e : node->second.imports) {
            if (!seen.insert(e.target).second) continue;
            if (own_.count(e.target) && (!blocking || !good_.count(e.target))) return &e;
            work.push_back(e.target);
        }
    }
    return nullptr;
}

// Runs the document's check until it compiles, fails in the document
// itself, or fails in a file that can be given no better text. Each round
// that fails elsewhere finds one more file that does not compile.
void LspServer::checkDocument(const std::string& doc, const Graph& g) {
    for (;;) {
        if (brokenBelow(doc, g, true)) return; // nothing to analyse it with
        Check& c = check(doc, doc);
        if (c.analysis) {
            covered(c, doc);
            return;
        }
        ErrorPlace e = parseErrorText(c.error);
        // A loader error belongs to the file whose import failed.
        if (e.file.empty()) e.file = c.importer.empty() ? doc : c.importer;
        const std::string at = canonicalPath(e.file);
        if (own_.count(at)) return; // held up by a file already given at its best
        own_.emplace(at, std::move(e));
        if (at == doc) return;
    }
}

void LspServer::settle() {
    if (!pending_) return;
    pending_ = false;
    const Graph g = importGraph();
    own_.clear();
    cover_.clear();
    for (auto& [root, kept] : checks_)
        for (Check& c : kept) c.used = false;
    for (const std::string& doc : g.order)
        if (!own_.count(doc) && !cover_.count(doc)) checkDocument(doc, g);
    // What no open document reaches any more is forgotten.
    for (auto it = checks_.begin(); it != checks_.end();) {
        // An analysis goes once the replies are out, as any the message replaced.
        std::erase_if(it->second, [&](Check& c) {
            if (!c.used && c.analysis) retired_.push_back(std::move(c.analysis));
            return !c.used;
        });
        it = it->second.empty() ? checks_.erase(it) : std::next(it);
    }
    std::erase_if(outlines_, [&](const auto& o) { return !g.nodes.count(o.first); });
    std::erase_if(good_, [&](const auto& o) { return !g.nodes.count(o.first); });
    for (auto it = lastGood_.begin(); it != lastGood_.end();) {
        if (g.nodes.count(it->first)) {
            ++it;
            continue;
        }
        retired_.push_back(std::move(it->second));
        it = lastGood_.erase(it);
    }
    publishChanges(diagnosticLists(g));
}

// Each file's own error, and on each import line of an open document the
// import that leads to a file that does not compile.
std::map<std::string, JsonValue> LspServer::diagnosticLists(const Graph& g) const {
    std::map<std::string, std::vector<ErrorPlace>> errors;
    for (const auto& [file, e] : own_) errors[file].push_back(e);
    for (const std::string& doc : g.order) {
        for (const ImportEdge& i : g.nodes.at(doc).imports) {
            std::string why;
            if (own_.count(i.target)) {
                why = "module '" + i.written + "' has errors";
            } else if (const ImportEdge* below = brokenBelow(i.target, g, false)) {
                why = "module '" + i.written + "' imports '" + below->written + "', which has errors";
            }
            if (!why.empty()) errors[doc].push_back(ErrorPlace{doc, std::max(i.line - 1, 0), -1, why});
        }
    }
    std::map<std::string, JsonValue> lists;
    for (auto& [file, list] : errors) {
        std::stable_sort(list.begin(), list.end(),
                         [](const ErrorPlace& a, const ErrorPlace& b) { return a.line < b.line; });
        JsonValue& out = lists[file] = JsonValue::makeArray();
        for (const ErrorPlace& e : list) out.push(diagnostic(e, e.file));
    }
    return lists;
}

void LspServer::inUse(std::shared_ptr<LspAnalysis> a) {
    loadedFiles = a->files;
    if (a == analysis) return;
    retired_.push_back(std::move(analysis));
    analysis = std::move(a);
}

// The analysis that covers the file as it is, or with `ownProgram` the
// file's own (what it reaches and nothing else); for a file no open
// document reaches, its own; else the last good one that held it. With
// none, the analysis in use stays.
void LspServer::ensureAnalysisFor(const std::string& path, bool ownProgram) {
    settle();
    const std::string key = canonicalPath(path);
    std::shared_ptr<LspAnalysis> a;
    const auto covering = cover_.find(key);
    if (covering != cover_.end() && (!ownProgram || covering->second->root == key)) a = covering->second;
    else if (!own_.count(key) && (ownProgram || !isOpen(key))) a = check(key, path).analysis;
    if (a && isOpen(key)) cover_[key] = a;
    if (!a && covering != cover_.end()) a = covering->second;
    if (!a)
        if (auto it = lastGood_.find(key); it != lastGood_.end()) a = it->second;
    if (a) {
        inUse(std::move(a));
        return;
    }
    auto kept = checks_.find(key);
    loadedFiles = kept == checks_.end() ? std::vector<std::string>{} : kept->second.front().loaded;
}

const LspAnalysis* LspServer::analysisHolding(const std::string& file) {
    const bool held = analysis->holds(file);
    if (held) {
        const std::string* read = analysis->textOf(file);
        if (read && *read == docText(file)) return analysis.get();
    }
    if (auto it = cover_.find(file); it != cover_.end()) return it->second.get();
    if (auto it = lastGood_.find(file); it != lastGood_.end()) return it->second.get();
    if (held || isOpen(file)) return held ? analysis.get() : nullptr;
    Check fresh = run(file, file);
    if (!fresh.analysis) return nullptr;
    retired_.push_back(fresh.analysis);
    return fresh.analysis.get();
}

} // namespace zelk
