/* Strings: queries, parsing, new strings (slicing, case, trimming, padding,
 * replacement, formatting, conversions), splitting and joining, the
 * assembler escape and the print family, as tables of cases. */
#define _GNU_SOURCE 1
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "check.h"
#include "runtime_api.h"

/* One signature for all the two-string queries lets a single table hold them, whether they return
   a truth value, an order or a position. */
typedef ZELK_API int64_t (*QueryFn)(const char*, const char*);

static void test_queries(void) {
    /* Null handling differs by function: eq and cmp treat null as the empty string, while index_of
       returns -1 and starts and ends return 0. An empty needle also splits the two searches:
       index_of finds it at 0, last_index_of gives -1. Matches may overlap for last_index_of, so
       "aa" in "aaa" is found at 1. */
    static const struct {
        QueryFn fn;
        const char* name;
        const char* a;
        const char* b;
        int64_t want;
    } cases[] = {
        {zelk_str_eq, "eq", NULL, "", 1},
        {zelk_str_eq, "eq", "abc", "abc", 1},
        {zelk_str_eq, "eq", "abc", "abd", 0},
        {zelk_str_cmp, "cmp", "a", "b", -1},
        {zelk_str_cmp, "cmp", "b", "a", 1},
        {zelk_str_cmp, "cmp", "same", "same", 0},
        {zelk_str_cmp, "cmp", NULL, "", 0},
        {zelk_str_cmp, "cmp", NULL, "x", -1},
        {zelk_str_index_of, "index_of", "abcabc", "c", 2},
        {zelk_str_index_of, "index_of", "abcabc", "", 0},
        {zelk_str_index_of, "index_of", "abcabc", "x", -1},
        {zelk_str_index_of, "index_of", NULL, "a", -1},
        {zelk_str_index_of, "index_of", "a", NULL, -1},
        {zelk_str_last_index_of, "last_index_of", "abcabc", "c", 5},
        {zelk_str_last_index_of, "last_index_of", "abcabc", "", -1},
        {zelk_str_last_index_of, "last_index_of", "ab", "abc", -1},
        {zelk_str_last_index_of, "last_index_of", "aaa", "aa", 1},
        {zelk_str_contains, "contains", "hello", "ell", 1},
        {zelk_str_contains, "contains", "hello", "", 1},
        {zelk_str_contains, "contains", "hello", "xyz", 0},
        {zelk_str_starts, "starts", "hello", "he", 1},
        {zelk_str_starts, "starts", "hello", "lo", 0},
        {zelk_str_starts, "starts", NULL, "", 0},
        {zelk_str_ends, "ends", "hello", "lo", 1},
        {zelk_str_ends, "ends", "lo", "hello", 0},
        {zelk_str_ends, "ends", "hello", NULL, 0},
    };
    for (size_t i = 0; i < COUNT_OF(cases); i++) {
        int64_t got = cases[i].fn(cases[i].a, cases[i].b);
        /* The check below is shared by all rows, so a failing row first prints its number and
           arguments. Null is spelled out because passing it to %s is undefined. */
        if (got != cases[i].want)
            fprintf(stderr, "case %zu: %s(%s, %s)\n", i, cases[i].name, cases[i].a ? cases[i].a : "null",
                    cases[i].b ? cases[i].b : "null");
        CHECK_I64(got, cases[i].want);
    }
    /* Length counts bytes, not characters: é takes two bytes in UTF-8, which makes 6. */
    CHECK_I64(zelk_str_len("héllo"), 6);
    CHECK_I64(zelk_str_len(NULL), 0);
    /* Bytes are read as unsigned, so 0xE9 comes back as 233 and not as -23 where char is signed. */
    CHECK_I64(zelk_str_char_index("\xE9z", 0), 0xE9);
    /* An index at the terminator or below zero gives 0 instead of reading outside the string. */
    CHECK_I64(zelk_str_char_index("ab", 2), 0);
    CHECK_I64(zelk_str_char_index("ab", -1), 0);
    CHECK_I64(zelk_str_ord_at("ab", 1), 'b');
    CHECK_I64(zelk_str_ord("A"), 65);
    CHECK_I64(zelk_str_ord(""), 0);
}

