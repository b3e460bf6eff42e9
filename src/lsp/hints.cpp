// Language server: inlay hints (the inferred type after the name of each
// `var` with an initialiser, globals and locals of free functions) and
// code actions (import a quoted module, add an explicit numeric cast) for
// the diagnostics the editor sends back.
#include <algorithm>
#include <limits>
#include <map>
#include <optional>

#include "syntax/loader.h"
#include "lsp/resolve.h"
#include "lsp/server.h"
#include "lsp/text.h"

namespace zelk {

namespace {

// Line starts of one text, for many lookups in a single request.
struct LineIndex {
    explicit LineIndex(std::string_view t) : text(t), starts{0} {
        for (size_t p = t.find('\n'); p != std::string_view::npos; p = t.find('\n', p + 1)) starts.push_back(p + 1);
    }
    // Line `n` counts from 0; a number outside the text gives an empty view instead of failing.
    std::string_view line(int64_t n) const {
        if (n < 0 || n >= static_cast<int64_t>(starts.size())) return {};
        const size_t i = static_cast<size_t>(n);
        size_t end = i + 1 < starts.size() ? starts[i + 1] - 1 : text.size();
        std::string_view l = text.substr(starts[i], end - starts[i]);
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        return l;
    }
    // Borrowed, as are the views `line` returns: the string indexed must outlive them all.
    std::string_view text;
    std::vector<size_t> starts;
};

// `character` is a UTF-16 column, as the protocol counts; kind 1 marks a type hint there.
JsonValue hint(const std::string& label, int64_t line, int64_t character) {
    JsonValue h = JsonValue::makeObject();
    h["label"] = JsonValue::makeString(label);
    h["position"] = lspPosition(line, character);
    h["kind"] = JsonValue::makeInt(1);
    return h;
}

// The order matters: addCastFix takes the first entry found in a message, wherever it stands in
// the text.
const char* const kCasts[] = {"int<8>", "int<16>", "int<32>", "int<64>", "float<32>", "float<64>"};

// Start and end are the same position, so the edit replaces nothing and only inserts.
JsonValue insertion(const std::string& uri, JsonValue at, const std::string& text) {
    JsonValue edit = JsonValue::makeObject();
    // Copied here and moved on the next line; the other way round the start would be taken from a
    // moved-from value.
    edit["range"]["start"] = at;
    edit["range"]["end"] = std::move(at);
    edit["newText"] = JsonValue::makeString(text);
    JsonValue list = JsonValue::makeArray();
    list.push(std::move(edit));
    JsonValue workspace = JsonValue::makeObject();
    workspace["changes"][uri] = std::move(list);
    return workspace;
}

JsonValue quickFix(const std::string& title, JsonValue edit) {
    JsonValue a = JsonValue::makeObject();
    a["title"] = JsonValue::makeString(title);
    a["kind"] = JsonValue::makeString("quickfix");
    a["edit"] = std::move(edit);
    return a;
}

// The import fix for a message quoting a capitalised name.
void addImportFix(const std::string& m, const std::string& uri, JsonValue& actions) {
    // Only the first quoted piece counts. In "x 'Lista' y" the quotes are at 2 and 8, so the name
    // is the 8 - 2 - 1 = 5 bytes from 3.
    const size_t open = m.find('\'');
    if (open == std::string::npos) return;
    const size_t close = m.find('\'', open + 1);
    if (close == std::string::npos || close == open + 1) return;
    const std::string q = m.substr(open + 1, close - open - 1);
    // The name is not empty here, as the test above has returned for two adjacent quotes. Only an
    // ASCII capital passes.
    if (q[0] < 'A' || q[0] > 'Z') return;
    actions.push(quickFix("Importar módulo '" + q + "'", insertion(uri, lspPosition(0, 0), "import " + q + ";\n")));
}

// The cast fix for a message about numeric types, inserted at `start`.
void addCastFix(const std::string& m, const JsonValue& start, const std::string& uri, JsonValue& actions) {
    const bool applies = m.find("incompatível") != std::string::npos || m.find("cast") != std::string::npos ||
                         m.find("int<") != std::string::npos || m.find("float<") != std::string::npos;
    if (!applies) return;
    // Without a usable start there is no place to insert at: no action.
    if (start.kind != JsonKind::Object || start["line"].kind != JsonKind::Int ||
        start["character"].kind != JsonKind::Int)
        return;
    // Stands when the message speaks of a cast or of incompatible types but names no entry of
    // kCasts.
    std::string cast = "(int<8>)";
    // Table order decides, not message order: a message naming int<64> and then int<32> offers
    // (int<32>).
    for (const char* c : kCasts) {
        if (m.find(c) != std::string::npos) {
            cast = std::string("(") + c + ")";
            break;
        }
    }
    actions.push(quickFix("Adicionar cast explícito " + cast, insertion(uri, start, cast + " ")));
}

} // namespace

// Appends in source order. Earlier children are visited by recursion and the last one by going
// round the loop; a null statement, such as a missing else, ends the walk.
void LspServer::collectLocals(const Stmt* s, std::vector<const VarDecl*>& out) const {
    while (s) {
        // Each case must return or move `s` on. A kind with no case would leave `s` unchanged and
        // the loop would never end.
        switch (s->stmtKind()) {
        case StmtKind::Block:
            for (const StmtPtr& c : nodeCast<BlockStmt>(s)->stmts) collectLocals(c.get(), out);
            return;
        case StmtKind::VarDecl:
            for (const auto& d : nodeCast<StmtVarDecl>(s)->decls)
                if (d->isVar && d->init) out.push_back(d.get());
            return;
        case StmtKind::If:
            collectLocals(nodeCast<IfStmt>(s)->thenStmt.get(), out);
            // Followed by the loop, so a long else-if chain adds no recursion depth.
            s = nodeCast<IfStmt>(s)->elseStmt.get();
            break;
        case StmtKind::For: s = nodeCast<ForStmt>(s)->body.get(); break;
        case StmtKind::Foreach: s = nodeCast<ForeachStmt>(s)->body.get(); break;
        case StmtKind::While: s = nodeCast<WhileStmt>(s)->body.get(); break;
        case StmtKind::Try:
            collectLocals(nodeCast<TryStmt>(s)->tryBody.get(), out);
            s = nodeCast<TryStmt>(s)->catchBody.get();
            break;
        // Nothing below these kinds is visited, so they add no locals.
        case StmtKind::DoWhile:
        case StmtKind::Break:
        case StmtKind::Continue:
        case StmtKind::Return:
        case StmtKind::ExprStmt:
        case StmtKind::Switch:
        case StmtKind::Panic:
        case StmtKind::Assert:
        case StmtKind::Throw:
        case StmtKind::Lock:
        case StmtKind::Spawn:
        case StmtKind::Parallel:
        case StmtKind::Destructure: return;
        }
    }
}

// Each hint stands right after its variable's own name, as the lexer finds
// it. While the document does not compile its last good analysis gives the
// hints of the lines that have not changed since.
JsonValue LspServer::inlayHints(const JsonValue& params) {
    JsonValue hints = JsonValue::makeArray();
    const std::string path = uriToPath(requestUri(params));
    ensureAnalysisFor(path);
    if (!analysis->semantic) return hints;
    // Without a range object in the request these bounds let every line through.
    int64_t first = 0, last = std::numeric_limits<int32_t>::max();
    if (const JsonValue& range = params["range"]; range.kind == JsonKind::Object) {
        first = range["start"]["line"].asInt(0);
        last = range["end"]["line"].asInt(0);
    }
    // Must stay alive as long as `lines`, which only views it.
    const std::string text = docText(path);
    const std::string current = canonicalPath(path);
    const std::optional<PlacedFile> placed = placedFile(*this, *analysis, current);
    if (!placed) return hints;
    // Keyed by node address, not by name, so two locals spelled alike in different blocks keep
    // their own tokens.
    std::map<const VarDecl*, const WordToken*> nameOf;
    for (const Placement& p : placed->placed) {
        const NameUse& u = placed->uses[p.use];
        // Plain uses are passed over; otherwise a later mention could take the place of the
        // declaration's own token.
        if (!u.declares) continue;
        if (u.target.kind == TargetKind::Local) nameOf[static_cast<const VarDecl*>(u.target.local)] = p.token;
        else if (u.target.kind == TargetKind::Global) nameOf[static_cast<const VarDecl*>(u.target.decl)] = p.token;
    }
    const LineIndex lines(text);
    // Only locals (a VarDecl's target node) and globals reach nameOf, so a
    // node of another kind is never looked up through it.
    auto add = [&](const VarDecl* v) {
        // A variable whose name was not placed in the current text has no entry and gets no hint;
        // nor does one whose type is void or was never resolved.
        auto it = nameOf.find(v);
        if (it == nameOf.end() || v->type.kind == TypeKind::Void || v->type.kind == TypeKind::Unresolved) return;
        const WordToken& t = *it->second;
        // Token lines count from 0 like those of the request, and both ends of the range are
        // included.
        if (t.line < first || t.line > last) return;
        // A byte column: a five-letter name starting at 4 ends at 9. It is converted for the
        // editor below, since a two-byte letter such as "é" earlier in the line makes byte 9
        // column 8.
        const int64_t end = t.start + static_cast<int64_t>(t.text.size());
        const std::string type = typeName(v->type, analysis->semantic.get());
        hints.push(hint(": " + type, t.line, byteToUtf16(lines.line(t.line), end)));
    };
    for (const DeclPtr& d : analysis->program->decls) {
        // The program holds declarations of other files too; both paths are canonical, so two
        // spellings of one file still match.
        if (!d || canonicalPath(d->sourceFile) != current) continue;
        if (d->declKind() == DeclKind::Var) {
            const auto* v = nodeCast<VarDecl>(d.get());
            // The same test that collectLocals applies to locals.
            if (v->isVar && v->init) add(v);
        } else if (d->declKind() == DeclKind::Function) {
            const auto& f = *nodeCast<FunctionDecl>(d.get());
            if (!f.body) continue;
            std::vector<const VarDecl*> locals;
            collectLocals(f.body.get(), locals);
            for (const VarDecl* v : locals) add(v);
        }
    }
    return hints;
}

JsonValue LspServer::codeAction(const JsonValue& params) {
    const std::string uri = requestUri(params);
    JsonValue actions = JsonValue::makeArray();
    const JsonValue& context = params["context"];
    // A request without a context still gets an array, only an empty one.
    if (context.kind != JsonKind::Object) return actions;
    const JsonValue& diagnostics = context["diagnostics"];
    // Works from the diagnostics sent in the request alone, without running an analysis. One
    // message may give both fixes, one or none.
    for (size_t i = 0; i < diagnostics.size(); ++i) {
        const JsonValue& d = diagnostics.at(i);
        const std::string& m = d["message"].asString();
        addImportFix(m, uri, actions);
        // Passed on unchecked: addCastFix tests the shape of the start before using it.
        addCastFix(m, d["range"]["start"], uri, actions);
    }
    return actions;
}

} // namespace zelk
