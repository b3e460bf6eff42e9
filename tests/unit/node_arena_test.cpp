// Node arenas: blocks from the current scope's chunk, threads sharing one
// arena, chunks reused after the arena dies, and whole compilations whose
// trees live in (or, sanitized, beside) the arena with the same dumps.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "hir/hir.h"
#include "support/node_arena.h"
#include "semantic_util.h"

namespace zelk {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPlainNodes = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kPlainNodes = true;
#else
constexpr bool kPlainNodes = false;
#endif
#else
constexpr bool kPlainNodes = false;
#endif

TEST(NodeArena, BlocksComeFromTheScopesChunk) {
    NodeArena arena;
    std::vector<char*> blocks;
    {
        ArenaScope scope(arena);
        for (size_t n : {1, 8, 13, 200, 24})
            blocks.push_back(static_cast<char*>(scope.alloc(n)));
    }
    for (char* b : blocks) {
        EXPECT_TRUE(inNodeArena(b));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 8, 0u);
    }
    // Consecutive, each rounded up to 8 bytes.
    EXPECT_EQ(blocks[1] - blocks[0], 8);
    EXPECT_EQ(blocks[2] - blocks[1], 8);
    EXPECT_EQ(blocks[3] - blocks[2], 16);
    EXPECT_EQ(blocks[4] - blocks[3], 200);
    EXPECT_EQ(arena.chunkCount(), 1u);
}

TEST(NodeArena, LargeBlocksAndOverflowGoToFreshStorage) {
    NodeArena arena;
    ArenaScope scope(arena);
    void* large = scope.alloc(NodeArena::ChunkBytes);
    EXPECT_FALSE(inNodeArena(large));
    nodeFree(large, NodeArena::ChunkBytes); // a heap block: really freed
    // Filling past one chunk takes a second; nothing overlaps.
    std::set<char*> seen;
    for (size_t i = 0; i < NodeArena::ChunkBytes / 4096 + 8; ++i) {
        char* b = static_cast<char*>(scope.alloc(4096));
        std::memset(b, 0x5a, 4096);
        EXPECT_TRUE(seen.insert(b).second);
    }
    EXPECT_EQ(arena.chunkCount(), 2u);
}

TEST(NodeArena, InnerScopeLeavesItsRestToTheNext) {
    NodeArena arena;
    char* inner = nullptr;
    char* next = nullptr;
    {
        ArenaScope outer(arena);
        {
            ArenaScope in(arena);
            inner = static_cast<char*>(in.alloc(64));
        }
        ArenaScope again(arena);
        next = static_cast<char*>(again.alloc(64));
    }
    EXPECT_EQ(next - inner, 64);
    EXPECT_EQ(arena.chunkCount(), 1u);
}

// Threads share one arena: each draws from its own chunk, no block is
// handed out twice.
TEST(NodeArena, ThreadsShareOneArena) {
    NodeArena arena;
    constexpr int Threads = 4, Blocks = 20000;
    std::vector<std::vector<uint64_t*>> got(Threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; ++t)
        workers.emplace_back([&, t] {
            ArenaScope scope(arena);
            for (int i = 0; i < Blocks; ++i) {
                auto* b = static_cast<uint64_t*>(scope.alloc(48));
                b[0] = static_cast<uint64_t>(t) << 32 | static_cast<uint64_t>(i);
                got[t].push_back(b);
            }
        });
    for (std::thread& w : workers) w.join();
    for (int t = 0; t < Threads; ++t)
        for (int i = 0; i < Blocks; ++i)
            ASSERT_EQ(got[t][i][0], static_cast<uint64_t>(t) << 32 | static_cast<uint64_t>(i));
}

// A dead arena's chunks serve the next compilation.
TEST(NodeArena, ChunksAreReusedAfterTheArenaDies) {
    char* first = nullptr;
    {
        NodeArena arena;
        ArenaScope scope(arena);
        first = static_cast<char*>(scope.alloc(16));
    }
    NodeArena arena;
    ArenaScope scope(arena);
    char* again = static_cast<char*>(scope.alloc(16));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(again) & ~(NodeArena::ChunkBytes - 1),
              reinterpret_cast<uintptr_t>(first) & ~(NodeArena::ChunkBytes - 1));
}

// Trimmed chunks give their pages back yet stay usable by the next arena.
TEST(NodeArena, TrimmedChunksStayUsable) {
    char* first = nullptr;
    {
        NodeArena arena;
        ArenaScope scope(arena);
        first = static_cast<char*>(scope.alloc(64));
        std::memset(first, 0xab, 64);
    }
    trimNodeArenas();
    NodeArena arena;
    ArenaScope scope(arena);
    char* again = static_cast<char*>(scope.alloc(64));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(again) & ~(NodeArena::ChunkBytes - 1),
              reinterpret_cast<uintptr_t>(first) & ~(NodeArena::ChunkBytes - 1));
    std::memset(again, 0x5a, 64);
    EXPECT_EQ(again[63], 0x5a);
}

// A whole program parsed and analysed in an arena: nodes live there unless
// sanitized, the dump is the same as on the heap, and freeing the trees
// before the arena runs every destructor.
TEST(NodeArena, CompilationTreesLiveInTheArena) {
    const std::string src = "enum Msg { Quit, Move(int dx, int dy), Say(string text) }\n"
                            "class P { int x; P(int x) { this.x = x; } int get() { return x; } }\n"
                            "string handle(Msg m) {\n"
                            "    return match (m) { Msg.Quit => \"quit\", Move(dx, dy) => \"move \" + (dx + dy),\n"
                            "                       Say(t) => \"say \" + t, };\n"
                            "}\n"
                            "void Main() { P p = new P(3); println(handle(Msg.Move(p.get(), 2))); }\n";
    const test::Analysed heap = test::analyseSource(src);
    ASSERT_EQ(heap.error, "");
    auto arena = std::make_unique<NodeArena>();
    test::Analysed inArena;
    {
        ArenaScope scope(*arena);
        inArena = test::analyseSource(src);
    }
    ASSERT_EQ(inArena.error, "");
    EXPECT_EQ(hirToString(inArena.sem->hir), hirToString(heap.sem->hir));
    const Decl* first = inArena.program->decls.front().get();
    EXPECT_EQ(inNodeArena(first), !kPlainNodes);
    EXPECT_FALSE(inNodeArena(heap.program->decls.front().get()));
    inArena.sem.reset();
    inArena.program.reset();
    arena.reset();
}

} // namespace
} // namespace zelk
