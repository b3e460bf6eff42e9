// Language-server benchmark of many open documents: writes N modules that
// import each other and opens all of them in one burst through
// `dedez --lsp`, then times
//   open + hover: from the first didOpen to the answer of a hover in the
//                 first module (the server's first answer after the burst);
//   open + settled: to the answer of a `shutdown` sent after the hover,
//                 which comes once every document's list is out;
//   change:       a didChange of a module to its publication, for the middle
//                 module and for the one that every other reaches (the last
//                 of a chain or a ring, the first of a star);
// for three shapes of the imports:
//   chain: module i imports i+1 and i+2 where they exist; all compile;
//   ring:  module i imports i+1 and i+2 around a ring, so that every module
//          lies on an import cycle, which the loader refuses;
//   star:  every module but the first imports the first, and nothing
//          imports them: each is a program of its own.
// Aims at N = 200: open + hover under 2 s, a change under 200 ms.
// `lsp_open_bench [N...]` (default 10 20 40 80 160 200). Not run by ctest.
// For figures, use an optimised build:
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELK_TESTS=OFF
//   cmake --build build-bench --target lsp_open_bench && build-bench/bench/lsp_open_bench
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "lsp_client.h"

namespace {

using namespace lspbench;

struct Figures {
    double openHover = 0;
    double openSettled = 0;
    double changeMiddle = 0;
    double changeShared = 0;
    int errorLists = 0; // documents whose last list after the burst is not empty
    double peakMb = 0;  // the server's peak resident memory
};

Figures run(const std::string& dir, int n, Shape shape, int runs) {
    std::vector<std::string> uris, texts;
    for (int i = 0; i < n; ++i) {
        const std::string path = dir + "/" + moduleName(i) + ".zelk";
        texts.push_back(moduleText(i, n, shape));
        std::ofstream(path, std::ios::binary) << texts.back();
        uris.push_back("file://" + path);
    }
    Figures f;
    Server server(ZELK_DEDEZ_PATH);
    server.request(1, "initialize", "{}");
    const auto start = Clock::now();
    for (int i = 0; i < n; ++i) server.send(openMessage(uris[static_cast<size_t>(i)], texts[static_cast<size_t>(i)]));
    // On `fm000` in `+ m000.fm000(x)` of the last module in a star, else on
    // `fm001` in `+ m001.fm001(x)` of the first.
    const std::string hover = R"({"textDocument":{"uri":")" + uris[shape == Shape::Star ? uris.size() - 1 : 0] +
                              R"("},"position":{"line":11,"character":28}})";
    std::vector<std::string> last(static_cast<size_t>(n));
    std::vector<bool> published(static_cast<size_t>(n));
    auto note = [&](const zelk::JsonValue& v) {
        if (v["method"].asString() != "textDocument/publishDiagnostics") return;
        for (size_t i = 0; i < uris.size(); ++i)
            if (v["params"]["uri"].asString() == uris[i]) {
                published[i] = true;
                last[i] = v["params"]["diagnostics"].serialize();
            }
    };
    server.send(R"({"jsonrpc":"2.0","id":2,"method":"textDocument/hover","params":)" + hover + "}");
    zelk::JsonValue answer = server.until([&](const zelk::JsonValue& v) {
        note(v);
        return v["id"].asInt(-1) == 2;
    });
    f.openHover = ms(Clock::now() - start);
    // `shutdown` is answered once every list is out.
    server.send(R"({"jsonrpc":"2.0","id":3,"method":"shutdown"})");
    server.until([&](const zelk::JsonValue& v) {
        note(v);
        return v["id"].asInt(-1) == 3;
    });
    f.openSettled = ms(Clock::now() - start);
    for (size_t i = 0; i < last.size(); ++i) {
        if (!published[i]) fail(uris[i] + " got no diagnostics after its open");
        if (last[i] != "[]") ++f.errorLists;
    }
    const std::string shown = answer["result"]["contents"]["value"].asString();
    if (shape != Shape::Ring && shown.find(shape == Shape::Star ? "fm000" : "fm001") == std::string::npos)
        fail("the hover answered " + shown);

    auto change = [&](size_t i) {
        std::vector<double> t;
        for (int r = 0; r < runs; ++r) {
            const std::string edited = texts[i] + "// edit " + std::to_string(r) + "\n";
            const auto from = Clock::now();
            server.send(changeMessage(uris[i], edited));
            server.until([&](const zelk::JsonValue& v) {
                return v["method"].asString() == "textDocument/publishDiagnostics" &&
                       v["params"]["uri"].asString() == uris[i];
            });
            t.push_back(ms(Clock::now() - from));
        }
        return median(t);
    };
    f.changeMiddle = change(static_cast<size_t>(n / 2));
    f.changeShared = change(static_cast<size_t>(shape == Shape::Star ? 0 : n - 1));
    f.peakMb = server.peakMb();
    for (int i = 0; i < n; ++i) std::remove((dir + "/" + moduleName(i) + ".zelk").c_str());
    return f;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::max(3, std::atoi(argv[i])));
    if (sizes.empty()) sizes = {10, 20, 40, 80, 160, 200};
    std::signal(SIGPIPE, SIG_IGN);
    const std::string dir = "/tmp/zelk_lsp_open_bench_" + std::to_string(getpid());
    if (mkdir(dir.c_str(), 0700) != 0) fail("mkdir " + dir);
    std::printf("shape     N   open+hover ms   open+settled ms   change middle ms   change shared ms   lists with errors"
                "   peak MB\n");
    for (Shape shape : {Shape::Chain, Shape::Ring, Shape::Star})
        for (int n : sizes) {
            const Figures f = run(dir, n, shape, 5);
            std::printf("%-5s  %4d   %12.1f   %15.1f   %16.1f   %16.1f   %17d   %7.0f\n", shapeName(shape), n,
                        f.openHover, f.openSettled, f.changeMiddle, f.changeShared, f.errorLists, f.peakMb);
            std::fflush(stdout);
        }
    rmdir(dir.c_str());
    return 0;
}
