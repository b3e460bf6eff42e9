/* Run-time failures and checks: every failure function in a child process
 * with its exact standard-error line and exit status 1; the checks that pass
 * stay silent; start-up hooks (unbuffered output, the crash line). */
#define _GNU_SOURCE 1
#include <float.h>
#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "check.h"
#include "runtime_api.h"

/* Builds the list 0, 1, 2. Only its length matters to the checks here, so valid indexes run from 0
   to 2. The failing cases never free it because the process ends inside the check, while
   mode_passing frees its own copy. */
static ListRecord* list_of_three(void) {
    ListRecord* l = zelk_list_new();
    for (int i = 0; i < 3; i++) zelk_list_add_i(l, i);
    return l;
}

/* Copies the bytes instead of converting the number, so a chosen bit pattern, such as a NaN with
   its sign bit set, becomes the double unchanged. */
static double bits_to_double(uint64_t bits) {
    double d;
    memcpy(&d, &bits, sizeof d);
    return d;
}

static void f_bounds_neg(void) { zelk_bounds_check(-1, 10); }
/* The length itself is the first index past the end, which is the boundary where an off-by-one in
   the check would show. */
static void f_bounds_len(void) { zelk_bounds_check(10, 10); }
static void f_list(void) { zelk_list_check(5, list_of_three()); }
static void f_list_neg(void) { zelk_list_check(-2, list_of_three()); }
/* A null list is reported as having length 0, so even index 0 is out of range. */
static void f_list_null(void) { zelk_list_check(0, NULL); }
static void f_overflow(void) { zelk_overflow_check(200, -128, 127); }
static void f_underflow(void) { zelk_overflow_check(-129, -128, 127); }
/* Results beyond the word: exact 128-bit values, unsigned ones, shifted
 * products and floats, against signed and unsigned ranges. */
static void f_wide_above(void) { zelk_int_overflow(INT64_MIN, 0, 64); }
/* The first two arguments are the low and high words of a 128-bit value. Low -2 with high -1 is
   plain -2 in two's complement, which lies below the unsigned 64-bit range. */
static void f_wide_below(void) { zelk_int_overflow(-2, -1, 64 | ZELK_OVF_UNSIGNED_TYPE); }
/* High word INT64_MIN over a zero low word is -2^127, the least signed 128-bit value. A signed
   width of 1 bit leaves only the range [-1, 0]. */
static void f_wide_least(void) { zelk_int_overflow(0, INT64_MIN, 1); }
/* ZELK_OVF_UNSIGNED_VALUE changes how the words are read, not the target range. High word -2
   counts as 2^64 - 2, so the value is 2^128 - 2^65 + 1, while the 40-bit range stays signed. */
static void f_wide_unsigned(void) { zelk_int_overflow(1, -2, 40 | ZELK_OVF_UNSIGNED_VALUE); }
/* The value is the first argument times two to the second: -3 * 2^63 = -27670116110564327424,
   printed in full although it needs more than 64 bits. */
static void f_shift_exact(void) { zelk_shift_overflow(-3, 63, 8); }
/* With the unsigned-value flag, -1 is read as 2^64 - 1, and shifting it by 1 gives
   36893488147419103230. */
static void f_shift_unsigned(void) { zelk_shift_overflow(-1, 1, 64 | ZELK_OVF_UNSIGNED_TYPE | ZELK_OVF_UNSIGNED_VALUE); }
/* A product this large is expected in the form 5 * 2^200 and not as decimal digits. */
static void f_shift_far(void) { zelk_shift_overflow(5, 200, 64 | ZELK_OVF_UNSIGNED_TYPE | ZELK_OVF_UNSIGNED_VALUE); }
static void f_wide_words(void) {
    /* Words go from least to most significant, so {1, 0, 1} is 2^128 + 1. */
    const uint64_t w[3] = {1, 0, 1};
    zelk_wide_overflow(w, 3, 0, 128);
}
static void f_wide_shift(void) {
    /* Both words together are -3 in two's complement; the all-ones upper word carries the sign.
       Shifted by 127 this is -3 * 2^127, still expected as exact digits. */
    const uint64_t w[2] = {(uint64_t)-3, UINT64_MAX};
    zelk_wide_overflow(w, 2, 127, 128);
}
static void f_wide_shift_far(void) {
    const uint64_t w[2] = {5, 0};
    zelk_wide_overflow(w, 2, 5000, 128 | ZELK_OVF_UNSIGNED_TYPE | ZELK_OVF_UNSIGNED_VALUE);
}
/* The expected digits differ from a 1 followed by forty zeros because the message shows the exact
   value of the double nearest to -1e40. */
