/* Tasks with Win64-convention bodies: spawn, wait (inline, own exception
 * chains), cancel, join, queue order, pool variables, regions, object locks,
 * and parking: collections run while threads block in every runtime wait. */
#define _GNU_SOURCE 1
#include <pthread.h>
#include <sched.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "check.h"
#include "runtime_api.h"

#define NOINLINE __attribute__((noinline))

static int failures; /* of child modes */

#define EXPECT(cond)                                                            \
    do {                                                                        \
        if (!(cond)) {                                                          \
            fprintf(stderr, "%s:%d: expected %s\n", __FILE__, __LINE__, #cond); \
            failures++;                                                         \
        }                                                                       \
    } while (0)

/* ---- task bodies ---- */

typedef struct Pair {
    int64_t a, b;
} Pair;

static void ZELK_API task_add(void* env, int64_t* result) {
    Pair* p = env;
    *result = p->a + p->b;
}

static TaskRecord* spawn_add(int64_t a, int64_t b) {
    Pair* p = zelk_w64_malloc(sizeof *p);
    *p = (Pair){a, b};
    return zelk_spawn_task_ex(task_add, p);
}

/* Holds a worker until released. It sleeps outside the runtime rather than
 * in a runtime wait, so the pool does not count the worker as blocked and
 * start another one for the queued tasks. */
typedef struct Blocker {
    atomic_int release;
    atomic_int started;
} Blocker;

static void ZELK_API task_block(void* env, int64_t* result) {
    Blocker* b = *(Blocker**)env;
    atomic_store(&b->started, 1);
    while (!atomic_load(&b->release)) usleep(200);
    *result = 1;
}

static TaskRecord* spawn_blocker(Blocker* b) {
    atomic_store(&b->release, 0);
    atomic_store(&b->started, 0);
    Blocker** env = zelk_w64_malloc(sizeof *env);
    *env = b;
    TaskRecord* t = zelk_spawn_task_ex(task_block, env);
    while (!atomic_load(&b->started)) usleep(500);
    return t;
}

static void release_blocker(Blocker* b, TaskRecord* t) {
    atomic_store(&b->release, 1);
    zelk_wait_task(t);
}

static pthread_t ran_on;

static void ZELK_API task_note_thread(void* env, int64_t* result) {
    (void)env;
    ran_on = pthread_self();
    *result = 7;
}

/* ---- spawn, wait, cancel, join ---- */

static void test_spawn_and_wait(void) {
    static const Pair cases[] = {{1, 2}, {-5, 5}, {1000000, 2345678}, {INT64_MAX - 1, 1}};
    TaskRecord* tasks[COUNT_OF(cases)];
    for (size_t i = 0; i < COUNT_OF(cases); i++) tasks[i] = spawn_add(cases[i].a, cases[i].b);
    for (size_t i = 0; i < COUNT_OF(cases); i++) {
        CHECK_I64(zelk_wait_task(tasks[i]), cases[i].a + cases[i].b);
        CHECK_I64(zelk_wait_task(tasks[i]), cases[i].a + cases[i].b); /* twice: same result */
        CHECK(tasks[i]->done);
    }
    CHECK_I64(zelk_wait_task(NULL), 0);
    CHECK(zelk_worker_count() >= 1);
    zelk_join_tasks();
}

static void ZELK_API task_until_cancelled(void* env, int64_t* result) {
    (void)env;
    int64_t rounds = 0;
    while (!zelk_task_iscancelled()) {
        usleep(200);
        rounds++;
    }
    *result = rounds + 1;
}

static void test_cancel(void) {
    CHECK_I64(zelk_task_iscancelled(), 0); /* outside a task */
    zelk_cancel_task(NULL);
    TaskRecord* t = zelk_spawn_task_ex(task_until_cancelled, NULL);
    usleep(2000);
    zelk_cancel_task(t);
    CHECK(zelk_wait_task(t) >= 1);
    CHECK_I64(t->cancelled, 1);
    zelk_join_tasks();
}

/* Records stay valid after zelk_join_tasks: the program may still wait on
 * the handles it holds. */
static void test_join_keeps_handles(void) {
    TaskRecord* t[3] = {spawn_add(1, 1), spawn_add(2, 2), spawn_add(3, 3)};
    zelk_join_tasks();
    for (int i = 0; i < 3; i++) {
        CHECK(t[i]->done);
        CHECK_I64(zelk_wait_task(t[i]), 2 * (i + 1));
    }
    zelk_join_tasks(); /* nothing pending: returns at once */
}

/* With one worker held, the waiting thread runs the task itself. */
static int mode_inline_wait(const char* arg) {
    (void)arg;
    EXPECT(zelk_worker_count() == 1);
    Blocker b;
    TaskRecord* blocker = spawn_blocker(&b);
    TaskRecord* t = zelk_spawn_task_ex(task_note_thread, NULL);
    EXPECT(zelk_wait_task(t) == 7);
    EXPECT(pthread_equal(ran_on, pthread_self()));
    release_blocker(&b, blocker);
    zelk_join_tasks();
    return failures;
}

static void test_wait_runs_untaken_task_inline(void) {
    static const char* const env[] = {"ZELK_WORKERS=1", NULL};
    ChildResult* r = run_self("inline_wait", env);
    CHECK_I64(r->status, 0);
}

static NOINLINE void thrower(intptr_t value) { zelk_throw((void*)value, 0); }

static void ZELK_API task_throws(void* env, int64_t* result) {
    (void)env;
    (void)result;
    thrower(99);
}

/* A task that catches its own throw, run inline inside the caller's try. */
static void ZELK_API task_catches(void* env, int64_t* result) {
    (void)env;
    HandlerRecord* rec = zelk_exc_new();
    zelk_exc_push(rec);
    if (zelk_exc_begin(rec) == 0) {
        thrower(5);
    } else {
        *result = (int64_t)(intptr_t)zelk_exc_payload(rec);
    }
    zelk_exc_free(rec);
}

static int mode_inline_exceptions(const char* arg) {
    bool escape = strcmp(arg, "escape") == 0;
    Blocker b;
    TaskRecord* blocker = spawn_blocker(&b);
    volatile int caught = 0;
    volatile intptr_t value = 0;
    HandlerRecord* rec = zelk_exc_new();
    zelk_exc_push(rec);
    if (zelk_exc_begin(rec) == 0) {
        TaskRecord* t = zelk_spawn_task_ex(escape ? task_throws : task_catches, NULL);
        EXPECT(zelk_wait_task(t) == 5);
        thrower(6); /* the caller's own record is the head again */
    } else {
        caught = 1;
        value = (intptr_t)zelk_exc_payload(rec);
    }
    zelk_exc_free(rec);
    EXPECT(caught && value == 6);
    release_blocker(&b, blocker);
    zelk_join_tasks();
    return failures;
}

static void test_inline_task_has_its_own_exception_chain(void) {
    static const char* const env[] = {"ZELK_WORKERS=1", NULL};
    ChildResult* r = run_self("inline_exceptions:catch", env);
    CHECK_I64(r->status, 0);
    CHECK_STR(r->err, "zelk: pool com 1 worker(s)\n");
    r = run_self("inline_exceptions:escape", env);
    CHECK(r->exited);
    CHECK_I64(r->status, 1);
    CHECK_STR(r->err, "zelk: pool com 1 worker(s)\nzelk: panic: throw sem 'catch' ativo\n");
}

/* ---- queue growth and order ---- */

static int64_t order_log[64];
static atomic_int order_next;

static void ZELK_API task_log_index(void* env, int64_t* result) {
    int64_t index = *(int64_t*)env;
    order_log[atomic_fetch_add(&order_next, 1)] = index;
    *result = index;
}

static int mode_queue_order(const char* arg) {
    (void)arg;
    Blocker b;
    TaskRecord* blocker = spawn_blocker(&b);
    enum { N = 40 }; /* more than the queue's 16 slots */
    for (int64_t i = 0; i < N; i++) {
        int64_t* env = zelk_w64_malloc(sizeof *env);
        *env = i;
        zelk_spawn_task_ex(task_log_index, env);
    }
    atomic_store(&b.release, 1);
    /* The worker alone runs them; a joining thread would run some too. */
    for (int i = 0; i < 20000 && atomic_load(&order_next) < N; i++) usleep(500);
    zelk_join_tasks();
    zelk_wait_task(blocker);
    EXPECT(atomic_load(&order_next) == N);
    for (int i = 0; i < N; i++) EXPECT(order_log[i] == i);
    return failures;
}

static void test_queue_grows_and_keeps_order(void) {
    static const char* const env[] = {"ZELK_WORKERS=1", "ZELK_MAX_TASKS=16", NULL};
    ChildResult* r = run_self("queue_order", env);
    CHECK_I64(r->status, 0);
    CHECK_STR(r->err, "zelk: pool com 1 worker(s)\n");
}

/* ---- pool environment ---- */

static int mode_workers(const char* arg) {
    (void)arg;
    printf("%lld\n", (long long)zelk_worker_count());
    return 0;
}

static void test_pool_environment(void) {
    cpu_set_t allowed;
    long cpus = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : sysconf(_SC_NPROCESSORS_ONLN);
    int def = cpus < 2 ? 2 : cpus > 8 ? 8 : (int)cpus;
    char defOut[16], badZero[160], badAbc[160], badTail[160], defLine[64];
    snprintf(defOut, sizeof defOut, "%d\n", def);
    snprintf(defLine, sizeof defLine, "zelk: pool com %d worker(s)\n", def);
    snprintf(badZero, sizeof badZero, "zelk: ZELK_WORKERS inválida ('0'); usando %d\n%s", def, defLine);
    snprintf(badAbc, sizeof badAbc, "zelk: ZELK_WORKERS inválida ('abc'); usando %d\n%s", def, defLine);
    snprintf(badTail, sizeof badTail, "zelk: ZELK_WORKERS inválida ('3x'); usando %d\n%s", def, defLine);
    static const char* const tasks15 = "zelk: ZELK_MAX_TASKS invalida ('15'); usando 512\n";
    struct {
        const char* env[3];
        const char* out;
        const char* err;
    } cases[] = {
        {{NULL}, defOut, ""},
        {{"ZELK_WORKERS="}, defOut, ""},
        {{"ZELK_WORKERS=3"}, "3\n", "zelk: pool com 3 worker(s)\n"},
        {{"ZELK_WORKERS=100"}, "8\n", "zelk: pool com 8 worker(s)\n"},
        {{"ZELK_WORKERS=99999999999999999999999"}, "8\n", "zelk: pool com 8 worker(s)\n"},
        {{"ZELK_WORKERS=0"}, defOut, badZero},
        {{"ZELK_WORKERS=abc"}, defOut, badAbc},
        {{"ZELK_WORKERS=3x"}, defOut, badTail},
        {{"ZELK_MAX_TASKS=15"}, defOut, tasks15},
        {{"ZELK_MAX_TASKS=16"}, defOut, ""},
        {{"ZELK_MAX_TASKS=-20"}, defOut, "zelk: ZELK_MAX_TASKS invalida ('-20'); usando 512\n"},
        {{"ZELK_WORKERS=2", "ZELK_MAX_TASKS=x"},
         "2\n",
         "zelk: pool com 2 worker(s)\nzelk: ZELK_MAX_TASKS invalida ('x'); usando 512\n"},
    };
    for (size_t i = 0; i < COUNT_OF(cases); i++) {
        ChildResult* r = run_self("workers", cases[i].env);
        CHECK_I64(r->status, 0);
        CHECK_STR(r->out, cases[i].out);
        CHECK_STR(r->err, cases[i].err);
    }
}

/* A process allowed one processor (its affinity mask, which the child
 * inherits) gets the default of a one-processor machine, however many the
 * machine has. */
static void test_pool_one_processor(void) {
    cpu_set_t allowed, one;
    CHECK(sched_getaffinity(0, sizeof allowed, &allowed) == 0);
    int first = 0;
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &allowed)) first++;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    CHECK(sched_setaffinity(0, sizeof one, &one) == 0);
    ChildResult* r = run_self("workers", NULL);
    CHECK(sched_setaffinity(0, sizeof allowed, &allowed) == 0);
    CHECK_I64(r->status, 0);
    CHECK_STR(r->out, "2\n");
}

