// Toolchain discovery and linking: where gcc and the runtime are found, when
// the runtime object is rebuilt, and the link line with its library flags.
// The links run the system gcc on a small hand-written program.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <thread>
#include <vector>

#include "driver/process.h"
#include "driver/toolchain.h"
#include "env_guard.h"
#include "support/files.h"
#include "temp_tree.h"

namespace zelk {
namespace {

// Explicit times let a test order files by age without waiting. A failed ASSERT_EQ leaves only
// this function, so the calling test carries on.
void setMtime(const std::string& path, int64_t seconds) {
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Leaves only the working directory and the executable's own directory to
// the runtime search.
void clearRuntimeEnv(EnvGuard& env) {
    env.unset("ZELK_EXE_DIR");
    env.unset("ZELK_HOME");
}

std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // directory_iterator promises no order, so the names are sorted to be comparable with a fixed
    // list. Subdirectories are listed by name but not entered.
    std::sort(names.begin(), names.end());
    return names;
}

// main calls into the "runtime" and exits with its answer.
const char* const kMainAsm =
    ".text\n.globl main\nmain:\n  subq $8, %rsp\n  call zelk_answer\n  addq $8, %rsp\n  ret\n"
    ".section .note.GNU-stack,\"\",@progbits\n";
// main passes this value on as its exit status, so a program that exits with 42 was linked with
// this function and called it.
const char* const kRuntime = "int zelk_answer(void) { return 42; }\n";

TEST(Toolchain, FindGccTakesARegularFileOnly) {
    TempTree t;
    std::string gcc = t.write("bin/my-gcc", "");
    // An existing directory falls back to "gcc" just as a missing path does. The accepted file is
    // empty and not executable, so only its type is looked at.
    const std::pair<std::string, std::string> cases[] = {
        {gcc, gcc}, {"", "gcc"}, {t.path("bin/missing-gcc"), "gcc"}, {t.path("bin"), "gcc"},
    };
    for (const auto& [option, found] : cases) EXPECT_EQ(findGcc(option), found) << option;
}

TEST(Toolchain, RuntimeRootsInOrder) {
    EnvGuard env;
    env.set("ZELK_EXE_DIR", "/opt/zelk/bin");
    env.set("ZELK_HOME", "/home/z");
    std::vector<std::string> roots = runtimeRoots();
    ASSERT_GE(roots.size(), 12u);
    // ZELK_EXE_DIR supplies four roots: the directory itself, its parent, its grandparent, and
    // share/dedez beside it. They are listed whether or not they exist.
    EXPECT_EQ(std::vector<std::string>(roots.begin(), roots.begin() + 4),
              (std::vector<std::string>{"/opt/zelk/bin", "/opt/zelk", "/opt", "/opt/zelk/share/dedez"}));
    std::string exeDir = dirOf(std::filesystem::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(roots[4], exeDir);
    // Counted from the end, so the check does not depend on how many roots the test binary's own
    // directory adds in between.
    EXPECT_EQ(std::vector<std::string>(roots.end() - 4, roots.end()),
              (std::vector<std::string>{"/home/z", "/home/z/compiler", ".", ".."}));
}

TEST(Toolchain, FindRuntimeLayouts) {
    // The runtime file, and ZELK_EXE_DIR, relative to a fresh tree. The
    // executable's own directory comes next in the search, so ZELK_HOME's
    // roots are covered by the order above rather than here.
    const std::pair<const char*, const char*> cases[] = {
        {"build/src/runtime/main.c", "build"},
        {"src/runtime/main.c", "build"}, // the repository: build/dedez beside src/
        {"compiler/src/runtime/main.c", "a/b"},
        {"lib/runtime.c", "lib"},
        {"lib/src/runtime.c", "lib/bin"},
        {"lib/runtime/main.c", "lib"},
        {"prefix/share/dedez/runtime/main.c", "prefix/bin"}, // an installation
    };
    for (const auto& [file, exeDir] : cases) {
        // A new tree for each row keeps the file of an earlier layout from being found instead.
        TempTree t;
        EnvGuard env;
        std::string want = t.write(file, "");
        env.set("ZELK_EXE_DIR", t.path(exeDir));
        // sameFile compares the files and not the spelling, so a path that reaches the runtime by
        // another route still passes.
        EXPECT_TRUE(sameFile(findRuntime(), want)) << file << " found " << findRuntime();
    }
}

// A build directory anywhere knows its sources from its CMakeCache.txt.
TEST(Toolchain, FindRuntimeOfTheSourcesABuildTreeWasConfiguredFrom) {
    TempTree t;
    EnvGuard env;
    clearRuntimeEnv(env);
    std::string want = t.write("checkout/src/runtime/main.c", "");
    // The build directory has no sources near it; its only tie to the checkout is the
    // CMAKE_HOME_DIRECTORY entry, which must be picked out from among other lines.
    t.write("far/away/build/CMakeCache.txt",
            "# This is the CMakeCache file.\nCMAKE_HOME_DIRECTORY:INTERNAL=" + t.path("checkout") + "\nX:BOOL=ON\n");
    env.set("ZELK_EXE_DIR", t.path("far/away/build"));
    EXPECT_TRUE(sameFile(findRuntime(), want)) << findRuntime();
}

TEST(Toolchain, FindRuntimeOfThisRepositoryFromTheTestBinary) {
    std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string repo = std::filesystem::canonical(ZELK_SOURCE_DIR).string();
    // The added slash keeps a neighbour such as "/x/repo2" from passing as a path inside
    // "/x/repo".
    if (!exe.starts_with(repo + "/")) GTEST_SKIP() << "built outside the source tree";
    EnvGuard env;
    clearRuntimeEnv(env);
    std::string found = findRuntime();
    EXPECT_TRUE(sameFile(found, std::string(ZELK_SOURCE_DIR) + "/src/runtime/main.c")) << found;
}

TEST(Toolchain, RuntimeObjectIsBuiltOnceAndRebuiltWhenAnySourceIsNewer) {
    TempTree t;
    std::string source = t.write("rt/main.c", "#include \"core/core.c\"\n");
    // Only main.c is ever handed to ensureRuntimeObj; this file is reached through its include, so
    // its age has to be found separately.
    std::string nested = t.write("rt/core/core.c", kRuntime);
    setMtime(source, 1000);
    setMtime(nested, 1000);
    std::string object = ensureRuntimeObj("gcc", source);
    ASSERT_EQ(object, t.path("rt/main.o"));
    EXPECT_EQ(filesIn(t.path("rt")), (std::vector<std::string>{"core", "main.c", "main.o"}));
    // The object is now newer than both sources, at 2000 against 1000. A rebuild would stamp it
    // with the current time, so finding 2000 after the next call proves that it was reused.
    setMtime(object, 2000);
    EXPECT_EQ(ensureRuntimeObj("gcc", source), object);
    EXPECT_EQ(fileMtime(object), 2000) << "fresh object rebuilt";
    setMtime(nested, 3000);
    EXPECT_EQ(ensureRuntimeObj("gcc", source), object);
    EXPECT_GT(fileMtime(object), 2000) << "newer nested source did not rebuild";
}

TEST(Toolchain, RuntimeObjectIsRebuiltForANewerGcc) {
    TempTree t;
    std::string source = t.write("rt/main.c", kRuntime);
    // A wrapper around the system gcc gives the test a compiler whose age it can set without
    // touching the real one.
    std::string gcc = t.write("bin/gcc", "#!/bin/sh\nexec gcc \"$@\"\n");
    chmod(gcc.c_str(), 0755);
    setMtime(source, 1000);
    setMtime(gcc, 1000);
    std::string object = ensureRuntimeObj(gcc, source);
    ASSERT_FALSE(object.empty());
    setMtime(object, 2000);
    // The source stays at 1000, older than the object's 2000, so only the compiler's 3000 can
    // cause the rebuild.
    setMtime(gcc, 3000);
    ensureRuntimeObj(gcc, source);
    EXPECT_GT(fileMtime(object), 2000);
}

TEST(Toolchain, FailedRuntimeBuildWarnsKeepsNoObjectAndNoTemporary) {
    TempTree t;
    std::string source = t.write("rt/main.c", "this is not C\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(ensureRuntimeObj("gcc", source), "");
    // Reading the capture also ends it, which must happen before the next CaptureStderr, since
    // gtest allows one stderr capture at a time.
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("dedez: warning: failed to precompile " + t.path("rt/main.o") +
                       "; linking directly with runtime.c\n"),
              std::string::npos)
        << err;
    // A broken main.o left behind would be newer than its source and could pass for a fresh object
    // in the next build.
    EXPECT_EQ(filesIn(t.path("rt")), std::vector<std::string>{"main.c"});

    testing::internal::CaptureStderr();
    EXPECT_EQ(ensureRuntimeObj(t.path("no-gcc"), source, /*quiet=*/true), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(ensureRuntimeObj("gcc", ""), "");
}

TEST(Toolchain, LibraryDirectoriesFromTheEnvironment) {
    TempTree t;
    EnvGuard env;
    // Empty parts are dropped and trailing slashes cut, except that a lone "/" stays. The five
    // parts, one of them empty, therefore give four flags.
    env.set("ZELK_LIBDIR", "/opt/a//::/opt/b/:/:rel");
    env.unset("VULKAN_SDK");
    EXPECT_EQ(nativeLibDirFlags({}), (std::vector<std::string>{"-L/opt/a", "-L/opt/b", "-L/", "-Lrel"}));

    env.unset("ZELK_LIBDIR");
    env.set("VULKAN_SDK", t.root);
    EXPECT_EQ(nativeLibDirFlags({"vulkan-1"}), std::vector<std::string>{}) << "no library in the SDK";
    // The same request gave no flag a moment ago, so the SDK is used only once the library is on
    // disk.
    t.write("lib/libvulkan.so", "");
    EXPECT_EQ(nativeLibDirFlags({"vulkan-1"}), std::vector<std::string>{"-L" + t.path("lib")});
    EXPECT_EQ(nativeLibDirFlags({"vulkan"}), std::vector<std::string>{}) << "only vulkan-1 asks for the SDK";
}

TEST(Toolchain, LinkCommand) {
    EnvGuard env;
    env.set("ZELK_LIBDIR", "/opt/lib");
    env.unset("VULKAN_SDK");
    // gcc would read "-odd.o" as an option, so the command must spell it "./-odd.o". The library
    // "vulkan-1" has to come out as "-lvulkan".
    LinkJob job{{"prog.zelk.tmp.s", "-odd.o"}, "prog", "gcc", "src/runtime/main.c", {"m", "vulkan-1"}};
    // The objects and the runtime stand before the libraries because the linker resolves symbols
    // from left to right. "-lm" appears twice, once from the fixed set and once from the job, and
    // is not merged.
    EXPECT_EQ(linkCommand(job, "src/runtime/main.o"),
              (std::vector<std::string>{"gcc", "-O2", "-no-pie", "-o", "prog", "prog.zelk.tmp.s", "./-odd.o",
                                        "src/runtime/main.o", "-lpthread", "-lm", "-lz", "-ldl", "-L/opt/lib",
                                        "-lm", "-lvulkan"}));
    env.unset("ZELK_LIBDIR");
    job.nativeLibs.clear();
    // With an empty runtime the argument disappears altogether; an empty string in its place would
    // reach gcc as a file name.
    EXPECT_EQ(linkCommand(job, ""), (std::vector<std::string>{"gcc", "-O2", "-no-pie", "-o", "prog",
                                                              "prog.zelk.tmp.s", "./-odd.o", "-lpthread", "-lm",
                                                              "-lz", "-ldl"}));
}

TEST(Toolchain, LinksAndRunsAProgramWithTheRuntimeObject) {
    TempTree t;
    LinkJob job{{t.write("prog.s", kMainAsm)}, t.path("out/prog"), "gcc", t.write("rt/main.c", kRuntime), {"m"}};
    // write() creates the directories of its own files, but gcc does not create the one for its
    // output.
    t.mkdir("out");
    // Starts non-empty to prove that a successful link clears the message.
    std::string error = "stale";
    ASSERT_EQ(linkObjects(job, error), 0) << error;
    EXPECT_EQ(error, "");
    EXPECT_TRUE(fileExists(t.path("rt/main.o")));
    EXPECT_EQ(run({job.executable}), 42);
}

// Links of one output and first builds of one runtime object at once:
// each link leaves a whole program, the object is whole, and no
// temporary stays beside either.
TEST(Toolchain, ConcurrentLinksAndRuntimeBuildsStayWhole) {
    TempTree t;
    const std::string runtime = t.write("rt/main.c", kRuntime);
    const std::string assembly = t.write("prog.s", kMainAsm);
    t.mkdir("out");
    std::vector<std::thread> links;
    // Sized before the threads start, so each writes its own element without a lock and no element
    // moves. A remaining -1 means that the link never reported.
    std::vector<int> status(6, -1);
    for (int& s : status)
        links.emplace_back([&] {
            std::string error;
            s = linkObjects(LinkJob{{assembly}, t.path("out/prog"), "gcc", runtime, {}, true}, error);
        });
    // All threads must end before the statuses are read and before the tree is destroyed, because
    // they work on files inside it.
    for (std::thread& th : links) th.join();
    for (int s : status) EXPECT_EQ(s, 0);
    EXPECT_EQ(run({t.path("out/prog")}), 42);
    EXPECT_EQ(filesIn(t.path("out")), std::vector<std::string>{"prog"});
    EXPECT_EQ(filesIn(t.path("rt")), (std::vector<std::string>{"main.c", "main.o"}));
}

TEST(Toolchain, LinksWithTheRuntimeSourceWhenItsObjectCannotBeBuilt) {
    TempTree t;
    LinkJob job{{t.write("prog.s", kMainAsm)}, t.path("prog"), "gcc", t.write("rt/main.c", kRuntime), {}};
    std::string blocker = t.mkdir("rt/main.o"); // the object cannot be renamed into place
    // An old time makes this directory older than main.c, so it cannot pass for a fresh object and
    // a build is attempted.
    setMtime(blocker, 1000);
    std::string error;
    testing::internal::CaptureStderr();
    int status = linkObjects(job, error);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(status, 0) << error;
    EXPECT_NE(err.find("failed to precompile"), std::string::npos) << err;
    // The main.o listed here is still the blocking directory, and no temporary object lies beside
    // it.
    EXPECT_EQ(filesIn(t.path("rt")), (std::vector<std::string>{"main.c", "main.o"}));
    EXPECT_EQ(run({job.executable}), 42);
}

TEST(Toolchain, LinkRefusalsStartNoGcc) {
    TempTree t;
    std::string marker = t.path("gcc-ran");
    std::string gcc = t.write("gcc", "#!/bin/sh\ntouch " + marker + "\n");
    chmod(gcc.c_str(), 0755);
    std::string error;
    // The runtime is empty as well, yet the message is about objects, so the object list is
    // checked first.
    EXPECT_EQ(linkObjects(LinkJob{{}, t.path("prog"), gcc, "", {}}, error), 1);
    EXPECT_EQ(error, "no objects to link");
    EXPECT_FALSE(fileExists(marker));
}

TEST(Toolchain, LinkWithoutRuntimeStartsNoGccAndSaysWhereItLooked) {
    TempTree t;
    EnvGuard env;
    clearRuntimeEnv(env);
    env.set("ZELK_EXE_DIR", t.path("bin"));
    std::string marker = t.path("gcc-ran");
    std::string gcc = t.write("gcc", "#!/bin/sh\ntouch " + marker + "\n");
    chmod(gcc.c_str(), 0755);
    std::string error;
    EXPECT_EQ(linkObjects(LinkJob{{t.write("prog.s", kMainAsm)}, t.path("prog"), gcc, "", {}}, error), 1);
    EXPECT_TRUE(error.starts_with("runtime library not found: ")) << error;
    // The message quotes each directory it tried, separated by commas, and must stay on one line.
    EXPECT_NE(error.find("'" + t.path("bin") + "', "), std::string::npos) << error;
    EXPECT_NE(error.find("ZELK_HOME"), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_FALSE(fileExists(marker));
}

TEST(Toolchain, LinkFailureReturnsGccStatus) {
    TempTree t;
    std::string error;
    LinkJob missing{{t.write("prog.s", kMainAsm)}, t.path("prog"), t.path("no-gcc"), t.write("rt/main.c", kRuntime),
                    {}};
    testing::internal::CaptureStderr(); // the runtime object cannot be built either
    // 127 is the usual status for a command that cannot be found, and it comes back unchanged.
    EXPECT_EQ(linkObjects(missing, error), 127);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(error, "linker returned 127");
    // This runtime compiles, so the failure comes from the link itself, where main's call to
    // zelk_answer has no definition.
    LinkJob undefined{{t.write("prog.s", kMainAsm)}, t.path("prog"), "gcc", t.write("other/main.c", "int unrelated;\n"),
                      {}};
    testing::internal::CaptureStderr();
    EXPECT_EQ(linkObjects(undefined, error), 1) << "zelk_answer is undefined without the runtime";
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(error, "linker returned 1");
    // Neither failed link may leave a file at the output path.
    EXPECT_FALSE(fileExists(t.path("prog")));
}

} // namespace
} // namespace zelk
