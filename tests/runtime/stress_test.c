/* Stress, built with AddressSanitizer and again with ThreadSanitizer: eight
 * threads allocate strings into their own root slots while pool tasks block
 * on a channel of strings only its ring holds; every string stays intact. */
#define _GNU_SOURCE 1
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "check.h"
#include "runtime_api.h"

#define NOINLINE __attribute__((noinline))

/* Allocators take turns three at a time through a channel of tokens and
 * sleep parked each round, so collections run while they wait. */
enum { ALLOCATORS = 8, RECEIVERS = 4, SLOTS = 16, ROUNDS = 120, PER_ROUND = 40, TOKENS = 3 };

/* Channels have no destroy call: these live to the end. */
static ChannelRecord* tokens;
static ChannelRecord* mail;
static ChannelRecord* finished; /* main waits here, parked, not in pthread_join */
static atomic_int broken;
static atomic_int mail_checked;

/* "id:round:k:" and a tail derived from the three numbers. */
static void expected_text(char* out, size_t size, int id, int round, int k) {
    int n = snprintf(out, size, "%d:%d:%d:", id, round, k);
    for (int j = 0; j < 40 && (size_t)n + 1 < size; j++) out[n++] = (char)('a' + (id * 7 + round + k + j) % 26);
    out[n] = 0;
}

static NOINLINE char* make_text(int id, int round, int k) {
    char text[96];
    expected_text(text, sizeof text, id, round, k);
    size_t n = strlen(text);
    char* s = zelk_str_alloc(n + 1);
    memcpy(s, text, n);
    return s;
}

static int intact(const char* s, int id, int round, int k) {
    char want[96];
    expected_text(want, sizeof want, id, round, k);
    return s && strcmp(s, want) == 0;
}

/* A mail string carries its own numbers. */
static int mail_intact(const char* s) {
    int id, round, k;
    return s && sscanf(s, "%d:%d:%d:", &id, &round, &k) == 3 && intact(s, id, round, k);
}

typedef struct Slot {
    char* text;
    int round, k;
} Slot;

static void* allocator(void* arg) {
    int id = (int)(intptr_t)arg;
    Slot slots[SLOTS];
    memset(slots, 0, sizeof slots);
    for (int i = 0; i < SLOTS; i++) zelk_gc_add_root(&slots[i].text);
    for (int round = 0; round < ROUNDS; round++) {
        zelk_channel_receive(tokens);
        for (int k = 0; k < PER_ROUND; k++) {
            Slot* s = &slots[k % SLOTS];
            s->text = make_text(id, round, k);
            s->round = round;
            s->k = k;
            if (k % 8 == 0) zelk_channel_send(mail, (int64_t)(uintptr_t)make_text(id + 100, round, k));
        }
        zelk_sleep_ms(1); /* parked: the other token holders may collect meanwhile */
        for (int i = 0; i < SLOTS; i++)
            if (slots[i].text && !intact(slots[i].text, id, slots[i].round, slots[i].k)) atomic_store(&broken, 1);
        zelk_gc();
        zelk_channel_send(tokens, 1);
    }
    for (int i = 0; i < SLOTS; i++) zelk_gc_remove_root(&slots[i].text);
    zelk_channel_send(finished, 1);
    return NULL;
}

/* Pool tasks that wait on the mail channel; 0 ends them. */
static void ZELK_API receiver(void* env, int64_t* result) {
    (void)env;
    char* kept[4] = {0};
    for (int i = 0; i < 4; i++) zelk_gc_add_root(&kept[i]);
    int64_t n = 0;
    for (;;) {
        char* s = (char*)(uintptr_t)zelk_channel_receive(mail);
        if (!s) break;
        if (!mail_intact(s)) atomic_store(&broken, 1);
        kept[n % 4] = s;
        n++;
        atomic_fetch_add(&mail_checked, 1);
    }
    for (int i = 0; i < 4; i++)
        if (kept[i] && !mail_intact(kept[i])) atomic_store(&broken, 1);
    for (int i = 0; i < 4; i++) zelk_gc_remove_root(&kept[i]);
    *result = n;
}

static void* anchor;

static int mode_stress(const char* arg) {
    (void)arg;
    zelk_gc_add_root(&anchor);
    tokens = zelk_channel_new(TOKENS);
    mail = zelk_channel_new(4);
    finished = zelk_channel_new(ALLOCATORS);
    TaskRecord* receivers[RECEIVERS];
    for (int i = 0; i < RECEIVERS; i++) receivers[i] = zelk_spawn_task_ex(receiver, NULL);
    for (int i = 0; i < TOKENS; i++) zelk_channel_send(tokens, 1);
    pthread_t threads[ALLOCATORS];
    for (int i = 0; i < ALLOCATORS; i++) pthread_create(&threads[i], NULL, allocator, (void*)(intptr_t)i);
    for (int i = 0; i < ALLOCATORS; i++) zelk_channel_receive(finished);
    for (int i = 0; i < ALLOCATORS; i++) pthread_join(threads[i], NULL);
    for (int i = 0; i < RECEIVERS; i++) zelk_channel_send(mail, 0);
    int64_t received = 0;
    for (int i = 0; i < RECEIVERS; i++) received += zelk_wait_task(receivers[i]);
    zelk_join_tasks();
    int64_t mailed = (int64_t)ALLOCATORS * ROUNDS * ((PER_ROUND + 7) / 8);
    int failures = 0;
    if (atomic_load(&broken)) {
        fprintf(stderr, "a string changed while it was reachable\n");
        failures++;
    }
    if (received != mailed || atomic_load(&mail_checked) != mailed) {
        fprintf(stderr, "mail: %lld received of %lld\n", (long long)received, (long long)mailed);
        failures++;
    }
    if (zelk_gc_stats_collections() == 0) {
        fprintf(stderr, "no collection ran\n");
        failures++;
    }
    return failures;
}

static void test_allocators_and_blocked_receivers(void) {
#if defined(__SANITIZE_ADDRESS__)
    static const char* const env[] = {"ZELK_GC_ALLOC_THRESHOLD=300", "ZELK_GC_NOCACHE=1", NULL};
#else
    static const char* const env[] = {"ZELK_GC_ALLOC_THRESHOLD=300", NULL};
#endif
    ChildResult* r = run_self("stress", env);
    CHECK_I64(r->status, 0);
    CHECK_STR(r->err, "");
}

static const TestCase tests[] = {
    {"allocators_and_blocked_receivers", test_allocators_and_blocked_receivers},
};

static const ChildMode modes[] = {
    {"stress", mode_stress},
};

int main(int argc, char** argv) {
    return run_harness(argc, argv, tests, COUNT_OF(tests), modes, COUNT_OF(modes));
}
