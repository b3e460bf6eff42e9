// The analyser's golden-file runner: loads one source file with its imports,
// analyses it, and prints "ok" or the semantic error's text on standard
// output (warnings go to standard error as the analyser writes them), in the
// language --language names (English without it).
#include <cstdio>
#include <string>

#include "syntax/ast.h"
#include "support/compile_error.h"
#include "support/message_loader.h"
#include "syntax/loader.h"
#include "semantic/semantic.h"

int main(int argc, char** argv) {
    const bool language = argc == 4 && std::string(argv[1]) == "--language";
    if (argc != 2 && !language) {
        std::fputs("usage: sema_check [--language LOCALE] FILE\n", stderr);
        return 2;
    }
    if (language) zelk::messages().setLocale(argv[2]);
    const char* file = argv[argc - 1];
    zelk::Program program;
    zelk::ImportLoader loader;
    loader.rootFile = file;
    try {
        loader.load(file, program);
        zelk::Semantic sem(&program, file);
        sem.analyze();
        std::puts("ok");
    } catch (const zelk::CompileError& e) {
        std::puts(e.message.c_str());
    }
    return 0;
}
