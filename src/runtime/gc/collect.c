/* Collections: minor (young objects, remembered set), sweep and major (both
 * generations), the explicit collection that runs nine minors then a major,
 * and the pressure collection; each runs only while every other thread is
 * parked, and is otherwise skipped without counting. */
#include "gc.h"

#include <time.h>

#define GC_DRAIN_BUDGET 4096
#define GC_DEFAULT_PROMO_AGE 2
#define GC_MINORS_PER_MAJOR 9

typedef enum GcKind { GC_KIND_MINOR, GC_KIND_SWEEP, GC_KIND_MAJOR, GC_KIND_PRESSURE } GcKind;

static int64_t gc_now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

static bool gc_world_parked(ZelkThread* self) {
    for (ZelkThread* t = zelk_thread_list(); t; t = t->next)
        if (t != self && !atomic_load_explicit(&t->parked, memory_order_acquire)) return false;
    return true;
}

static int gc_promo_age(void) {
    const char* v = getenv("ZELK_GC_PROMO_AGE");
    if (!v || !*v) return GC_DEFAULT_PROMO_AGE;
    char* end;
    long n = strtol(v, &end, 10);
    return (*end == 0 && n >= 1 && n <= 999999) ? (int)n : GC_DEFAULT_PROMO_AGE;
}

static bool gc_once_flag(int* cached, const char* name) {
    if (*cached < 0) *cached = zelk_env_is_set(name);
    return *cached;
}

static void gc_account(int64_t freed, int64_t start) {
    gc_collections++;
    gc_total_freed += freed;
    gc_last_freed = freed;
    int64_t pause = gc_now_ns() - start;
    if (pause > gc_max_pause_ns) gc_max_pause_ns = pause;
    gc_total_pause_ns += pause;
}

/* Alive: marked, or, while no root at all is registered, still counted. */
static bool gc_alive(void* obj, bool noRoots) {
    ObjectHeader* h = zelk_header(obj);
    return (h->word & ZELK_HDR_MARK) || (noRoots && h->refcount != 0);
}

static void gc_free_dead(void* obj, GcAddrMap* map) {
    gc_addrmap_remove(map, (uintptr_t)obj);
    zelk_tc_free(obj, zelk_header_size(zelk_header(obj)->word));
}

static void gc_trace_bad_young(void) {
    size_t bad = 0;
    for (size_t i = 0; i < gc_count_young; i++) {
        void* p = gc_registered_young[i];
        if (!p || (zelk_header(p)->word & ZELK_HDR_OBJECT)) continue;
        if (bad < 5)
            fprintf(stderr, "[gc] BAD young[%zu]=%p hdr=%llx\n", i, p,
                    (unsigned long long)zelk_header(p)->word);
        bad++;
    }
    if (bad) fprintf(stderr, "[gc] BAD total=%zu\n", bad);
}

/* The young map after a minor: only the survivors, at their new indexes.
 * Rebuilding it whole is cheaper than removing each dead object. */
static void gc_young_map_reset(void) {
    size_t want = 64;
    while (want < 2 * (gc_count_young + (size_t)gc_alloc_young_threshold)) want *= 2;
    if (!gc_young_map.entries || gc_young_map.cap > 2 * want) {
        gc_addrmap_free(&gc_young_map);
        gc_addrmap_rebuild(&gc_young_map, want);
    } else {
        memset(gc_young_map.entries, 0, gc_young_map.cap * sizeof(GcMapEntry));
        gc_young_map.len = gc_young_map.tombs = 0;
    }
    for (size_t i = 0; i < gc_count_young; i++)
        gc_addrmap_insert(&gc_young_map, (uintptr_t)gc_registered_young[i], i, GC_YOUNG);
}

/* One pass over the young list: the dead are freed, survivors old enough
 * are promoted (old, remembered), the rest stay young, unmarked, in order. */
