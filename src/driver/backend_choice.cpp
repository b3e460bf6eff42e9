// Back-end choice: the one place that maps a back-end name (and "auto"'s
// dependence on --debug and the level) to a back end.
#include "driver/backend_choice.h"

#include "support/message_loader.h"

namespace zelk {

Backend chooseBackend(Options& opts) {
    // A target triple is LLVM's: the x64 generator only writes this host's code.
    if (!opts.target.empty() && (opts.backend.empty() || opts.backend == "x64")) opts.backend = "llvm";
    if (opts.backend == "auto") {
        if (opts.debug) {
            opts.backend.clear();
        } else {
            opts.backend = "llvm";
            if (opts.optLevel == 0) opts.optLevel = 2;
        }
    }
    if (opts.backend == "llvm") return Backend::Llvm;
    if (opts.backend == "ir") return Backend::Ir;
    return Backend::X64;
}

std::string unknownBackend(const std::string& name) {
    for (const char* known : {"", "x64", "llvm", "ir", "auto"})
        if (name == known) return "";
    return messages().get("cli_unknown_backend", {name});
}

std::string notAvailable(const std::string& what) { return messages().get("cli_not_available", {what}); }

std::string refusal(const UnsupportedConstruct& unsupported) {
    const std::string text = notAvailable(messages().get(unsupported.construct, unsupported.args));
    if (unsupported.line <= 0) return text;
    return unsupported.file + ":" + std::to_string(unsupported.line) + ": " + text;
}

std::string internalErrorText(const std::string& what) { return messages().get("cli_internal_error", {what}); }

} // namespace zelk
