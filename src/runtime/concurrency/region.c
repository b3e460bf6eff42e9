/* Parallel regions: a context opens up to 32 nested regions; a region
 * counts the tasks spawned in that context while it is innermost, and its
 * join runs the region's queued tasks in the joining context, while its
 * stack has room, until that count is 0. Region slots come from a pool of
 * 512; beyond that a region lives on the heap. */
#include "scheduler.h"

static ZelkRegion zelk_region_pool[ZELK_REGION_SLOTS];
static int32_t zelk_region_free[ZELK_REGION_SLOTS];
static int zelk_region_free_top = -1;
static bool zelk_region_ready;

/* Regions below the floor belong to a task this context interrupted to run
 * another one: tasks the inner task spawns do not count in them. */
static ZelkRegion* zelk_region_innermost(void) {
    ZelkThread* self = zelk_thread();
    return self->regionTop >= self->regionFloor ? self->regionStack[self->regionTop] : NULL;
}

static int zelk_region_enter_task(void) {
    ZelkThread* self = zelk_thread();
    int floor = self->regionFloor;
    self->regionFloor = self->regionTop + 1;
    return floor;
}

static void zelk_region_leave_task(int floor) { zelk_thread()->regionFloor = floor; }

/* Filled so that slot 0 is taken first. */
static void region_pool_init_locked(void) {
    for (int i = 0; i < ZELK_REGION_SLOTS; i++) {
        zelk_region_pool[i].slot = i;
        zelk_region_free[i] = ZELK_REGION_SLOTS - 1 - i;
    }
    zelk_region_free_top = ZELK_REGION_SLOTS - 1;
    zelk_region_ready = true;
}

static ZelkRegion* region_acquire_locked(void) {
    if (!zelk_region_ready) region_pool_init_locked();
    if (zelk_region_free_top >= 0) return &zelk_region_pool[zelk_region_free[zelk_region_free_top--]];
    ZelkRegion* r = calloc(1, sizeof *r);
    if (!r) zelk_die("zelk: out of memory em regiao parallel\n");
    r->slot = -1;
    return r;
}

ZELK_API int64_t zelk_region_begin(void) {
    zelk_pool_ensure();
    ZelkThread* self = zelk_thread();
    if (self->regionTop + 1 >= ZELK_REGION_DEPTH) {
        fprintf(stderr, "zelk: profundidade de 'parallel' aninhado excede %d\n", ZELK_REGION_DEPTH);
        exit(1);
    }
    zelk_lock_parked(&zelk_q_cs);
    ZelkRegion* r = region_acquire_locked();
    r->pending = 0;
    r->joiner = NULL;
    r->done = (ZelkWaitList){NULL, NULL};
    pthread_mutex_unlock(&zelk_q_cs);
    self->regionStack[++self->regionTop] = r;
    return self->regionTop;
}

/* The region's queued tasks are run here: the joining context works
 * instead of sleeping while they wait for a worker. Other tasks are left
 * to the workers, since one of them may wait for what the joiner does next
 * (a channel it sends to after the join). */
ZELK_API void zelk_region_join(void) {
    ZelkRegion* r = zelk_region_innermost();
    if (!r) return;
    ZelkThread* self = zelk_thread();
    zelk_lock_parked(&zelk_q_cs);
    while (r->pending > 0) {
        TaskRecord* t = zelk_inline_room() ? zelk_queue_take_of_region_locked(r) : NULL;
        if (t) {
            zelk_task_run_taken(t);
            continue;
        }
        /* Asleep, it lends the region's tasks the object locks it holds. */
        r->joiner = self;
        wait_list_push(&r->done, self);
        zelk_wait_mark(self, ZELK_WAIT_REGION, r);
        pthread_mutex_unlock(&zelk_q_cs);
        zelk_locks_recheck();
        zelk_wait_block(self);
        zelk_lock_parked(&zelk_q_cs);
        r->joiner = NULL;
    }
    self->regionStack[self->regionTop--] = NULL;
    if (r->slot >= 0) zelk_region_free[++zelk_region_free_top] = r->slot;
    pthread_mutex_unlock(&zelk_q_cs);
    if (r->slot < 0) free(r);
}
