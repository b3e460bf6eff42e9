/* Internal header of the task runtime: the worker pool's queue and locks,
 * regions and the parked waits that every blocking call of the concurrency
 * modules goes through. When every worker is blocked in a runtime wait
 * while tasks are queued, the pool starts another worker (up to
 * ZELK_WORKER_LIMIT); threads that wait for tasks run queued ones.
 *
 * Rules.
 * - One mutex (zelk_q_cs) guards the queue, the pending counts (global and
 *   per region), the region free list and the taken/done flags of tasks.
 * - Every blocking wait parks the thread (zelk_parked_call): a collection
 *   may run meanwhile and scans the waiting thread's stack; on waking the
 *   thread waits for a running collection to end. A parked wait only waits:
 *   words move between collected objects and runtime records after it.
 * - Lock order: a wait's own mutex (queue, channel, user mutex), then the
 *   collector lock; the collector never takes a lock of this module.
 */
#ifndef ZELK_SCHEDULER_H
#define ZELK_SCHEDULER_H

#include "../runtime.h"

#define ZELK_MAX_WORKERS 8
#define ZELK_WORKER_LIMIT 64 /* workers in all, those started for blocked ones included */
#define ZELK_QUEUE_DEFAULT 512
#define ZELK_QUEUE_MIN 16
#define ZELK_REGION_DEPTH 32
#define ZELK_REGION_SLOTS 512

typedef struct ZelkRegion {
    int32_t pending;    /* tasks spawned in the region and not finished */
    int32_t slot;       /* index in the slot pool, -1 for a heap region */
    pthread_cond_t done; /* pending reached 0 */
    ZelkThread* joiner; /* the thread waiting in zelk_region_join, or null */
} ZelkRegion;

/* A task a thread runs; zelk_task_run keeps one on its stack, linked to the
 * task the thread interrupted to run it. */
typedef struct TaskRun {
    TaskRecord* task;
    struct TaskRun* outer;
} TaskRun;

/* A thread blocked in zelk_wait_task, on the task's list of waiters. */
typedef struct TaskWaiter {
    ZelkThread* thread;
    struct TaskWaiter* next;
} TaskWaiter;

/* ---- pool.c: workers blocked in a runtime wait inside a task ---- */
static void zelk_pool_worker_blocks(ZelkThread* t);
static void zelk_pool_worker_unblocks(ZelkThread* t);

/* ---- park.c ---- */
static void zelk_park_cond_wait(pthread_cond_t* cond, pthread_mutex_t* mutex);
static void zelk_lock_parked(pthread_mutex_t* mutex);

/* ---- pool.c ---- */
static pthread_mutex_t zelk_q_cs;
static void zelk_pool_ensure(void);
static TaskRecord* zelk_queue_take_head_locked(void);
static void zelk_task_run(TaskRecord* task);

/* ---- objlock.c: lending the object locks of threads that wait ---- */
static void zelk_locks_recheck(void);

/* ---- region.c ---- */
static ZelkRegion* zelk_region_innermost(void);
static int zelk_region_enter_task(void);
static void zelk_region_leave_task(int floor);

#endif
