/* Generational collector: shared state and internal entry points of the gc
 * module (heap, tables, roots, barrier, marking, collections).
 *
 * Rules.
 * - Heap: collected objects live in the collector's own heap (heap.c); any
 *   address, an interior one too, maps to the block that contains it, and
 *   each block's state byte says whether it holds a collected object.
 * - Generations: a new object is young and sits on its thread's nursery
 *   list; a minor collection frees the young objects it cannot reach and
 *   promotes those that survived ZELK_GC_PROMO_AGE minors to old (header
 *   bit 32). Survivors stay on their list, their age in header bits 48-55.
 *   Old objects are freed only by a sweep (major, pressure) or explicitly.
 * - Triggers, per thread: an automatic minor runs once the thread's
 *   nursery passes the threshold of objects or GC_YOUNG_BYTES of heap since
 *   the last minor, and the threads that allocated since then have used
 *   their rooms together (one thread runs ahead of the others by a few
 *   rooms at most), so threads that allocate at once share collections
 *   instead of multiplying them; with the default threshold the room grows
 *   while minors find much of the young generation alive (the more threads
 *   allocate, the less far) and shrinks when they find little. An
 *   automatic sweep follows once the old generation grew by a quarter (a
 *   third while several threads allocate), in objects or in bytes.
 * - Roots of every collection: each thread's root stack (frame slots, single
 *   roots), the permanent roots, the running task of each thread, the queued
 *   tasks, every thread's machine stack from its saved stack pointer
 *   (conservatively; with ZELK_GC_CONSERVATIVE=0 only up to the lowest frame
 *   slot on its root stack, the frames above being described by their
 *   slots), and the registered C-heap blocks (conservatively). A minor
 *   collection adds the remembered old objects, and passes over a parked
 *   context whose last scan found nothing young until it runs again (the
 *   rules above gc_context_dirty, mark.c).
 * - Remembered set: every old object that may point at a young object is in
 *   it. A minor puts in the objects it promoted that point at young
 *   survivors; after each collection an object stays only while it still
 *   points at a young survivor. Entries of
 *   objects freed meanwhile are dropped when the set is next read.
 * - Large objects (GC_CARDS_MIN_BYTES and more) are remembered by their
 *   cards: a minor reads only the dirty cards of a remembered one, and it
 *   stays remembered while one of its cards stays dirty (GC_HDR_REM_CARDS,
 *   barrier.c).
 * - Barrier: every store of a reference into an old object (any address in
 *   it) or into a card-scanned block (list buffers, map arrays) must be
 *   followed by the barrier, told the address stored at, or the range for a
 *   copy of many words (zelk_write_barrier_slow alone: anywhere in the
 *   object). For an old object the slow half remembers it
 *   without taking gc_lock (so no collection runs between a store and its
 *   barrier): the thread logs the object, and every collection first moves
 *   the logs into the remembered set. Any other address dirties its card,
 *   as an address in a large old object does. A minor collection reads a
 *   card-scanned block whole once after it was made, then only its dirty
 *   cards; cards whose words still point at young survivors stay dirty.
 * - Objects are scanned precisely where a class descriptor's bitmap covers
 *   them and conservatively (every word) elsewhere; a leaf (header bit
 *   ZELK_HDR_LEAF: strings) is never read.
 * - In flight: a collection may run whenever a thread parks or collects:
 *   waiting for gc_lock (a collection due at an allocation, any scanned
 *   block or list and map buffer made or freed), at a safepoint
 *   (allocation, loop polls, task boundaries), and in every runtime wait
 *   (the queue lock, task waits, joins and region joins, object locks and
 *   their lending, channels, mutexes, condition variables, semaphores,
 *   events, barriers, sockets, line reads, sleeps, debugger stops, the
 *   lock ends of an unwinding throw, and every call of a native-library
 *   function, zelk_c_call). Across such a point no young object
 *   may be held only where no scan looks: in an old object without the
 *   barrier, in C-heap memory that is not a scanned block, or in a
 *   runtime frame lying between two frames of generated code (with
 *   ZELK_GC_CONSERVATIVE=0 the stack is read only below the lowest slot).
 *   So a task body hands its value over through zelk_task_set_result,
 *   which stores and barriers at once, before its locals are freed; every
 *   task a thread runs (those it interrupted included) and every queued
 *   one is a root, holding its environment; channel rings and the
 *   runtime's handler records, which carry words across waits, are
 *   scanned blocks.
 * - Threads: one lock (gc_lock) guards every table. A collection first
 *   stops the world: it asks every other attached thread to park, and runs
 *   once each is parked in a blocking wait, in a C call or at a safepoint
 *   (every allocation, every contended gc_lock). A thread that does neither within
 *   a bounded time makes the collection skip; it then counts nothing. The
 *   time is the thread's own: one that waits for a processor on a busy
 *   machine is waited for (collect.c, gc_wait_on).
 * - Work: the stopped world's marking and sweeping are shared by the crew
 *   (crew.c), helper threads that take roots, parts of the young lists and
 *   of the heap in turn; idle ones steal grey objects from the busy. A
 *   collection takes a worker per program thread, more for a large heap. A
 *   marking changes no header bit but the mark, so two workers may both
 *   mark and scan one object; every worker frees, counts and promotes into
 *   its own GcWorker, merged by the collecting thread.
 */
