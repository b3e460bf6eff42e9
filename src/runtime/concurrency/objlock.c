/* Locks of the lock statement and actor calls: one lock per object
 * address, kept in a hashed table whose entries are made at the first lock
 * and dropped when unlocked with no taker waiting. Reentrant for their holder;
 * every lock the holder takes, nested ones too, is on its thread's lock
 * stack until the matching end.
 *
 * A holder blocked waiting for a task (zelk_wait_task) or for the tasks of
 * its parallel region (zelk_region_join) lends its locks to the contexts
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
    ZelkWaitList waiters;
    int32_t takers; /* contexts in zelk_lock_begin waiting for it, listed or woken */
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
    }
    e->object = object;
    e->owner = NULL;
    e->depth = 0;
    e->lenders = NULL;
    e->waiters = (ZelkWaitList){NULL, NULL};
    e->takers = 0;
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

/* Contexts blocked in zelk_lock_begin, for zelk_locks_recheck. */
static atomic_int lock_blocked;
static uint64_t lock_lend_question; /* under zelk_q_cs */

static ZelkThread* lock_runner(const TaskRecord* t) { return __atomic_load_n((ZelkThread* const*)&t->runner, __ATOMIC_RELAXED); }

/* Whether context `t` works for `owner`: it is the owner, or one of the
 * tasks it runs (the innermost and those it interrupted to run it) is
 * waited for by a context that works for the owner, or belongs to a region
 * whose joiner does. Under zelk_q_cs, which keeps the waiter lists and the
 * joiners; a waiter's runs do not change while it waits. Each context is
 * visited once per question. */
