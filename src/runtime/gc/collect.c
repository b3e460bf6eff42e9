/* Collections: stopping the world, minor (young objects, remembered set),
 * sweep and major (the whole heap), the explicit collection that runs nine
 * minors then a major, the pressure collection, safepoints and the
 * allocation trigger. A collection that cannot stop the world is skipped
 * without counting. */
#include "gc.h"

#include <limits.h>
#include <time.h>

#define GC_DRAIN_BUDGET 4096
#define GC_DEFAULT_PROMO_AGE 2
#define GC_MINORS_PER_MAJOR 9
#define GC_MAJOR_FLOOR_THRESHOLDS 4 /* old objects, in young thresholds, below which no automatic sweep runs */
#define GC_MAJOR_FLOOR_BYTES (16l << 20) /* old bytes below which none runs either */
#define GC_HEAP_GROWTH 4 /* the old generation may grow by 1/this of what the last sweep left */
#define GC_HEAP_GROWTH_SHARED 3 /* the same while several threads allocate */
#define GC_STOP_WAIT_NS 20000000 /* how long a collection waits for threads to park, as a rule */
#define GC_STOP_RUNNABLE_NS 2000000000 /* the longest it waits for threads that are yet to run */
#define GC_STOP_WATCHED 64 /* threads past the rule it watches, at most */
#define GC_MAX_NURSERY_SCALE 16 /* a lone thread's room grows to this many thresholds at most */
#define GC_GROW_SURVIVAL 4      /* it grows when more than 1/4 of it survives a minor */
#define GC_SHRINK_SURVIVAL 16   /* and shrinks when less than 1/16 does */
#define GC_REGROW_WINDOW 4      /* minors after a shrink in which growing again shows it was early */
#define GC_MAX_SHRINK_WAIT 16   /* minors in a row of little survival before a shrink, at most */

/* AUTO: the allocation trigger's minor, then a sweep if one is due, in one
 * stop of the world. */
typedef enum GcKind {
    GC_KIND_MINOR,
    GC_KIND_SWEEP,
    GC_KIND_MAJOR,
    GC_KIND_PRESSURE,
    GC_KIND_RHYTHM,
    GC_KIND_AUTO
} GcKind;

static int64_t gc_now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

/* ---- stopping the world ---- */

/* A thread that parks while a stop is requested counts itself, and wakes
 * the collection when it sleeps. */
static void gc_note_parked(void) {
    if (!atomic_load_explicit(&gc_stop_requested, memory_order_acquire)) return;
    atomic_fetch_add(&gc_park_seq, 1);
    if (atomic_load(&gc_stop_waiting)) gc_futex_wake(&gc_park_seq, 1);
}

static bool gc_others_parked(ZelkThread* self) {
    for (ZelkThread* t = zelk_thread_list(); t; t = t->next)
        if (t != self && !atomic_load(&t->parked)) return false;
    return true;
}

/* The word generated code polls at loop back edges: it follows
 * gc_stop_requested. */
int32_t zelk_gc_poll;

static void gc_set_stop_requested(int value) {
    atomic_store(&gc_stop_requested, value);
    __atomic_store_n(&zelk_gc_poll, value, __ATOMIC_RELEASE);
}

/* Ending a request wakes every parked thread at once: waiting for gc_lock
 * instead would hand it from one to the next, each wake after the last. */
static void gc_end_stop_request(void) {
    gc_set_stop_requested(0);
    gc_futex_wake(&gc_stop_requested, INT_MAX);
}

/* A parked thread that saw a request waits until it ends. */
static void gc_wait_stop_end(void) {
    while (atomic_load(&gc_stop_requested)) gc_futex_wait(&gc_stop_requested, 1, NULL);
}

/* The threads that run a context that has not parked, with the processor
 * time each had run when the collection began to watch it. */
typedef struct GcStraggler {
    ZelkThread* native;
    int64_t cpuNs;
} GcStraggler;

static int gc_stragglers(ZelkThread* self, GcStraggler* out) {
    int n = 0;
    for (ZelkThread* t = zelk_native_list(); t; t = t->nativeNext) {
        ZelkThread* c = atomic_load(&t->current);
        if (!c || c == self || atomic_load(&c->parked)) continue;
        if (n == GC_STOP_WATCHED) return -1;
        out[n++] = (GcStraggler){t, zelk_native_cpu_ns(t)};
    }
    return n;
}

/* Past GC_STOP_WAIT_NS: whether to wait on for the threads watched. A
 * thread that waits for a processor on a busy machine reaches its
 * safepoint once it runs, so the wait goes on while each one still to
 * park is runnable and has run less than GC_STOP_WAIT_NS of processor
 * time since it was first watched. One that sleeps in the kernel outside a
 * runtime wait, is stopped, or runs on without reaching a safepoint (a
 * long computation in C) ends the wait, as GC_STOP_RUNNABLE_NS does. */
