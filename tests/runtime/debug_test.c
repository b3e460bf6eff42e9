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
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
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
typedef struct {
    const char* name;
    const char* file;
    const int64_t* scopes; /* first and last live line of each local, or null */
    uint64_t localCount;
    const Local* const* locals;
    uint64_t trapCount;
    const uint64_t* traps;
} Function;
static const Function fnWork = {"work", "t.zelk", NULL, 1, locals, 2, traps};
/* And "plain", without locals, for a program thread that never runs work. */
static const uint64_t plainTraps[] = {3};
static const Function fnPlain = {"plain", "t.zelk", NULL, 0, NULL, 1, plainTraps};
/* And "held", whose words are copies of variables kept elsewhere (as the
 * LLVM back end keeps them): flags of the home below the frame (16) and of
 * a variable at its type's width (32), by reference (1) or copy only (8). */
static const Local heldN = {"n", "int<64>", 0, 16}, heldB = {"b", "bool", -8, 16 | 32},
                   heldP = {"p", "float<32>", -16, 1 | 32}, heldLate = {"late", "int<64>", -24, 16},
                   heldC = {"c", "int<64>", -32, 8};
static const Local* const heldLocals[] = {&heldN, &heldB, &heldP, &heldLate, &heldC};
static const uint64_t heldTraps[] = {9};
static const Function fnHeld = {"held", "t.zelk", NULL, 5, heldLocals, 1, heldTraps};
/* And "scoped", whose locals live at the lines of its scope table: the
 * parameter k everywhere, an outer x from line 11 on, an inner x at lines
 * 12 and 13 only, "late" from line 16 on, a half and a 16-bit char from 11
 * on; each with its home below the frame. */
static const Local scopedK = {"k", "int<64>", 0, 2 | 16}, scopedX = {"x", "int<64>", -8, 16},
                   scopedInnerX = {"x", "int<64>", -16, 16}, scopedLate = {"late", "int<64>", -24, 16},
                   scopedH = {"h", "float<16>", -32, 16 | 32}, scopedC = {"c", "char<16>", -40, 16 | 32};
static const Local* const scopedLocals[] = {&scopedK, &scopedX, &scopedInnerX, &scopedLate, &scopedH, &scopedC};
static const int64_t scopedLines[] = {0, 20, 11, 20, 12, 13, 16, 20, 11, 20, 11, 20};
static const uint64_t scopedTraps[] = {12, 16};
static const Function fnScoped = {"scoped", "t.zelk", scopedLines, 6, scopedLocals, 2, scopedTraps};
static const void* const functions[] = {&fnWork, &fnPlain, &fnHeld, &fnScoped};
uint64_t zelk_dbg_meta[6] = {4, (uint64_t)(uintptr_t)functions, 0, 0, 0, 0};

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
    /* Both have started: the other one may not have run yet on a busy machine. */
    while (!atomic_load(&workerTids[0]) || !atomic_load(&workerTids[1])) usleep(1000);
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

/* A client on a fresh socket, past the handshake, with the program thread
 * started: replies that do not come within ten seconds read as "<none>". */
typedef struct Session {
    char dir[32];
    struct sockaddr_un addr;
    int listener;
    pthread_t prog;
    Client c;
} Session;

