// Front-end benchmark: generates programs of 100k and 200k lines (classes,
// methods, match, foreach, switch, ??, ?:, loops), times the whole front
// end through `dedez --dump-hir` to /dev/null and each stage in-process
// (load, analyse with lowering, lowering alone, optimise, print), and
// reports lines per second, peak memory per 100k lines and how the time
// grows when the input doubles, beside `gcc -fsyntax-only` on the same
// program written in C (a twin of the same blocks, line for line close).
// `--write FILE LINES` only writes one such program, `--write-c FILE LINES`
// its C twin. Not run by ctest.
// For figures, use an optimised build:
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELK_TESTS=OFF
//   cmake --build build-bench --target frontend_bench dedez && build-bench/bench/frontend_bench
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "syntax/ast.h"
#include "hir/hir.h"
#include "hir/hirOpt.h"
#include "syntax/loader.h"
#include "support/node_arena.h"
#include "lowering/lower.h"
#include "semantic/semantic.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// One block of about 50 lines; `i` makes its names unique.
std::string block(int i) {
    const std::string n = std::to_string(i);
    return "class Acc" + n + " {\n"
           "    int total;\n"
           "    string name;\n"
           "    Acc" + n + "(int start) { this.total = start; this.name = \"acc\"; }\n"
           "    void add(int x, int times = 1) { total = total + x * times; }\n"
           "    int get() { return total; }\n"
           "}\n"
           "\n"
           "float area" + n + "(Shape s) {\n"
           "    return match (s) {\n"
           "        Circle(r) => 3.14 * r * r,\n"
           "        Rect(w, h) => w * h,\n"
           "        _ => 0.0,\n"
           "    };\n"
           "}\n"
           "\n"
           "int work" + n + "(list<int> xs, option<int> o, string label) {\n"
           "    Acc" + n + " acc = new Acc" + n + "(" + n + ");\n"
           "    int s = 0;\n"
           "    foreach (int x in xs) {\n"
           "        if (x % 2 == 0) { continue; }\n"
           "        s += x;\n"
           "    }\n"
           "    for (int k = 0; k < 10; k++) {\n"
           "        switch (k % 3) {\n"
           "            case 0: acc.add(k); break;\n"
           "            case 1: acc.add(k, 2); break;\n"
           "            default: s = s - 1;\n"
           "        }\n"
           "    }\n"
           "    int bonus = o ?? 3;\n"
           "    string tag = label ?? \"none\";\n"
           "    int pick = s > 10 ? s : bonus;\n"
           "    while (pick > 100) { pick = pick / 2; }\n"
           "    Color c = Color.Green;\n"
           "    int code = match (c) { Color.Red => 1, Color.Green => 2, Color.Blue => 3 };\n"
           "    println(tag, \" \", pick + code + acc.get());\n"
           "    return s + bonus + pick + code + acc.get();\n"
           "}\n"
           "\n";
}

// A program of at least `lines` lines; returns its exact line count.
int64_t writeProgram(const std::string& path, int64_t lines) {
    std::string text = "enum Shape { Dot, Circle(float r), Rect(float w, float h) }\n"
                       "enum Color { Red, Green, Blue }\n";
    int64_t count = 2;
    for (int i = 0; count < lines - 1; ++i) {
        std::string b = block(i);
        count += std::count(b.begin(), b.end(), '\n');
        text += b;
    }
    text += "int Main() { return 0; }\n";
    std::ofstream(path, std::ios::binary) << text;
    return count + 1;
}

