/* Run-time failures and checks: each failure writes "zelk: " and its text on
 * standard error, reports its code to the debug agent and exits with 1
 * through exit(), so at-exit handlers run. */
#include <math.h>

#include "../runtime.h"

enum {
    FAIL_ARRAY_INDEX = 1,
    FAIL_LIST_INDEX = 2,
    FAIL_INT_OVERFLOW = 3,
    FAIL_FLOAT_OVERFLOW = 4,
    FAIL_DIV_ZERO = 5,
    FAIL_MATCH = 6,
    FAIL_PANIC = 7,
    FAIL_ASSERT = 8,
    FAIL_MISSING_RETURN = 9,
};

_Noreturn static void zelk_die(const char* line) {
    fputs(line, stderr);
    exit(1);
}

static bool zelk_env_is_set(const char* name) { return getenv(name) != NULL; }

_Noreturn static void fail_report(int32_t code, const char* text) {
    fprintf(stderr, "zelk: %s\n", text);
    zelk_dbg_exc_report(code, text);
    exit(1);
}

ZELK_API void zelk_bounds_check(int64_t index, int64_t length) {
    if (index >= 0 && index < length) return;
    char text[256];
    snprintf(text, sizeof text, "índice %lld fora dos limites do array (tamanho %lld)",
             (long long)index, (long long)length);
    fail_report(FAIL_ARRAY_INDEX, text);
}

ZELK_API int64_t zelk_list_check(int64_t index, ListRecord* list) {
    int64_t length = zelk_list_len(list); /* a null list has no valid index */
    if (index >= 0 && index < length) return length;
    char text[256];
    snprintf(text, sizeof text, "índice %lld fora dos limites do list (tamanho %lld)",
             (long long)index, (long long)length);
    fail_report(FAIL_LIST_INDEX, text);
}

ZELK_API void zelk_overflow_check(int64_t value, int64_t min, int64_t max) {
    if (value >= min && value <= max) return;
    char text[256];
    snprintf(text, sizeof text, "overflow em operação inteira (valor %lld fora de [%lld, %lld])",
             (long long)value, (long long)min, (long long)max);
    fail_report(FAIL_INT_OVERFLOW, text);
}

/* The decimal text of an unsigned 128-bit magnitude, with a minus sign when
 * `negative`. */
static void wide_text(char* out, size_t size, unsigned __int128 u, bool negative) {
    char digits[48];
    size_t n = 0;
    do {
        digits[n++] = (char)('0' + (int)(u % 10));
        u /= 10;
    } while (u);
    size_t at = 0;
    if (negative && at + 1 < size) out[at++] = '-';
    while (n && at + 1 < size) out[at++] = digits[--n];
    out[at] = '\0';
}

/* An extreme of a type wider than 64 bits in decimal: its maximum, or with
 * `lower` its minimum, built as a signed number of whole words. */
static char* wide_bound_text(int bits, bool is_unsigned, bool lower) {
    const size_t count = (size_t)bits / 64 + 1;
    uint64_t* w = calloc(count, sizeof *w);
    if (!w) zelk_die("zelk: out of memory\n");
    const size_t from = lower ? (size_t)bits - 1 : 0;
    const size_t to = lower ? count * 64 : (size_t)(is_unsigned ? bits : bits - 1);
    for (size_t b = from; b < to; b++) w[b / 64] |= UINT64_C(1) << (b % 64);
    char* text = zelk_str_from_wide(w, (int64_t)count, 1);
    free(w);
    return text;
}

/* The range of an integer type: `shape` holds its width in its low 16 bits
 * and, in bit 16, whether the type is unsigned. A C-heap text. */
static char* type_range_text(int64_t shape) {
    const int bits = (int)(shape & 0xFFFF);
    const bool is_unsigned = (shape & ZELK_OVF_UNSIGNED_TYPE) != 0;
    char* out;
    if (bits > 64) {
        const char* lo = is_unsigned ? "0" : wide_bound_text(bits, false, true);
        const char* hi = wide_bound_text(bits, is_unsigned, false);
        const size_t size = strlen(lo) + strlen(hi) + 8;
        out = malloc(size);
        if (!out) zelk_die("zelk: out of memory\n");
        snprintf(out, size, "[%s, %s]", lo, hi);
        return out;
    }
    out = malloc(64);
    if (!out) zelk_die("zelk: out of memory\n");
    if (is_unsigned) {
        const uint64_t max = bits >= 64 ? UINT64_MAX : (UINT64_C(1) << bits) - 1;
        snprintf(out, 64, "[0, %llu]", (unsigned long long)max);
        return out;
    }
    const uint64_t half = UINT64_C(1) << (bits - 1);
    snprintf(out, 64, "[-%llu, %llu]", (unsigned long long)half, (unsigned long long)(half - 1));
    return out;
}

_Noreturn static void int_overflow_report(const char* value, int64_t shape) {
    char* range = type_range_text(shape);
    const size_t size = strlen(value) + strlen(range) + 64;
    char* text = malloc(size);
    if (!text) zelk_die("zelk: out of memory\n");
    snprintf(text, size, "overflow em operação inteira (valor %s fora de %s)", value, range);
    fail_report(FAIL_INT_OVERFLOW, text);
}

