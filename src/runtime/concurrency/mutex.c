/* Mutexes and condition variables of the language. A mutex is recursive for
 * its owner, as the critical sections it stands for are; taking a contended
 * mutex and waiting on a condition variable both park the thread. */
#include "scheduler.h"

typedef struct ZelkCondvar {
    pthread_mutex_t cs; /* kept for the record's shape; waits use the caller's mutex */
    pthread_cond_t cond;
} ZelkCondvar;

ZELK_API void* zelk_mutex_new(void) {
    pthread_mutex_t* m = malloc(sizeof *m);
    if (!m) zelk_die("zelk: out of memory em mutex_new\n");
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(m, &attr);
    pthread_mutexattr_destroy(&attr);
    return m;
}

static void mutex_lock_blocking(void* m) { pthread_mutex_lock(m); }

ZELK_API void zelk_mutex_lock(void* m) {
    if (!m) return;
    if (pthread_mutex_trylock(m) == 0) return;
    zelk_parked_call(mutex_lock_blocking, m);
}

ZELK_API void zelk_mutex_unlock(void* m) {
    if (m) pthread_mutex_unlock(m);
}

ZELK_API void zelk_mutex_destroy(void* m) {
    if (!m) return;
    pthread_mutex_destroy(m);
    free(m);
}

ZELK_API void* zelk_condvar_new(void) {
    ZelkCondvar* cv = malloc(sizeof *cv);
    if (!cv) zelk_die("zelk: out of memory em condvar_new\n");
    pthread_mutex_init(&cv->cs, NULL);
    pthread_cond_init(&cv->cond, NULL);
    return cv;
}

/* 1 when the wait ended normally, 0 on failure (no mutex given). */
ZELK_API int32_t zelk_condvar_wait(void* condvar, void* mutex) {
    ZelkCondvar* cv = condvar;
    if (!cv || !mutex) return 0;
    zelk_park_cond_wait(&cv->cond, mutex);
    return 1;
}

ZELK_API void zelk_condvar_signal(void* condvar) {
    ZelkCondvar* cv = condvar;
    if (cv) pthread_cond_signal(&cv->cond);
}

ZELK_API void zelk_condvar_broadcast(void* condvar) {
    ZelkCondvar* cv = condvar;
    if (cv) pthread_cond_broadcast(&cv->cond);
}

ZELK_API void zelk_condvar_destroy(void* condvar) {
    ZelkCondvar* cv = condvar;
    if (!cv) return;
    pthread_mutex_destroy(&cv->cs);
    pthread_cond_destroy(&cv->cond);
    free(cv);
}