/* ---- regions ---- */

static atomic_int region_hits;

static void ZELK_API task_hit(void* env, int64_t* result) {
    (void)env;
    usleep(100);
    atomic_fetch_add(&region_hits, 1);
    *result = 1;
}

static void test_nested_regions(void) {
    atomic_store(&region_hits, 0);
    for (int depth = 0; depth < 32; depth++) {
        CHECK_I64(zelk_region_begin(), depth);
        zelk_spawn_task_ex(task_hit, NULL);
    }
    for (int depth = 31; depth >= 0; depth--) {
        zelk_region_join();
        CHECK(atomic_load(&region_hits) >= 32 - depth); /* this level's task is done */
    }
    CHECK_I64(atomic_load(&region_hits), 32);
    zelk_region_join(); /* no region open: nothing */
    zelk_join_tasks();
}

static int mode_region_depth(const char* arg) {
    (void)arg;
    for (int i = 0; i < 33; i++) zelk_region_begin();
    return 0;
}

static void test_region_depth_failure(void) {
    ChildResult* r = run_self("region_depth", NULL);
    CHECK(r->exited);
    CHECK_I64(r->status, 1);
    CHECK_STR(r->err, "zelk: profundidade de 'parallel' aninhado excede 32\n");
}

/* A region waits only for its own tasks, and a region whose tasks are done
 * joins at once. */
