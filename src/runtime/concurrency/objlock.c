/* Locks of the lock statement and actor calls: one lock per object
 * address, kept in a hashed table whose entries are made at the first lock
 * and dropped when unlocked with no waiter. Reentrant for their holder;
 * every lock the holder takes, nested ones too, is on its thread's lock
 * stack until the matching end. */
#include "scheduler.h"

#define LOCK_BUCKETS 256

typedef struct ObjectLock {
    struct ObjectLock* next;
    const void* object;
    ZelkThread* owner; /* null when free */
    int64_t depth;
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

/* A lock held by another thread is waited for parked. */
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
    while (e->owner) zelk_park_cond_wait(&e->released, &b->cs);
    e->waiters--;
    e->owner = self;
    e->depth = 1;
    pthread_mutex_unlock(&b->cs);
    lock_stack_push(self, object);
}

/* Only the holder releases; the outermost end frees the lock. */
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
    e->owner = NULL;
    if (e->waiters) pthread_cond_signal(&e->released);
    else lock_drop(b, e);
    pthread_mutex_unlock(&b->cs);
    lock_stack_pop(self, object);
}