static void test_parsing(void) {
    /* The two results are independent. parse_int skips leading blanks and takes the longest run of
       digits after an optional sign, so "3.5x" gives 3; is_numeric judges the whole text and
       rejects it for the x. "1e3" is numeric yet parses as 1, because the integer parser stops at
       the e. Overflow wraps modulo 2^64: 18446744073709551617 is 2^64 + 1 and gives 1. */
    static const struct {
        const char* text;
        int64_t value;
        int64_t numeric;
    } cases[] = {
        {"  -42xyz", -42, 0}, {"+7", 7, 1},         {"abc", 0, 0},     {"- 5", 0, 0},
        {" 3.5 ", 3, 1},      {"3.5x", 3, 0},       {"", 0, 0},        {"\t12\t", 12, 1},
        {"1e3", 1, 1},        {"9223372036854775807", INT64_MAX, 1}, {"18446744073709551617", 1, 1},
    };
    for (size_t i = 0; i < COUNT_OF(cases); i++) {
        CHECK_I64(zelk_parse_int(cases[i].text), cases[i].value);
        CHECK_I64(zelk_is_numeric(cases[i].text), cases[i].numeric);
    }
    CHECK_I64(zelk_parse_int(NULL), 0);
    CHECK_I64(zelk_is_numeric(NULL), 0);
    /* Unlike parse_int, the float parser does read the exponent: 2.5 times 10 is 25. */
    CHECK_F64(zelk_parse_f64("2.5e1"), 25.0);
    CHECK_F64(zelk_parse_f64(NULL), 0.0);
}

static void test_sub_and_char_at(void) {
    /* Out-of-range arguments are clamped. A start of -2 becomes 0 and keeps the full length of 2,
       giving "he"; a length of 10 from 3 stops at the end, giving "lo"; a negative length means up
       to the end; a start past the end gives "". */
    static const struct {
        const char* s;
        int64_t start, len;
        const char* want;
    } cases[] = {
        {"hello", 3, 10, "lo"}, {"hello", -2, 2, "he"}, {"hello", 9, 3, ""},
        {"hello", 1, -1, "ello"}, {"hello", 0, 0, ""}, {NULL, 0, 5, ""},
    };
    for (size_t i = 0; i < COUNT_OF(cases); i++)
        CHECK_STR(zelk_str_sub(cases[i].s, cases[i].start, cases[i].len), cases[i].want);
    CHECK_STR(zelk_str_char_at("abc", 1), "b");
    /* Index 3 equals the length, and the answer is an empty string rather than NULL. */
    CHECK_STR(zelk_str_char_at("abc", 3), "");
    /* Only the low byte counts: 0x141 & 0xFF is 0x41, 'A'. */
    CHECK_STR(zelk_str_chr(0x141), "A");
    CHECK_STR(zelk_str_from_char('z'), "z");
}

typedef ZELK_API char* (*Unary)(const char*);

static void test_case_and_trim(void) {
    /* Trimming strips blanks, tabs and line breaks at both ends but keeps inner ones, as in "mid
       dle". The two JSON entries map string to string, so they fit the same table; parse hands
       back equal text, and a null input to stringify gives "". */
    static const struct {
        Unary fn;
        const char* in;
        const char* want;
    } cases[] = {
        {zelk_str_up, "Hello, World", "HELLO, WORLD"},
        {zelk_str_down, "Hello, World", "hello, world"},
        {zelk_str_up, NULL, ""},
        {zelk_str_trim, " \t\r\nmid dle \n", "mid dle"},
        {zelk_str_trim, " \t\n\r ", ""},
        {zelk_str_trim, "x", "x"},
        {zelk_json_parse, "{\"a\":1}", "{\"a\":1}"},
        {zelk_json_stringify, NULL, ""},
    };
    for (size_t i = 0; i < COUNT_OF(cases); i++) CHECK_STR(cases[i].fn(cases[i].in), cases[i].want);
}

