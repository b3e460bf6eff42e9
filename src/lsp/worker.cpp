// Language server: the pass thread. A pass that fails for any reason still
// counts as finished, so that no waiter is left behind.
#include "lsp/worker.h"

#include <cstdio>
#include <exception>

namespace zelk {

// The thread starts last, once the callback is in place, so its first pass can already report
// changes. The callback takes lock_, so it must not be called by a thread that holds it.
LspWorker::LspWorker(Settler& settler, std::function<void()> moved) : settler_(settler), moved_(std::move(moved)) {
    // Taken before the notice, so that a waiter that found its condition
    // false is waiting by the time the change is told.
    settler_.viewChanged = [this] {
        { std::lock_guard<std::mutex> hold(lock_); }
        settled_.notify_all();
        if (moved_) moved_();
    };
    thread_ = std::thread([this] { run(); });
}

LspWorker::~LspWorker() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    settled_.notify_all();
    thread_.join();
    // Only after the join, when the pass thread can no longer call it; the callback captures
    // `this` and must not outlive the worker.
    settler_.viewChanged = nullptr;
}

void LspWorker::submit(Snapshot s) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        // There is one slot, so a snapshot still waiting is replaced and its lists are carried
        // over, older entries first: queued edits A and new edits B become A, B.
        if (queued_) {
            s.edited.insert(s.edited.begin(), queued_->edited.begin(), queued_->edited.end());
            s.wanted.insert(s.wanted.begin(), queued_->wanted.begin(), queued_->wanted.end());
            s.closedUris.insert(s.closedUris.begin(), queued_->closedUris.begin(), queued_->closedUris.end());
            s.closedFiles.insert(queued_->closedFiles.begin(), queued_->closedFiles.end());
        }
        newest_ = s.generation;
        queued_ = std::move(s);
    }
    wake_.notify_one();
}

void LspWorker::waitSettled(uint64_t g) {
    waitFor([] { return false; }, g);
}

bool LspWorker::settled(uint64_t g) {
    std::lock_guard<std::mutex> hold(lock_);
    return settledGeneration_ >= g;
}

// Also returns when the worker stops, so a return does not prove that g settled. `ready` runs with
// lock_ held and must not call back into this class.
void LspWorker::waitFor(const std::function<bool()>& ready, uint64_t g) {
    std::unique_lock<std::mutex> hold(lock_);
    settled_.wait(hold, [&] { return settledGeneration_ >= g || stopping_ || ready(); });
}

void LspWorker::run() {
    for (;;) {
        Snapshot s;
        {
            std::unique_lock<std::mutex> hold(lock_);
            wake_.wait(hold, [&] { return stopping_ || queued_.has_value(); });
            if (stopping_) return;
            s = std::move(*queued_);
            // A moved-from optional still holds a value; without the reset the loop would take it
            // again.
            queued_.reset();
        }
        bool finished = true;
        try {
            // The predicate turns true once the worker stops or a newer snapshot has been
            // submitted.
            finished = settler_.pass(s, true, [&] { return stopping_ || newest_ != s.generation; });
        } catch (const std::exception& e) {
            std::fprintf(stderr, "zelk-lsp: erro interno: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "zelk-lsp: erro interno: exceção desconhecida\n");
        }
        if (!finished) continue;
        {
            std::lock_guard<std::mutex> hold(lock_);
            // Settling a generation also releases waiters for earlier ones: 5 satisfies a wait for
            // 3.
            settledGeneration_ = std::max(settledGeneration_, s.generation);
        }
        settled_.notify_all();
        if (moved_) moved_();
    }
}

} // namespace zelk
