// Scoped helpers of the parser: nesting levels that are given back on every
// exit, the exceptional ones included, and the generic-parameter scope.
#pragma once

#include "syntax/parser.h"

namespace zelk {

// One level of a recursive production.
class Parser::DepthGuard {
public:
    DepthGuard(Parser& p, const Token& at) : p(p) { p.enterLevel(at); }
    ~DepthGuard() { --p.depth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

private:
    Parser& p;
};

// Loops that wrap the node built so far (left-associative operators,
// postfix chains, array suffixes) nest the tree as deeply as recursion
// would, so each turn counts one level until the loop ends.
class Parser::ChainGuard {
public:
    explicit ChainGuard(Parser& p) : p(p) {}
    ~ChainGuard() { p.depth -= n; }
    ChainGuard(const ChainGuard&) = delete;
    ChainGuard& operator=(const ChainGuard&) = delete;

    void step(const Token& at) {
        p.enterLevel(at);
        ++n;
    }

private:
    Parser& p;
    int32_t n = 0;
};

// Generic parameter names visible to the type parser while a class or
// function is read.
class Parser::ScopeGuard {
public:
    ScopeGuard(Parser& p, const std::vector<TypeParam>& params) : p(p), n(params.size()) {
        for (auto& tp : params) p.typeParamScope.push_back(tp.name);
    }
    ~ScopeGuard() { p.typeParamScope.resize(p.typeParamScope.size() - n); }
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;

private:
    Parser& p;
    size_t n;
};

} // namespace zelk
