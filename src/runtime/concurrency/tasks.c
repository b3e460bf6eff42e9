/* Spawning, waiting for, cancelling and joining tasks. A task record is a
 * collected block: a root while the task is queued or running, and alive
 * afterwards while the program holds its handle (the result word may hold
 * a string, so the record is scanned). */
#include "scheduler.h"

static TaskRecord* task_record_new(void) { return zelk_gc_alloc(sizeof(TaskRecord), 0); }

ZELK_API TaskRecord* zelk_spawn_task_ex(ZelkTaskFn fn, void* env) { return zelk_spawn_task_locked(fn, env, NULL); }

/* The new task counts as a unit from here on; so does the spawning
 * thread (attached here), which may yet give what the task waits for. */
ZELK_API TaskRecord* zelk_spawn_task_locked(ZelkTaskFn fn, void* env, void* object) {
    zelk_thread();
    zelk_pool_ensure();
    TaskRecord* t = task_record_new();
    t->fn = fn;
    t->env = env;
    t->lockObject = object;
    zelk_units_change(1, 0);
    zelk_lock_parked(&zelk_q_cs);
    ZelkRegion* r = zelk_region_innermost();
    if (r) r->pending++;
    t->region = r;
    zelk_queue_push_locked(t);
    pthread_mutex_unlock(&zelk_q_cs);
    pool_grow_if_stuck();
    return t;
}

/* The record may be old by the time the body returns (it waited in the
 * queue through minors) and the value young: the store and its barrier go
 * together, with no park between them. */
ZELK_API void zelk_task_set_result(int64_t* result, int64_t value) {
    if (!result) return;
    *result = value;
    zelk_write_barrier(result, (void*)(uintptr_t)value);
}

/* Runs the task at the head of the queue in this context; with the queue
 * lock held before and after. */
static void task_run_head_locked(void) { zelk_task_run_taken(zelk_queue_take_head_locked()); }

/* A task no thread has taken is run here while this context's stack has
 * room; otherwise the caller waits parked on the task's list of waiters,
 * lending the task the object locks it holds. It runs no other queued
 * task: one that waits for what this caller does after the wait would
 * never return. */
ZELK_API int64_t zelk_wait_task(TaskRecord* t) {
    if (!t) return 0;
    ZelkThread* self = zelk_thread();
    zelk_lock_parked(&zelk_q_cs);
    bool lent = false;
    while (!t->done) {
        if (!t->taken && zelk_inline_room()) {
            zelk_queue_remove_locked(t);
            t->taken = 1;
            zelk_task_run_taken(t);
            continue;
        }
        self->waitNext = t->waiters;
        t->waiters = self;
        zelk_wait_mark(self, ZELK_WAIT_TASK, t);
        pthread_mutex_unlock(&zelk_q_cs);
        /* Listed as its waiter: those that run it may now take the locks
         * this context holds. */
        if (!lent) zelk_locks_lend_down(t);
        lent = true;
        zelk_wait_block(self);
        zelk_lock_parked(&zelk_q_cs);
    }
    int64_t result = t->result;
    pthread_mutex_unlock(&zelk_q_cs);
    return result;
}

ZELK_API void zelk_cancel_task(TaskRecord* t) {
    if (t) __atomic_store_n(&t->cancelled, 1, __ATOMIC_SEQ_CST);
}

ZELK_API int64_t zelk_task_iscancelled(void) {
    ZelkThread* self = zelk_thread_self;
    TaskRecord* t = self ? self->task : NULL;
    return t ? __atomic_load_n(&t->cancelled, __ATOMIC_SEQ_CST) : 0;
}

ZELK_API int64_t zelk_worker_count(void) {
    zelk_pool_ensure();
    return atomic_load_explicit(&zelk_pool_size, memory_order_acquire);
}

/* Runs queued tasks while this context's stack has room, then waits until
 * no task is pending; the records stay valid while the program holds
 * their handles. */
ZELK_API void zelk_join_tasks(void) {
    zelk_pool_ensure();
    ZelkThread* self = zelk_thread();
    zelk_lock_parked(&zelk_q_cs);
    while (zelk_pending > 0) {
        if (zelk_q_count > 0 && zelk_inline_room()) {
            task_run_head_locked();
            continue;
        }
        wait_list_push(&zelk_drained, self);
        zelk_wait_listed(self, &zelk_q_cs, ZELK_WAIT_OTHER, NULL);
    }
    pthread_mutex_unlock(&zelk_q_cs);
}
