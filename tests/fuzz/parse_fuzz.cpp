// Fuzz entry of the front end: arbitrary bytes go through the lexer, the
// parser and the tree dump. A syntax or lexical error is a normal outcome;
// anything else (a crash, a sanitizer report, a hang) is a fault.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ast_dump.h"
#include "compile_error.h"
#include "lexer.h"
#include "parser.h"

namespace {

void dumpBodies(const zelk::Program& program) {
    using namespace zelk;
    for (auto& d : program.decls) {
        if (d->declKind() == DeclKind::Function) {
            auto* f = nodeCast<FunctionDecl>(d.get());
            if (f->body) dumpStmt(*f->body);
        } else if (d->declKind() == DeclKind::Class) {
            for (auto& m : nodeCast<ClassDecl>(d.get())->methods)
                if (m->body) dumpStmt(*m->body);
        } else if (d->declKind() == DeclKind::Var) {
            auto* v = nodeCast<VarDecl>(d.get());
            if (v->init) dumpExpr(*v->init);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string source(reinterpret_cast<const char*>(data), size);
    try {
        zelk::Lexer lexer(source, "fuzz.zelk");
        zelk::Parser parser(lexer.tokenize(), "fuzz.zelk");
        auto program = parser.parseProgram();
        dumpBodies(*program);
    } catch (const zelk::CompileError&) {
    }
    return 0;
}
