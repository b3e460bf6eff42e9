/* The worker pool: created on first use with ZELK_WORKERS threads (at most
 * 8), fed by one ring queue of task records and a queue of task stacks
 * made ready; more workers while every one is held outside its reach and
 * work waits; and the running of one task in whichever context claimed it,
 * with its own exception chain heads. */
#include "scheduler.h"

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <unistd.h>

#define POOL_IDLE_SPINS 2000

static atomic_int zelk_pool_size;    /* the workers the pool was created with */
static atomic_int zelk_pool_started; /* workers running, extra ones included */
static atomic_int zelk_pool_held;    /* workers held outside the pool's reach */
static atomic_long zelk_pool_queued; /* queued tasks and ready fibers, readable without the lock */
static atomic_long zelk_pool_tasks;  /* queued tasks alone, the same */
static atomic_bool zelk_pool_refused; /* the system refused the last worker asked for */
static atomic_bool zelk_pool_stackless; /* the system refused a worker the last task stack it asked for */
static ZelkSpin zelk_boot_mutex;
static pthread_mutex_t zelk_pool_grow_cs = PTHREAD_MUTEX_INITIALIZER;

static TaskRecord** zelk_queue;
static int64_t zelk_q_cap, zelk_q_head, zelk_q_tail, zelk_q_count;
static ZelkFiber* zelk_ready_head; /* fibers made ready, oldest first (link) */
static ZelkFiber* zelk_ready_tail;
static int64_t zelk_ready_count;
static int64_t zelk_pending; /* spawned and not finished */
static ZelkWaitList zelk_drained; /* contexts in zelk_join_tasks */
/* Adaptive: held for a few instructions at a time, so waiters spin first. */
static pthread_mutex_t zelk_q_cs = PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP;
static pthread_cond_t zelk_q_work = PTHREAD_COND_INITIALIZER;

/* A whole decimal number: digits only; too large saturates. */
static bool pool_parse_whole(const char* s, long long* out) {
    if (!s || !isdigit((unsigned char)*s)) return false;
    errno = 0;
    char* end;
    long long v = strtoll(s, &end, 10);
    if (*end) return false;
    *out = errno == ERANGE ? LLONG_MAX : v;
    return true;
}

static int pool_default_workers(void) {
    int n = zelk_processors();
    return n < 2 ? 2 : n > ZELK_MAX_WORKERS ? ZELK_MAX_WORKERS : n;
}

/* The pool line is written only when ZELK_WORKERS is set. */
static int pool_worker_count_from_env(void) {
    int n = pool_default_workers();
    const char* v = getenv("ZELK_WORKERS");
    if (!v || !*v) return n;
    long long parsed;
    if (pool_parse_whole(v, &parsed) && parsed > 0)
        n = parsed < ZELK_MAX_WORKERS ? (int)parsed : ZELK_MAX_WORKERS;
    else
        fprintf(stderr, "zelk: ZELK_WORKERS inválida ('%s'); usando %d\n", v, n);
    fprintf(stderr, "zelk: pool com %d worker(s)\n", n);
    return n;
}

static int64_t pool_queue_cap_from_env(void) {
    const char* v = getenv("ZELK_MAX_TASKS");
    if (!v || !*v) return ZELK_QUEUE_DEFAULT;
    long long parsed;
    if (pool_parse_whole(v, &parsed) && parsed >= ZELK_QUEUE_MIN) return parsed;
    fprintf(stderr, "zelk: ZELK_MAX_TASKS invalida ('%s'); usando %d\n", v, ZELK_QUEUE_DEFAULT);
    return ZELK_QUEUE_DEFAULT;
}

static void pool_publish_queued_locked(void) {
    atomic_store(&zelk_pool_queued, zelk_q_count + zelk_ready_count);
    atomic_store(&zelk_pool_tasks, zelk_q_count);
}

static TaskRecord* zelk_queue_take_head_locked(void) {
    TaskRecord* t = zelk_queue[zelk_q_head];
    zelk_queue[zelk_q_head] = NULL;
    zelk_q_head = (zelk_q_head + 1) % zelk_q_cap;
    zelk_q_count--;
    pool_publish_queued_locked();
    t->taken = 1;
    return t;
}

/* The oldest queued task of `region`, taken out of the ring (the tasks
 * behind it move up one place), or NULL when none is queued. */
