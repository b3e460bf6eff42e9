/* The checker behind check.h. */
#define _GNU_SOURCE 1
#include "check.h"

#include <errno.h>
#include <math.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

/* Checks that fail are counted and reported on standard error without stopping the test, so one
   test can report several. The harness compares the shared count before and after each test to
   tell ok from FAIL. Both ways to start a child pass through one fork, which sends the child's
   output into two pipes, reads them to their end and only then reaps the child. */
int check_failures;
static const char* current_test = "";

static void fail_at(const char* file, int line) {
    check_failures++;
    fprintf(stderr, "%s:%d: [%s] ", file, line, current_test);
}

void check_true(int ok, const char* what, const char* file, int line) {
    if (ok) return;
    fail_at(file, line);
    fprintf(stderr, "check failed: %s\n", what);
}

void check_i64(int64_t got, int64_t want, const char* what, const char* file, int line) {
    if (got == want) return;
    fail_at(file, line);
    fprintf(stderr, "%s is %lld, expected %lld\n", what, (long long)got, (long long)want);
}

void check_f64(double got, double want, const char* what, const char* file, int line) {
    /* NaN equals nothing, itself included, so a pair of NaNs needs its own test. */
    if (got == want || (isnan(got) && isnan(want))) return;
    fail_at(file, line);
    fprintf(stderr, "%s is %.17g, expected %.17g\n", what, got, want);
}

void check_str(const char* got, const char* want, const char* what, const char* file, int line) {
    /* Equal pointers, two nulls among them, match first; strcmp must never get a null. */
    if (got == want || (got && want && strcmp(got, want) == 0)) return;
    fail_at(file, line);
    fprintf(stderr, "%s is \"%s\", expected \"%s\"\n", what, got ? got : "(null)",
            want ? want : "(null)");
}

/* Reads both pipes to their end, keeping what fits. */
static void drain(int outFd, int errFd, ChildResult* r) {
    size_t have[2] = {0, 0};
    struct pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    char* bufs[2] = {r->out, r->err};
    int open = 2;
    while (open > 0) {
        /* Waiting on both pipes at once keeps a child that fills one of them from blocking while
           the other is read. */
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char chunk[4096];
            ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
            if (n <= 0) {
                close(fds[i].fd);
                /* poll skips negative descriptors, so a finished pipe no longer wakes the loop. */
                fds[i].fd = -1;
                open--;
                continue;
            }
            /* One byte stays free for the terminator: with 16380 bytes held, room is 3, so a
               10-byte chunk keeps 3. The rest is read but dropped, so the child can still finish
               writing. */
            size_t room = sizeof r->out - 1 - have[i];
            size_t take = (size_t)n < room ? (size_t)n : room;
            memcpy(bufs[i] + have[i], chunk, take);
            have[i] += take;
        }
    }
    r->out[have[0]] = 0;
    r->err[have[1]] = 0;
}

static ChildResult* spawn(void (*inChild)(void*), void* arg) {
    /* One static result serves every call, so the next child overwrites what an earlier pointer
       shows. */
    static ChildResult result;
    memset(&result, 0, sizeof result);
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) || pipe(errPipe)) abort();
    /* Text still buffered here would be copied into the child and flushed again into its pipes. */
    fflush(NULL);
    pid_t pid = fork();
    if (pid < 0) abort();
    if (pid == 0) {
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(errPipe[0]);
        close(outPipe[1]);
        close(errPipe[1]);
        inChild(arg);
        fflush(NULL);
        /* _exit skips the exit handlers inherited from the parent, hence the flush before it. */
        _exit(0);
    }
    /* While the parent held a write end, the pipe would never report its end and drain would not
       return. */
    close(outPipe[1]);
    close(errPipe[1]);
    drain(outPipe[0], errPipe[0], &result);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    result.exited = WIFEXITED(status);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status);
    return &result;
}

typedef struct ForkedCall {
    void (*fn)(void*);
    void* arg;
} ForkedCall;

static void call_forked(void* p) {
    ForkedCall* c = p;
    c->fn(c->arg);
}

ChildResult* run_child(void (*fn)(void*), void* arg) {
    ForkedCall c = {fn, arg};
    return spawn(call_forked, &c);
}

typedef struct SelfCall {
    const char* mode;
    const char* const* env;
} SelfCall;

static void exec_self(void* p) {
    SelfCall* c = p;
    /* putenv keeps the pointer itself; the change stays in the child. */
    for (const char* const* e = c->env; e && *e; e++) putenv((char*)*e);
    char* argv[] = {"harness", "--child", (char*)c->mode, NULL};
    execv("/proc/self/exe", argv);
    /* Reached only when execv fails. */
    _exit(127);
}

ChildResult* run_self(const char* mode, const char* const* env) {
    SelfCall c = {mode, env};
    return spawn(exec_self, &c);
}

static int run_mode(const char* mode, const ChildMode* modes, size_t count) {
    const char* colon = strchr(mode, ':');
    /* "wait:5" compares 4 characters and passes on "5"; the length test keeps "wait" from matching
       a longer name. */
    size_t len = colon ? (size_t)(colon - mode) : strlen(mode);
    for (size_t i = 0; i < count; i++)
        if (strlen(modes[i].name) == len && strncmp(modes[i].name, mode, len) == 0)
            return modes[i].run(colon ? colon + 1 : "");
    fprintf(stderr, "unknown child mode %s\n", mode);
    return 126;
}

static int selected(const char* name, int argc, char** argv) {
    if (argc < 2) return 1;
    for (int i = 1; i < argc; i++)
        if (strcmp(argv[i], name) == 0) return 1;
    return 0;
}

int run_harness(int argc, char** argv, const TestCase* tests, size_t count,
                const ChildMode* modes, size_t modeCount) {
    if (argc == 3 && strcmp(argv[1], "--child") == 0) return run_mode(argv[2], modes, modeCount);
    size_t ran = 0;
    for (size_t i = 0; i < count; i++) {
        if (!selected(tests[i].name, argc, argv)) continue;
        current_test = tests[i].name;
        int before = check_failures;
        tests[i].run();
        ran++;
        printf("%s %s\n", check_failures == before ? "ok  " : "FAIL", tests[i].name);
    }
    printf("%zu tests, %d failed checks\n", ran, check_failures);
    /* An exit status keeps only 8 bits, so a raw count of 256 would read as success. */
    return check_failures ? 1 : 0;
}
