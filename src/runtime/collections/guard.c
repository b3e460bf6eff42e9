/* Lists and maps that tasks share. Until the first worker thread starts,
 * one thread runs all of the program's code and no operation locks. From
 * then on every change of a list or a map, and every lookup in a map,
 * holds the record's lock. Generated code reads and stores list elements
 * in place without it (length word, then buffer word, then the element):
 * so a list that grows while tasks run keeps its replaced buffers until it
 * is freed, and a reader that fetched an old buffer still reads words of
 * a live block. */
#include "../runtime.h"

#define GUARD_SPINS 64

static atomic_bool guard_shared;

/* Called before the first worker thread starts. */
static void zelk_collections_shared(void) { atomic_store(&guard_shared, true); }

static inline bool guard_on(void) { return atomic_load_explicit(&guard_shared, memory_order_relaxed); }

/* The holder may wait for a collection (a buffer it makes): a thread that
 * waits for the lock parks, so the collection need not wait for it. The
 * holder wakes nobody (its release is one store), so a waiter sleeps in
 * short naps while the lock stays taken. */
static void guard_wait_free(void* lock) {
    const struct timespec nap = {0, 20000};
    while (__atomic_load_n((int32_t*)lock, __ATOMIC_RELAXED)) gc_futex_wait(lock, 1, &nap);
}

static ZELK_SLOW_PATH void guard_lock_contended(int32_t* lock) {
    for (int spin = 0; __atomic_exchange_n(lock, 1, __ATOMIC_ACQUIRE); spin++) {
        if (spin < GUARD_SPINS) {
            __builtin_ia32_pause();
            continue;
        }
        zelk_parked_call(guard_wait_free, lock);
        spin = 0;
    }
}

static inline void guard_lock(int32_t* lock) {
    if (__atomic_exchange_n(lock, 1, __ATOMIC_ACQUIRE)) guard_lock_contended(lock);
}

static void guard_unlock(int32_t* lock) { __atomic_store_n(lock, 0, __ATOMIC_RELEASE); }

/* Takes the lock when tasks may share the record; the result is what
 * guard_end needs. */
static inline bool guard_begin(int32_t* lock) {
    if (!guard_on()) return false;
    guard_lock(lock);
    return true;
}

static inline void guard_end(int32_t* lock, bool held) {
    if (held) guard_unlock(lock);
}

/* A list's length and a buffer holding at least that many elements, as
 * readers that take no lock see them: the length first, then the buffer
 * (a buffer is published before any length it makes room for). */
static const int64_t* zelk_list_view(const ListRecord* list, int64_t* len) {
    if (!list) {
        *len = 0;
        return NULL;
    }
    *len = __atomic_load_n(&list->len, __ATOMIC_ACQUIRE);
    return __atomic_load_n(&list->buf, __ATOMIC_ACQUIRE);
}
