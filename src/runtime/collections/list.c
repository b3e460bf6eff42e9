/* Lists: growable arrays of 64-bit words on the C heap. Their slot buffers
 * are scanned by the collector through their cards, so a string held only
 * in a list stays alive; slots past the length are kept zero. Generated
 * code that stores a reference through zelk_list_data calls the barrier.
 * Once tasks run, changes hold the list's lock and a buffer that growth
 * replaces stays allocated until the list is freed (guard.c). */
#include "../runtime.h"

#define LIST_CAP_MAX ((int64_t)1 << 60)

typedef struct ListRetired {
    struct ListRetired* next;
    int64_t* buf;
} ListRetired;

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
    for (ListRetired *r = list->retired, *next; r; r = next) {
        next = r->next;
        zelk_scanned_free(r->buf);
        free(r);
    }
    zelk_scanned_free(list->buf);
    free(list);
}

/* The buffer of cap slots that replaces the list's. While tasks may read
 * the old one, it moves to the list's retired buffers instead of being
 * freed; the new one is complete before it is published. */
static void list_grow_to(ListRecord* list, int64_t cap, bool shared) {
    size_t bytes = (size_t)cap * sizeof(int64_t), old = (size_t)list->cap * sizeof(int64_t);
    int64_t* buf;
    if (!shared || !list->buf) {
        buf = zelk_buffer_realloc(list->buf, bytes, "list buffer");
        memset((char*)buf + old, 0, bytes - old);
    } else {
        ListRetired* r = zelk_table_calloc(1, sizeof *r, "list buffer");
        buf = zelk_buffer_calloc(bytes, "list buffer");
        memcpy(buf, list->buf, old);
        r->buf = list->buf;
        r->next = list->retired;
        list->retired = r;
    }
    __atomic_store_n(&list->buf, buf, __ATOMIC_RELEASE);
    list->cap = cap;
}

static ZELK_SLOW_PATH void list_grow(ListRecord* list, bool shared) {
    int64_t cap = list->cap ? list->cap * 2 : 8;
    if (list->cap > LIST_CAP_MAX - 1 || cap >= LIST_CAP_MAX) zelk_die("zelk: list capacity overflow\n");
    list_grow_to(list, cap, shared);
}

ZELK_API void zelk_list_grow(ListRecord* list) {
    if (!list) return;
    bool held = guard_begin(&list->lock);
    list_grow(list, held);
    guard_end(&list->lock, held);
}

ZELK_API int64_t zelk_list_add_i(ListRecord* list, int64_t word) {
    if (!list) return -1;
    bool held = guard_begin(&list->lock);
    int64_t at = list->len;
    if (at >= list->cap) list_grow(list, held);
    list->buf[at] = word;
    zelk_card_mark(&list->buf[at]);
    __atomic_store_n(&list->len, at + 1, __ATOMIC_RELEASE); /* after the word: readers check the length first */
    guard_end(&list->lock, held);
    return at;
}

ZELK_API int64_t zelk_list_add_f(ListRecord* list, double value) {
    int64_t word;
    memcpy(&word, &value, sizeof word);
    return zelk_list_add_i(list, word);
}

ZELK_API int64_t zelk_list_len(ListRecord* list) { return list ? __atomic_load_n(&list->len, __ATOMIC_ACQUIRE) : 0; }

ZELK_API void* zelk_list_data(ListRecord* list) { return list ? __atomic_load_n(&list->buf, __ATOMIC_ACQUIRE) : NULL; }

/* Elements outside the source list are not read: they come back as zero. */
ZELK_API ListRecord* zelk_list_slice(ListRecord* list, int64_t start, int64_t count,
                                     int64_t elemSize) {
    ListRecord* out = zelk_list_new();
    if (count <= 0) return out;
    if (count >= LIST_CAP_MAX) zelk_die("zelk: list capacity overflow\n");
    out->buf = zelk_buffer_calloc((size_t)count * sizeof(int64_t), "list buffer");
    out->len = out->cap = count;
    if (elemSize < 1 || elemSize > 8) elemSize = 8;
    int64_t len;
    const int64_t* src = zelk_list_view(list, &len);
    if (!src || start < 0) return out;
    int64_t srcBytes = len * 8; /* the source's elements, in bytes */
    if (start >= srcBytes / elemSize) return out;
    int64_t from = start * elemSize, want = count * elemSize;
    int64_t bytes = want < srcBytes - from ? want : srcBytes - from;
    memcpy(out->buf, (const char*)src + from, (size_t)bytes);
    return out;
}
