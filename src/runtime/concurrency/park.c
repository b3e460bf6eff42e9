/* Parked condition waits and lock acquisitions: the ways the concurrency
 * modules block, so the collector may run while the thread waits. A thread
 * woken from a condition wait holds the mutex again while it waits for a
 * running collection, so every wait for such a mutex is parked too. */
#include "scheduler.h"

typedef struct ParkedCondWait {
    pthread_cond_t* cond;
    pthread_mutex_t* mutex;
} ParkedCondWait;

static void park_cond_wait_blocking(void* arg) {
    ParkedCondWait* w = arg;
    pthread_cond_wait(w->cond, w->mutex);
}

/* Returns with the mutex held again and no collection running. Callers
 * loop on their condition: the wait may end spuriously. */
static void zelk_park_cond_wait(pthread_cond_t* cond, pthread_mutex_t* mutex) {
    ParkedCondWait w = {cond, mutex};
    ZelkThread* t = zelk_thread();
    zelk_pool_worker_blocks(t);
    zelk_parked_call(park_cond_wait_blocking, &w);
    zelk_pool_worker_unblocks(t);
}

static void park_lock_blocking(void* mutex) { pthread_mutex_lock(mutex); }

static void zelk_lock_parked(pthread_mutex_t* mutex) {
    if (pthread_mutex_trylock(mutex) == 0) return;
    zelk_parked_call(park_lock_blocking, mutex);
}