static void test_region_waits_for_its_own_tasks(void) {
    Blocker b;
    TaskRecord* outside = spawn_blocker(&b);
    zelk_region_begin();
    TaskRecord* inside = spawn_add(2, 3);
    zelk_region_join();
    CHECK(inside->done);
    CHECK(!outside->done);
    zelk_region_begin();
    TaskRecord* quick = spawn_add(1, 1);
    zelk_wait_task(quick);
    zelk_region_join();
    release_blocker(&b, outside);
    zelk_join_tasks();
}

/* With the only worker held, the joining thread runs its region's tasks. */
static int mode_region_helps(const char* arg) {
    (void)arg;
    Blocker b;
    TaskRecord* blocker = spawn_blocker(&b);
    zelk_region_begin();
    TaskRecord* t[3];
    for (int i = 0; i < 3; i++) t[i] = zelk_spawn_task_ex(task_note_thread, NULL);
    zelk_region_join();
    for (int i = 0; i < 3; i++) EXPECT(t[i]->done && t[i]->result == 7);
    EXPECT(pthread_equal(ran_on, pthread_self()));
    release_blocker(&b, blocker);
    zelk_join_tasks();
    return failures;
}

static void test_region_join_runs_queued_tasks(void) {
    static const char* const env[] = {"ZELK_WORKERS=1", NULL};
    CHECK_I64(run_self("region_helps", env)->status, 0);
}

/* A queued task from before the region is not the joiner's to run: it
 * waits for a channel the joiner feeds only after the join. */
static void ZELK_API task_receive(void* env, int64_t* result) { *result = zelk_channel_receive(env); }

static int mode_region_leaves_others(const char* arg) {
    (void)arg;
    Blocker b;
    TaskRecord* blocker = spawn_blocker(&b);
    ChannelRecord* ch = zelk_channel_new(1);
    TaskRecord* receiver = zelk_spawn_task_ex(task_receive, ch);
    zelk_region_begin();
    TaskRecord* inside = spawn_add(2, 3);
    zelk_region_join();
    EXPECT(inside->done && !receiver->done);
    zelk_channel_send(ch, 42);
    release_blocker(&b, blocker);
    EXPECT(zelk_wait_task(receiver) == 42);
    zelk_join_tasks();
    return failures;
}

static void test_region_join_leaves_other_tasks(void) {
    static const char* const env[] = {"ZELK_WORKERS=1", NULL};
    CHECK_I64(run_self("region_leaves_others", env)->status, 0);
}

/* Waiting for a task another thread runs does not pick up queued tasks:
 * the queued receiver waits for a channel the waiter feeds only after the
 * wait, so running it here would never return. */
static void* release_later(void* b) {
    usleep(50 * 1000);
    atomic_store(&((Blocker*)b)->release, 1);
    return NULL;
}

static int mode_wait_leaves_others(const char* arg) {
    (void)arg;
    Blocker b;
    TaskRecord* blocker = spawn_blocker(&b);
    ChannelRecord* ch = zelk_channel_new(1);
    TaskRecord* receiver = zelk_spawn_task_ex(task_receive, ch);
    pthread_t releaser;
    pthread_create(&releaser, NULL, release_later, &b);
    EXPECT(zelk_wait_task(blocker) == 1);
    EXPECT(!receiver->done);
    zelk_channel_send(ch, 42);
    EXPECT(zelk_wait_task(receiver) == 42);
    pthread_join(releaser, NULL);
    zelk_join_tasks();
    return failures;
}

static void test_wait_leaves_other_tasks(void) {
    static const char* const env[] = {"ZELK_WORKERS=1", NULL};
    CHECK_I64(run_self("wait_leaves_others", env)->status, 0);
}

/* Tasks spawned by a task the joiner runs do not count in its region. */
static TaskRecord* grandchild;

static void ZELK_API task_spawns_child(void* env, int64_t* result) {
    (void)env;
    grandchild = spawn_add(20, 22);
    *result = 1;
}

static int mode_region_scope(const char* arg) {
    (void)arg;
    Blocker b;
    TaskRecord* blocker = spawn_blocker(&b);
    zelk_region_begin();
    TaskRecord* parent = zelk_spawn_task_ex(task_spawns_child, NULL);
    zelk_region_join(); /* runs the parent here; the grandchild stays queued */
    EXPECT(parent->done);
    EXPECT(grandchild && !grandchild->done && !grandchild->region);
    EXPECT(zelk_wait_task(grandchild) == 42);
    release_blocker(&b, blocker);
    zelk_join_tasks();
    return failures;
}

