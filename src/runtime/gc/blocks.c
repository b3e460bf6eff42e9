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

static void* blocks_calloc(size_t size, bool cards, const char* what) {
    void* p = gc_c_heap_memory(NULL, size, true, what);
    if (!p) return NULL;
    gc_acquire();
    gc_blocks_add_locked(p, size, cards);
    gc_release();
    return p;
}

static void* zelk_scanned_malloc(size_t size) {
    void* p = gc_c_heap_memory(NULL, size, false, NULL);
    zelk_blocks_add(p, size);
    return p;
}

static void* zelk_scanned_calloc(size_t size) { return blocks_calloc(size, false, NULL); }

/* The new block is registered before the old one leaves, so a collection
 * in between sees the words in one of them. */
static void* blocks_realloc(void* block, size_t size, bool cards, const char* what) {
    if (!block) return blocks_calloc(size, cards, what);
    size_t old = malloc_usable_size(block);
    void* p = gc_c_heap_memory(NULL, size, false, what);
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

static void* zelk_scanned_realloc(void* block, size_t size) { return blocks_realloc(block, size, false, NULL); }

static void zelk_scanned_free(void* block) {
    if (!block) return;
    zelk_blocks_remove(block);
    free(block);
}

static void* zelk_buffer_calloc(size_t size, const char* what) { return blocks_calloc(size, true, what); }

static void* zelk_buffer_realloc(void* block, size_t size, const char* what) {
    return blocks_realloc(block, size, true, what);
}