static bool gc_wait_on(const GcStraggler* watched, int n) {
    for (int i = 0; i < n; i++) {
        ZelkThread* c = atomic_load(&watched[i].native->current);
        if (!c || atomic_load(&c->parked)) continue;
        int64_t cpu = zelk_native_cpu_ns(watched[i].native);
        if (cpu < 0 || watched[i].cpuNs < 0 || cpu - watched[i].cpuNs >= GC_STOP_WAIT_NS) return false;
        if (!zelk_native_runnable(watched[i].native)) return false;
    }
    return true;
}

/* With gc_lock held: asks every other thread to park and waits for it a
 * bounded time (GC_STOP_WAIT_NS, longer for threads that are yet to run:
 * gc_wait_on). Threads that park stay parked until the request ends; the
 * set of those that have not can only shrink (a new thread attaches under
 * gc_lock). */
static bool gc_stop_world(ZelkThread* self) {
    gc_set_stop_requested(1);
    int64_t start = gc_now_ns();
    GcStraggler watched[GC_STOP_WATCHED];
    int nWatched = 0; /* 0 until the rule's time is past, -1 when too many */
    bool stopped;
    atomic_store(&gc_stop_waiting, true);
    for (;;) {
        int parkedSoFar = atomic_load(&gc_park_seq);
        if ((stopped = gc_others_parked(self))) break;
        int64_t waited = gc_now_ns() - start;
        int64_t left = GC_STOP_WAIT_NS - waited;
        if (left <= 0) {
            if (nWatched == 0) nWatched = gc_stragglers(self, watched);
            if (nWatched < 0 || waited >= GC_STOP_RUNNABLE_NS || !gc_wait_on(watched, nWatched)) break;
            left = 1000000;
        }
        struct timespec slice = {0, left < 1000000 ? left : 1000000};
        gc_futex_wait(&gc_park_seq, parkedSoFar, &slice);
    }
    atomic_store(&gc_stop_waiting, false);
    if (!stopped) gc_end_stop_request();
    return stopped;
}

static void gc_resume_world(void) { gc_end_stop_request(); }

static void gc_safepoint_wait(void* arg) { (void)arg; }

/* Parks until the requested collection has ended (zelk_park_end waits for
 * the request to end), with the caller's registers spilled onto the
 * scanned stack. */
static void gc_safepoint_slow(ZelkThread* self) {
    (void)self;
    zelk_parked_call(gc_safepoint_wait, NULL);
}

ZELK_API void zelk_safepoint(void) {
    if (atomic_load_explicit(&gc_stop_requested, memory_order_relaxed)) gc_safepoint_slow(zelk_thread());
}

/* ---- statistics and helpers ---- */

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

/* A caller that registers no root at all may hold objects where no scan
 * looks: their reference counts keep them then. A generated program keeps
 * every reference where the collector looks, so reachability alone
 * decides from its start on (zelk_init_args). */
static bool gc_counts_decide(void) {
    return !atomic_load_explicit(&gc_program_started, memory_order_relaxed) && gc_root_total() == 0;
}

/* Alive: marked, or, while the reference counts decide too, still counted. */
static bool gc_alive(void* obj, bool noRoots) {
    ObjectHeader* h = zelk_header(obj);
    return (h->word & ZELK_HDR_MARK) || (noRoots && h->refcount != 0);
}

static size_t gc_young_listed(void) {
    size_t n = gc_orphan_count;
    for (ZelkThread* t = zelk_native_list(); t; t = t->nativeNext) n += t->nurseryCount;
    return n;
}

/* The objects a collection's work grows with: the young lists' entries,
 * and in a full collection the old objects too. */
static size_t gc_objects_listed(bool minor) {
    size_t n = gc_young_listed();
    return minor ? n : n + (size_t)atomic_load_explicit(&gc_old_total, memory_order_relaxed);
}

/* Calls fn on every entry of the young lists: orphans, nurseries. */
static void gc_young_each(void (*fn)(void* obj)) {
    for (size_t i = 0; i < gc_orphan_count; i++) fn(gc_orphans[i]);
    for (ZelkThread* t = zelk_native_list(); t; t = t->nativeNext)
        for (size_t i = 0; i < t->nurseryCount; i++) fn(t->nursery[i]);
}

static void gc_unmark_young(void* obj) {
    if (gc_is_object(obj) && !(zelk_header(obj)->word & ZELK_HDR_OLD)) zelk_header(obj)->word &= ~ZELK_HDR_MARK;
}

/* The threads that allocate: those running a task, that allocated since
 * the last minor or that hold young survivors; all threads in *threads
 * unless it is null. */
static long gc_threads_allocating(long* threads) {
    long all = 0, allocating = 0;
    for (ZelkThread* t = zelk_native_list(); t; t = t->nativeNext) {
        all++;
        allocating += zelk_runs_task(t) || t->youngBytes || t->nurseryCount;
    }
    if (threads) *threads = all;
    return allocating;
}