static void test_region_scope_of_inline_tasks(void) {
    static const char* const env[] = {"ZELK_WORKERS=1", NULL};
    CHECK_I64(run_self("region_scope", env)->status, 0);
}

/* ---- object locks ---- */

static int64_t locked_counter;
static char lock_objects[2048] __attribute__((aligned(16)));

static void ZELK_API task_count_locked(void* env, int64_t* result) {
    (void)env;
    for (int i = 0; i < 20000; i++) {
        zelk_lock_begin(&locked_counter);
        locked_counter++;
        zelk_lock_end(&locked_counter);
    }
    *result = 1;
}

static void test_locks_exclude(void) {
    locked_counter = 0;
    for (int i = 0; i < 4; i++) zelk_spawn_task_ex(task_count_locked, NULL);
    zelk_join_tasks();
    CHECK_I64(locked_counter, 80000);
}

static void ZELK_API task_lock_once(void* env, int64_t* result) {
    void* object = *(void**)env;
    zelk_lock_begin(object);
    zelk_lock_end(object);
    *result = 1;
}

/* A body without locks of its own, run as a task holding the object's lock
 * (an async method called on an actor): the tasks exclude each other, and
 * one waits while another thread holds the lock. */
static void ZELK_API task_count_bare(void* env, int64_t* result) {
    (void)env;
    for (int i = 0; i < 20000; i++) {
        int64_t v = __atomic_load_n(&locked_counter, __ATOMIC_RELAXED);
        if (i % 1000 == 0) sched_yield();
        __atomic_store_n(&locked_counter, v + 1, __ATOMIC_RELAXED);
    }
    *result = 1;
}

static void test_locked_tasks_hold_their_object(void) {
    locked_counter = 0;
    TaskRecord* ts[4];
    for (int i = 0; i < 4; i++) ts[i] = zelk_spawn_task_locked(task_count_bare, NULL, &locked_counter);
    for (int i = 0; i < 4; i++) CHECK_I64(zelk_wait_task(ts[i]), 1);
    CHECK_I64(locked_counter, 80000);
    void* a = lock_objects;
    zelk_lock_begin(a);
    void** env = zelk_w64_malloc(sizeof *env);
    *env = a;
    TaskRecord* t = zelk_spawn_task_locked(task_lock_once, env, a);
    usleep(5000);
    CHECK(!t->done); /* a is held here */
    zelk_lock_end(a);
    CHECK_I64(zelk_wait_task(t), 1);
    zelk_join_tasks();
}

/* Nested locks on one object, and on a second object, do not deadlock the
 * holder; the outermost end frees the lock. */
static void test_locks_reenter(void) {
    void* a = lock_objects;
    void* b = lock_objects + 1024;
    zelk_lock_begin(a);
    zelk_lock_begin(a);
    zelk_lock_begin(b);
    zelk_lock_end(b);
    zelk_lock_end(a);
    void** env = zelk_w64_malloc(sizeof *env);
    *env = a;
    TaskRecord* t = zelk_spawn_task_ex(task_lock_once, env);
    usleep(5000);
    CHECK(!t->done); /* a is still held once */
    zelk_lock_end(a);
    CHECK_I64(zelk_wait_task(t), 1);
    zelk_lock_end(a); /* not held: nothing */
    zelk_join_tasks();
}

/* Two threads each lock two objects in a fixed order of their own, a then
 * b and c then d. The addresses are chosen so that a and d, and b and c,
 * would share a lock if locks were shared by address ranges; each object
 * has its own, so neither thread waits for the other's second object. */
typedef struct LockPair {
    void* first;
    void* second;
    int64_t count;
} LockPair;

static void* lock_pairs(void* arg) {
    LockPair* p = arg;
    for (int i = 0; i < 1000000; i++) {
        zelk_lock_begin(p->first);
        zelk_lock_begin(p->second);
        p->count++;
        zelk_lock_end(p->second);
        zelk_lock_end(p->first);
    }
    return NULL;
}

static int mode_lock_pairs(const char* arg) {
    (void)arg;
    alarm(60); /* a deadlock ends the child instead of the test run */
    char* base = lock_objects;
    LockPair ab = {base, base + 16, 0}, cd = {base + 1024 + 16, base + 1024, 0};
    pthread_t t1, t2;
    pthread_create(&t1, NULL, lock_pairs, &ab);
    pthread_create(&t2, NULL, lock_pairs, &cd);
    pthread_join(t1, NULL);
    pthread_join(t2, NULL);
    EXPECT(ab.count == 1000000 && cd.count == 1000000);
    return failures;
}

static void test_locks_of_distinct_objects_are_independent(void) {
    ChildResult* r = run_self("lock_pairs", NULL);
    CHECK(r->exited);
    CHECK_I64(r->status, 0);
}

/* A holder that waits lends its locks to the work it waits for: the task
 * (taken by a worker), what that task waits for in turn, and the tasks of
 * its region. A task it does not wait for keeps waiting for the lock. The
 * bodies count their starts, so that the holder waits for tasks a worker
 * took rather than running them itself. */
static atomic_int lend_starts;

static void* env_of(void* object) {
    void** env = zelk_w64_malloc(sizeof *env);
    *env = object;
    return env;
}

static void wait_starts(int n) {
    for (int i = 0; i < 20000 && atomic_load(&lend_starts) < n; i++) usleep(500);
}

static void ZELK_API task_start_then_lock(void* env, int64_t* result) {
    atomic_fetch_add(&lend_starts, 1);
    task_lock_once(env, result);
}

static void ZELK_API task_start_then_sleep(void* env, int64_t* result) {
    (void)env;
    atomic_fetch_add(&lend_starts, 1);
    usleep(5000);
    *result = 3;
}

static void ZELK_API task_wait_locked_once(void* env, int64_t* result) {
    atomic_fetch_add(&lend_starts, 1);
    void* object = *(void**)env;
    TaskRecord* inner = zelk_spawn_task_locked(task_lock_once, env_of(object), object);
    *result = zelk_wait_task(inner) + 1;
}

