/* Collector state: the orphan list of young objects, the remembered set,
 * cards, grey list, permanent roots, scanned blocks, statistics and control
 * words, and the waits on those words. Everything here is guarded by
 * gc_lock, but for the cards and the counters the allocation paths touch
 * without it. */
#include "gc.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

static pthread_mutex_t gc_lock = PTHREAD_MUTEX_INITIALIZER;

/* Young objects sit on their threads' nursery lists, survivors of a minor
 * with their ages in their headers; entries of threads that ended move to
 * the orphan list. */
static void** gc_orphans;
static size_t gc_orphan_count, gc_orphan_cap;
static atomic_long gc_old_total;
static atomic_long gc_old_bytes;   /* heap bytes of the old objects */
static long gc_next_major;         /* old total at which an automatic collection sweeps everything; 0: unset */
static long gc_next_major_bytes;   /* the same in old bytes */
static long gc_nursery_scale = 1;  /* the young generation's room, in thresholds and GC_YOUNG_BYTES */
static atomic_bool gc_program_started; /* generated main is running: no counts keep objects */
static bool gc_marking_minor;  /* minor marking looks at young objects only */
/* Collections leave every mark clear; marking outside one (zelk_gc_step,
 * zelk_gc_push_stack) may leave marks that the next collections clear first. */
static bool gc_marks_left;

static void** gc_remembered;
static size_t gc_rem_count, gc_rem_cap;
static atomic_uchar gc_cards[GC_CARD_COUNT];
static atomic_bool gc_cards_dirty;


static void** gc_roots_perm;
static size_t gc_perm_count, gc_perm_cap;

static GcBlock* gc_blocks;
static size_t gc_block_count, gc_block_cap;
static GcAddrMap gc_block_map;

static int64_t gc_collections, gc_total_freed, gc_last_freed, gc_max_pause_ns, gc_total_pause_ns;
static atomic_llong gc_alloc_young_threshold; /* 0: not read yet */
static int gc_in_collection;
static int gc_minor_count_since_major;
static bool gc_atexit_done;
static GcStopWord gc_stop_word;     /* a collection waits for threads to park */
static atomic_int gc_park_seq;      /* counts the threads that parked while a stop was requested */
static atomic_bool gc_stop_waiting; /* the collection sleeps on gc_park_seq */

/* Environment switches read once: -1 until read. */
static int gc_env_pressure = -1, gc_env_conservative = -1, gc_env_nofree = -1;
static atomic_int gc_env_nocache = -1;

static bool heap_nocache(void) {
    int v = atomic_load_explicit(&gc_env_nocache, memory_order_relaxed);
    if (v < 0) {
        v = zelk_env_is_set("ZELK_GC_NOCACHE") ? 1 : 0;
        atomic_store_explicit(&gc_env_nocache, v, memory_order_relaxed);
    }
    return v == 1;
}

/* Blocking on the lock is a safepoint: the thread parks, so a collection
 * that holds the lock and waits for the world to stop counts it. Holding
 * the lock, it leaves the park at once: no collection runs or is asked for
 * meanwhile. */
static __attribute__((noinline)) void gc_lock_parked(ZelkThread* t) {
    __builtin_unwind_init();
    zelk_park_begin(t);
    pthread_mutex_lock(&gc_lock);
    zelk_park_end(t);
    ZELK_NO_TAIL();
}

static void gc_acquire(void) {
    if (pthread_mutex_trylock(&gc_lock) != 0) {
        ZelkThread* t = zelk_thread_self;
        if (t) gc_lock_parked(t);
        else pthread_mutex_lock(&gc_lock);
    }
    gc_lock_mine = true;
}

static void gc_release(void) {
    gc_lock_mine = false;
    pthread_mutex_unlock(&gc_lock);
}

/* The collector's threads wait for a change of the word they watch (the
 * stop request, the parked count, the crew's job round and pending count)
 * on the word itself: a wake reaches every sleeper at once, none waiting
 * for a lock another woken one holds. A wait sleeps only while *word holds
 * value, at most for the relative timeout when one is given. */
static void gc_futex_wait(void* word, int value, const struct timespec* timeout) {
    syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, value, timeout, NULL, 0);
}

static void gc_futex_wake(void* word, int sleepers) {
    syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, sleepers, NULL, NULL, 0);
}
