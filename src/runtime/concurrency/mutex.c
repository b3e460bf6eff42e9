/* Mutexes and condition variables of the language. A mutex belongs to the
 * context that took it (a task keeps it across its waits, on whichever
 * worker it goes on) and is recursive for it, as the critical sections it
 * stands for are; taking a held mutex and waiting on a condition variable
 * both park the context. */
#include "scheduler.h"

typedef struct ZelkMutex {
    pthread_mutex_t cs; /* guards the fields below */
    ZelkThread* owner;
    int64_t depth;
    ZelkWaitList waiters;
} ZelkMutex;

typedef struct ZelkCondvar {
    pthread_mutex_t cs;
    ZelkWaitList waiters;
} ZelkCondvar;

ZELK_API void* zelk_mutex_new(void) {
    ZelkMutex* m = calloc(1, sizeof *m);
    if (!m) zelk_die("zelk: out of memory em mutex_new\n");
    pthread_mutex_init(&m->cs, NULL);
    return m;
}

/* Takes m for self `depth` times over, waiting while another holds it. */
static void mutex_take(ZelkMutex* m, ZelkThread* self, int64_t depth) {
    zelk_lock_parked(&m->cs);
    if (m->owner == self) {
        m->depth += depth;
    } else {
        while (m->owner) zelk_wait(&m->waiters, &m->cs, ZELK_WAIT_OTHER, m);
        m->owner = self;
        m->depth = depth;
    }
    pthread_mutex_unlock(&m->cs);
}

/* Gives m up entirely when `all`, else once; the times it was held. */
static int64_t mutex_give(ZelkMutex* m, ZelkThread* self, bool all) {
    zelk_lock_parked(&m->cs);
    int64_t held = 0;
    if (m->owner == self) {
        held = m->depth;
        m->depth = all ? 0 : m->depth - 1;
        if (m->depth == 0) {
            m->owner = NULL;
            zelk_wake_one(&m->waiters, false);
        }
    }
    pthread_mutex_unlock(&m->cs);
    return held;
}

ZELK_API void zelk_mutex_lock(void* mutex) {
    if (mutex) mutex_take(mutex, zelk_thread(), 1);
}

/* Only its holder releases it. */
ZELK_API void zelk_mutex_unlock(void* mutex) {
    if (mutex) mutex_give(mutex, zelk_thread(), false);
}

ZELK_API void zelk_mutex_destroy(void* mutex) {
    ZelkMutex* m = mutex;
    if (!m) return;
    pthread_mutex_destroy(&m->cs);
    free(m);
}

ZELK_API void* zelk_condvar_new(void) {
    ZelkCondvar* cv = calloc(1, sizeof *cv);
    if (!cv) zelk_die("zelk: out of memory em condvar_new\n");
    pthread_mutex_init(&cv->cs, NULL);
    return cv;
}

/* 1 when the wait ended normally, 0 on failure (no mutex given). The
 * waiter is listed before it gives the mutex up, so a signal sent by the
 * next holder reaches it; it holds the mutex again, as often as before,
 * on return. */
ZELK_API int32_t zelk_condvar_wait(void* condvar, void* mutex) {
    ZelkCondvar* cv = condvar;
    if (!cv || !mutex) return 0;
    ZelkThread* self = zelk_thread();
    zelk_lock_parked(&cv->cs);
    wait_list_push(&cv->waiters, self);
    zelk_wait_mark(self, ZELK_WAIT_OTHER, cv);
    pthread_mutex_unlock(&cv->cs);
    int64_t held = mutex_give(mutex, self, true);
    zelk_wait_block(self);
    if (held) mutex_take(mutex, self, held);
    return 1;
}

ZELK_API void zelk_condvar_signal(void* condvar) {
    ZelkCondvar* cv = condvar;
    if (!cv) return;
    zelk_thread();
    zelk_lock_parked(&cv->cs);
    zelk_wake_one(&cv->waiters, false);
    pthread_mutex_unlock(&cv->cs);
}

ZELK_API void zelk_condvar_broadcast(void* condvar) {
    ZelkCondvar* cv = condvar;
    if (!cv) return;
    zelk_thread();
    zelk_lock_parked(&cv->cs);
    zelk_wake_all(&cv->waiters, false);
    pthread_mutex_unlock(&cv->cs);
}

ZELK_API void zelk_condvar_destroy(void* condvar) {
    ZelkCondvar* cv = condvar;
    if (!cv) return;
    pthread_mutex_destroy(&cv->cs);
    free(cv);
}