static TaskRecord* zelk_queue_take_of_region_locked(const void* region) {
    for (int64_t k = 0; k < zelk_q_count; k++) {
        int64_t at = (zelk_q_head + k) % zelk_q_cap;
        TaskRecord* t = zelk_queue[at];
        if (t->region != region) continue;
        for (int64_t j = k; j + 1 < zelk_q_count; j++) {
            int64_t next = (at + 1) % zelk_q_cap;
            zelk_queue[at] = zelk_queue[next];
            at = next;
        }
        zelk_queue[at] = NULL;
        zelk_q_tail = at;
        zelk_q_count--;
        pool_publish_queued_locked();
        t->taken = 1;
        return t;
    }
    return NULL;
}

static ZelkFiber* pool_ready_take_locked(void) {
    ZelkFiber* f = zelk_ready_head;
    if (!f) return NULL;
    zelk_ready_head = f->link;
    if (!zelk_ready_head) zelk_ready_tail = NULL;
    f->link = NULL;
    zelk_ready_count--;
    pool_publish_queued_locked();
    return f;
}

/* ---- workers ---- */

/* A short spin for the next task spares a sleep and a wake-up; parked, so
 * collections need not wait for it. */
static void pool_idle_spin(void* arg) {
    (void)arg;
    for (int spin = 0; spin < POOL_IDLE_SPINS && atomic_load_explicit(&zelk_pool_queued, memory_order_relaxed) == 0;
         spin++)
        __builtin_ia32_pause();
}

static void pool_idle_blocking(void* arg) {
    (void)arg;
    pthread_cond_wait(&zelk_q_work, &zelk_q_cs);
}

/* A worker refused a task stack waits a moment for one to come free: a
 * task that ends leaves its stack to its worker, which then runs the next
 * queued task itself. */
static void pool_stack_wait(void* arg) {
    (void)arg;
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_nsec += 10000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec++;
        until.tv_nsec -= 1000000000L;
    }
    pthread_cond_timedwait(&zelk_q_work, &zelk_q_cs, &until);
}

/* Every task runs on a task stack: a worker with none to give a queued
 * task leaves it queued. The worker's own stack runs this loop, the
 * switches and the C calls of its tasks. */
static void* pool_worker_main(void* arg) {
    int index = (int)(intptr_t)arg;
    char name[16];
    snprintf(name, sizeof name, "worker.%d", index);
    pthread_setname_np(pthread_self(), name);
    zelk_dbg_reg_thread_id((int32_t)gettid(), name);
    zelk_thread_attach(true); /* attached before the first wait, so the wait parks */
    for (;;) {
        if (atomic_load_explicit(&zelk_pool_queued, memory_order_relaxed) == 0)
            zelk_parked_call(pool_idle_spin, NULL);
        zelk_lock_parked(&zelk_q_cs);
        while (zelk_q_count == 0 && zelk_ready_count == 0) zelk_parked_call(pool_idle_blocking, NULL);
        ZelkFiber* f = pool_ready_take_locked();
        /* With a spare stack at hand, the next queued task in the same hold. */
        TaskRecord* t = !f && zelk_q_count > 0 && fiber_spare_here() ? zelk_queue_take_head_locked() : NULL;
        pthread_mutex_unlock(&zelk_q_cs);
        if (f) {
            zelk_fiber_run(f);
            continue;
        }
        if (t) {
            if (atomic_load_explicit(&zelk_pool_stackless, memory_order_relaxed)) atomic_store(&zelk_pool_stackless, false);
            zelk_fiber_start(fiber_take(), t);
            continue;
        }
        if (!(f = fiber_take())) {
            atomic_store(&zelk_pool_stackless, true);
            zelk_units_look();
            zelk_lock_parked(&zelk_q_cs);
            if (zelk_ready_count == 0) zelk_parked_call(pool_stack_wait, NULL);
            pthread_mutex_unlock(&zelk_q_cs);
            continue;
        }
        atomic_store(&zelk_pool_stackless, false);
        zelk_lock_parked(&zelk_q_cs);
        t = zelk_q_count > 0 ? zelk_queue_take_head_locked() : NULL;
        pthread_mutex_unlock(&zelk_q_cs);
        if (t) zelk_fiber_start(f, t);
        else fiber_give_back(f);
    }
    return NULL;
}

/* A worker's own stack: the scheduling loop and the switches need little,
 * but the functions of native libraries its tasks call run on it
 * (ccall.c), as they would on a thread's stack; under an address-space
 * limit, where the whole of it counts, it stays small and leaves the room
 * to the heap and the task stacks. */
#define POOL_WORKER_STACK_LIMITED ((size_t)512 << 10)

static size_t pool_worker_stack(void) {
    bool limited;
    size_t size = stack_default_size(&limited);
    return limited ? POOL_WORKER_STACK_LIMITED : size;
}

