/* Waits of the concurrency modules, and the program's end when no wait can
 * end.
 *
 * A wait list holds the contexts that wait on one condition of an object,
 * under that object's mutex. zelk_wait puts the calling context on the
 * list, releases the mutex and blocks: a task on a fiber switches to its
 * worker's stack (the worker goes on with other tasks), any other context
 * sleeps on its own word (and, while every worker is held, runs the pool's
 * ready fibers meanwhile). A waker takes waiters off under the mutex and
 * makes each ready: a fiber goes on the pool's ready queue, a thread is
 * woken. No wake-up is lost: a waiter is listed before the mutex is
 * released, and a fiber made ready while it is still leaving its stack is
 * taken up only once it has left (fiber.c). A woken waiter takes the
 * mutex again and looks at its condition anew.
 *
 * Units: the threads that run the program's code (every attached thread
 * but the pool's workers) and the tasks spawned and not finished. A unit
 * is blocked while it waits in one of these waits, or while its context
 * runs a task it waits for; a waker unblocks the units it wakes before it
 * goes on. When every unit is blocked, none is left to wake another: the
 * program cannot go on, and ends with one line, status 1, once a watcher
 * thread saw nothing change for a while and no thread the runtime does
 * not know (one that may yet call it) is there. Sleeps, reads, sockets,
 * debugger stops and collections are no such waits: a unit in one can
 * still go on. The two counts change together in one word, so every
 * change sees both at once. */
#include "scheduler.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#define UNITS_ONE ((uint64_t)1 << 32)
#define UNITS_QUIET_CHECKS 5 /* looks, 10 ms apart, that find nothing changed before the verdict */

static atomic_uint_least64_t zelk_units_word; /* units << 32 | blocked */
static atomic_ulong zelk_units_epoch;         /* counts the wakes */
static atomic_int zelk_units_suspect;         /* every unit looked blocked at a change */
static atomic_bool zelk_units_watching;       /* the watcher thread runs */

static bool units_all_blocked(uint64_t word) {
    uint32_t all = (uint32_t)(word >> 32), waiting = (uint32_t)word;
    return all && waiting == all;
}

static int64_t zelk_pool_starved_tasks(void);
static void pool_grow_if_stuck(void);

/* How the units stand: every one blocked (UNITS_DEADLOCK), or every one
 * blocked but queued tasks that no worker can run, the system refusing
 * more (UNITS_STARVED), or neither. */
enum { UNITS_GOING = 0, UNITS_DEADLOCK = 1, UNITS_STARVED = 2 };

static int units_standing(uint64_t word) {
    if (units_all_blocked(word)) return UNITS_DEADLOCK;
    uint32_t all = (uint32_t)(word >> 32), waiting = (uint32_t)word;
    int64_t starved = zelk_pool_starved_tasks();
    return all && starved > 0 && waiting + (uint64_t)starved == all ? UNITS_STARVED : UNITS_GOING;
}

/* The one line of a program that cannot go on, written once. */
_Noreturn static void units_verdict(int standing) {
    static atomic_flag given = ATOMIC_FLAG_INIT;
    if (atomic_flag_test_and_set(&given))
        for (;;) pause(); /* another thread writes it and ends the program */
    if (standing == UNITS_STARVED)
        zelk_die("zelk: out of memory em pilha ou thread de tarefa: tarefas na fila e nenhuma pode rodar\n");
    zelk_die("zelk: deadlock: todas as tarefas e threads esperam e nenhuma pode continuar\n");
}

/* Whether every thread of the process is one the runtime knows: attached,
 * a helper of the collector or the watcher. A thread it does not know may
 * be about to call it, and so to count as a unit. */
static bool units_threads_known(void) {
    int fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[1024];
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return false;
    text[n] = 0;
    const char* at = strrchr(text, ')'); /* the name may hold blanks */
    for (int field = 2; at && field < 20; field++) at = strchr(at + 1, ' ');
    if (!at) return false;
    long threads = strtol(at + 1, NULL, 10);
    long known = atomic_load(&zelk_native_count) + atomic_load(&gc_crew_started) + 1;
#if defined(ZELK_TSAN)
    known++; /* ThreadSanitizer's own background thread */
#endif
    return threads > 0 && threads <= known;
}

/* The watcher confirms a suspicion: the word stands still and no wake
 * comes for a while, and no thread unknown to the runtime is there (one
 * about to attach would change the word). */
