// Language server: the thread that runs the passes (analyses.h) while the
// message loop answers requests. It takes the newest snapshot, abandons a
// pass at the next run of the front end when a newer one comes, and tells
// waiters when every snapshot up to one generation has been settled.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "lsp/analyses.h"

namespace zelk {

class LspWorker {
public:
    // `moved` is called on the pass thread each time the view changes or a
    // pass ends.
    LspWorker(Settler& settler, std::function<void()> moved);
    ~LspWorker(); // stops at the next run of the front end and joins
    LspWorker(const LspWorker&) = delete;
    LspWorker& operator=(const LspWorker&) = delete;

    // Hands over a snapshot; one not yet taken is merged into it.
    void submit(Snapshot s);
    // Returns once a pass over generation `g` or a later one has finished.
    void waitSettled(uint64_t g);
    // Returns once `ready` holds (asked again each time the view changes),
    // or as waitSettled(g) would.
    void waitFor(const std::function<bool()>& ready, uint64_t g);
    // Whether a pass over generation `g` or a later one has finished.
    bool settled(uint64_t g);

private:
    void run();

    Settler& settler_;
    std::function<void()> moved_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable settled_;
    std::optional<Snapshot> queued_;
    std::atomic<uint64_t> newest_{0};
    std::atomic<bool> stopping_{false};
    uint64_t settledGeneration_ = 0;
    std::thread thread_;
};

} // namespace zelk