static void f_float_wide(void) { zelk_float_int_overflow(-1e40, 256 | ZELK_OVF_UNSIGNED_TYPE); }
static void f_float_big(void) { zelk_float_int_overflow(-1e20, 64); }
static void f_float_nan(void) { zelk_float_int_overflow(NAN, 16 | ZELK_OVF_UNSIGNED_TYPE); }
static void f_float_inf(void) { zelk_float_int_overflow(INFINITY, 32); }
static void f_pinf(void) { double d = INFINITY; zelk_float_overflow_check(&d); }
static void f_ninf(void) { double d = -INFINITY; zelk_float_overflow_check(&d); }
static void f_nan(void) { double d = NAN; zelk_float_overflow_check(&d); }
/* All exponent bits and some fraction bits are set, so this is a NaN, here with the sign bit on.
   The message must read NaN with no minus sign. */
static void f_nan_neg(void) { double d = bits_to_double(0xFFF0000000000123ull); zelk_float_overflow_check(&d); }
static void f_div(void) { zelk_divide_by_zero(); }
static void f_match(void) { zelk_match_fail(); }
static void f_panic(void) { zelk_panic("boom"); }
static void f_panic_null(void) { zelk_panic(NULL); }
static void f_panic_long(void) {
    /* 699 characters are more than the message buffer holds, so the printed line must be cut
       short. */
    char msg[700];
    memset(msg, 'x', sizeof msg - 1);
    msg[sizeof msg - 1] = 0;
    zelk_panic(msg);
}
static void f_assert(void) { zelk_assert(0, "assert falhou (linha 12)"); }
static void f_assert_null(void) { zelk_assert(0, NULL); }
static void f_throw(void) { zelk_throw((void*)42, 0); }
static void f_missing_return(void) { zelk_missing_return("main.Conta.saldo", 7); }
static void f_missing_return_null(void) { zelk_missing_return(NULL, 0); }

/* Pairs a call that must end the process with the complete text expected on standard error,
   newline included. */
typedef struct FailCase {
    void (*call)(void);
    const char* err;
} FailCase;

/* Filled at run time by the parent before it compares anything; the table below only holds its
   address. */
static char long_panic_line[600];