/* A result beyond the 64-bit word: the exact value is high:low, read as an
 * unsigned 128-bit number when `shape` has ZELK_OVF_UNSIGNED_VALUE, else as
 * a signed one. */
ZELK_API void zelk_int_overflow(int64_t low, int64_t high, int64_t shape) {
    const unsigned __int128 u = ((unsigned __int128)(uint64_t)high << 64) | (uint64_t)low;
    const bool negative = !(shape & ZELK_OVF_UNSIGNED_VALUE) && high < 0;
    char value[64];
    wide_text(value, sizeof value, negative ? -u : u, negative);
    int_overflow_report(value, shape);
}

/* value * 2^count beyond its type: exact in decimal while it has at most 128
 * bits, else written as that product. The value is unsigned when `shape` has
 * ZELK_OVF_UNSIGNED_VALUE. */
ZELK_API void zelk_shift_overflow(int64_t value, int64_t count, int64_t shape) {
    const bool unsignedValue = (shape & ZELK_OVF_UNSIGNED_VALUE) != 0;
    const bool negative = !unsignedValue && value < 0;
    const unsigned __int128 magnitude = negative ? -(unsigned __int128)value : (uint64_t)value;
    char text[96];
    if ((uint64_t)count < 64) {
        wide_text(text, sizeof text, magnitude << count, negative);
    } else {
        char base[32];
        wide_text(base, sizeof base, magnitude, negative);
        snprintf(text, sizeof text, "%s * 2^%llu", base, (unsigned long long)count);
    }
    int_overflow_report(text, shape);
}

/* value * 2^shift beyond a type wider than 64 bits, with the value in
 * `count` 64-bit words, least significant first, two's complement unless
 * `shape` has ZELK_OVF_UNSIGNED_VALUE: exact in decimal while the shift is
 * below 4096 bits, else written as that product. */
ZELK_API void zelk_wide_overflow(const uint64_t* words, int64_t count, int64_t shift, int64_t shape) {
    const bool is_signed = !(shape & ZELK_OVF_UNSIGNED_VALUE);
    if (shift < 0 || shift >= 4096) {
        const char* base = zelk_str_from_wide(words, count, is_signed);
        char* text = malloc(strlen(base) + 32);
        if (!text) zelk_die("zelk: out of memory\n");
        sprintf(text, "%s * 2^%lld", base, (long long)shift);
        int_overflow_report(text, shape);
    }
    /* One more word keeps the sign of an unsigned value clear. */
    const size_t moved = (size_t)shift / 64, bits = (size_t)shift % 64;
    const size_t total = (size_t)count + moved + 1;
    uint64_t* w = calloc(total, sizeof *w);
    if (!w) zelk_die("zelk: out of memory\n");
    const uint64_t fill = is_signed && count > 0 && (words[count - 1] >> 63) ? UINT64_MAX : 0;
    for (size_t i = moved; i < total; i++) {
        const size_t k = i - moved;
        const uint64_t cur = k < (size_t)count ? words[k] : fill;
        const uint64_t prev = k == 0 ? 0 : k - 1 < (size_t)count ? words[k - 1] : fill;
        w[i] = bits ? cur << bits | prev >> (64 - bits) : cur;
    }
    int_overflow_report(zelk_str_from_wide(w, (int64_t)total, 1), shape);
}

/* A float that an integer type cannot hold even after dropping its
 * fraction: beyond the 64-bit word, infinite or NaN. */
ZELK_API void zelk_float_int_overflow(double value, int64_t shape) {
    char text[400];
    if (isnan(value)) snprintf(text, sizeof text, "NaN");
    else if (isinf(value)) snprintf(text, sizeof text, value < 0 ? "-inf" : "+inf");
    else snprintf(text, sizeof text, "%.0f", trunc(value));
    int_overflow_report(text, shape);
}

ZELK_API void zelk_float_overflow_check(const double* value) {
    if (!value) return;
    uint64_t bits;
    memcpy(&bits, value, sizeof bits);
    if (((bits >> 52) & 0x7FF) != 0x7FF) return;
    const char* what = (bits & ((1ull << 52) - 1)) ? "NaN" : (bits >> 63) ? "-inf" : "+inf";
    char text[256];
    snprintf(text, sizeof text, "overflow em operação float (valor %s)", what);
    fail_report(FAIL_FLOAT_OVERFLOW, text);
}

ZELK_API void zelk_divide_by_zero(void) { fail_report(FAIL_DIV_ZERO, "divisão por zero"); }

ZELK_API void zelk_match_fail(void) {
    fail_report(FAIL_MATCH, "match não correspondeu a nenhum braço");
}

ZELK_API void zelk_panic(const char* message) {
    char text[512];
    snprintf(text, sizeof text, "panic: %s", message ? message : "(sem mensagem)");
    fail_report(FAIL_PANIC, text);
}

ZELK_API void zelk_missing_return(const char* function, int64_t line) {
    char text[512];
    snprintf(text, sizeof text, "função '%s' (linha %lld) chegou ao fim sem 'return'", function ? function : "?",
             (long long)line);
    fail_report(FAIL_MISSING_RETURN, text);
}

ZELK_API void zelk_assert(int64_t condition, const char* message) {
    if (condition) return;
    char text[512];
    snprintf(text, sizeof text, "assert falhou: %s", message ? message : "(sem mensagem)");
    fail_report(FAIL_ASSERT, text);
}
