// The command line: accepted argument lists with the options they give, and
// refused ones.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "driver/options.h"
#include "support/message_loader.h"

namespace zelk {
namespace {

// Puts a program name in argv[0], so the arguments start at index 1 as on a real command line. The
// pointers borrow from args, which must stay unchanged until parseArgs returns.
bool parse(const std::vector<std::string>& args, Options& opts) {
    std::vector<const char*> argv{"dedez"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    return parseArgs(static_cast<int>(argv.size()), argv.data(), opts);
}

// A row states just the fields that differ from the defaults. Comparing whole records then also
// catches an option that was set by accident.
struct AcceptedCase {
    std::vector<std::string> args;
    std::function<void(Options&)> expect; // applied to a default record
};

TEST(ParseArgs, AcceptedCommandLines) {
    // Repeated -O options leave the last one in force, so -O2 -O0 -O3 gives 3. --jobs skips blanks
    // and reads leading digits: " 12abc" gives 12, "many" and -3 give 0, and a number that is too
    // large is capped at 2147483647, the largest 32-bit int. The word after fetch is taken as it
    // stands, so --lsp there becomes the package spec and does not switch on lsp.
    const AcceptedCase cases[] = {
        {{}, [](Options&) {}},
        {{"prog.zelk"}, [](Options& o) { o.input = "prog.zelk"; }},
        {{"-V", "--run", "a.zelk"}, [](Options& o) { o.version = o.runProgram = true; o.input = "a.zelk"; }},
        {{"--version"}, [](Options& o) { o.version = true; }},
        {{"-h"}, [](Options& o) { o.help = true; }},
        {{"a.zelk", "--help"}, [](Options& o) { o.input = "a.zelk"; o.help = true; }},
        {{"-O2", "-O0", "-O3"}, [](Options& o) { o.optLevel = 3; }},
        {{"-o", "-weird", "--backend", "llvm", "--target", "wasm32-unknown-unknown", "x.zelk"},
         [](Options& o) {
             // -o takes the next argument as its value even when that begins with a dash.
             o.output = "-weird";
             o.backend = "llvm";
             o.target = "wasm32-unknown-unknown";
             o.input = "x.zelk";
         }},
        {{"--keep-asm", "--no-link", "--dump-hir", "--dump-mir", "--ssa", "--lsp", "--dap", "--debug",
          "--incremental", "--frozen-lockfile"},
         [](Options& o) {
             o.keepAsm = o.noLink = o.dumpHir = o.dumpMir = o.ssa = true;
             o.lsp = o.dap = o.debug = o.incremental = o.frozenLockfile = true;
         }},
        {{"--gcc", "/usr/bin/gcc", "--project", "p.zkproj", "--task", "t", "--target-os", "linux",
          "--language", "es", "--package", "pkg"},
         [](Options& o) {
             o.gccPath = "/usr/bin/gcc";
             o.project = "p.zkproj";
             o.task = "t";
             o.targetOs = "linux";
             o.language = "es";
             o.package = "pkg";
         }},
        {{"--jobs", "4"}, [](Options& o) { o.jobs = 4; }},
        {{"--jobs", "-3"}, [](Options& o) { o.jobs = 0; }},
        {{"--jobs", "many"}, [](Options& o) { o.jobs = 0; }},
        {{"--jobs", " 12abc"}, [](Options& o) { o.jobs = 12; }},
        {{"--jobs", "99999999999999999999"}, [](Options& o) { o.jobs = 2147483647; }},
        {{"fetch", "json@1.2"}, [](Options& o) { o.fetchSpec = "json@1.2"; }},
        {{"a.zelk", "fetch", "--lsp"}, [](Options& o) { o.input = "a.zelk"; o.fetchSpec = "--lsp"; }},
        {{"install"}, [](Options& o) { o.install = true; }},
        {{"install", "--frozen-lockfile"}, [](Options& o) { o.install = o.frozenLockfile = true; }},
        {{"install", "deps"}, [](Options& o) { o.install = true; o.package = "deps"; }},
        {{"publish", "pkgdir", "--out", "file:///c:/reg"},
         [](Options& o) {
             o.publish = true;
             o.publishDir = "pkgdir";
             // The value of --out is kept as typed, so a URL passes through unchanged.
             o.outDir = "file:///c:/reg";
         }},
        {{"", "b.zelk"}, [](Options& o) { o.input = "b.zelk"; }},
    };
    for (const AcceptedCase& c : cases) {
        Options got, want;
        c.expect(want);
        // The brackets keep argument borders and blanks visible in a failure message, as in
        // [--jobs][ 12abc].
        std::string line;
        for (const std::string& a : c.args) line += "[" + a + "]";
        EXPECT_TRUE(parse(c.args, got)) << line;
        EXPECT_EQ(got, want) << line;
    }
}

// Case and digits matter: -v is refused although -V is accepted, and -O4, -O22 and a bare -O fail
// where -O3 passes. Rows that end in an option such as --jobs fail because its value is missing.
TEST(ParseArgs, RefusedCommandLines) {
    const std::vector<std::string> cases[] = {
        {"-v"},
        {"--unknown"},
        {"a.zelk", "b.zelk"},
        {"a.zelk", ""},
        {"-O"},
        {"-O4"},
        {"-O22"},
        {"-o"},
        {"--backend"},
        {"--jobs"},
        {"--language"},
        {"a.zelk", "--package"},
    };
    for (const std::vector<std::string>& args : cases) {
        Options opts;
        // gtest allows one stderr capture at a time, so each one must be ended by
        // GetCapturedStderr before the next row starts another.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(parse(args, opts)) << args[0];
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << args[0];
    }
}

TEST(ParseArgs, MissingSubcommandArgumentsAreExplained) {
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"fetch"}, "dedez: fetch requires <package>[@<version>]\n"},
        {{"a.zelk", "--out"}, "dedez: --out requires a directory\n"},
    };
    for (const auto& [args, text] : cases) {
        Options opts;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(parse(args, opts));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), text);
    }
    messages().setLocale("ptbr");
    Options opts;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(parse({"--language", "ptbr", "fetch"}, opts));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "dedez: fetch exige <pacote>[@<versão>]\n");
    // The message catalogue is shared by the process, so later tests that expect English text
    // depend on this reset. It is reached even when a check above fails, since EXPECT does not
    // leave the test.
    messages().setLocale("en");
}

} // namespace
} // namespace zelk
