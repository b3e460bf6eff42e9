/* The collector's tables: nursery lists (one per thread, appended to
 * without the lock, holding its young objects), the orphan list, each
 * thread's allocation trigger (by count and by bytes), the old totals,
 * registration of objects and the at-exit releases; and the room every
 * table of the collector grows into. */
#include "gc.h"

#include <sys/mman.h>
#include <unistd.h>

#define GC_INITIAL 64
#define GC_DEFAULT_THRESHOLD 32768

/* ---- room for the runtime's tables ----
 * Under an address-space limit the heap leaves room to the C heap and to
 * the tables of the collector and of the rest of the runtime
 * (heap_headroom). A table that cannot grow all the same gets the address
 * space the heap holds unused (heap_give_back_room) and tries again; where
 * its caller allows, one more collection frees what it can first. A table
 * that still cannot grow ends the program as an exhausted heap does,
 * "shared: sem memoria" (the trace names the table). */

_Noreturn static void zelk_out_of_memory(const char* what) {
    static atomic_flag reported = ATOMIC_FLAG_INIT;
    if (atomic_flag_test_and_set(&reported))
        for (;;) pause(); /* another thread (a collection's worker) reports it and ends the program */
    if (zelk_env_is_set("ZELK_GC_TRACE")) fprintf(stderr, "[gc] out of memory: %s\n", what);
    zelk_panic("shared: sem memoria");
}

/* Whether a table that failed to grow for the attempt-th time may try
 * again: the heap gave back room, or a collection ran. Nothing is given
 * back while a collection's workers run (they read the heap's pages), and
 * a crew helper never takes gc_lock. */
static bool gc_table_room(int attempt, GcRoom room) {
    if (attempt > 1) return false;
    bool mine = gc_lock_mine;
    if ((!mine && gc_worker_self) || (mine && gc_in_collection && gc_parallel)) return false;
    /* A collection needs the thread's record, and making one takes gc_lock. */
    if (room == GC_ROOM_COLLECT && !mine) zelk_thread();
    if (!mine) {
        if (room != GC_ROOM_NO_PARK) gc_acquire();
        else if (pthread_mutex_trylock(&gc_lock) == 0) gc_lock_mine = true;
        else return false;
    }
    bool again = attempt == 0 && heap_give_back_room() > 0;
    if (!again && room == GC_ROOM_COLLECT && !gc_in_collection && zelk_thread_self) {
        again = gc_collect_full_locked();
        heap_give_back_room();
    }
    if (!mine) gc_release();
    return again;
}

/* The C heap's memory for a runtime table or scanned block: `table`
 * resized to `bytes`, or with `zeroed` a new zeroed block. Refused, it is
 * asked again once the heap gave back room or a collection ran; refused
 * all the same, the table named `what` ends the program (with `what` null
 * the caller gets null). */
static void* gc_c_heap_memory(void* table, size_t bytes, bool zeroed, const char* what) {
    if (!bytes) bytes = 1;
    void* p;
    for (int attempt = 0; !(p = zeroed ? calloc(1, bytes) : realloc(table, bytes)); attempt++) {
        if (gc_table_room(attempt, GC_ROOM_COLLECT)) continue;
        if (what) zelk_out_of_memory(what);
        return NULL;
    }
    return p;
}

static void* zelk_table_calloc(size_t count, size_t size, const char* what) {
    if (size && count > SIZE_MAX / size) zelk_out_of_memory(what);
    return gc_c_heap_memory(NULL, count * size, true, what);
}

static void* zelk_table_realloc(void* table, size_t count, size_t size, const char* what) {
    if (size && count > SIZE_MAX / size) zelk_out_of_memory(what);
    return gc_c_heap_memory(table, count * size, false, what);
}

/* A table of elements of `size` bytes with room for `need` of them (64 at
 * first, then doubling): the table to use from now on. No collection runs
 * meanwhile. */
static void* gc_grow_table(void* table, size_t* cap, size_t need, size_t size, const char* what) {
    if (table && need <= *cap) return table;
    size_t n = *cap ? *cap : GC_INITIAL;
    while (n < need) n *= 2;
    for (int attempt = 0;; attempt++) {
        void* grown = realloc(table, n * size);
        if (grown) {
            *cap = n;
            return grown;
        }
        if (!gc_table_room(attempt, GC_ROOM_GIVE_BACK)) zelk_out_of_memory(what);
    }
}

/* The same for a table of pointers, read again after each attempt: a
 * collection that ran meanwhile may have changed it. */
