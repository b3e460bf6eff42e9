/* Win64-convention entries for the C library functions that generated code
 * calls by name. Blocks handed out here are scanned by the collector until
 * zelk_w64_free releases them; zelk_w64_free also takes collected blocks
 * (zelk_gc_alloc) and frees them at once. Last, the conversions of a
 * `float<128>` that crosses a call of a native library (x64 code holds it as
 * a double, C as 16 bytes). */
#include "../runtime.h"

#include <math.h>
#include <string.h>

ZELK_API void* zelk_w64_malloc(uint64_t size) { return zelk_scanned_malloc(size); }

ZELK_API void* zelk_w64_calloc(uint64_t count, uint64_t size) {
    if (size && count > SIZE_MAX / size) return NULL;
    return zelk_scanned_calloc(count * size);
}

ZELK_API void* zelk_w64_realloc(void* block, uint64_t size) {
    return zelk_scanned_realloc(block, size);
}

ZELK_API void zelk_w64_free(void* block) {
    if (zelk_gc_is_collected_block(block)) zelk_gc_free_managed(block);
    else zelk_scanned_free(block);
}

ZELK_API double zelk_w64_fmin(double a, double b) { return fmin(a, b); }

ZELK_API double zelk_w64_fmax(double a, double b) { return fmax(a, b); }

ZELK_API void zelk_quad_of_double(double d, void* quad) {
    __float128 q = d;
    memcpy(quad, &q, sizeof q);
}

ZELK_API double zelk_double_of_quad(const void* quad) {
    __float128 q;
    memcpy(&q, quad, sizeof q);
    return (double)q;
}
