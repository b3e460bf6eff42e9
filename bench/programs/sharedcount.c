/* One thread steps a shared counter and adds to a shared double: C twin
 * of sharedcount.zelk, C11 atomics (a fetch-add, and a compare-exchange
 * loop for the double). */
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

static _Atomic int64_t count;
static _Atomic uint64_t total; /* the double's bits */

static void addDouble(_Atomic uint64_t* at, double v) {
    uint64_t seen = atomic_load_explicit(at, memory_order_relaxed), next;
    do {
        double d;
        memcpy(&d, &seen, sizeof d);
        d += v;
        memcpy(&next, &d, sizeof next);
    } while (!atomic_compare_exchange_weak(at, &seen, next));
}

int main(void) {
    for (int64_t i = 0; i < 100000000; i++) {
        atomic_fetch_add(&count, 1);
        addDouble(&total, 0.5);
    }
    uint64_t bits = atomic_load(&total);
    double d;
    memcpy(&d, &bits, sizeof d);
    printf("%lld %g\n", (long long)atomic_load(&count), d);
    return 0;
}
