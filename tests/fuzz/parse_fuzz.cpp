// Fuzz entry of the front end: arbitrary bytes go through the import loader
// (lexer, parser, import resolution), the tree dump, the analyser, the HIR
// lowering and optimiser, and the HIR and SSA dumps. A syntax or lexical error is a normal outcome;
// anything else (a crash, a sanitizer report, a hang) is a fault.
#include <cstddef>
#include <cstdint>
#include <string>

#include "syntax/ast_dump.h"
#include "support/compile_error.h"
#include "hir/hir.h"
#include "syntax/loader.h"
#include "mir/mir.h"
#include "semantic/semantic.h"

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
    // The root lives in a directory that does not exist, so module imports
    // find nothing on disk and every run sees the same files.
    const std::string root = "/nonexistent-zelk-fuzz/fuzz.zelk";
    std::string source(reinterpret_cast<const char*>(data), size);
    zelk::ImportLoader loader;
    loader.rootFile = root;
    loader.sourceProvider = [&](const std::string& path) -> std::optional<std::string> {
        if (path == root) return source;
        return std::nullopt;
    };
    zelk::Program program;
    try {
        loader.load(root, program);
        dumpBodies(program);
        zelk::Semantic sem(&program, root);
        sem.analyze();
        sem.optimizeHir();
        volatile size_t printed = zelk::hirToString(sem.hir).size() + zelk::mirDump(sem.hir, true).size();
        (void)printed;
    } catch (const zelk::CompileError&) {
    }
    return 0;
}
