/* Raw memory through untyped pointers and byte offsets, with no alignment
 * required: blocks from the C heap, copies, fills, and typed peeks and
 * pokes. A null pointer makes a write do nothing and a read return 0. */
#include "../runtime.h"

ZELK_API void* zelk_mem_alloc(int64_t size) {
    return size > 0 && (uint64_t)size <= SIZE_MAX / 2 ? calloc(1, (size_t)size) : NULL;
}

ZELK_API void zelk_mem_free(void* p) { free(p); }

ZELK_API void zelk_mem_copy(void* dst, const void* src, int64_t len) {
    if (dst && src && len > 0) memmove(dst, src, (size_t)len);
}

ZELK_API void zelk_mem_copy_off(void* dst, int64_t dstOffset, const void* src, int64_t srcOffset,
                                int64_t len) {
    if (dst && src && dstOffset >= 0 && srcOffset >= 0 && len > 0)
        memmove((char*)dst + dstOffset, (const char*)src + srcOffset, (size_t)len);
}

ZELK_API void zelk_mem_fill(void* p, int64_t byte, int64_t len) {
    if (p && len > 0) memset(p, (unsigned char)byte, (size_t)len);
}

ZELK_API void zelk_mem_zero(void* p, int64_t len) {
    if (p && len > 0) memset(p, 0, (size_t)len);
}

/* One peek and one poke per type; the bytes move with memcpy, so any
 * alignment is fine. */
#define ZELK_MEM_ACCESS(NAME, CTYPE, ARG, RESULT, TO_STORED, FROM_STORED)      \
    ZELK_API void zelk_mem_poke_##NAME(void* p, int64_t offset, ARG value) {   \
        if (!p) return;                                                        \
        CTYPE stored = TO_STORED;                                              \
        memcpy((char*)p + offset, &stored, sizeof stored);                     \
    }                                                                          \
    ZELK_API RESULT zelk_mem_peek_##NAME(const void* p, int64_t offset) {      \
        if (!p) return 0;                                                      \
        CTYPE stored;                                                          \
        memcpy(&stored, (const char*)p + offset, sizeof stored);               \
        return FROM_STORED;                                                    \
    }

ZELK_MEM_ACCESS(i32, int32_t, int64_t, int64_t, (int32_t)(uint32_t)value, (int64_t)stored)
ZELK_MEM_ACCESS(u32, uint32_t, int64_t, int64_t, (uint32_t)value, (int64_t)stored)
ZELK_MEM_ACCESS(i64, int64_t, int64_t, int64_t, value, stored)
ZELK_MEM_ACCESS(ptr, void*, void*, void*, value, stored)
ZELK_MEM_ACCESS(f32, float, double, double, (float)value, (double)stored)
ZELK_MEM_ACCESS(f64, double, double, double, value, stored)
