/* 64-bit atomics of atomic variables, all sequentially consistent (a null
 * address reads as 0 and takes no store), and the updates of places wider
 * than a word. */
#include "scheduler.h"

ZELK_API int64_t zelk_atomic_load_i64(int64_t* p) {
    return p ? __atomic_load_n(p, __ATOMIC_SEQ_CST) : 0;
}

ZELK_API void zelk_atomic_store_i64(int64_t* p, int64_t value) {
    if (p) __atomic_exchange_n(p, value, __ATOMIC_SEQ_CST);
}

/* Add and subtract wrap around like the machine's locked add. */
ZELK_API int64_t zelk_atomic_add_i64(int64_t* p, int64_t n) {
    if (!p) return 0;
    return (int64_t)(__atomic_add_fetch((uint64_t*)p, (uint64_t)n, __ATOMIC_SEQ_CST));
}

ZELK_API int64_t zelk_atomic_sub_i64(int64_t* p, int64_t n) {
    if (!p) return 0;
    return (int64_t)(__atomic_sub_fetch((uint64_t*)p, (uint64_t)n, __ATOMIC_SEQ_CST));
}

/* The result is the value found, whether or not it was replaced. */
ZELK_API int64_t zelk_atomic_cas_i64(int64_t* p, int64_t expected, int64_t desired) {
    if (!p) return 0;
    __atomic_compare_exchange_n(p, &expected, desired, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return expected;
}

/* Indivisible reads, stores and updates of places wider than a word the
 * machine swaps whole (shared globals of integers wider than 64 bits and
 * of 128-bit floats): a read or a store copies the place's bytes under
 * the place's lock; for an update generated code reads the place,
 * computes the new value and puts it in only while the place still holds
 * what it read, as a compare-and-swap loop does for a word. Each step
 * holds one of a few locks chosen by the place's address for a copy and a
 * comparison of its bytes, never while the program's own code runs. A
 * contended lock is waited for parked.
 *
 * The steps call nothing on their way: a call in the C library's
 * convention would make each of them keep the registers that convention
 * lets a callee change and generated code's does not. The slow paths have
 * the callers' own convention for the same reason. */
#define ZELK_UPDATE_STRIPES 64

/* 0 free, 1 held, 2 held while another context may wait for it. */
static atomic_int zelk_update_locks[ZELK_UPDATE_STRIPES];

static void update_lock_sleep(void* lock) { gc_futex_wait(lock, 2, NULL); }

static ZELK_API __attribute__((noinline)) void update_lock_contended(atomic_int* lock) {
    while (atomic_exchange(lock, 2) != 0) zelk_parked_call(update_lock_sleep, lock);
}

static ZELK_API __attribute__((noinline)) void update_lock_wake(atomic_int* lock) { gc_futex_wake(lock, 1); }

static atomic_int* update_lock(const void* place) {
    atomic_int* lock = &zelk_update_locks[((uintptr_t)place >> 4) % ZELK_UPDATE_STRIPES];
    int free = 0;
    if (!atomic_compare_exchange_strong(lock, &free, 1)) update_lock_contended(lock);
    return lock;
}

static void update_unlock(atomic_int* lock) {
    if (atomic_exchange(lock, 0) == 2) update_lock_wake(lock);
}

/* Loops over the words of a place, then its last bytes; the compiler must
 * not turn them into calls of the C library. */
#define ZELK_UPDATE_LOOP static ZELK_API __attribute__((optimize("no-tree-loop-distribute-patterns")))

ZELK_UPDATE_LOOP void update_copy(void* to, const void* from, int64_t bytes) {
    unsigned char* t = to;
    const unsigned char* f = from;
    int64_t i = 0;
    for (uint64_t w; i + 8 <= bytes; i += 8) {
        memcpy(&w, f + i, 8);
        memcpy(t + i, &w, 8);
    }
    for (; i < bytes; i++) t[i] = f[i];
}

ZELK_UPDATE_LOOP bool update_same(const void* a, const void* b, int64_t bytes) {
    const unsigned char* x = a;
    const unsigned char* y = b;
    int64_t i = 0;
    for (uint64_t v, w; i + 8 <= bytes; i += 8) {
        memcpy(&v, x + i, 8);
        memcpy(&w, y + i, 8);
        if (v != w) return false;
    }
    for (; i < bytes; i++)
        if (x[i] != y[i]) return false;
    return true;
}

/* Copies the `bytes` bytes of the place into `seen`. */
ZELK_API void zelk_atomic_load_bytes(const void* place, void* seen, int64_t bytes) {
    atomic_int* lock = update_lock(place);
    update_copy(seen, place, bytes);
    update_unlock(lock);
}

/* Puts the `bytes` bytes of `value` in the place. */
ZELK_API void zelk_atomic_store_bytes(void* place, const void* value, int64_t bytes) {
    atomic_int* lock = update_lock(place);
    update_copy(place, value, bytes);
    update_unlock(lock);
}

/* When the place holds the bytes of `seen`, puts those of `next` in and
 * returns 1; otherwise copies what it holds into `seen` and returns 0. */
ZELK_API int64_t zelk_atomic_cas_bytes(void* place, void* seen, const void* next, int64_t bytes) {
    atomic_int* lock = update_lock(place);
    const bool same = update_same(place, seen, bytes);
    if (same) update_copy(place, next, bytes);
    else update_copy(seen, place, bytes);
    update_unlock(lock);
    return same;
}
