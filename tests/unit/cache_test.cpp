// The incremental cache record: its place, its first line, and the rules
// that make a later build hit (nothing it read or produced changed) or miss.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <functional>

#include "driver/cache.h"
#include "env_guard.h"
#include "support/files.h"
#include "pkg/sha256.h"
#include "temp_tree.h"

namespace zelk {
namespace {

// Only the last extension is replaced, so a.b.zelk gives a.b.json. Sources with the same base name
// in different directories share one record, which is why the key must also carry the source path.
TEST(Cache, RecordPathKeepsOnlyTheBaseName) {
    EXPECT_EQ(cacheRecordPath("prog.zelk"), "build/cache/prog.json");
    EXPECT_EQ(cacheRecordPath("src/app/prog.zelk"), "build/cache/prog.json");
    EXPECT_EQ(cacheRecordPath("a.b.zelk"), "build/cache/a.b.json");
}

// One successful build: the source, an import, the executable and its record.
struct Built {
    // Must stay the first member: the initialisers below call it, and members are built in
    // declaration order.
    TempTree t;
    std::string record = t.path("build/cache/prog.json");
    std::string source = t.write("prog.zelk", "import util;\nfn Main() {}\n");
    std::string import = t.write("util.zelk", "fn helper() {}\n");
    Options opts;
    CacheKey key;

    Built() {
        opts.input = source;
        // The import and the executable exist on disk before the record is written. The order
        // matters, because a record that names a missing module is not written.
        key = {source, sha256Hex(readFile(source)), t.write("prog", "ELF"), cacheOptionsText(opts), {import}};
        writeCacheRecord(record, key);
    }
    // The key a new run computes before compiling: it knows no modules yet.
    CacheKey nextRunKey() const {
        // The module list is left empty, so a changed import can be noticed only through the list
        // stored in the record. The options and the source are read at the time of the call, which
        // lets a test alter them after the build.
        return {opts.input, sha256Hex(readFile(opts.input)), key.executable, cacheOptionsText(opts), {}};
    }
};

TEST(Cache, RecordStartsWithTheSourceHash) {
    Built b;
    std::string text = readFile(b.record);
    // The first line must be the hash alone, with nothing before or after it.
    EXPECT_EQ(text.substr(0, text.find('\n')), b.key.sourceHash);
    EXPECT_NE(text.find(b.import), std::string::npos);
}

TEST(Cache, HitOnlyWhenNothingChanged) {
    struct Case {
        const char* what;
        std::function<void(Built&)> change;
        bool hit;
    };
    // Each change reaches the check by its own route: a source edit through the new hash, an
    // option through cacheOptionsText, an import through the record. The run-only options still
    // hit, so they must stay out of the options text.
    const Case cases[] = {
        {"nothing", [](Built&) {}, true},
        {"source text", [](Built& b) { b.t.write("prog.zelk", "fn Main() { }\n"); }, false},
        {"imported module", [](Built& b) { b.t.write("util.zelk", "fn helper() { }\n"); }, false},
        {"imported module removed", [](Built& b) { removeFile(b.import); }, false},
        {"executable removed", [](Built& b) { removeFile(b.key.executable); }, false},
        {"executable rebuilt by another run",
         [](Built& b) {
             // Sets the access and modification times to 1000 seconds after the epoch. The bytes
             // stay "ELF", so the miss has to come from the file's time and not from its content.
             struct timespec old[2] = {{1000, 0}, {1000, 0}};
             utimensat(AT_FDCWD, b.key.executable.c_str(), old, 0);
         },
         false},
        {"same name, other directory",
         [](Built& b) { b.opts.input = b.t.write("other/prog.zelk", readFile(b.source)); }, false},
        {"back end", [](Built& b) { b.opts.backend = "llvm"; }, false},
        {"debug", [](Built& b) { b.opts.debug = true; }, false},
        {"gcc", [](Built& b) { b.opts.gccPath = "/usr/bin/gcc-12"; }, false},
        {"search directories", [](Built& b) { b.opts.searchDirs = {"deps"}; }, false},
        {"record removed", [](Built& b) { removeFile(b.record); }, false},
        {"record emptied", [](Built& b) { writeFile(b.record, ""); }, false},
        {"run-only options", [](Built& b) { b.opts.runProgram = b.opts.keepAsm = b.opts.incremental = true; },
         true},
    };
    for (const Case& c : cases) {
        // A fresh build for each case keeps one change from causing the next case's miss.
        Built b;
        c.change(b);
        EXPECT_EQ(cacheHit(b.record, b.nextRunKey()), c.hit) << c.what;
    }
}

TEST(Cache, LibraryDirectoriesOfTheLinkArePartOfTheKey) {
    EnvGuard env;
    // Cleared before Built writes its record, so a value inherited from the environment cannot get
    // into it. The first check then shows a hit, which ties the later miss to the variable alone.
    env.unset("ZELK_LIBDIR");
    Built b;
    EXPECT_TRUE(cacheHit(b.record, b.nextRunKey()));
    env.set("ZELK_LIBDIR", "/opt/lib");
    EXPECT_FALSE(cacheHit(b.record, b.nextRunKey()));
}

TEST(Cache, ARecordNamingAMissingModuleIsRemovedNotWritten) {
    Built b;
    b.key.modules.push_back(b.t.path("gone.zelk"));
    writeCacheRecord(b.record, b.key);
    // The constructor of Built already left a valid record at this path, so its absence shows that
    // the refused write also deletes the old one.
    EXPECT_FALSE(fileExists(b.record));
}

} // namespace
} // namespace zelk
