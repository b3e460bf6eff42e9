// Language server: completion (one fixed list of keywords,
// sized types, built-ins and everything the program declares), hover (a
// Markdown line for what the word under the cursor names) and signature
// help (what the call around the cursor names).
#include <optional>

#include "syntax/lexer.h"
#include "lsp/resolve.h"
#include "lsp/server.h"
#include "lsp/text.h"

namespace zelk {

namespace {

// Labels that completion() hands out as they stand, whatever the program declares. Hover does not
// read this table: it asks isPrimitiveTypeName, so a type added here alone is offered but gets no
// hover text from it.
const char* const s_bitTypes[] = {
    "int<1>",   "int<2>",   "int<4>",    "int<8>",     "int<16>",    "int<32>",    "int<64>",
    "int<128>", "int<256>", "int<512>",  "int<1024>",  "uint<1>",    "uint<2>",    "uint<4>",
    "uint<8>",  "uint<16>", "uint<32>",  "uint<64>",   "uint<128>",  "uint<256>",  "uint<512>",
    "uint<1024>", "float<16>", "float<32>", "float<64>", "float<128>", "float<256>", "float<512>",
    "float<1024>", "bool<1>", "bool<8>",  "char<8>",   "char<16>",   "char<32>",
};
// Adding or dropping an entry stops the build until this count follows: 11 int, 11 uint, 7 float,
// 2 bool and 3 char make 34.
static_assert(std::size(s_bitTypes) == 34);

struct Builtin {
    const char* label;
    const char* detail;
};
// Read by completion() alone. The hover texts for the same names are spelled out in builtinHover,
// so a new built-in needs an entry in both places.
const Builtin kBuiltins[] = {
    {"print", "print(a, b, ...)"},
    {"println", "println(a, b, ...)"},
    {"toString", "toString(x)"},
    {"clock_ns", "clock_ns()"},
};

// The kind is the protocol's CompletionItemKind, which the client turns into an icon, so the
// literals at the call sites must stay the protocol's numbers, such as 2 for a method and 5 for a
// field.
JsonValue completionItem(const std::string& label, int kind, const std::string& detail) {
    JsonValue item = JsonValue::makeObject();
    item["label"] = JsonValue::makeString(label);
    item["kind"] = JsonValue::makeInt(kind);
    // With no detail the key is left out altogether, rather than sent as an empty string.
    if (!detail.empty()) item["detail"] = JsonValue::makeString(detail);
    return item;
}

// The first flag set wins, in this order; a declaration with none of them is a plain class.
const char* classKeyword(const ClassDecl& c) {
    if (c.isStruct) return "struct";
    if (c.isInterface) return "interface";
    if (c.isActor) return "actor";
    return "class";
}

// What the design prints after " : ": the written bases and interfaces.
std::string basesText(const ClassDecl& c) {
    std::string s;
    // The separator goes before each name but the first: bases A and B give "A, B". With no bases
    // the result is empty, which callers test before they add " : ".
    for (size_t i = 0; i < c.baseNames.size(); ++i) s += (i ? ", " : "") + c.baseNames[i];
    return s;
}

bool anyPayload(const EnumDecl& e) {
    for (const EnumEntry& v : e.entries)
        if (v.hasPayload) return true;
    return false;
}

// A member's type as the analysis resolved it, else as written.
Type fieldType(const ClassInfo& ci, const VarDecl& f) {
    // The table holds what the analysis resolved; a field missing from it still gets a type, the
    // one written in its declaration.
    auto it = ci.fields.find(f.name);
    return it != ci.fields.end() ? it->second.type : f.type;
}

Type propertyType(const ClassInfo& ci, const PropertyDecl& p) {
    auto it = ci.properties.find(p.name);
    return it != ci.properties.end() ? it->second.type : p.type;
}

// Dereferences ci.decl without a check, so the caller must have tested it. Members go into the
// same flat list as the class, labelled by bare name; two classes with a field x give two items
// that only the detail, "int A.x" against "int B.x", tells apart.
void addClassItems(const Semantic& sem, const std::string& key, const ClassInfo& ci, JsonValue& items) {
    const ClassDecl& c = *ci.decl;
    const std::string name = displayName(key, &sem);
    // An actor has no number of its own here and is sent as a class; only the keyword in the
    // detail shows the difference.
    const int kind = c.isStruct ? 22 : c.isInterface ? 8 : 7;
    std::string detail = std::string(classKeyword(c)) + " " + name;
    if (std::string bases = basesText(c); !bases.empty()) detail += " : " + bases;
    items.push(completionItem(name, kind, detail));
    for (const auto& f : c.fields)
        items.push(completionItem(f->name, 5, typeName(fieldType(ci, *f), &sem) + " " + name + "." + f->name));
    for (const auto& p : c.properties)
        items.push(completionItem(p->name, 10, typeName(propertyType(ci, *p), &sem) + " " + name + "." + p->name));
    for (const auto& m : c.methods) items.push(completionItem(m->name, 2, signature(*m, {}, &sem)));
}

// "\n" file ":" line, the line where the declaration stands now.
std::string placeText(const LspServer& s, const std::string& file, int32_t line) {
    // declarationLine counts from zero and the text from one, hence the + 1. A line of zero or
    // less is no place to look up and is printed unchanged.
    return "\n" + file + ":" + std::to_string(line > 0 ? declarationLine(s, file, line) + 1 : line);
}

std::string placeOf(const LspServer& s, const Decl& d) { return placeText(s, s.fileOf(d), d.line); }

// A table key equal to the word, else the first ending in "." + word.
template <class Map>
typename Map::const_iterator findBySuffix(const Map& table, const std::string& word) {
    // An exact key must win before the scan, or a top-level name could lose to a qualified one
    // that ends the same way.
    auto it = table.find(word);
    if (it != table.end()) return it;
    // The dot keeps the match on a whole name: "Tree" finds "a.Tree" but not "a.BTree".
    const std::string suffix = "." + word;
    // When several keys end in the word, the first in the table's own order is taken. This walks
    // the whole table in the worst case.
    for (it = table.begin(); it != table.end(); ++it)
        if (it->first.ends_with(suffix)) return it;
    return table.end();
}

// A char, so one operand next to it must be a std::string. Added to a bare literal it would move
// the pointer instead of joining text, which is why the literals below are wrapped in std::string.
const char tick = '`';

// The built-ins and primitive types: the same text wherever they stand.
std::string builtinHover(const std::string& word) {
    if (word == "print" || word == "println")
        return "builtin\n\n" + (tick + word) + "(a, b, ...)" + tick +
               " imprime os valores (concatenação com coerção; println acrescenta uma quebra de linha)";
    if (word == "toString")
        return "builtin\n\n" + (tick + std::string("toString(x)")) + tick +
               " converte int, uint, float, bool ou char em string";
    if (word == "clock_ns")
        return "builtin\n\n" + (tick + std::string("clock_ns()")) + tick +
               " relógio de alta resolução em nanossegundos (QPC)";
    if (isPrimitiveTypeName(word)) return "tipo primitivo " + (tick + word) + tick;
    // Empty means the word is not built in, and hover() goes on to look for a declaration.
    return "";
}

// `name` is the function's name as the code writes it: a generic's
// instance has a name of its own.
std::string functionHover(const LspServer& server, const FunctionDecl& f, const std::string& name) {
    // Needs a non-null semantic, as do the other hover builders here that dereference it; hover()
    // returns before reaching them when there is none.
    const std::string module = declModule(f, *server.analysis->semantic);
    std::string s = tick + signature(f, name, server.analysis->semantic.get()) + tick;
    if (!module.empty() && module != "main") s += "\n\nmódulo: " + module;
    return s + placeOf(server, f);
}

std::string classHover(const LspServer& server, const std::string& key, const ClassDecl& c) {
    std::string s = tick + (classKeyword(c) + (" " + displayName(key, server.analysis->semantic.get()))) + tick;
    // The bases stand outside the backticks, so only the keyword and the name are shown as code.
    if (std::string bases = basesText(c); !bases.empty()) s += " : " + bases;
    s += "\n\n" + std::to_string(c.fields.size()) + " campo(s), " + std::to_string(c.methods.size()) + " método(s)";
    return s + placeOf(server, c);
}

std::string enumHover(const LspServer& server, const std::string& key, const EnumDecl& e) {
    // The table key, not the declaration, supplies the name shown, which is why callers pass both.
    std::string s = tick + ("enum " + displayName(key)) + tick + " \u2014 " + std::to_string(e.entries.size()) +
                    " variante(s)";
    if (anyPayload(e)) s += " (com dados)";
    return s + placeOf(server, e);
}

std::string globalHover(const LspServer& server, const VarDecl& g) {
    return std::string(g.isConst ? "const " : "variável global ") + typeName(g.type, server.analysis->semantic.get()) +
           " " + g.name + placeOf(server, g);
}

// By the word alone, where the analysis cannot place it: its spelling
// decides between a free function and a method.
std::string hoverByName(const LspServer& server, const std::string& word, NameShape shape) {
    const Semantic& sem = *server.analysis->semantic;
    // After a '.' the search ends here, found or not: falling through would show a free function
    // or class that merely shares the member's name.
    if (shape.member) {
        // Methods of several classes name nothing certain.
        const std::vector<const FunctionDecl*> methods = declaredMethods(sem, word);
        // Both conditions must hold: one single method of that name, and a call written at the
        // word. Anything else gives no hover.
        return methods.size() == 1 && shape.call ? functionHover(server, *methods.front(), word) : "";
    }
    // This list holds methods too. A called word skips them, since without a receiver written it
    // should name a free function; a word that is not called may match either.
    for (const FunctionInfo& f : sem.functions)
        if (f.decl->name == word && !(shape.call && f.decl->isMethod)) return functionHover(server, *f.decl, word);
    // Only the one entry findBySuffix returns is tried; if it has no declaration, the search moves
    // on to enums and then globals.
    if (auto it = findBySuffix(sem.classes, word); it != sem.classes.end() && it->second.decl)
        return classHover(server, it->first, *it->second.decl);
    if (auto it = findBySuffix(sem.enums, word); it != sem.enums.end() && it->second)
        return enumHover(server, it->first, *it->second);
    for (const VarDecl* g : sem.globals)
        if (g->name == word) return globalHover(server, *g);
    return "";
}

// The kind decides what t.decl points to, so each static_cast is valid only under its own case.
std::string targetHover(const LspServer& server, const Target& t) {
    const Semantic& sem = *server.analysis->semantic;
    // Used by the field, property, local and parameter cases. The other builders append a place of
    // their own, so adding this one there would print it twice.
    const std::string place = placeText(server, t.file, t.line);
    switch (t.kind) {
    case TargetKind::None: return "";
    case TargetKind::Function: return functionHover(server, *static_cast<const FunctionDecl*>(t.decl), t.name);
    case TargetKind::Class:
        // Found by declaration pointer because classHover needs the table key. Instances of a
        // generic are passed over, so the hover shows the generic's own key.
        for (const auto& [key, ci] : sem.classes)
            if (ci.decl == t.decl && !ci.isInstance) return classHover(server, key, *ci.decl);
        return "";
    case TargetKind::Enum:
        for (const auto& [key, e] : sem.enums)
            if (e == t.decl) return enumHover(server, key, *e);
        return "";
    case TargetKind::Global: return globalHover(server, *static_cast<const VarDecl*>(t.decl));
    case TargetKind::Field: return "campo " + typeName(t.type, &sem) + " " + t.owner + "." + t.name + place;
    case TargetKind::Property: return "propriedade " + typeName(t.type, &sem) + " " + t.owner + "." + t.name + place;
    case TargetKind::Local: return "variável local " + typeName(t.type, &sem) + " " + t.name + place;
    case TargetKind::Param: return "parâmetro " + typeName(t.type, &sem) + " " + t.name + place;
    }
    // The switch has no default, so this return covers a kind value outside the listed cases.
    return "";
}

std::string paramLabel(const Param& p, const Semantic* sem) {
    // At most one modifier is printed, ref before out before in.
    std::string s = p.isRef ? "ref " : p.isOut ? "out " : p.isIn ? "in " : "";
    return s + typeName(p.type, sem) + " " + p.name;
}

JsonValue signatureInfo(const std::string& label, const std::vector<std::string>& params) {
    JsonValue sig = JsonValue::makeObject();
    sig["label"] = JsonValue::makeString(label);
    // A reference into sig, so the pushes below fill the array in place; with no parameters it
    // stays an empty array.
    JsonValue& list = sig["parameters"] = JsonValue::makeArray();
    for (const std::string& p : params) {
        JsonValue o = JsonValue::makeObject();
        // The client finds a parameter to highlight by looking for this text inside the
        // signature's label, so the two must be spelled alike.
        o["label"] = JsonValue::makeString(p);
        list.push(std::move(o));
    }
    return sig;
}

// "int Counter::add(int n)": a method's class comes before its name.
JsonValue functionSignature(const FunctionDecl& f, const std::string& name, const Semantic* sem) {
    std::vector<std::string> params;
    std::string list;
    for (const auto& p : f.params) {
        // The same string goes into the list and into the label, which keeps each parameter label
        // a substring of the signature.
        params.push_back(paramLabel(*p, sem));
        // The list being empty marks the first parameter: "int a" and "ref int b" give "int a, ref
        // int b".
        list += (list.empty() ? "" : ", ") + params.back();
    }
    const std::string prefix = f.className.empty() ? "" : displayName(f.className, sem) + "::";
    // A declaration always carries its return type (void when none is written).
    return signatureInfo(typeName(f.returnType, sem) + " " + prefix + name + "(" + list + ")", params);
}

} // namespace

JsonValue LspServer::completion(const JsonValue& params) {
    // Must come first: it picks the analysis read below and, with true, sets the files that
    // visible() lets through. The cursor position is never read, so the list is the same anywhere
    // in the document.
    ensureAnalysisFor(uriToPath(requestUri(params)), true);
    JsonValue items = JsonValue::makeArray();
    for (const auto& [word, type] : keywordMap()) items.push(completionItem(word, 14, word));
    for (const char* t : s_bitTypes) items.push(completionItem(t, 7, "tipo primitivo ZELK"));
    for (const Builtin& b : kBuiltins) items.push(completionItem(b.label, 3, b.detail));
    // Without a semantic result the reply still carries the keywords, sized types and built-ins
    // pushed above.
    if (analysis->semantic) {
        // Testing ci.decl here is what lets addClassItems dereference it. Skipping instances lists
        // a generic class once, not once more for each set of type arguments.
        for (const auto& [key, ci] : analysis->semantic->classes)
            if (ci.decl && !ci.isInstance && visible(*ci.decl)) addClassItems(*analysis->semantic, key, ci, items);
        for (const auto& [key, e] : analysis->semantic->enums) {
            if (!e || !visible(*e)) continue;
            const std::string name = displayName(key, analysis->semantic.get());
            items.push(completionItem(name, 13, "enum " + name + (anyPayload(*e) ? " (com dados)" : "")));
        }
        // Each declaration once, as written: a method under its class (the
        // functions the analysis checks hold every method again, and each
        // method of each instance of a generic class).
        for (const FunctionDecl* f : declaredFunctions(*analysis))
            if (visible(*f)) items.push(completionItem(f->name, 3, signature(*f, {}, analysis->semantic.get())));
        for (const VarDecl* g : analysis->semantic->globals)
            if (visible(*g))
                items.push(completionItem(g->name, 6, typeName(g->type, analysis->semantic.get()) + " " + g->name));
    }
    JsonValue result = JsonValue::makeObject();
    // Tells the client it may filter this list itself as the user types, without asking again.
    result["isIncomplete"] = JsonValue::makeBool(false);
    result["items"] = std::move(items);
    return result;
}

JsonValue LspServer::hover(const JsonValue& params) {
    const std::string path = uriToPath(requestUri(params));
    ensureAnalysisFor(path);
    if (!analysis->semantic) return {};
    const int64_t lineNo = requestLine(params);
    // The line below is a view into this string, so the text has to live until the reply is built.
    const std::string text = docText(path);
    const std::string_view line = lineAt(text, lineNo);
    // The protocol counts UTF-16 units and the lexical helpers count bytes: an "é" earlier in the
    // line is one unit but two bytes. The range is converted back before it is sent.
    const int64_t b = utf16ToByte(line, requestCharacter(params));
    const Word w = wordAt(line, b);
    if (w.text.empty()) return {};
    // Tried before any lookup, so a built-in or primitive name never reaches the declarations.
    std::string value = builtinHover(w.text);
    if (value.empty()) {
        std::optional<Target> t = targetAt(*this, path, lineNo, b);
        if (!t) t = moduleMemberAt(*this, line, w);
        // A resolved target is final: if targetHover returns nothing for it, the search by name is
        // not tried and the reply is empty.
        value = t ? targetHover(*this, *t) : hoverByName(*this, w.text, shapeOf(line, w));
    }
    if (value.empty()) return {};
    JsonValue result = JsonValue::makeObject();
    JsonValue& contents = result["contents"];
    contents["kind"] = JsonValue::makeString("markdown");
    contents["value"] = JsonValue::makeString(value);
    result["range"] = lspRange(lineNo, byteToUtf16(line, w.start), lineNo, byteToUtf16(line, w.end));
    return result;
}

// The signatures of what the call names: as the analyser resolved it, else
// by its spelling (after a '.', methods; else free functions, then the
// constructors of that name).
JsonValue LspServer::signatureHelp(const JsonValue& params) {
    // Filled in before anything can fail, so the early return below still sends a well-formed
    // reply with no signatures.
    JsonValue result = JsonValue::makeObject();
    result["signatures"] = JsonValue::makeArray();
    result["activeSignature"] = JsonValue::makeInt(0);
    result["activeParameter"] = JsonValue::makeInt(0);
    const std::string path = uriToPath(requestUri(params));
    ensureAnalysisFor(path, true);
    const std::string text = docText(path);
    const int64_t lineNo = requestLine(params);
    const std::string_view line = lineAt(text, lineNo);
    const CallAtCursor call = callAtCursor(line, utf16ToByte(line, requestCharacter(params)));
    if (!call.found) return result;
    result["activeParameter"] = JsonValue::makeInt(call.activeParameter);
    JsonValue& sigs = result["signatures"];
    // May be null here: the search by spelling needs only the parsed program, so this method does
    // not stop as hover() does.
    const Semantic* sem = analysis->semantic.get();
    // Pushes one signature for each constructor written in the class, and none when the class
    // declares none.
    auto constructorsOf = [&](const ClassDecl& c) {
        for (const auto& m : c.methods)
            if (m->isConstructor) sigs.push(functionSignature(*m, m->name, sem));
    };
    // Built by hand because the cursor stands in the arguments, not on the name. The end is
    // exclusive: "add" starting at byte 4 gives 4 and 7.
    const Word callee{call.callee, call.calleeStart, call.calleeStart + static_cast<int64_t>(call.callee.size())};
    std::optional<Target> t = targetAt(*this, path, lineNo, call.calleeStart);
    if (!t) t = moduleMemberAt(*this, line, callee);
    // Once a target is found the spelling is not searched, even if the target is neither a
    // function nor a class and so adds no signature.
    if (t) {
        if (t->kind == TargetKind::Function)
            sigs.push(functionSignature(*static_cast<const FunctionDecl*>(t->decl), t->name, sem));
        else if (t->kind == TargetKind::Class) constructorsOf(*static_cast<const ClassDecl*>(t->decl));
    } else if (analysis->program) {
        const bool member = shapeOf(line, callee).member;
        for (const DeclPtr& d : analysis->program->decls) {
            if (!d || !visible(*d)) continue;
            if (d->declKind() == DeclKind::Function && !member) {
                const auto& f = *nodeCast<FunctionDecl>(d.get());
                if (f.name == call.callee) sigs.push(functionSignature(f, f.name, sem));
            } else if (d->declKind() == DeclKind::Class && member) {
                // The receiver's type is not known on this path, so methods of that name from
                // every visible class are offered.
                for (const auto& m : nodeCast<ClassDecl>(d.get())->methods)
                    if (m->name == call.callee && !m->isConstructor)
                        sigs.push(functionSignature(*m, m->name, sem));
            }
        }
        // Constructors come second, so a free function of the same name hides them; after a '.'
        // they are not tried.
        if (sigs.size() == 0 && !member)
            for (const DeclPtr& d : analysis->program->decls)
                if (d && visible(*d) && d->declKind() == DeclKind::Class &&
                    nodeCast<ClassDecl>(d.get())->name == call.callee)
                    constructorsOf(*nodeCast<ClassDecl>(d.get()));
    }
    // Only when nothing was found, so a program's own print shows its real signature, unlike in
    // hover, where the built-in text wins.
    if (sigs.size() == 0 && (call.callee == "print" || call.callee == "println")) {
        JsonValue sig = signatureInfo("void " + call.callee + "(any value)", {"any value"});
        sig["documentation"] = JsonValue::makeString("Imprime o valor especificado na saída padrão.");
        sigs.push(std::move(sig));
    } else if (sigs.size() == 0 && (call.callee == "read_line" || call.callee == "readline")) {
        JsonValue sig = signatureInfo("string " + call.callee + "()", {});
        sig["documentation"] = JsonValue::makeString("Lê uma linha de texto da entrada padrão.");
        sigs.push(std::move(sig));
    }
    return result;
}

} // namespace zelk