// The same blocks in C for `gcc -fsyntax-only`: a struct with functions
// for the class, a switch over a tagged struct for the match, loops,
// switch, ?: for ?? and the enum match.
std::string cBlock(int i) {
    const std::string n = std::to_string(i);
    return "typedef struct Acc" + n + " { int total; const char* name; } Acc" + n + ";\n"
           "static Acc" + n + "* acc" + n + "_new(int start) {\n"
           "    Acc" + n + "* a = malloc(sizeof *a); a->total = start; a->name = \"acc\"; return a;\n"
           "}\n"
           "static void acc" + n + "_add(Acc" + n + "* a, int x, int times) { a->total = a->total + x * times; }\n"
           "static int acc" + n + "_get(Acc" + n + "* a) { return a->total; }\n"
           "\n"
           "double area" + n + "(Shape s) {\n"
           "    switch (s.kind) {\n"
           "        case SHAPE_CIRCLE: return 3.14 * s.r * s.r;\n"
           "        case SHAPE_RECT: return s.w * s.h;\n"
           "        default: return 0.0;\n"
           "    }\n"
           "}\n"
           "\n"
           "int work" + n + "(const int* xs, int len, const int* o, const char* label) {\n"
           "    Acc" + n + "* acc = acc" + n + "_new(" + n + ");\n"
           "    int s = 0;\n"
           "    for (int i = 0; i < len; i++) {\n"
           "        int x = xs[i];\n"
           "        if (x % 2 == 0) { continue; }\n"
           "        s += x;\n"
           "    }\n"
           "    for (int k = 0; k < 10; k++) {\n"
           "        switch (k % 3) {\n"
           "            case 0: acc" + n + "_add(acc, k, 1); break;\n"
           "            case 1: acc" + n + "_add(acc, k, 2); break;\n"
           "            default: s = s - 1;\n"
           "        }\n"
           "    }\n"
           "    int bonus = o ? *o : 3;\n"
           "    const char* tag = label ? label : \"none\";\n"
           "    int pick = s > 10 ? s : bonus;\n"
           "    while (pick > 100) { pick = pick / 2; }\n"
           "    Color c = COLOR_GREEN;\n"
           "    int code = c == COLOR_RED ? 1 : c == COLOR_GREEN ? 2 : 3;\n"
           "    printf(\"%s %d\\n\", tag, pick + code + acc" + n + "_get(acc));\n"
           "    return s + bonus + pick + code + acc" + n + "_get(acc);\n"
           "}\n"
           "\n";
}

// The C twin of a program of at least `lines` lines; its line count.
int64_t writeCProgram(const std::string& path, int64_t lines) {
    std::string text = "#include <stdio.h>\n#include <stdlib.h>\n"
                       "typedef enum { SHAPE_DOT, SHAPE_CIRCLE, SHAPE_RECT } ShapeKind;\n"
                       "typedef struct { ShapeKind kind; double r, w, h; } Shape;\n"
                       "typedef enum { COLOR_RED, COLOR_GREEN, COLOR_BLUE } Color;\n";
    int64_t count = 5;
    for (int i = 0; count < lines - 1; ++i) {
        std::string b = cBlock(i);
        count += std::count(b.begin(), b.end(), '\n');
        text += b;
    }
    text += "int main(void) { return 0; }\n";
    std::ofstream(path, std::ios::binary) << text;
    return count + 1;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Run {
    double seconds = 1e30; // the best of three
    double peakMb = 0;     // the largest resident set of the three
};

// `args` with standard output and error on /dev/null, three times.
Run timeProgram(std::vector<std::string> args) {
    Run r;
    for (int run = 0; run < 3; ++run) {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        const auto start = Clock::now();
        if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
            std::perror("posix_spawn");
            std::exit(1);
        }
        int status = 0;
        struct rusage usage {};
        wait4(pid, &status, 0, &usage);
        r.seconds = std::min(r.seconds, seconds(Clock::now() - start));
        r.peakMb = std::max(r.peakMb, usage.ru_maxrss / 1024.0);
        posix_spawn_file_actions_destroy(&fa);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "%s failed on %s\n", args[0].c_str(), args.back().c_str());
            std::exit(1);
        }
    }
    return r;
}

struct Stages {
    double load = 0, analyse = 0, lower = 0, optimise = 0, print = 0, release = 0;
    double total() const { return load + analyse + optimise + print + release; }
};