static void test_padding(void) {
    static const struct {
        int left;
        const char* s;
        /* The total width wanted, not the number of characters to add: "7" with 3 gains two. A
           string already that long, or a negative width, comes back unchanged. */
        int64_t n;
        /* Only the first character is used, so "*-" pads with '*' alone; null or empty falls back
           to a space. */
        const char* fill;
        const char* want;
    } cases[] = {
        {1, "7", 3, "0", "007"}, {1, "7", 3, NULL, "  7"}, {1, "1234", 3, "0", "1234"},
        {0, "ab", 5, "*-", "ab***"}, {0, "ab", 5, "", "ab   "}, {0, "ab", -1, "x", "ab"},
    };
    for (size_t i = 0; i < COUNT_OF(cases); i++) {
        char* got = cases[i].left ? zelk_str_pad_left(cases[i].s, cases[i].n, cases[i].fill)
                                  : zelk_str_pad_right(cases[i].s, cases[i].n, cases[i].fill);
        CHECK_STR(got, cases[i].want);
    }
}

static void test_replace_and_format(void) {
    /* The scan runs left to right and resumes after each match, so "aaa" with "aa" to "b" gives
       "ba". An empty search string changes nothing, and a null replacement deletes the match. */
    static const struct {
        const char *s, *from, *to, *want;
    } replaces[] = {
        {"aaa", "aa", "b", "ba"}, {"a.b.c", ".", "::", "a::b::c"}, {"abc", "", "x", "abc"},
        {"abc", "b", NULL, "ac"}, {"abc", "z", "y", "abc"},
    };
    for (size_t i = 0; i < COUNT_OF(replaces); i++)
        CHECK_STR(zelk_str_replace(replaces[i].s, replaces[i].from, replaces[i].to), replaces[i].want);
    /* Each %s receives the same argument. There is no %% escape: in "%%s" the first percent sign
       is copied as it is and the following %s is replaced, giving "%y". A percent sign without an
       s after it stays. */
    static const struct {
        const char *fmt, *arg, *want;
    } formats[] = {
        {"%s-%s", "x", "x-x"}, {"100%", "x", "100%"}, {"%%s", "y", "%y"}, {"%", "y", "%"},
        {"<%s>", NULL, "<>"}, {NULL, "x", ""},
    };
    for (size_t i = 0; i < COUNT_OF(formats); i++)
        CHECK_STR(zelk_str_format(formats[i].fmt, formats[i].arg), formats[i].want);
    CHECK_STR(zelk_str_format_int("n=%s", -12), "n=-12");
    CHECK_STR(zelk_str_format_float("f=%s", 0.5), "f=0.5");
    CHECK_STR(zelk_str_concat("ab", NULL), "ab");
    CHECK_STR(zelk_str_concat("ab", "cd"), "abcd");
    /* A chain's buffer grows past its first capacity and keeps every byte. */
    void* buf = zelk_strbuf_add(NULL, "ab");
    /* A null piece adds nothing. Each call returns the buffer to continue with, so the result must
       replace the old pointer. */
    buf = zelk_strbuf_add(buf, NULL);
    for (int i = 0; i < 40; i++) buf = zelk_strbuf_add(buf, "0123456789");
    char* chain = zelk_strbuf_end(buf);
    /* The length is 2 + 40 * 10 = 402, so the last piece starts at 392. Checking both ends shows
       that growth lost neither the early bytes nor the late ones. */
    CHECK(strlen(chain) == 402 && strncmp(chain, "ab0123", 6) == 0 && strcmp(chain + 392, "0123456789") == 0);
    CHECK_STR(zelk_strbuf_end(NULL), "");
}

