// Language-server benchmark of typing into many open documents: a chain of
// N modules (each imports the next two), B of them broken (half by a name
// they do not declare, half by a syntax error), all open and settled; then
// a storm of edits at R a second for S seconds, each mending a broken
// module or breaking a sound one, with a hover or a completion in the
// edited module after every second edit. Times
//   hover, completion: each request to its answer (aims: median 100 ms,
//                      worst 300 ms);
//   edited file:       each edit to the first list of its module that shows
//                      what the edit made of it (aim: 200 ms);
//   settled:           the last edit to the answer of a `shutdown` sent
//                      after it, which comes once every list is out
//                      (aim: 2 s);
// beside the peer, `dedez --dump-hir` of the whole chain unbroken, as one
// process, and the server's peak resident memory.
// `lsp_storm_bench [N B S R F] [--dedez PATH]` (default 200 30 10 20 0): F
// more functions in each module make each analysis heavier. Not run by
// ctest. For figures, use an optimised build:
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELK_TESTS=OFF
//   cmake --build build-bench --target lsp_storm_bench && build-bench/bench/lsp_storm_bench
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lsp_client.h"

namespace {

using namespace lspbench;

// Every frame the server sends, with the time it came.
class Inbox {
public:
    explicit Inbox(Server& server) : reader_([this, &server] {
        zelk::JsonValue v;
        while (server.read(v)) {
            std::lock_guard<std::mutex> hold(lock_);
            frames_.push_back({Clock::now(), std::move(v)});
        }
    }) {}
    ~Inbox() { reader_.join(); }

    struct Frame {
        Clock::time_point at;
        zelk::JsonValue body;
    };

    std::vector<Frame> frames() {
        std::lock_guard<std::mutex> hold(lock_);
        return frames_;
    }

    // Waits for the answer to request `id`; its time.
    Clock::time_point answer(int64_t id) {
        for (size_t seen = 0;;) {
            {
                std::lock_guard<std::mutex> hold(lock_);
                for (; seen < frames_.size(); ++seen)
                    if (frames_[seen].body["id"].asInt(-1) == id && !frames_[seen].body.has("method"))
                        return frames_[seen].at;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

private:
    std::mutex lock_;
    std::vector<Frame> frames_;
    std::thread reader_;
};

struct Edit {
    Clock::time_point at;
    size_t module;
    Flaw flaw;
};

struct Request {
    Clock::time_point at;
    int64_t id;
    bool hover;
};

bool shows(const std::string& list, Flaw flaw) {
    const bool syntax = list.find("syntax error") != std::string::npos;
    const bool unknown = list.find("'nope'") != std::string::npos;
    return flaw == Flaw::Syntax ? syntax : flaw == Flaw::UnknownName ? unknown && !syntax : !syntax && !unknown;
}

void printTimes(const char* what, std::vector<double> t, const char* aim) {
    if (t.empty()) {
        std::printf("%-34s none\n", what);
        return;
    }
    std::sort(t.begin(), t.end());
    std::printf("%-34s median %8.1f ms   90%% %8.1f ms   worst %8.1f ms   (%zu; aim %s)\n", what, median(t),
                t[t.size() * 9 / 10], t.back(), t.size(), aim);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<int> numbers;
    std::string dedez = ZELK_DEDEZ_PATH;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--dedez" && i + 1 < argc) dedez = argv[++i];
        else numbers.push_back(std::max(0, std::atoi(argv[i])));
    }
    const int n = numbers.size() > 0 ? std::max(3, numbers[0]) : 200;
    const int broken = numbers.size() > 1 ? std::min(numbers[1], n - 1) : 30;
    const int seconds = numbers.size() > 2 ? std::max(1, numbers[2]) : 10;
    const int rate = numbers.size() > 3 ? std::max(1, numbers[3]) : 20;
    const int bulk = numbers.size() > 4 ? numbers[4] : 0;
    std::signal(SIGPIPE, SIG_IGN);
    const std::string dir = "/tmp/zelk_lsp_storm_bench_" + std::to_string(getpid());
    if (mkdir(dir.c_str(), 0700) != 0) fail("mkdir " + dir);
    std::vector<std::string> paths, uris;
    for (int i = 0; i < n; ++i) {
        paths.push_back(dir + "/" + moduleName(i) + ".zelk");
        uris.push_back("file://" + paths.back());
        std::ofstream(paths.back(), std::ios::binary) << moduleText(i, n, Shape::Chain, Flaw::None, bulk);
    }
    timeProcess({dedez, "--dump-hir", paths[0]}); // warm the file cache
    std::vector<double> peerRuns;
    for (int r = 0; r < 5; ++r) peerRuns.push_back(timeProcess({dedez, "--dump-hir", paths[0]}));
    const double peer = median(peerRuns);

    std::mt19937 random(79);
    std::vector<Flaw> flaw(static_cast<size_t>(n), Flaw::None);
    std::vector<size_t> order(static_cast<size_t>(n));
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), random);
    for (int k = 0; k < broken; ++k) flaw[order[static_cast<size_t>(k)]] = k % 2 ? Flaw::Syntax : Flaw::UnknownName;

