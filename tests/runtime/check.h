/* Small checker for the runtime's C harnesses: value checks that report
 * file and line, named test tables, and child processes (a forked function
 * or this program re-run in a named mode with extra environment) whose exit
 * status and output are captured. */
#ifndef ZELK_TEST_CHECK_H
#define ZELK_TEST_CHECK_H

#include <stddef.h>
#include <stdint.h>

typedef struct TestCase {
    const char* name;
    void (*run)(void);
} TestCase;

/* A mode is run as "NAME" or "NAME:ARG"; its result is the exit status. */
typedef struct ChildMode {
    const char* name;
    int (*run)(const char* arg);
} ChildMode;

typedef struct ChildResult {
    int exited;   /* 1 when the child exited normally */
    int status;   /* exit status, or the signal that ended it */
    char out[16384];
    char err[16384];
} ChildResult;

extern int check_failures;

void check_true(int ok, const char* what, const char* file, int line);
void check_i64(int64_t got, int64_t want, const char* what, const char* file, int line);
void check_f64(double got, double want, const char* what, const char* file, int line);
void check_str(const char* got, const char* want, const char* what, const char* file, int line);

#define CHECK(cond) check_true((cond) != 0, #cond, __FILE__, __LINE__)
#define CHECK_I64(got, want) check_i64((int64_t)(got), (int64_t)(want), #got, __FILE__, __LINE__)
#define CHECK_F64(got, want) check_f64((got), (want), #got, __FILE__, __LINE__)
#define CHECK_STR(got, want) check_str((got), (want), #got, __FILE__, __LINE__)

/* Runs fn(arg) in a forked child; the child exits 0 when fn returns. */
ChildResult* run_child(void (*fn)(void*), void* arg);
/* Re-runs this program in child mode `mode` with `env` ("NAME=value"
 * entries, null-terminated) added to the environment. */
ChildResult* run_self(const char* mode, const char* const* env);

/* main of a harness: runs the child mode named by "--child NAME", else every
 * test (or those named on the command line); exit status 1 on any failure. */
int run_harness(int argc, char** argv, const TestCase* tests, size_t count,
                const ChildMode* modes, size_t modeCount);

#define COUNT_OF(a) (sizeof(a) / sizeof((a)[0]))

#endif