/* A thread the system refuses leaves the pool as it is. */
static bool pool_start_worker(int index) {
    pthread_attr_t attr;
    pthread_t thread;
    if (pthread_attr_init(&attr) != 0) return false;
    bool started = pthread_attr_setstacksize(&attr, pool_worker_stack()) == 0 &&
                   pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0 &&
                   pthread_create(&thread, &attr, pool_worker_main, (void*)(intptr_t)index) == 0;
    pthread_attr_destroy(&attr);
    return started;
}

/* Another worker when every running one is held outside the pool's reach
 * while work waits; none when the system refuses it. A refusal may leave
 * queued tasks no worker can run: the units' watcher looks then (park.c). */
static void pool_grow_if_stuck(void) {
    if (atomic_load(&zelk_pool_queued) == 0 || atomic_load(&zelk_pool_held) < atomic_load(&zelk_pool_started))
        return;
    pthread_mutex_lock(&zelk_pool_grow_cs);
    int started = atomic_load(&zelk_pool_started);
    bool refused = false;
    if (atomic_load(&zelk_pool_queued) > 0 && atomic_load(&zelk_pool_held) >= started) {
        refused = !pool_start_worker(started);
        if (!refused) atomic_store(&zelk_pool_started, started + 1);
        atomic_store(&zelk_pool_refused, refused);
    }
    pthread_mutex_unlock(&zelk_pool_grow_cs);
    if (refused) zelk_units_look();
}

/* Whether the pool exists and every worker is held: work that waits has
 * none to run it. */
static bool pool_all_held(void) {
    return atomic_load_explicit(&zelk_pool_size, memory_order_acquire) > 0 &&
           atomic_load(&zelk_pool_held) >= atomic_load(&zelk_pool_started);
}

/* Work that no worker runs nor can run: queued tasks when the system
 * refuses task stacks, and ready fibers too when every worker is held and
 * the system refuses another one. */
static int64_t zelk_pool_starved_tasks(void) {
    if (atomic_load(&zelk_pool_refused) && pool_all_held()) return atomic_load(&zelk_pool_queued);
    return atomic_load(&zelk_pool_stackless) ? atomic_load(&zelk_pool_tasks) : 0;
}

/* Run by a thread blocked in a wait of its own while every worker is held
 * (the system refusing more): the thread takes the pool's place, running
 * a ready fiber, or else a queued task on a fiber it can have, until that
 * parks or ends. Whether it ran one. */
static bool zelk_pool_help(void) {
    if (!pool_all_held() || atomic_load(&zelk_pool_queued) == 0) return false;
    zelk_lock_parked(&zelk_q_cs);
    ZelkFiber* f = pool_ready_take_locked();
    pthread_mutex_unlock(&zelk_q_cs);
    if (f) {
        zelk_fiber_run(f);
        return true;
    }
    if (atomic_load(&zelk_pool_tasks) == 0 || !(f = fiber_take())) return false;
    zelk_lock_parked(&zelk_q_cs);
    TaskRecord* t = zelk_q_count > 0 ? zelk_queue_take_head_locked() : NULL;
    pthread_mutex_unlock(&zelk_q_cs);
    if (!t) {
        fiber_give_back(f);
        return false;
    }
    zelk_fiber_start(f, t);
    return true;
}

/* The calling thread, a worker, is held: blocked outside the pool's reach
 * (a sleep, a read, a wait of a task on its own stack). */
static void zelk_pool_worker_blocks(void) {
    ZelkThread* native = zelk_native_self;
    if (!native || !native->isWorker || native->workerHeld) return;
    native->workerHeld = true;
    atomic_fetch_add(&zelk_pool_held, 1);
    pool_grow_if_stuck();
}

static void zelk_pool_worker_unblocks(void) {
    ZelkThread* native = zelk_native_self;
    if (!native || !native->workerHeld) return;
    native->workerHeld = false;
    atomic_fetch_sub(&zelk_pool_held, 1);
}

/* A wait outside the runtime's waits (a sleep, a read, a socket): parked
 * for the collector, and on a worker it lets the pool start another. */
static __attribute__((noinline)) void zelk_blocking_call(void (*fn)(void*), void* arg) {
    zelk_pool_worker_blocks();
    zelk_parked_call(fn, arg);
    zelk_pool_worker_unblocks();
}