static bool lock_works_for_locked(ZelkThread* t, const ZelkThread* owner, uint64_t question) {
    if (t == owner) return true;
    if (t->lendVisit == question) return false;
    t->lendVisit = question;
    for (const TaskRun* run = t->running; run; run = run->outer) {
        for (ZelkThread* w = run->task->waiters; w; w = w->waitNext)
            if (lock_works_for_locked(w, owner, question)) return true;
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

/* The contexts that work for a waiter through what it waits for, found
 * down the waits: the context that runs an awaited task, what that one
 * waits for in turn, and so on. Those blocked on an object lock are kept
 * with the object; a region wait on the way (whose tasks the walk does not
 * list) sets `all`. */
#define LOCK_DOWN_MAX 64

typedef struct LockDown {
    ZelkThread* waiter[LOCK_DOWN_MAX];
    const void* object[LOCK_DOWN_MAX];
    int count;
    bool all;
} LockDown;

static void lock_down_walk(TaskRecord* first, LockDown* out) {
    TaskRecord* todo[LOCK_DOWN_MAX];
    int n = 0;
    out->count = 0;
    out->all = false;
    if (first) todo[n++] = first;
    zelk_lock_parked(&zelk_q_cs);
    uint64_t question = ++lock_lend_question;
    while (n > 0) {
        ZelkThread* r = lock_runner(todo[--n]);
        if (!r || r->lendVisit == question) continue;
        r->lendVisit = question;
        int kind = atomic_load_explicit(&r->waitKind, memory_order_relaxed);
        void* on = atomic_load_explicit(&r->waitOn, memory_order_relaxed);
        if (kind == ZELK_WAIT_LOCK && out->count < LOCK_DOWN_MAX) {
            out->waiter[out->count] = r;
            out->object[out->count++] = on;
        } else if (kind == ZELK_WAIT_TASK && on && n < LOCK_DOWN_MAX) {
            todo[n++] = on;
        } else if (kind == ZELK_WAIT_REGION || kind == ZELK_WAIT_LOCK || kind == ZELK_WAIT_TASK) {
            out->all = true;
        }
    }
    pthread_mutex_unlock(&zelk_q_cs);
}

/* Wakes w when it waits for the lock of `object` (caller holds its
 * bucket's mutex), to ask again. */
static void lock_wake_waiter(LockBucket* b, const void* object, ZelkThread* w) {
    ObjectLock* e = lock_find(b, object);
    if (e && wait_list_remove(&e->waiters, w)) zelk_wake(w, false);
}

/* Wakes every blocked lock taker to ask again; the caller holds no lock
 * of this module's and not zelk_q_cs. */
static void zelk_locks_recheck(void) {
    if (atomic_load(&lock_blocked) == 0) return;
    pthread_once(&lock_buckets_once, lock_buckets_init);
    for (int i = 0; i < LOCK_BUCKETS; i++) {
        LockBucket* b = &lock_buckets[i];
        zelk_lock_parked(&b->cs);
        for (ObjectLock* e = b->chain; e; e = e->next) zelk_wake_all(&e->waiters, false);
        pthread_mutex_unlock(&b->cs);
    }
}

/* The calling context now waits for task t: those that work for t may
 * take the locks it holds, and those of them blocked on a lock ask again.
 * The caller holds no lock of this module's and not zelk_q_cs. A taker
 * marks what it waits for before it asks (zelk_lock_begin), so either it
 * sees this context among t's waiters or this walk sees its mark and
 * takes its bucket's mutex, behind which the taker gets listed. */
static void zelk_locks_lend_down(TaskRecord* t) {
    if (atomic_load(&lock_blocked) == 0) return;
    LockDown down;
    lock_down_walk(t, &down);
    if (down.all) {
        zelk_locks_recheck();
        return;
    }
    pthread_once(&lock_buckets_once, lock_buckets_init);
    for (int i = 0; i < down.count; i++) {
        LockBucket* b = lock_bucket(down.object[i]);
        zelk_lock_parked(&b->cs);
        lock_wake_waiter(b, down.object[i], down.waiter[i]);
        pthread_mutex_unlock(&b->cs);
    }
}

/* A lock held by another context is waited for parked, unless its holder
 * lends it to this one. */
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
    bool lent = false;
    if (e->owner) {
        e->takers++;
        atomic_fetch_add(&lock_blocked, 1);
        for (;;) {
            atomic_store_explicit(&self->waitOn, object, memory_order_relaxed);
            atomic_store_explicit(&self->waitKind, ZELK_WAIT_LOCK, memory_order_relaxed);
            if (!e->owner || (lent = lock_lent_to(self, e->owner))) break;
            wait_list_push(&e->waiters, self);
            zelk_wait_listed(self, &b->cs, ZELK_WAIT_LOCK, object);
        }
        atomic_store_explicit(&self->waitKind, ZELK_WAIT_NONE, memory_order_relaxed);
        atomic_store_explicit(&self->waitOn, NULL, memory_order_relaxed);
        atomic_fetch_sub(&lock_blocked, 1);
        e->takers--;
    }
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
 * holder that lent it, whose other borrowers may then take their turn, or
 * frees it for the first waiter. */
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
        LockLender* l = e->lenders;
        e->owner = l->owner;
        e->depth = l->depth;
        e->lenders = l->below;
        free(l);
        if (e->waiters.head) {
            LockDown down;
            int kind = atomic_load_explicit(&e->owner->waitKind, memory_order_relaxed);
            void* on = atomic_load_explicit(&e->owner->waitOn, memory_order_relaxed);
            lock_down_walk(kind == ZELK_WAIT_TASK ? on : NULL, &down);
            if (down.all || kind == ZELK_WAIT_REGION) zelk_wake_all(&e->waiters, false);
            for (int i = 0; !down.all && i < down.count; i++)
                if (down.object[i] == object && wait_list_remove(&e->waiters, down.waiter[i]))
                    zelk_wake(down.waiter[i], false);
        }
        pthread_mutex_unlock(&b->cs);
        lock_stack_pop(self, object);
        return;
    }
    e->owner = NULL;
    if (!zelk_wake_one(&e->waiters, false) && !e->takers) lock_drop(b, e);
    pthread_mutex_unlock(&b->cs);
    lock_stack_pop(self, object);
}
