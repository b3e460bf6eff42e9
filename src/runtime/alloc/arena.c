/* Per-function arenas: zeroed bytes from chunks of at least 4096 bytes
 * chained from a slot the function owns, all freed at once. Chunks are
 * scanned by the collector, so allocations start on 8-byte boundaries. */
#include "../runtime.h"

#define ARENA_CHUNK 4096

static uint64_t arena_align(uint64_t n) { return (n + 7) & ~(uint64_t)7; }

ZELK_API void* zelk_arena_alloc(ArenaChunk** slot, uint64_t len) {
    if (!slot) return NULL;
    ArenaChunk* c = *slot;
    if (c) {
        uint64_t at = arena_align(c->used);
        if (at <= c->cap && c->cap - at >= len) {
            void* p = c->data + at;
            memset(p, 0, len);
            c->used = at + len;
            return p;
        }
    }
    uint64_t cap = len > ARENA_CHUNK ? len : ARENA_CHUNK;
    if (cap > SIZE_MAX - sizeof(ArenaChunk)) zelk_panic("arena: sem memoria");
    ArenaChunk* fresh = zelk_scanned_calloc(sizeof(ArenaChunk) + cap);
    if (!fresh) zelk_panic("arena: sem memoria");
    fresh->next = c;
    fresh->used = len;
    fresh->cap = cap;
    *slot = fresh;
    return fresh->data;
}

ZELK_API void zelk_arena_free_all(ArenaChunk* first) {
    while (first) {
        ArenaChunk* next = first->next;
        zelk_scanned_free(first);
        first = next;
    }
}

ZELK_API void zelk_arena_reset(ArenaChunk** slot) {
    if (!slot) return;
    zelk_arena_free_all(*slot);
    *slot = NULL;
}