static void test_locks_lent_to_awaited_work(void) {
    void* a = lock_objects;
    atomic_store(&lend_starts, 0);
    zelk_lock_begin(a);
    TaskRecord* t = zelk_spawn_task_locked(task_lock_once, env_of(a), a);
    usleep(20000); /* a worker takes it and waits for a */
    CHECK_I64(zelk_wait_task(t), 1);
    TaskRecord* chain = zelk_spawn_task_ex(task_wait_locked_once, env_of(a));
    wait_starts(1);
    CHECK_I64(zelk_wait_task(chain), 2);
    zelk_region_begin();
    TaskRecord* part = zelk_spawn_task_ex(task_start_then_lock, env_of(a));
    wait_starts(2);
    zelk_region_join();
    CHECK(part->done);
    TaskRecord* other = zelk_spawn_task_ex(task_start_then_lock, env_of(a));
    wait_starts(3);
    TaskRecord* quick = zelk_spawn_task_ex(task_start_then_sleep, NULL);
    wait_starts(4);
    CHECK_I64(zelk_wait_task(quick), 3);
    usleep(5000);
    CHECK(!other->done);
    zelk_lock_end(a);
    CHECK_I64(zelk_wait_task(other), 1);
    zelk_join_tasks();
}

/* ---- parking: collections while threads block in runtime waits ---- */

static void* anchor; /* a root slot: with a root registered, marking decides liveness */

typedef struct WaitKind {
    const char* name;
    void (*block)(void);   /* run by the waiting thread */
    void (*release)(void); /* run by the main thread */
} WaitKind;

static void* park_event;
static void* park_mutex;
static void* park_condvar;
static void* park_semaphore;
static void* park_barrier;
static ChannelRecord* park_channel;
static atomic_int park_flag;
static int64_t park_lock_object;

static void ZELK_API task_wait_event(void* env, int64_t* result) {
    (void)env;
    zelk_event_wait(park_event);
    *result = 3;
}

static void block_task_wait(void) {
    TaskRecord* t = zelk_spawn_task_ex(task_wait_event, NULL);
    zelk_wait_task(t);
}

static void block_join(void) {
    zelk_spawn_task_ex(task_wait_event, NULL);
    zelk_join_tasks();
}

static void block_region_join(void) {
    zelk_region_begin();
    zelk_spawn_task_ex(task_wait_event, NULL);
    zelk_region_join();
}

static void block_event(void) { zelk_event_wait(park_event); }
static void release_event(void) { zelk_event_set(park_event); }
static void block_receive(void) { zelk_channel_receive(park_channel); }
static void release_receive(void) { zelk_channel_send(park_channel, 1); }
static void block_semaphore(void) { zelk_semaphore_wait(park_semaphore); }
static void release_semaphore(void) { zelk_semaphore_signal(park_semaphore); }
static void block_barrier(void) { zelk_barrier_wait(park_barrier); }
static void release_barrier(void) { zelk_barrier_wait(park_barrier); }

static void block_mutex(void) {
    zelk_mutex_lock(park_mutex);
    zelk_mutex_unlock(park_mutex);
}

static void release_mutex(void) { zelk_mutex_unlock(park_mutex); }

static void block_condvar(void) {
    zelk_mutex_lock(park_mutex);
    while (!atomic_load(&park_flag)) zelk_condvar_wait(park_condvar, park_mutex);
    zelk_mutex_unlock(park_mutex);
}

static void release_condvar(void) {
    zelk_mutex_lock(park_mutex);
    atomic_store(&park_flag, 1);
    zelk_condvar_signal(park_condvar);
    zelk_mutex_unlock(park_mutex);
}

static void block_lock(void) {
    zelk_lock_begin(&park_lock_object);
    zelk_lock_end(&park_lock_object);
}

static void release_lock(void) { zelk_lock_end(&park_lock_object); }

static const WaitKind wait_kinds[] = {
    {"task wait", block_task_wait, release_event},
    {"join", block_join, release_event},
    {"region join", block_region_join, release_event},
    {"event", block_event, release_event},
    {"channel receive", block_receive, release_receive},
    {"semaphore", block_semaphore, release_semaphore},
    {"barrier", block_barrier, release_barrier},
    {"mutex", block_mutex, release_mutex},
    {"condition variable", block_condvar, release_condvar},
    {"object lock", block_lock, release_lock},
};

static atomic_int waiter_ready, waiter_intact;
static const WaitKind* current_kind;

static NOINLINE char* make_string(const char* text) {
    size_t n = strlen(text);
    char* s = zelk_str_alloc(n + 1);
    memcpy(s, text, n);
    return s;
}

/* The string lives only in this frame while the thread waits. */
static NOINLINE void* waiter(void* arg) {
    (void)arg;
    char* volatile mine = make_string("held only by a parked thread");
    atomic_store(&waiter_ready, 1);
    current_kind->block();
    atomic_store(&waiter_intact, strcmp(mine, "held only by a parked thread") == 0);
    return NULL;
}

static NOINLINE void scrub_stack(void) {
    volatile char buf[16384];
    memset((char*)buf, 0, sizeof buf);
    __asm__ volatile("" ::: "memory");
}

static void park_objects_new(void) {
    park_event = zelk_event_new();
    park_mutex = zelk_mutex_new();
    park_condvar = zelk_condvar_new();
    park_semaphore = zelk_semaphore_new(0);
    park_barrier = zelk_barrier_new(2);
    if (!park_channel) park_channel = zelk_channel_new(4);
    atomic_store(&park_flag, 0);
}

static void park_objects_destroy(void) {
    zelk_event_destroy(park_event);
    zelk_mutex_destroy(park_mutex);
    zelk_condvar_destroy(park_condvar);
    zelk_semaphore_destroy(park_semaphore);
    zelk_barrier_destroy(park_barrier);
}

