/* Scalars to text (new collected strings) and the escaping of a string for
 * an assembler .asciz directive (a C-heap block, not collected). */
#include "../runtime.h"

static char* str_printed(size_t block, const char* text) {
    char* out = zelk_str_alloc(block);
    snprintf(out, block, "%s", text);
    return out;
}

/* The decimal digits of value, written backwards so they end at end; where
 * they start. */
static char* str_digits(char* end, uint64_t value) {
    do {
        *--end = (char)('0' + value % 10);
        value /= 10;
    } while (value);
    return end;
}

ZELK_API char* zelk_str_from_int(int64_t value) {
    char text[24], *end = text + sizeof text;
    char* start = str_digits(end, value < 0 ? 0 - (uint64_t)value : (uint64_t)value);
    if (value < 0) *--start = '-';
    return str_copy(start, (size_t)(end - start));
}

ZELK_API char* zelk_str_from_uint(uint64_t value) {
    char text[24], *end = text + sizeof text;
    char* start = str_digits(end, value);
    return str_copy(start, (size_t)(end - start));
}

ZELK_API char* zelk_str_from_float(double value) {
    char text[32];
    zelk_format_double(text, sizeof text, value);
    return str_printed(32, text);
}

ZELK_API char* zelk_str_from_bool(int64_t value) { return str_printed(6, value ? "true" : "false"); }

ZELK_API char* zelk_str_from_char(int64_t value) { return zelk_str_chr(value); }

/* The escape of one byte that follows a backslash. */
static char* gas_after_backslash(char* w, char c) {
    switch (c) {
    case 'n': case '\n': *w++ = '\\'; *w++ = 'n'; break;
    case 't': case '\t': *w++ = '\\'; *w++ = 't'; break;
    case 'r': case '\r': *w++ = '\\'; *w++ = 'r'; break;
    case '"': *w++ = '\\'; *w++ = '"'; break;
    case '\\': *w++ = '\\'; *w++ = '\\'; break;
    default: *w++ = c; break;
    }
    return w;
}

ZELK_API char* zelk_gas_str(const char* s) {
    s = zelk_nz(s);
    size_t n = strlen(s);
    char* out = malloc(4 * n + 8);
    if (!out) zelk_die("zelk: out of memory em gas_str\n");
    char* w = out;
    for (size_t i = 0; i < n; i++) {
        char c = s[i];
        if (c == '\\') {
            if (i + 1 == n) {
                *w++ = '\\';
                *w++ = '\\';
                break;
            }
            w = gas_after_backslash(w, s[++i]);
            continue;
        }
        switch (c) {
        case '\t': *w++ = '\\'; *w++ = 't'; break;
        case '\n': *w++ = '\\'; *w++ = 'n'; break;
        case '\r': *w++ = '\\'; *w++ = 'r'; break;
        case '"': *w++ = '\\'; *w++ = '"'; break;
        default: *w++ = c; break;
        }
    }
    *w = 0;
    return out;
}
