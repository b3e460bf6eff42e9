// Per-compilation storage for syntax-tree and HIR nodes: bump allocation
// from 2 MB chunks (huge pages where the kernel gives them), returned all at
// once when the compilation's arena dies. Nodes keep their shape: unique_ptr
// children, destructors that run (so strings and vectors inside are freed);
// only the node's own bytes come from the chunk, and freeing one is a no-op.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

namespace zelk {

// The chunks of one compilation. It must outlive every node made while it
// was current; several threads may draw from it at once.
class NodeArena {
public:
    NodeArena() = default;
    NodeArena(const NodeArena&) = delete;
    NodeArena& operator=(const NodeArena&) = delete;
    ~NodeArena();

    // Chunks taken so far (for tests and figures).
    size_t chunkCount();

    static constexpr size_t ChunkBytes = size_t(2) << 20;

private:
    friend class ArenaScope;
    // A free range of at least `need` bytes, from a fresh chunk or one a
    // scope left half used; false when no chunk is left.
    bool take(size_t need, char*& cur, char*& end);
    // Hands back the unused end of a chunk for the next scope.
    void giveBack(char* cur, char* end);

    std::mutex lock_;
    std::vector<char*> chunks_;
    char* spareCur_ = nullptr;
    char* spareEnd_ = nullptr;
};

// Makes `arena` the current one of this thread while it lives; scopes nest.
// Each thread draws from its own chunk, so threads can share one arena.
class ArenaScope {
public:
    explicit ArenaScope(NodeArena& arena);
    ArenaScope(const ArenaScope&) = delete;
    ArenaScope& operator=(const ArenaScope&) = delete;
    ~ArenaScope();

    // `bytes` from this scope's chunk, 8-aligned; from the heap when the
    // block is large or no chunk is left.
    void* alloc(size_t bytes);

private:
    void* refill(size_t bytes);

    NodeArena& arena_;
    ArenaScope* prev_;
    char* cur_ = nullptr;
    char* end_ = nullptr;
};

// The storage of a node: from the thread's current arena, else the heap.
// Sanitized builds always use the heap so every node stays visible to it.
void* nodeAlloc(size_t bytes);
void nodeFree(void* p, size_t bytes) noexcept;
// Gives the pages of every dead arena's chunk back to the system (the
// chunks stay reusable): room for the heap after running out of memory.
void trimNodeArenas() noexcept;

// Whether `p` lies in some arena's chunk.
bool inNodeArena(const void* p) noexcept;

// Asks for huge pages over the whole 2 MB pages inside a large buffer
// (fewer faults and TLB misses); nothing for a small one.
void adviseHugePages(void* p, size_t bytes) noexcept;

// Base of the node roots: their storage comes from nodeAlloc.
struct ArenaAllocated {
    static void* operator new(size_t bytes) { return nodeAlloc(bytes); }
    static void operator delete(void* p, size_t bytes) noexcept { nodeFree(p, bytes); }
};

} // namespace zelk