static int mode_parking(const char* arg) {
    (void)arg;
    zelk_gc_add_root(&anchor);
    zelk_worker_count(); /* idle workers must be parked too */
    for (size_t k = 0; k < COUNT_OF(wait_kinds); k++) {
        current_kind = &wait_kinds[k];
        park_objects_new();
        zelk_mutex_lock(park_mutex);              /* held for the mutex kind */
        zelk_lock_begin(&park_lock_object);     /* held for the lock kind */
        if (current_kind->release != release_mutex) zelk_mutex_unlock(park_mutex);
        if (current_kind->release != release_lock) zelk_lock_end(&park_lock_object);
        atomic_store(&waiter_ready, 0);
        atomic_store(&waiter_intact, 0);
        pthread_t t;
        pthread_create(&t, NULL, waiter, NULL);
        while (!atomic_load(&waiter_ready)) usleep(500);
        int64_t before = zelk_gc_stats_collections();
        for (int i = 0; i < 2000 && zelk_gc_stats_collections() == before; i++) {
            scrub_stack();
            zelk_gc_major();
            usleep(1000);
        }
        if (zelk_gc_stats_collections() == before)
            fprintf(stderr, "no collection while blocked in: %s\n", current_kind->name);
        EXPECT(zelk_gc_stats_collections() > before);
        current_kind->release();
        pthread_join(t, NULL);
        if (!atomic_load(&waiter_intact)) fprintf(stderr, "string lost in: %s\n", current_kind->name);
        EXPECT(atomic_load(&waiter_intact));
        park_objects_destroy();
    }
    zelk_join_tasks();
    return failures;
}

static void test_blocking_waits_park(void) {
    static const char* const env[] = {"ZELK_GC_NOCACHE=1", NULL};
    ChildResult* r = run_self("parking", env);
    CHECK_I64(r->status, 0);
    CHECK_STR(r->err, "");
}

/* ---- tasks that meet each other ---- */

/* More tasks meet at a barrier, or on a channel, than there are workers:
 * the pool starts workers for the blocked ones and joining threads run
 * queued tasks, so every round finishes. */
static void* meet_barrier;
static ChannelRecord* meet_channel;

static void ZELK_API task_meet(void* env, int64_t* result) {
    (void)env;
    for (int i = 0; i < 50; i++) zelk_barrier_wait(meet_barrier);
    *result = 1;
}

static void ZELK_API task_consume(void* env, int64_t* result) {
    (void)env;
    *result = zelk_channel_receive(meet_channel);
}

static void ZELK_API task_produce(void* env, int64_t* result) {
    (void)env;
    for (int64_t i = 1; i <= 4; i++) zelk_channel_send(meet_channel, i);
    *result = 0;
}

static int mode_barrier_meeting(const char* arg) {
    alarm(60); /* a deadlock ends the child instead of the test run */
    int parties = atoi(arg);
    meet_barrier = zelk_barrier_new(parties);
    for (int i = 0; i < parties; i++) zelk_spawn_task_ex(task_meet, NULL);
    zelk_join_tasks();
    printf("met");
    return 0;
}

static int mode_channel_meeting(const char* arg) {
    (void)arg;
    alarm(60);
    meet_channel = zelk_channel_new(0);
    TaskRecord* consumers[4];
    for (int i = 0; i < 4; i++) consumers[i] = zelk_spawn_task_ex(task_consume, NULL);
    zelk_spawn_task_ex(task_produce, NULL);
    int64_t sum = 0;
    for (int i = 0; i < 4; i++) sum += zelk_wait_task(consumers[i]);
    zelk_join_tasks();
    printf("%lld", (long long)sum);
    return 0;
}

static void test_tasks_meeting_beyond_the_workers_finish(void) {
    static const char* const eight[] = {"ZELK_WORKERS=8", NULL};
    static const char* const two[] = {"ZELK_WORKERS=2", NULL};
    ChildResult* r = run_self("barrier_meeting:9", eight);
    CHECK(r->exited);
    CHECK_STR(r->out, "met");
    r = run_self("barrier_meeting:6", two);
    CHECK(r->exited);
    CHECK_STR(r->out, "met");
    r = run_self("channel_meeting", two);
    CHECK(r->exited);
    CHECK_STR(r->out, "10");
}

/* A task that waits gives its worker back: a thousand tasks meet at a
 * barrier, fifty rounds each, on one worker. */
static void test_waiting_tasks_share_one_worker(void) {
    static const char* const one[] = {"ZELK_WORKERS=1", NULL};
    ChildResult* r = run_self("barrier_meeting:1000", one);
    CHECK(r->exited);
    CHECK_I64(r->status, 0);
    CHECK_STR(r->out, "met");
    CHECK_STR(r->err, "zelk: pool com 1 worker(s)\n");
}

/* ---- the end of a program that cannot go on ---- */

/* Tasks wait for an event no one sets, and the main thread joins them:
 * one line, status 1. */
static int mode_everyone_waits(const char* arg) {
    (void)arg;
    alarm(60);
    park_event = zelk_event_new();
    for (int i = 0; i < 50; i++) zelk_spawn_task_ex(task_wait_event, NULL);
    printf("joining");
    fflush(stdout);
    zelk_join_tasks();
    printf(" joined");
    return 0;
}

/* The main thread waits for a word from a thread the runtime does not
 * know yet (it sleeps outside the runtime first), or from a task that
 * sleeps in the runtime: no line, the word comes. */
static ChannelRecord* late_channel;

static void* send_late(void* arg) {
    (void)arg;
    usleep(300000);
    zelk_channel_send(late_channel, 41);
    return NULL;
}

static void ZELK_API task_send_late(void* env, int64_t* result) {
    (void)env;
    zelk_sleep_ms(300);
    zelk_channel_send(late_channel, 1);
    *result = 0;
}

static int mode_someone_can_go_on(const char* arg) {
    alarm(60);
    late_channel = zelk_channel_new(1);
    int64_t sum = 0;
    if (strcmp(arg, "thread") == 0) {
        pthread_t t;
        pthread_create(&t, NULL, send_late, NULL);
        sum += zelk_channel_receive(late_channel);
        pthread_join(t, NULL);
    } else {
        zelk_spawn_task_ex(task_send_late, NULL);
        sum += zelk_channel_receive(late_channel) + 40;
        zelk_join_tasks();
    }
    printf("%lld", (long long)sum);
    return 0;
}