static void session_start(Session* s, void* (*run)(void*)) {
    snprintf(s->dir, sizeof s->dir, "/tmp/zelk_dbg_rt_XXXXXX");
    CHECK(mkdtemp(s->dir) != NULL);
    memset(&s->addr, 0, sizeof s->addr);
    s->addr.sun_family = AF_UNIX;
    snprintf(s->addr.sun_path, sizeof s->addr.sun_path, "%s/s", s->dir);
    s->listener = socket(AF_UNIX, SOCK_STREAM, 0);
    CHECK(bind(s->listener, (struct sockaddr*)&s->addr, sizeof s->addr) == 0);
    CHECK(listen(s->listener, 1) == 0);
    setenv("ZELK_DBG_PIPE", s->addr.sun_path, 1);
    pthread_create(&s->prog, NULL, run, NULL);
    s->c.fd = accept(s->listener, NULL, NULL);
    struct timeval limit = {10, 0};
    setsockopt(s->c.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    s->c.in = fdopen(dup(s->c.fd), "r");
    char line[512];
    CHECK_STR(next_line(&s->c, line, sizeof line), "ready");
    while (strcmp(next_line(&s->c, line, sizeof line), "metaend") != 0 && strcmp(line, "<none>") != 0) {
    }
}

static void session_end(Session* s) {
    atomic_store(&running, 0);
    pthread_join(s->prog, NULL);
    fclose(s->c.in);
    close(s->c.fd);
    close(s->listener);
    unlink(s->addr.sun_path);
    rmdir(s->dir);
}

/* Pauses asked of two running threads, one after the other: both stop, each
 * once, and a third asked while one of them is stopped stops too. */
static int mode_pauses(const char* arg) {
    (void)arg;
    Session s;
    session_start(&s, program);
    char request[64];
    say(&s.c, "continue");
    for (int i = 0; i < WORKERS; i++)
        while (!atomic_load(&workerTids[i])) usleep(1000);
    usleep(20000);
    for (int i = 0; i < 2; i++) {
        snprintf(request, sizeof request, "pause %d", atomic_load(&workerTids[i]));
        say(&s.c, request);
    }
    int first = read_stop(&s.c, NULL);
    snprintf(request, sizeof request, "pause %d", atomic_load(&workerTids[2]));
    say(&s.c, request);
    say(&s.c, "continue");
    int second = read_stop(&s.c, NULL);
    say(&s.c, "continue");
    int third = read_stop(&s.c, NULL);
    say(&s.c, "continue");
    const int stops[] = {first, second, third};
    for (int i = 0; i < 3; i++) {
        int tid = atomic_load(&workerTids[i]);
        CHECK((stops[0] == tid) + (stops[1] == tid) + (stops[2] == tid) == 1);
    }
    session_end(&s);
    return check_failures ? 1 : 0;
}

/* Two threads run work, each with its own value of "a": 100 + index. Both
 * trap until each has trapped once; then the second writes its "a". */
static atomic_int ownArrived;

static void* own_worker(void* arg) {
    int index = (int)(intptr_t)arg;
    int64_t frame[4] = {0, 0, 0, 100 + index};
    atomic_store(&workerTids[index], (int)gettid());
    zelk_dbg_enter_frame(0, &frame[4]);
    zelk_dbg_trap(5);
    atomic_fetch_add(&ownArrived, 1);
    while (atomic_load(&ownArrived) < 2 && atomic_load(&running)) zelk_dbg_trap(5);
    for (int i = 0; i < 100; i++) zelk_dbg_trap(5);
    if (index == 1) frame[3] = 201;
    while (atomic_load(&running)) zelk_dbg_trap(5);
    zelk_dbg_leave();
    return NULL;
}

static void* own_program(void* arg) {
    (void)arg;
    int64_t frame[1] = {0};
    zelk_dbg_enter_frame(1, &frame[1]);
    zelk_dbg_trap(3);
    pthread_t t[2];
    for (int i = 0; i < 2; i++) pthread_create(&t[i], NULL, own_worker, (void*)(intptr_t)i);
    for (int i = 0; i < 2; i++) pthread_join(t[i], NULL);
    zelk_dbg_leave();
    return NULL;
}

/* A watch on a local set while no frame of its function is on the serving
 * thread: the threads that run the function hold different values of it, and
 * only the one that writes it stops, in its frame. */
static int mode_own_watch(const char* arg) {
    (void)arg;
    Session s;
    session_start(&s, own_program);
    Client c = s.c;
    char line[512], frame[64] = "", request[128];
    say(&c, "wploc 0 8 1");
    CHECK_STR(next_line(&c, line, sizeof line), "ok 0");
    say(&c, "continue");

    int tid = 0, depth = 0;
    CHECK(sscanf(next_line(&c, line, sizeof line), "paused %d %d wp", &tid, &depth) == 2);
    CHECK(strstr(line, " wp") != NULL);
    CHECK_I64(depth, 1);
    CHECK(sscanf(next_line(&c, line, sizeof line), "frame 0 5 %63s", frame) == 1);
    CHECK_STR(next_line(&c, line, sizeof line), "wp 0");
    CHECK_I64(tid, atomic_load(&workerTids[1]));
    snprintf(request, sizeof request, "read 0 %s a", frame);
    say(&c, request);
    CHECK_STR(next_line(&c, line, sizeof line), "rvar c9");
    say(&c, "wploc 0 8 0");
    CHECK_STR(next_line(&c, line, sizeof line), "ok 0");
    atomic_store(&running, 0);
    say(&c, "continue");
    /* Without a client no thread waits for commands any more. */
    fclose(c.in);
    close(c.fd);
    pthread_join(s.prog, NULL);
    close(s.listener);
    unlink(s.addr.sun_path);
    rmdir(s.dir);
    return check_failures ? 1 : 0;
}

/* The variables of "held" and the words of its frame: the homes of its five
 * slots below the frame, then the slots; "late" has no home recorded. */
static int64_t heldN_var = 1;
static uint8_t heldB_var = 0;
static float heldP_var = 0.5f;
static int64_t heldArea[10];

static void* held_program(void* arg) {
    (void)arg;
    int64_t* frame = &heldArea[5];
    frame[-1] = (int64_t)(uintptr_t)&heldN_var;
    frame[-2] = (int64_t)(uintptr_t)&heldB_var;
    frame[0] = 1;
    frame[2] = (int64_t)(uintptr_t)&heldP_var;
    zelk_dbg_enter_frame(2, frame);
    zelk_dbg_trap(9);
    zelk_dbg_leave();
    return NULL;
}

/* Writes to copies go to their variables, at each one's width, and to the
 * copies, as the variables hold them; a copy without a home recorded and a
 * plain copy are not written. */
static int mode_held(const char* arg) {
    (void)arg;
    Session s;
    session_start(&s, held_program);
    char line[512], frame[64] = "", request[128];
    const struct {
        const char *request, *reply;
    } rows[] = {
        {"write 2 %s n 2a", "ok"},
        {"read 2 %s n", "rvar 2a"},
        {"write 2 %s b 5", "ok"},
        {"read 2 %s b", "rvar 1"},
        {"read 2 %s p", "rvar 3fe0000000000000"},
        {"write 2 %s p 4010000000000000", "ok"},
        {"read 2 %s p", "rvar 4010000000000000"},
        {"write 2 %s late 1", "fail write"},
        {"write 2 %s c 1", "fail write"},
    };
    say(&s.c, "bpx 2 9 1");
    CHECK_STR(next_line(&s.c, line, sizeof line), "ok");
    say(&s.c, "continue");
    CHECK(strncmp(next_line(&s.c, line, sizeof line), "paused ", 7) == 0);
    CHECK(sscanf(next_line(&s.c, line, sizeof line), "frame 2 9 %63s", frame) == 1);
    for (size_t i = 0; i < COUNT_OF(rows); i++) {
        snprintf(request, sizeof request, rows[i].request, frame);
        say(&s.c, request);
        CHECK_STR(next_line(&s.c, line, sizeof line), rows[i].reply);
    }
    say(&s.c, "continue");
    session_end(&s);
    CHECK_I64(heldN_var, 42);
    CHECK_I64(heldB_var, 1);
    CHECK_F64(heldP_var, 4.0);
    CHECK_I64(heldArea[5], 42);
    CHECK_I64(heldArea[6], 1);
    return check_failures ? 1 : 0;
}

/* The variables of "scoped", and its frame: six homes, then six slots. */
static int64_t scopedVars[4] = {5, 1, 2, 9}; /* k, x, the inner x, late */
static _Float16 scopedHalf = 0.5;
static uint16_t scopedChar = 'a';
static int64_t scopedArea[12];

static void* scoped_program(void* arg) {
    (void)arg;
    int64_t* frame = &scopedArea[6];
    for (int k = 0; k < 4; k++) frame[-1 - k] = (int64_t)(uintptr_t)&scopedVars[k];
    frame[-5] = (int64_t)(uintptr_t)&scopedHalf;
    frame[-6] = (int64_t)(uintptr_t)&scopedChar;
    zelk_dbg_enter_frame(3, frame);
    zelk_dbg_trap(12);
    zelk_dbg_trap(16);
    zelk_dbg_leave();
    return NULL;
}

/* A name means the local of that name live at the frame's line, and the
 * frame's scope lists one local for each name live there; reads and writes
 * reach the variables through their homes (what the program holds now, as
 * when a callee writes one by reference), at the width each holds. */
static int mode_scoped(const char* arg) {
    (void)arg;
    Session s;
    session_start(&s, scoped_program);
    char line[512], frame[64] = "", request[128];
    const struct {
        int64_t line;
        const char *request, *reply;
    } rows[] = {
        {12, "scope 3 %s", "scope 0 2 4 5"},
        {12, "read 3 %s x", "rvar 2"},
        {12, "write 3 %s x 7", "ok"},
        {12, "read 3 %s late", "rvar none"},
        {16, "scope 3 %s", "scope 0 1 3 4 5"},
        {16, "read 3 %s x", "rvar 1"},
        {16, "read 3 %s late", "rvar 9"},
        {16, "read 3 %s k", "rvar 2a"}, /* written meanwhile by the client thread */
        {16, "read 3 %s h", "rvar 3fe0000000000000"},
        {16, "write 3 %s h 4004000000000000", "ok"},
        {16, "read 3 %s h", "rvar 4004000000000000"},
        {16, "read 3 %s c", "rvar 61"},
        {16, "write 3 %s c 263a", "ok"},
        {16, "read 3 %s c", "rvar 263a"},
        {16, "scope 3 1234", "fail scope"},
    };
    for (int64_t stopLine = 12; stopLine <= 16; stopLine += 4) {
        snprintf(request, sizeof request, "bpx 3 %lld 1", (long long)stopLine);
        say(&s.c, request);
        CHECK_STR(next_line(&s.c, line, sizeof line), "ok");
        say(&s.c, "continue");
        CHECK(strncmp(next_line(&s.c, line, sizeof line), "paused ", 7) == 0);
        char expected[32];
        snprintf(expected, sizeof expected, "frame 3 %lld %%63s", (long long)stopLine);
        CHECK(sscanf(next_line(&s.c, line, sizeof line), expected, frame) == 1);
        if (stopLine == 16) scopedVars[0] = 42;
        for (size_t i = 0; i < COUNT_OF(rows); i++) {
            if (rows[i].line != stopLine) continue;
            snprintf(request, sizeof request, rows[i].request, frame);
            say(&s.c, request);
            CHECK_STR(next_line(&s.c, line, sizeof line), rows[i].reply);
        }
    }
    say(&s.c, "continue");
    session_end(&s);
    CHECK_I64(scopedVars[2], 7);
    CHECK_I64(scopedVars[1], 1);
    CHECK_F64((double)scopedHalf, 2.5);
    CHECK_I64(scopedChar, 0x263a);
    return check_failures ? 1 : 0;
}

/* Standard output a pipe whose read end goes to the agent as fd 3, as the
 * adapter hands it over. */
static void hand_over_stdout(void) {
    int p[2];
    CHECK(pipe(p) == 0);
    CHECK(dup2(p[1], 1) == 1);
    close(p[1]);
    if (p[0] != 3) {
        CHECK(dup2(p[0], 3) == 3);
        close(p[0]);
    }
    setenv("ZELK_DBG_OUTPUT", "3", 1);
}

/* Writes far beyond a pipe's room and says how much went through. */
static void write_far_beyond_the_pipe(void) {
    static char block[4096];
    memset(block, 'x', sizeof block);
    size_t written = 0;
    for (int i = 0; i < 100; i++)
        if (write(1, block, sizeof block) == (ssize_t)sizeof block) written += sizeof block;
    fprintf(stderr, "wrote %zu\n", written);
}

/* Standard output a pipe whose read end the client handed over too: once
 * the client has gone, writes far beyond the pipe's room neither block nor
 * meet a pipe without a reader, and the program ends as it would. */
static int mode_outlive(const char* arg) {
    (void)arg;
    alarm(20);
    hand_over_stdout();
    Session s;
    session_start(&s, program);
    say(&s.c, "continue");
    /* The client goes, and with it the only other reader. */
    fclose(s.c.in);
    close(s.c.fd);
    usleep(200000);
    write_far_beyond_the_pipe();
    atomic_store(&running, 0);
    pthread_join(s.prog, NULL);
    close(s.listener);
    unlink(s.addr.sun_path);
    rmdir(s.dir);
    return check_failures ? 1 : 0;
}

/* Standard output as the adapter hands it over, and its socket gone before
 * the program connects: the output goes nowhere, it never blocks. */
static int mode_noclient(const char* arg) {
    (void)arg;
    alarm(20);
    hand_over_stdout();
    setenv("ZELK_DBG_PIPE", "/tmp/zelk_dbg_rt_none/s", 1);
    int64_t frame = 0;
    zelk_dbg_enter_frame(0, &frame);
    zelk_dbg_trap(5);
    zelk_dbg_leave();
    write_far_beyond_the_pipe();
    return 0;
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

/* Runs child mode MODE, which must end with status 0 and ERR on standard
 * error. */
static void expect_child_ends_well(const char* mode, const char* err) {
    ChildResult* r = run_self(mode, NULL);
    CHECK(r->exited);
    CHECK_I64(r->status, 0);
    CHECK_STR(r->err, err);
}

static void test_threads_under_the_agent(void) { expect_child_ends_well("threads", ""); }

static void test_hooks_without_a_pipe_do_nothing(void) {
    ChildResult* r = run_self("unset", NULL);
    CHECK(r->exited);
    CHECK_I64(r->status, 0);
    CHECK_STR(r->out, "ran\n");
}

static void test_pauses_of_several_threads_all_stand(void) { expect_child_ends_well("pauses", ""); }

static void test_output_outlives_the_client(void) { expect_child_ends_well("outlive", "wrote 409600\n"); }

static void test_output_without_a_client(void) { expect_child_ends_well("noclient", "wrote 409600\n"); }

static void test_a_watch_of_any_frame_is_each_threads_own(void) { expect_child_ends_well("own_watch", ""); }

static void test_writes_reach_the_variables_of_copies(void) { expect_child_ends_well("held", ""); }

static void test_names_mean_the_local_live_at_the_line(void) { expect_child_ends_well("scoped", ""); }

static const TestCase tests[] = {
    {"a_watch_of_any_frame_is_each_threads_own", test_a_watch_of_any_frame_is_each_threads_own},
    {"writes_reach_the_variables_of_copies", test_writes_reach_the_variables_of_copies},
    {"names_mean_the_local_live_at_the_line", test_names_mean_the_local_live_at_the_line},
    {"output_without_a_client", test_output_without_a_client},
    {"pauses_of_several_threads_all_stand", test_pauses_of_several_threads_all_stand},
    {"output_outlives_the_client", test_output_outlives_the_client},
    {"threads_under_the_agent", test_threads_under_the_agent},
    {"hooks_without_a_pipe_do_nothing", test_hooks_without_a_pipe_do_nothing},
};

static const ChildMode modes[] = {
    {"threads", mode_threads},
    {"unset", mode_unset},
    {"pauses", mode_pauses},
    {"outlive", mode_outlive},
    {"noclient", mode_noclient},
    {"own_watch", mode_own_watch},
    {"held", mode_held},
    {"scoped", mode_scoped},
};

int main(int argc, char** argv) {
    return run_harness(argc, argv, tests, COUNT_OF(tests), modes, COUNT_OF(modes));
}
