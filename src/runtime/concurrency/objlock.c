/* Locks of the lock statement and actor calls: one lock per object
 * address, kept in a hashed table whose entries are made at the first lock
 * and dropped when unlocked with no waiter. Reentrant for their holder;
 * every lock the holder takes, nested ones too, is on its thread's lock
 * stack until the matching end.
 *
 * A holder blocked waiting for a task (zelk_wait_task) or for the tasks of
 * its parallel region (zelk_region_join) lends its locks to the threads
 * that run that work, and to those that run what these wait for in turn:
 * one of them at a time becomes the holder until its matching end, and
 * the lender holds the lock again after it, as the holder cannot touch
 * the object meanwhile. So an actor never deadlocks on itself when one of
 * its methods awaits an async method of the same actor, through `this` or
 * any other reference, directly or through another actor that calls
 * back. */
#include "scheduler.h"

#define LOCK_BUCKETS 256

/* A holder that lent the lock, with its entries, below the one it lent to. */
typedef struct LockLender {
    ZelkThread* owner;
    int64_t depth;
    struct LockLender* below;
} LockLender;

typedef struct ObjectLock {
    struct ObjectLock* next;
    const void* object;
    ZelkThread* owner; /* null when free */
    int64_t depth;
    LockLender* lenders; /* innermost first; null unless lent */
    int32_t waiters;
    pthread_cond_t released;
} ObjectLock;

typedef struct LockBucket {
    _Alignas(64) pthread_mutex_t cs; /* guards the chain and every field of its entries */
    ObjectLock* chain;
    ObjectLock* spare; /* one dropped entry kept for the next first lock */
} LockBucket;

static LockBucket lock_buckets[LOCK_BUCKETS];
static pthread_once_t lock_buckets_once = PTHREAD_ONCE_INIT;

static void lock_buckets_init(void) {
    for (int i = 0; i < LOCK_BUCKETS; i++) pthread_mutex_init(&lock_buckets[i].cs, NULL);
}

static LockBucket* lock_bucket(const void* object) {
    uint64_t h = (uint64_t)(uintptr_t)object * 0x9E3779B97F4A7C15ull;
    return &lock_buckets[h >> 56];
}

static ObjectLock* lock_find(LockBucket* b, const void* object) {
    for (ObjectLock* e = b->chain; e; e = e->next)
        if (e->object == object) return e;
    return NULL;
}

static ObjectLock* lock_make(LockBucket* b, const void* object) {
    ObjectLock* e = b->spare;
    if (e) {
        b->spare = NULL;
    } else {
        e = malloc(sizeof *e);
        if (!e) zelk_die("zelk: out of memory em lock\n");
        pthread_cond_init(&e->released, NULL);
    }
    e->object = object;
    e->owner = NULL;
    e->depth = 0;
    e->lenders = NULL;
    e->waiters = 0;
    e->next = b->chain;
    b->chain = e;
    return e;
}

static void lock_drop(LockBucket* b, ObjectLock* e) {
    ObjectLock** at = &b->chain;
    while (*at != e) at = &(*at)->next;
    *at = e->next;
    if (!b->spare) {
        b->spare = e;
        return;
    }
    pthread_cond_destroy(&e->released);
    free(e);
}

static void lock_stack_push(ZelkThread* t, void* object) {
    if (t->lockDepth < ZELK_LOCK_STACK) t->lockStack[t->lockDepth] = object;
    t->lockDepth++;
}

static void lock_stack_pop(ZelkThread* t, void* object) {
    if (t->lockDepth == 0) return;
    t->lockDepth--;
    if (t->lockDepth < ZELK_LOCK_STACK && t->lockStack[t->lockDepth] != object) {
        /* Released out of order: close the gap where it was. */
        for (int i = t->lockDepth; i-- > 0;) {
            if (t->lockStack[i] != object) continue;
            memmove(&t->lockStack[i], &t->lockStack[i + 1],
                    (size_t)(t->lockDepth - i) * sizeof t->lockStack[0]);
            break;
        }
    }
}

/* Threads blocked in zelk_lock_begin: a thread that starts to wait for
 * tasks wakes them to ask again whether it lends them its locks. */
static atomic_int lock_blocked;
static uint64_t lock_lend_question; /* under zelk_q_cs */

