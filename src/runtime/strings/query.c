/* String queries: length, comparison, searching and parsing. Strings are
 * NUL-terminated bytes; null reads as "" unless a function says otherwise;
 * positions count bytes. */
#include "../runtime.h"

#include <ctype.h>

ZELK_API int64_t zelk_str_len(const char* s) { return (int64_t)strlen(zelk_nz(s)); }

ZELK_API int64_t zelk_str_eq(const char* a, const char* b) {
    return a == b || strcmp(zelk_nz(a), zelk_nz(b)) == 0;
}

ZELK_API int64_t zelk_str_cmp(const char* a, const char* b) {
    if (a == b) return 0;
    int c = strcmp(zelk_nz(a), zelk_nz(b));
    /* strcmp promises only the sign of its result, so it is reduced to exactly -1, 0 or 1. */
    return c < 0 ? -1 : c > 0;
}

ZELK_API int64_t zelk_str_index_of(const char* s, const char* pattern) {
    if (!s || !pattern) return -1;
    const char* at = strstr(s, pattern);
    return at ? at - s : -1;
}

ZELK_API int64_t zelk_str_last_index_of(const char* s, const char* pattern) {
    size_t n = strlen(zelk_nz(s)), m = strlen(zelk_nz(pattern));
    /* A null s has n = 0, so it leaves here and the raw pointer never reaches memcmp. An empty
       pattern gives -1, while zelk_str_index_of finds it at 0. */
    if (m == 0 || m > n) return -1;
    /* The test decrements i before the body runs: with n = 6 and m = 3, i starts at 4 and the
       first offset compared is 3. */
    for (size_t i = n - m + 1; i-- > 0;)
        if (memcmp(s + i, pattern, m) == 0) return (int64_t)i;
    return -1;
}

ZELK_API int64_t zelk_str_contains(const char* s, const char* pattern) {
    return strstr(zelk_nz(s), zelk_nz(pattern)) != NULL;
}

ZELK_API int64_t zelk_str_starts(const char* s, const char* prefix) {
    if (!s || !prefix) return 0;
    return strncmp(s, prefix, strlen(prefix)) == 0;
}

ZELK_API int64_t zelk_str_ends(const char* s, const char* suffix) {
    if (!s || !suffix) return 0;
    size_t n = strlen(s), m = strlen(suffix);
    /* The length test comes first, since a longer suffix would put s + n - m before the string. */
    return m <= n && memcmp(s + n - m, suffix, m) == 0;
}

ZELK_API int64_t zelk_str_char_index(const char* s, int64_t i) {
    s = zelk_nz(s);
    /* Out of range gives 0, which no byte before the terminator can equal. */
    if (i < 0 || (uint64_t)i >= strlen(s)) return 0;
    return (unsigned char)s[i];
}

ZELK_API int64_t zelk_str_ord(const char* s) { return (unsigned char)zelk_nz(s)[0]; }

ZELK_API int64_t zelk_str_ord_at(const char* s, int64_t i) { return zelk_str_char_index(s, i); }

/* Decimal digits after optional blanks, tabs and one sign; wraps on overflow. */
ZELK_API int64_t zelk_parse_int(const char* s) {
    s = zelk_nz(s);
    while (*s == ' ' || *s == '\t') s++;
    bool negative = false;
    if (*s == '-' || *s == '+') negative = *s++ == '-';
    if (!isdigit((unsigned char)*s)) return 0;
    uint64_t v = 0;
    while (isdigit((unsigned char)*s)) v = v * 10 + (uint64_t)(*s++ - '0');
    /* Negating while unsigned keeps the minimum defined: "-9223372036854775808" gives v = 2^63,
       and 0 - v is again 2^63. */
    return (int64_t)(negative ? 0 - v : v);
}

ZELK_API double zelk_parse_f64(const char* s) { return s ? strtod(s, NULL) : 0.0; }

ZELK_API int64_t zelk_is_numeric(const char* s) {
    if (!s) return 0;
    while (*s == ' ' || *s == '\t') s++;
    char* end;
    /* Whatever strtod reads counts as numeric, including "1e3", "0x1F" and "inf". */
    strtod(s, &end);
    if (end == s) return 0;
    while (*end == ' ' || *end == '\t') end++;
    return *end == 0;
}
