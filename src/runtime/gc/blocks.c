/* C-heap blocks scanned as roots: runtime records and Win64 malloc blocks
 * that may hold the only reference to a collected object. A dense array of
 * {address, size} with an address map for removal in constant time. */
#include "gc.h"

static void gc_blocks_add_locked(void* block, size_t size) {
    if (!block) return;
    GcMapEntry* e = gc_addrmap_find(&gc_block_map, (uintptr_t)block);
    if (e) {
        gc_blocks[e->index].size = size;
        return;
    }
    if (gc_block_count == gc_block_cap) {
        size_t cap = gc_block_cap ? gc_block_cap * 2 : 64;
        GcBlock* grown = realloc(gc_blocks, cap * sizeof *grown);
        if (!grown) zelk_panic("gc_blocks: sem memoria");
        gc_blocks = grown;
        gc_block_cap = cap;
    }
    gc_blocks[gc_block_count] = (GcBlock){(uintptr_t)block, size};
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
    gc_blocks_add_locked(block, size);
    gc_release();
}

static void zelk_blocks_remove(void* block) {
    if (!block) return;
    gc_acquire();
    gc_blocks_remove_locked((uintptr_t)block);
    gc_release();
}

static void* zelk_scanned_malloc(size_t size) {
    void* p = malloc(size ? size : 1);
    zelk_blocks_add(p, size);
    return p;
}

static void* zelk_scanned_calloc(size_t size) {
    void* p = calloc(1, size ? size : 1);
    zelk_blocks_add(p, size);
    return p;
}

static void* zelk_scanned_realloc(void* block, size_t size) {
    if (!block) return zelk_scanned_malloc(size);
    uintptr_t old = (uintptr_t)block;
    void* p = realloc(block, size ? size : 1);
    if (!p) return NULL;
    gc_acquire();
    gc_blocks_remove_locked(old);
    gc_blocks_add_locked(p, size);
    gc_release();
    return p;
}

static void zelk_scanned_free(void* block) {
    if (!block) return;
    zelk_blocks_remove(block);
    free(block);
}
