/* The crew: helper threads that share the work of a collection while the
 * program's threads are stopped. A collection runs a job on as many
 * workers as the program has threads (at most the processors and
 * GC_CREW_MAX): the collecting thread is worker 0, helpers the others.
 * Helpers are plain threads of the runtime, never attached: they touch no
 * program state but what the job gives them, and sleep between jobs. */
#include "gc.h"

#include <unistd.h>

#define GC_CREW_SPIN 4000 /* pause loops a helper waits for the next job before it sleeps: a
                           * collection's jobs follow each other closely, and waking a
                           * sleeping thread costs more than the gap */

static pthread_mutex_t gc_crew_mx = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t gc_crew_go = PTHREAD_COND_INITIALIZER;
static pthread_cond_t gc_crew_done = PTHREAD_COND_INITIALIZER;
static void (*gc_crew_job)(GcWorker* w);
static atomic_uint gc_crew_round; /* counts the jobs handed out */
static bool gc_crew_open;         /* helpers may still join the current job */
static int gc_crew_workers;       /* workers wanted for it, the caller included */
static int gc_crew_pending;       /* helpers that joined it and have not finished */
static int gc_crew_helpers;       /* helper threads started (gc_lock) */
static atomic_bool gc_crew_resting; /* the collection ended: no job follows soon */

static GcWorker* gc_worker(void) {
    GcWorker* w = gc_worker_self;
    return w ? w : &gc_workers[0];
}

/* A helper joins a job only while it is open: the caller never waits for
 * one that has not started (on a busy machine it may not run for a while);
 * it does the work itself. */
static void* gc_crew_main(void* arg) {
    int index = (int)(intptr_t)arg;
    gc_worker_self = &gc_workers[index];
    unsigned seen = 0;
    for (;;) {
        for (int i = 0; i < GC_CREW_SPIN && atomic_load_explicit(&gc_crew_round, memory_order_relaxed) == seen &&
                        !atomic_load_explicit(&gc_crew_resting, memory_order_relaxed);
             i++)
            __builtin_ia32_pause();
        pthread_mutex_lock(&gc_crew_mx);
        while (atomic_load_explicit(&gc_crew_round, memory_order_relaxed) == seen)
            pthread_cond_wait(&gc_crew_go, &gc_crew_mx);
        seen = atomic_load_explicit(&gc_crew_round, memory_order_relaxed);
        void (*job)(GcWorker*) = gc_crew_open && index < gc_crew_workers ? gc_crew_job : NULL;
        if (job) gc_crew_pending++;
        pthread_mutex_unlock(&gc_crew_mx);
        if (!job) continue;
        job(gc_worker_self);
        pthread_mutex_lock(&gc_crew_mx);
        if (--gc_crew_pending == 0) pthread_cond_signal(&gc_crew_done);
        pthread_mutex_unlock(&gc_crew_mx);
    }
    return NULL;
}

/* A child of fork has none of the helpers. */
static void gc_crew_after_fork(void) {
    gc_crew_helpers = 0;
    pthread_mutex_init(&gc_crew_mx, NULL);
    pthread_cond_init(&gc_crew_go, NULL);
    pthread_cond_init(&gc_crew_done, NULL);
}

static void gc_crew_grow(int helpers) {
    static bool hooked;
    if (!hooked) {
        hooked = true;
        pthread_atfork(NULL, NULL, gc_crew_after_fork);
    }
    while (gc_crew_helpers < helpers) {
        pthread_t thread;
        if (pthread_create(&thread, NULL, gc_crew_main, (void*)(intptr_t)(gc_crew_helpers + 1)) != 0) return;
        pthread_detach(thread);
        gc_crew_helpers++;
    }
}

/* Workers for a part of a collection that handles about `objects`
 * objects: one per attached thread, as the program runs that many at once,
 * and more while each gets GC_CREW_GRAIN objects (a program that built a
 * large heap on one thread has it marked by the idle processors too), all
 * within the processors and GC_CREW_MAX. */
#define GC_CREW_GRAIN 32768

static int gc_crew_size(size_t objects) {
    static long processors;
    if (!processors) processors = sysconf(_SC_NPROCESSORS_ONLN);
    int n = 0;
    for (ZelkThread* t = zelk_thread_list(); t && n < GC_CREW_MAX; t = t->next) n++;
    size_t byWork = objects / GC_CREW_GRAIN;
    if (byWork > (size_t)n) n = byWork < GC_CREW_MAX ? (int)byWork : GC_CREW_MAX;
    if (n > processors) n = (int)processors;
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
        pthread_mutex_lock(&gc_crew_mx);
        gc_crew_job = job;
        gc_crew_workers = workers;
        gc_crew_open = true;
        atomic_fetch_add_explicit(&gc_crew_round, 1, memory_order_relaxed);
        pthread_cond_broadcast(&gc_crew_go);
        pthread_mutex_unlock(&gc_crew_mx);
    }
    job(&gc_workers[0]);
    if (gc_parallel) {
        pthread_mutex_lock(&gc_crew_mx);
        gc_crew_open = false;
        while (gc_crew_pending) pthread_cond_wait(&gc_crew_done, &gc_crew_mx);
        pthread_mutex_unlock(&gc_crew_mx);
    }
    gc_parallel = false;
    gc_worker_self = outer;
}

/* At the end of a collection: helpers waiting for its next job sleep at
 * once instead of spinning on, as the program's threads run now. */
static void gc_crew_rest(void) { atomic_store_explicit(&gc_crew_resting, true, memory_order_relaxed); }
