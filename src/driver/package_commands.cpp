// The package subcommands: fetch one package, install a package
// directory's dependencies and write its lockfile, publish a package into a
// registry directory. Each reports with the catalog texts and returns the
// exit status.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/modes.h"
#include "support/message_loader.h"
#include "pkg/fetch.h"
#include "pkg/lockfile.h"
#include "pkg/publish.h"

namespace zelk {

namespace {

int failWith(const std::string& key, const std::string& arg) {
    std::fputs(("dedez: " + messages().get(key, {arg}) + "\n").c_str(), stderr);
    return 1;
}

void say(const std::string& text) { std::fputs(("dedez: " + text + "\n").c_str(), stdout); }

// --out, else ZELK_REGISTRY, else "registry"; "file://" + path is the path.
std::string registryDirectory(const Options& opts) {
    std::string dir = opts.outDir;
    if (dir.empty()) {
        const char* env = std::getenv("ZELK_REGISTRY");
        dir = env && *env ? env : "registry";
    }
    if (dir.rfind("file://", 0) == 0) dir = dir.substr(7);
    return dir;
}

} // namespace

int fetchCommand(const Options& opts) {
    FetchResult r = fetchPackage(opts.fetchSpec);
    if (!r.ok) return failWith("cli_fetch_failed", r.error);
    say(messages().get("cli_fetch_ok", {r.path, r.version}));
    return 0;
}

int installCommand(const Options& opts) {
    std::string dir = opts.package.empty() ? "." : opts.package;
    ResolveResult r = resolveDependencies(dir, opts.frozenLockfile);
    if (!r.ok) return failWith("cli_install_failed", r.error);
    if (!writeLockfile(dir, r.entries)) {
        std::fputs(("dedez: " + messages().get("cli_lockfile_fail") + "\n").c_str(), stderr);
        return 1;
    }
    say(messages().get("cli_install_ok", {std::to_string(r.entries.size())}));
    return 0;
}

int publishCommand(const Options& opts) {
    std::string dir = opts.publishDir.empty() ? "." : opts.publishDir;
    PublishResult r = publishPackage(dir, registryDirectory(opts));
    if (!r.ok) return failWith("cli_publish_failed", r.error);
    say(messages().get("cli_published", {r.name, r.version, r.tarballPath}));
    std::printf("  sha256: %s\n  index:  %s\n", r.sha256.c_str(), r.indexPath.c_str());
    return 0;
}

} // namespace zelk
