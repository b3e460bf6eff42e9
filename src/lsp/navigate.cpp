// Language server: go to definition and find references as the analyser
// resolved the name (its spelling decides only where the analysis cannot
// place it), and the outline of one document.
#include <algorithm>

#include "syntax/loader.h"
#include "lsp/resolve.h"
#include "lsp/server.h"
#include "lsp/text.h"

namespace zelk {

namespace {

// Lines of the files that declarations point into, each file read once per
// request and indexed by line start.
class LineCache {
public:
    explicit LineCache(const LspServer& server) : server_(server) {}

    // The line now (from 0) of a declaration of the analysis in use at
    // line `line` (from 1) of `path`.
    int64_t declarationLine(const std::string& path, int32_t line) {
        auto it = shifts_.find(path);
        if (it == shifts_.end())
            it = shifts_.emplace(path, lineShift(server_, *server_.analysis, canonicalPath(path))).first;
        return it->second.near(std::max<int64_t>(int64_t{line} - 1, 0));
    }

    std::string_view line(const std::string& path, int64_t n) {
        auto it = files_.find(path);
        if (it == files_.end()) it = files_.emplace(path, index(server_.docText(path))).first;
        const File& f = it->second;
        if (n < 0) n = 0;
        if (n >= static_cast<int64_t>(f.starts.size())) return {};
        const size_t start = f.starts[static_cast<size_t>(n)];
        size_t end = static_cast<size_t>(n) + 1 < f.starts.size() ? f.starts[static_cast<size_t>(n) + 1] - 1
                                                                  : f.text.size();
        std::string_view line(f.text.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return line;
    }

private:
    struct File {
        std::string text;
        std::vector<size_t> starts;
    };

    static File index(std::string text) {
        File f{std::move(text), {0}};
        for (size_t p = f.text.find('\n'); p != std::string::npos; p = f.text.find('\n', p + 1))
            f.starts.push_back(p + 1);
        return f;
    }

    const LspServer& server_;
    std::map<std::string, File> files_;
    std::map<std::string, LineShift> shifts_;
};

// The range of the first whole-word occurrence of `name` on the
// declaration's line of `file`; column 0 when there is none.
JsonValue nameRange(LineCache& lines, const std::string& file, const Decl& d, const std::string& name) {
    const int64_t lineNo = lines.declarationLine(file, d.line);
    const std::string_view line = lines.line(file, lineNo);
    size_t c = findWholeWord(line, name);
    if (c == std::string_view::npos) c = 0;
    const int64_t start = byteToUtf16(line, static_cast<int64_t>(c));
    const int64_t end = byteToUtf16(line, static_cast<int64_t>(c + name.size()));
    // Past the line's end the column still counts the name's bytes.
    const int64_t extra = static_cast<int64_t>(c + name.size()) - static_cast<int64_t>(line.size());
    return lspRange(lineNo, start, lineNo, end + std::max<int64_t>(extra, 0));
}

JsonValue placeLocation(LineCache& lines, const NamePlace& at) {
    const std::string_view line = lines.line(at.file, at.line);
    JsonValue loc = JsonValue::makeObject();
    loc["uri"] = JsonValue::makeString(pathToUri(at.file));
    loc["range"] = lspRange(at.line, byteToUtf16(line, at.start), at.line, byteToUtf16(line, at.end));
    return loc;
}

JsonValue locationFor(LineCache& lines, const std::string& file, const Decl& d, const std::string& name) {
    JsonValue loc = JsonValue::makeObject();
    loc["uri"] = JsonValue::makeString(pathToUri(file));
    loc["range"] = nameRange(lines, file, d, name);
    return loc;
}

// An outline entry for `d` of `file`, its range on `searched` (the name as
// the line spells it).
JsonValue symbolEntry(LineCache& lines, const std::string& file, const std::string& name, int kind,
                      const Decl& d, const std::string& searched) {
    JsonValue e = JsonValue::makeObject();
    e["name"] = JsonValue::makeString(name);
    e["kind"] = JsonValue::makeInt(kind);
    e["range"] = nameRange(lines, file, d, searched);
    e["selectionRange"] = e["range"];
    return e;
}

// "Outer.Inner" gives "Inner": what a nested enum's line spells.
std::string lastPart(const std::string& name) {
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

// The method named `word` of the class of the global before the dot that
// precedes column b, if any.
const FunctionDecl* memberTarget(const Semantic& sem, std::string_view line, int64_t b, const std::string& word) {
    const size_t dot = line.rfind('.', static_cast<size_t>(b));
    if (dot == std::string_view::npos || dot == 0 || !isWordByte(line[dot - 1])) return nullptr;
    size_t start = dot;
    while (start > 0 && isWordByte(line[start - 1])) --start;
    const std::string_view receiver = line.substr(start, dot - start);
    for (const VarDecl* g : sem.globals) {
        if (g->name != receiver || g->type.kind != TypeKind::Class) continue;
        auto it = sem.classes.find(g->type.name);
        if (it == sem.classes.end()) return nullptr;
        for (const FunctionDecl* m : it->second.methods)
            if (m->name == word) return m;
        return nullptr;
    }
    return nullptr;
}

// The one method named `word` of the whole program; none when several
// classes declare one.
const FunctionDecl* onlyMethodNamed(const Semantic& sem, const std::string& word) {
    const std::vector<const FunctionDecl*> methods = declaredMethods(sem, word);
    return methods.size() == 1 ? methods.front() : nullptr;
}

// The first declaration named `word` among functions, classes, enums and
// globals, in that order, restricted to one file when `file` is given. A
// call names a free function, never a method.
const Decl* findDeclaration(const LspServer& server, const std::string& word, const std::string* file, bool call) {
    const Semantic& sem = *server.analysis->semantic;
    auto inFile = [&](const Decl& d) { return !file || canonicalPath(server.fileOf(d)) == *file; };
    for (const FunctionInfo& f : sem.functions)
        if (f.decl->name == word && !(call && f.decl->isMethod) && inFile(*f.decl)) return f.decl;
    for (const auto& [key, ci] : sem.classes)
        if (ci.decl && ci.decl->name == word && inFile(*ci.decl)) return ci.decl;
    for (const auto& [key, e] : sem.enums)
        if (e && e->name == word && inFile(*e)) return e;
    for (const VarDecl* g : sem.globals)
        if (g->name == word && inFile(*g)) return g;
    return nullptr;
}

} // namespace

JsonValue LspServer::definition(const JsonValue& params) {
    const std::string path = uriToPath(requestUri(params));
    ensureAnalysisFor(path);
    if (!analysis->semantic) return {};
    const std::string text = docText(path);
    const int64_t lineNo = requestLine(params);
    const std::string_view line = lineAt(text, lineNo);
    const int64_t b = utf16ToByte(line, requestCharacter(params));
    const Word w = wordAt(line, b);
    if (w.text.empty() || isPrimitiveTypeName(w.text)) return {};
    LineCache lines(*this);
    std::optional<Target> t = targetAt(*this, path, lineNo, b);
    if (!t) t = moduleMemberAt(*this, line, w);
    if (t) {
        if (t->kind == TargetKind::None) return {};
        const NamePlace at = declarationPlace(*this, *t);
        if (at.found) return placeLocation(lines, at);
        return t->decl ? locationFor(lines, t->file, *t->decl, t->name) : JsonValue();
    }
    // The analysis does not place the word: its spelling decides.
    const NameShape shape = shapeOf(line, w);
    if (const FunctionDecl* m = memberTarget(*analysis->semantic, line, b, w.text))
        return locationFor(lines, fileOf(*m), *m, w.text);
    if (shape.member) {
        const FunctionDecl* m = shape.call ? onlyMethodNamed(*analysis->semantic, w.text) : nullptr;
        return m ? locationFor(lines, fileOf(*m), *m, w.text) : JsonValue();
    }
    const std::string current = canonicalPath(path);
    const Decl* d = findDeclaration(*this, w.text, &current, shape.call);
    if (!d) d = findDeclaration(*this, w.text, nullptr, shape.call);
    return d ? locationFor(lines, fileOf(*d), *d, w.text) : JsonValue();
}

// The places that name what the word names; a word the analysis cannot
// place is found as a whole word in every file of the program and every
// open buffer.
JsonValue LspServer::references(const JsonValue& params) {
    const std::string path = uriToPath(requestUri(params));
    ensureAnalysisFor(path);
    JsonValue result = JsonValue::makeArray();
    const std::string text = docText(path);
    const int64_t lineNo = requestLine(params);
    const std::string_view line = lineAt(text, lineNo);
    const int64_t b = utf16ToByte(line, requestCharacter(params));
    const Word w = wordAt(line, b);
    if (w.text.empty()) return result;
    if (std::optional<Target> t = targetAt(*this, path, lineNo, b)) {
        if (t->kind == TargetKind::None) return result;
        const JsonValue& include = params["context"]["includeDeclaration"];
        LineCache lines(*this);
        for (const NamePlace& at : usePlaces(*this, *t, include.kind != JsonKind::Bool || include.asBool()))
            result.push(placeLocation(lines, at));
        return result;
    }
    std::vector<std::string> files = loadedFiles;
    if (files.empty()) files.push_back(path);
    for (const auto& [uri, doc] : documents) {
        std::string p = uriToPath(uri);
        if (std::find(files.begin(), files.end(), p) == files.end()) files.push_back(std::move(p));
    }
    LineCache lines(*this);
    for (const std::string& file : files)
        for (const NamePlace& at : wordPlaces(file, docText(file), w.text)) result.push(placeLocation(lines, at));
    return result;
}

JsonValue LspServer::documentSymbol(const JsonValue& params) {
    const std::string path = uriToPath(requestUri(params));
    ensureAnalysisFor(path);
    if (!analysis->semantic) return {};
    const std::string current = canonicalPath(path);
    auto here = [&](const Decl& d) { return canonicalPath(d.sourceFile) == current; };
    LineCache lines(*this);
    // Everything listed lies in this one file.
    auto entry = [&](const std::string& name, int kind, const Decl& d, const std::string& searched) {
        return symbolEntry(lines, path, name, kind, d, searched);
    };
    JsonValue result = JsonValue::makeArray();
    for (const FunctionDecl* f : declaredFunctions(*analysis))
        if (here(*f)) result.push(entry(f->name, 12, *f, f->name));
    for (const auto& [key, ci] : analysis->semantic->classes) {
        // A generic's instances share its declaration: it is listed once.
        if (!ci.decl || ci.isInstance || !here(*ci.decl)) continue;
        const ClassDecl& c = *ci.decl;
        JsonValue cls = entry(c.name, c.isStruct ? 23 : c.isInterface ? 11 : 5, c, c.name);
        JsonValue children = JsonValue::makeArray();
        for (const auto& f : c.fields) children.push(entry(f->name, 8, *f, f->name));
        for (const auto& p : c.properties) children.push(entry(p->name, 7, *p, p->name));
        for (const auto& m : c.methods) children.push(entry(m->name, m->isConstructor ? 9 : 6, *m, m->name));
        for (const auto& e : c.nestedEnums) children.push(entry(e->name, 10, *e, lastPart(e->name)));
        if (children.size() > 0) cls["children"] = std::move(children);
        result.push(std::move(cls));
    }
    for (const auto& [key, e] : analysis->semantic->enums) {
        if (!e || !here(*e)) continue;
        JsonValue en = entry(e->name, 10, *e, lastPart(e->name));
        JsonValue children = JsonValue::makeArray();
        for (const EnumEntry& v : e->entries) {
            JsonValue child = JsonValue::makeObject();
            child["name"] = JsonValue::makeString(v.name);
            child["kind"] = JsonValue::makeInt(22);
            const int64_t at = lines.declarationLine(path, e->line);
            child["range"] = lspRange(at, 0, at, 0);
            child["selectionRange"] = child["range"];
            children.push(std::move(child));
        }
        if (children.size() > 0) en["children"] = std::move(children);
        result.push(std::move(en));
    }
    for (const VarDecl* g : analysis->semantic->globals)
        if (here(*g)) result.push(entry(g->name, g->isConst ? 14 : 13, *g, g->name));
    return result;
}

} // namespace zelk