/* The young generation grows while minors find much of it alive (a
 * structure larger than the nursery is being built: its objects would all
 * be promoted and die old) and shrinks back once they find little. All
 * threads' nurseries together stay within what the old generation may
 * reach before its next sweep (gc_next_major, 0 before the first sweep).
 * That bound, not the old objects the last sweep left, keeps the room
 * steady: a live structure of just under a power of two objects would
 * otherwise halve the room that one of its own size needs to die young,
 * and every such structure would be promoted and cost a sweep. Threads
 * that allocate at once share the largest room one thread may reach: with
 * n of them, each room grows to GC_MAX_NURSERY_SCALE / n thresholds at
 * most, so that the young generation does not multiply with the threads
 * (eight tasks building trees peaked at twice the memory of eight threads
 * doing it with malloc and free). A shrink that the next few minors undo
 * (what lived about a room now survived to its promotion) makes the next
 * one wait for twice as many minors that find little alive; one that holds
 * halves the wait. Only the default threshold adapts; one set in the
 * environment is kept as it is. */
static int gc_low_run;         /* minors in a row that found little alive */
static int gc_shrink_wait = 1; /* such minors a shrink waits for */
static int gc_since_shrink = GC_REGROW_WINDOW + 1;

static long gc_adapt_nursery(int64_t threshold, long scanned, long survived) {
    static int fixed = -1;
    if (fixed < 0) fixed = zelk_env_is_set("ZELK_GC_ALLOC_THRESHOLD");
    if (fixed) return threshold;
    long threads;
    long allocating = gc_threads_allocating(&threads);
    long all = threshold * gc_nursery_scale * (threads ? threads : 1); /* young room of all threads */
    long most = GC_MAX_NURSERY_SCALE; /* the largest scale while `allocating` threads allocate */
    while (most > 1 && allocating * most > GC_MAX_NURSERY_SCALE) most /= 2;
    gc_low_run = scanned > 0 && survived * GC_SHRINK_SURVIVAL < scanned ? gc_low_run + 1 : 0;
    gc_since_shrink++;
    if (scanned > 0 && survived * GC_GROW_SURVIVAL > scanned && all * 2 <= gc_next_major &&
        gc_nursery_scale < most) {
        gc_nursery_scale *= 2;
        if (gc_since_shrink <= GC_REGROW_WINDOW && gc_shrink_wait < GC_MAX_SHRINK_WAIT) gc_shrink_wait *= 2;
    } else if (gc_nursery_scale > most) {
        gc_nursery_scale = most; /* more threads allocate than when it grew */
    } else if (gc_nursery_scale > 1 && (gc_low_run >= gc_shrink_wait || all > gc_next_major)) {
        gc_nursery_scale /= 2;
        gc_low_run = 0;
        gc_since_shrink = 0;
    } else if (gc_since_shrink == GC_REGROW_WINDOW + 1 && gc_shrink_wait > 1) {
        gc_shrink_wait /= 2; /* the last shrink held */
    }
    return threshold * gc_nursery_scale;
}

/* After a collection, with the world still stopped: every thread's next
 * minor is due `room` entries after its survivors, or as many young bytes
 * later. */
static void gc_rearm_all(int64_t threshold, size_t scanned, size_t kept, long promoted) {
    size_t room = (size_t)gc_adapt_nursery(threshold, (long)scanned, (long)kept + (promoted > 0 ? promoted : 0));
    for (ZelkThread* t = zelk_native_list(); t; t = t->nativeNext) {
        t->youngBytes = 0;
        gc_nursery_arm(t, threshold, room);
    }
}

/* ---- minor collection ---- */

typedef struct MinorSweep {
    int promoAge;
    bool noRoots;
    bool noFree;
    bool twins; /* two entries may name one object: workers claim entries atomically */
} MinorSweep;

static MinorSweep gc_minor_rules;

/* The young lists of a collection, cut into parts of GC_YOUNG_PART entries
 * that its workers take in turn, so that a worker the system holds up
 * delays the others by one part at most. A part sweeps in place, its kept
 * entries to its front; the parts of a list close up afterwards. */
#define GC_YOUNG_PART 4096

typedef struct GcYoungList {
    void** entries;
    size_t* count;
    size_t firstPart, parts;
} GcYoungList;

typedef struct GcYoungPart {
    void** entries;
    size_t count; /* its entries, then those it kept */
} GcYoungPart;

static GcYoungList* gc_young_lists;
static size_t gc_young_list_count, gc_young_list_cap;
static GcYoungPart* gc_young_parts;
static size_t gc_young_part_count, gc_young_part_cap;
static atomic_size_t gc_young_part_next;

static void gc_young_list_add(void** entries, size_t* count) {
    GcYoungList l = {entries, count, gc_young_part_count, 0};
    for (size_t from = 0; from < *count; from += GC_YOUNG_PART) {
        gc_young_parts = gc_grow_table(gc_young_parts, &gc_young_part_cap, gc_young_part_count + 1,
                                       sizeof *gc_young_parts, "gc: sem memória para tabela");
        size_t n = *count - from < GC_YOUNG_PART ? *count - from : GC_YOUNG_PART;
        gc_young_parts[gc_young_part_count++] = (GcYoungPart){entries + from, n};
        l.parts++;
    }
    gc_young_lists[gc_young_list_count++] = l;
}

