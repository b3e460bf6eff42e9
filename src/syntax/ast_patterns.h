// Syntax tree, part 2: match patterns and match arms, plain records held by
// match expressions. The parser checks only their shape; the analysis fills
// the types.
#pragma once

#include "syntax/ast_base.h"

namespace zelk {

// Which fields carry meaning depends on `kind`; the others keep their
// defaults.
struct Pattern : ArenaAllocated {
    PatternKind kind = PatternKind::Wildcard;
    int64_t intValue = 0;  // Value: integer or character, sign applied
    std::string strValue;  // String
    int64_t rangeLow = 0;  // Range, inclusive bounds
    int64_t rangeHigh = 0;
    std::string name;      // Variant, Struct, or a payload-less dotted name
    std::string bindName;  // Binding
    Type type;             // analysis: the type the pattern was checked against
    std::vector<std::string> fieldNames; // Struct, parallel to subpatterns
    std::vector<std::unique_ptr<Pattern>> subpatterns;
    bool hasRest = false;  // List ends with ..rest
    std::string restName;
    Type restType;         // analysis
};

using PatternPtr = std::unique_ptr<Pattern>;

struct MatchArm {
    int32_t line = 0; // the arm's first token
    PatternPtr pattern;
    bool hasBinding = false; // `name @ pattern`
    std::string bindingName;
    Type bindingType; // analysis
    ExprPtr guard;    // `when` condition, may be null
    std::vector<StmtPtr> bodyStmts; // a block body (the block node is not kept)
    ExprPtr bodyExpr; // an expression body; null for a block body
    Type armType;     // analysis
};

} // namespace zelk
