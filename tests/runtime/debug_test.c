/* The debug agent with threads: program threads call the hooks as generated
 * code does, while a client thread of the same process drives the agent over
 * its socket. Each case runs in a child process, since the agent connects
 * once per process. Also built under ThreadSanitizer. */
#define _GNU_SOURCE 1
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "check.h"
#include "runtime_api.h"

/* One function "work" with one local "a" at frame offset 8. */
typedef struct {
    const char* name;
    const char* type;
    int64_t offset;
    uint64_t flags;
} Local;
static const Local localA = {"a", "int", 8, 0};
static const Local* const locals[] = {&localA};
static const uint64_t traps[] = {5, 7};
static const struct {
    const char* name;
    const char* file;
    uint64_t reserved, localCount;
    const Local* const* locals;
    uint64_t trapCount;
    const uint64_t* traps;
} fnWork = {"work", "t.zelk", 0, 1, locals, 2, traps};
static const void* const functions[] = {&fnWork};
uint64_t zelk_dbg_meta[6] = {1, (uint64_t)(uintptr_t)functions, 0, 0, 0, 0};

enum { WORKERS = 4 };
static atomic_int running = 1;
static atomic_int workerTids[WORKERS];

static void* worker(void* arg) {
    int index = (int)(intptr_t)arg;
    int64_t frame[4] = {0, 0, 0, 100 + index}; /* "a" lies 8 below the frame */
    atomic_store(&workerTids[index], (int)gettid());
    zelk_dbg_enter_frame(0, &frame[4]);
    for (long i = 0; atomic_load(&running); i++) {
        zelk_dbg_trap(5);
        /* The first two workers reach the breakpoint once. */
        if (i == 2000 && index < 2) zelk_dbg_trap(7);
    }
    zelk_dbg_leave();
    return NULL;
}

/* The program's first thread: the handshake, then the workers. */
static void* program(void* arg) {
    (void)arg;
    int64_t frame[2] = {0, 7};
    zelk_dbg_enter_frame(0, &frame[2]);
    zelk_dbg_trap(5);
    pthread_t t[WORKERS];
    for (int i = 0; i < WORKERS; i++) pthread_create(&t[i], NULL, worker, (void*)(intptr_t)i);
    for (int i = 0; i < WORKERS; i++) pthread_join(t[i], NULL);
    zelk_dbg_leave();
    return NULL;
}

typedef struct {
    FILE* in;
    int fd;
} Client;

static char* next_line(Client* c, char* buf, size_t size) {
    if (!fgets(buf, (int)size, c->in)) return strcpy(buf, "<none>");
    buf[strcspn(buf, "\n")] = '\0';
    return buf;
}

static void say(Client* c, const char* line) {
    char text[256];
    int n = snprintf(text, sizeof text, "%s\n", line);
    CHECK(send(c->fd, text, (size_t)n, MSG_NOSIGNAL) == n);
}

/* Reads a "paused" report with its frames; the stopped thread's id. */
static int read_stop(Client* c, char* frameHex) {
    char line[512];
    int tid = 0, depth = 0;
    next_line(c, line, sizeof line);
    CHECK(sscanf(line, "paused %d %d", &tid, &depth) == 2);
    for (int i = 0; i < depth; i++) {
        next_line(c, line, sizeof line);
        CHECK(strstr(line, "frame 0 ") == line);
        if (frameHex) sscanf(line, "frame %*s %*s %63s", frameHex);
    }
    return tid;
}

static int mode_threads(const char* arg) {
    (void)arg;
    char dir[] = "/tmp/zelk_dbg_rt_XXXXXX";
    CHECK(mkdtemp(dir) != NULL);
    struct sockaddr_un addr = {0};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s/s", dir);
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    CHECK(bind(listener, (struct sockaddr*)&addr, sizeof addr) == 0);
    CHECK(listen(listener, 1) == 0);
    setenv("ZELK_DBG_PIPE", addr.sun_path, 1);
    pthread_t prog;
    pthread_create(&prog, NULL, program, NULL);
    Client c;
    c.fd = accept(listener, NULL, NULL);
    c.in = fdopen(dup(c.fd), "r");
    char line[512], frame[64] = "", request[128];
    CHECK_STR(next_line(&c, line, sizeof line), "ready");
    while (strcmp(next_line(&c, line, sizeof line), "metaend") != 0 && strcmp(line, "<none>") != 0) {
    }
    say(&c, "bpx 0 7 1");
    CHECK_STR(next_line(&c, line, sizeof line), "ok");
    say(&c, "continue");

    /* The first worker at the breakpoint serves commands while the others
     * run on through their traps; the second one, whether it stops
     * meanwhile or later, reports its own stop when the first goes on, and
     * serves the line that removes the breakpoint. */
    int first = read_stop(&c, frame);
    snprintf(request, sizeof request, "read 0 %s a", frame);
    say(&c, request);
    next_line(&c, line, sizeof line);
    CHECK(strcmp(line, "rvar 64") == 0 || strcmp(line, "rvar 65") == 0);
    usleep(50000);
    int other = atomic_load(&workerTids[0]) == first ? atomic_load(&workerTids[1]) : atomic_load(&workerTids[0]);
    snprintf(request, sizeof request, "continue %d", other); /* only the serving thread goes on */
    say(&c, request);
    say(&c, "bpx 0 7 0");
    CHECK_I64(read_stop(&c, NULL), other);
    CHECK_STR(next_line(&c, line, sizeof line), "ok");
    say(&c, "continue");

    /* A pause while every thread runs. */
    usleep(20000);
    say(&c, "pause 0");
    CHECK(read_stop(&c, NULL) > 0);
    say(&c, "threads");
    CHECK_STR(next_line(&c, line, sizeof line), "threads 1");
    CHECK(strstr(next_line(&c, line, sizeof line), " main") != NULL);
    CHECK_STR(next_line(&c, line, sizeof line), "threadsend");
    say(&c, "continue");
    atomic_store(&running, 0);
    pthread_join(prog, NULL);
    fclose(c.in);
    close(c.fd);
    close(listener);
    unlink(addr.sun_path);
    rmdir(dir);
    return check_failures ? 1 : 0;
}

static int mode_unset(const char* arg) {
    (void)arg;
    unsetenv("ZELK_DBG_PIPE");
    int64_t frame = 0;
    zelk_dbg_enter_frame(0, &frame);
    zelk_dbg_trap(5);
    zelk_dbg_leave();
    zelk_dbg_leave();
    printf("ran\n");
    return 0;
}

static void test_threads_under_the_agent(void) {
    ChildResult* r = run_self("threads", NULL);
    CHECK(r->exited);
    CHECK_I64(r->status, 0);
    CHECK_STR(r->err, "");
}

static void test_hooks_without_a_pipe_do_nothing(void) {
    ChildResult* r = run_self("unset", NULL);
    CHECK(r->exited);
    CHECK_I64(r->status, 0);
    CHECK_STR(r->out, "ran\n");
}

static const TestCase tests[] = {
    {"threads_under_the_agent", test_threads_under_the_agent},
    {"hooks_without_a_pipe_do_nothing", test_hooks_without_a_pipe_do_nothing},
};

static const ChildMode modes[] = {
    {"threads", mode_threads},
    {"unset", mode_unset},
};

int main(int argc, char** argv) {
    return run_harness(argc, argv, tests, COUNT_OF(tests), modes, COUNT_OF(modes));
}
