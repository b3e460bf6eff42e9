// Throughput of the front end's first stages: a generated program of
// ordinary classes, functions and expressions (100k+ lines) is lexed and
// parsed, and loaded from a file through the import loader; the counters report source lines per second on one core.
#include <benchmark/benchmark.h>

#include <string>

#include <cstdio>
#include <unistd.h>

#include "syntax/lexer.h"
#include "syntax/loader.h"
#include "syntax/parser.h"

namespace {

// One unit is 50 lines: a class with fields, a constructor, a property and
// methods with loops, branches and calls, then two free functions.
void appendUnit(std::string& out, int i) {
    // The suffix keeps the declarations of one unit apart from those of the next: i = 3 gives
    // Account3, fib3 and score3, and score3 calls fib3 and takes an Account3. Base and IShow are
    // declared nowhere in the generated text, so it suits only stages that do not resolve names.
    std::string n = std::to_string(i);
    out += "class Account" + n + " : Base, IShow {\n"
           "    int id;\n"
           "    string owner;\n"
           "    list<int> history;\n"
           "    map<string, double> rates;\n"
           "    Account" + n + "(int id, string owner) {\n"
           "        this.id = id;\n"
           "        this.owner = owner;\n"
           "        history = new list<int>();\n"
           "    }\n"
           "    int Balance { get { return total(history); } }\n"
           "    int total(list<int> xs) {\n"
           "        int sum = 0;\n"
           "        foreach (var x in xs) {\n"
           "            if (x > 0 && x < 1000000) {\n"
           "                sum += x * 2 - (x / 3) % 7;\n"
           "            } else {\n"
           "                sum -= 1;\n"
           "            }\n"
           "        }\n"
           "        return sum;\n"
           "    }\n"
           "    string show() {\n"
           "        return owner + \": \" + id;\n"
           "    }\n"
           "    void deposit(int amount)\n"
           "        require amount > 0 {\n"
           "        history.Add(amount);\n"
           "        rates.Put(\"last\", (double) amount / 100.0);\n"
           "    }\n"
           "}\n"
           "\n"
           "int fib" + n + "(int k) {\n"
           "    if (k < 2) { return k; }\n"
           "    int a = 0, b = 1;\n"
           "    for (int j = 0; j < k; j++) {\n"
           "        int t = a + b;\n"
           "        a = b;\n"
           "        b = t;\n"
           "    }\n"
           "    return a;\n"
           "}\n"
           "\n"
           "double score" + n + "(Account" + n + " acc, double w) {\n"
           "    var base = acc.Balance * w + fib" + n + "(10);\n"
           "    var label = acc.show();\n"
           "    int<64, wrap> mask = base > 10.0 ? 0xFF : 0x0F;\n"
           "    print(label);\n"
           "    return match (mask) { 0 => 0.0, 1..9 => base / 2.0, _ => base };\n"
           "}\n";
}

// The static string is built once, on the first call, and later calls hand out the same text by
// reference, so every benchmark works on identical input.
const std::string& source() {
    static const std::string src = [] {
        std::string s;
        // 2100 units of 50 lines and the one line of Main make 105,001 lines. Main calls fib0, so
        // the units must start at 0.
        for (int i = 0; i < 2100; ++i) appendUnit(s, i);
        s += "void Main() { print(fib0(20)); }\n";
        return s;
    }();
    return src;
}

int64_t lineCount(const std::string& s) {
    int64_t n = 0;
    // Counting newlines gives the number of lines because each generated line, the last one too,
    // ends in one.
    for (char c : s) n += c == '\n';
    return n;
}

// Call this after the timing loop, when state.iterations() holds the final count; the totals it
// sets are for the whole run, not for one pass.
void setCounters(benchmark::State& state) {
    const int64_t lines = lineCount(source());
    state.counters["lines"] = static_cast<double>(lines);
    // kIsRate divides the total by the measured time: 10 passes over 105,001 lines in 2 s of CPU
    // time would show as 525,005 lines/s.
    state.counters["lines/s"] = benchmark::Counter(static_cast<double>(lines) * state.iterations(),
                                                   benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<int64_t>(source().size()) * state.iterations());
}

// The tree lives on after parsing (the analysis reads it), so lex+parse is
// timed without its release; BM_LexParseAndFree adds that.
void BM_LexAndParse(benchmark::State& state) {
    for (auto _ : state) {
        zelk::Lexer lexer(source(), "bench.zelk");
        zelk::Parser parser(lexer.tokenize(), "bench.zelk");
        auto program = parser.parseProgram();
        // The result is not used otherwise, so this stops the optimiser from dropping the work
        // that made it.
        benchmark::DoNotOptimize(program.get());
        state.PauseTiming();
        // The tree must be released here, with the clock stopped; left to the end of the body it
        // would be freed after timing resumes, as the lexer and parser are.
        program.reset();
        state.ResumeTiming();
    }
    setCounters(state);
}
// MeasureProcessCPUTime counts the CPU time of the whole process, so work moved to other threads
// would still be charged.
BENCHMARK(BM_LexAndParse)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_LexParseAndFree(benchmark::State& state) {
    for (auto _ : state) {
        zelk::Lexer lexer(source(), "bench.zelk");
        zelk::Parser parser(lexer.tokenize(), "bench.zelk");
        auto program = parser.parseProgram();
        // The tree goes out of scope at the end of the body with the clock running, which is what
        // sets this apart from BM_LexAndParse.
        benchmark::DoNotOptimize(program.get());
    }
    setCounters(state);
}
BENCHMARK(BM_LexParseAndFree)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_Lex(benchmark::State& state) {
    for (auto _ : state) {
        zelk::Lexer lexer(source(), "bench.zelk");
        // The token vector is also destroyed inside the timed body, so its release is part of the
        // figure.
        auto tokens = lexer.tokenize();
        benchmark::DoNotOptimize(tokens.data());
    }
    setCounters(state);
}
BENCHMARK(BM_Lex)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_Parse(benchmark::State& state) {
    // Lexing happens once, before the loop, and stays out of the parse time.
    const auto tokens = zelk::Lexer(source(), "bench.zelk").tokenize();
    for (auto _ : state) {
        state.PauseTiming();
        // The parser is given its tokens by move, so each pass needs a fresh copy, made while the
        // clock is stopped.
        auto copy = tokens;
        state.ResumeTiming();
        zelk::Parser parser(std::move(copy), "bench.zelk");
        auto program = parser.parseProgram();
        benchmark::DoNotOptimize(program.get());
        state.PauseTiming();
        program.reset();
        state.ResumeTiming();
    }
    setCounters(state);
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The whole first stage as the driver runs it: read the file, lex, parse,
// stamp and gather declarations.
void BM_Load(benchmark::State& state) {
    // mkdtemp overwrites the X's in place with a unique suffix, so this must be a writable array
    // and not a pointer to a literal.
    char dir[] = "/tmp/zelk-bench-XXXXXX";
    if (!mkdtemp(dir)) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    const std::string path = std::string(dir) + "/main.zelk";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(source().data(), 1, source().size(), f);
        std::fclose(f);
    }
    for (auto _ : state) {
        // Loader and program are new in each pass, so nothing loaded earlier carries over into the
        // next.
        zelk::ImportLoader loader;
        loader.rootFile = path;
        zelk::Program program;
        loader.load(path, program);
        benchmark::DoNotOptimize(program.decls.data());
        state.PauseTiming();
        program.decls.clear();
        state.ResumeTiming();
    }
    setCounters(state);
    // The file has to go first, since rmdir removes only an empty directory.
    std::remove(path.c_str());
    rmdir(dir);
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

} // namespace

BENCHMARK_MAIN();
