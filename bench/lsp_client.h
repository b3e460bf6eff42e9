// The benchmarks' side of `dedez --lsp`: the server on two pipes, spoken to
// through the shared frame code, and the small helpers the language-server
// benchmarks share (timing, medians, failing loudly).
#pragma once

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
        send(R"({"jsonrpc":"2.0","method":"exit"})");
        close(to_);
        int status = 0;
        waitpid(pid_, &status, 0);
        close(from_);
    }

    void send(const std::string& body) {
        if (!zelk::writeFrame(to_, body)) fail("the server went away");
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
