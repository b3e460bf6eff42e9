/* The collector's object tables: young and old lists with the address map,
 * registration and removal of objects, and the at-exit releases. */
#include "gc.h"

#define GC_INITIAL 64
#define GC_DEFAULT_THRESHOLD 32768
#define GC_TRIGGER_MAX_ROOTS 16

static void gc_grow_ptrs(void*** table, size_t* cap, size_t need, const char* oomText) {
    if (*table && need <= *cap) return;
    size_t n = *cap ? *cap : GC_INITIAL;
    while (n < need) n *= 2;
    void** grown = realloc(*table, n * sizeof **table);
    if (!grown) zelk_panic(oomText);
    *table = grown;
    *cap = n;
}

static void gc_cleanup_thunk(void) { zelk_gc_cleanup(); }
static void gc_cleanup_rem_thunk(void) { zelk_gc_cleanup_rem(); }

static void gc_init_locked(void) {
    if (!gc_atexit_done) {
        gc_atexit_done = true;
        atexit(gc_cleanup_thunk); /* runs after the remembered set and roots go */
        atexit(gc_cleanup_rem_thunk);
    }
    if (!gc_registered_young) gc_grow_ptrs(&gc_registered_young, &gc_cap_young, GC_INITIAL,
                                           "gc: sem memória para tabela");
    if (!gc_young_age) {
        gc_young_age = calloc(gc_cap_young, 1);
        if (!gc_young_age) zelk_panic("gc: sem memória para idade");
    }
    if (!gc_registered_old)
        gc_grow_ptrs(&gc_registered_old, &gc_cap_old, GC_INITIAL, "gc: sem memória para tabela");
    if (!gc_young_map.entries) gc_addrmap_rebuild(&gc_young_map, GC_INITIAL);
    if (!gc_old_map.entries) gc_addrmap_rebuild(&gc_old_map, GC_INITIAL);
}

ZELK_API void zelk_gc_init(void) {
    gc_acquire();
    gc_init_locked();
    gc_release();
}

static GcMapEntry* gc_find(uintptr_t p) {
    if (p < gc_addr_lo || p > gc_addr_hi) return NULL;
    GcMapEntry* e = gc_addrmap_find(&gc_young_map, p);
    return e ? e : gc_addrmap_find(&gc_old_map, p);
}

static bool gc_is_registered(uintptr_t p) { return gc_find(p) != NULL; }

static void gc_note_address(uintptr_t p) {
    if (p < gc_addr_lo) gc_addr_lo = p;
    if (p > gc_addr_hi) gc_addr_hi = p;
}

/* ZELK_GC_ALLOC_THRESHOLD until a value is stored; 0 disables the trigger
 * for this registration and is read again at the next. */
static int64_t gc_young_threshold(void) {
    if (gc_alloc_young_threshold) return gc_alloc_young_threshold;
    const char* v = getenv("ZELK_GC_ALLOC_THRESHOLD");
    if (!v || !*v) return gc_alloc_young_threshold = GC_DEFAULT_THRESHOLD;
    long long n = strtoll(v, NULL, 10);
    return gc_alloc_young_threshold = n < 0 ? 0 : n;
}

static void gc_register_locked(void* obj, ZelkThread* self) {
    if (!obj) return;
    if (!gc_registered_young) gc_init_locked();
    int64_t threshold = gc_young_threshold();
    if (!gc_in_collection && threshold > 0 && gc_count_young >= (uint64_t)threshold &&
        self->rootCount <= GC_TRIGGER_MAX_ROOTS)
        gc_auto_minor(self);
    if (gc_count_young == gc_cap_young) {
        size_t cap = gc_cap_young;
        gc_grow_ptrs(&gc_registered_young, &gc_cap_young, cap + 1,
                     "gc_register: sem memoria (young tabela)");
        uint8_t* ages = realloc(gc_young_age, gc_cap_young);
        if (!ages) zelk_panic("gc_register: sem memoria (young age)");
        gc_young_age = ages;
    }
    gc_registered_young[gc_count_young] = obj;
    gc_young_age[gc_count_young] = 0;
    gc_addrmap_insert(&gc_young_map, (uintptr_t)obj, gc_count_young, GC_YOUNG);
    gc_count_young++;
    gc_note_address((uintptr_t)obj);
}

static void gc_register_old_locked(void* obj) {
    if (!obj) return;
    if (!gc_registered_old) gc_init_locked();
    gc_grow_ptrs(&gc_registered_old, &gc_cap_old, gc_count_old + 1, "gc_register_old: sem memoria");
    gc_registered_old[gc_count_old] = obj;
    gc_addrmap_insert(&gc_old_map, (uintptr_t)obj, gc_count_old, GC_OLD);
    gc_count_old++;
    gc_note_address((uintptr_t)obj);
}