static void pool_create_locked(void) {
    int n = pool_worker_count_from_env();
    int64_t cap = pool_queue_cap_from_env();
    zelk_queue = zelk_table_calloc((size_t)cap, sizeof *zelk_queue, "task queue");
    zelk_q_cap = cap;
    zelk_collections_shared(); /* program code may run on other threads from now on */
    int started = 0;
    for (int i = 0; i < n && pool_start_worker(i); i++) atomic_store(&zelk_pool_started, ++started);
    if (started < n) atomic_store(&zelk_pool_refused, true);
    atomic_store_explicit(&zelk_pool_size, n, memory_order_release);
}

static void zelk_pool_ensure(void) {
    if (atomic_load_explicit(&zelk_pool_size, memory_order_acquire) > 0) return;
    zelk_install_crash_handler();
    zelk_spin_lock(&zelk_boot_mutex);
    if (atomic_load_explicit(&zelk_pool_size, memory_order_acquire) == 0) pool_create_locked();
    zelk_spin_unlock(&zelk_boot_mutex);
}

/* ---- queues ---- */

/* Doubles the ring, keeping the queued tasks in order from the head. */
static void pool_queue_grow_locked(void) {
    int64_t cap = zelk_q_cap * 2;
    TaskRecord** ring = zelk_table_realloc(NULL, (size_t)cap, sizeof *ring, "task queue");
    for (int64_t i = 0; i < zelk_q_count; i++) ring[i] = zelk_queue[(zelk_q_head + i) % zelk_q_cap];
    memset(ring + zelk_q_count, 0, (size_t)(cap - zelk_q_count) * sizeof *ring);
    free(zelk_queue);
    zelk_queue = ring;
    zelk_q_cap = cap;
    zelk_q_head = 0;
    zelk_q_tail = zelk_q_count;
}

static void zelk_queue_push_locked(TaskRecord* t) {
    if (zelk_q_count >= zelk_q_cap) pool_queue_grow_locked();
    zelk_queue[zelk_q_tail] = t;
    zelk_q_tail = (zelk_q_tail + 1) % zelk_q_cap;
    zelk_q_count++;
    pool_publish_queued_locked();
    zelk_pending++;
    pthread_cond_signal(&zelk_q_work);
}

/* Removes a task no thread has taken; the entries behind it move up one. */
static void zelk_queue_remove_locked(TaskRecord* t) {
    int64_t i = 0;
    while (i < zelk_q_count && zelk_queue[(zelk_q_head + i) % zelk_q_cap] != t) i++;
    if (i == zelk_q_count) return;
    for (; i + 1 < zelk_q_count; i++)
        zelk_queue[(zelk_q_head + i) % zelk_q_cap] = zelk_queue[(zelk_q_head + i + 1) % zelk_q_cap];
    zelk_q_tail = (zelk_q_tail + zelk_q_cap - 1) % zelk_q_cap;
    zelk_queue[zelk_q_tail] = NULL;
    zelk_q_count--;
    pool_publish_queued_locked();
}

/* A parked fiber a waker took off its wait goes to the ready queue. */
static void zelk_sched_ready(ZelkFiber* f, bool queueLocked) {
    if (!queueLocked) zelk_lock_parked(&zelk_q_cs);
    f->link = NULL;
    if (zelk_ready_tail) zelk_ready_tail->link = f;
    else zelk_ready_head = f;
    zelk_ready_tail = f;
    zelk_ready_count++;
    pool_publish_queued_locked();
    pthread_cond_signal(&zelk_q_work);
    if (!queueLocked) pthread_mutex_unlock(&zelk_q_cs);
    pool_grow_if_stuck();
}

/* ---- running a task ---- */

/* With zelk_q_cs held: the task is done; its waiters, its region's joiner
 * and the joiners of all tasks learn it before the task stops counting as
 * a unit. A task run inline by a context that waits for it unblocks that
 * context's unit at once. */
static void pool_task_finished_locked(TaskRecord* t, bool inlineRun) {
    t->done = 1;
    __atomic_store_n(&t->runner, NULL, __ATOMIC_RELAXED);
    for (ZelkThread* w; (w = t->waiters) != NULL;) {
        t->waiters = w->waitNext;
        w->waitNext = NULL;
        zelk_wake(w, true);
    }
    ZelkRegion* r = t->region;
    if (r && --r->pending == 0) zelk_wake_all(&r->done, true);
    if (--zelk_pending == 0) zelk_wake_all(&zelk_drained, true);
    zelk_units_change(-1, inlineRun ? -1 : 0);
}

/* The body runs with empty exception chains: a throw it does not catch ends
 * the program instead of resuming a handler of the waiting context, whose
 * frames lie below the runtime's own. It sees none of the regions the
 * context had open. The context's chains, regions and current task come
 * back afterwards. */