static void* units_watch_main(void* arg) {
    (void)arg;
    for (;;) {
        while (!atomic_load(&zelk_units_suspect)) gc_futex_wait(&zelk_units_suspect, 0, NULL);
        uint64_t word = atomic_load(&zelk_units_word);
        unsigned long epoch = atomic_load(&zelk_units_epoch);
        for (int quiet = 0, standing; (standing = units_standing(word)) != UNITS_GOING;) {
            struct timespec tick = {0, 10000000L};
            nanosleep(&tick, NULL);
            if (standing == UNITS_STARVED) pool_grow_if_stuck(); /* the system may have room again */
            uint64_t nowWord = atomic_load(&zelk_units_word);
            unsigned long nowEpoch = atomic_load(&zelk_units_epoch);
            if (nowWord != word || nowEpoch != epoch || !units_threads_known()) {
                word = nowWord;
                epoch = nowEpoch;
                quiet = 0;
            } else if (++quiet >= UNITS_QUIET_CHECKS) {
                units_verdict(standing);
            }
        }
        atomic_store(&zelk_units_suspect, 0);
        if (units_standing(atomic_load(&zelk_units_word)) != UNITS_GOING) atomic_store(&zelk_units_suspect, 1);
    }
    return NULL;
}

static void units_fork_child(void) {
    atomic_store(&zelk_units_watching, false);
    atomic_store(&zelk_units_suspect, 0);
}

static void units_hook_fork(void) { pthread_atfork(NULL, NULL, units_fork_child); }

static void units_suspect_raise(void) {
    if (atomic_exchange(&zelk_units_suspect, 1)) return;
    if (!atomic_exchange(&zelk_units_watching, true)) {
        static pthread_once_t hooked = PTHREAD_ONCE_INIT;
        pthread_once(&hooked, units_hook_fork);
        pthread_attr_t attr;
        pthread_t thread;
        bool started = pthread_attr_init(&attr) == 0 && pthread_attr_setstacksize(&attr, (size_t)256 << 10) == 0 &&
                       pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0 &&
                       pthread_create(&thread, &attr, units_watch_main, NULL) == 0;
        pthread_attr_destroy(&attr);
        if (!started) {
            /* No watcher: the verdict at once, while nothing unknown is there. */
            atomic_store(&zelk_units_watching, false);
            atomic_store(&zelk_units_suspect, 0);
            int standing = units_standing(atomic_load(&zelk_units_word));
            if (standing != UNITS_GOING && units_threads_known()) units_verdict(standing);
            return;
        }
    }
    gc_futex_wake(&zelk_units_suspect, 1);
}

/* A waker may unblock a waiter a moment before the waiter counted itself
 * blocked (zelk_wait_block): the word then holds one blocked unit too few
 * (borrowing from the units when none is blocked), which the exact
 * comparison never takes for every unit blocked. */
static void zelk_units_change(int64_t units, int64_t blocked) {
    uint64_t delta = (uint64_t)units * UNITS_ONE + (uint64_t)blocked;
    uint64_t now = atomic_fetch_add(&zelk_units_word, delta) + delta;
    if (blocked < 0) atomic_fetch_add_explicit(&zelk_units_epoch, 1, memory_order_relaxed);
    if (units_standing(now) != UNITS_GOING) units_suspect_raise();
}

/* Asks the watcher to look at the units, as a change of them would. */
static void zelk_units_look(void) {
    if (units_standing(atomic_load(&zelk_units_word)) != UNITS_GOING) units_suspect_raise();
}

/* ---- wait lists (the caller holds the mutex of the list's object) ---- */

static void wait_list_push(ZelkWaitList* list, ZelkThread* t) {
    t->waitNext = NULL;
    if (list->tail) list->tail->waitNext = t;
    else list->head = t;
    list->tail = t;
}

static ZelkThread* wait_list_pop(ZelkWaitList* list) {
    ZelkThread* t = list->head;
    if (!t) return NULL;
    list->head = t->waitNext;
    if (!list->head) list->tail = NULL;
    t->waitNext = NULL;
    return t;
}

/* Takes t off the list; whether it was on it. */
static bool wait_list_remove(ZelkWaitList* list, ZelkThread* t) {
    ZelkThread* prev = NULL;
    for (ZelkThread* at = list->head; at; prev = at, at = at->waitNext) {
        if (at != t) continue;
        if (prev) prev->waitNext = at->waitNext;
        else list->head = at->waitNext;
        if (list->tail == at) list->tail = prev;
        at->waitNext = NULL;
        return true;
    }
    return false;
}

