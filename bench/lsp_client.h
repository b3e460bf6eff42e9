// The benchmarks' side of `dedez --lsp`: the server on two pipes, spoken to
// through the shared frame code, and the small helpers the language-server
// benchmarks share (timing, medians, failing loudly, the generated modules
// and the messages that open and change them).
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/json.h"
#include "lsp/frame.h"

extern char** environ;

namespace lspbench {

using Clock = std::chrono::steady_clock;

inline double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

[[noreturn]] inline void fail(const std::string& why) {
    std::fprintf(stderr, "lsp bench: %s\n", why.c_str());
    std::exit(1);
}

// Runs argv with standard output on /dev/null; its wall time in ms.
inline double timeProcess(std::vector<std::string> args) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const auto start = Clock::now();
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) fail("cannot start " + args[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    const double t = ms(Clock::now() - start);
    posix_spawn_file_actions_destroy(&fa);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail(args[0] + " " + args[1] + " failed");
    return t;
}

// Module names that sort as they count: m000, m001, ...
inline std::string moduleName(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "m%03d", i);
    return name;
}

enum class Shape { Chain, Ring, Star };

inline const char* shapeName(Shape s) {
    switch (s) {
    case Shape::Chain: return "chain";
    case Shape::Ring: return "ring";
    case Shape::Star: return "star";
    }
    return "?";
}

// How a module's text is broken: not at all, by a name it does not declare
// (line 10), or by a missing ';' (a syntax error on line 11).
enum class Flaw { None, UnknownName, Syntax };

// Module i of n: a class, and a function on line 10 that calls the
// functions of the modules it imports, then `bulk` more functions that
// weigh on the analysis. A chain's module imports the next two, a ring's
// the next two around the ring, a star's (but the first) the first; the
// imports stand on lines 2 and 3.
inline std::string moduleText(int i, int n, Shape shape, Flaw flaw = Flaw::None, int bulk = 0) {
    std::vector<int> imports;
    if (shape == Shape::Star) {
        if (i > 0) imports.push_back(0);
    } else {
        for (int k : {i + 1, i + 2})
            if (shape == Shape::Ring) imports.push_back(k % n);
            else if (k < n) imports.push_back(k);
    }
    const std::string self = moduleName(i);
    std::string t = "module " + self + ";\n";
    for (size_t k = 0; k < 2; ++k) t += k < imports.size() ? "import " + moduleName(imports[k]) + ";\n" : "\n";
    t += "\nclass Box" + self + " {\n    int v;\n    int Get() { return v + " + std::to_string(i) + "; }\n}\n\n";
    t += "int f" + self + "(int x) {\n    Box" + self + " b = new Box" + self + "();\n    return b.Get()";
    for (int k : imports) t += " + " + moduleName(k) + ".f" + moduleName(k) + "(x)";
    if (flaw == Flaw::UnknownName) t += " + nope";
    t += flaw == Flaw::Syntax ? "\n}\n" : ";\n}\n";
    for (int k = 0; k < bulk; ++k) {
        const std::string f = "g" + std::to_string(k) + self;
        t += "\nint " + f + "(int a, int b) {\n    int s = 0;\n    for (int j = 0; j < a; j = j + 1) {\n";
        t += "        if (j % 3 == 0) { s = s + b * j; } else { s = s - j; }\n    }\n";
        t += "    Box" + self + " box = new Box" + self + "();\n    return s + box.Get() + f" + self + "(a);\n}\n";
    }
    return t;
}

inline std::string openMessage(const std::string& uri, const std::string& text) {
    return R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":")" + uri +
           R"(","languageId":"zelk","version":1,"text":)" + zelk::JsonValue::makeString(text).serialize() + "}}}";
}

inline std::string changeMessage(const std::string& uri, const std::string& text) {
    return R"({"jsonrpc":"2.0","method":"textDocument/didChange","params":{"textDocument":{"uri":")" + uri +
           R"("},"contentChanges":[{"text":)" + zelk::JsonValue::makeString(text).serialize() + "}]}}";
}

// `dedez --lsp` on two pipes, spoken to through the shared frame code.
class Server {
public:
    explicit Server(const std::string& dedez) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) fail("pipe");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&fa, fd);
        std::string exe = dedez, flag = "--lsp";
        char* argv[] = {exe.data(), flag.data(), nullptr};
        if (posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv, environ) != 0) fail("cannot start " + dedez);
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
        reader_ = std::make_unique<zelk::FrameReader>(zelk::FrameReader::forFd(from_));
    }

    ~Server() {
        zelk::writeFrame(to_, R"({"jsonrpc":"2.0","method":"exit"})"); // it may have ended already
        close(to_);
        int status = 0;
        waitpid(pid_, &status, 0);
        close(from_);
    }

    void send(const std::string& body) {
        if (!zelk::writeFrame(to_, body)) fail("the server went away");
    }

    // The next frame; false when the server stopped.
    bool read(zelk::JsonValue& v) {
        std::string body, note;
        if (reader_->next(body, note) != zelk::FrameStatus::Body) return false;
        v = zelk::parseJson(body);
        return true;
    }

    // Reads frames until one passes the test.
    template <class Test>
    zelk::JsonValue until(Test test) {
        std::string body, note;
        for (;;) {
            if (reader_->next(body, note) != zelk::FrameStatus::Body) fail("the server stopped: " + note);
            zelk::JsonValue v = zelk::parseJson(body);
            if (test(v)) return v;
        }
    }

    zelk::JsonValue request(int64_t id, const std::string& method, const std::string& params) {
        send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method + R"(","params":)" +
             params + "}");
        return until([id](const zelk::JsonValue& v) { return v["id"].asInt(-1) == id && !v.has("method"); });
    }

    zelk::JsonValue diagnostics() {
        return until([](const zelk::JsonValue& v) {
            return v["method"].asString() == "textDocument/publishDiagnostics";
        });
    }

    // The server's peak resident memory so far, in MB (0 where /proc has none).
    double peakMb() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024;
        return 0;
    }

private:
    pid_t pid_ = 0;
    int to_ = -1;
    int from_ = -1;
    std::unique_ptr<zelk::FrameReader> reader_;
};

} // namespace lspbench
