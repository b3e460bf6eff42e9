/* Run-time failures and checks: each failure writes "zelk: " and its text on
 * standard error, reports its code to the debug agent and exits with 1
 * through exit(), so at-exit handlers run. */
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
