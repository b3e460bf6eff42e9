/* Spawning, waiting for, cancelling and joining tasks. A task record is the
 * program's handle and stays valid until the process ends: records come
 * from slabs that are scanned by the collector (the result word may hold a
 * string) and are never released, also not by zelk_join_tasks. */
#include "scheduler.h"

#define TASK_SLAB 256

typedef struct TaskSlab {
    struct TaskSlab* next;
    TaskRecord records[TASK_SLAB];
} TaskSlab;

static ZelkSpin task_slab_lock;
static TaskSlab* task_slabs; /* every slab ever made, reachable to the end */
static int task_slab_used = TASK_SLAB;

static TaskRecord* task_record_new(void) {
    zelk_spin_lock(&task_slab_lock);
    if (task_slab_used == TASK_SLAB) {
        TaskSlab* slab = zelk_scanned_calloc(sizeof *slab);
        if (!slab) zelk_die("zelk: out of memory em spawn_task\n");
        slab->next = task_slabs;
        task_slabs = slab;
        task_slab_used = 0;
    }
    TaskRecord* t = &task_slabs->records[task_slab_used++];
    zelk_spin_unlock(&task_slab_lock);
    return t;
}

ZELK_API TaskRecord* zelk_spawn_task_ex(ZelkTaskFn fn, void* env) {
    zelk_pool_ensure();
    TaskRecord* t = task_record_new();
    t->fn = fn;
    t->env = env;
    pthread_mutex_lock(&zelk_q_cs);
    ZelkRegion* r = zelk_region_innermost();
    if (r) r->pending++;
    t->region = r;
    t->next = zelk_all;
    zelk_all = t;
    zelk_queue_push_locked(t);
    pthread_mutex_unlock(&zelk_q_cs);
    return t;
}

/* A task no thread has taken is run here; otherwise the caller waits,
 * parked, until it is done. The record is kept either way. */
ZELK_API int64_t zelk_wait_task(TaskRecord* t) {
    if (!t) return 0;
    pthread_mutex_lock(&zelk_q_cs);
    for (;;) {
        if (t->done) break;
        if (!t->taken) {
            zelk_queue_remove_locked(t);
            t->taken = 1;
            pthread_mutex_unlock(&zelk_q_cs);
            zelk_task_run(t);
            pthread_mutex_lock(&zelk_q_cs);
            continue;
        }
        zelk_park_cond_wait(&zelk_q_finished, &zelk_q_cs);
    }
    int64_t result = t->result;
    pthread_mutex_unlock(&zelk_q_cs);
    return result;
}

ZELK_API void zelk_cancel_task(TaskRecord* t) {
    if (t) __atomic_store_n(&t->cancelled, 1, __ATOMIC_SEQ_CST);
}

ZELK_API int64_t zelk_task_iscancelled(void) {
    TaskRecord* t = zelk_current_task;
    return t ? __atomic_load_n(&t->cancelled, __ATOMIC_SEQ_CST) : 0;
}

ZELK_API int64_t zelk_worker_count(void) {
    zelk_pool_ensure();
    return atomic_load_explicit(&zelk_pool_size, memory_order_acquire);
}

/* Waits until no task is pending and starts a new list; the records stay
 * valid, so handles held by the program can still be waited on. */
ZELK_API void zelk_join_tasks(void) {
    zelk_pool_ensure();
    pthread_mutex_lock(&zelk_q_cs);
    while (zelk_pending > 0) zelk_park_cond_wait(&zelk_q_drained, &zelk_q_cs);
    zelk_all = NULL;
    zelk_q_head = zelk_q_tail = zelk_q_count = 0;
    pthread_mutex_unlock(&zelk_q_cs);
}