static void gc_young_lists_collect(void) {
    gc_young_list_count = gc_young_part_count = 0;
    size_t need = 1;
    for (ZelkThread* t = zelk_native_list(); t; t = t->nativeNext) need++;
    gc_young_lists =
        gc_grow_table(gc_young_lists, &gc_young_list_cap, need, sizeof *gc_young_lists, "gc: sem memória para tabela");
    gc_young_list_add(gc_orphans, &gc_orphan_count);
    for (ZelkThread* t = zelk_native_list(); t; t = t->nativeNext) gc_young_list_add(t->nursery, &t->nurseryCount);
    atomic_store_explicit(&gc_young_part_next, 0, memory_order_relaxed);
}

/* The next part of the young lists for the calling worker, or null. */
static GcYoungPart* gc_young_part_take(void) {
    size_t i = atomic_fetch_add_explicit(&gc_young_part_next, 1, memory_order_relaxed);
    return i < gc_young_part_count ? &gc_young_parts[i] : NULL;
}

/* After the sweep: each list's kept entries close up at its front, their
 * visited marks cleared (set only while twins are claimed). */
static void gc_young_lists_close(bool visited) {
    for (size_t i = 0; i < gc_young_list_count; i++) {
        GcYoungList* l = &gc_young_lists[i];
        size_t at = 0;
        for (size_t p = l->firstPart; p < l->firstPart + l->parts; p++) {
            GcYoungPart* part = &gc_young_parts[p];
            if (visited)
                for (size_t k = 0; k < part->count; k++) zelk_header(part->entries[k])->word &= ~GC_HDR_VISITED;
            memmove(l->entries + at, part->entries, part->count * sizeof *part->entries);
            at += part->count;
        }
        *l->count = at;
    }
}

static int gc_age_of(uint64_t word) { return (int)((word >> GC_HDR_AGE_SHIFT) & 0xFF); }

/* Two young-list entries name one object only after its block was freed
 * by the program and reused, or after an object was taken out of the
 * collector's hands and put back, while the old entry stayed listed. Those
 * paths set the flag; the next minor claims atomically (a locked exchange
 * per entry waits for every store before it) and leaves no twins. */
static atomic_bool gc_young_twins;

static void gc_note_young_twins(void) {
    if (!atomic_load_explicit(&gc_young_twins, memory_order_relaxed))
        atomic_store_explicit(&gc_young_twins, true, memory_order_relaxed);
}

static bool gc_take_young_twins(void) { return atomic_exchange_explicit(&gc_young_twins, false, memory_order_relaxed); }

/* Claims a young object for the calling worker: while twins may be
 * listed, the first of the entries that name it, marked visited. The word
 * it had, or 0 when it is old or taken. */
static uint64_t gc_claim_young(ObjectHeader* h) {
    uint64_t word = __atomic_load_n(&h->word, __ATOMIC_RELAXED);
    if (!gc_minor_rules.twins) return word & ZELK_HDR_OLD ? 0 : word;
    for (;;) {
        if (word & (ZELK_HDR_OLD | GC_HDR_VISITED)) return 0;
        if (!gc_parallel) {
            h->word = word | GC_HDR_VISITED;
            return word;
        }
        if (__atomic_compare_exchange_n(&h->word, &word, word | GC_HDR_VISITED, true, __ATOMIC_RELAXED,
                                        __ATOMIC_RELAXED))
            return word;
    }
}

/* One young-list entry: dropped when it no longer names a young object or
 * another entry claimed it; freed when dead; promoted when alive and old
 * enough, else kept (the result) one minor older. One whose promotion
 * finds no room for the worker's list of promoted objects (the address
 * space is short) stays young until a later minor. */
static bool gc_minor_entry(GcWorker* w, void* obj) {
    atomic_uchar* state;
    char* block = heap_locate((uintptr_t)obj, &state);
    if (!block || block + sizeof(ObjectHeader) != (char*)obj ||
        atomic_load_explicit(state, memory_order_relaxed) != GC_BLOCK_OBJECT)
        return false;
    ObjectHeader* h = (ObjectHeader*)block;
    uint64_t word = gc_claim_young(h);
    if (!word) return false;
    if (!((word & ZELK_HDR_MARK) || (gc_minor_rules.noRoots && h->refcount != 0))) {
        w->freed++;
        if (gc_minor_rules.noFree) atomic_store_explicit(state, GC_BLOCK_UNMANAGED, memory_order_relaxed);
        else heap_free_collected_at(&w->freer, block, state);
        return false;
    }
    int age = gc_age_of(word);
    age = age < 255 ? age + 1 : 255;
    word &= ~(ZELK_HDR_MARK | GC_HDR_AGE_MASK);
    if (age >= gc_minor_rules.promoAge && gc_list_try_grow(&w->promoted, &w->promotedCap, w->promotedCount + 1)) {
        __atomic_store_n(&h->word, word | ZELK_HDR_OLD, __ATOMIC_RELAXED);
        w->oldObjects++;
        w->oldBytes += (long)heap_footprint(block);
        w->promoted[w->promotedCount++] = obj;
        return false;
    }
    word |= (uint64_t)age << GC_HDR_AGE_SHIFT;
    __atomic_store_n(&h->word, gc_minor_rules.twins ? word | GC_HDR_VISITED : word, __ATOMIC_RELAXED);
    return true;
}

