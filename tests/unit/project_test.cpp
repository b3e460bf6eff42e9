// The project builder's parts that need no compiler run: manifest reading
// and path placement, when-conditions, task order, task option words, the
// object-path clash and the back-end choice it shares with single files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/backend_choice.h"
#include "driver/project.h"
#include "support/message_loader.h"
#include "temp_tree.h"

namespace zelk {
namespace {

// Gives otherwise default options with a target set, for use straight inside the condition table.
Options withTarget(const std::string& target) {
    Options o;
    o.target = target;
    return o;
}

// A condition is a run of '!' in front of either feature(name) or key == value. Unknown features,
// unknown keys and malformed text count as false instead of raising an error, so a '!' in front of
// them gives true. The negation covers the whole comparison: for "!os == windows" on Linux the
// inner part is false and the result true.
TEST(ProjectConditions, Table) {
    Options plain;
    Options debug;
    debug.debug = true;
    Options incremental;
    incremental.incremental = true;
    Options windows;
    windows.targetOs = "windows";
    Options o3;
    o3.optLevel = 3;
    Options o1;
    o1.optLevel = 1;
    Options x64;
    x64.backend = "x64";
    // The rows with os and plain options expect a Linux host. Targets are matched by substring, so
    // "wasm" is found in "wasm32-unknown-unknown", and quotes around a value are dropped.
    // Optimisation levels go by name: level 1 is "debug" and level 3 is "release".
    const struct {
        const char* condition;
        // A reference member is enough even for the withTarget() temporaries: bound in brace
        // initialisation of an aggregate, they live as long as the array.
        const Options& opts;
        bool holds;
    } cases[] = {
        {"", plain, true},
        {"!", plain, false},
        {"!!", plain, true},
        {"feature(debug)", debug, true},
        {"feature(debug)", plain, false},
        {"!feature(debug)", plain, true},
        {"feature( debug )", debug, false}, // the name is taken as written
        {"feature(incremental)", incremental, true},
        {"feature(wasm)", withTarget("wasm32-unknown-unknown"), true},
        {"feature(wasm)", withTarget("x86_64-linux-gnu"), false},
        {"feature(other)", debug, false},
        {"feature(debug", debug, false},
        {"something", plain, false},
        {"target == wasm", withTarget("wasm32-unknown-unknown"), true},
        {"target == \"x86_64\"", withTarget("x86_64-linux-gnu"), true},
        {"target == ", plain, true}, // an empty value is found in any target
        {"os == linux", plain, true}, // the host's system without --target-os
        {"os == windows", plain, false},
        {"os == windows", windows, true},
        {"!os == windows", plain, true},
        {"os == linux ", plain, false}, // a trailing blank stays in the value
        {"\tos == linux", plain, false}, // a leading tab stays in the key
        {"  os\t ==\t linux", plain, true},
        {"optimization == none", plain, true},
        {"optimization == debug", o1, true},
        {"optimization == release", o3, true},
        {"backend == x64", plain, false},
        {"backend == x64", x64, true},
        {"backend == ", plain, true},
        {"os == linux == linux", plain, false}, // the value is everything after the first "=="
        {"colour == red", plain, false},
    };
    for (const auto& c : cases) EXPECT_EQ(evalCondition(c.condition, c.opts), c.holds) << "'" << c.condition << "'";
}

// An even run of a million marks cancels out and leaves the empty condition, which is true; one
// mark fewer leaves a single negation. The length is chosen so that one nested call per mark would
// be likely to exhaust the stack.
TEST(ProjectConditions, LongNegationRunDoesNotRecurse) {
    EXPECT_TRUE(evalCondition(std::string(1000000, '!'), Options{}));
    EXPECT_FALSE(evalCondition(std::string(999999, '!'), Options{}));
}

// Builds a task with a name and dependencies and leaves the other members at their defaults. The
// object-path and compile tests use it too and fill in the sources themselves.
BuildTask task(const std::string& name, std::vector<std::string> deps = {}) {
    BuildTask t;
    t.name = name;
    t.deps = std::move(deps);
    return t;
}

// Traces of the queue: at first a and c are ready; a leaves and puts b behind c, then c leaves and
// puts d behind b, which gives a, c, b, d. A selection is narrowed to what the task needs before
// cycles are looked for, but a missing dependency is an error even in a task outside the
// selection.
TEST(ProjectOrder, Table) {
    using Tasks = std::vector<BuildTask>;
    using Names = std::vector<std::string>;
    const struct {
        const char* what;
        Tasks tasks;
        std::string selected;
        bool ok;
        Names order;
        std::string error;
    } cases[] = {
        {"ready tasks queue behind earlier ones",
         {task("a"), task("b", {"a"}), task("c"), task("d", {"c"})}, "", true, {"a", "c", "b", "d"}, ""},
        {"a dependency named twice counts once in effect",
         {task("app", {"lib", "lib"}), task("lib")}, "", true, {"lib", "app"}, ""},
        {"--task takes what it depends on", {task("a"), task("b", {"a"}), task("c", {"b"}), task("d")}, "c",
         true, {"a", "b", "c"}, ""},
        {"a cycle outside the selection", {task("a", {"b"}), task("b", {"a"}), task("c")}, "c", true, {"c"}, ""},
        {"a cycle", {task("a", {"b"}), task("b", {"a"}), task("c")}, "", false, {}, "cyclic dependencies between tasks"},
        {"a task that lists itself", {task("a", {"a"})}, "", false, {}, "cyclic dependencies between tasks"},
        {"a missing dependency outside the selection", {task("a"), task("b", {"nope"})}, "a", false, {},
         "task 'b' depends on 'nope' (not found)"},
        {"an unknown --task", {task("a")}, "zz", false, {}, "task 'zz' not found"},
    };
    for (const auto& c : cases) {
        Names order;
        std::string error;
        EXPECT_EQ(topoSortTasks(c.tasks, c.selected, order, error), c.ok) << c.what;
        // The order is compared on success alone, so the table makes no promise about its content
        // after a failure. The error is compared in both cases and has to be empty on success.
        if (c.ok) {
            EXPECT_EQ(order, c.order) << c.what;
        }
        EXPECT_EQ(error, c.error) << c.what;
    }
}

TEST(ProjectPaths, OutputAndSourcesUnderTheManifest) {
    // An output without a slash is placed beside the manifest, and "./" asks for the same
    // explicitly. One with a directory, such as "bin/app", is left as written and so is relative
    // to the working directory. A backslash or a drive letter is an ordinary character here, and
    // an empty output becomes "a".
    const struct {
        std::string output, placed;
    } outputs[] = {
        {"app", "proj/app"}, {"./bin/app", "proj/bin/app"}, {"bin/app", "bin/app"},
        {"/opt/app", "/opt/app"}, {"C:app", "proj/C:app"}, {"a\\b", "proj/a\\b"}, {"", "proj/a"},
    };
    for (const auto& c : outputs) EXPECT_EQ(resolveOutput("proj", c.output), c.placed) << c.output;
    // Sources differ from outputs: each path that does not start with a slash goes under the
    // manifest's directory, even with a directory part. A leading "./" is dropped, but ".." is
    // kept and not resolved.
    const struct {
        std::string source, placed;
    } sources[] = {
        {"a.zelk", "proj/a.zelk"}, {"./src/a.zelk", "proj/src/a.zelk"}, {"/x/a.zelk", "/x/a.zelk"},
        {"C:\\x\\a.zelk", "proj/C:\\x\\a.zelk"}, {"../lib/a.zelk", "proj/../lib/a.zelk"},
    };
    for (const auto& c : sources) EXPECT_EQ(resolveSource("proj", c.source), c.placed) << c.source;
    EXPECT_EQ(resolveSource("", "a.zelk"), "/a.zelk"); // a manifest in the root directory
}

TEST(ProjectPaths, TaskNamesAreOneComponent) {
    // A task name becomes one directory below the build directory, as in "d/build/core/util.o", so
    // the rule is about path structure and not about style: dots inside a name, colons and
    // backslashes are fine.
    for (const char* good : {"core", "app-2", ".hidden", "a..b", "x:y", "a\\b"}) EXPECT_TRUE(validTaskName(good)) << good;
    // The list holds std::string values because the last name has a zero byte inside; the length 3
    // keeps it, and a C string would end after "a" and look valid.
    for (const std::string& bad : std::vector<std::string>{"", ".", "..", "../x", "a/b", "/", std::string("a\0b", 3)})
        EXPECT_FALSE(validTaskName(bad)) << bad;
}

TEST(ProjectTaskOptions, WordsOverTheCommandLine) {
    Options cmd;
    cmd.backend = "x64";
    cmd.optLevel = 1;
    cmd.gccPath = "/usr/bin/gcc";
    // The words are applied over a copy of the command-line options, split at blanks, tabs and
    // line feeds. Here -O3 replaces level 1 and llvm replaces x64, while the compiler path, which
    // no word mentions, is carried over.
    Options o = taskOptions(cmd, "  -O3\t--backend llvm --keep-asm\n--debug --target aarch64-linux-gnu");
    EXPECT_EQ(o.optLevel, 3);
    EXPECT_EQ(o.backend, "llvm");
    EXPECT_TRUE(o.keepAsm);
    EXPECT_TRUE(o.debug);
    EXPECT_EQ(o.target, "aarch64-linux-gnu");
    EXPECT_EQ(o.gccPath, "/usr/bin/gcc");
    // Words that are not levels, and an option without its word, change nothing.
    EXPECT_EQ(taskOptions(cmd, "-O7 -O -O22 --release --backend"), cmd);
    // Comparing the whole Options value instead of single fields also catches a change to a member
    // this test does not name.
    EXPECT_EQ(taskOptions(cmd, "--target"), cmd);
}

// An object file is named after its source without directory and extension, inside the task's own
// directory. Sources from different directories, or with different extensions, can therefore meet
// in one path, and the later compilation would overwrite the earlier object. An empty text means
// that there is no clash.
TEST(ProjectTaskOptions, ObjectPathsMustDiffer) {
    BuildTask t = task("core");
    t.sources = {"d/a/util.zelk", "d/main.zelk", "d/b/util.zelk"};
    EXPECT_EQ(objectClash(t, "d/build"),
              "task 'core': 'd/a/util.zelk' and 'd/b/util.zelk' would both build 'd/build/core/util.o'");
    // Listing the same file twice is a clash as well, not a harmless repetition.
    t.sources = {"d/a/util.zelk", "d/a/util.zelk"};
    EXPECT_NE(objectClash(t, "d/build"), "");
    t.sources = {"d/a/util.zelk", "d/a/util.z", "d/main.zelk"};
    EXPECT_EQ(objectClash(t, "d/build"), "task 'core': 'd/a/util.zelk' and 'd/a/util.z' would both build 'd/build/core/util.o'");
    t.sources = {"d/util.zelk", "d/main.zelk"};
    EXPECT_EQ(objectClash(t, "d/build"), "");
}

// chooseBackend both returns the back end and rewrites the options it is given. Without debug,
// "auto" becomes "llvm", and level 0 is raised to 2 while level 3 stays. With debug it becomes the
// x64 back end with an empty name and an untouched level. An unknown name also yields x64, but the
// name is left in place.
TEST(BackendChoice, NamesAndAuto) {
    const struct {
        std::string name;
        bool debug;
        int32_t level;
        Backend backend;
        std::string resolved;
        int32_t resolvedLevel;
    } cases[] = {
        {"", false, 0, Backend::X64, "", 0},
        {"x64", false, 1, Backend::X64, "x64", 1},
        {"other", false, 0, Backend::X64, "other", 0},
        {"llvm", false, 0, Backend::Llvm, "llvm", 0},
        {"ir", false, 0, Backend::Ir, "ir", 0},
        {"auto", false, 0, Backend::Llvm, "llvm", 2},
        {"auto", false, 3, Backend::Llvm, "llvm", 3},
        {"auto", true, 0, Backend::X64, "", 0},
    };
    for (const auto& c : cases) {
        Options o;
        o.backend = c.name;
        o.debug = c.debug;
        o.optLevel = c.level;
        EXPECT_EQ(chooseBackend(o), c.backend) << c.name;
        EXPECT_EQ(o.backend, c.resolved) << c.name;
        EXPECT_EQ(o.optLevel, c.resolvedLevel) << c.name;
    }
}

// A target triple turns no back end, and x64, into LLVM; the other names
// stay (the driver refuses them with a target).
TEST(BackendChoice, TargetSelectsLlvm) {
    const struct {
        std::string name;
        Backend backend;
        std::string resolved;
    } cases[] = {
        {"", Backend::Llvm, "llvm"},
        {"x64", Backend::Llvm, "llvm"},
        {"llvm", Backend::Llvm, "llvm"},
        {"ir", Backend::Ir, "ir"},
        {"other", Backend::X64, "other"},
    };
    for (const auto& c : cases) {
        Options o;
        o.backend = c.name;
        o.target = "aarch64-linux-gnu";
        EXPECT_EQ(chooseBackend(o), c.backend) << c.name;
        EXPECT_EQ(o.backend, c.resolved) << c.name;
    }
}

// Bundles the three results of reading a project, so a test can take them from one call and still
// print the error when ok is not what it expected.
struct Read {
    bool ok;
    Project project;
    std::string error;
};

// Writes the text to a fixed place, p/app.zkproj, and reads it back from there. That is why the
// tests expect relative sources and outputs below p.
Read readManifest(const TempTree& t, const std::string& text) {
    Read r;
    const std::string path = t.write("p/app.zkproj", text);
    r.ok = readProject(path, r.project, r.error);
    return r;
}

// The messages are compared in full, which also fixes the order of the checks. A task's name is
// tested before its value, so "..": 1 complains about the name and not about the missing object.
// An empty tasks object is handled as the short form, hence the complaint about the project's own
// sources.
TEST(ProjectManifest, Refusals) {
    TempTree t;
    const struct {
        const char* manifest;
        std::string error;
    } cases[] = {
        {"", "could not read project '" + t.path("p/app.zkproj") + "'"},
        {"[1]", "project must be a JSON object"},
        {"{\"tasks\": {\"a\": 1}}", "task 'a' must be an object"},
        {"{\"tasks\": {\"a\": {\"sources\": []}}}", "task 'a': 'sources' must be a non-empty array"},
        {"{\"tasks\": {\"a\": {\"sources\": \"a.zelk\"}}}", "task 'a': 'sources' must be a non-empty array"},
        {"{\"tasks\": {}}", "project: 'sources' must be a non-empty array"},
        {"{\"tasks\": {\"../x\": {\"sources\": [\"a.zelk\"]}}}", "task '../x': not a valid directory name"},
        {"{\"tasks\": {\"..\": 1}}", "task '..': not a valid directory name"},
        {"{\"tasks\": {\"a\": {\"sources\": [\"a.zelk\"]}, \"\": {\"sources\": [\"b.zelk\"]}}}",
         "task '': not a valid directory name"},
        // The first invalid member ends the reading.
        {"{\"tasks\": {\"a\": 2, \"b\": {\"sources\": []}}}", "task 'a' must be an object"},
    };
    for (const auto& c : cases) {
        Read r = readManifest(t, c.manifest);
        EXPECT_FALSE(r.ok) << c.manifest;
        EXPECT_EQ(r.error, c.error) << c.manifest;
    }
    // For broken JSON the prefix is compared and the parser's own detail is left open.
    Read broken = readManifest(t, "{");
    EXPECT_TRUE(broken.error.starts_with("project invalid JSON: JSON: ")) << broken.error;
}

// Without a tasks object, the top-level sources and opts form a single task that is also the
// entry. An array under "tasks" does not count as one. The number and the empty text among the
// sources are dropped, and the missing output becomes "a" beside the manifest.
TEST(ProjectManifest, ShortFormIsOneTaskMain) {
    TempTree t;
    Read r = readManifest(t, "{\"sources\": [\"main.zelk\", 3, \"\"], \"opts\": \"-O2\", \"tasks\": []}");
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.project.tasks.size(), 1u);
    const BuildTask& main = r.project.tasks[0];
    EXPECT_EQ(main.name, "main");
    EXPECT_EQ(main.sources, std::vector<std::string>{t.path("p/main.zelk")});
    EXPECT_EQ(main.opts, "-O2");
    EXPECT_TRUE(main.isEntry);
    EXPECT_EQ(r.project.output, t.path("p/a"));
}

TEST(ProjectManifest, TasksMembersAndEntry) {
    TempTree t;
    // Members of the wrong type count as absent and unknown ones are ignored, so "deps": "none"
    // gives no dependencies and "when": 3 no condition. The top-level opts belong to the short
    // form and are not passed on to the tasks.
    Read r = readManifest(t, R"({"output": 7, "opts": "ignored", "tasks": {
        "lib": {"sources": ["", "./lib.zelk", 1], "deps": "none", "when": 3, "obj_dir": "o", "extra": 1},
        "a":   {"sources": ["/abs/a.zelk"], "deps": ["lib", 2, "", "lib"], "when": "os == linux", "opts": "-O1"},
        "app": {"sources": [""]}}})");
    ASSERT_TRUE(r.ok) << r.error;
    // Tasks keep the order in which the manifest lists them, which the indices below depend on.
    // The fatal check on the count protects those accesses.
    ASSERT_EQ(r.project.tasks.size(), 3u);
    const BuildTask& lib = r.project.tasks[0];
    EXPECT_EQ(lib.sources, std::vector<std::string>{t.path("p/lib.zelk")});
    EXPECT_TRUE(lib.deps.empty());
    EXPECT_EQ(lib.when, "");
    EXPECT_EQ(lib.opts, "");
    EXPECT_EQ(lib.objDir, "o");
    const BuildTask& a = r.project.tasks[1];
    EXPECT_EQ(a.sources, std::vector<std::string>{"/abs/a.zelk"});
    // The number and the empty text are dropped from the dependencies, but the repeated name
    // stays; topoSortTasks copes with repeats.
    EXPECT_EQ(a.deps, (std::vector<std::string>{"lib", "lib"}));
    EXPECT_EQ(a.when, "os == linux");
    EXPECT_EQ(a.opts, "-O1");
    // A sources array of one empty text gives a task without sources.
    EXPECT_TRUE(r.project.tasks[2].sources.empty());
    // The output, a number, counts as absent: "a", which names the entry.
    EXPECT_EQ(r.project.output, t.path("p/a"));
    EXPECT_FALSE(lib.isEntry);
    EXPECT_TRUE(a.isEntry);
    EXPECT_FALSE(r.project.tasks[2].isEntry);
}

