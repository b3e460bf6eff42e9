// Where a compilation writes its executable and assembly, and the refusal
// of an output that would replace the source.
#include <gtest/gtest.h>

#include <filesystem>

#include "driver/outputs.h"
#include "temp_tree.h"

namespace zelk {
namespace {

// The kept assembly without -o goes to the working directory, with -o
// beside the output; the temporaries always sit beside the executable.
TEST(Outputs, Paths) {
    struct Case {
        const char* input;
        const char* output;
        const char* executable;
        const char* assembly;
        const char* scratch;
    };
    const Case cases[] = {
        {"prog.zelk", "", "prog", "prog.s", "./prog.tmp"},
        {"src/prog.zelk", "", "prog", "prog.s", "./prog.tmp"},
        {"src/prog.zelk", "out/app", "out/app", "out/prog.s", "out/prog.tmp"},
        {"src/prog.zelk", "app", "app", "./prog.s", "./prog.tmp"},
        {"src/prog.zelk", "/abs/app", "/abs/app", "/abs/prog.s", "/abs/prog.tmp"},
        {"a.b.zelk", "", "a.b", "a.b.s", "./a.b.tmp"},
    };
    for (const Case& c : cases) {
        Options opts;
        opts.input = c.input;
        opts.output = c.output;
        OutputPaths out = outputPaths(opts);
        EXPECT_EQ(out.executable, c.executable) << c.input << " -o " << c.output;
        EXPECT_EQ(out.assembly, c.assembly) << c.input << " -o " << c.output;
        EXPECT_EQ(out.scratch, c.scratch) << c.input << " -o " << c.output;
        EXPECT_EQ(out.cacheRecord, "");
    }
    Options incremental;
    incremental.input = "src/prog.zelk";
    incremental.incremental = true;
    EXPECT_EQ(outputPaths(incremental).cacheRecord, "build/cache/prog.json");
}

// Runs in the tree, since paths without -o are relative to the working
// directory.
class InDirectory {
public:
    explicit InDirectory(const std::string& dir) : saved_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~InDirectory() { std::filesystem::current_path(saved_); }

private:
    std::filesystem::path saved_;
};

TEST(Outputs, RefusesToWriteOverTheSource) {
    struct Case {
        const char* input;  // a file that exists
        const char* output; // -o ("" none)
        bool keepAsm, noLink, dump;
        bool refused;
    };
    const Case cases[] = {
        {"prog", "", false, false, false, true}, // no extension: the executable is the source
        {"prog", "", false, true, false, false}, // --no-link writes no executable
        {"prog.zelk", "prog.zelk", false, false, false, true},
        {"prog.zelk", "./sub/../prog.zelk", false, false, false, true},
        {"prog.zelk", "prog.out", false, false, false, false},
        {"hand.s", "", true, false, false, true}, // the kept assembly would be hand.s
        {"hand.s", "", false, false, false, false},
        {"prog.zelk", "", false, false, false, false},
        {"prog", "", false, false, true, false}, // a dump writes nothing
    };
    for (const Case& c : cases) {
        TempTree t;
        t.write(c.input, "fn Main() {}\n");
        t.mkdir("sub");
        InDirectory in(t.root);
        Options opts;
        opts.input = c.input;
        opts.output = c.output;
        opts.keepAsm = c.keepAsm;
        opts.noLink = c.noLink;
        opts.dumpHir = c.dump;
        std::string problem = outputProblem(opts, outputPaths(opts));
        EXPECT_EQ(!problem.empty(), c.refused) << c.input << " -o " << c.output << ": " << problem;
    }
}

TEST(Outputs, RefusesASourceThatNamesNoExecutable) {
    Options opts;
    opts.input = "dir/.zelk";
    EXPECT_NE(outputProblem(opts, outputPaths(opts)).find("name it with -o"), std::string::npos);
    opts.output = "app";
    EXPECT_EQ(outputProblem(opts, outputPaths(opts)), "");
}

} // namespace
} // namespace zelk
