/* Strings built from others: concatenation, slicing, case, trimming,
 * padding, replacement and the "%s" formatting of the language. Every
 * result is a new collected string. */
#include "../runtime.h"

#include <ctype.h>

/* A collected string of len bytes plus the terminator, zeroed. */
static char* str_new(size_t len) {
    if (len >= SIZE_MAX - 16) zelk_panic("shared: sem memoria");
    return zelk_str_alloc(len + 1);
}

static char* str_copy(const char* s, size_t len) {
    char* out = str_new(len);
    memcpy(out, s, len);
    return out;
}

ZELK_API char* zelk_str_concat(const char* a, const char* b) {
    a = zelk_nz(a);
    b = zelk_nz(b);
    size_t n = strlen(a), m = strlen(b);
    char* out = str_new(n + m);
    memcpy(out, a, n);
    memcpy(out + n, b, m);
    return out;
}

/* A chain of concatenations builds its string in one buffer: a collected
 * leaf block of its length, its capacity and the bytes, moved to a block
 * twice as large when it fills, so the chain's time is linear and no string
 * between its terms is made. zelk_strbuf_add starts one when buf is null. */
typedef struct StrBuf {
    int64_t len, cap;
    char bytes[];
} StrBuf;

ZELK_API void* zelk_strbuf_add(void* buf, const char* s) {
    StrBuf* b = buf;
    s = zelk_nz(s);
    size_t m = strlen(s), len = b ? (size_t)b->len : 0, cap = b ? (size_t)b->cap : 0;
    if (m > SIZE_MAX / 4 - len) zelk_panic("shared: sem memoria");
    if (!b || len + m > cap) {
        size_t want = len + m;
        cap = cap ? cap : 64;
        while (cap < want) cap *= 2;
        StrBuf* grown = (StrBuf*)zelk_str_alloc(sizeof(StrBuf) + cap);
        if (len) memcpy(grown->bytes, b->bytes, len);
        grown->cap = (int64_t)cap;
        b = grown;
    }
    memcpy(b->bytes + len, s, m);
    b->len = (int64_t)(len + m);
    return b;
}

ZELK_API char* zelk_strbuf_end(void* buf) {
    StrBuf* b = buf;
    return b ? str_copy(b->bytes, (size_t)b->len) : str_new(0);
}

ZELK_API char* zelk_str_sub(const char* s, int64_t start, int64_t len) {
    s = zelk_nz(s);
    int64_t n = (int64_t)strlen(s);
    if (start < 0) start = 0;
    if (start > n) start = n;
    if (len < 0 || len > n - start) len = n - start;
    return str_copy(s + start, (size_t)len);
}

ZELK_API char* zelk_str_char_at(const char* s, int64_t i) {
    s = zelk_nz(s);
    if (i < 0 || (uint64_t)i >= strlen(s)) return str_new(0);
    return str_copy(s + i, 1);
}

ZELK_API char* zelk_str_chr(int64_t byte) {
    char c = (char)(byte & 0xFF);
    return str_copy(&c, 1);
}

static char* str_map(const char* s, int (*fn)(int)) {
    s = zelk_nz(s);
    size_t n = strlen(s);
    char* out = str_new(n);
    for (size_t i = 0; i < n; i++) out[i] = (char)fn((unsigned char)s[i]);
    return out;
}

ZELK_API char* zelk_str_up(const char* s) { return str_map(s, toupper); }

ZELK_API char* zelk_str_down(const char* s) { return str_map(s, tolower); }

static bool str_is_trim(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

ZELK_API char* zelk_str_trim(const char* s) {
    s = zelk_nz(s);
    size_t n = strlen(s), a = 0;
    while (a < n && str_is_trim(s[a])) a++;
    while (n > a && str_is_trim(s[n - 1])) n--;
    return str_copy(s + a, n - a);
}

static char* str_pad(const char* s, int64_t n, const char* fill, bool left) {
    s = zelk_nz(s);
    size_t len = strlen(s);
    if (n < 0 || (uint64_t)n <= len) return str_copy(s, len);
    char f = (fill && *fill) ? *fill : ' ';
    char* out = str_new((size_t)n);
    size_t pad = (size_t)n - len;
    memset(left ? out : out + len, f, pad);
    memcpy(left ? out + pad : out, s, len);
    return out;
}

ZELK_API char* zelk_str_pad_left(const char* s, int64_t n, const char* fill) {
    return str_pad(s, n, fill, true);
}

ZELK_API char* zelk_str_pad_right(const char* s, int64_t n, const char* fill) {
    return str_pad(s, n, fill, false);
}

static size_t str_count(const char* s, const char* pat, size_t m) {
    size_t count = 0;
    for (const char* p = strstr(s, pat); p; p = strstr(p + m, pat)) count++;
    return count;
}

/* Replaces every non-overlapping occurrence of from, left to right. */
static char* str_substitute(const char* s, const char* from, const char* to) {
    size_t n = strlen(s), m = strlen(from), k = strlen(to);
    size_t count = str_count(s, from, m);
    char* out = str_new(n - count * m + count * k);
    char* w = out;
    for (const char* p = s;;) {
        const char* at = strstr(p, from);
        if (!at) {
            memcpy(w, p, strlen(p));
            break;
        }
        memcpy(w, p, (size_t)(at - p));
        w += at - p;
        memcpy(w, to, k);
        w += k;
        p = at + m;
    }
    return out;
}

ZELK_API char* zelk_str_replace(const char* s, const char* from, const char* to) {
    s = zelk_nz(s);
    from = zelk_nz(from);
    if (!*from) return str_copy(s, strlen(s));
    return str_substitute(s, from, zelk_nz(to));
}

ZELK_API char* zelk_str_format(const char* fmt, const char* arg) {
    if (!fmt) return zelk_str_alloc(64);
    return str_substitute(fmt, "%s", zelk_nz(arg));
}

ZELK_API char* zelk_str_format_int(const char* fmt, int64_t value) {
    char text[32];
    snprintf(text, sizeof text, "%lld", (long long)value);
    return zelk_str_format(fmt, text);
}

ZELK_API char* zelk_str_format_float(const char* fmt, double value) {
    char text[64];
    zelk_format_double(text, sizeof text, value);
    return zelk_str_format(fmt, text);
}
