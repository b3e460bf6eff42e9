/* C-heap blocks scanned as roots: runtime records and Win64 malloc blocks
 * that may hold the only reference to a collected object. A dense array of
 * {address, size, flags} with an address map for removal in constant time.
 * Buffers (list slots, map arrays) are read through their dirty cards by
 * minor collections; every other block is read whole. */
#include "gc.h"

static void gc_blocks_add_locked(void* block, size_t size, bool cards) {
    if (!block) return;
    GcMapEntry* e = gc_addrmap_find(&gc_block_map, (uintptr_t)block);
    if (e) {
        gc_blocks[e->index] = (GcBlock){(uintptr_t)block, size, cards, 1};
        return;
    }
    if (gc_block_count == gc_block_cap)
        gc_blocks = gc_grow_table(gc_blocks, &gc_block_cap, gc_block_count + 1, sizeof *gc_blocks, "gc_blocks");
    gc_blocks[gc_block_count] = (GcBlock){(uintptr_t)block, size, cards, 1};
    gc_addrmap_insert(&gc_block_map, (uintptr_t)block, gc_block_count, 0);
    gc_block_count++;
}

static void gc_blocks_remove_locked(uintptr_t block) {
    GcMapEntry* e = gc_addrmap_find(&gc_block_map, block);
    if (!e) return;
    size_t i = e->index, last = --gc_block_count;
    gc_addrmap_remove(&gc_block_map, block);
    if (i >= last) return;
    gc_blocks[i] = gc_blocks[last];
    GcMapEntry* moved = gc_addrmap_find(&gc_block_map, gc_blocks[i].addr);
    if (moved) moved->index = i;
}

static void zelk_blocks_add(void* block, size_t size) {
    if (!block) return;
    gc_acquire();
    gc_blocks_add_locked(block, size, false);
    gc_release();
}

static void zelk_blocks_remove(void* block) {
    if (!block) return;
    gc_acquire();
    gc_blocks_remove_locked((uintptr_t)block);
    gc_release();
}

/* The C heap's memory for a scanned block: under an address-space limit
 * the collector's heap gives back room, and a collection runs, before it
 * is refused. */
static void* blocks_memory(size_t size, bool zeroed) {
    void* p;
    for (int attempt = 0; !(p = zeroed ? calloc(1, size ? size : 1) : malloc(size ? size : 1)); attempt++)
        if (!gc_c_heap_room(attempt)) return NULL;
    return p;
}

static void* blocks_calloc(size_t size, bool cards) {
    void* p = blocks_memory(size, true);
    if (!p) return NULL;
    gc_acquire();
    gc_blocks_add_locked(p, size, cards);
    gc_release();
    return p;
}

static void* zelk_scanned_malloc(size_t size) {
    void* p = blocks_memory(size, false);
    zelk_blocks_add(p, size);
    return p;
}

static void* zelk_scanned_calloc(size_t size) { return blocks_calloc(size, false); }

/* The new block is registered before the old one leaves, so a collection
 * in between sees the words in one of them. */
static void* blocks_realloc(void* block, size_t size, bool cards) {
    if (!block) return blocks_calloc(size, cards);
    size_t old = malloc_usable_size(block);
    void* p = blocks_memory(size, false);
    if (!p) return NULL;
    memcpy(p, block, old < size ? old : size);
    if (size > old) memset((char*)p + old, 0, size - old);
    gc_acquire();
    gc_blocks_add_locked(p, size, cards);
    gc_blocks_remove_locked((uintptr_t)block);
    gc_release();
    free(block);
    return p;
}

static void* zelk_scanned_realloc(void* block, size_t size) { return blocks_realloc(block, size, false); }

static void zelk_scanned_free(void* block) {
    if (!block) return;
    zelk_blocks_remove(block);
    free(block);
}

static void* zelk_buffer_calloc(size_t size) { return blocks_calloc(size, true); }

static void* zelk_buffer_realloc(void* block, size_t size) { return blocks_realloc(block, size, true); }
