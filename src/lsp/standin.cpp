// Stand-ins for modules that do not compile. The text is lexed with each
// line the lexer refuses blanked, cut into top-level declarations at the
// ';' or '}' that closes them, and each declaration is parsed on its own:
// first with every body (a '{' block right after a ')') emptied, then as
// written, then joined with the next one; what parses in none of these
// ways is left out. Lines stay where they are, so errors keep their places.
#include "lsp/standin.h"

#include <algorithm>

#include "support/compile_error.h"
#include "syntax/parser.h"

namespace zelk {

namespace {

constexpr int kMaxLexRetries = 64;

bool opens(TokenType t) { return t == TokenType::LParen || t == TokenType::LBrace || t == TokenType::LBracket; }
bool closes(TokenType t) { return t == TokenType::RParen || t == TokenType::RBrace || t == TokenType::RBracket; }

// Blanks line `line` (from 1), or every line from it on when it is blank
// already; false when nothing was left to blank.
bool blankFrom(std::string& text, int32_t line) {
    size_t start = 0;
    for (int32_t n = 1; n < line && start != std::string::npos; ++n) {
        start = text.find('\n', start);
        if (start != std::string::npos) ++start;
    }
    if (start == std::string::npos || start >= text.size()) return false;
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const bool blank = std::all_of(text.begin() + static_cast<std::ptrdiff_t>(start),
                                   text.begin() + static_cast<std::ptrdiff_t>(end),
                                   [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
    if (blank) end = text.size();
    bool changed = false;
    for (size_t i = start; i < end; ++i)
        if (text[i] != '\n' && text[i] != ' ') {
            text[i] = ' ';
            changed = true;
        }
    return changed;
}

// The tokens of the text with the lines that do not lex blanked; only the
// end of the input when nothing lexes.
std::vector<Token> lexWhatLexes(const std::string& path, std::string text) {
    for (int k = 0; k < kMaxLexRetries; ++k) {
        try {
            return Lexer(text, path).tokenize();
        } catch (const CompileError& e) {
            if (!blankFrom(text, std::max(e.line, 1))) break;
        }
    }
    return Lexer(std::string(), path).tokenize();
}

// The tokens with every body emptied: a '{' right after a ')' keeps its
// braces and loses what lies between them.
std::vector<Token> emptyBodies(const std::vector<Token>& tokens) {
    std::vector<Token> out;
    for (size_t i = 0; i < tokens.size(); ++i) {
        out.push_back(tokens[i]);
        if (tokens[i].type != TokenType::LBrace || i == 0 || tokens[i - 1].type != TokenType::RParen) continue;
        int depth = 1;
        size_t j = i + 1;
        for (; j < tokens.size() && depth > 0; ++j) {
            if (opens(tokens[j].type)) ++depth;
            else if (closes(tokens[j].type)) --depth;
        }
        if (depth != 0) continue; // unclosed: left as written
        out.push_back(tokens[j - 1]);
        i = j - 1;
    }
    return out;
}

// Top-level declarations as token runs: each ends at a ';' or a '}' that
// brings the nesting back to the top (with a ';' right after it).
std::vector<std::vector<Token>> topLevelRuns(const std::vector<Token>& tokens) {
    std::vector<std::vector<Token>> runs(1);
    int depth = 0;
    for (size_t i = 0; i + 1 < tokens.size(); ++i) { // the last token ends the input
        const Token& t = tokens[i];
        runs.back().push_back(t);
        if (opens(t.type)) ++depth;
        else if (closes(t.type) && depth > 0) --depth;
        const bool end = depth == 0 && (t.type == TokenType::Semicolon ||
                                        (t.type == TokenType::RBrace && tokens[i + 1].type != TokenType::Semicolon));
        if (end) runs.emplace_back();
    }
    if (runs.back().empty()) runs.pop_back();
    return runs;
}

// The run as one program, or null when it does not parse.
std::unique_ptr<Program> parseRun(const std::vector<Token>& run, const Token& end, const std::string& path) {
    std::vector<Token> tokens = run;
    tokens.push_back(end);
    try {
        return Parser(std::move(tokens), path).parseProgram();
    } catch (const CompileError&) {
        return nullptr;
    }
}

std::string writtenImport(const ImportDecl& i) { return i.isPath ? i.path : i.module; }

// Leaves out the member of a class that holds `line`: the last one that
// starts at or before it.
void dropMember(ClassDecl& c, int32_t line) {
    int32_t best = 0;
    auto consider = [&](const auto& list) {
        for (const auto& m : list)
            if (m->line <= line) best = std::max(best, m->line);
    };
    consider(c.fields);
    consider(c.properties);
    consider(c.methods);
    consider(c.nestedEnums);
    auto drop = [&](auto& list) { std::erase_if(list, [&](const auto& m) { return m->line == best; }); };
    drop(c.fields);
    drop(c.properties);
    drop(c.methods);
    drop(c.nestedEnums);
}

} // namespace

std::string StandInTrim::key() const {
    std::string k;
    for (const std::string& i : imports) k += "i" + i + ";";
    for (int32_t l : lines) k += "l" + std::to_string(l) + ";";
    return k;
}

StandIn::StandIn(const std::string& path, const std::string& text) : path_(path) {
    const std::vector<Token> tokens = lexWhatLexes(path, text);
    const Token end = tokens.back();
    const std::vector<std::vector<Token>> runs = topLevelRuns(tokens);
    for (size_t i = 0; i < runs.size(); ++i) {
        std::vector<Token> run = emptyBodies(runs[i]);
        if (!parseRun(run, end, path)) run = runs[i];
        if (!parseRun(run, end, path) && i + 1 < runs.size()) {
            run = runs[i];
            run.insert(run.end(), runs[i + 1].begin(), runs[i + 1].end());
            run = emptyBodies(run);
            if (!parseRun(run, end, path)) continue;
            ++i;
        }
        if (!parseRun(run, end, path)) continue;
        chunks_.push_back({std::move(run), 0, 0});
        chunks_.back().first = chunks_.back().tokens.front().line;
        chunks_.back().last = chunks_.back().tokens.back().line;
        chunks_.back().tokens.push_back(end);
    }
}

std::unique_ptr<Program> StandIn::program(const StandInTrim& trim) const {
    auto out = std::make_unique<Program>();
    out->moduleName = "main";
    for (const Chunk& c : chunks_) {
        auto held = trim.lines.lower_bound(c.first);
        const bool hit = held != trim.lines.end() && *held <= c.last;
        std::unique_ptr<Program> p = Parser(c.tokens, path_).parseProgram();
        if (p->moduleName != "main") out->moduleName = p->moduleName;
        for (ModuleEntry& m : p->modules) out->modules.push_back(std::move(m));
        for (DeclPtr& d : p->decls) {
            if (d->declKind() == DeclKind::Import && trim.imports.count(writtenImport(*nodeCast<ImportDecl>(d.get()))))
                continue;
            if (hit && d->declKind() == DeclKind::Class) {
                auto* cls = nodeCast<ClassDecl>(d.get());
                bool header = false;
                for (auto l = held; l != trim.lines.end() && *l <= c.last; ++l) {
                    if (*l <= cls->line) header = true;
                    else dropMember(*cls, *l);
                }
                if (header) continue;
            } else if (hit && d->declKind() != DeclKind::Import) {
                continue;
            }
            out->decls.push_back(std::move(d));
        }
    }
    return out;
}

} // namespace zelk
