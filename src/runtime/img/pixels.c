/* Pixel lists of the image functions (rows from the top-left, red, green and
 * blue words): pixels read straight from the list, missing ones black, and
 * result sizes checked against the machine's memory before allocation. */
#include "../runtime.h"

#include <unistd.h>

#define IMG_SIDE_MAX 100000

static bool img_side_ok(int64_t side) { return side >= 1 && side <= IMG_SIDE_MAX; }

static bool img_size_ok(int64_t w, int64_t h) { return img_side_ok(w) && img_side_ok(h); }

static int64_t img_word(const ListRecord* list, int64_t i) {
    int64_t len;
    const int64_t* words = zelk_list_view(list, &len);
    return words && i < len ? words[i] : 0;
}

static int64_t img_clamp255(int64_t v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

static uint64_t img_memory_bytes(void) {
    long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    return pages > 0 && page > 0 ? (uint64_t)pages * (uint64_t)page : UINT64_MAX;
}

/* An image too large for the machine is a failure with its own text, not a
 * crash on a failed allocation. */
_Noreturn static void img_too_large(int64_t w, int64_t h) {
    fprintf(stderr, "zelk: imagem %lldx%lld grande demais para a memória\n", (long long)w,
            (long long)h);
    exit(1);
}

/* Bytes of count units of size bytes for a w x h image; fails with the
 * image's text when they exceed the machine's memory. */
static size_t img_bytes(int64_t w, int64_t h, uint64_t count, uint64_t size) {
    uint64_t bytes;
    if (__builtin_mul_overflow(count, size, &bytes) || bytes > img_memory_bytes() ||
        bytes > SIZE_MAX / 2)
        img_too_large(w, h);
    return (size_t)bytes;
}

static void* img_alloc(int64_t w, int64_t h, uint64_t count, uint64_t size) {
    void* p = malloc(img_bytes(w, h, count, size) + 1);
    if (!p) img_too_large(w, h);
    return p;
}

/* A list of w x h pixels with every word 0, its length set. */
static ListRecord* img_new_list(int64_t w, int64_t h) {
    uint64_t words;
    if (w < 0 || h < 0 || __builtin_mul_overflow((uint64_t)w, (uint64_t)h, &words) ||
        __builtin_mul_overflow(words, 3, &words))
        img_too_large(w, h);
    img_bytes(w, h, words, sizeof(int64_t));
    ListRecord* list = zelk_list_new();
    if (!words) return list;
    list->buf = zelk_buffer_calloc((size_t)words * sizeof(int64_t), NULL);
    if (!list->buf) img_too_large(w, h);
    list->len = list->cap = (int64_t)words;
    return list;
}
