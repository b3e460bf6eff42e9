// The help text: fixed English, not from the catalogs. It advertises "-v",
// which the parser refuses; "-V" is the accepted short form.
#include <cstdio>
#include <string>

#include "driver/options.h"
#include "driver/version.h"

namespace zelk {

// Builds the whole help screen as one string, a version banner followed by a fixed body, and hands
// it to stdout in one call. It returns nothing and does not end the process, so the exit status is
// left to the caller.
void usage() {
    // Adjacent literals join into one string, so each line carries its own line feed. Descriptions
    // start after 27 characters: two of indent, up to 23 of option text such as "--backend
    // <x64|llvm|ir>", then two spaces. Nothing here is derived from the option parser, so option
    // names and defaults must be kept in step by hand.
    static const char* const kBody =
        "Usage: dedez <file.zelk> [options]\n"
        "\n"
        "Options:\n"
        "  -o <path>                Output executable or object path (default: <file>)\n"
        "  --backend <x64|llvm|ir>  Code generation backend (default: x64)\n"
        "  -O0, -O1, -O2, -O3       Optimization level for LLVM backend (default: -O0)\n"
        "  --run                    Compile, link and execute the program immediately\n"
        "  --keep-asm               Keep intermediate assembly (.s) or IR (.ll) file\n"
        "  --no-link                Generate assembly/object without invoking linker\n"
        "  --target <triple>        Cross-compilation target triple (e.g. wasm32-unknown-unknown,\n"
        "                           aarch64-linux-gnu, aarch64-pc-windows-msvc)\n"
        "  --lsp                    Run in Language Server Protocol (LSP) mode via stdio\n"
        "  --dap                    Run in Debug Adapter Protocol (DAP) mode via stdio\n"
        "  --debug                  Enable debug symbol instrumentation (x64 backend)\n"
        "  --dump-hir               Print High-Level Intermediate Representation and exit\n"
        "  --dump-mir               Print Mid-Level Intermediate Representation and exit\n"
        "  --project <file.zkproj>  Build project using .zkproj manifest\n"
        "  --incremental            Enable hash-based incremental compilation cache\n"
        "  --jobs <N>               Parallel build jobs (0 = automatic)\n"
        "  --task <name>            Compile specific task in project manifest\n"
        "  --language <en|ptbr|es>  Language for compiler diagnostics and messages (default: en)\n"
        "  -v, --version            Display version information\n"
        "  -h, --help               Display this help message\n";
    // The first literal is wrapped in std::string because two character pointers cannot be added;
    // with kVersion "1.0.0" the banner ends in "v1.0.0".
    std::string text = std::string("ZE-LK Compiler (dedez) v") + kVersion + "\n" + kBody;
    // fputs adds no line feed, so the body ends with its own.
    std::fputs(text.c_str(), stdout);
}

} // namespace zelk
