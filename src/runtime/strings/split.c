/* Splitting a string into a list of new strings and joining a list of
 * strings. Each piece is appended to its list (a scanned block) before the
 * next is allocated, so a collection in between keeps it. */
#include "../runtime.h"

static void split_add(ListRecord* list, const char* s, size_t len) {
    char* piece = zelk_str_alloc(len + 1);
    memcpy(piece, s, len);
    zelk_list_add_i(list, (int64_t)(uintptr_t)piece);
}

ZELK_API ListRecord* zelk_split(const char* s, const char* sep) {
    ListRecord* list = zelk_list_new();
    if (!s) return list;
    const char* volatile keep = s; /* s may be a temporary: keep it visible to the stack scan */
    (void)keep;
    sep = zelk_nz(sep);
    size_t m = strlen(sep);
    if (m == 0) {
        for (const char* p = s; *p; p++) split_add(list, p, 1);
        return list;
    }
    const char* p = s;
    for (const char* at = strstr(p, sep); at; at = strstr(p, sep)) {
        split_add(list, p, (size_t)(at - p));
        p = at + m;
    }
    split_add(list, p, strlen(p));
    return list;
}

/* A task may store into the list meanwhile: the text never outgrows the
 * room its first pass measured. */
ZELK_API char* zelk_join(ListRecord* list, const char* sep) {
    sep = zelk_nz(sep);
    int64_t n;
    const int64_t* words = zelk_list_view(list, &n);
    size_t m = strlen(sep), total = 0;
    for (int64_t i = 0; i < n; i++) total += strlen(zelk_nz((const char*)(uintptr_t)words[i]));
    if (n > 1) total += (size_t)(n - 1) * m;
    char* out = zelk_str_alloc(total + 1);
    char *w = out, *end = out + total;
    for (int64_t i = 0; i < n; i++) {
        if (i) {
            size_t k = m < (size_t)(end - w) ? m : (size_t)(end - w);
            memcpy(w, sep, k);
            w += k;
        }
        const char* piece = zelk_nz((const char*)(uintptr_t)words[i]);
        size_t len = strlen(piece);
        if (len > (size_t)(end - w)) len = (size_t)(end - w);
        memcpy(w, piece, len);
        w += len;
    }
    return out;
}
