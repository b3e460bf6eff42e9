/* Collected objects: allocation from the collector's heap behind the
 * 16-byte ObjectHeader, atomic reference counts, explicit release, and the
 * small-block cache (the calling thread's own free lists). Every allocation
 * is a safepoint and may first run an automatic minor collection. */
#include "../gc/gc.h"

#define TC_MAX_LEN 2048
#define OBJ_MAX_LEN 0xFFFFFFFFull /* what the header's size field holds */

/* The entry points below keep the Win64 convention of generated code, in
 * which xmm6-15 survive calls: were any call of their common case in the
 * C convention, each would save and restore all ten. The slow path and the
 * heap's zeroing of larger payloads (heap_zero) therefore share theirs. */
static __attribute__((noinline)) ZELK_API void* obj_alloc_slow(uint64_t len, uint64_t classBits, int state) {
    if (len > OBJ_MAX_LEN) {
        char line[128];
        snprintf(line, sizeof line, "zelk: objeto de %llu bytes excede o limite de 4 GiB do coletor\n",
                 (unsigned long long)len);
        zelk_die(line);
    }
    heap_init();
    ZelkThread* self = zelk_native();
    gc_maybe_collect(self);
    gc_nursery_reserve(self);
    void* p = heap_alloc(self, len, classBits, state);
    if (!p) { /* the heap cannot grow: what a sweep frees may do */
        zelk_gc_major();
        p = heap_alloc(self, len, classBits, state);
        if (!p) zelk_out_of_memory("heap");
    }
    if (state == GC_BLOCK_OBJECT) gc_nursery_add(self, p, heap_footprint((char*)zelk_header(p)));
    return p;
}

/* The common case inline, touching nothing another thread writes: no
 * collection requested, the thread's nursery below its triggers, a block
 * of its own at hand (the thread's own record, whichever context runs). */
static inline void* obj_alloc(uint64_t len, uint64_t classBits, int state) {
    ZelkThread* self = zelk_native_self;
    if (self && len <= TC_MAX_LEN && self->nurseryCount < self->nurseryLimit &&
        self->youngBytes < self->youngByteTrigger && !atomic_load_explicit(&gc_stop_requested, memory_order_relaxed)) {
        int cls = heap_class_of(len);
        void* p = heap_alloc_cached(self, cls, len, classBits, state);
        if (p) {
            self->nursery[self->nurseryCount++] = p;
            self->youngBytes += heap_class_size[cls];
            return p;
        }
    }
    return obj_alloc_slow(len, classBits, state);
}

static uint64_t obj_class_bits(uint32_t classIndex) {
    return (uint64_t)(classIndex & ZELK_HDR_CLASS_MASK) << ZELK_HDR_CLASS_SHIFT;
}

ZELK_API void* zelk_shared_alloc(uint64_t len) { return obj_alloc(len, 0, GC_BLOCK_OBJECT); }

ZELK_API void* zelk_shared_alloc_typed(uint64_t len, uint32_t classIndex) {
    return obj_alloc(len, obj_class_bits(classIndex), GC_BLOCK_OBJECT);
}

ZELK_API char* zelk_str_alloc(uint64_t len) { return obj_alloc(len, ZELK_HDR_LEAF, GC_BLOCK_OBJECT); }

/* Reference count 0: only reachability keeps these blocks. */
ZELK_API void* zelk_gc_alloc(uint64_t len, uint32_t classIndex) {
    void* p = obj_alloc(len, obj_class_bits(classIndex), GC_BLOCK_OBJECT);
    zelk_header(p)->refcount = 0;
    return p;
}

ZELK_API void* zelk_shared_retain(void* obj) {
    if (obj) __atomic_add_fetch(&zelk_header(obj)->refcount, 1, __ATOMIC_SEQ_CST);
    return obj;
}

/* The heap block whose payload starts at p and is in use, or null. */
static char* obj_block(const void* p) {
    if (!p) return NULL;
    heap_init();
    char* block = heap_block_of((uintptr_t)p);
    if (!block || block + sizeof(ObjectHeader) != (const char*)p || heap_block_state(block) == GC_BLOCK_FREE)
        return NULL;
    return block;
}

static void obj_free_block(char* block) {
    if (heap_block_state(block) == GC_BLOCK_OBJECT && (((ObjectHeader*)block)->word & ZELK_HDR_OLD))
        gc_old_add(block + sizeof(ObjectHeader), -1);
    gc_note_young_twins();
    heap_free_explicit(zelk_native(), block);
}

ZELK_API int64_t zelk_shared_release(void* obj) {
    if (!obj) return 0;
    if (__atomic_sub_fetch(&zelk_header(obj)->refcount, 1, __ATOMIC_SEQ_CST) != 0) return 0;
    char* block = obj_block(obj);
    if (block) obj_free_block(block);
    return 1;
}

ZELK_API void zelk_gc_free_managed(void* obj) {
    char* block = obj_block(obj);
    if (block) obj_free_block(block);
}

ZELK_API int64_t zelk_gc_is_managed(const void* p) {
    heap_init();
    return gc_is_object(p) && zelk_header_size(zelk_header(p)->word) != 0;
}

/* A collected string goes back to the heap, anything else to the C heap. */
ZELK_API void zelk_str_free(char* s) {
    if (!s) return;
    char* block = obj_block(s);
    if (block) obj_free_block(block);
    else zelk_scanned_free(s);
}

/* A cached block of len's class, taken out of the collector's hands until
 * zelk_gc_register; null when the calling thread has none. */
ZELK_API void* zelk_tc_alloc(uint64_t len) {
    if (len > TC_MAX_LEN) return NULL;
    heap_init();
    ZelkThread* self = zelk_native();
    if (!self->heapCache[heap_class_of(len)]) return NULL;
    return heap_alloc(self, len, 0, GC_BLOCK_UNMANAGED);
}

ZELK_API void zelk_tc_free(void* obj, uint64_t size) {
    (void)size;
    if (!obj) return;
    char* block = obj_block(obj);
    if (!block) gc_refuse("zelk_tc_free", obj);
    obj_free_block(block);
}

static bool zelk_gc_is_collected_block(const void* p) { return obj_block(p) != NULL; }