static void test_program_ends_only_when_no_one_can_go_on(void) {
    ChildResult* r = run_self("everyone_waits", NULL);
    CHECK(r->exited);
    CHECK_I64(r->status, 1);
    CHECK_STR(r->out, "joining");
    CHECK_STR(r->err, "zelk: deadlock: todas as tarefas e threads esperam e nenhuma pode continuar\n");
    static const char* const modes[] = {"someone_can_go_on:thread", "someone_can_go_on:task"};
    for (size_t i = 0; i < COUNT_OF(modes); i++) {
        r = run_self(modes[i], NULL);
        CHECK(r->exited);
        CHECK_I64(r->status, 0);
        CHECK_STR(r->out, "41");
        CHECK_STR(r->err, "");
    }
}

/* ---- collections while the pool is busy ---- */

static void ZELK_API task_nothing(void* env, int64_t* result) {
    (void)env;
    *result = 1;
}

/* Spawning allocates a record per task; the collections that allocation
 * triggers are not skipped for workers that take and finish tasks (task
 * boundaries are safepoints, and waits for the queue lock are parked). */
static void* busy_anchor;

static int mode_busy_pool(const char* arg) {
    (void)arg;
    zelk_gc_add_root(&busy_anchor);
    for (int round = 0; round < 100; round++) {
        for (int i = 0; i < 1000; i++) zelk_spawn_task_ex(task_nothing, NULL);
        zelk_join_tasks();
    }
    printf("%lld", (long long)zelk_gc_stats_collections());
    return 0;
}

static void test_collections_keep_up_with_a_busy_pool(void) {
    static const char* const env[] = {"ZELK_GC_ALLOC_THRESHOLD=2000", NULL};
    ChildResult* r = run_self("busy_pool", env);
    CHECK_I64(r->status, 0);
    CHECK(atoll(r->out) >= 35); /* 100000 records, a minor every 2000 */
}

/* ---- a result stored into an old task record ---- */

static void* result_event;
static atomic_int result_started, result_stored, worker_scrubbed;

static void ZELK_API task_scrub(void* env, int64_t* result) {
    (void)env;
    scrub_stack();
    *result = 0;
    atomic_store(&worker_scrubbed, 1);
}

static void ZELK_API task_young_result(void* env, int64_t* result) {
    (void)env;
    atomic_store(&result_started, 1);
    zelk_event_wait(result_event);
    *result = (int64_t)(uintptr_t)make_string("stored into an old record");
    atomic_store(&result_stored, 1);
}

static void wait_flag(atomic_int* flag) {
    for (int i = 0; i < 20000 && !atomic_load(flag); i++) usleep(500);
}

/* Spawns FN as the anchored task and, once its body has started, collects
 * until the task's record is old and no longer remembered. */
static TaskRecord* spawn_into_an_old_record(ZelkTaskFn fn) {
    zelk_gc_add_root(&anchor);
    result_event = zelk_event_new();
    TaskRecord* t = anchor = zelk_spawn_task_ex(fn, NULL);
    wait_flag(&result_started);
    zelk_gc_minor(); /* running: a root, promoted at age 1 */
    EXPECT(zelk_gc_is_managed(t) && (((ObjectHeader*)t - 1)->word & ZELK_HDR_OLD));
    zelk_gc_minor(); /* no longer remembered: it points at nothing young */
    return t;
}

/* The record is promoted while its task waits; the body then stores a
 * young string into it, and a minor collection keeps that string. */
static int mode_old_record(const char* arg) {
    (void)arg;
    TaskRecord* t = spawn_into_an_old_record(task_young_result);
    zelk_event_set(result_event);
    wait_flag(&result_stored);
    zelk_spawn_task_ex(task_scrub, NULL); /* the worker's dead slots too */
    wait_flag(&worker_scrubbed);
    scrub_stack();
    zelk_gc_minor();
    const char* s = (const char*)(uintptr_t)zelk_wait_task(t);
    EXPECT(zelk_gc_is_managed(s) && strcmp(s, "stored into an old record") == 0);
    return failures;
}

/* Runs MODE on one worker whose survivors turn old at their first minor
 * collection, without the block cache. */
static void expect_on_one_promoting_worker(const char* mode) {
    static const char* const env[] = {"ZELK_WORKERS=1", "ZELK_GC_PROMO_AGE=1", "ZELK_GC_NOCACHE=1", NULL};
    ChildResult* r = run_self(mode, env);
    CHECK_I64(r->status, 0);
}

static void test_result_in_an_old_record_survives(void) { expect_on_one_promoting_worker("old_record"); }

/* ---- a result handed over before the body parks ---- */

static void* handed_event;
static atomic_int handed_parks;

/* Hands over a young string and leaves no copy on the stack. */
static NOINLINE void hand_over(int64_t* result) {
    zelk_task_set_result(result, (int64_t)(uintptr_t)make_string("handed over, then parked"));
}

static void ZELK_API task_hand_over_then_park(void* env, int64_t* result) {
    (void)env;
    atomic_store(&result_started, 1);
    zelk_event_wait(result_event);
    hand_over(result);
    scrub_stack();
    atomic_store(&handed_parks, 1);
    zelk_event_wait(handed_event); /* as freeing a body's locals may park */
}

/* The record is old when the body stores a young string into it; the body
 * then parks, and a minor collection keeps the string for its waiter. */
static int mode_result_then_park(const char* arg) {
    (void)arg;
    handed_event = zelk_event_new();
    TaskRecord* t = spawn_into_an_old_record(task_hand_over_then_park);
    zelk_event_set(result_event);
    wait_flag(&handed_parks);
    scrub_stack();
    zelk_gc_minor();
    zelk_event_set(handed_event);
    const char* s = (const char*)(uintptr_t)zelk_wait_task(t);
    EXPECT(zelk_gc_is_managed(s) && strcmp(s, "handed over, then parked") == 0);
    return failures;
}

static void test_result_handed_over_before_a_park_survives(void) {
    expect_on_one_promoting_worker("result_then_park");
}

/* ---- a task interrupted to run another ---- */

