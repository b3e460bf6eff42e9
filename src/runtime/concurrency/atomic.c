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

/* Indivisible updates of places wider than a word the machine swaps whole
 * (shared globals of integers wider than 64 bits and of 128-bit floats):
 * generated code reads the place, computes the new value and puts it in
 * only while the place still holds what it read, as a compare-and-swap
 * loop does for a word. Each step holds one of a few mutexes chosen by the
 * place's address for a copy and a comparison of its bytes, never while
 * the program's own code runs. */
#define ZELK_UPDATE_STRIPES 64

static pthread_mutex_t zelk_update_locks[ZELK_UPDATE_STRIPES];
static pthread_once_t zelk_update_once = PTHREAD_ONCE_INIT;

static void update_locks_init(void) {
    for (int i = 0; i < ZELK_UPDATE_STRIPES; i++) pthread_mutex_init(&zelk_update_locks[i], NULL);
}

static pthread_mutex_t* update_lock(const void* place) {
    pthread_once(&zelk_update_once, update_locks_init);
    pthread_mutex_t* m = &zelk_update_locks[((uintptr_t)place >> 4) % ZELK_UPDATE_STRIPES];
    zelk_lock_parked(m);
    return m;
}

/* Copies the `bytes` bytes of the place into `seen`. */
ZELK_API void zelk_atomic_load_bytes(const void* place, void* seen, int64_t bytes) {
    pthread_mutex_t* m = update_lock(place);
    memcpy(seen, place, (size_t)bytes);
    pthread_mutex_unlock(m);
}

/* When the place holds the bytes of `seen`, puts those of `next` in and
 * returns 1; otherwise copies what it holds into `seen` and returns 0. */
ZELK_API int64_t zelk_atomic_cas_bytes(void* place, void* seen, const void* next, int64_t bytes) {
    pthread_mutex_t* m = update_lock(place);
    const bool same = memcmp(place, seen, (size_t)bytes) == 0;
    if (same) memcpy(place, next, (size_t)bytes);
    else memcpy(seen, place, (size_t)bytes);
    pthread_mutex_unlock(m);
    return same;
}
