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

/* An integer of `count` 64-bit words, least significant first, in decimal:
 * two's complement when is_signed. The magnitude is divided by 10^9 in
 * 32-bit limbs, most significant first, until nothing is left. */
ZELK_API char* zelk_str_from_wide(const uint64_t* words, int64_t count, int64_t is_signed) {
    if (count < 1) return str_copy("0", 1);
    const bool negative = is_signed && (words[count - 1] >> 63);
    size_t limbs = (size_t)count * 2;
    uint32_t* mag = malloc(limbs * sizeof *mag);
    /* 10 digits per 32-bit limb is more than enough, plus the sign. */
    size_t room = limbs * 10 + 2;
    char* text = malloc(room);
    if (!mag || !text) zelk_die("zelk: out of memory em str_from_wide\n");
    uint64_t carry = negative;
    for (size_t i = 0; i < (size_t)count; i++) {
        uint64_t w = negative ? ~words[i] : words[i];
        uint64_t low = (w & 0xFFFFFFFFu) + carry;
        carry = low >> 32;
        uint64_t high = (w >> 32) + carry;
        carry = high >> 32;
        mag[limbs - 1 - 2 * i] = (uint32_t)low;
        mag[limbs - 2 - 2 * i] = (uint32_t)high;
    }
    char* end = text + room;
    char* start = end;
    size_t top = 0;
    do {
        while (top < limbs && mag[top] == 0) top++;
        uint64_t rest = 0;
        for (size_t i = top; i < limbs; i++) {
            uint64_t cur = (rest << 32) | mag[i];
            mag[i] = (uint32_t)(cur / 1000000000u);
            rest = cur % 1000000000u;
        }
        while (top < limbs && mag[top] == 0) top++;
        /* A chunk below the most significant one keeps its 9 digits. */
        for (int d = 0; d < 9 && (top < limbs || rest); d++) {
            *--start = (char)('0' + rest % 10);
            rest /= 10;
        }
    } while (top < limbs);
    if (start == end) *--start = '0';
    if (negative) *--start = '-';
    char* out = str_copy(start, (size_t)(end - start));
    free(mag);
    free(text);
    return out;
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