#ifndef ZELK_GC_H
#define ZELK_GC_H

#include "../runtime.h"

typedef struct GcMapEntry {
    uint64_t addr;
    uint64_t index;
    uint8_t gen;
    uint8_t state; /* 0 empty, 1 used, 2 deleted */
} GcMapEntry;

typedef struct GcAddrMap {
    GcMapEntry* entries;
    size_t cap;
    size_t len;
    size_t tombs;
} GcAddrMap;

enum { GC_ENTRY_EMPTY = 0, GC_ENTRY_USED = 1, GC_ENTRY_DELETED = 2 };

/* States of a heap block: free, a collected object, or taken out of the
 * collector's hands by zelk_gc_unregister (kept, never scanned or freed). */
enum { GC_BLOCK_FREE = 0, GC_BLOCK_OBJECT = 1, GC_BLOCK_UNMANAGED = 2 };

/* Header bit used only while a collection walks its lists. */
#define GC_HDR_VISITED (1ull << 34)
/* Header bits 48-55: the minors a young object has survived. */
#define GC_HDR_AGE_SHIFT 48
#define GC_HDR_AGE_MASK (0xFFull << GC_HDR_AGE_SHIFT)

#define GC_CARD_COUNT 16384
#define GC_CARD_SHIFT 9
/* Objects of this many payload bytes and more are remembered by their
 * cards; header bit 57 says that one is in the remembered set. */
#define GC_CARDS_MIN_BYTES 4096
#define GC_HDR_REM_CARDS (1ull << 57)
#define GC_HDR_REM_ANY (ZELK_HDR_REMEMBERED | GC_HDR_REM_CARDS)

/* ---- addrmap.c ---- */
static void gc_addrmap_insert(GcAddrMap* map, uint64_t addr, uint64_t index, uint8_t gen);
static GcMapEntry* gc_addrmap_find(const GcAddrMap* map, uint64_t addr);
static bool gc_addrmap_remove(GcAddrMap* map, uint64_t addr);
static void gc_addrmap_rebuild(GcAddrMap* map, size_t cap);
static void gc_addrmap_free(GcAddrMap* map);

/* ---- state.c ---- */
static pthread_mutex_t gc_lock;
/* Every allocation reads the stop request: a line of its own, away from
 * gc_lock and the counters threads write. */
typedef struct GcStopWord {
    atomic_int requested;
    char rest[64 - sizeof(atomic_int)];
} __attribute__((aligned(64))) GcStopWord;
static GcStopWord gc_stop_word;
#define gc_stop_requested (gc_stop_word.requested)
static void gc_acquire(void);
static void gc_release(void);
static _Thread_local bool gc_lock_mine; /* the calling thread holds gc_lock (gc_acquire) */
static void gc_futex_wait(void* word, int value, const struct timespec* timeout);
static void gc_futex_wake(void* word, int sleepers);