static void test_conversions(void) {
    /* The magnitude of INT64_MIN does not fit in int64_t, so a conversion that simply negated the
       value would overflow. */
    CHECK_STR(zelk_str_from_int(INT64_MIN), "-9223372036854775808");
    CHECK_STR(zelk_str_from_uint(UINT64_MAX), "18446744073709551615");
    CHECK_STR(zelk_str_from_float(1e21), "1e+21");
    CHECK_STR(zelk_str_from_float(3.25), "3.25");
    /* Any nonzero value counts as true, not just 1. */
    CHECK_STR(zelk_str_from_bool(2), "true");
    CHECK_STR(zelk_str_from_bool(0), "false");
}

/* Integers of several words, least significant first. */
static void test_wide_conversions(void) {
    /* The value is words[0] + words[1] * 2^64, so {0, 1} is 18446744073709551616. With is_signed
       the top bit of the highest word is the sign: two words of all ones read as -1, or as 2^128 -
       1 without it. The rows for 10^30 and 10^27 + 1 have long runs of zeros that must not be
       dropped from the digits, and a count of 0 gives "0". */
    static const struct {
        uint64_t words[2];
        int64_t count, is_signed;
        const char* want;
    } cases[] = {
        {{0, 0}, 2, 1, "0"},
        {{5, 0}, 1, 0, "5"},
        {{UINT64_MAX, UINT64_MAX}, 2, 1, "-1"},
        {{UINT64_MAX, UINT64_MAX}, 2, 0, "340282366920938463463374607431768211455"},
        {{0, 1}, 2, 1, "18446744073709551616"},
        {{0, 0x8000000000000000u}, 2, 1, "-170141183460469231731687303715884105728"},
        {{0x4674edea40000000u, 0xc9f2c9cd0u}, 2, 1, "1000000000000000000000000000000"},
        {{0x9fd0803ce8000001u, 0x33b2e3cu}, 2, 0, "1000000000000000000000000001"},
        {{0, 0}, 0, 1, "0"},
    };
    for (size_t i = 0; i < COUNT_OF(cases); i++)
        CHECK_STR(zelk_str_from_wide(cases[i].words, cases[i].count, cases[i].is_signed), cases[i].want);
}

/* Pieces joined with '|' for comparison. */
static void check_split(const char* s, const char* sep, int64_t count, const char* joined) {
    ListRecord* parts = zelk_split(s, sep);
    /* The joined text alone cannot tell one empty piece from no pieces, as both give "". Splitting
       "" at "," yields 1 piece, splitting NULL yields 0. */
    CHECK_I64(parts->len, count);
    CHECK_STR(zelk_join(parts, "|"), joined);
    zelk_list_free(parts);
}

static void test_split_and_join(void) {
    /* A separator at the end leaves a final empty piece, so two commas make three pieces. */
    check_split("a,b,", ",", 3, "a|b|");
    /* An empty separator cuts the text into single characters. */
    check_split("abc", "", 3, "a|b|c");
    check_split("", ",", 1, "");
    check_split("a--b--c", "--", 3, "a|b|c");
    check_split("none", ";", 1, "none");
    check_split(NULL, ",", 0, "");
    check_split("", "", 0, "");
    ListRecord* empty = zelk_list_new();
    CHECK_STR(zelk_join(empty, ", "), "");
    /* List items are 64-bit integers, so a string goes in as its pointer value; the 0 added next
       joins as an empty string. */
    zelk_list_add_i(empty, (int64_t)(uintptr_t)"x");
    zelk_list_add_i(empty, 0);
    CHECK_STR(zelk_join(empty, NULL), "x");
    zelk_list_free(empty);
}

static void test_gas_str(void) {
    static const struct {
        const char *in, *want;
    } cases[] = {
        {"\\q", "q"},          {"\\", "\\\\"},      {"a\tb\nc\rd\"e", "a\\tb\\nc\\rd\\\"e"},
        {"\\n\\t", "\\n\\t"},  {"\\\\", "\\\\"},    {"\\\n", "\\n"},
        {"\\\"", "\\\""},      {"plain", "plain"},  {"", ""},
    };
    for (size_t i = 0; i < COUNT_OF(cases); i++) {
        char* got = zelk_gas_str(cases[i].in);
        CHECK_STR(got, cases[i].want);
        /* This result belongs to the caller and is released with the C library's free, unlike the
           strings made in the other tests here. */
        free(got);
    }
}

