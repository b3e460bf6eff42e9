// Language server: the import graph of the open documents, read from the
// imports each text writes (each import parsed on its own, the rest of the
// text only lexed), resolved as the loader resolves them; its import
// cycles, found by Tarjan's method without recursion.
#include <algorithm>

#include "support/compile_error.h"
#include "syntax/lexer.h"
#include "syntax/loader.h"
#include "syntax/parser.h"
#include "lsp/analyses.h"

namespace zelk {

// A text that does not lex writes no import; the check that reads it says
// why.
FileOutline outlineOf(const std::string& path, const std::string& text) {
    FileOutline o;
    // Saves lexing a text that cannot hold an import. The word inside a comment or string gets
    // past this test, and the tokens then decide.
    if (text.find("import") == std::string::npos) return o;
    std::vector<Token> tokens;
    try {
        tokens = Lexer(text, path).tokenize();
    } catch (const CompileError&) {
        return o;
    }
    for (size_t k = 0; k < tokens.size(); ++k) {
        if (tokens[k].type != TokenType::KwImport) continue;
        // Runs to the semicolon, or to the last token when there is none. `k` itself moves on by
        // one token only, so an import keyword swallowed by an unfinished import before it still
        // gets its own turn.
        size_t end = k;
        while (end + 1 < tokens.size() && tokens[end].type != TokenType::Semicolon) ++end;
        std::vector<Token> one(tokens.begin() + static_cast<std::ptrdiff_t>(k),
                               tokens.begin() + static_cast<std::ptrdiff_t>(end) + 1);
        one.push_back(tokens.back()); // the end of the input
        // Each import fails alone: one that does not parse is left out and the others are kept.
        try {
            const std::unique_ptr<ImportDecl> i = Parser(std::move(one), path).parseImport();
            o.imports.push_back({tokens[k].line, i->module, i->path, i->isPath});
        } catch (const CompileError&) {
        }
    }
    return o;
}

// The result holds `file` itself, even when the graph has no node for it. A file enters `work`
// only when first seen, so cycles end: A importing B importing A gives {A, B}.
std::set<std::string> ImportGraph::reach(const std::string& file) const {
    std::set<std::string> seen{file};
    std::vector<std::string> work{file};
    while (!work.empty()) {
        auto node = nodes.find(work.back());
        work.pop_back();
        if (node == nodes.end()) continue;
        for (const ImportEdge& e : node->second.imports)
            if (seen.insert(e.target).second) work.push_back(e.target);
    }
    return seen;
}

namespace {

// The strongly connected sets of more than one file, or of one file that
// imports itself, each sorted.
std::vector<std::vector<std::string>> findCycles(const ImportGraph& g) {
    // `index` numbers files in order of first visit; `low` is the smallest number known to be
    // reachable within the set still open.
    std::map<std::string, int> index, low;
    std::vector<std::string> stack;
    // The same files as `stack`, for quick lookup; the two must change together.
    std::set<std::string> onStack;
    std::vector<std::vector<std::string>> out;
    int next = 0;
    // Stands for one call of the recursive method: the file and the next import to follow.
    struct Frame {
        std::string file;
        size_t edge = 0;
    };
    for (const auto& [start, unused] : g.nodes) {
        if (index.count(start)) continue;
        std::vector<Frame> frames{{start}};
        index[start] = low[start] = next++;
        stack.push_back(start);
        onStack.insert(start);
        while (!frames.empty()) {
            // A reference into `frames`, which the push_back below may invalidate; that is why the
            // branch goes straight on to the next round.
            Frame& f = frames.back();
            const std::vector<ImportEdge>& edges = g.nodes.at(f.file).imports;
            if (f.edge < edges.size()) {
                // Advanced before going down, so the file resumes at its next import.
                const std::string& t = edges[f.edge++].target;
                if (!g.nodes.count(t)) continue;
                if (!index.count(t)) {
                    index[t] = low[t] = next++;
                    stack.push_back(t);
                    onStack.insert(t);
                    frames.push_back({t});
                } else if (onStack.count(t)) {
                    // Only files still on the stack count; one already taken off belongs to a
                    // finished set.
                    low[f.file] = std::min(low[f.file], index[t]);
                }
                continue;
            }
            // Copied because pop_back destroys the frame that `f` refers to.
            const std::string file = f.file;
            frames.pop_back();
            if (!frames.empty()) low[frames.back().file] = std::min(low[frames.back().file], low[file]);
            // Equal numbers mark the first visited file of a set. With A to B, B to C and C to B,
            // the numbers are 0, 1, 2 and C's low falls to 1; B then takes C and itself off the
            // stack, and A is left as a set of one.
            if (low[file] != index[file]) continue;
            std::vector<std::string> set;
            do {
                set.push_back(stack.back());
                onStack.erase(stack.back());
                stack.pop_back();
            } while (set.back() != file);
            bool selfImport = false;
            for (const ImportEdge& e : g.nodes.at(file).imports) selfImport = selfImport || e.target == file;
            if (set.size() > 1 || selfImport) {
                std::sort(set.begin(), set.end());
                out.push_back(std::move(set));
            }
        }
    }
    return out;
}

// Files that nothing imports first, then what only they import, and so on;
// the members of a cycle, which never come free, at the end in path order.
std::vector<std::string> importersFirst(const ImportGraph& g) {
    // Counts imports, not importing files: a target imported twice by one file counts 2 and is
    // taken down twice below.
    std::map<std::string, int> importers;
    for (const auto& [file, node] : g.nodes)
        for (const ImportEdge& e : node.imports) ++importers[e.target];
    std::vector<std::string> ready, files;
    for (const auto& [file, node] : g.nodes)
        if (!importers.count(file)) ready.push_back(file);
    // One round per level: if A imports B and C, and B imports C, the counts are B 1 and C 2, and
    // the rounds give A, then B, then C.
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
    // What a cycle imports is left over as well, since its count never reaches 0.
    std::set<std::string> placed(files.begin(), files.end());
    for (const auto& [file, node] : g.nodes)
        if (!placed.count(file)) files.push_back(file);
    return files;
}

} // namespace

ImportGraph importGraph(const std::vector<std::string>& roots,
                        const std::function<const FileOutline*(const std::string&)>& outline,
                        const std::function<std::optional<std::string>(const std::string&)>& buffers) {
    ImportGraph g;
    ImportLoader resolver;
    resolver.sourceProvider = buffers;
    // Reversed because work is taken from the back, so the first root is handled first. Roots are
    // not made canonical here, while targets are: callers must pass canonical paths or one file
    // may get two nodes.
    std::vector<std::string> work(roots.rbegin(), roots.rend());
    while (!work.empty()) {
        const std::string file = std::move(work.back());
        work.pop_back();
        if (g.nodes.count(file)) continue;
        // Made before the outline is asked for, so a file without one still has a node, with no
        // imports.
        ImportGraph::Node& node = g.nodes[file];
        const FileOutline* text = outline(file);
        if (!text) continue;
        resolver.rootFile = file;
        for (const FileOutline::Import& i : text->imports) {
            ImportDecl decl;
            decl.module = i.module;
            decl.path = i.path;
            decl.isPath = i.isPath;
            const std::string written = i.isPath ? i.path : i.module;
            std::string target;
            try {
                target = resolver.resolveImport(decl, file);
            } catch (const CompileError&) {
                node.unresolved.push_back(written); // the check that loads it says why
                continue;
            }
            // Library modules are left out of the graph.
            if (target.starts_with("<std:")) continue;
            target = canonicalPath(target);
            node.imports.push_back({i.line, written, target});
            work.push_back(target);
        }
    }
    // Needs the finished graph. A file lies in at most one cycle, so the number set below is never
    // overwritten.
    g.cycles = findCycles(g);
    for (size_t c = 0; c < g.cycles.size(); ++c)
        for (const std::string& file : g.cycles[c]) g.nodes[file].cycle = static_cast<int>(c);
    g.order = importersFirst(g);
    return g;
}

} // namespace zelk