// The entry is the task named by entry_task, otherwise the one that shares its name with the last
// part of the output, otherwise the last one listed. "bin/app" selects app. Without an output the
// name is "a", which matches no task here, so x is taken. An entry_task that does not exist leaves
// the project without an entry instead of falling back.
TEST(ProjectManifest, EntryTaskChoice) {
    TempTree t;
    const char* const body = R"("tasks": {"lib": {"sources": ["l.zelk"]}, "app": {"sources": ["m.zelk"]}, "x": {"sources": ["x.zelk"]}})";
    const struct {
        std::string head;
        std::string entry;
    } cases[] = {
        {R"("entry_task": "lib", )", "lib"},
        {R"("output": "bin/app", )", "app"},
        {"", "x"},
        {R"("entry_task": "nope", )", ""},
    };
    for (const auto& c : cases) {
        Read r = readManifest(t, "{" + c.head + body + "}");
        ASSERT_TRUE(r.ok) << r.error;
        // Joining the names of all tasks marked as entry shows a second one too: lib and x
        // together would read "libx" and fail.
        std::string entry;
        for (const BuildTask& task : r.project.tasks)
            if (task.isEntry) entry += task.name;
        EXPECT_EQ(entry, c.entry) << c.head;
    }
}

} // namespace
} // namespace zelk

