// Helpers of the analyser tests: parse a one-file program as the loader
// would stamp it (module "main", file "main.zelk") and analyse it.
#pragma once

#include <memory>
#include <string>

#include "support/compile_error.h"
#include "syntax/lexer.h"
#include "syntax/parser.h"
#include "semantic/semantic.h"

namespace zelk::test {

struct Analysed {
    std::unique_ptr<Program> program;
    std::unique_ptr<Semantic> sem;
    std::string error; // empty when the analysis succeeded
};

inline Analysed analyseSource(const std::string& src) {
    Analysed a;
    try {
        a.program = Parser(Lexer(src, "main.zelk").tokenize(), "main.zelk").parseProgram();
        for (DeclPtr& d : a.program->decls) {
            d->moduleName = a.program->moduleName;
            d->sourceFile = "main.zelk";
        }
        a.sem = std::make_unique<Semantic>(a.program.get(), "main.zelk");
        a.sem->analyze();
    } catch (const CompileError& e) {
        a.error = e.message;
    }
    return a;
}

} // namespace zelk::test
