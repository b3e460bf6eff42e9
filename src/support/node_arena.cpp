// Node arenas: one reservation of address space holds every arena's 2 MB
// chunks, so whether a node came from an arena is two comparisons, and a
// dead arena's chunks go back to one free list shared by the process.
#include "support/node_arena.h"

#include <sys/mman.h>

#include <atomic>
#include <cassert>
#include <cstdint>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define ZELK_PLAIN_NODES 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELK_PLAIN_NODES 1
#endif
#endif

namespace zelk {

namespace {

constexpr size_t Chunk = NodeArena::ChunkBytes;
// Larger blocks come from the heap: a chunk holds many nodes, never one.
constexpr size_t LargestArenaBlock = Chunk / 8;

thread_local ArenaScope* current = nullptr;

// The reserved range. `base` is published last, so a reader that sees it
// also sees `size`; zero until the first chunk is asked for.
std::atomic<uintptr_t> regionBase{0};
std::atomic<size_t> regionSize{0};

std::mutex regionLock;
bool regionTried = false;       // under regionLock
size_t regionUsed = 0;          // bytes handed out at least once
std::vector<char*>* freeChunks; // chunks of dead arenas

// Address space only (no memory is committed until a chunk is made
// writable); smaller where the address space is limited.
void reserveRegion() {
    for (size_t size = size_t(256) << 30; size >= (size_t(1) << 30); size /= 2) {
        void* p = mmap(nullptr, size + Chunk, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) continue;
        const uintptr_t base = (reinterpret_cast<uintptr_t>(p) + Chunk - 1) & ~(Chunk - 1);
        regionSize.store(size, std::memory_order_relaxed);
        regionBase.store(base, std::memory_order_release);
        return;
    }
}

// A writable chunk, or null when the region is used up or absent.
char* grantChunk() {
    std::lock_guard<std::mutex> hold(regionLock);
    if (!freeChunks) freeChunks = new std::vector<char*>();
    if (!freeChunks->empty()) {
        char* c = freeChunks->back();
        freeChunks->pop_back();
        return c;
    }
    if (!regionTried) {
        regionTried = true;
        reserveRegion();
    }
    const uintptr_t base = regionBase.load(std::memory_order_relaxed);
    if (!base || regionUsed + Chunk > regionSize.load(std::memory_order_relaxed)) return nullptr;
    char* c = reinterpret_cast<char*>(base + regionUsed);
    if (mprotect(c, Chunk, PROT_READ | PROT_WRITE) != 0) return nullptr;
    regionUsed += Chunk;
    madvise(c, Chunk, MADV_HUGEPAGE);
    return c;
}

// Free chunks beyond this many give their pages back to the system; the
// rest stay resident for the next compilation of the process (a project
// build's next source, the language server's next analysis), which would
// otherwise fault the same pages in again.
constexpr size_t HotChunks = 64;

void returnChunks(const std::vector<char*>& chunks) {
    std::vector<char*> cold;
    {
        std::lock_guard<std::mutex> hold(regionLock);
        for (char* c : chunks) {
            if (freeChunks->size() >= HotChunks) cold.push_back(c);
            freeChunks->push_back(c);
        }
    }
    for (char* c : cold) madvise(c, Chunk, MADV_DONTNEED);
}

} // namespace

void trimNodeArenas() noexcept {
    std::lock_guard<std::mutex> hold(regionLock);
    if (!freeChunks) return;
    for (char* c : *freeChunks) madvise(c, Chunk, MADV_DONTNEED);
}

NodeArena::~NodeArena() {
    if (!chunks_.empty()) returnChunks(chunks_);
}

size_t NodeArena::chunkCount() {
    std::lock_guard<std::mutex> hold(lock_);
    return chunks_.size();
}

bool NodeArena::take(size_t need, char*& cur, char*& end) {
    std::lock_guard<std::mutex> hold(lock_);
    if (static_cast<size_t>(spareEnd_ - spareCur_) >= need) {
        cur = spareCur_;
        end = spareEnd_;
        spareCur_ = spareEnd_ = nullptr;
        return true;
    }
    char* c = grantChunk();
    if (!c) return false;
    chunks_.push_back(c);
    cur = c;
    end = c + Chunk;
    return true;
}

void NodeArena::giveBack(char* cur, char* end) {
    std::lock_guard<std::mutex> hold(lock_);
    if (end - cur > spareEnd_ - spareCur_) {
        spareCur_ = cur;
        spareEnd_ = end;
    }
}

ArenaScope::ArenaScope(NodeArena& arena) : arena_(arena), prev_(current) { current = this; }

ArenaScope::~ArenaScope() {
    assert(current == this);
    if (cur_ != end_) arena_.giveBack(cur_, end_);
    current = prev_;
}

void* ArenaScope::alloc(size_t bytes) {
    bytes = (bytes + 7) & ~size_t(7);
    if (static_cast<size_t>(end_ - cur_) >= bytes) {
        void* p = cur_;
        cur_ += bytes;
        return p;
    }
    return refill(bytes);
}

// The rest of the current chunk (less than `bytes`) is left unused.
void* ArenaScope::refill(size_t bytes) {
    if (bytes > LargestArenaBlock || !arena_.take(bytes, cur_, end_)) return ::operator new(bytes);
    void* p = cur_;
    cur_ += bytes;
    return p;
}

void* nodeAlloc(size_t bytes) {
#ifndef ZELK_PLAIN_NODES
    if (ArenaScope* s = current) return s->alloc(bytes);
#endif
    return ::operator new(bytes);
}

void nodeFree(void* p, size_t bytes) noexcept {
    if (!inNodeArena(p)) ::operator delete(p, bytes);
}

bool inNodeArena(const void* p) noexcept {
    const uintptr_t base = regionBase.load(std::memory_order_acquire);
    return base && reinterpret_cast<uintptr_t>(p) - base < regionSize.load(std::memory_order_relaxed);
}

void adviseHugePages(void* p, size_t bytes) noexcept {
    const uintptr_t from = (reinterpret_cast<uintptr_t>(p) + Chunk - 1) & ~(Chunk - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(Chunk - 1);
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

} // namespace zelk