/* States of a listed context (its `woken` word): listed and still about
 * its own work (not counted blocked), counted blocked, taken off by a
 * waker. Only the waiter counts itself blocked, and only the waker that
 * takes a counted waiter off unblocks it: a waiter that makes others ready
 * after it is listed (it lends its locks, it releases a mutex) is not
 * blocked meanwhile. */
enum { WAIT_LISTED = 0, WAIT_COUNTED = 1, WAIT_WOKEN = 2 };

/* One sleep of a waiting thread: until its wake, or, while every worker
 * is held, for a moment at most, after which it helps the pool. */
static void park_woken_blocking(void* arg) {
    atomic_int* state = arg;
    const struct timespec moment = {0, 2000000L};
    int seen = atomic_load_explicit(state, memory_order_acquire);
    if (seen != WAIT_WOKEN) gc_futex_wait(state, seen, pool_all_held() ? &moment : NULL);
}

/* The calling context, just put on a wait list under its mutex, waits for
 * `on` of the given kind. */
static void zelk_wait_mark(ZelkThread* self, int kind, void* on) {
    atomic_store_explicit(&self->woken, WAIT_LISTED, memory_order_relaxed);
    atomic_store_explicit(&self->waitKind, kind, memory_order_relaxed);
    atomic_store_explicit(&self->waitOn, on, memory_order_relaxed);
}

/* Blocks the calling context, marked and listed, with the list's mutex
 * released, until a waker takes it off (zelk_wake); returns without the
 * mutex. A fiber switches out even when it was woken already: it is on
 * the ready queue then, and taken up at once. */
static void zelk_wait_block(ZelkThread* self) {
    int listed = WAIT_LISTED;
    if (atomic_compare_exchange_strong(&self->woken, &listed, WAIT_COUNTED)) zelk_units_change(0, 1);
    if (self->fiber) {
        zelk_fiber_park(self->fiber);
        return;
    }
    while (atomic_load_explicit(&self->woken, memory_order_acquire) != WAIT_WOKEN)
        if (!zelk_pool_help()) zelk_parked_call(park_woken_blocking, &self->woken);
}

/* Blocks the calling context, already on a wait list under `mutex`, until
 * a waker takes it off; `mutex` is released meanwhile and held again on
 * return. */
static void zelk_wait_listed(ZelkThread* self, pthread_mutex_t* mutex, int kind, void* on) {
    zelk_wait_mark(self, kind, on);
    pthread_mutex_unlock(mutex);
    zelk_wait_block(self);
    zelk_lock_parked(mutex);
}

static void zelk_wait(ZelkWaitList* list, pthread_mutex_t* mutex, int kind, void* on) {
    ZelkThread* self = zelk_thread();
    wait_list_push(list, self);
    zelk_wait_listed(self, mutex, kind, on);
}

/* Makes a waiter that was just taken off its list ready. queueLocked: the
 * caller holds zelk_q_cs (the lists of task waits, regions and joins). */
static void zelk_wake(ZelkThread* t, bool queueLocked) {
    atomic_store_explicit(&t->waitKind, ZELK_WAIT_NONE, memory_order_relaxed);
    atomic_store_explicit(&t->waitOn, NULL, memory_order_relaxed);
    if (atomic_exchange(&t->woken, WAIT_WOKEN) == WAIT_COUNTED) zelk_units_change(0, -1);
    if (t->fiber) zelk_sched_ready(t->fiber, queueLocked);
    else gc_futex_wake(&t->woken, 1);
}

static bool zelk_wake_one(ZelkWaitList* list, bool queueLocked) {
    ZelkThread* t = wait_list_pop(list);
    if (t) zelk_wake(t, queueLocked);
    return t != NULL;
}

static void zelk_wake_all(ZelkWaitList* list, bool queueLocked) {
    for (ZelkThread* t; (t = wait_list_pop(list)) != NULL;) zelk_wake(t, queueLocked);
}

/* ---- the runtime's own locks ---- */

static void park_lock_blocking(void* mutex) { pthread_mutex_lock(mutex); }

/* A mutex of the runtime that threads contend for (a channel's): it spins
 * a moment before it sleeps, as the queue's does, since its holder keeps it
 * for a few instructions. */
static void zelk_mutex_init_spinning(pthread_mutex_t* mutex) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

/* A mutex of the runtime, held for a few instructions at a time and never
 * across a wait: a contended one is waited for parked, the thread kept. */
static void zelk_lock_parked(pthread_mutex_t* mutex) {
    if (pthread_mutex_trylock(mutex) == 0) return;
    zelk_parked_call(park_lock_blocking, mutex);
}