static int64_t gc_minor_sweep_young(bool noRoots) {
    int promoAge = gc_promo_age();
    bool noFree = gc_once_flag(&gc_env_nofree, "ZELK_GC_NOFREE");
    int64_t freed = 0;
    size_t kept = 0;
    for (size_t i = 0; i < gc_count_young; i++) {
        void* p = gc_registered_young[i];
        if (!p) continue;
        ObjectHeader* h = zelk_header(p);
        if (!gc_alive(p, noRoots)) {
            if (!noFree) zelk_tc_free(p, zelk_header_size(h->word));
            freed++;
            continue;
        }
        h->word &= ~ZELK_HDR_MARK;
        int age = gc_young_age[i] < 255 ? gc_young_age[i] + 1 : 255;
        if (age >= promoAge) {
            h->word |= ZELK_HDR_OLD;
            gc_register_old_locked(p);
            gc_rem_push(p, "gc_rem_add: sem memoria");
            continue;
        }
        gc_registered_young[kept] = p;
        gc_young_age[kept] = (uint8_t)age;
        kept++;
    }
    gc_count_young = kept;
    gc_young_map_reset();
    return freed;
}

static int64_t gc_minor_locked(ZelkThread* self) {
    int64_t start = gc_now_ns();
    bool trace = zelk_env_is_set("ZELK_GC_TRACE");
    if (trace)
        fprintf(stderr, "[gc] minor start young=%zu old=%zu roots=%zu(+%zu perm) rem=%zu map=%zu\n",
                gc_count_young, gc_count_old, gc_root_total() - gc_perm_count, gc_perm_count,
                gc_rem_count, gc_young_map.len + gc_old_map.len);
    gc_cards_scan_locked();
    if (trace) fputs("[gc] minor cards ok\n", stderr);
    /* Marks left by an incremental push (zelk_gc_push_stack) would make the
     * marking skip those objects' children: every young mark goes first. */
    for (size_t i = 0; i < gc_count_young; i++)
        if (gc_registered_young[i]) zelk_header(gc_registered_young[i])->word &= ~ZELK_HDR_MARK;
    grey_count = 0;
    gc_marking_minor = true;
    gc_mark_roots(self);
    size_t remembered = gc_rem_count;
    for (size_t i = 0; i < remembered; i++) gc_scan_payload(gc_remembered[i]);
    if (trace) fputs("[gc] minor rem ok\n", stderr);
    while (!gc_drain(GC_DRAIN_BUDGET)) {}
    gc_marking_minor = false;
    if (trace) {
        fprintf(stderr, "[gc] minor mark ok t=%lld\n", (long long)((gc_now_ns() - start) / 1000));
        gc_trace_bad_young();
    }
    int64_t freed = gc_minor_sweep_young(gc_root_total() == 0);
    gc_rem_filter(remembered);
    gc_account(freed, start);
    if (trace)
        fprintf(stderr, "[gc] minor end freed=%lld young=%zu old=%zu dt_us=%lld\n", (long long)freed,
                gc_count_young, gc_count_old, (long long)((gc_now_ns() - start) / 1000));
    return freed;
}

static int64_t gc_sweep_list(bool young, bool noRoots) {
    int64_t freed = 0;
    size_t* count = young ? &gc_count_young : &gc_count_old;
    void** list = young ? gc_registered_young : gc_registered_old;
    for (size_t i = 0; i < *count;) {
        void* p = list[i];
        if (p && gc_alive(p, noRoots)) {
            if (young) zelk_header(p)->word &= ~ZELK_HDR_MARK;
            i++;
            continue;
        }
        if (p) {
            if (zelk_header(p)->word & ZELK_HDR_REMEMBERED) gc_rem_remove(p);
            gc_free_dead(p, young ? &gc_young_map : &gc_old_map);
            freed++;
        }
        if (young) gc_young_remove_at(i);
        else gc_old_remove_at(i);
    }
    return freed;
}

static int64_t gc_sweep_locked(ZelkThread* self) {
    int64_t start = gc_now_ns();
    if (zelk_env_is_set("ZELK_GC_TRACE"))
        fprintf(stderr, "[gc] sweep(major) start young=%zu old=%zu roots=%zu\n", gc_count_young,
                gc_count_old, gc_root_total() - gc_perm_count);
    if (!gc_count_young && !gc_count_old) return 0;
    for (size_t i = 0; i < gc_count_young; i++)
        if (gc_registered_young[i]) zelk_header(gc_registered_young[i])->word &= ~ZELK_HDR_MARK;
    for (size_t i = 0; i < gc_count_old; i++)
        if (gc_registered_old[i]) zelk_header(gc_registered_old[i])->word &= ~ZELK_HDR_MARK;
    grey_count = 0;
    gc_mark_roots(self);
    while (!gc_drain(GC_DRAIN_BUDGET)) {}
    bool noRoots = gc_root_total() == 0;
    int64_t freed = gc_sweep_list(true, noRoots) + gc_sweep_list(false, noRoots);
    gc_rem_filter(gc_rem_count);
    gc_account(freed, start);
    return freed;
}

