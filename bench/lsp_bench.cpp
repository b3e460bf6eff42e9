// Language-server benchmark: on one generated 10,000-line document (the
// front-end benchmark's program, through its `--write`), times in one run
//   the peer, `dedez --dump-hir doc.zelk` to /dev/null, as a whole process;
//   the didChange -> publishDiagnostics round trip through `dedez --lsp`;
//   the completion and hover round trips, which re-analyse nothing;
// and prints each median with its ratio to the peer's (aims: at most 1.2x
// for didChange, 0.25x for completion and hover). Not run by ctest. For
// figures, use an optimised build:
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELK_TESTS=OFF
//   cmake --build build-bench --target lsp_bench && build-bench/bench/lsp_bench [runs]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lsp_client.h"

namespace {

using namespace lspbench;

int64_t lineOf(const std::string& text, const std::string& needle) {
    size_t at = text.find(needle);
    if (at == std::string::npos) fail("no '" + needle + "' in the document");
    return std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n');
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    std::signal(SIGPIPE, SIG_IGN);
    const std::string dir = "/tmp/zelk_lsp_bench_" + std::to_string(getpid());
    if (mkdir(dir.c_str(), 0700) != 0) fail("mkdir " + dir);
    const std::string doc = dir + "/doc.zelk";
    timeProcess({ZELK_FRONTEND_BENCH_PATH, "--write", doc, "10000"});
    std::stringstream ss;
    ss << std::ifstream(doc, std::ios::binary).rdbuf();
    const std::string text = ss.str();
    const int64_t lines = std::count(text.begin(), text.end(), '\n');
    const std::string uri = "file://" + doc;

    std::vector<double> peer, change, completion, hover;
    timeProcess({ZELK_DEDEZ_PATH, "--dump-hir", doc}); // warm the file cache
    for (int i = 0; i < runs; ++i) peer.push_back(timeProcess({ZELK_DEDEZ_PATH, "--dump-hir", doc}));
    {
        Server server(ZELK_DEDEZ_PATH);
        server.request(1, "initialize", "{}");
        server.send(R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":")" + uri +
                    R"(","text":)" + zelk::JsonValue::makeString(text).serialize() + "}}}");
        if (server.diagnostics()["params"]["diagnostics"].size() != 0) fail("the document does not compile");
        for (int i = 0; i < runs; ++i) {
            // A different text each time: a comment line that grows.
            const std::string edited = text + "// edit " + std::to_string(i) + "\n";
            const std::string body = R"({"jsonrpc":"2.0","method":"textDocument/didChange","params":{"textDocument":{"uri":")" +
                                     uri + R"("},"contentChanges":[{"text":)" +
                                     zelk::JsonValue::makeString(edited).serialize() + "}]}}";
            const auto start = Clock::now();
            server.send(body);
            zelk::JsonValue d = server.diagnostics();
            change.push_back(ms(Clock::now() - start));
            if (d["params"]["diagnostics"].size() != 0) fail("the edited document does not compile");
        }
        const std::string at = R"({"textDocument":{"uri":")" + uri + R"("},"position":{"line":)";
        const std::string completionParams = at + "5000,\"character\":4}}";
        const std::string hoverParams = at + std::to_string(lineOf(text, "class Acc100 {")) + ",\"character\":8}}";
        size_t items = 0;
        for (int i = 0; i < runs; ++i) {
            const auto start = Clock::now();
            zelk::JsonValue r = server.request(100 + i, "textDocument/completion", completionParams);
            completion.push_back(ms(Clock::now() - start));
            items = r["result"]["items"].size();
        }
        std::string shown;
        for (int i = 0; i < runs; ++i) {
            const auto start = Clock::now();
            zelk::JsonValue r = server.request(200 + i, "textDocument/hover", hoverParams);
            hover.push_back(ms(Clock::now() - start));
            shown = r["result"]["contents"]["value"].asString();
        }
        if (items < 1000 || shown.find("Acc100") == std::string::npos) fail("completion or hover answered nothing");
        std::printf("%lld lines, %d runs each; completion lists %zu items\n", static_cast<long long>(lines), runs,
                    items);
    }
    const double p = median(peer);
    std::printf("peer: dedez --dump-hir                  %8.2f ms\n", p);
    std::printf("didChange -> publishDiagnostics         %8.2f ms  %.2fx the peer (aim <= 1.2x)\n", median(change),
                median(change) / p);
    std::printf("completion round trip                   %8.2f ms  %.2fx the peer (aim <= 0.25x)\n",
                median(completion), median(completion) / p);
    std::printf("hover round trip                        %8.2f ms  %.2fx the peer (aim <= 0.25x)\n", median(hover),
                median(hover) / p);
    std::remove(doc.c_str());
    rmdir(dir.c_str());
    return 0;
}
