/* Collected objects: allocation behind the 16-byte ObjectHeader, served
 * first from a cache of small freed blocks, atomic reference counts, and the
 * release of single objects. Every object is registered with the collector
 * at allocation and unregistered when freed. */
#include "../gc/gc.h"

#define TC_CLASSES 8
#define TC_SLOTS 64
#define TC_MAX_LEN 2048

static void* tc_bins[TC_CLASSES][TC_SLOTS];
static int tc_len[TC_CLASSES];
static ZelkSpin tc_lock;
static atomic_int tc_nocache = -1; /* ZELK_GC_NOCACHE, read once */

static int tc_class(uint64_t len) {
    for (int i = 0; i < TC_CLASSES; i++)
        if ((16ull << i) >= len) return i;
    return -1;
}

static bool tc_disabled(void) {
    int v = atomic_load_explicit(&tc_nocache, memory_order_relaxed);
    if (v < 0) {
        v = zelk_env_is_set("ZELK_GC_NOCACHE") ? 1 : 0;
        atomic_store_explicit(&tc_nocache, v, memory_order_relaxed);
    }
    return v == 1;
}

ZELK_API void* zelk_tc_alloc(uint64_t len) {
    int c = tc_class(len);
    if (c < 0) return NULL;
    void* p = NULL;
    zelk_spin_lock(&tc_lock);
    if (tc_len[c] > 0) p = tc_bins[c][--tc_len[c]];
    zelk_spin_unlock(&tc_lock);
    return p;
}

ZELK_API void zelk_tc_free(void* obj, uint64_t size) {
    if (!obj) return;
    int c = tc_class(size);
    if (c >= 0 && !tc_disabled()) {
        zelk_spin_lock(&tc_lock);
        if (tc_len[c] < TC_SLOTS) {
            tc_bins[c][tc_len[c]++] = obj;
            zelk_spin_unlock(&tc_lock);
            return;
        }
        zelk_spin_unlock(&tc_lock);
    }
    free(zelk_header(obj));
}

static void obj_register(void* payload) {
    ZelkThread* self = zelk_thread();
    gc_acquire();
    gc_register_locked(payload, self);
    gc_release();
}

/* A cached block comes back as a young, unmarked, unremembered object; its
 * whole recorded payload is zeroed so no stale word looks like a reference. */
static void* obj_from_cache(uint64_t len, uint64_t classBits) {
    void* p = zelk_tc_alloc(len);
    if (!p) return NULL;
    ObjectHeader* h = zelk_header(p);
    uint64_t size = zelk_header_size(h->word);
    if (!(h->word & ZELK_HDR_OBJECT) || size < len) {
        free(h);
        return NULL;
    }
    h->refcount = 1;
    h->word = size | ZELK_HDR_OBJECT | classBits;
    memset(p, 0, size);
    return p;
}

static void* obj_alloc(uint64_t len, uint64_t classBits) {
    void* p = len <= TC_MAX_LEN ? obj_from_cache(len, classBits) : NULL;
    if (!p) {
        if (len > SIZE_MAX - sizeof(ObjectHeader)) zelk_panic("shared: sem memoria");
        /* A zero-sized payload still gets a word, so the payload address
         * points into its own block rather than just past it. */
        ObjectHeader* h = malloc(sizeof(ObjectHeader) + (len ? len : 8));
        if (!h) zelk_panic("shared: sem memoria");
        h->refcount = 1;
        h->word = (len & ZELK_HDR_SIZE_MASK) | ZELK_HDR_OBJECT | classBits;
        p = h + 1;
        memset(p, 0, len);
    }
    obj_register(p);
    return p;
}

ZELK_API void* zelk_shared_alloc(uint64_t len) { return obj_alloc(len, 0); }

ZELK_API void* zelk_shared_alloc_typed(uint64_t len, uint32_t classIndex) {
    return obj_alloc(len, (uint64_t)(classIndex & ZELK_HDR_CLASS_MASK) << ZELK_HDR_CLASS_SHIFT);
}

ZELK_API char* zelk_str_alloc(uint64_t len) { return obj_alloc(len, 0); }

ZELK_API void* zelk_shared_retain(void* obj) {
    if (obj) __atomic_add_fetch(&zelk_header(obj)->refcount, 1, __ATOMIC_SEQ_CST);
    return obj;
}

/* Unregisters and caches an object the caller knows to be collected. */
static void obj_free(void* obj) {
    gc_acquire();
    gc_unregister_locked(obj);
    gc_release();
    zelk_tc_free(obj, zelk_header_size(zelk_header(obj)->word));
}

ZELK_API int64_t zelk_shared_release(void* obj) {
    if (!obj) return 0;
    if (__atomic_sub_fetch(&zelk_header(obj)->refcount, 1, __ATOMIC_SEQ_CST) != 0) return 0;
    obj_free(obj);
    return 1;
}

ZELK_API void zelk_gc_free_managed(void* obj) {
    if (obj) obj_free(obj);
}

/* The map is consulted before the header, so a pointer that is no object
 * (or no longer one) is never read through. */
static bool obj_is_managed_locked(const void* p) {
    uintptr_t a = (uintptr_t)p;
    if (!a || (a & 7) || a <= 0xFFFF || !gc_is_registered(a)) return false;
    uint64_t word = zelk_header(p)->word;
    return (word & ZELK_HDR_OBJECT) && zelk_header_size(word) != 0;
}

ZELK_API int64_t zelk_gc_is_managed(const void* p) {
    gc_acquire();
    bool managed = obj_is_managed_locked(p);
    gc_release();
    return managed;
}

ZELK_API void zelk_str_free(char* s) {
    if (!s) return;
    gc_acquire();
    bool managed = obj_is_managed_locked(s);
    if (managed) gc_unregister_locked(s);
    gc_release();
    if (managed) zelk_tc_free(s, zelk_header_size(zelk_header(s)->word));
    else zelk_scanned_free(s);
}
