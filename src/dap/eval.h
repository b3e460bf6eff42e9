// The evaluator's values and its parser: one method per precedence level,
// loosest first (logical, cmp, expr, term, factor).
#pragma once

#include <cstdint>
#include <string>

namespace zelk {

class DapServer;

enum class EvalKind : int32_t { Int = 0, UInt = 1, Float = 2, Bool = 3, String = 4 };

// The first failure travels up unchanged; nothing after it is evaluated.
struct EvalVal {
    EvalKind kind = EvalKind::Int;
    int64_t intValue = 0; // an Int's value, a UInt's bits
    double doubleValue = 0;
    bool boolValue = false;
    std::string stringValue;
    std::string variantName; // an enum variable's variant
    bool ok = true;
    std::string error;
};

struct EvalParser {
    // Parentheses and unary minus nest at most this deep, as the compiler's
    // own nesting limit: the parser recurses for each level.
    static constexpr int kMaxDepth = 256;

    DapServer& server;
    const std::string& text;
    size_t frame = 0; // the stop's frame whose locals names reach, innermost 0
    size_t pos = 0;
    int depth = 0;

    EvalVal logical();
    EvalVal cmp();
    EvalVal expr();
    EvalVal term();
    EvalVal factor();
    EvalVal parenthesised();
    EvalVal negated();
    EvalVal stringLiteral(char quote);
    EvalVal number();
    void skipBlanks();
    bool take(const char* op);
};

} // namespace zelk