/* Whether thread `t` works for `owner`: it is the owner, or one of the
 * tasks it runs (the innermost and those it interrupted to run it) is
 * waited for by a thread that works for the owner, or belongs to a region
 * whose joiner does. Under zelk_q_cs, which keeps the waiter lists and the
 * joiners; a waiter's runs do not change while it waits. Each thread is
 * visited once per question. */
static bool lock_works_for_locked(ZelkThread* t, const ZelkThread* owner, uint64_t question) {
    if (t == owner) return true;
    if (t->lendVisit == question) return false;
    t->lendVisit = question;
    for (const TaskRun* run = t->running; run; run = run->outer) {
        for (TaskWaiter* w = run->task->waiters; w; w = w->next)
            if (lock_works_for_locked(w->thread, owner, question)) return true;
        const ZelkRegion* r = run->task->region;
        if (r && r->joiner && lock_works_for_locked(r->joiner, owner, question)) return true;
    }
    return false;
}

static bool lock_lent_to(ZelkThread* self, const ZelkThread* owner) {
    zelk_lock_parked(&zelk_q_cs);
    bool lent = lock_works_for_locked(self, owner, ++lock_lend_question);
    pthread_mutex_unlock(&zelk_q_cs);
    return lent;
}

/* Wakes every blocked lock taker to ask again; the caller holds no lock
 * of this module's and not zelk_q_cs. A taker asks while holding its
 * bucket's mutex and counts itself blocked first, so a wait that began
 * after its question wakes it here. */
static void zelk_locks_recheck(void) {
    if (atomic_load(&lock_blocked) == 0) return;
    pthread_once(&lock_buckets_once, lock_buckets_init);
    for (int i = 0; i < LOCK_BUCKETS; i++) {
        LockBucket* b = &lock_buckets[i];
        zelk_lock_parked(&b->cs);
        for (ObjectLock* e = b->chain; e; e = e->next)
            if (e->waiters) pthread_cond_broadcast(&e->released);
        pthread_mutex_unlock(&b->cs);
    }
}

/* A lock held by another thread is waited for parked, unless its holder
 * lends it to this thread. */
ZELK_API void zelk_lock_begin(void* object) {
    pthread_once(&lock_buckets_once, lock_buckets_init);
    ZelkThread* self = zelk_thread();
    LockBucket* b = lock_bucket(object);
    zelk_lock_parked(&b->cs);
    ObjectLock* e = lock_find(b, object);
    if (!e) e = lock_make(b, object);
    if (e->owner == self) {
        e->depth++;
        pthread_mutex_unlock(&b->cs);
        lock_stack_push(self, object);
        return;
    }
    e->waiters++;
    atomic_fetch_add(&lock_blocked, 1);
    bool lent = false;
    while (e->owner && !(lent = lock_lent_to(self, e->owner))) zelk_park_cond_wait(&e->released, &b->cs);
    atomic_fetch_sub(&lock_blocked, 1);
    e->waiters--;
    if (lent) {
        LockLender* l = malloc(sizeof *l);
        if (!l) zelk_die("zelk: out of memory em lock\n");
        *l = (LockLender){e->owner, e->depth, e->lenders};
        e->lenders = l;
    }
    e->owner = self;
    e->depth = 1;
    pthread_mutex_unlock(&b->cs);
    lock_stack_push(self, object);
}

/* Only the holder releases; its outermost end gives the lock back to the
 * holder that lent it, or frees it. */
ZELK_API void zelk_lock_end(void* object) {
    pthread_once(&lock_buckets_once, lock_buckets_init);
    ZelkThread* self = zelk_thread();
    LockBucket* b = lock_bucket(object);
    zelk_lock_parked(&b->cs);
    ObjectLock* e = lock_find(b, object);
    if (!e || e->owner != self) {
        pthread_mutex_unlock(&b->cs);
        return;
    }
    if (--e->depth > 0) {
        pthread_mutex_unlock(&b->cs);
        lock_stack_pop(self, object);
        return;
    }
    if (e->lenders) {
        /* Others the lender lends to may take their turn. */
        LockLender* l = e->lenders;
        e->owner = l->owner;
        e->depth = l->depth;
        e->lenders = l->below;
        free(l);
        if (e->waiters) pthread_cond_broadcast(&e->released);
        pthread_mutex_unlock(&b->cs);
        lock_stack_pop(self, object);
        return;
    }
    e->owner = NULL;
    if (e->waiters) pthread_cond_signal(&e->released);
    else lock_drop(b, e);
    pthread_mutex_unlock(&b->cs);
    lock_stack_pop(self, object);
}