    Server server(dedez);
    Inbox inbox(server);
    const auto start = Clock::now();
    server.send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})");
    for (int i = 0; i < n; ++i)
        server.send(openMessage(uris[static_cast<size_t>(i)],
                                moduleText(i, n, Shape::Chain, flaw[static_cast<size_t>(i)], bulk)));
    server.send(R"({"jsonrpc":"2.0","id":2,"method":"shutdown"})");
    const double opened = ms(inbox.answer(2) - start);

    std::vector<Edit> edits;
    std::vector<Request> requests;
    const auto interval = std::chrono::microseconds(1000000 / rate);
    const auto stormStart = Clock::now();
    int64_t nextId = 100;
    for (int e = 0; e < seconds * rate; ++e) {
        std::this_thread::sleep_until(stormStart + interval * e);
        // Mend a broken module and break a sound one in turn.
        const bool mend = e % 2 == 0;
        size_t k;
        do k = random() % static_cast<size_t>(n);
        while ((flaw[k] != Flaw::None) != mend);
        flaw[k] = mend ? Flaw::None : random() % 2 ? Flaw::Syntax : Flaw::UnknownName;
        server.send(changeMessage(uris[k], moduleText(static_cast<int>(k), n, Shape::Chain, flaw[k], bulk)));
        edits.push_back({Clock::now(), k, flaw[k]});
        if (e % 2 == 1) {
            const bool hover = e % 4 == 1;
            // On the function's name (line 9), or in its body (line 11).
            const std::string at = R"({"textDocument":{"uri":")" + uris[k] + R"("},"position":{"line":)" +
                                   (hover ? "9,\"character\":6" : "11,\"character\":8") + "}}";
            const int64_t id = nextId++;
            server.send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" +
                        (hover ? "textDocument/hover" : "textDocument/completion") + R"(","params":)" + at + "}");
            requests.push_back({Clock::now(), id, hover});
        }
    }
    const auto lastEdit = edits.back().at;
    server.send(R"({"jsonrpc":"2.0","id":3,"method":"shutdown"})");
    const double settled = ms(inbox.answer(3) - lastEdit);
    const double peakMb = server.peakMb();
    server.send(R"({"jsonrpc":"2.0","method":"exit"})"); // the inbox's reader ends with the server

    const std::vector<Inbox::Frame> frames = inbox.frames();
    std::vector<double> hovers, completions, listed;
    for (const Request& r : requests)
        for (const Inbox::Frame& f : frames)
            if (f.body["id"].asInt(-1) == r.id && !f.body.has("method")) {
                (r.hover ? hovers : completions).push_back(ms(f.at - r.at));
                break;
            }
    size_t superseded = 0, neverShown = 0;
    for (size_t e = 0; e < edits.size(); ++e) {
        const Edit& edit = edits[e];
        Clock::time_point until = Clock::time_point::max(); // the module's next edit
        for (size_t later = e + 1; later < edits.size(); ++later)
            if (edits[later].module == edit.module) {
                until = edits[later].at;
                break;
            }
        bool found = false;
        for (const Inbox::Frame& f : frames) {
            if (f.at < edit.at || f.body["params"]["uri"].asString() != uris[edit.module]) continue;
            if (f.at >= until) break;
            if (!shows(f.body["params"]["diagnostics"].serialize(), edit.flaw)) continue;
            listed.push_back(ms(f.at - edit.at));
            found = true;
            break;
        }
        if (!found && until == Clock::time_point::max()) ++neverShown;
        else if (!found) ++superseded;
    }
    std::printf("chain of %d modules (%d more functions each), %d broken; %d s of edits at %d a second; open and "
                "settled in %.0f ms\n",
                n, bulk, broken, seconds, rate, opened);
    std::printf("peer: dedez --dump-hir of the whole chain  %8.1f ms\n", peer);
    printTimes("hover", hovers, "median 100 ms, worst 300 ms");
    printTimes("completion", completions, "median 100 ms, worst 300 ms");
    printTimes("edited file's list", listed, "200 ms");
    std::printf("%-34s %zu edits changed again before their list came; %zu never shown\n", "", superseded,
                neverShown);
    std::printf("%-34s %8.1f ms  %.1fx the peer (aim 2 s)\n", "settled after the last edit", settled, settled / peer);
    std::printf("%-34s %8.0f MB\n", "peak resident memory", peakMb);
    for (const std::string& p : paths) std::remove(p.c_str());
    rmdir(dir.c_str());
    return 0;
}