/* Sweeps one young list in place: the entries kept move to its front. The
 * headers of the entries a few places on are fetched ahead. */
#define GC_SWEEP_AHEAD 8

static size_t gc_minor_list(GcWorker* w, void** list, size_t count) {
    size_t kept = 0;
    for (size_t i = 0; i < count; i++) {
        if (i + GC_SWEEP_AHEAD < count) __builtin_prefetch(zelk_header(list[i + GC_SWEEP_AHEAD]), 1);
        if (gc_minor_entry(w, list[i])) list[kept++] = list[i];
    }
    return kept;
}

static void gc_minor_sweep_job(GcWorker* w) {
    for (GcYoungPart* part; (part = gc_young_part_take());) part->count = gc_minor_list(w, part->entries, part->count);
    heap_freer_flush(&w->freer);
}

/* A promoted object is remembered only while it points at a young
 * survivor: the sweep has decided every object's fate by now (the dead
 * ones are free), and most objects are promoted with what they point at.
 * The workers take the workers' lists of promoted objects in spans of
 * GC_PROMOTED_SPAN (one list may hold most of them) and clear the entries
 * that need no remembering; a large one keeps the cards of its words that
 * point at young survivors dirty. */
#define GC_PROMOTED_SPAN 2048

static size_t gc_promoted_spans[GC_CREW_MAX + 1]; /* spans before each worker's list */
static atomic_size_t gc_promoted_next;

static void gc_promoted_filter_job(GcWorker* self) {
    int owner = 0;
    for (;;) {
        size_t span = atomic_fetch_add_explicit(&gc_promoted_next, 1, memory_order_relaxed);
        if (span >= gc_promoted_spans[GC_CREW_MAX]) break;
        while (gc_promoted_spans[owner + 1] <= span) owner++;
        GcWorker* w = &gc_workers[owner];
        size_t from = (span - gc_promoted_spans[owner]) * GC_PROMOTED_SPAN;
        size_t end = from + GC_PROMOTED_SPAN < w->promotedCount ? from + GC_PROMOTED_SPAN : w->promotedCount;
        for (size_t k = from; k < end; k++) {
            void* obj = w->promoted[k];
            bool cards = gc_by_cards(zelk_header(obj)->word);
            if (!(cards ? gc_keep_young_cards(self, obj) : gc_references_young(obj))) w->promoted[k] = NULL;
        }
    }
}

static void gc_promoted_filter(int workers) {
    for (int i = 0; i < GC_CREW_MAX; i++)
        gc_promoted_spans[i + 1] =
            gc_promoted_spans[i] + (gc_workers[i].promotedCount + GC_PROMOTED_SPAN - 1) / GC_PROMOTED_SPAN;
    atomic_store_explicit(&gc_promoted_next, 0, memory_order_relaxed);
    gc_crew_run(gc_promoted_filter_job, workers);
}

/* What the workers of a sweep freed, in all; their old-generation changes
 * and promoted objects join the collector's totals and remembered set. A
 * worker's list of promoted objects goes back to the system once past
 * GC_PROMOTED_KEEP_BYTES: few minors promote much. */
#define GC_PROMOTED_KEEP_BYTES ((size_t)256 << 10)

static int64_t gc_workers_merge(void) {
    int64_t freed = 0;
    for (int i = 0; i < GC_CREW_MAX; i++) {
        GcWorker* w = &gc_workers[i];
        freed += w->freed;
        atomic_fetch_add_explicit(&gc_old_total, w->oldObjects, memory_order_relaxed);
        atomic_fetch_add_explicit(&gc_old_bytes, w->oldBytes, memory_order_relaxed);
        for (size_t k = 0; k < w->promotedCount; k++)
            if (w->promoted[k]) gc_rem_push(w->promoted[k], "gc_rem_add: sem memoria");
        w->freed = 0;
        w->oldObjects = w->oldBytes = 0;
        w->promotedCount = 0;
        if (gc_list_bytes(w->promotedCap) > GC_PROMOTED_KEEP_BYTES) gc_list_free(&w->promoted, &w->promotedCap);
    }
    return freed;
}

