/* Mathematics over doubles and integers, and the process-wide pseudo-random
 * generator (a 64-bit LCG seeded from the monotonic clock). */
#include "../runtime.h"

#include <math.h>

#define MATH1(name) \
    ZELK_API double zelk_##name(double x) { return name(x); }
MATH1(sin)
MATH1(cos)
MATH1(tan)
MATH1(asin)
MATH1(acos)
MATH1(atan)
MATH1(log)
MATH1(log2)
MATH1(exp)
MATH1(exp2)
MATH1(sqrt)
MATH1(floor)
MATH1(ceil)
MATH1(trunc)
MATH1(round)
#undef MATH1

ZELK_API double zelk_atan2(double y, double x) { return atan2(y, x); }
ZELK_API double zelk_pow(double base, double exponent) { return pow(base, exponent); }
ZELK_API double zelk_fmod(double a, double b) { return fmod(a, b); }
ZELK_API double zelk_abs_f64(double x) { return x < 0 ? -x : x; }

ZELK_API int64_t zelk_abs_i64(int64_t x) {
    return x < 0 ? (int64_t)(0 - (uint64_t)x) : x; /* INT64_MIN comes back unchanged */
}

ZELK_API int64_t zelk_min_i64(int64_t a, int64_t b) { return a < b ? a : b; }
ZELK_API int64_t zelk_max_i64(int64_t a, int64_t b) { return a > b ? a : b; }
ZELK_API double zelk_pi(void) { return 3.141592653589793; }
ZELK_API double zelk_e(void) { return 2.718281828459045; }

static _Atomic uint64_t zelk_random_state;

/* Advances the shared state atomically and gives a double in [0, 1). */
static double random_next(void) {
    uint64_t s = atomic_load(&zelk_random_state), next;
    do {
        uint64_t cur = s ? s : ((uint64_t)zelk_clock_ns() | 1);
        next = cur * 6364136223846793005ull + 1442695040888963407ull;
    } while (!atomic_compare_exchange_weak(&zelk_random_state, &s, next));
    return (double)(next >> 11) * 0x1.0p-53;
}

ZELK_API double zelk_random(void) { return random_next(); }

/* The span hi - lo + 1 is taken unsigned: it wraps to 0 only for the full
 * 64-bit range, where every word is a valid result. */
ZELK_API int64_t zelk_random_int(int64_t lo, int64_t hi) {
    if (lo >= hi) return lo;
    uint64_t span = (uint64_t)hi - (uint64_t)lo + 1;
    double u = random_next();
    uint64_t offset = span ? (uint64_t)(u * (double)span) : (uint64_t)(u * 0x1.0p64);
    if (span && offset >= span) offset = span - 1;
    return (int64_t)((uint64_t)lo + offset);
}