static const FailCase fail_cases[] = {
    {f_bounds_neg, "zelk: índice -1 fora dos limites do array (tamanho 10)\n"},
    {f_bounds_len, "zelk: índice 10 fora dos limites do array (tamanho 10)\n"},
    {f_list, "zelk: índice 5 fora dos limites do list (tamanho 3)\n"},
    {f_list_neg, "zelk: índice -2 fora dos limites do list (tamanho 3)\n"},
    {f_list_null, "zelk: índice 0 fora dos limites do list (tamanho 0)\n"},
    {f_overflow, "zelk: overflow em operação inteira (valor 200 fora de [-128, 127])\n"},
    {f_underflow, "zelk: overflow em operação inteira (valor -129 fora de [-128, 127])\n"},
    {f_wide_above, "zelk: overflow em operação inteira (valor 9223372036854775808 fora de [-9223372036854775808, 9223372036854775807])\n"},
    {f_wide_below, "zelk: overflow em operação inteira (valor -2 fora de [0, 18446744073709551615])\n"},
    {f_wide_least, "zelk: overflow em operação inteira (valor -170141183460469231731687303715884105728 fora de [-1, 0])\n"},
    {f_wide_unsigned, "zelk: overflow em operação inteira (valor 340282366920938463426481119284349108225 fora de [-549755813888, 549755813887])\n"},
    {f_shift_exact, "zelk: overflow em operação inteira (valor -27670116110564327424 fora de [-128, 127])\n"},
    {f_shift_unsigned, "zelk: overflow em operação inteira (valor 36893488147419103230 fora de [0, 18446744073709551615])\n"},
    {f_shift_far, "zelk: overflow em operação inteira (valor 5 * 2^200 fora de [0, 18446744073709551615])\n"},
    {f_wide_words, "zelk: overflow em operação inteira (valor 340282366920938463463374607431768211457 fora de "
                   "[-170141183460469231731687303715884105728, 170141183460469231731687303715884105727])\n"},
    {f_wide_shift, "zelk: overflow em operação inteira (valor -510423550381407695195061911147652317184 fora de "
                   "[-170141183460469231731687303715884105728, 170141183460469231731687303715884105727])\n"},
    {f_wide_shift_far, "zelk: overflow em operação inteira (valor 5 * 2^5000 fora de "
                       "[0, 340282366920938463463374607431768211455])\n"},
    {f_float_wide, "zelk: overflow em operação inteira (valor -10000000000000000303786028427003666890752 fora de "
                   "[0, 115792089237316195423570985008687907853269984665640564039457584007913129639935])\n"},
    {f_float_big, "zelk: overflow em operação inteira (valor -100000000000000000000 fora de [-9223372036854775808, 9223372036854775807])\n"},
    {f_float_nan, "zelk: overflow em operação inteira (valor NaN fora de [0, 65535])\n"},
    {f_float_inf, "zelk: overflow em operação inteira (valor +inf fora de [-2147483648, 2147483647])\n"},
    {f_pinf, "zelk: overflow em operação float (valor +inf)\n"},
    {f_ninf, "zelk: overflow em operação float (valor -inf)\n"},
    {f_nan, "zelk: overflow em operação float (valor NaN)\n"},
    {f_nan_neg, "zelk: overflow em operação float (valor NaN)\n"},
    {f_div, "zelk: divisão por zero\n"},
    {f_match, "zelk: match não correspondeu a nenhum braço\n"},
    {f_panic, "zelk: panic: boom\n"},
    {f_panic_null, "zelk: panic: (sem mensagem)\n"},
    {f_panic_long, long_panic_line},
    {f_assert, "zelk: assert falhou: assert falhou (linha 12)\n"},
    {f_assert_null, "zelk: assert falhou: (sem mensagem)\n"},
    {f_throw, "zelk: panic: throw sem 'catch' ativo\n"},
    {f_missing_return, "zelk: função 'main.Conta.saldo' (linha 7) chegou ao fim sem 'return'\n"},
    {f_missing_return_null, "zelk: função '?' (linha 0) chegou ao fim sem 'return'\n"},
};

static int mode_fail(const char* arg) {
    /* The argument is a position in fail_cases, which parent and child share, so adding or
       reordering rows needs no change here. */
    fail_cases[atoi(arg)].call();
    return 0; /* the failure returned: the parent sees status 0 */
}

static void test_failures_exit_with_their_line(void) {
    /* "panic: " and 504 bytes make the 511 bytes that fit the buffer. */
    char xs[505];
    memset(xs, 'x', 504);
    xs[504] = 0;
    /* This must run before the loop, or the f_panic_long row would be compared with an empty
       string. The buffer holds the 13-byte prefix, 504 letters, the newline and the terminator. */
    snprintf(long_panic_line, sizeof long_panic_line, "zelk: panic: %s\n", xs);
    for (size_t i = 0; i < COUNT_OF(fail_cases); i++) {
        char mode[32];
        snprintf(mode, sizeof mode, "fail:%zu", i);
        ChildResult* r = run_self(mode, NULL);
        CHECK(r->exited);
        CHECK_I64(r->status, 1);
        CHECK_STR(r->err, fail_cases[i].err);
        /* The failure line belongs on standard error alone; nothing may reach standard output. */
        CHECK_STR(r->out, "");
    }
}