static void gc_grow_ptrs_room(void*** table, size_t* cap, size_t need, const char* what, GcRoom room) {
    for (int attempt = 0;; attempt++) {
        if (*table && need <= *cap) return;
        size_t n = *cap ? *cap : GC_INITIAL;
        while (n < need) n *= 2;
        void** grown = realloc(*table, n * sizeof **table);
        if (grown) {
            *table = grown;
            *cap = n;
            return;
        }
        if (!gc_table_room(attempt, room)) zelk_out_of_memory(what);
    }
}

static void gc_grow_ptrs(void*** table, size_t* cap, size_t need, const char* what) {
    gc_grow_ptrs_room(table, cap, need, what, GC_ROOM_GIVE_BACK);
}

/* Lists a thread fills (its nursery, a worker's promoted objects) live in
 * mappings of their own: one grows by remapping, no copy made and none
 * left resident in the thread's malloc arena, and one trimmed or freed
 * gives its memory back at once. ThreadSanitizer does not follow a
 * remapping (the addresses a list left would keep its history for whatever
 * is mapped there next): under it a list grows by copying. */
#define GC_LIST_INITIAL (4096 / sizeof(void*))

static size_t gc_list_bytes(size_t cap) { return cap * sizeof(void*); }

static void** gc_list_resize(void** list, size_t cap, size_t n) {
    if (!list) {
        void* p = mmap(NULL, gc_list_bytes(n), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return p == MAP_FAILED ? NULL : p;
    }
#if defined(ZELK_TSAN)
    void** grown = gc_list_resize(NULL, 0, n);
    if (grown) {
        memcpy(grown, list, gc_list_bytes(cap));
        munmap(list, gc_list_bytes(cap));
    }
    return grown;
#else
    void* p = mremap(list, gc_list_bytes(cap), gc_list_bytes(n), MREMAP_MAYMOVE);
    return p == MAP_FAILED ? NULL : p;
#endif
}

/* Whether the list has room for `need` entries, grown if it had not. */
static bool gc_list_try_grow(void*** list, size_t* cap, size_t need) {
    if (*list && need <= *cap) return true;
    size_t n = *cap ? *cap : GC_LIST_INITIAL;
    while (n < need) n *= 2;
    void** grown = gc_list_resize(*list, *cap, n);
    if (!grown) return false;
    *list = grown;
    *cap = n;
    return true;
}

static void gc_list_grow_room(void*** list, size_t* cap, size_t need, const char* what, GcRoom room) {
    for (int attempt = 0; !gc_list_try_grow(list, cap, need); attempt++)
        if (!gc_table_room(attempt, room)) zelk_out_of_memory(what);
}

static void gc_list_grow(void*** list, size_t* cap, size_t need, const char* what) {
    gc_list_grow_room(list, cap, need, what, GC_ROOM_GIVE_BACK);
}

/* Lists past this many bytes give their memory back once far larger than
 * what they hold. */
#define GC_LIST_KEEP_BYTES ((size_t)1 << 20)

/* The list holds `keep` entries from now on: past GC_LIST_KEEP_BYTES and
 * more than four times that, it shrinks to twice keep, so that a list one
 * collection or phase filled does not stay resident at its largest. */
static void gc_list_trim(void*** list, size_t* cap, size_t keep) {
    if (gc_list_bytes(*cap) <= GC_LIST_KEEP_BYTES || keep > *cap / 4) return;
    size_t n = GC_LIST_INITIAL;
    while (n < keep * 2) n *= 2;
    munmap(*list + n, gc_list_bytes(*cap - n));
    *cap = n;
}

static void gc_list_free(void*** list, size_t* cap) {
    if (*list) munmap(*list, gc_list_bytes(*cap));
    *list = NULL;
    *cap = 0;
}

static void gc_cleanup_thunk(void) { zelk_gc_cleanup(); }
static void gc_cleanup_rem_thunk(void) { zelk_gc_cleanup_rem(); }

static void gc_init_locked(void) {
    heap_init();
    gc_verify_enabled(); /* read before a collection's workers free blocks */
    if (!gc_atexit_done) {
        gc_atexit_done = true;
        atexit(gc_cleanup_thunk); /* runs after the remembered set and roots go */
        atexit(gc_cleanup_rem_thunk);
    }
}

ZELK_API void zelk_gc_init(void) {
    gc_acquire();
    gc_init_locked();
    gc_release();
}

static bool gc_is_object(const void* p) {
    uintptr_t a = (uintptr_t)p;
    return a > 0xFFFF && !(a & 7) && heap_is_payload(p, GC_BLOCK_OBJECT);
}

/* ZELK_GC_ALLOC_THRESHOLD until a value is stored; 0 or less disables the
 * trigger. */
static int64_t gc_young_threshold_read(void);

static inline int64_t gc_young_threshold(void) {
    long long v = atomic_load_explicit(&gc_alloc_young_threshold, memory_order_relaxed);
    if (v) return v < 0 ? 0 : v;
    return gc_young_threshold_read();
}

static int64_t gc_young_threshold_read(void) {
    const char* text = getenv("ZELK_GC_ALLOC_THRESHOLD");
    long long n = (!text || !*text) ? GC_DEFAULT_THRESHOLD : strtoll(text, NULL, 10);
    atomic_store_explicit(&gc_alloc_young_threshold, n > 0 ? n : -1, memory_order_relaxed);
    return n > 0 ? n : 0;
}

/* Heap bytes a thread allocates between minors, whatever the count. */
#define GC_YOUNG_BYTES ((uint64_t)2 << 20)
/* Rooms a thread may run ahead of the others (gc_young_due_all). */
#define GC_YOUNG_OVERRUN 4

/* The allocation fast path stays within the nursery's capacity and below
 * the count trigger. */
static void gc_nursery_limit(ZelkThread* t) {
    t->nurseryLimit = t->nurseryTrigger < t->nurseryCap ? t->nurseryTrigger : t->nurseryCap;
}

/* The young objects a thread's list still holds when it is armed (the
 * survivors of the last minor) take half their number from its room, up to
 * half the room: the next minor then runs while the young generation holds
 * about the room plus half the survivors, not the room plus all of them.
 * Survivors that die soon (a structure built, walked and dropped) are
 * freed sooner, and the minors move towards the points where little
 * survives; each object is still marked as often before its promotion. */
static size_t gc_room_after_survivors(const ZelkThread* t, size_t room) {
    size_t charge = t->nurseryCount / 2;
    return room - (charge < room / 2 ? charge : room / 2);
}

/* The thread's next minor is due at `room` more nursery entries (the count
 * trigger) or GC_YOUNG_BYTES more heap bytes for each threshold in room
 * (the young generation's scale), whichever comes first, both less what
 * its survivors take (gc_room_after_survivors); with the threshold 0
 * neither is. */
static void gc_nursery_arm(ZelkThread* t, int64_t threshold, size_t room) {
    t->nurseryBase = t->nurseryCount;
    t->youngBase = t->youngBytes;
    if (threshold <= 0) {
        t->nurseryRoom = 0;
        t->youngBudget = 0;
        t->nurseryTrigger = SIZE_MAX;
        t->youngByteTrigger = UINT64_MAX;
    } else {
        room = room ? room : 1;
        t->nurseryRoom = gc_room_after_survivors(t, room);
        t->youngBudget = GC_YOUNG_BYTES * (uint64_t)gc_nursery_scale * t->nurseryRoom / room;
        t->nurseryTrigger = t->nurseryCount + t->nurseryRoom;
        t->youngByteTrigger = t->youngBytes + t->youngBudget;
    }
    atomic_store_explicit(&t->youngShare, 0, memory_order_relaxed);
    gc_list_trim(&t->nursery, &t->nurseryCap, t->nurseryCount + GC_YOUNG_OVERRUN * t->nurseryRoom);
    gc_nursery_limit(t);
}

/* ---- young room shared by the allocating threads ----
 * Threads that allocate at once share their rooms: a thread past its own
 * triggers goes on while the others have not used theirs, up to
 * GC_YOUNG_OVERRUN rooms of its own, so that a minor collects about a room
 * from each of them instead of one thread's room and the others' beginnings
 * (every minor collects every nursery, and marks what each holds live). */
#define GC_YOUNG_SHARE_UNIT 1024u

/* How far the calling thread went through its room, by count or by bytes,
 * in GC_YOUNG_SHARE_UNIT per room; 0 while no trigger is armed. */
static unsigned gc_young_progress(const ZelkThread* t) {
    if (!t->nurseryRoom || !t->youngBudget) return 0;
    uint64_t count = t->nurseryCount > t->nurseryBase ? t->nurseryCount - t->nurseryBase : 0;
    uint64_t bytes = t->youngBytes > t->youngBase ? t->youngBytes - t->youngBase : 0;
    uint64_t byCount = count * GC_YOUNG_SHARE_UNIT / t->nurseryRoom;
    uint64_t byBytes = bytes * GC_YOUNG_SHARE_UNIT / t->youngBudget;
    uint64_t p = byCount > byBytes ? byCount : byBytes;
    return p < UINT32_MAX ? (unsigned)p : UINT32_MAX;
}

/* Called by a thread at its slow allocations: the others read it. */
static void gc_young_publish(ZelkThread* t) {
    atomic_store_explicit(&t->youngShare, gc_young_progress(t), memory_order_relaxed);
}

/* With gc_lock held, by a thread whose own minor is due: whether the
 * threads that allocated since the last minor have used their rooms
 * together. If not, the caller's triggers move a quarter room on. */
static bool gc_young_due_all(ZelkThread* self) {
    unsigned own = gc_young_progress(self);
    if (own >= GC_YOUNG_OVERRUN * GC_YOUNG_SHARE_UNIT) return true;
    uint64_t sum = 0, active = 0;
    for (ZelkThread* t = zelk_native_list(); t; t = t->nativeNext) {
        unsigned p = t == self ? own : atomic_load_explicit(&t->youngShare, memory_order_relaxed);
        if (!p) continue;
        active++;
        sum += p;
    }
    if (sum >= active * GC_YOUNG_SHARE_UNIT) return true;
    size_t step = self->nurseryRoom / 4 ? self->nurseryRoom / 4 : 1;
    self->nurseryTrigger = self->nurseryCount + step;
    self->youngByteTrigger = self->youngBytes + (self->youngBudget / 4 ? self->youngBudget / 4 : 1);
    gc_nursery_limit(self);
    atomic_store_explicit(&self->youngShare, own, memory_order_relaxed);
    return false;
}

/* Whether the thread's nursery is due for a minor; arms a thread that has
 * not been yet (and a disabled trigger, which is read again). */
static bool gc_minor_due(ZelkThread* t, int64_t threshold) {
    if (threshold <= 0 || t->nurseryTrigger == 0 || t->nurseryTrigger == SIZE_MAX) {
        gc_nursery_arm(t, threshold, (size_t)threshold);
        return false;
    }
    gc_nursery_limit(t);
    return t->nurseryCount >= t->nurseryTrigger || t->youngBytes >= t->youngByteTrigger;
}

/* Room in the thread's nursery for one more object, made before the
 * object exists: growing it may run a collection. */
static void gc_nursery_reserve(ZelkThread* t) {
    if (t->nurseryCount < t->nurseryCap) return;
    gc_list_grow_room(&t->nursery, &t->nurseryCap, t->nurseryCount + 1, "gc_register (young tabela)",
                      GC_ROOM_COLLECT);
    gc_nursery_limit(t);
}

static void gc_nursery_add(ZelkThread* t, void* obj, uint64_t bytes) {
    if (t->nurseryCount == t->nurseryCap) { /* not reserved: grows without collecting */
        gc_list_grow(&t->nursery, &t->nurseryCap, t->nurseryCount + 1, "gc_register (young tabela)");
        gc_nursery_limit(t);
    }
    t->nursery[t->nurseryCount++] = obj;
    t->youngBytes += bytes;
}

/* A leaving thread's young objects wait for the next minor on the orphan
 * list; its pages go to the other threads. */
static void gc_thread_leave_locked(ZelkThread* t) {
    gc_grow_ptrs(&gc_orphans, &gc_orphan_cap, gc_orphan_count + t->nurseryCount, "gc (orphans)");
    if (t->nurseryCount) memcpy(gc_orphans + gc_orphan_count, t->nursery, t->nurseryCount * sizeof *t->nursery);
    gc_orphan_count += t->nurseryCount;
    gc_rem_take_log(t);
    free(t->remLog);
    t->remLog = NULL;
    t->remLogCount = t->remLogCap = 0;
    gc_list_free(&t->nursery, &t->nurseryCap);
    t->nurseryCount = t->nurseryLimit = 0;
    heap_thread_flush_locked(t);
}

/* The old generation's totals, in objects and heap bytes. */
static void gc_old_add(const void* obj, long sign) {
    atomic_fetch_add_explicit(&gc_old_total, sign, memory_order_relaxed);
    atomic_fetch_add_explicit(&gc_old_bytes, sign * (long)heap_footprint((const char*)zelk_header(obj)),
                              memory_order_relaxed);
}

_Noreturn static void gc_refuse(const char* what, const void* p) {
    char line[160];
    snprintf(line, sizeof line, "zelk: %s: %p nao e um bloco do coletor\n", what, p);
    zelk_die(line);
}

/* Every object is registered young when it is allocated; this puts back an
 * object that zelk_gc_unregister took out of the collector's hands. */
ZELK_API void zelk_gc_register(void* obj) {
    if (!obj) return;
    char* block = heap_block_of((uintptr_t)obj);
    if (!block || block + sizeof(ObjectHeader) != (char*)obj) gc_refuse("zelk_gc_register", obj);
    if (atomic_load_explicit(heap_state(block), memory_order_acquire) != GC_BLOCK_UNMANAGED) return;
    ZelkThread* self = zelk_native();
    gc_nursery_reserve(self);
    uint64_t* word = &zelk_header(obj)->word;
    *word &= ~(ZELK_HDR_OLD | ZELK_HDR_MARK | GC_HDR_REM_ANY | GC_HDR_VISITED | GC_HDR_AGE_MASK);
    *word |= ZELK_HDR_OBJECT;
    gc_contexts_dirty(); /* a parked context may hold it */
    /* Never free in between: a page's free blocks may be listed at any time. */
    unsigned char unmanaged = GC_BLOCK_UNMANAGED;
    if (!atomic_compare_exchange_strong(heap_state(block), &unmanaged, GC_BLOCK_OBJECT)) return;
    gc_note_young_twins();
    gc_nursery_add(self, obj, heap_footprint(block));
}

/* Remembered at once, as a promoted object is: it may point at young ones. */
ZELK_API void zelk_gc_register_old(void* obj) {
    if (!obj) return;
    zelk_gc_register(obj);
    gc_acquire();
    uint64_t* word = &zelk_header(obj)->word;
    if (!(*word & ZELK_HDR_OLD)) {
        *word |= ZELK_HDR_OLD;
        gc_old_add(obj, 1);
    }
    gc_rem_push_whole(obj, "gc_rem_add: sem memoria");
    gc_release();
}

/* The object stays where it is but is neither scanned nor freed by the
 * collector until it is registered again or freed explicitly. */
ZELK_API void zelk_gc_unregister(void* obj) {
    if (!obj || !heap_is_payload(obj, GC_BLOCK_OBJECT)) return;
    unsigned char object = GC_BLOCK_OBJECT;
    if (atomic_compare_exchange_strong(heap_state((char*)zelk_header(obj)), &object, GC_BLOCK_UNMANAGED) &&
        (zelk_header(obj)->word & ZELK_HDR_OLD))
        gc_old_add(obj, -1);
}

/* At exit, while another thread is attached it may still use objects and
 * tables: everything is left in place then. */
static bool gc_exit_alone(void) {
    ZelkThread* t = zelk_native_list();
    return !t || (!t->nativeNext && t == zelk_native_self);
}

static void gc_rem_clear_all(void) {
    for (size_t i = 0; i < gc_rem_count; i++)
        if (gc_is_object(gc_remembered[i])) zelk_header(gc_remembered[i])->word &= ~GC_HDR_REM_ANY;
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
        ZelkThread* self = zelk_native_self;
        if (self) {
            gc_roots_free(self);
            free(self->remLog);
            self->remLog = NULL;
            self->remLogCount = self->remLogCap = 0;
        }
    }
    gc_release();
}

/* Frees the tables; the heap's pages stay mapped to the end of the process,
 * since a late thread or handler may still read an object. */
ZELK_API void zelk_gc_cleanup(void) {
    if (pthread_mutex_trylock(&gc_lock) != 0) return;
    if (gc_exit_alone()) {
        free(gc_orphans);
        gc_orphans = NULL;
        gc_orphan_count = gc_orphan_cap = 0;
        for (int i = 0; i < GC_CREW_MAX; i++) { /* helpers sleep; they hold none of these */
            GcWorker* w = &gc_workers[i];
            free(w->grey);
            free(w->keepCards);
            gc_list_free(&w->promoted, &w->promotedCap);
            w->grey = NULL;
            w->keepCards = NULL;
            w->greyCount = w->greyCap = w->keepCount = w->keepCap = w->promotedCount = w->promotedCap = 0;
        }
        free(gc_blocks);
        gc_blocks = NULL;
        gc_block_count = gc_block_cap = 0;
        gc_addrmap_free(&gc_block_map);
    }
    gc_release();
}
