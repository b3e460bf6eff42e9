// The entry of dedez: locale pre-scan, command line, --version, then the
// dispatch to exactly one mode, whose result is the exit status.
#include "driver/driver.h"

#include <cstdio>
#include <new>
#include <string>

#include "driver/modes.h"
#include "driver/output_check.h"
#include "driver/options.h"
#include "driver/pipeline.h"
#include "driver/version.h"
#include "support/interrupts.h"
#include "support/message_loader.h"

namespace zelk {

namespace {

// Selects the locale before parsing, so that the parser's own complaints
// already appear in the requested language. Knows no other option, so a
// "--language" that is the value of another option counts as well.
void preScanLanguage(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--language") {
            messages().setLocale(argv[i + 1]);
            return;
        }
    }
}

int dispatchModes(Options& opts) {
    if (opts.lsp) return lspMain();
    if (opts.dap) return dapMain();
    if (!opts.fetchSpec.empty()) return fetchCommand(opts);
    if (opts.install) return installCommand(opts);
    if (opts.publish) return publishCommand(opts);
    if (!opts.project.empty()) return runBuildProject(opts);
    if (!opts.package.empty())
        if (std::optional<int> status = preparePackage(opts)) return *status;
    return singleFilePipeline(opts);
}

int dispatch(Options& opts) {
    return guardMemory(opts.project.empty() ? opts.input : opts.project, [&] { return dispatchModes(opts); });
}

} // namespace

// The memory of the failed stage is given back as the exception unwinds,
// so the line can be written.
int guardMemory(const std::string& what, const std::function<int()>& mode) {
    try {
        return mode();
    } catch (const std::bad_alloc&) {
        std::fputs(("dedez: " + messages().get("cli_out_of_memory", {what}) + "\n").c_str(), stderr);
        return 1;
    }
}

int driverMain(int argc, char** argv) {
    preScanLanguage(argc, argv);
    Options opts;
    if (!parseArgs(argc, argv, opts)) {
        usage();
        return checkedStatus(1);
    }
    if (opts.version) {
        std::printf("dedez %s\n", kVersion);
        return checkedStatus(0);
    }
    messages().setLocale(opts.language.empty() ? "en" : opts.language);
    cleanUpOnInterrupts();
    const int status = dispatch(opts);
    return opts.lsp || opts.dap ? status : checkedStatus(status);
}

} // namespace zelk