/* Young objects that survive stay on the list that held them. */
static int64_t gc_minor_sweep_young(bool noRoots) {
    gc_minor_rules =
        (MinorSweep){gc_promo_age(), noRoots, gc_once_flag(&gc_env_nofree, "ZELK_GC_NOFREE"), gc_take_young_twins()};
    gc_young_lists_collect();
    int workers = gc_crew_size(gc_objects_listed(true));
    gc_crew_run(gc_minor_sweep_job, workers);
    gc_promoted_filter(workers);
    int64_t freed = gc_workers_merge();
    gc_young_lists_close(gc_minor_rules.twins);
    return freed;
}

static void gc_trace_bad_young(void* obj) {
    static size_t bad;
    if (!obj) {
        if (bad) fprintf(stderr, "[gc] BAD total=%zu\n", bad);
        bad = 0;
        return;
    }
    if (gc_is_object(obj) && !(zelk_header(obj)->word & ZELK_HDR_OBJECT) && bad++ < 5)
        fprintf(stderr, "[gc] BAD young=%p hdr=%llx\n", obj, (unsigned long long)zelk_header(obj)->word);
}

static int64_t gc_minor_locked(ZelkThread* self) {
    int64_t start = gc_now_ns();
    size_t scanned = gc_young_listed();
    long oldBefore = atomic_load_explicit(&gc_old_total, memory_order_relaxed);
    bool trace = zelk_env_is_set("ZELK_GC_TRACE");
    if (trace)
        fprintf(stderr, "[gc] minor start young=%zu old=%ld roots=%zu(+%zu perm) rem=%zu map=%zu\n",
                gc_young_listed(), atomic_load(&gc_old_total), gc_root_total() - gc_perm_count, gc_perm_count,
                gc_rem_count, gc_young_listed() + (size_t)atomic_load(&gc_old_total));
    if (trace) fputs("[gc] minor cards ok\n", stderr);
    /* Marks left by an incremental push (zelk_gc_push_stack) would make the
     * marking skip those objects' children: every young mark goes first. Old
     * ones wait for the next sweep, so the flag stays. */
    if (gc_marks_left) gc_young_each(gc_unmark_young);
    gc_marking_minor = true;
    size_t remembered = gc_rem_count;
    gc_mark_all(self, true, remembered);
    if (trace) fputs("[gc] minor rem ok\n", stderr);
    gc_verify_minor_marks(self);
    gc_marking_minor = false;
    int64_t marked = gc_now_ns();
    if (trace) {
        fprintf(stderr, "[gc] minor mark ok t=%lld\n", (long long)((marked - start) / 1000));
        gc_young_each(gc_trace_bad_young);
        gc_trace_bad_young(NULL);
    }
    int64_t freed = gc_minor_sweep_young(gc_counts_decide());
    gc_blocks_settle_cards();
    gc_rem_filter(remembered);
    heap_settle_notes();
    gc_rearm_all(gc_young_threshold(), scanned, gc_young_listed(),
                 atomic_load_explicit(&gc_old_total, memory_order_relaxed) - oldBefore);
    gc_account(freed, start);
    if (trace) {
        fprintf(stderr, "[gc] minor end freed=%lld young=%zu old=%ld dt_us=%lld mark_us=%lld scale=%ld handed=%zu\n",
                (long long)freed, gc_young_listed(), atomic_load(&gc_old_total),
                (long long)((gc_now_ns() - start) / 1000), (long long)((marked - start) / 1000), gc_nursery_scale,
                gc_share_handed());
        fprintf(stderr, "[gc] minor blocks read=%zu words\n", gc_block_words_read());
        fprintf(stderr, "[gc] minor remembered read=%zu words\n", gc_rem_words_read());
        fprintf(stderr, "[gc] minor contexts passed=%zu\n", gc_contexts_passed);
    }
    return freed;
}

/* ---- sweep and major collection ---- */

static void gc_unmark_block(char* block, void* arg) {
    (void)arg;
    ((ObjectHeader*)block)->word &= ~ZELK_HDR_MARK;
}

#define GC_SWEEP_PAGES 64 /* pages in one part of a full sweep */

static bool gc_sweep_no_roots;
static size_t gc_sweep_pages;
static atomic_size_t gc_sweep_next;

static void gc_sweep_block(char* block, void* arg) {
    GcWorker* w = arg;
    void* obj = block + sizeof(ObjectHeader);
    if (heap_block_state(block) != GC_BLOCK_OBJECT) return;
    ObjectHeader* h = (ObjectHeader*)block;
    if (gc_alive(obj, gc_sweep_no_roots)) {
        h->word &= ~ZELK_HDR_MARK;
        return;
    }
    if (h->word & ZELK_HDR_OLD) {
        w->oldObjects--;
        w->oldBytes -= (long)heap_footprint(block);
    }
    heap_free_collected(&w->freer, block);
    w->freed++;
}

