/* The print family: scalars to standard output without a newline, each
 * followed by a flush. */
#include "../runtime.h"

ZELK_API void zelk_print_int(int64_t value) {
    printf("%lld", (long long)value);
    fflush(stdout);
}

ZELK_API void zelk_print_uint(uint64_t value) {
    printf("%llu", (unsigned long long)value);
    fflush(stdout);
}

ZELK_API void zelk_print_float(double value) {
    char text[32];
    zelk_format_double(text, sizeof text, value);
    fputs(text, stdout);
    fflush(stdout);
}

ZELK_API void zelk_print_bool(int64_t value) {
    fputs(value ? "true" : "false", stdout);
    fflush(stdout);
}

ZELK_API void zelk_print_char(int64_t value) {
    putchar((int)(value & 0xFF));
    fflush(stdout);
}

ZELK_API void zelk_print_string(const char* s) {
    fputs(s ? s : "(null)", stdout);
    fflush(stdout);
}