/* ---- heap.c ---- */
static void heap_init(void);
static int heap_class_of(uint64_t len);
static bool heap_nocache(void);
static void* heap_alloc(ZelkThread* t, uint64_t len, uint64_t classBits, int state);
static char* heap_block_of(uintptr_t w);
static void* heap_object_of(uintptr_t w);
static bool heap_is_payload(const void* p, int state);
static int heap_block_state(const char* block);
static atomic_uchar* heap_state(const char* block);
/* Counts a collection's frees into their pages, a run of one page at once. */
typedef struct HeapFreer {
    struct HeapPage* page;
    uint32_t pending;
} HeapFreer;
static void heap_free_collected(HeapFreer* f, char* block);
static void heap_freer_flush(HeapFreer* f);
static uint64_t heap_footprint(const char* block);
static void heap_settle_notes(void);
static void heap_set_retention(size_t bytes);
static void heap_trim_free_runs(void);
static void heap_free_explicit(ZelkThread* t, char* block);
static void heap_thread_flush_locked(ZelkThread* t);
static void heap_each_block(void (*fn)(char* block, void* arg), void* arg);
static void heap_each_block_in(size_t firstPage, size_t endPage, void (*fn)(char* block, void* arg), void* arg);
static size_t heap_page_count(void);
static size_t heap_give_back_end(void);
static size_t heap_give_back_room(void);
static bool heap_short; /* the heap's last growth was refused under a limit (gc_lock) */

/* ---- tables.c (callers hold gc_lock unless a name says otherwise) ---- */
/* What a table of the collector that cannot grow may do to find room (see
 * gc_table_room): take back what the heap holds unused; also run a
 * collection where the caller allows one; or only what needs no wait for
 * gc_lock (the barrier). */
typedef enum GcRoom { GC_ROOM_GIVE_BACK, GC_ROOM_COLLECT, GC_ROOM_NO_PARK } GcRoom;
static void gc_init_locked(void);
static void gc_nursery_reserve(ZelkThread* t);
static void gc_nursery_add(ZelkThread* t, void* obj, uint64_t bytes);
static void gc_nursery_arm(ZelkThread* t, int64_t threshold, size_t room);
static bool gc_minor_due(ZelkThread* t, int64_t threshold);
static void gc_young_publish(ZelkThread* t);
static bool gc_young_due_all(ZelkThread* self);
static void gc_old_add(const void* obj, long sign);
static void gc_thread_leave_locked(ZelkThread* t);
static void gc_grow_ptrs(void*** table, size_t* cap, size_t need, const char* what);
static void gc_grow_ptrs_room(void*** table, size_t* cap, size_t need, const char* what, GcRoom room);
static void gc_roots_free(ZelkThread* t); /* roots.c: a context's root stack goes with it */
static void gc_list_grow(void*** list, size_t* cap, size_t need, const char* what);
static bool gc_list_try_grow(void*** list, size_t* cap, size_t need);
static void gc_list_trim(void*** list, size_t* cap, size_t keep);
static void gc_list_free(void*** list, size_t* cap);
static size_t gc_list_bytes(size_t cap);
static void* gc_grow_table(void* table, size_t* cap, size_t need, size_t size, const char* what);
static bool gc_table_room(int attempt, GcRoom room);
static void* gc_c_heap_memory(void* table, size_t bytes, bool zeroed, const char* what);
static bool gc_is_object(const void* p);
static int64_t gc_young_threshold(void);
_Noreturn static void gc_refuse(const char* what, const void* p);

/* ---- barrier.c ---- */
static void gc_rem_push(void* obj, const char* oomText);
static void gc_rem_push_whole(void* obj, const char* oomText);
static bool gc_by_cards(uint64_t word);
static uintptr_t gc_payload_end(const void* obj);
static size_t gc_card_of(uintptr_t a);
static size_t gc_cards_in(uintptr_t low, uintptr_t high);
static size_t gc_next_dirty(size_t first, size_t i, size_t n);
static bool gc_card_words(uintptr_t low, uintptr_t end, size_t i, size_t k, size_t* from, size_t* to);
static void gc_cards_wipe(void);
static void gc_card_mark(uintptr_t a);
static bool gc_words_reference_young(const void* obj, size_t from, size_t to);
static void gc_rem_filter(size_t upto);
static void gc_rem_take_log(ZelkThread* t);
static void gc_rem_take_logs(void);

