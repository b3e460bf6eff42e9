// Helper of the back-end tests: a one-file program analysed, optimised and
// given to a generator (Codegen or Irgen), with its text or the construct
// the generator refused.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "codegen/codegen_api.h"
#include "semantic_util.h"

namespace zelk::test {

struct Generated {
    Analysed a;
    std::string text;
    std::string refused; // the construct of an UnsupportedConstruct
};

template <class Generator>
Generated generateWith(const std::string& src) {
    Generated g;
    g.a = analyseSource(src);
    EXPECT_EQ(g.a.error, "");
    if (!g.a.sem) return g;
    g.a.sem->optimizeHir();
    Generator gen(*g.a.sem, "main.zelk", false);
    try {
        g.text = gen.generate();
    } catch (const UnsupportedConstruct& u) {
        g.refused = u.construct;
    }
    return g;
}

} // namespace zelk::test