/* Every passing check returns without a word. */
static int mode_passing(const char* arg) {
    (void)arg;
    zelk_bounds_check(0, 1);
    zelk_bounds_check(9, 10);
    ListRecord* l = list_of_three();
    /* The check returns the list's length, kept here because the list is freed before the result
       is tested. */
    int64_t len = zelk_list_check(2, l);
    zelk_list_free(l);
    zelk_overflow_check(-128, -128, 127);
    zelk_overflow_check(127, -128, 127);
    /* The edges of the finite range: both zeros, the smallest subnormals, the smallest normal and
       the largest magnitudes. None may be taken for an overflow. */
    const double finite[] = {0.0, -0.0, 4.9e-324, -4.9e-324, DBL_MIN, DBL_MAX, -DBL_MAX};
    for (size_t i = 0; i < COUNT_OF(finite); i++) zelk_float_overflow_check(&finite[i]);
    zelk_float_overflow_check(NULL);
    zelk_assert(1, "never printed");
    /* Any nonzero condition passes, negative ones included, and the null message then does not
       matter. */
    zelk_assert(-5, NULL);
    /* A wrong length gives status 2, so the parent's test for status 0 covers the return value as
       well as the silence. */
    return len == 3 ? 0 : 2;
}

static void test_passing_checks_are_silent(void) {
    ChildResult* r = run_self("passing", NULL);
    CHECK(r->exited);
    CHECK_I64(r->status, 0);
    CHECK_STR(r->err, "");
}

static int mode_unbuffered(const char* arg) {
    (void)arg;
    fputs("abc", stdout);
    _exit(0); /* no flush: only unbuffered output gets out */
}

static void test_unbuffered_output(void) {
    /* An empty value must switch buffering off just as 1 does. The last run, without the variable,
       is the control: its text stays in the stdio buffer and is lost at _exit. */
    static const char* const empty[] = {"ZELK_UNBUFFERED=", NULL};
    CHECK_STR(run_self("unbuffered", empty)->out, "abc");
    static const char* const set[] = {"ZELK_UNBUFFERED=1", NULL};
    CHECK_STR(run_self("unbuffered", set)->out, "abc");
    CHECK_STR(run_self("unbuffered", NULL)->out, "");
}

/* Volatile makes the program load the address at run time, so the store in mode_crash is a real
   one. The value 16 comes back in the crash line as info0=0x10. */
static volatile uintptr_t crash_address = 16;

static int mode_crash(const char* arg) {
    (void)arg;
    *(volatile int*)crash_address = 1;
    return 0;
}

static void test_crash_line_then_death_by_signal(void) {
    ChildResult* r = run_self("crash", NULL);
    CHECK(!r->exited);
    /* When the child did not exit by itself, status holds the signal number. SIGSEGV is 11, the
       0xb in the crash line. */
    CHECK_I64(r->status, SIGSEGV);
    CHECK(strncmp(r->err, "[CRASH] code=0xb nparams=", 25) == 0);
    CHECK(strstr(r->err, " info0=0x10 ") != NULL);
    CHECK(strstr(r->err, "-protx rip=20 rdi=") != NULL);
    const char* nl = strchr(r->err, '\n');
    /* The first newline is also the last character, so the crash report is exactly one line. */
    CHECK(nl && nl[1] == 0);
}

static void test_abi_version(void) { CHECK_I64(zelk_runtime_abi_version(), 100); }

static const TestCase tests[] = {
    {"failures_exit_with_their_line", test_failures_exit_with_their_line},
    {"passing_checks_are_silent", test_passing_checks_are_silent},
    {"unbuffered_output", test_unbuffered_output},
    {"crash_line_then_death_by_signal", test_crash_line_then_death_by_signal},
    {"abi_version", test_abi_version},
};

/* These names are the strings passed to run_self; for "fail" the row number follows after a colon. */
static const ChildMode modes[] = {
    {"fail", mode_fail},
    {"passing", mode_passing},
    {"unbuffered", mode_unbuffered},
    {"crash", mode_crash},
};

int main(int argc, char** argv) {
    return run_harness(argc, argv, tests, COUNT_OF(tests), modes, COUNT_OF(modes));
}