// The stages in-process; `analyse` includes the lowering, which `lower`
// repeats alone into a second HIR program once the printing is done.
Stages timeStages(const std::string& path) {
    Stages s;
    auto time = [](double& into, const std::function<void()>& f) {
        const auto start = Clock::now();
        f();
        into = seconds(Clock::now() - start);
    };
    // As a compilation of dedez holds them: nodes from one arena, freed last.
    auto arena = std::make_unique<zelk::NodeArena>();
    auto program = std::make_unique<zelk::Program>();
    std::unique_ptr<zelk::Semantic> sem;
    time(s.load, [&] {
        zelk::ArenaScope nodes(*arena);
        zelk::ImportLoader loader;
        loader.rootFile = path;
        loader.load(path, *program);
    });
    time(s.analyse, [&] {
        zelk::ArenaScope nodes(*arena);
        sem = std::make_unique<zelk::Semantic>(program.get(), path);
        sem->analyze();
    });
    time(s.optimise, [&] {
        zelk::ArenaScope nodes(*arena);
        sem->optimizeHir();
    });
    size_t bytes = 0;
    time(s.print, [&] { bytes = zelk::hirToString(sem->hir).size(); });
    // Lowered again only after the stages dedez runs, so freeing this copy
    // leaves the heap of the stages above as dedez has it.
    auto again = std::make_unique<zelk::HirProgram>();
    time(s.lower, [&] {
        zelk::ArenaScope nodes(*arena);
        zelk::loweringToHir(*again, program.get(), *sem);
    });
    again.reset();
    time(s.release, [&] {
        sem.reset();
        program.reset();
        arena.reset();
    });
    if (bytes == 0) std::exit(1);
    return s;
}

} // namespace

int main(int argc, char** argv) {
    // --write FILE LINES: only writes a generated program, for other tools;
    // --write-c FILE LINES its C twin.
    if (argc == 4 && std::string(argv[1]) == "--write") {
        std::printf("%lld\n", static_cast<long long>(writeProgram(argv[2], std::atoll(argv[3]))));
        return 0;
    }
    if (argc == 4 && std::string(argv[1]) == "--write-c") {
        std::printf("%lld\n", static_cast<long long>(writeCProgram(argv[2], std::atoll(argv[3]))));
        return 0;
    }
    const std::string dir = "/tmp/zelk_frontend_bench_" + std::to_string(getpid());
    if (mkdir(dir.c_str(), 0700) != 0) {
        std::perror("mkdir");
        return 1;
    }
    double previous = 0;
    int64_t previousLines = 0;
    for (int64_t target : {100000, 200000}) {
        const std::string path = dir + "/p" + std::to_string(target) + ".zelk";
        const int64_t lines = writeProgram(path, target);
        const Run dz = timeProgram({ZELK_DEDEZ_PATH, "--dump-hir", path});
        const double t = dz.seconds;
        const std::string cPath = dir + "/p" + std::to_string(target) + ".c";
        const int64_t cLines = writeCProgram(cPath, target);
        const Run cc = timeProgram({"gcc", "-fsyntax-only", cPath});
        const Stages st = timeStages(path);
        std::printf("%lld lines: dedez --dump-hir %.3f s, %.0f lines/s, peak %.0f MB, %.0f MB per 100k lines\n",
                    static_cast<long long>(lines), t, lines / t, dz.peakMb, dz.peakMb * 1e5 / lines);
        std::printf("%lld lines of C: gcc -fsyntax-only %.3f s, %.0f lines/s, peak %.0f MB, %.0f MB per 100k "
                    "lines\n",
                    static_cast<long long>(cLines), cc.seconds, cLines / cc.seconds, cc.peakMb,
                    cc.peakMb * 1e5 / cLines);
        std::printf("  dedez/gcc: %.2fx the time per line, %.2fx the memory per line\n",
                    (t / lines) / (cc.seconds / cLines), (dz.peakMb / lines) / (cc.peakMb / cLines));
        std::printf("  in-process %.3f s: load %.3f, analyse+lower %.3f (lowering alone %.3f), optimise %.3f, "
                    "print %.3f, release %.3f\n",
                    st.total(), st.load, st.analyse, st.lower, st.optimise, st.print, st.release);
        if (previous > 0)
            std::printf("  %.2fx the lines took %.2fx the time\n", double(lines) / double(previousLines),
                        t / previous);
        previous = t;
        previousLines = lines;
        std::remove(path.c_str());
        std::remove(cPath.c_str());
    }
    rmdir(dir.c_str());
    return 0;
}