/* Runs in a child process, so that its standard output can be captured and compared as one string. */
static void print_all(void* arg) {
    (void)arg;
    zelk_print_int(-42);
    zelk_print_char(' ');
    zelk_print_uint(UINT64_MAX);
    /* Only the low byte is printed: 32 + 256 still comes out as a space. */
    zelk_print_char(' ' + 256);
    zelk_print_float(2.5);
    zelk_print_string(" ");
    zelk_print_bool(7);
    zelk_print_bool(0);
    /* Printing null shows "(null)", whereas the string-building functions above treat it as empty. */
    zelk_print_string(NULL);
}

static void test_print(void) {
    ChildResult* r = run_child(print_all, NULL);
    CHECK_STR(r->out, "-42 18446744073709551615 2.5 truefalse(null)");
}

/* The child's standard output is /dev/full (arg: the status it ends with)
 * or, for a null arg, a pipe without reader with SIGPIPE ignored. */
static void print_lost(void* arg) {
    int fd[2] = {-1, -1};
    /* The argument does two jobs: being non-null selects the full device, and the int it points to
       is the exit status. */
    if (arg) {
        fd[1] = open("/dev/full", O_WRONLY);
    } else if (pipe(fd) == 0) {
        /* With its read end closed, the pipe refuses writes. Ignoring SIGPIPE turns that into an
           EPIPE error; by default the signal would kill the child before it could exit. */
        close(fd[0]);
        signal(SIGPIPE, SIG_IGN);
    }
    /* Descriptor 1 must be replaced before the first print, so that all the output meets the
       failing target. */
    dup2(fd[1], 1);
    close(fd[1]);
    zelk_print_string("lost");
    zelk_print_int(7);
    zelk_print_char('\n');
    /* exit, unlike _exit, runs the atexit handlers and flushes stdio, so output held back until
       now still meets the failing target. */
    exit(arg ? *(const int*)arg : 0);
}

static void test_print_lost(void) {
    static const int statuses[] = {0, 4};
    /* Lost output turns a successful status of 0 into 1, but a status of 4 stays 4. Either way the
       message appears once, although three prints were lost. */
    static const int want[] = {1, 4}; /* a run that failed keeps its status */
    for (size_t i = 0; i < COUNT_OF(statuses); i++) {
        ChildResult* r = run_child(print_lost, (void*)&statuses[i]);
        CHECK_I64(r->exited, 1);
        CHECK_I64(r->status, want[i]);
        CHECK_STR(r->err, "zelk: falha ao escrever na saída padrão\n");
    }
    ChildResult* r = run_child(print_lost, NULL);
    CHECK_I64(r->exited, 1);
    /* A reader that has gone away is not treated as a failure: the status stays 0 and nothing is
       written to standard error. */
    CHECK_I64(r->status, 0);
    CHECK_STR(r->err, "");
}

static const TestCase tests[] = {
    {"queries", test_queries},
    {"parsing", test_parsing},
    {"sub_and_char_at", test_sub_and_char_at},
    {"case_and_trim", test_case_and_trim},
    {"padding", test_padding},
    {"replace_and_format", test_replace_and_format},
    {"conversions", test_conversions},
    {"wide_conversions", test_wide_conversions},
    {"split_and_join", test_split_and_join},
    {"gas_str", test_gas_str},
    {"print", test_print},
    {"print_lost", test_print_lost},
};

/* The last two arguments are the table of child modes and its length. There is none here, because
   the print tests hand their child a function through run_child instead of naming a mode. */
int main(int argc, char** argv) { return run_harness(argc, argv, tests, COUNT_OF(tests), NULL, 0); }
