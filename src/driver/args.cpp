// Command-line parsing: argv in, one `Options` record out. Every option is
// matched as a whole word from one table; a value-taking option consumes the
// next argument whatever it looks like.
#include "driver/options.h"

#include <climits>
#include <cstdio>
#include <string_view>

#include "support/message_loader.h"

namespace zelk {

namespace {

struct FlagOption {
    std::string_view name;
    bool Options::*field;
};

constexpr FlagOption kFlags[] = {
    {"-h", &Options::help},
    {"--help", &Options::help},
    {"-V", &Options::version},
    {"--version", &Options::version},
    {"--keep-asm", &Options::keepAsm},
    {"--no-link", &Options::noLink},
    {"--run", &Options::runProgram},
    {"--dump-hir", &Options::dumpHir},
    {"--dump-mir", &Options::dumpMir},
    {"--ssa", &Options::ssa},
    {"--lsp", &Options::lsp},
    {"--dap", &Options::dap},
    {"--debug", &Options::debug},
    {"--incremental", &Options::incremental},
    {"--frozen-lockfile", &Options::frozenLockfile},
};

struct ValueOption {
    std::string_view name;
    std::string Options::*field;
    const char* missingKey; // catalog text printed when the value is missing
};

constexpr ValueOption kValues[] = {
    {"-o", &Options::output, nullptr},
    {"--gcc", &Options::gccPath, nullptr},
    {"--backend", &Options::backend, nullptr},
    {"--target", &Options::target, nullptr},
    {"--project", &Options::project, nullptr},
    {"--task", &Options::task, nullptr},
    {"--target-os", &Options::targetOs, nullptr},
    {"--language", &Options::language, nullptr},
    {"--package", &Options::package, nullptr},
    {"fetch", &Options::fetchSpec, "cli_fetch_requires_arg"},
    {"--out", &Options::outDir, "cli_out_requires_dir"},
};

// Subcommands whose directory argument is optional: taken when the next
// argument exists and is not an option.
struct SubcommandOption {
    std::string_view name;
    bool Options::*selected;
    std::string Options::*directory;
};

constexpr SubcommandOption kSubcommands[] = {
    {"install", &Options::install, &Options::package},
    {"publish", &Options::publish, &Options::publishDir},
};

// Decimal conversion with the C library's leniency (leading blanks, a sign,
// the leading digits, 0 for no number) but clamped instead of overflowing;
// a negative count is stored as 0.
int32_t parseJobs(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > INT32_MAX) value = INT32_MAX;
    }
    return negative ? 0 : static_cast<int32_t>(value);
}

// "-O0" .. "-O3".
bool isOptLevel(std::string_view arg) {
    return arg.size() == 3 && arg[0] == '-' && arg[1] == 'O' && arg[2] >= '0' && arg[2] <= '3';
}

void complain(const char* key) {
    std::string text = "dedez: " + messages().get(key) + "\n";
    std::fputs(text.c_str(), stderr);
}

} // namespace

// Walks argv once; `i` advances past every consumed value.
bool parseArgs(int argc, const char* const* argv, Options& opts) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool hasNext = i + 1 < argc;
        bool matched = false;
        for (const FlagOption& f : kFlags) {
            if (arg != f.name) continue;
            opts.*f.field = true;
            matched = true;
        }
        for (const ValueOption& v : kValues) {
            if (arg != v.name) continue;
            if (!hasNext) {
                if (v.missingKey) complain(v.missingKey);
                return false;
            }
            opts.*v.field = argv[++i];
            matched = true;
        }
        for (const SubcommandOption& s : kSubcommands) {
            if (arg != s.name) continue;
            opts.*s.selected = true;
            if (hasNext && argv[i + 1][0] != '-') opts.*s.directory = argv[++i];
            matched = true;
        }
        if (matched) continue;
        if (arg == "--jobs") {
            if (!hasNext) return false;
            opts.jobs = parseJobs(argv[++i]);
        } else if (isOptLevel(arg)) {
            opts.optLevel = arg[2] - '0';
        } else if (!arg.empty() && arg[0] == '-') {
            return false; // unrecognised option
        } else if (!opts.input.empty()) {
            return false; // a second source file
        } else {
            opts.input = arg;
        }
    }
    return true;
}

} // namespace zelk
