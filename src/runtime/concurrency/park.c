/* Parked condition waits: the one way the concurrency modules block on a
 * condition variable, so the collector may run while the thread waits. */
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