/* The workers take the heap in parts of GC_SWEEP_PAGES pages. */
static void gc_sweep_job(GcWorker* w) {
    for (;;) {
        size_t first = atomic_fetch_add_explicit(&gc_sweep_next, GC_SWEEP_PAGES, memory_order_relaxed);
        if (first >= gc_sweep_pages) break;
        size_t end = first + GC_SWEEP_PAGES < gc_sweep_pages ? first + GC_SWEEP_PAGES : gc_sweep_pages;
        heap_each_block_in(first, end, gc_sweep_block, w);
    }
    heap_freer_flush(&w->freer);
}

/* The entries that still name young objects. */
static size_t gc_keep_young(void** list, size_t count) {
    size_t kept = 0;
    for (size_t i = 0; i < count; i++)
        if (gc_is_object(list[i]) && !(zelk_header(list[i])->word & ZELK_HDR_OLD)) list[kept++] = list[i];
    return kept;
}

/* Young lists keep only the young objects that are still there. */
static void gc_young_lists_filter(void) {
    gc_orphan_count = gc_keep_young(gc_orphans, gc_orphan_count);
    for (ZelkThread* t = zelk_native_list(); t; t = t->nativeNext) t->nurseryCount = gc_keep_young(t->nursery, t->nurseryCount);
}

static int64_t gc_sweep_locked(ZelkThread* self) {
    int64_t start = gc_now_ns();
    if (zelk_env_is_set("ZELK_GC_TRACE"))
        fprintf(stderr, "[gc] sweep(major) start young=%zu old=%ld roots=%zu\n", gc_young_listed(),
                atomic_load(&gc_old_total), gc_root_total() - gc_perm_count);
    if (!gc_young_listed() && !atomic_load(&gc_old_total)) return 0;
    gc_verify_note_sweep();
    if (gc_marks_left) heap_each_block(gc_unmark_block, NULL);
    gc_marks_left = false;
    gc_mark_all(self, false, 0);
    int64_t marked = gc_now_ns();
    gc_sweep_no_roots = gc_counts_decide();
    gc_sweep_pages = heap_page_count();
    atomic_store_explicit(&gc_sweep_next, 0, memory_order_relaxed);
    gc_crew_run(gc_sweep_job, gc_crew_size(gc_objects_listed(false)));
    int64_t freed = gc_workers_merge();
    gc_young_lists_filter();
    gc_rem_filter(gc_rem_count);
    heap_settle_notes();
    /* Free pages up to twice what lives stay: the heap grows back to about
     * that before the next sweep, and fresh memory costs a page fault. */
    heap_set_retention(2 * (size_t)atomic_load_explicit(&gc_old_bytes, memory_order_relaxed));
    heap_trim_free_runs();
    gc_rearm_all(gc_young_threshold(), 0, 0, 0);
    gc_account(freed, start);
    if (zelk_env_is_set("ZELK_GC_TRACE"))
        fprintf(stderr, "[gc] sweep end freed=%lld old=%ld dt_us=%lld mark_us=%lld handed=%zu\n", (long long)freed,
                atomic_load(&gc_old_total), (long long)((gc_now_ns() - start) / 1000),
                (long long)((marked - start) / 1000), gc_share_handed());
    return freed;
}

static int64_t gc_pressure_locked(ZelkThread* self) {
    bool debug = zelk_env_is_set("ZELK_GC_DEBUG");
    if (debug)
        fprintf(stderr, "[gc_pressure] roots=%zu young=%zu old=%ld\n", gc_root_total() - gc_perm_count,
                gc_young_listed(), atomic_load(&gc_old_total));
    int64_t freed = gc_sweep_locked(self);
    if (debug)
        fprintf(stderr, "[gc_pressure] major freed=%lld young=%zu old=%ld\n", (long long)freed,
                gc_young_listed(), atomic_load(&gc_old_total));
    gc_minor_count_since_major = 0;
    return freed;
}

/* ---- entry ---- */

/* Old objects die only in a sweep: once the old generation has grown by a
 * quarter since the last one, in objects or in bytes (and holds at least a
 * few thresholds of objects or GC_MAJOR_FLOOR_BYTES), an automatic minor
 * is followed by a sweep of the whole heap. While several threads
 * allocate, it may grow by a third: they share one thread's young room,
 * so more of what each builds is promoted before it dies, and the old
 * generation takes the memory the young one leaves. */
static int64_t gc_sweep_if_due(ZelkThread* self) {
    long floor = (long)gc_young_threshold() * GC_MAJOR_FLOOR_THRESHOLDS;
    long old = atomic_load_explicit(&gc_old_total, memory_order_relaxed);
    long oldBytes = atomic_load_explicit(&gc_old_bytes, memory_order_relaxed);
    if (old < (gc_next_major ? gc_next_major : floor) &&
        oldBytes < (gc_next_major_bytes ? gc_next_major_bytes : GC_MAJOR_FLOOR_BYTES))
        return 0;
    int64_t freed = gc_sweep_locked(self);
    long growth = gc_threads_allocating(NULL) > 1 ? GC_HEAP_GROWTH_SHARED : GC_HEAP_GROWTH;
    long live = atomic_load_explicit(&gc_old_total, memory_order_relaxed);
    live += live / growth;
    gc_next_major = live > floor ? live : floor;
    long liveBytes = atomic_load_explicit(&gc_old_bytes, memory_order_relaxed);
    liveBytes += liveBytes / growth;
    gc_next_major_bytes = liveBytes > GC_MAJOR_FLOOR_BYTES ? liveBytes : GC_MAJOR_FLOOR_BYTES;
    return freed;
}

