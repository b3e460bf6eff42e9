// Helpers of the parser tests: lex and parse a snippet with one grammar
// entry, print the result with the tree dump, or catch the syntax error.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "syntax/ast_dump.h"
#include "support/compile_error.h"
#include "syntax/lexer.h"
#include "syntax/parser.h"

namespace zelk::test {

inline Parser parserFor(const std::string& src) {
    return Parser(Lexer(src, "main.zelk").tokenize(), "main.zelk");
}

// Runs `entry` over the whole snippet; the result must end at the end of
// input.
template <class F>
auto parseAll(const std::string& src, F entry) {
    Parser p = parserFor(src);
    auto result = entry(p);
    EXPECT_EQ(p.current().type, TokenType::EndOfFile) << src;
    return result;
}

inline std::string expr(const std::string& src) {
    return dumpExpr(*parseAll(src, [](Parser& p) { return p.parseExpression(); }));
}

inline std::string stmt(const std::string& src) {
    return dumpStmt(*parseAll(src, [](Parser& p) { return p.parseStatement(); }));
}

inline std::string type(const std::string& src) {
    return dumpType(parseAll(src, [](Parser& p) { return p.parseType(); }));
}

inline std::unique_ptr<Program> program(const std::string& src) {
    return parserFor(src).parseProgram();
}

// The message of the syntax error that `entry` throws on `src`, or
// "no error".
inline std::string errorOf(const std::string& src, const std::function<void(Parser&)>& entry) {
    try {
        Parser p = parserFor(src);
        entry(p);
    } catch (const CompileError& e) {
        return e.message;
    }
    return "no error";
}

inline std::string programError(const std::string& src) {
    return errorOf(src, [](Parser& p) { p.parseProgram(); });
}

inline std::string exprError(const std::string& src) {
    return errorOf(src, [](Parser& p) { p.parseExpression(); });
}

inline std::string stmtError(const std::string& src) {
    return errorOf(src, [](Parser& p) { p.parseStatement(); });
}

inline std::string typeError(const std::string& src) {
    return errorOf(src, [](Parser& p) { p.parseType(); });
}

// The message without the "main.zelk:L:C: syntax error: " frame and the
// "(found '...')" tail, for tables of errors.
inline std::string bare(const std::string& message) {
    size_t start = message.find("syntax error: ");
    size_t end = message.rfind(" (found '");
    if (start == std::string::npos || end == std::string::npos) return message;
    start += 14;
    return message.substr(start, end - start);
}

} // namespace zelk::test
