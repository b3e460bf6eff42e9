/* Internal header of the task runtime: the worker pool's queues and locks,
 * task stacks, regions and the waits that every blocking call of the
 * concurrency modules goes through.
 *
 * Rules.
 * - Workers run tasks on task stacks (fiber.c): a task that waits parks
 *   its stack and gives its worker back, and a waker makes it ready on the
 *   pool's ready queue, where any worker takes it up. Threads of the
 *   program (the main thread and those it starts) wait on their own stack.
 *   Threads that wait for tasks run queued ones while their stack has room.
 * - The pool starts another worker when every worker is held outside the
 *   pool's reach (a task in a sleep or a read) while work is ready; only
 *   the system's refusal stops it, and the program then runs on the
 *   workers it has. A task the system refuses a stack stays queued until
 *   one comes free.
 * - One mutex (zelk_q_cs) guards the queues, the pending counts (global
 *   and per region), the region free list, the taken/done flags of tasks
 *   and the lists of contexts that wait for tasks and regions.
 * - Every blocking wait parks the context (zelk_park_begin): a collection
 *   may run meanwhile and scans the waiting context's stack; on waking it
 *   waits for a running collection to end. A parked wait only waits: words
 *   move between collected objects and runtime records after it.
 * - No mutex of the runtime is held across a switch of stacks.
 * - Lock order: a wait's own mutex (queue, channel, user mutex), then
 *   zelk_q_cs, then the collector lock; the collector never takes a lock
 *   of this module.
 */
#ifndef ZELK_SCHEDULER_H
#define ZELK_SCHEDULER_H

#include "../runtime.h"

#define ZELK_MAX_WORKERS 8
#define ZELK_QUEUE_DEFAULT 512
#define ZELK_QUEUE_MIN 16
#define ZELK_REGION_SLOTS 512

/* Contexts waiting on one condition, first come first woken (park.c). */
typedef struct ZelkWaitList {
    ZelkThread* head;
    ZelkThread* tail;
} ZelkWaitList;

/* What a waiting context waits for: lock lending follows task and region
 * waits down to the lock waits of the contexts that run them. */
enum { ZELK_WAIT_NONE = 0, ZELK_WAIT_TASK, ZELK_WAIT_REGION, ZELK_WAIT_LOCK, ZELK_WAIT_OTHER };

typedef struct ZelkRegion {
    int32_t pending;     /* tasks spawned in the region and not finished */
    int32_t slot;        /* index in the slot pool, -1 for a heap region */
    ZelkWaitList done;   /* its joiner, waiting for pending to reach 0 */
    ZelkThread* joiner;  /* the context waiting in zelk_region_join, or null */
} ZelkRegion;

/* A task a context runs; zelk_task_run keeps one on its stack, linked to
 * the task the context interrupted to run it. */
typedef struct TaskRun {
    TaskRecord* task;
    struct TaskRun* outer;
} TaskRun;

/* ---- park.c ---- */
static void zelk_units_change(int64_t units, int64_t blocked);
static void zelk_units_look(void);
static void zelk_wait(ZelkWaitList* list, pthread_mutex_t* mutex, int kind, void* on);
static void zelk_wait_listed(ZelkThread* self, pthread_mutex_t* mutex, int kind, void* on);
static void zelk_wait_mark(ZelkThread* self, int kind, void* on);
static void zelk_wait_block(ZelkThread* self);
static void wait_list_push(ZelkWaitList* list, ZelkThread* t);
static void zelk_wake(ZelkThread* t, bool queueLocked);
static bool zelk_wake_one(ZelkWaitList* list, bool queueLocked);
static void zelk_wake_all(ZelkWaitList* list, bool queueLocked);
static bool wait_list_remove(ZelkWaitList* list, ZelkThread* t);
static void zelk_lock_parked(pthread_mutex_t* mutex);
static void zelk_mutex_init_spinning(pthread_mutex_t* mutex);

/* ---- stacks.c ---- */
typedef struct FiberStacks FiberStacks;

/* ---- fiber.c ---- */
typedef struct ZelkFiber ZelkFiber;
static FiberStacks* fiber_stack(ZelkFiber* f);
static void zelk_fiber_park(ZelkFiber* f);
static void zelk_fiber_start(ZelkFiber* f, TaskRecord* t);
static void zelk_fiber_run(ZelkFiber* f);
static ZelkFiber* fiber_take(void);
static bool fiber_spare_here(void);
static void fiber_give_back(ZelkFiber* f);

/* ---- pool.c ---- */
static pthread_mutex_t zelk_q_cs;
static void zelk_pool_ensure(void);
static TaskRecord* zelk_queue_take_head_locked(void);
static void zelk_task_run(TaskRecord* task);
static void zelk_task_run_taken(TaskRecord* task);
static bool zelk_inline_room(void);
static void zelk_sched_ready(ZelkFiber* f, bool queueLocked);
static bool zelk_pool_help(void);
static bool pool_all_held(void);

/* ---- objlock.c: lending the object locks of contexts that wait ---- */
static void zelk_locks_lend_down(TaskRecord* awaited);
static void zelk_locks_recheck(void);

/* ---- region.c ---- */
static ZelkRegion* zelk_region_innermost(void);
static int zelk_region_enter_task(void);
static void zelk_region_leave_task(int floor);

#endif