/* Removal from a list moves its last entry into the hole. */
static void gc_young_remove_at(size_t i) {
    size_t last = --gc_count_young;
    if (i >= last) return;
    gc_registered_young[i] = gc_registered_young[last];
    gc_young_age[i] = gc_young_age[last];
    GcMapEntry* e = gc_addrmap_find(&gc_young_map, (uintptr_t)gc_registered_young[i]);
    if (e) e->index = i;
}

static void gc_old_remove_at(size_t i) {
    size_t last = --gc_count_old;
    if (i >= last) return;
    gc_registered_old[i] = gc_registered_old[last];
    GcMapEntry* e = gc_addrmap_find(&gc_old_map, (uintptr_t)gc_registered_old[i]);
    if (e) e->index = i;
}

static bool gc_list_remove(void** list, size_t count, void* obj, bool young) {
    for (size_t i = 0; i < count; i++) {
        if (list[i] != obj) continue;
        if (young) gc_young_remove_at(i);
        else gc_old_remove_at(i);
        return true;
    }
    return false;
}

static void gc_unregister_locked(void* obj) {
    if (!obj) return;
    GcMapEntry* e = gc_find((uintptr_t)obj);
    if (!e) {
        /* Not in the map: drop a stray list entry without touching obj. */
        if (!gc_list_remove(gc_registered_young, gc_count_young, obj, true))
            gc_list_remove(gc_registered_old, gc_count_old, obj, false);
        return;
    }
    uint8_t gen = e->gen;
    size_t index = e->index;
    gc_addrmap_remove(gen == GC_YOUNG ? &gc_young_map : &gc_old_map, (uintptr_t)obj);
    if (gen == GC_YOUNG && index < gc_count_young) gc_young_remove_at(index);
    else if (gen == GC_OLD && index < gc_count_old) gc_old_remove_at(index);
    if (zelk_header(obj)->word & ZELK_HDR_REMEMBERED) gc_rem_remove(obj);
}

ZELK_API void zelk_gc_register(void* obj) {
    ZelkThread* self = zelk_thread();
    gc_acquire();
    gc_register_locked(obj, self);
    gc_release();
}

/* Remembered at once, as a promoted object is: it may point at young ones. */
ZELK_API void zelk_gc_register_old(void* obj) {
    if (!obj) return;
    gc_acquire();
    gc_register_old_locked(obj);
    gc_rem_push(obj, "gc_rem_add: sem memoria");
    gc_release();
}

ZELK_API void zelk_gc_unregister(void* obj) {
    gc_acquire();
    gc_unregister_locked(obj);
    gc_release();
}

/* At exit, while another thread is attached it may still use objects and
 * tables: everything is left in place then. */
static bool gc_exit_alone(void) {
    ZelkThread* t = zelk_thread_list();
    return !t || (!t->next && t == zelk_thread_self);
}

static void gc_rem_clear_all(void) {
    for (size_t i = 0; i < gc_rem_count; i++)
        zelk_header(gc_remembered[i])->word &= ~ZELK_HDR_REMEMBERED;
    gc_rem_count = 0;
}

ZELK_API void zelk_gc_cleanup_rem(void) {
    if (pthread_mutex_trylock(&gc_lock) != 0) return;
    if (gc_exit_alone()) {
        gc_rem_clear_all();
        free(gc_remembered);
        gc_remembered = NULL;
        gc_rem_cap = 0;
        free(gc_roots_perm);
        gc_roots_perm = NULL;
        gc_perm_count = gc_perm_cap = 0;
        ZelkThread* self = zelk_thread_self;
        if (self) {
            free(self->roots);
            self->roots = NULL;
            self->rootCount = self->rootCap = 0;
        }
    }
    gc_release();
}

/* Frees the tables and, with them, every object still registered: nothing
 * can reach those objects once the tables are gone. */
ZELK_API void zelk_gc_cleanup(void) {
    if (pthread_mutex_trylock(&gc_lock) != 0) return;
    if (gc_exit_alone()) {
        for (size_t i = 0; i < gc_count_young; i++)
            if (gc_registered_young[i]) free(zelk_header(gc_registered_young[i]));
        for (size_t i = 0; i < gc_count_old; i++)
            if (gc_registered_old[i]) free(zelk_header(gc_registered_old[i]));
        free(gc_registered_young);
        free(gc_young_age);
        free(gc_registered_old);
        free(grey_list);
        gc_registered_young = gc_registered_old = grey_list = NULL;
        gc_young_age = NULL;
        gc_count_young = gc_cap_young = gc_count_old = gc_cap_old = 0;
        grey_count = grey_cap = 0;
        gc_addrmap_free(&gc_young_map);
        gc_addrmap_free(&gc_old_map);
        free(gc_blocks);
        gc_blocks = NULL;
        gc_block_count = gc_block_cap = 0;
        gc_addrmap_free(&gc_block_map);
    }
    gc_release();
}