static void zelk_task_run(TaskRecord* t) {
    ZelkThread* self = zelk_thread();
    HandlerRecord* excHead = self->excHead;
    void* excHdl = self->excHdl;
    TaskRecord* outer = self->task;
    self->excHead = NULL;
    self->excHdl = NULL;
    self->task = t;
    __atomic_store_n(&t->runner, self, __ATOMIC_RELAXED);
    /* Task boundaries are safepoints: a pool busy with tasks that never
     * allocate still lets a collection run between them. */
    if (atomic_load_explicit(&gc_stop_requested, memory_order_relaxed)) gc_safepoint_slow(self);
    int regionFloor = zelk_region_enter_task();
    TaskRun run = {t, self->running};
    self->running = &run;
    /* An async method called on an actor runs holding the actor's lock,
     * which a caller that waits for it lends it. */
    if (t->lockObject) zelk_lock_begin(t->lockObject);
    if (t->fn) t->fn(t->env, &t->result);
    /* The body may have moved to another thread: the context is read anew. */
    self = zelk_thread();
    /* Generated bodies store through zelk_task_set_result; a body written
     * in C that stored plainly and has not parked since is remembered here,
     * before the lock end below may park. */
    zelk_write_barrier_slow(t);
    if (t->lockObject) zelk_lock_end(t->lockObject);
    self->running = run.outer;
    zelk_region_leave_task(regionFloor);
    self->excHead = excHead;
    self->excHdl = excHdl;
    void* env = t->env;
    t->env = NULL;
    zelk_w64_free(env);
    self->task = outer;
}

/* The first round of a task on a fiber (fiber.c). */
static void zelk_fiber_task_body(TaskRecord* t) {
    zelk_task_run(t);
    zelk_lock_parked(&zelk_q_cs);
    pool_task_finished_locked(t, false);
    pthread_mutex_unlock(&zelk_q_cs);
}

/* Runs a task that the calling context took off the queue for itself,
 * because it waits for it (a task wait, a region join, the join at the
 * program's end). A thread's own context runs it on a task stack, hosting
 * it until it parks or ends (a parked one goes on on any worker); a task
 * stack, or a thread that can have none, runs it in place, its unit
 * counting blocked meanwhile. Called and returning with zelk_q_cs held. */
static void zelk_task_run_taken(TaskRecord* t) {
    ZelkThread* self = zelk_thread();
    pthread_mutex_unlock(&zelk_q_cs);
    ZelkFiber* f = self->fiber ? NULL : fiber_take();
    if (f) {
        zelk_fiber_start(f, t);
        zelk_lock_parked(&zelk_q_cs);
        return;
    }
    zelk_units_change(0, 1);
    self->inlineDepth++;
    zelk_task_run(t);
    self = zelk_thread();
    self->inlineDepth--;
    zelk_lock_parked(&zelk_q_cs);
    pool_task_finished_locked(t, true);
}

/* Tasks a context runs on its own stack, one inside another, at most: the
 * main thread's stack may not grow as far as its limit says (under an
 * address-space limit), and a worker gives a task a whole stack. */
#define ZELK_INLINE_DEPTH 16

/* Whether the calling context may take a queued task to run it itself
 * (zelk_task_run_taken): a few deep at most, while at least half its stack
 * is free. */
static __attribute__((noinline)) bool zelk_inline_room(void) {
    ZelkThread* self = zelk_thread();
    if (self->inlineDepth >= ZELK_INLINE_DEPTH) return false;
    if (!self->stackLimit) return true;
    uintptr_t here = (uintptr_t)__builtin_frame_address(0);
    return here > self->stackLimit && here - self->stackLimit >= (self->stackBase - self->stackLimit) / 2;
}

/* Whether a thread runs a task now, on its own stack or a fiber's. */
static bool zelk_runs_task(const ZelkThread* native) {
    return atomic_load_explicit(&native->current, memory_order_acquire)->task != NULL;
}

/* The tasks a context runs, the innermost and those it interrupted to run
 * it, for the collector while every other context is parked: a task
 * spawned without keeping its handle lives on through these alone. */
static void zelk_running_each(ZelkThread* t, void (*fn)(TaskRecord* task)) {
    for (const TaskRun* run = t->running; run; run = run->outer) fn(run->task);
}

/* The queued tasks, for the collector while every other context is parked. */
static void zelk_queue_each(void (*fn)(TaskRecord* task)) {
    for (int64_t i = 0; zelk_queue && i < zelk_q_count; i++) fn(zelk_queue[(zelk_q_head + i) % zelk_q_cap]);
}