static _Atomic(TaskRecord*) interrupted; /* not a root: the collector must find it itself */
static atomic_int interrupted_alive, interrupted_done;

/* Collects from a frame whose root slot lies below the frames of the task
 * it interrupted: without the stack scan those frames are not read. Like
 * generated code, it registers its slot from its frame pointer and keeps
 * its own values in the callee-saved registers, so what the runtime's
 * frames above kept there is saved above the slot. */
static void ZELK_API task_collect_below(void* env, int64_t* result) {
    (void)env;
    __asm__ volatile("xorl %%ebx, %%ebx\n\txorl %%esi, %%esi\n\txorl %%edi, %%edi\n\txorl %%r12d, %%r12d\n\t"
                     "xorl %%r13d, %%r13d\n\txorl %%r14d, %%r14d\n\txorl %%r15d, %%r15d" ::
                         : "rbx", "rsi", "rdi", "r12", "r13", "r14", "r15");
    void* volatile slot = NULL;
    char* frame = __builtin_frame_address(0);
    int64_t offset = (char*)&slot - frame;
    zelk_gc_register_slots(&offset, frame, 1);
    zelk_gc_minor();
    zelk_gc_minor();
    atomic_store(&interrupted_alive, zelk_gc_is_managed(atomic_load(&interrupted)));
    zelk_gc_pop_roots(1);
    *result = 1;
}

static void ZELK_API task_run_inner_inline(void* env, int64_t* result) {
    (void)env;
    while (!atomic_load(&interrupted)) usleep(100); /* the spawner noted this task */
    TaskRecord* inner = zelk_spawn_task_ex(task_collect_below, NULL);
    *result = zelk_wait_task(inner); /* the only worker runs it here */
    atomic_store(&interrupted_done, 1);
}

/* Spawns the outer task and ends: its handle is kept nowhere. */
static void* spawn_unkept(void* arg) {
    (void)arg;
    atomic_store(&interrupted, zelk_spawn_task_ex(task_run_inner_inline, NULL));
    return NULL;
}

static int mode_interrupted_task(const char* arg) {
    (void)arg;
    pthread_t p;
    pthread_create(&p, NULL, spawn_unkept, NULL);
    pthread_join(p, NULL);
    wait_flag(&interrupted_done);
    EXPECT(atomic_load(&interrupted_done));
    EXPECT(atomic_load(&interrupted_alive));
    return failures;
}

/* The thread that waits for a task it runs itself keeps the record of the
 * task it interrupted alive, though nothing else holds it. */
static void test_interrupted_task_stays_alive(void) {
    static const char* const env[] = {"ZELK_WORKERS=1", "ZELK_GC_CONSERVATIVE=0", "ZELK_GC_NOCACHE=1", NULL};
    ChildResult* r = run_self("interrupted_task", env);
    CHECK_I64(r->status, 0);
}

static const TestCase tests[] = {
    {"spawn_and_wait", test_spawn_and_wait},
    {"cancel", test_cancel},
    {"join_keeps_handles", test_join_keeps_handles},
    {"wait_runs_untaken_task_inline", test_wait_runs_untaken_task_inline},
    {"inline_task_has_its_own_exception_chain", test_inline_task_has_its_own_exception_chain},
    {"queue_grows_and_keeps_order", test_queue_grows_and_keeps_order},
    {"pool_environment", test_pool_environment},
    {"pool_one_processor", test_pool_one_processor},
    {"nested_regions", test_nested_regions},
    {"region_depth_failure", test_region_depth_failure},
    {"region_waits_for_its_own_tasks", test_region_waits_for_its_own_tasks},
    {"region_join_runs_queued_tasks", test_region_join_runs_queued_tasks},
    {"region_scope_of_inline_tasks", test_region_scope_of_inline_tasks},
    {"region_join_leaves_other_tasks", test_region_join_leaves_other_tasks},
    {"locks_exclude", test_locks_exclude},
    {"locks_reenter", test_locks_reenter},
    {"locked_tasks_hold_their_object", test_locked_tasks_hold_their_object},
    {"locks_of_distinct_objects_are_independent", test_locks_of_distinct_objects_are_independent},
    {"locks_lent_to_awaited_work", test_locks_lent_to_awaited_work},
    {"wait_leaves_other_tasks", test_wait_leaves_other_tasks},
    {"blocking_waits_park", test_blocking_waits_park},
    {"tasks_meeting_beyond_the_workers_finish", test_tasks_meeting_beyond_the_workers_finish},
    {"waiting_tasks_share_one_worker", test_waiting_tasks_share_one_worker},
    {"program_ends_only_when_no_one_can_go_on", test_program_ends_only_when_no_one_can_go_on},
    {"collections_keep_up_with_a_busy_pool", test_collections_keep_up_with_a_busy_pool},
    {"result_in_an_old_record_survives", test_result_in_an_old_record_survives},
    {"result_handed_over_before_a_park_survives", test_result_handed_over_before_a_park_survives},
    {"interrupted_task_stays_alive", test_interrupted_task_stays_alive},
};

static const ChildMode modes[] = {
    {"inline_wait", mode_inline_wait},
    {"inline_exceptions", mode_inline_exceptions},
    {"queue_order", mode_queue_order},
    {"workers", mode_workers},
    {"region_depth", mode_region_depth},
    {"region_helps", mode_region_helps},
    {"region_scope", mode_region_scope},
    {"region_leaves_others", mode_region_leaves_others},
    {"wait_leaves_others", mode_wait_leaves_others},
    {"parking", mode_parking},
    {"lock_pairs", mode_lock_pairs},
    {"barrier_meeting", mode_barrier_meeting},
    {"channel_meeting", mode_channel_meeting},
    {"busy_pool", mode_busy_pool},
    {"everyone_waits", mode_everyone_waits},
    {"someone_can_go_on", mode_someone_can_go_on},
    {"old_record", mode_old_record},
    {"result_then_park", mode_result_then_park},
    {"interrupted_task", mode_interrupted_task},
};

int main(int argc, char** argv) {
    return run_harness(argc, argv, tests, COUNT_OF(tests), modes, COUNT_OF(modes));
}
