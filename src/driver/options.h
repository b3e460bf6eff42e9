// The driver's command line: the `Options` record that every mode reads,
// `parseArgs` that fills it from argv, and the fixed help text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelk {

struct Options {
    std::string input;        // source file; --package replaces it
    std::string output;       // -o; empty: the pipeline derives it
    std::string gccPath;      // --gcc
    std::string backend;      // --backend; empty means the x64 generator
    int32_t optLevel = 0;     // -O0 .. -O3
    bool keepAsm = false;     // --keep-asm
    bool noLink = false;      // --no-link
    bool runProgram = false;  // --run
    bool dumpHir = false;     // --dump-hir
    bool dumpMir = false;     // --dump-mir
    bool ssa = false;         // --ssa
    bool lsp = false;         // --lsp
    bool dap = false;         // --dap
    bool debug = false;       // --debug
    std::string target;       // --target
    std::string project;      // --project
    bool incremental = false; // --incremental
    int32_t jobs = 0;         // --jobs; 0 means automatic
    std::string targetOs;     // --target-os
    std::string language = "en"; // --language
    std::string task;         // --task
    std::string package;      // --package, or the directory after "install"
    bool frozenLockfile = false; // --frozen-lockfile
    std::string fetchSpec;    // the argument of "fetch"; non-empty selects fetch
    bool install = false;     // "install"
    bool publish = false;     // "publish"
    std::string publishDir;   // the directory after "publish"
    std::string outDir;       // --out
    std::vector<std::string> searchDirs; // filled by --package
    bool help = false;        // -h, --help
    bool version = false;     // -V, --version

    bool operator==(const Options&) const = default;
};

// False for an invalid command line. Writes nothing except the localized
// complaints of "fetch" and "--out" without their argument.
bool parseArgs(int argc, const char* const* argv, Options& opts);

// The help text, on standard output.
void usage();

} // namespace zelk
