/* The crew: helper threads that share the work of a collection while the
 * program's threads are stopped. A collection runs a job on as many
 * workers as the program has threads (at most the processors and
 * GC_CREW_MAX): the collecting thread is worker 0, helpers the others.
 * Helpers are plain threads of the runtime, never attached: they touch no
 * program state but what the job gives them, and sleep between jobs. */
#include "gc.h"

#include <limits.h>

#define GC_CREW_SPIN 4000 /* pause loops a helper waits for the next job before it sleeps: a
                           * collection's jobs follow each other closely, and waking a
                           * sleeping thread costs more than the gap */

/* Handing out a job takes no lock: the caller publishes it and opens
 * slots for helpers, and a helper counts itself pending before it claims
 * a slot, so that the caller, which closes the slots and then waits for
 * the pending count to fall to zero, never returns while a helper may
 * still start. Sleepers wait on the counters themselves (gc_futex_wait). */
static void (*_Atomic gc_crew_job)(GcWorker* w);
static atomic_uint gc_crew_round;   /* counts the jobs handed out */
static atomic_int gc_crew_slots;    /* helpers that may still join the current job */
static atomic_int gc_crew_workers;  /* workers wanted for it, the caller included */
static atomic_int gc_crew_pending;  /* helpers that joined it or are claiming a slot */
static atomic_int gc_crew_sleepers; /* helpers asleep on gc_crew_round */
static atomic_bool gc_crew_waiting; /* the caller sleeps on gc_crew_pending */
static int gc_crew_helpers;         /* helper threads started (gc_lock) */
static atomic_int gc_crew_started;  /* the same, readable without the lock */
static atomic_bool gc_crew_resting; /* the collection ended: no job follows soon */

static GcWorker* gc_worker(void) {
    GcWorker* w = gc_worker_self;
    return w ? w : &gc_workers[0];
}

/* A helper that finished a job, or found no slot: the last one wakes a
 * caller that sleeps. */
static void gc_crew_leave(void) {
    if (atomic_fetch_sub(&gc_crew_pending, 1) == 1 && atomic_load(&gc_crew_waiting))
        gc_futex_wake(&gc_crew_pending, 1);
}

/* A helper joins a job only while it has slots open: the caller never
 * waits for one that has not started (on a busy machine it may not run for
 * a while); it does the work itself. */
static void* gc_crew_main(void* arg) {
    int index = (int)(intptr_t)arg;
    gc_worker_self = &gc_workers[index];
    unsigned seen = 0;
    for (;;) {
        for (int i = 0; i < GC_CREW_SPIN && atomic_load_explicit(&gc_crew_round, memory_order_relaxed) == seen &&
                        !atomic_load_explicit(&gc_crew_resting, memory_order_relaxed);
             i++)
            __builtin_ia32_pause();
        if (atomic_load(&gc_crew_round) == seen) {
            atomic_fetch_add(&gc_crew_sleepers, 1);
            while (atomic_load(&gc_crew_round) == seen) gc_futex_wait(&gc_crew_round, (int)seen, NULL);
            atomic_fetch_sub(&gc_crew_sleepers, 1);
        }
        seen = atomic_load(&gc_crew_round);
        if (index >= atomic_load(&gc_crew_workers)) continue;
        atomic_fetch_add(&gc_crew_pending, 1);
        if (atomic_fetch_sub(&gc_crew_slots, 1) <= 0) {
            gc_crew_leave();
            continue;
        }
        atomic_load(&gc_crew_job)(gc_worker_self);
        gc_crew_leave();
    }
    return NULL;
}

/* A child of fork has none of the helpers. */
static void gc_crew_after_fork(void) {
    gc_crew_helpers = 0;
    atomic_store(&gc_crew_started, 0);
    atomic_store(&gc_crew_sleepers, 0);
    atomic_store(&gc_crew_pending, 0);
}

/* A helper's stack: its jobs recurse nowhere, and a program under an
 * address-space limit keeps for its own use what a default stack (the
 * stack limit, 8 MiB) would take from it. */
#define GC_CREW_STACK ((size_t)512 << 10)

/* Helpers that cannot be started leave their work to the others. */
static void gc_crew_grow(int helpers) {
    static bool hooked;
    if (!hooked) {
        hooked = true;
        pthread_atfork(NULL, NULL, gc_crew_after_fork);
    }
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return;
    pthread_attr_setstacksize(&attr, GC_CREW_STACK);
    while (gc_crew_helpers < helpers) {
        pthread_t thread;
        if (pthread_create(&thread, &attr, gc_crew_main, (void*)(intptr_t)(gc_crew_helpers + 1)) != 0) break;
        pthread_detach(thread);
        gc_crew_helpers++;
        atomic_store(&gc_crew_started, gc_crew_helpers);
    }
    pthread_attr_destroy(&attr);
}

/* Workers for a part of a collection that handles about `objects`
 * objects: one per thread, as the program runs that many at once,
 * and more while each gets GC_CREW_GRAIN objects (a program that built a
 * large heap on one thread has it marked by the idle processors too), all
 * within the processors and GC_CREW_MAX. */
#define GC_CREW_GRAIN 32768

static int gc_crew_size(size_t objects) {
    int processors = zelk_processors();
    int n = 0;
    for (ZelkThread* t = zelk_native_list(); t && n < GC_CREW_MAX; t = t->nativeNext) n++;
    size_t byWork = objects / GC_CREW_GRAIN;
    if (byWork > (size_t)n) n = byWork < GC_CREW_MAX ? (int)byWork : GC_CREW_MAX;
    if (n > processors) n = processors;
    return n < 1 ? 1 : n;
}

/* Runs job on up to `workers` workers, the caller as worker 0, and returns
 * once every worker that joined has finished. Jobs take their work in
 * pieces from shared counters, so any number of workers gets it all done.
 * gc_parallel tells the job whether others may run beside. */
static void gc_crew_run(void (*job)(GcWorker* w), int workers) {
    if (workers > 1) gc_crew_grow(workers - 1);
    if (workers > gc_crew_helpers + 1) workers = gc_crew_helpers + 1;
    GcWorker* outer = gc_worker_self;
    gc_worker_self = &gc_workers[0];
    gc_parallel = workers > 1;
    if (gc_parallel) {
        atomic_store_explicit(&gc_crew_resting, false, memory_order_relaxed);
        atomic_store(&gc_crew_job, job);
        atomic_store(&gc_crew_workers, workers);
        atomic_store(&gc_crew_slots, workers - 1);
        atomic_fetch_add(&gc_crew_round, 1);
        if (atomic_load(&gc_crew_sleepers)) gc_futex_wake(&gc_crew_round, INT_MAX);
    }
    job(&gc_workers[0]);
    if (gc_parallel) {
        atomic_store(&gc_crew_slots, 0);
        for (int i = 0; i < GC_CREW_SPIN && atomic_load(&gc_crew_pending); i++) __builtin_ia32_pause();
        if (atomic_load(&gc_crew_pending)) {
            atomic_store(&gc_crew_waiting, true);
            for (int left; (left = atomic_load(&gc_crew_pending));) gc_futex_wait(&gc_crew_pending, left, NULL);
            atomic_store(&gc_crew_waiting, false);
        }
    }
    gc_parallel = false;
    gc_worker_self = outer;
}

/* At the end of a collection: helpers waiting for its next job sleep at
 * once instead of spinning on, as the program's threads run now. */
static void gc_crew_rest(void) { atomic_store_explicit(&gc_crew_resting, true, memory_order_relaxed); }
