/* 64-bit atomics of atomic variables, all sequentially consistent. A null
 * address reads as 0 and takes no store. */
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