/* Young survivors of a major collection stay young, so the remembered set
 * is not simply emptied: dirty cards join it first, and the sweep keeps the
 * objects that still point at young survivors. */
static int64_t gc_major_locked(ZelkThread* self) {
    gc_cards_scan_locked();
    return gc_sweep_locked(self);
}

static int64_t gc_pressure_locked(ZelkThread* self) {
    bool debug = zelk_env_is_set("ZELK_GC_DEBUG");
    if (debug)
        fprintf(stderr, "[gc_pressure] roots=%zu young=%zu old=%zu\n",
                gc_root_total() - gc_perm_count, gc_count_young, gc_count_old);
    gc_cards_scan_locked();
    int64_t freed = gc_major_locked(self);
    if (debug)
        fprintf(stderr, "[gc_pressure] major freed=%lld young=%zu old=%zu\n", (long long)freed,
                gc_count_young, gc_count_old);
    gc_minor_count_since_major = 0;
    return freed;
}

/* Every collection starts here, with the lock held. Spilling the callee-saved
 * registers puts the caller's temporaries on the stack the scan covers. */
static __attribute__((noinline)) int64_t gc_collect(GcKind kind, ZelkThread* self) {
    __builtin_unwind_init();
    gc_note_stack_low();
    if (gc_in_collection || !gc_world_parked(self)) return 0;
    if (!gc_registered_young) gc_init_locked();
    gc_in_collection = 1;
    int64_t freed = 0;
    switch (kind) {
    case GC_KIND_MINOR: freed = gc_minor_locked(self); break;
    case GC_KIND_SWEEP: freed = gc_sweep_locked(self); break;
    case GC_KIND_MAJOR: freed = gc_major_locked(self); break;
    case GC_KIND_PRESSURE: freed = gc_pressure_locked(self); break;
    }
    gc_in_collection = 0;
    return freed;
}

static int64_t gc_auto_minor(ZelkThread* self) { return gc_collect(GC_KIND_MINOR, self); }

static int64_t gc_run(GcKind kind) {
    ZelkThread* self = zelk_thread();
    gc_acquire();
    int64_t freed = gc_collect(kind, self);
    gc_release();
    return freed;
}

ZELK_API int64_t zelk_gc_minor(void) { return gc_run(GC_KIND_MINOR); }
ZELK_API int64_t zelk_gc_sweep(void) { return gc_run(GC_KIND_SWEEP); }
ZELK_API int64_t zelk_gc_major(void) { return gc_run(GC_KIND_MAJOR); }
ZELK_API int64_t zelk_gc_pressure(void) { return gc_run(GC_KIND_PRESSURE); }

ZELK_API int64_t zelk_gc(void) {
    ZelkThread* self = zelk_thread();
    gc_acquire();
    int64_t freed = 0;
    if (!gc_in_collection && gc_world_parked(self)) {
        if (gc_once_flag(&gc_env_pressure, "ZELK_GC_PRESSURE")) {
            freed = gc_collect(GC_KIND_PRESSURE, self);
        } else if (++gc_minor_count_since_major <= GC_MINORS_PER_MAJOR) {
            freed = gc_collect(GC_KIND_MINOR, self);
        } else {
            gc_minor_count_since_major = 0;
            freed = gc_collect(GC_KIND_MAJOR, self);
        }
    }
    gc_release();
    return freed;
}

static int64_t gc_stat(const int64_t* value) {
    gc_acquire();
    int64_t v = *value;
    gc_release();
    return v;
}

ZELK_API int64_t zelk_gc_stats_collections(void) { return gc_stat(&gc_collections); }
ZELK_API int64_t zelk_gc_stats_freed(void) { return gc_stat(&gc_total_freed); }
ZELK_API int64_t zelk_gc_stats_max_pause(void) { return gc_stat(&gc_max_pause_ns); }
ZELK_API int64_t zelk_gc_stats_last_freed(void) { return gc_stat(&gc_last_freed); }
ZELK_API int64_t zelk_gc_stats_total_pause(void) { return gc_stat(&gc_total_pause_ns); }