/* ---- crew.c: the workers of a collection ---- */
#define GC_CREW_MAX 8
#define GC_AHEAD 8 /* objects a marking worker looks ahead (a power of two) */

/* What one worker of a collection holds: its grey stack, the cards it
 * keeps dirty, and what its part of a sweep freed and promoted (merged by
 * the collecting thread afterwards). Aligned so workers share no line. */
typedef struct GcWorker {
    void** grey;
    size_t greyCount, greyCap;
    size_t* keepCards;
    size_t keepCount, keepCap;
    size_t wordsRead;
    size_t remWordsRead; /* words of remembered objects a minor read */
    size_t stolen; /* grey entries this worker took from others' shelves */
    int64_t freed;
    long oldObjects, oldBytes; /* change of the old generation's totals */
    void** promoted;           /* objects to remember */
    size_t promotedCount, promotedCap;
    HeapFreer freer;
    void* ahead[GC_AHEAD];     /* objects found, their headers fetched, not yet tested */
    unsigned aheadAt;
    bool contextYoung; /* the context this worker scans in a minor led to a young object */
} __attribute__((aligned(64))) GcWorker;

static GcWorker gc_workers[GC_CREW_MAX];
static _Thread_local GcWorker* gc_worker_self;
static bool gc_parallel; /* the running job has more than one worker */
static GcWorker* gc_worker(void);
static int gc_crew_size(size_t objects);
static void gc_crew_run(void (*job)(GcWorker* w), int workers);
static void gc_crew_rest(void);

/* ---- mark.c ---- */
static const ClassDescriptor* gc_descriptor(uint64_t word);
static bool gc_word_may_refer(const ClassDescriptor* d, size_t i);
static void gc_grey_push(void* obj);
static void gc_scan_word(uintptr_t w);
static void gc_scan_range(uintptr_t low, uintptr_t high);
static void gc_scan_payload(void* obj);
static void gc_contexts_dirty(void);
static int gc_drain(int budget);
static void gc_mark_all(ZelkThread* self, bool minor, size_t remembered);
static void gc_mark_roots(ZelkThread* self);
static size_t gc_root_total(void);
static void gc_blocks_settle_cards(void);
static size_t gc_block_words_read(void);
static size_t gc_rem_words_read(void);
static void gc_keep_card(GcWorker* w, size_t card);
static bool gc_keep_young_cards(GcWorker* w, void* obj);

/* ---- verify.c (ZELK_GC_VERIFY) ---- */
static bool gc_verifying;
static bool gc_verify_enabled(void);
static void gc_verify_fill(void* payload, uint64_t bytes);
static void gc_verify_word(uintptr_t w, bool precise);
static bool gc_verify_note_quiet(ZelkThread* t);
static bool gc_verify_quiet_context(ZelkThread* t, uintptr_t low, uintptr_t high);
static void gc_verify_minor_marks(ZelkThread* self);
static void gc_verify_heap(ZelkThread* self);
static void gc_verify_note_sweep(void);

/* ---- collect.c ---- */
static void gc_maybe_collect(ZelkThread* self);
static bool gc_collect_full_locked(void);
static void gc_safepoint_slow(ZelkThread* self);
static void gc_note_young_twins(void);
static void gc_wait_stop_end(void);
static size_t gc_objects_listed(bool minor);

/* ---- Blocks of the C heap scanned as roots (blocks.c) ---- */
typedef struct GcBlock {
    uintptr_t addr;
    size_t size;
    uint8_t cards; /* 1: read through its dirty cards once it is not fresh */
    uint8_t fresh; /* made since the last minor collection: read whole */
} GcBlock;

#endif