namespace zelk {
namespace {

// compileTask without a back end at work: sources without Main only bring
// their native libraries, and the first bad source ends the task.
TEST(ProjectCompileTask, LibrariesOnceAndFirstFailure) {
    TempTree t;
    BuildTask lib = task("lib");
    // The library m is named in both files and z in the first alone, so the expected list also
    // fixes that repeats are removed and that first appearance sets the order.
    lib.sources = {t.write("a.zelk", "extern \"m\" double cos(double x);\nextern \"z\" int zlibVersion();\n"),
                   t.write("b.zelk", "extern \"m\" double sin(double x);\n")};
    std::string error;
    ASSERT_EQ(compileTask(lib, Options{}, t.path("build"), error), 0) << error;
    EXPECT_EQ(error, "");
    EXPECT_TRUE(lib.objects.empty());
    EXPECT_EQ(lib.nativeLibs, (std::vector<std::string>{"m", "z"}));
    // The task's directory is created even though no object ends up in it.
    EXPECT_TRUE(std::filesystem::is_directory(t.path("build/lib")));

    BuildTask broken = task("broken");
    // The missing file comes first and a.zelk, which would bring m and z, second. An empty library
    // list afterwards shows that the second source was never reached.
    broken.sources = {t.path("missing.zelk"), t.path("a.zelk")};
    EXPECT_EQ(compileTask(broken, Options{}, t.path("build"), error), 1);
    EXPECT_EQ(error, "empty or unreadable source: " + t.path("missing.zelk"));
    EXPECT_TRUE(broken.nativeLibs.empty());

    // The same error string is used again, so the checks below also show that the earlier message
    // was replaced. The faulty return is on the second line of the source, which is the 2 in the
    // expected prefix.
    broken.sources = {t.write("c.zelk", "int f() {\n    return \"x\";\n}\n")};
    EXPECT_EQ(compileTask(broken, Options{}, t.path("build"), error), 1);
    EXPECT_TRUE(error.starts_with(t.path("c.zelk") + ":2: semantic error: ")) << error;
    EXPECT_TRUE(error.ends_with("    return \"x\";\n^")) << error; // the line and caret, no final line feed
}

} // namespace
} // namespace zelk
