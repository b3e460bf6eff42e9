/* Tuples: plain C-heap arrays of 64-bit words, one per element, scanned by
 * the collector until freed. */
#include "../runtime.h"

ZELK_API int64_t* zelk_tuple_new(int64_t n) {
    size_t words = n > 1 ? (size_t)n : 1;
    if (n > 0 && (uint64_t)n > SIZE_MAX / 8) zelk_die("zelk: out of memory em tuple_new\n");
    int64_t* t = zelk_scanned_calloc(words * sizeof(int64_t));
    if (!t) zelk_die("zelk: out of memory em tuple_new\n");
    return t;
}

ZELK_API int64_t* zelk_tuple_clone(const int64_t* source, int64_t n) {
    if (!source) return NULL;
    size_t words = n > 1 ? (size_t)n : 1;
    if (n > 0 && (uint64_t)n > SIZE_MAX / 8) zelk_die("zelk: out of memory em tuple_clone\n");
    int64_t* t = zelk_scanned_calloc(words * sizeof(int64_t));
    if (!t) zelk_die("zelk: out of memory em tuple_clone\n");
    if (n > 0) memcpy(t, source, (size_t)n * sizeof(int64_t));
    return t;
}
