/* Roots: each thread's root stack (single roots and frame slots, pushed and
 * popped by the thread itself without the lock) and the process-wide
 * permanent roots (global string slots, under the lock). */
#include "gc.h"

/* A root stack starts in the context's record (rootsFirst): each task stack
 * has one, and a crowd of waiting tasks holds few slots each. One that
 * outgrows it moves to the C heap. */
static void gc_roots_reserve(ZelkThread* t, size_t extra, const char* oomText) {
    size_t need = t->rootCount + extra;
    if (!t->roots) {
        t->roots = t->rootsFirst;
        /* The thread's code reads rootCap: set once the array is there. */
        t->rootCap = sizeof t->rootsFirst / sizeof *t->rootsFirst;
    }
    if (need <= t->rootCap) return;
    if (t->roots != t->rootsFirst) {
        gc_grow_ptrs_room(&t->roots, &t->rootCap, need, oomText, GC_ROOM_COLLECT);
        return;
    }
    void** grown = NULL;
    size_t cap = t->rootCap;
    gc_grow_ptrs_room(&grown, &cap, need, oomText, GC_ROOM_COLLECT);
    memcpy(grown, t->rootsFirst, t->rootCount * sizeof *grown);
    t->roots = grown;
    t->rootCap = cap;
}

/* A context's root stack goes with it. */
static void gc_roots_free(ZelkThread* t) {
    if (t->roots != t->rootsFirst) free(t->roots);
    t->roots = NULL;
    t->rootCount = t->rootCap = 0;
}

static void gc_roots_remove_first(ZelkThread* t, void* addr) {
    for (size_t i = 0; i < t->rootCount; i++) {
        if (t->roots[i] == addr) {
            t->roots[i] = t->roots[--t->rootCount];
            return;
        }
    }
}

ZELK_API void zelk_gc_add_root(void* addr) {
    if (!addr) return;
    ZelkThread* t = zelk_thread();
    gc_roots_reserve(t, 1, "gc_add_root: sem memoria");
    t->roots[t->rootCount++] = addr;
}

ZELK_API void zelk_gc_remove_root(void* addr) {
    if (addr) gc_roots_remove_first(zelk_thread(), addr);
}

ZELK_API void zelk_gc_scan_stacks(void) { gc_env_conservative = 1; }

ZELK_API void zelk_gc_register_slots(const int64_t* offsets, void* base, int32_t n) {
    if (!base || n <= 0 || !offsets) return;
    ZelkThread* t = zelk_thread();
    gc_roots_reserve(t, (size_t)n, "gc_register_slots: sem memoria");
    for (int32_t i = 0; i < n; i++) t->roots[t->rootCount++] = (char*)base + offsets[i];
}

ZELK_API void zelk_gc_unregister_slots(const int64_t* offsets, void* base, int32_t n) {
    if (!base || n <= 0 || !offsets) return;
    ZelkThread* t = zelk_thread();
    for (int32_t i = 0; i < n; i++) gc_roots_remove_first(t, (char*)base + offsets[i]);
}

ZELK_API void zelk_gc_pop_roots(int32_t n) {
    ZelkThread* t = zelk_thread();
    if (n <= 0 || !t->roots) return;
    t->rootCount = t->rootCount > (size_t)n ? t->rootCount - (size_t)n : 0;
}

ZELK_API void zelk_gc_add_roots_batch(void** addrs, int32_t n) {
    if (!addrs || n <= 0) return;
    gc_acquire();
    gc_grow_ptrs(&gc_roots_perm, &gc_perm_cap, gc_perm_count + (size_t)n,
                 "gc_add_roots_batch: sem memoria");
    for (int32_t i = 0; i < n; i++)
        if (addrs[i]) gc_roots_perm[gc_perm_count++] = addrs[i];
    gc_release();
}

ZELK_API void zelk_gc_remove_roots_batch(void** addrs, int32_t n) {
    if (!addrs || n <= 0) return;
    gc_acquire();
    for (int32_t i = 0; i < n; i++) {
        if (!addrs[i]) continue;
        for (size_t j = 0; j < gc_perm_count; j++) {
            if (gc_roots_perm[j] == addrs[i]) {
                gc_roots_perm[j] = gc_roots_perm[--gc_perm_count];
                break;
            }
        }
    }
    gc_release();
}
