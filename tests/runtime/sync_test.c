/* Channels (growth and order, blocking receive, strings held only in a
 * ring, null-channel failures), mutexes and condition variables,
 * semaphores, events, reusable barriers, atomics (of words, and the
 * compare-and-swap of wider places), and cooperative tasks. */
#define _GNU_SOURCE 1
#include <pthread.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "check.h"
#include "runtime_api.h"

#define NOINLINE __attribute__((noinline))

static int failures; /* of child modes */

#define EXPECT(cond)                                                            \
    do {                                                                        \
        if (!(cond)) {                                                          \
            fprintf(stderr, "%s:%d: expected %s\n", __FILE__, __LINE__, #cond); \
            failures++;                                                         \
        }                                                                       \
    } while (0)

static NOINLINE char* make_string(const char* text) {
    size_t n = strlen(text);
    char* s = zelk_str_alloc(n + 1);
    memcpy(s, text, n);
    return s;
}

static NOINLINE void scrub_stack(void) {
    volatile char buf[16384];
    memset((char*)buf, 0, sizeof buf);
    __asm__ volatile("" ::: "memory");
}

/* Channels have no destroy call: the harness keeps every one it makes. */
static ChannelRecord* channels[16];
static int channel_count;

static ChannelRecord* new_channel(int64_t cap) {
    return channels[channel_count++] = zelk_channel_new(cap);
}

/* ---- channels ---- */

static void test_channel_grows_and_keeps_order(void) {
    static const struct {
        int64_t cap;
        int words;
    } cases[] = {{2, 5}, {0, 4}, {0, 9}, {1, 1}, {3, 64}};
    for (size_t c = 0; c < COUNT_OF(cases); c++) {
        ChannelRecord* ch = new_channel(cases[c].cap);
        for (int i = 0; i < cases[c].words; i++) zelk_channel_send(ch, 100 + i);
        for (int i = 0; i < cases[c].words; i++) CHECK_I64(zelk_channel_receive(ch), 100 + i);
    }
    /* Wrapped around before growing: order from the head is kept. */
    ChannelRecord* ch = new_channel(2);
    zelk_channel_send(ch, 1);
    zelk_channel_send(ch, 2);
    CHECK_I64(zelk_channel_receive(ch), 1);
    zelk_channel_send(ch, 3); /* now at slot 0 */
    zelk_channel_send(ch, 4); /* full: grows to 4 */
    zelk_channel_send(ch, 5);
    for (int i = 2; i <= 5; i++) CHECK_I64(zelk_channel_receive(ch), i);
}

static ChannelRecord* ping;
static ChannelRecord* pong;

static void* echo_thread(void* arg) {
    (void)arg;
    for (;;) {
        int64_t w = zelk_channel_receive(ping);
        zelk_channel_send(pong, w * 2);
        if (w < 0) return NULL;
    }
}

static void test_channel_receive_blocks_until_send(void) {
    ping = new_channel(1);
    pong = new_channel(1);
    pthread_t t;
    pthread_create(&t, NULL, echo_thread, NULL);
    usleep(2000); /* the echo thread is waiting on an empty channel */
    for (int64_t i = 1; i <= 100; i++) {
        zelk_channel_send(ping, i);
        CHECK_I64(zelk_channel_receive(pong), i * 2);
    }
    zelk_channel_send(ping, -1);
    CHECK_I64(zelk_channel_receive(pong), -2);
    pthread_join(t, NULL);
}

static void* anchor;

static NOINLINE void send_strings(ChannelRecord* ch) {
    zelk_channel_send(ch, (int64_t)(uintptr_t)make_string("first in the ring"));
    zelk_channel_send(ch, (int64_t)(uintptr_t)make_string("second in the ring"));
}

static NOINLINE void receive_strings(ChannelRecord* ch) {
    EXPECT(strcmp((char*)(uintptr_t)zelk_channel_receive(ch), "first in the ring") == 0);
    EXPECT(strcmp((char*)(uintptr_t)zelk_channel_receive(ch), "second in the ring") == 0);
}

/* A string held only in a channel's ring survives collections; one already
 * received is no longer held by the ring. */
static int mode_channel_holds_strings(const char* arg) {
    (void)arg;
    zelk_gc_add_root(&anchor);
    ChannelRecord* ch = zelk_channel_new(1);
    send_strings(ch); /* the second send grows the ring */
    scrub_stack();
    zelk_gc_major();
    receive_strings(ch);
    int64_t before = zelk_gc_stats_freed();
    scrub_stack();
    zelk_gc_major();
    EXPECT(zelk_gc_stats_freed() - before == 2);
    anchor = ch; /* kept to the end */
    return failures;
}

static void test_channel_holds_strings(void) {
    static const char* const env[] = {"ZELK_GC_NOCACHE=1", NULL};
    ChildResult* r = run_self("channel_strings", env);
    CHECK_I64(r->status, 0);
}

static int mode_null_channel(const char* arg) {
    if (strcmp(arg, "send") == 0) zelk_channel_send(NULL, 1);
    else zelk_channel_receive(NULL);
    return 0;
}

static void test_null_channel_failures(void) {
    static const struct {
        const char* mode;
        const char* err;
    } cases[] = {
        {"null_channel:send", "zelk: Send em channel nulo\n"},
        {"null_channel:receive", "zelk: Receive em channel nulo\n"},
    };
    for (size_t i = 0; i < COUNT_OF(cases); i++) {
        ChildResult* r = run_self(cases[i].mode, NULL);
        CHECK(r->exited);
        CHECK_I64(r->status, 1);
        CHECK_STR(r->err, cases[i].err);
    }
}

/* ---- mutexes and condition variables ---- */

static void* shared_mutex;
static int64_t shared_count;

static void* count_under_mutex(void* arg) {
    (void)arg;
    for (int i = 0; i < 20000; i++) {
        zelk_mutex_lock(shared_mutex);
        shared_count++;
        zelk_mutex_unlock(shared_mutex);
    }
    return NULL;
}

static void test_mutex(void) {
    shared_mutex = zelk_mutex_new();
    zelk_mutex_lock(shared_mutex);
    zelk_mutex_lock(shared_mutex); /* recursive for its owner */
    zelk_mutex_unlock(shared_mutex);
    zelk_mutex_unlock(shared_mutex);
    shared_count = 0;
    pthread_t t[4];
    for (int i = 0; i < 4; i++) pthread_create(&t[i], NULL, count_under_mutex, NULL);
    for (int i = 0; i < 4; i++) pthread_join(t[i], NULL);
    CHECK_I64(shared_count, 80000);
    zelk_mutex_destroy(shared_mutex);
    zelk_mutex_lock(NULL);
    zelk_mutex_unlock(NULL);
    zelk_mutex_destroy(NULL);
}

static void* cv;
static int64_t cv_value;

static void* cv_producer(void* arg) {
    (void)arg;
    for (int i = 1; i <= 50; i++) {
        zelk_mutex_lock(shared_mutex);
        while (cv_value != 0) zelk_condvar_wait(cv, shared_mutex);
        cv_value = i;
        zelk_condvar_broadcast(cv);
        zelk_mutex_unlock(shared_mutex);
    }
    return NULL;
}

static void test_condition_variable(void) {
    shared_mutex = zelk_mutex_new();
    cv = zelk_condvar_new();
    cv_value = 0;
    pthread_t t;
    pthread_create(&t, NULL, cv_producer, NULL);
    int64_t sum = 0;
    for (int i = 1; i <= 50; i++) {
        zelk_mutex_lock(shared_mutex);
        while (cv_value == 0) CHECK_I64(zelk_condvar_wait(cv, shared_mutex), 1);
        CHECK_I64(cv_value, i);
        sum += cv_value;
        cv_value = 0;
        zelk_condvar_signal(cv);
        zelk_mutex_unlock(shared_mutex);
    }
    pthread_join(t, NULL);
    CHECK_I64(sum, 50 * 51 / 2);
    CHECK_I64(zelk_condvar_wait(cv, NULL), 0);
    CHECK_I64(zelk_condvar_wait(NULL, shared_mutex), 0);
    zelk_condvar_destroy(cv);
    zelk_condvar_destroy(NULL);
    zelk_mutex_destroy(shared_mutex);
}

/* ---- semaphores and events ---- */

static void* sem;
static atomic_int passed;

static void* sem_waiter(void* arg) {
    (void)arg;
    zelk_semaphore_wait(sem);
    atomic_fetch_add(&passed, 1);
    return NULL;
}

static void test_semaphore(void) {
    sem = zelk_semaphore_new(2);
    zelk_semaphore_wait(sem);
    zelk_semaphore_wait(sem); /* two units: neither blocks */
    atomic_store(&passed, 0);
    pthread_t t[3];
    for (int i = 0; i < 3; i++) pthread_create(&t[i], NULL, sem_waiter, NULL);
    usleep(5000);
    CHECK_I64(atomic_load(&passed), 0);
    zelk_semaphore_signal(sem);
    while (atomic_load(&passed) < 1) usleep(200);
    usleep(2000);
    CHECK_I64(atomic_load(&passed), 1); /* one unit lets one through */
    zelk_semaphore_signal(sem);
    zelk_semaphore_signal(sem);
    for (int i = 0; i < 3; i++) pthread_join(t[i], NULL);
    CHECK_I64(atomic_load(&passed), 3);
    zelk_semaphore_destroy(sem);
    zelk_semaphore_destroy(NULL);
    zelk_semaphore_wait(NULL);
    zelk_semaphore_signal(NULL);
}

static int mode_bad_semaphore(const char* arg) {
    zelk_semaphore_new(strtoll(arg, NULL, 10));
    return 0;
}

static void test_semaphore_refused(void) {
    static const char* const modes[] = {"bad_semaphore:-1", "bad_semaphore:2147483648"};
    for (size_t i = 0; i < COUNT_OF(modes); i++) {
        ChildResult* r = run_self(modes[i], NULL);
        CHECK_I64(r->status, 1);
        CHECK_STR(r->err, "zelk: falha ao criar semaphore\n");
    }
}

static void* event;

static void* event_waiter(void* arg) {
    (void)arg;
    zelk_event_wait(event);
    atomic_fetch_add(&passed, 1);
    return NULL;
}

static void test_event(void) {
    event = zelk_event_new();
    atomic_store(&passed, 0);
    pthread_t t[2];
    for (int i = 0; i < 2; i++) pthread_create(&t[i], NULL, event_waiter, NULL);
    usleep(5000);
    CHECK_I64(atomic_load(&passed), 0); /* initially not set */
    zelk_event_set(event);             /* manual reset: releases both */
    for (int i = 0; i < 2; i++) pthread_join(t[i], NULL);
    CHECK_I64(atomic_load(&passed), 2);
    zelk_event_wait(event); /* still set */
    zelk_event_reset(event);
    pthread_create(&t[0], NULL, event_waiter, NULL);
    usleep(5000);
    CHECK_I64(atomic_load(&passed), 2);
    zelk_event_set(event);
    pthread_join(t[0], NULL);
    CHECK_I64(atomic_load(&passed), 3);
    zelk_event_destroy(event);
    zelk_event_destroy(NULL);
}

/* ---- barriers ---- */

static void* barrier;
static atomic_int arrivals;
static atomic_int early; /* a thread left a cycle before all had arrived */

enum { BARRIER_CYCLES = 20 };

static void* barrier_party(void* arg) {
    (void)arg;
    for (int cycle = 0; cycle < BARRIER_CYCLES; cycle++) {
        atomic_fetch_add(&arrivals, 1);
        zelk_barrier_wait(barrier);
        if (atomic_load(&arrivals) < 3 * (cycle + 1)) atomic_store(&early, 1);
    }
    return NULL;
}

static void test_reusable_barrier(void) {
    barrier = zelk_barrier_new(3);
    atomic_store(&arrivals, 0);
    atomic_store(&early, 0);
    pthread_t t[3];
    for (int i = 0; i < 3; i++) pthread_create(&t[i], NULL, barrier_party, NULL);
    for (int i = 0; i < 3; i++) pthread_join(t[i], NULL);
    CHECK_I64(atomic_load(&arrivals), 3 * BARRIER_CYCLES);
    CHECK_I64(atomic_load(&early), 0);
    zelk_barrier_destroy(barrier);
    void* one = zelk_barrier_new(0); /* fewer than one party: never blocks */
    zelk_barrier_wait(one);
    zelk_barrier_wait(one);
    zelk_barrier_destroy(one);
    zelk_barrier_destroy(NULL);
}

/* Objects left undestroyed are kept through the at-exit clean-up. */
static int mode_left_at_exit(const char* arg) {
    (void)arg;
    zelk_semaphore_new(1);
    zelk_event_new();
    zelk_barrier_new(2);
    zelk_handle_atexit();
    zelk_handle_atexit();
    return 0;
}

static void test_objects_left_at_exit(void) {
    ChildResult* r = run_self("left_at_exit", NULL);
    CHECK_I64(r->status, 0);
    CHECK_STR(r->err, "");
}

/* ---- atomics ---- */

static void test_atomics(void) {
    int64_t v = 5;
    static const struct {
        char op;
        int64_t start, a, b, result, after;
    } cases[] = {
        {'l', 5, 0, 0, 5, 5},
        {'s', 5, 9, 0, 0, 9},
        {'+', 5, 3, 0, 8, 8},
        {'-', 5, 7, 0, -2, -2},
        {'+', INT64_MAX, 1, 0, INT64_MIN, INT64_MIN},
        {'c', 5, 5, 11, 5, 11}, /* swapped: the previous value */
        {'c', 5, 4, 11, 5, 5},  /* not swapped: the value found */
    };
    for (size_t i = 0; i < COUNT_OF(cases); i++) {
        v = cases[i].start;
        int64_t got = 0;
        switch (cases[i].op) {
        case 'l': got = zelk_atomic_load_i64(&v); break;
        case 's': zelk_atomic_store_i64(&v, cases[i].a); break;
        case '+': got = zelk_atomic_add_i64(&v, cases[i].a); break;
        case '-': got = zelk_atomic_sub_i64(&v, cases[i].a); break;
        case 'c': got = zelk_atomic_cas_i64(&v, cases[i].a, cases[i].b); break;
        }
        CHECK_I64(got, cases[i].result);
        CHECK_I64(v, cases[i].after);
    }
    CHECK_I64(zelk_atomic_load_i64(NULL), 0);
    zelk_atomic_store_i64(NULL, 1);
}

static int64_t atomic_total;

static void* atomic_adder(void* arg) {
    (void)arg;
    for (int i = 0; i < 50000; i++) {
        zelk_atomic_add_i64(&atomic_total, 3);
        zelk_atomic_sub_i64(&atomic_total, 1);
    }
    return NULL;
}

/* Runs body on four threads at once and waits for them. */
static void on_four_threads(void* (*body)(void*)) {
    pthread_t t[4];
    for (int i = 0; i < 4; i++) pthread_create(&t[i], NULL, body, NULL);
    for (int i = 0; i < 4; i++) pthread_join(t[i], NULL);
}

static void test_atomics_concurrent(void) {
    atomic_total = 0;
    on_four_threads(atomic_adder);
    CHECK_I64(zelk_atomic_load_i64(&atomic_total), 4 * 50000 * 2);
}

/* ---- updates of places wider than a word ---- */

/* Places of 13, 16 and 64 bytes (a tail past the last word, two words,
 * eight): a read copies them; a swap refused for a difference in any byte
 * gives the place's bytes back; one whose bytes agree puts the new ones
 * in; the bytes after the place are never touched. */
static void test_byte_compare_and_swap(void) {
    static const int64_t sizes[] = {13, 16, 64};
    for (size_t i = 0; i < COUNT_OF(sizes); i++) {
        const int64_t n = sizes[i];
        for (int64_t off = 0; off < n; off += n - 1) {
            unsigned char place[65], seen[65], next[65], was[65];
            for (int64_t k = 0; k < n; k++) place[k] = (unsigned char)(7 * k + 1), next[k] = (unsigned char)(200 - k);
            place[n] = 0xEE;
            memcpy(was, place, sizeof was);
            zelk_atomic_load_bytes(place, seen, n);
            CHECK(memcmp(seen, place, (size_t)n) == 0);
            seen[off] ^= 0x10;
            CHECK_I64(zelk_atomic_cas_bytes(place, seen, next, n), 0);
            CHECK(memcmp(place, was, sizeof was) == 0);
            CHECK(memcmp(seen, was, (size_t)n) == 0);
            CHECK_I64(zelk_atomic_cas_bytes(place, seen, next, n), 1);
            CHECK(memcmp(place, next, (size_t)n) == 0);
            CHECK_I64(place[n], 0xEE);
        }
    }
}

static unsigned __int128 wide_total;

/* Adds 2^63 again and again: every other sum carries into the high word. */
static void* wide_adder(void* arg) {
    (void)arg;
    for (int i = 0; i < 20000; i++) {
        unsigned __int128 seen, next;
        zelk_atomic_load_bytes(&wide_total, &seen, 16);
        do next = seen + ((unsigned __int128)1 << 63);
        while (!zelk_atomic_cas_bytes(&wide_total, &seen, &next, 16));
    }
    return NULL;
}

static void test_byte_compare_and_swap_concurrent(void) {
    wide_total = 0;
    on_four_threads(wide_adder);
    CHECK_I64((int64_t)(wide_total >> 64), 4 * 20000 / 2);
    CHECK_I64((int64_t)(uint64_t)wide_total, 0);
}

/* A store of 13, 16 or 64 bytes puts them all in and leaves the byte
 * after the place as it was. */
static void test_byte_store(void) {
    static const int64_t sizes[] = {13, 16, 64};
    for (size_t i = 0; i < COUNT_OF(sizes); i++) {
        const int64_t n = sizes[i];
        unsigned char place[65], value[65];
        memset(place, 0xEE, sizeof place);
        for (int64_t k = 0; k < n; k++) value[k] = (unsigned char)(3 * k + 2);
        zelk_atomic_store_bytes(place, value, n);
        CHECK(memcmp(place, value, (size_t)n) == 0);
        CHECK_I64(place[n], 0xEE);
    }
}

static unsigned __int128 wide_stored;
static atomic_int wide_storing;

/* Puts all ones and all zeros in turn: a torn read has words of both. */
static void* wide_storer(void* arg) {
    (void)arg;
    const unsigned __int128 ones = ~(unsigned __int128)0, zero = 0;
    for (int i = 0; i < 50000; i++) {
        zelk_atomic_store_bytes(&wide_stored, &ones, 16);
        zelk_atomic_store_bytes(&wide_stored, &zero, 16);
    }
    atomic_store(&wide_storing, 0);
    return NULL;
}

/* Reads during stores on another thread see one stored value whole. */
static void test_byte_store_concurrent(void) {
    wide_stored = 0;
    atomic_store(&wide_storing, 1);
    pthread_t t;
    pthread_create(&t, NULL, wide_storer, NULL);
    int64_t torn = 0;
    while (atomic_load(&wide_storing)) {
        unsigned __int128 seen;
        zelk_atomic_load_bytes(&wide_stored, &seen, 16);
        torn += (uint64_t)seen != (uint64_t)(seen >> 64);
    }
    pthread_join(t, NULL);
    CHECK_I64(torn, 0);
    CHECK(wide_stored == 0);
}

/* ---- cooperative tasks ---- */

static char coop_log[64];
static int coop_log_len;

static void ZELK_API coop_step(int64_t name, int64_t steps) {
    for (int64_t i = 0; i < steps; i++) {
        coop_log[coop_log_len++] = (char)name;
        zelk_async_yield();
    }
}

static void coop_reset(void) {
    memset(coop_log, 0, sizeof coop_log);
    coop_log_len = 0;
}

/* Spawned tasks go to the front of the ready list; with ZELK_ASYNC_COOP a
 * yielding task goes to its end. */
static int mode_coop(const char* arg) {
    coop_reset();
    EXPECT(zelk_async_yield() == 0); /* not in a task */
    zelk_coop_spawn(coop_step, 'a', 3);
    zelk_coop_spawn(coop_step, 'b', 2);
    EXPECT(zelk_coop_run() == 2);
    EXPECT(strcmp(coop_log, arg) == 0);
    EXPECT(zelk_coop_run() == 0);
    return failures;
}

static void test_coop_order(void) {
    static const struct {
        const char* env;
        const char* log;
    } cases[] = {
        {"ZELK_ASYNC_COOP=1", "babaa"},
        {"ZELK_ASYNC_COOP=0", "bbaaa"},
        {NULL, "bbaaa"},
    };
    for (size_t i = 0; i < COUNT_OF(cases); i++) {
        const char* env[] = {cases[i].env, NULL};
        char mode[32];
        snprintf(mode, sizeof mode, "coop:%s", cases[i].log);
        CHECK_I64(run_self(mode, env)->status, 0);
    }
}

/* Collections from inside a cooperative task keep the task's strings and
 * the scheduler's; doubles and callee-saved registers survive a yield. */
static void ZELK_API coop_collects(int64_t tag, int64_t rounds) {
    char* volatile mine = make_string(tag == 1 ? "task one" : "task two");
    double acc = 0.5;
    for (int64_t i = 0; i < rounds; i++) {
        acc = acc * 2.0 + 1.0;
        zelk_gc_major();
        zelk_async_yield();
    }
    EXPECT(strcmp(mine, tag == 1 ? "task one" : "task two") == 0);
    EXPECT(acc == 0.5 * (1 << rounds) + (double)((1 << rounds) - 1));
}

static int mode_coop_collects(const char* arg) {
    (void)arg;
    zelk_gc_add_root(&anchor);
    char* volatile scheduler = make_string("scheduler's own");
    zelk_coop_spawn(coop_collects, 1, 4);
    zelk_coop_spawn(coop_collects, 2, 3);
    EXPECT(zelk_coop_run() == 2);
    scrub_stack();
    zelk_gc_major();
    EXPECT(strcmp(scheduler, "scheduler's own") == 0);
    EXPECT(zelk_gc_stats_collections() >= 7);
    return failures;
}

static void test_coop_collects(void) {
    static const char* const env[] = {"ZELK_ASYNC_COOP=1", "ZELK_GC_NOCACHE=1", NULL};
    CHECK_I64(run_self("coop_collects", env)->status, 0);
}

/* A throw from inside a cooperative task to a handler outside
 * zelk_coop_run gives the thread its own stack back: a later collection
 * still sees what only the main stack holds. */
static NOINLINE void coop_throw_now(int64_t value) { zelk_throw((void*)(intptr_t)value, 0); }

static void ZELK_API coop_thrower(int64_t value, int64_t unused) {
    (void)unused;
    coop_throw_now(value);
}

/* A string held only by a frame well below the handler's, where the
 * scheduler's frames were while the task ran. */
static NOINLINE int deep_string_survives(int depth) {
    volatile char pad[1024];
    pad[0] = 0;
    if (depth > 0) return deep_string_survives(depth - 1) + pad[0];
    char* volatile s = make_string("held by a deep frame of the main stack");
    zelk_gc_major();
    return zelk_gc_is_managed(s) && strcmp(s, "held by a deep frame of the main stack") == 0;
}

static int mode_coop_throw(const char* arg) {
    (void)arg;
    zelk_gc_add_root(&anchor);
    char* volatile mine = make_string("held by the main stack only");
    volatile intptr_t caught = 0;
    HandlerRecord* rec = zelk_exc_new();
    zelk_exc_push(rec);
    if (zelk_exc_begin(rec) == 0) {
        zelk_coop_spawn(coop_thrower, 77, 0);
        zelk_coop_run();
    } else {
        caught = (intptr_t)zelk_exc_payload(rec);
    }
    zelk_exc_free(rec);
    EXPECT(caught == 77);
    zelk_gc_major();
    zelk_gc_major();
    EXPECT(zelk_gc_is_managed(mine) && strcmp(mine, "held by the main stack only") == 0);
    EXPECT(deep_string_survives(16));
    zelk_coop_spawn(coop_step, 'z', 1); /* the scheduler still works */
    EXPECT(zelk_coop_run() == 1);
    return failures;
}

static void test_coop_throw_restores_stack_bounds(void) {
    static const char* const env[] = {"ZELK_GC_NOCACHE=1", NULL};
    CHECK_I64(run_self("coop_throw", env)->status, 0);
}

/* Recursion that overflows a cooperative task's stack hits its guard page:
 * the crash line, then death by the signal. */
static NOINLINE int64_t coop_deep(int64_t n) {
    volatile char pad[256];
    pad[0] = (char)n;
    if (n < 1000000000) return coop_deep(n + 1) + pad[0];
    return pad[0];
}

static void ZELK_API coop_recurse(int64_t first, int64_t unused) {
    (void)unused;
    printf("%lld", (long long)coop_deep(first));
}

static int mode_coop_overflow(const char* arg) {
    (void)arg;
    zelk_coop_spawn(coop_recurse, 0, 0);
    zelk_coop_run();
    return 0;
}

static void test_coop_stack_overflow_hits_guard(void) {
#if defined(__SANITIZE_THREAD__)
    return; /* ThreadSanitizer does not follow a signal off a foreign stack */
#endif
    ChildResult* r = run_self("coop_overflow", NULL);
    CHECK(!r->exited);
    CHECK_I64(r->status, 11); /* SIGSEGV */
    CHECK(strstr(r->err, "[CRASH] code=0xb") != NULL);
}

static const TestCase tests[] = {
    {"channel_grows_and_keeps_order", test_channel_grows_and_keeps_order},
    {"channel_receive_blocks_until_send", test_channel_receive_blocks_until_send},
    {"channel_holds_strings", test_channel_holds_strings},
    {"null_channel_failures", test_null_channel_failures},
    {"mutex", test_mutex},
    {"condition_variable", test_condition_variable},
    {"semaphore", test_semaphore},
    {"semaphore_refused", test_semaphore_refused},
    {"event", test_event},
    {"reusable_barrier", test_reusable_barrier},
    {"objects_left_at_exit", test_objects_left_at_exit},
    {"atomics", test_atomics},
    {"atomics_concurrent", test_atomics_concurrent},
    {"byte_compare_and_swap", test_byte_compare_and_swap},
    {"byte_compare_and_swap_concurrent", test_byte_compare_and_swap_concurrent},
    {"byte_store", test_byte_store},
    {"byte_store_concurrent", test_byte_store_concurrent},
    {"coop_order", test_coop_order},
    {"coop_collects", test_coop_collects},
    {"coop_throw_restores_stack_bounds", test_coop_throw_restores_stack_bounds},
    {"coop_stack_overflow_hits_guard", test_coop_stack_overflow_hits_guard},
};

static const ChildMode modes[] = {
    {"channel_strings", mode_channel_holds_strings},
    {"null_channel", mode_null_channel},
    {"bad_semaphore", mode_bad_semaphore},
    {"left_at_exit", mode_left_at_exit},
    {"coop", mode_coop},
    {"coop_collects", mode_coop_collects},
    {"coop_throw", mode_coop_throw},
    {"coop_overflow", mode_coop_overflow},
};

int main(int argc, char** argv) {
    return run_harness(argc, argv, tests, COUNT_OF(tests), modes, COUNT_OF(modes));
}