static int64_t gc_auto_locked(ZelkThread* self) {
    int64_t freed = gc_minor_locked(self);
    return freed + gc_sweep_if_due(self);
}

static int64_t gc_run_kind(GcKind kind, ZelkThread* self) {
    switch (kind) {
    case GC_KIND_MINOR: return gc_minor_locked(self);
    case GC_KIND_SWEEP: return gc_sweep_locked(self);
    case GC_KIND_MAJOR: return gc_sweep_locked(self);
    case GC_KIND_PRESSURE: return gc_pressure_locked(self);
    case GC_KIND_RHYTHM:
        if (gc_once_flag(&gc_env_pressure, "ZELK_GC_PRESSURE")) return gc_pressure_locked(self);
        if (++gc_minor_count_since_major <= GC_MINORS_PER_MAJOR) return gc_minor_locked(self);
        gc_minor_count_since_major = 0;
        return gc_sweep_locked(self);
    case GC_KIND_AUTO: return gc_auto_locked(self);
    }
    return 0;
}

/* A collection with the lock held. Spilling the callee-saved registers puts
 * the caller's temporaries on the stack the scan covers. */
static __attribute__((noinline)) int64_t gc_collect_here(GcKind kind, ZelkThread* self) {
    __builtin_unwind_init();
    gc_note_stack_low();
    if (gc_in_collection) return 0;
    gc_init_locked();
    int64_t asked = gc_now_ns();
    if (!gc_stop_world(self)) return -1;
    if (zelk_env_is_set("ZELK_GC_TRACE"))
        fprintf(stderr, "[gc] stopped after %lld us\n", (long long)((gc_now_ns() - asked) / 1000));
    gc_in_collection = 1;
    /* Under a limit, room for this collection's own tables. */
    if (heap_short) heap_give_back_room();
    else heap_give_back_end();
    gc_rem_take_logs();
    int64_t freed = gc_run_kind(kind, self);
    gc_verify_heap(self);
    gc_crew_rest();
    gc_in_collection = 0;
    gc_resume_world();
    return freed;
}

/* Every collection starts here; the words its frames left below the
 * caller are cleared when it returns. */
static int64_t gc_collect(GcKind kind, ZelkThread* self) {
    int64_t freed = gc_collect_here(kind, self);
    gc_scrub_stack();
    return freed;
}

static int64_t gc_run(GcKind kind) {
    ZelkThread* self = zelk_thread();
    gc_acquire();
    int64_t freed = gc_collect(kind, self);
    gc_release();
    return freed < 0 ? 0 : freed;
}

/* A full collection by a thread that holds gc_lock; whether it ran. */
static bool gc_collect_full_locked(void) { return gc_collect(GC_KIND_MAJOR, zelk_thread()) >= 0; }

ZELK_API int64_t zelk_gc_minor(void) { return gc_run(GC_KIND_MINOR); }
ZELK_API int64_t zelk_gc_sweep(void) { return gc_run(GC_KIND_SWEEP); }
ZELK_API int64_t zelk_gc_major(void) { return gc_run(GC_KIND_MAJOR); }
ZELK_API int64_t zelk_gc_pressure(void) { return gc_run(GC_KIND_PRESSURE); }
ZELK_API int64_t zelk_gc(void) { return gc_run(GC_KIND_RHYTHM); }

/* At every allocation that leaves the fast path, with the calling thread's
 * own record: a requested collection parks the calling context first; then
 * a nursery due for a minor (by count or by bytes) runs one here, before
 * the new object exists. A minor that could not stop the world is tried
 * again by this thread only after another threshold of allocations. */
static void gc_maybe_collect(ZelkThread* self) {
    if (atomic_load_explicit(&gc_stop_requested, memory_order_relaxed)) gc_safepoint_slow(self);
    int64_t threshold = gc_young_threshold();
    if (!gc_minor_due(self, threshold)) {
        gc_young_publish(self);
        return;
    }
    gc_acquire();
    if (gc_minor_due(self, threshold) && !gc_in_collection && gc_young_due_all(self)) {
        if (gc_collect(GC_KIND_AUTO, zelk_thread()) < 0) {
            self->youngBytes = 0;
            gc_nursery_arm(self, threshold, (size_t)threshold);
        }
    }
    gc_release();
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
ZELK_API int64_t zelk_gc_stats_contexts_passed(void) { return gc_stat(&gc_contexts_passed_total); }
