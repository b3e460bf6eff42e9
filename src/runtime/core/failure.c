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
    int64_t length = list ? list->len : 0; /* a null list has no valid index */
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

/* The range of an integer type: `shape` holds its width in its low 16 bits
 * and, in bit 16, whether the type is unsigned. */
static void type_range_text(char* out, size_t size, int64_t shape) {
    const int bits = (int)(shape & 0xFFFF);
    if (shape & ZELK_OVF_UNSIGNED_TYPE) {
        const uint64_t max = bits >= 64 ? UINT64_MAX : (UINT64_C(1) << bits) - 1;
        snprintf(out, size, "[0, %llu]", (unsigned long long)max);
        return;
    }
    const uint64_t half = UINT64_C(1) << (bits - 1);
    snprintf(out, size, "[-%llu, %llu]", (unsigned long long)half, (unsigned long long)(half - 1));
}

_Noreturn static void int_overflow_report(const char* value, int64_t shape) {
    char range[64], text[256];
    type_range_text(range, sizeof range, shape);
    snprintf(text, sizeof text, "overflow em operação inteira (valor %s fora de %s)", value, range);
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

ZELK_API void zelk_assert(int64_t condition, const char* message) {
    if (condition) return;
    char text[512];
    snprintf(text, sizeof text, "assert falhou: %s", message ? message : "(sem mensagem)");
    fail_report(FAIL_ASSERT, text);
}
