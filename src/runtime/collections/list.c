/* Lists: growable arrays of 64-bit words on the C heap. Their slot buffers
 * are scanned by the collector through their cards, so a string held only
 * in a list stays alive; slots past the length are kept zero. Generated
 * code that stores a reference through zelk_list_data calls the barrier. */
#include "../runtime.h"

#define LIST_CAP_MAX ((int64_t)1 << 60)

ZELK_API ListRecord* zelk_list_new(void) { return zelk_table_calloc(1, sizeof(ListRecord), "list"); }

ZELK_API ListRecord* zelk_list_with_cap(int64_t n) {
    ListRecord* list = zelk_list_new();
    if (n > 0) {
        if (n >= LIST_CAP_MAX) zelk_die("zelk: list capacity overflow\n");
        list->buf = zelk_buffer_calloc((size_t)n * sizeof(int64_t), "list buffer");
        list->cap = n;
    }
    return list;
}

ZELK_API void zelk_list_free(ListRecord* list) {
    if (!list) return;
    zelk_scanned_free(list->buf);
    free(list);
}

ZELK_API void zelk_list_grow(ListRecord* list) {
    if (!list) return;
    int64_t cap = list->cap ? list->cap * 2 : 8;
    if (list->cap > LIST_CAP_MAX - 1 || cap >= LIST_CAP_MAX) zelk_die("zelk: list capacity overflow\n");
    int64_t* buf = zelk_buffer_realloc(list->buf, (size_t)cap * sizeof(int64_t), "list buffer");
    memset(buf + list->cap, 0, (size_t)(cap - list->cap) * sizeof(int64_t));
    list->buf = buf;
    list->cap = cap;
}

ZELK_API int64_t zelk_list_add_i(ListRecord* list, int64_t word) {
    if (!list) return -1;
    if (list->len >= list->cap) zelk_list_grow(list);
    list->buf[list->len] = word;
    zelk_card_mark(&list->buf[list->len]);
    return list->len++;
}

ZELK_API int64_t zelk_list_add_f(ListRecord* list, double value) {
    int64_t word;
    memcpy(&word, &value, sizeof word);
    return zelk_list_add_i(list, word);
}

ZELK_API int64_t zelk_list_len(ListRecord* list) { return list ? list->len : 0; }

ZELK_API void* zelk_list_data(ListRecord* list) { return list ? list->buf : NULL; }

/* Elements outside the source list are not read: they come back as zero. */
ZELK_API ListRecord* zelk_list_slice(ListRecord* list, int64_t start, int64_t count,
                                     int64_t elemSize) {
    ListRecord* out = zelk_list_new();
    if (count <= 0) return out;
    if (count >= LIST_CAP_MAX) zelk_die("zelk: list capacity overflow\n");
    out->buf = zelk_buffer_calloc((size_t)count * sizeof(int64_t), "list buffer");
    out->len = out->cap = count;
    if (elemSize < 1 || elemSize > 8) elemSize = 8;
    if (!list || !list->buf || start < 0) return out;
    int64_t srcBytes = list->len * 8; /* the source's elements, in bytes */
    if (start >= srcBytes / elemSize) return out;
    int64_t from = start * elemSize, want = count * elemSize;
    int64_t bytes = want < srcBytes - from ? want : srcBytes - from;
    memcpy(out->buf, (const char*)list->buf + from, (size_t)bytes);
    return out;
}
