/* Files and directories, standard input, environment, command line, leaving
 * the process, clocks and dates, mathematics, random numbers and JSON text. */
#define _GNU_SOURCE 1
#include <math.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "check.h"
#include "runtime_api.h"

/* Exercises the zelk_ runtime functions and compares what they return with fixed text, numbers or
   the C library's own answers. main gives run_harness two tables: tests, which run the checks, and
   modes, which run_self starts by name when a test needs its own standard input, environment,
   argument list or exit status. Such a mode prints its findings, and the test compares the
   captured output or status. The file tests share one scratch directory, so make_dir must come
   before path_in, and remove_dir closes each of those tests. */
static char dir[256];

static const char* path_in(const char* name) {
    /* Two buffers take turns, so a result stays intact through one more call and is overwritten by
       the second. Callers that need a path for longer copy it, as test_files does with f. */
    static char path[2][512];
    static int which;
    which ^= 1;
    snprintf(path[which], sizeof path[which], "%s/%s", dir, name);
    return path[which];
}

static void make_dir(void) {
    /* mkdtemp replaces the six X's in place, so dir then holds the real name. A TMPDIR long enough
       to cut them off makes mkdtemp fail, and the test aborts. */
    snprintf(dir, sizeof dir, "%s/zelk_rt_files_XXXXXX", getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
    if (!mkdtemp(dir)) abort();
}

static void remove_dir(void) {
    ListRecord* names = zelk_list_dir(dir);
    for (int64_t i = 0; i < names->len; i++) {
        const char* p = path_in((const char*)(uintptr_t)names->buf[i]);
        /* What remove refuses is tried as a directory. rmdir takes only empty ones and nothing
           here descends, so tests must leave subdirectories empty or the scratch directory stays
           behind. */
        if (remove(p) != 0) rmdir(p);
    }
    zelk_list_free(names);
    rmdir(dir);
}

/* qsort passes addresses of list elements; each element is a 64-bit word holding a string's
   address, hence the extra dereference. */
static int cmp_names(const void* a, const void* b) {
    return strcmp(*(const char* const*)a, *(const char* const*)b);
}

static void test_files(void) {
    make_dir();
    char f[512];
    snprintf(f, sizeof f, "%s", path_in("a.txt"));
    CHECK_I64(zelk_write_file(f, "hello"), 1);
    CHECK_I64(zelk_append_file(f, " world"), 1);
    CHECK_STR(zelk_read_file(f), "hello world");
    CHECK_I64(zelk_file_exists(f), 1);
    /* The directory exists, but only regular files count here. */
    CHECK_I64(zelk_file_exists(dir), 0);
    CHECK_I64(zelk_file_exists(path_in("missing")), 0);
    CHECK_STR(zelk_read_file(path_in("missing")), "");
    /* Missing parent directories are not created; the write reports 0. */
    CHECK_I64(zelk_write_file(path_in("no/such/dir"), "x"), 0);

    CHECK_STR(zelk_stat(path_in("missing")), "{\"size\":0,\"isFile\":0,\"isDir\":0}");
    char want[128];
    struct stat st;
    /* The modification time cannot be known beforehand, so it comes from stat itself. The size is
       5 bytes of "hello" plus 6 of " world", 11. */
    stat(f, &st);
    snprintf(want, sizeof want, "{\"size\":11,\"isFile\":1,\"isDir\":0,\"mtime\":%lld}", (long long)st.st_mtime);
    CHECK_STR(zelk_stat(f), want);
    CHECK(strstr(zelk_stat(dir), "\"isFile\":0,\"isDir\":1") != NULL);

    CHECK_I64(zelk_mkdir(path_in("sub")), 1);
    /* The same call now fails because the directory exists; the next one fails because its parent
       x does not. */
    CHECK_I64(zelk_mkdir(path_in("sub")), 0);
    CHECK_I64(zelk_mkdir(path_in("x/y")), 0);
    zelk_write_file(path_in(".hidden"), "");
    ListRecord* names = zelk_list_dir(dir);
    /* a.txt, sub and .hidden: names with a leading dot are listed, but "." and ".." are not. */
    CHECK_I64(names->len, 3);
    /* Directory order is unspecified, so the names are sorted first; in strcmp order '.' comes
       before the letters. */
    qsort(names->buf, (size_t)names->len, sizeof(int64_t), cmp_names);
    CHECK_STR((const char*)(uintptr_t)names->buf[0], ".hidden");
    CHECK_STR((const char*)(uintptr_t)names->buf[1], "a.txt");
    CHECK_STR((const char*)(uintptr_t)names->buf[2], "sub");
    zelk_list_free(names);
    /* A directory that cannot be read gives an empty list, not NULL, and the caller still frees
       it. */
    ListRecord* none = zelk_list_dir(path_in("missing"));
    CHECK_I64(none->len, 0);
    zelk_list_free(none);

    CHECK_I64(zelk_remove_file(f), 1);
    CHECK_I64(zelk_remove_file(f), 0);
    remove_dir();
}

static void test_lines(void) {
    make_dir();
    char f[512];
    snprintf(f, sizeof f, "%s", path_in("lines.txt"));
    /* Covers a CR LF ending, a bare LF, an empty line that must be kept and a last line without a
       terminator: four lines in all. */
    zelk_write_file(f, "a\r\nb\n\nlast");
    ListRecord* lines = zelk_read_lines(f);
    CHECK_I64(lines->len, 4);
    CHECK_STR(zelk_join(lines, "|"), "a|b||last");
    zelk_list_free(lines);

    char longLine[5000];
    /* Makes a line of 4999 characters, which is read back as pieces of 4095 and 904. */
    memset(longLine, 'x', sizeof longLine - 1);
    longLine[sizeof longLine - 1] = 0;
    zelk_write_file(f, longLine);
    lines = zelk_read_lines(f);
    CHECK_I64(lines->len, 2); /* 4095 bytes, then the rest */
    CHECK_I64(zelk_str_len((const char*)(uintptr_t)lines->buf[0]), 4095);
    zelk_list_free(lines);

    ListRecord* out = zelk_split("one,two", ",");
    CHECK_I64(zelk_write_lines(f, out), 1);
    /* Each item gets a newline, the last one included. */
    CHECK_STR(zelk_read_file(f), "one\ntwo\n");
    CHECK_I64(zelk_write_lines(path_in("no/dir"), out), 0);
    zelk_list_free(out);
    ListRecord* missing = zelk_read_lines(path_in("missing"));
    CHECK_I64(missing->len, 0);
    zelk_list_free(missing);
    remove_dir();
}

static int mode_read_line(const char* arg) {
    (void)arg;
    int fds[2];
    if (pipe(fds)) return 2;
    const char text[] = "first line\r\nsecond\n";
    if (write(fds[1], text, sizeof text - 1) < 0) return 2;
    /* With a write end still open, the third read would wait for more data instead of meeting the
       end of input. */
    close(fds[1]);
    dup2(fds[0], 0);
    printf("[%s]", zelk_read_line());
    printf("[%s]", zelk_read_line());
    int64_t start = zelk_clock_ns();
    printf("[%s]", zelk_read_line());
    printf(" %d", zelk_clock_ns() - start >= 40000000); /* the pause at the end of input */
    return 0;
}

static void test_read_line(void) { CHECK_STR(run_self("read_line", NULL)->out, "[first line][second][] 1"); }

static void test_environment(void) {
    CHECK(zelk_env_var("ZELK_TEST_SURELY_UNSET") == NULL);
    CHECK_I64(zelk_set_env("ZELK_TEST_VAR", "v1"), 1);
    CHECK_STR(zelk_env_var("ZELK_TEST_VAR"), "v1");
    /* A NULL value removes the variable, so the lookup below gives NULL as for one never set. */
    CHECK_I64(zelk_set_env("ZELK_TEST_VAR", NULL), 1);
    CHECK(zelk_env_var("ZELK_TEST_VAR") == NULL);
    CHECK_I64(zelk_sleep_ms(5), 0);
}

static int mode_args(const char* arg) {
    (void)arg;
    ListRecord* before = zelk_args();
    printf("%lld;", (long long)before->len);
    zelk_list_free(before);
    char* argv[] = {"prog", "one", NULL};
    zelk_init_args(2, argv);
    ListRecord* after = zelk_args();
    printf("%s", zelk_join(after, ","));
    /* The list must hold its own copy of "one"; sharing argv's address makes the child leave with
       status 2. */
    int copied = after->buf[1] != (int64_t)(uintptr_t)argv[1];
    zelk_list_free(after);
    return copied ? 0 : 2;
}

static void test_args(void) {
    ChildResult* r = run_self("args", NULL);
    CHECK_I64(r->status, 0);
    CHECK_STR(r->out, "0;prog,one");
}

static void say_bye(void) { fputs("at exit", stdout); }

static int mode_exit(const char* arg) {
    atexit(say_bye);
    /* zelk_abort ends with status 3 and skips the atexit handler, so nothing is printed;
       zelk_exit_prog runs the handler and passes its status on. */
    if (strcmp(arg, "abort") == 0) zelk_abort();
    zelk_exit_prog(7);
}

static void test_leaving(void) {
    ChildResult* r = run_self("exit:prog", NULL);
    CHECK_I64(r->status, 7);
    CHECK_STR(r->out, "at exit");
    r = run_self("exit:abort", NULL);
    CHECK_I64(r->status, 3);
    CHECK_STR(r->out, "");
}

static int mode_dates(const char* arg) {
    (void)arg;
    /* 86400 + 3661 seconds is one day, one hour, one minute and one second; a NULL format gives
       date and time. */
    printf("%s|%s|", zelk_format_date(0, "%Y/%m/%d"), zelk_format_date(86400 + 3661, NULL));
    /* An empty format reads year-month-day with dashes. 30 February rolls over to 1 March in the
       leap year 2024, so the comparison prints 1. */
    printf("%lld|%d|", (long long)zelk_parse_date("1970-01-02", "%Y-%m-%d"),
           zelk_parse_date("2024-02-30", "") == zelk_parse_date("2024-03-01", ""));
    /* Slashes do not fit the default format, and NULL is no date; both give 0. */
    printf("%lld|%lld", (long long)zelk_parse_date("2024/01/01", ""), (long long)zelk_parse_date(NULL, ""));
    return 0;
}

static void test_clocks_and_dates(void) {
    int64_t now = zelk_now();
    CHECK(llabs(now - (int64_t)time(NULL)) <= 2);
    /* zelk_now_ms counts from a start 11644473600000 ms earlier than zelk_now. The 5000 ms margin
       covers the fraction of a second now lacks and the time between calls. */
    CHECK(llabs(zelk_now_ms() - (now * 1000 + 11644473600000ll)) < 5000);
    int64_t us = zelk_now_us(), ns = zelk_clock_ns();
    CHECK(zelk_now_us() >= us);
    CHECK(zelk_clock_ns() > ns);
    /* Fixes the child's time zone, so the expected text does not depend on the host's. */
    static const char* const utc[] = {"TZ=UTC", NULL};
    CHECK_STR(run_self("dates", utc)->out, "1970/01/01|1970-01-02 01:01:01|86400|1|0|0");
}

static void test_mathematics(void) {
    CHECK_F64(zelk_sqrt(2.0), sqrt(2.0));
    CHECK_F64(zelk_sin(0.0), 0.0);
    CHECK_F64(zelk_cos(0.0), 1.0);
    CHECK_F64(zelk_atan2(1.0, 1.0), atan2(1.0, 1.0));
    CHECK_F64(zelk_pow(2.0, 10.0), 1024.0);
    CHECK_F64(zelk_fmod(7.5, 2.0), 1.5);
    CHECK_F64(zelk_floor(-1.5), -2.0);
    CHECK_F64(zelk_ceil(-1.5), -1.0);
    CHECK_F64(zelk_trunc(-1.5), -1.0);
    /* Halves round away from zero; rounding to even would give 2. */
    CHECK_F64(zelk_round(2.5), 3.0);
    CHECK_F64(zelk_log2(8.0), 3.0);
    CHECK_F64(zelk_exp2(3.0), 8.0);
    CHECK_F64(zelk_exp(0.0), 1.0);
    CHECK_F64(zelk_log(1.0), 0.0);
    CHECK_F64(zelk_tan(0.0), 0.0);
    CHECK_F64(zelk_asin(1.0), asin(1.0));
    CHECK_F64(zelk_acos(1.0), 0.0);
    CHECK_F64(zelk_atan(0.0), 0.0);
    /* Negative zero keeps its sign, unlike with fabs. */
    CHECK(signbit(zelk_abs_f64(-0.0)));
    CHECK_F64(zelk_abs_f64(-3.0), 3.0);
    CHECK(isnan(zelk_abs_f64(NAN)));
    /* INT64_MIN has no positive counterpart in 64 bits, so it comes back unchanged. */
    CHECK_I64(zelk_abs_i64(INT64_MIN), INT64_MIN);
    CHECK_I64(zelk_abs_i64(-5), 5);
    CHECK_I64(zelk_min_i64(-2, 3), -2);
    CHECK_I64(zelk_max_i64(-2, 3), 3);
    CHECK_F64(zelk_pi(), 3.141592653589793);
    CHECK_F64(zelk_e(), 2.718281828459045);
}

static int mode_random(const char* arg) {
    (void)arg;
    /* 17 significant digits let atof recover the exact double, so two different draws never print
       alike. */
    printf("%.17g", zelk_random());
    return 0;
}

static void test_random(void) {
    int seen[7] = {0};
    int inRange = 1;
    for (int i = 0; i < 2000; i++) {
        double u = zelk_random();
        /* The upper end 1.0 is excluded here, while zelk_random_int includes both its bounds. */
        inRange &= u >= 0.0 && u < 1.0;
        int64_t r = zelk_random_int(1, 6);
        inRange &= r >= 1 && r <= 6;
        if (r >= 1 && r <= 6) seen[r] = 1;
    }
    CHECK(inRange);
    CHECK(seen[1] && seen[2] && seen[3] && seen[4] && seen[5] && seen[6]);
    CHECK_I64(zelk_random_int(5, 5), 5);
    /* With the bounds reversed, the first argument is returned. */
    CHECK_I64(zelk_random_int(9, 2), 9);
    /* Ranges wider than INT64_MAX: the span is computed without overflow. */
    static const int64_t wide[][2] = {
        {INT64_MIN, INT64_MAX}, {INT64_MIN, 0}, {-1, INT64_MAX}, {INT64_MIN, INT64_MIN + 1}};
    for (size_t i = 0; i < COUNT_OF(wide); i++) {
        bool within = true, varied = false;
        int64_t first = zelk_random_int(wide[i][0], wide[i][1]);
        for (int k = 0; k < 200; k++) {
            int64_t r = zelk_random_int(wide[i][0], wide[i][1]);
            within &= r >= wide[i][0] && r <= wide[i][1];
            /* Even the two-value range at the bottom of the table almost surely differs from first
               at least once in 200 draws. */
            varied |= r != first;
        }
        CHECK(within);
        CHECK(varied);
    }
    double first = atof(run_self("random", NULL)->out);
    CHECK(first != atof(run_self("random", NULL)->out)); /* seeded from the clock */
}

static void test_json_text(void) {
    const char* doc = "{\"name\": \"pear\", \"age\": 42}";
    static const struct {
        const char *key, *want;
    } gets[] = {
        {"name", "pear"}, {"age", "42"}, {"missing", ""}, {"", "{\"name\": \"pear\", \"age\": 42}"},
    };
    for (size_t i = 0; i < COUNT_OF(gets); i++) CHECK_STR(zelk_json_get(doc, gets[i].key), gets[i].want);
    /* A nested object is not returned whole: the result is its opening brace alone. */
    CHECK_STR(zelk_json_get("{\"a\":\"x\",\"b\":{\"c\":1}}", "b"), "{");
    CHECK_STR(zelk_json_get("{\"a\": ,}", "a"), "");
    CHECK_STR(zelk_json_get(NULL, NULL), "");
    CHECK_STR(zelk_json_set(NULL, "a", "1"), "{\"a\":1}");
    CHECK_STR(zelk_json_set("{\"a\":1}", "b", "2"), "{\"a\":1,\"b\":2}");
    /* Setting a key appends a pair even when the key is present, so "a" appears twice. The
       trailing braces and white space are dropped first, and a NULL value becomes an empty string. */
    CHECK_STR(zelk_json_set("{\"a\":1} \n}", "a", NULL), "{\"a\":1,\"a\":\"\"}");
    /* The value is inserted as raw JSON text, so the caller supplies the quotes; an empty object
       gets no comma. */
    CHECK_STR(zelk_json_set("{}", "k", "\"v\""), "{\"k\":\"v\"}");
}

static const TestCase tests[] = {
    {"files", test_files},
    {"lines", test_lines},
    {"read_line", test_read_line},
    {"environment", test_environment},
    {"args", test_args},
    {"leaving", test_leaving},
    {"clocks_and_dates", test_clocks_and_dates},
    {"mathematics", test_mathematics},
    {"random", test_random},
    {"json_text", test_json_text},
};

/* run_self finds a mode by these names; text after a colon, as in "exit:abort", reaches the mode
   as arg. */
static const ChildMode modes[] = {
    {"read_line", mode_read_line},
    {"args", mode_args},
    {"exit", mode_exit},
    {"dates", mode_dates},
    {"random", mode_random},
};

int main(int argc, char** argv) {
    return run_harness(argc, argv, tests, COUNT_OF(tests), modes, COUNT_OF(modes));
}
