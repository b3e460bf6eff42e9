/* Semaphores, manual-reset events and reusable barriers: each a record with
 * a mutex, a wait list and its counters, every wait parked. They
 * are tracked in the handle table; what is still tracked at exit is kept
 * as it is, since another thread may still be using it. */
#include "scheduler.h"

#define SEMAPHORE_MAX 0x7FFFFFFF

typedef struct SyncBase {
    pthread_mutex_t cs;
    ZelkWaitList waiters;
    struct SyncBase* keptNext; /* the list of records left in place at exit */
} SyncBase;

typedef struct ZelkSemaphore {
    SyncBase base;
    int64_t count;
} ZelkSemaphore;

typedef struct ZelkEvent {
    SyncBase base;
    int32_t set;
} ZelkEvent;

typedef struct ZelkBarrier {
    SyncBase base;
    int64_t participants;
    int64_t arrived;
    int64_t generation;
} ZelkBarrier;

static pthread_once_t sync_closers_once = PTHREAD_ONCE_INIT;
static SyncBase* sync_kept;
static pthread_mutex_t sync_kept_cs = PTHREAD_MUTEX_INITIALIZER;

static void sync_keep_at_exit(void* handle) {
    SyncBase* b = handle;
    pthread_mutex_lock(&sync_kept_cs);
    b->keptNext = sync_kept;
    sync_kept = b;
    pthread_mutex_unlock(&sync_kept_cs);
}

static void sync_install_closers(void) {
    zelk_handle_set_closer(ZELK_HANDLE_SEMAPHORE, sync_keep_at_exit);
    zelk_handle_set_closer(ZELK_HANDLE_EVENT, sync_keep_at_exit);
    zelk_handle_set_closer(ZELK_HANDLE_BARRIER, sync_keep_at_exit);
}

static void* sync_new(size_t size, const char* oomLine) {
    pthread_once(&sync_closers_once, sync_install_closers);
    SyncBase* b = calloc(1, size);
    if (!b) zelk_die(oomLine);
    pthread_mutex_init(&b->cs, NULL);
    return b;
}

static void sync_free(SyncBase* b) {
    pthread_mutex_destroy(&b->cs);
    free(b);
}

/* ---- semaphores ---- */

ZELK_API void* zelk_semaphore_new(int64_t initial) {
    if (initial < 0 || initial > SEMAPHORE_MAX) zelk_die("zelk: falha ao criar semaphore\n");
    ZelkSemaphore* s = sync_new(sizeof *s, "zelk: falha ao criar semaphore\n");
    s->count = initial;
    zelk_track_semaphore(s);
    return s;
}

ZELK_API void zelk_semaphore_wait(void* semaphore) {
    ZelkSemaphore* s = semaphore;
    if (!s) return;
    zelk_lock_parked(&s->base.cs);
    while (s->count == 0) zelk_wait(&s->base.waiters, &s->base.cs, ZELK_WAIT_OTHER, s);
    s->count--;
    pthread_mutex_unlock(&s->base.cs);
}

/* Releases one unit; at the maximum count the release is refused. */
ZELK_API void zelk_semaphore_signal(void* semaphore) {
    ZelkSemaphore* s = semaphore;
    if (!s) return;
    zelk_thread();
    zelk_lock_parked(&s->base.cs);
    if (s->count < SEMAPHORE_MAX) {
        s->count++;
        zelk_wake_one(&s->base.waiters, false);
    }
    pthread_mutex_unlock(&s->base.cs);
}

ZELK_API void zelk_semaphore_destroy(void* semaphore) {
    if (!semaphore) return;
    zelk_untrack_semaphore(semaphore);
    sync_free(semaphore);
}

/* ---- events (manual reset, initially not set) ---- */

ZELK_API void* zelk_event_new(void) {
    ZelkEvent* e = sync_new(sizeof *e, "zelk: falha ao criar event\n");
    zelk_track_event(e);
    return e;
}

ZELK_API void zelk_event_wait(void* event) {
    ZelkEvent* e = event;
    if (!e) return;
    zelk_lock_parked(&e->base.cs);
    while (!e->set) zelk_wait(&e->base.waiters, &e->base.cs, ZELK_WAIT_OTHER, e);
    pthread_mutex_unlock(&e->base.cs);
}

static void event_store(ZelkEvent* e, int32_t set) {
    if (!e) return;
    zelk_thread();
    zelk_lock_parked(&e->base.cs);
    e->set = set;
    if (set) zelk_wake_all(&e->base.waiters, false);
    pthread_mutex_unlock(&e->base.cs);
}

ZELK_API void zelk_event_set(void* event) { event_store(event, 1); }
ZELK_API void zelk_event_reset(void* event) { event_store(event, 0); }

ZELK_API void zelk_event_destroy(void* event) {
    if (!event) return;
    zelk_untrack_event(event);
    sync_free(event);
}

/* ---- barriers ---- */

/* A barrier for fewer than one participant releases every waiter at once. */
ZELK_API void* zelk_barrier_new(int64_t participants) {
    ZelkBarrier* b = sync_new(sizeof *b, "zelk: out of memory em barrier_new\n");
    b->participants = participants < 1 ? 1 : participants;
    zelk_track_barrier(b);
    return b;
}

/* The last arrival of a cycle starts the next generation and wakes the
 * others, who wait for the generation they arrived in to end. */
ZELK_API void zelk_barrier_wait(void* barrier) {
    ZelkBarrier* b = barrier;
    if (!b) return;
    zelk_thread();
    zelk_lock_parked(&b->base.cs);
    int64_t generation = b->generation;
    if (++b->arrived >= b->participants) {
        b->arrived = 0;
        b->generation++;
        zelk_wake_all(&b->base.waiters, false);
    } else {
        while (b->generation == generation) zelk_wait(&b->base.waiters, &b->base.cs, ZELK_WAIT_OTHER, b);
    }
    pthread_mutex_unlock(&b->base.cs);
}

ZELK_API void zelk_barrier_destroy(void* barrier) {
    if (!barrier) return;
    zelk_untrack_barrier(barrier);
    sync_free(barrier);
}
