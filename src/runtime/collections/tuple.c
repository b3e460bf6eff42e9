/* Tuples: arrays of 64-bit words, one per element, as collected blocks
 * scanned whole; they live while reachable (zelk_w64_free may still free
 * one early). */
#include "../runtime.h"

static int64_t* tuple_alloc(int64_t n, const char* oomLine) {
    size_t words = n > 1 ? (size_t)n : 1;
    if (n > 0 && (uint64_t)n > 0xFFFFFFFFull / 8) zelk_die(oomLine);
    return zelk_gc_alloc(words * sizeof(int64_t), 0);
}

ZELK_API int64_t* zelk_tuple_new(int64_t n) { return tuple_alloc(n, "zelk: out of memory em tuple_new\n"); }

ZELK_API int64_t* zelk_tuple_clone(const int64_t* source, int64_t n) {
    if (!source) return NULL;
    int64_t* t = tuple_alloc(n, "zelk: out of memory em tuple_clone\n");
    if (n > 0) memcpy(t, source, (size_t)n * sizeof(int64_t));
    return t;
}
