// The analyser's golden-file runner: loads one source file with its imports,
// analyses it, and prints "ok" or the semantic error's text on standard
// output (warnings go to standard error as the analyser writes them).
#include <cstdio>
#include <string>

#include "syntax/ast.h"
#include "support/compile_error.h"
#include "syntax/loader.h"
#include "semantic/semantic.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: sema_check FILE\n", stderr);
        return 2;
    }
    zelk::Program program;
    zelk::ImportLoader loader;
    loader.rootFile = argv[1];
    try {
        loader.load(argv[1], program);
        zelk::Semantic sem(&program, argv[1]);
        sem.analyze();
        std::puts("ok");
    } catch (const zelk::CompileError& e) {
        std::puts(e.message.c_str());
    }
    return 0;
}
