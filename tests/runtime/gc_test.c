/* The collector: trace lines and the nine-minors-then-major rhythm,
 * promotion age, liveness without roots, the allocation trigger, strings
 * held only in C-heap records, conservative stacks, the write barrier and
 * cards, precise class bitmaps, root tables, and threads (per-thread roots,
 * collections skipped while a thread runs and waiting for one that is yet
 * to run, parked threads' stacks).
 * Collector tests run in child processes so each starts from fresh tables;
 * with ZELK_GC_NOCACHE a wrongly freed block is a use-after-free that
 * AddressSanitizer reports. */
#define _GNU_SOURCE 1
#include <pthread.h>
#include <sched.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include "check.h"
#include "runtime_api.h"

#define NOINLINE __attribute__((noinline))
#define HIDE 0x5555555555555555ull /* keeps an address out of conservative scans */

static void* anchor; /* a root slot: with a root registered, marking decides liveness */
static int failures;

#define EXPECT(cond)                                                            \
    do {                                                                        \
        if (!(cond)) {                                                          \
            fprintf(stderr, "%s:%d: expected %s\n", __FILE__, __LINE__, #cond); \
            failures++;                                                         \
        }                                                                       \
    } while (0)

static ObjectHeader* header_of(const void* p) { return (ObjectHeader*)p - 1; }

static NOINLINE void scrub_stack(void) {
    volatile char buf[32768];
    memset((char*)buf, 0, sizeof buf);
    __asm__ volatile("" ::: "memory");
}

static NOINLINE char* make_string(const char* text) {
    size_t n = strlen(text);
    char* s = zelk_str_alloc(n + 1);
    memcpy(s, text, n);
    return s;
}

static NOINLINE void put_word(int64_t* at, const char* text) { *at = (int64_t)(uintptr_t)make_string(text); }

static NOINLINE void make_garbage(int n) {
    for (int i = 0; i < n; i++) make_string("garbage");
}

/* Out of line, so no caller keeps the address in a callee-saved register. */
static NOINLINE int alive(int64_t word, const char* text) {
    const char* s = (const char*)(uintptr_t)word;
    return zelk_gc_is_managed(s) && strcmp(s, text) == 0;
}

/* ---- strings held only in C-heap records ---- */

static NOINLINE void fill_containers(ListRecord* list, MapRecord* map, MapRecord* keys, int64_t** words) {
    zelk_list_add_i(list, (int64_t)(uintptr_t)make_string("in a list"));
    zelk_map_put(map, 1, (int64_t)(uintptr_t)make_string("map value"));
    zelk_map_put(keys, (int64_t)(uintptr_t)make_string("map key"), 5);
    for (int i = 0; words[i]; i++) put_word(words[i], "held");
}

static int mode_containers(const char* arg) {
    (void)arg;
    zelk_gc_add_root(&anchor);
    ListRecord* list = zelk_list_new();
    MapRecord* map = zelk_map_new(0);
    MapRecord* keys = zelk_map_new(1);
    int64_t* tuple = zelk_tuple_new(3);
    int64_t* env = zelk_w64_malloc(16);
    int64_t* closure = zelk_w64_malloc(16);
    int64_t* cell = zelk_w64_calloc(2, 8);
    int64_t* box = zelk_box_i64(0);
    int64_t* copy = zelk_struct_copy(NULL, 32);
    ArenaChunk* arena = NULL;
    int64_t* inArena = zelk_arena_alloc(&arena, 24);
    int64_t* pooled = zelk_pool_alloc(24);
    zelk_tls_setup(16, NULL, 0);
    int64_t* tls = zelk_tls_block();
    HandlerRecord* rec = zelk_exc_new();
    int64_t* raw = malloc(8); /* the control: a plain C-heap block is not scanned */
    closure[0] = 0;
    closure[1] = (int64_t)(uintptr_t)env;
    int64_t* words[] = {tuple + 1, env, cell + 1, box, copy + 2, inArena + 1, pooled + 2, tls + 1,
                        (int64_t*)&rec->w[4], raw, NULL};
    fill_containers(list, map, keys, words);
    scrub_stack();
    for (int i = 0; i < 10; i++) zelk_gc();
    zelk_gc_pressure();
    EXPECT(alive(list->buf[0], "in a list"));
    EXPECT(alive(zelk_map_get(map, 1), "map value"));
    EXPECT(zelk_map_contains(keys, (int64_t)(uintptr_t)"map key"));
    for (int64_t i = 0; i < keys->cap; i++)
        if (keys->tags[i] & 0x80) EXPECT(alive(keys->slots[2 * i], "map key"));
    for (int i = 0; words[i] != raw; i++) EXPECT(alive(*words[i], "held"));
    EXPECT(!zelk_gc_is_managed((void*)(uintptr_t)*raw));
    free(raw);
    zelk_list_free(list);
    zelk_map_free(map);
    zelk_map_free(keys);
    zelk_w64_free(tuple);
    zelk_w64_free(env);
    zelk_w64_free(closure);
    zelk_w64_free(cell);
    zelk_w64_free(box);
    zelk_w64_free(copy);
    zelk_arena_reset(&arena);
    zelk_pool_free(pooled, 24);
    zelk_exc_free(rec);
    return failures;
}

static void test_strings_in_records_survive(void) {
    static const char* const nocache[] = {"ZELK_GC_NOCACHE=1", NULL};
    ChildResult* r = run_self("containers", nocache);
    CHECK_I64(r->status, 0);
    CHECK_STR(r->err, "");
    CHECK_I64(run_self("containers", NULL)->status, 0);
}

/* ---- trace, rhythm and statistics ---- */

static int mode_ten_collections(const char* arg) {
    (void)arg;
    zelk_gc_add_root(&anchor);
    for (int i = 0; i < 10; i++) {
        make_garbage(10);
        zelk_gc();
    }
    return 0;
}

static void test_ten_collections_trace(void) {
    static const char* const env[] = {"ZELK_GC_TRACE=1", NULL};
    ChildResult* r = run_self("ten", env);
    CHECK_I64(r->status, 0);
    int minors = 0, majorAfter = -1;
    for (const char* line = r->err; line && *line; line = strchr(line, '\n') ? strchr(line, '\n') + 1 : NULL) {
        if (strncmp(line, "[gc] minor start young=", 23) == 0) minors++;
        if (strncmp(line, "[gc] sweep(major) start young=", 30) == 0) majorAfter = minors;
    }
    CHECK_I64(minors, 9);
    CHECK_I64(majorAfter, 9);
    CHECK(strstr(r->err, "[gc] minor cards ok\n[gc] minor rem ok\n[gc] minor mark ok t=") != NULL);
    CHECK(strstr(r->err, "[gc] minor end freed=") != NULL);
}

static NOINLINE uintptr_t hidden_garbage(void) { return (uintptr_t)make_string("lost") ^ HIDE; }

static int mode_unreachable(const char* arg) {
    (void)arg;
    zelk_gc_add_root(&anchor);
    uintptr_t lost = hidden_garbage();
    make_garbage(1000);
    scrub_stack();
    int64_t before = zelk_gc_stats_collections();
    int64_t freed = zelk_gc_major();
    EXPECT(freed >= 1000);
    EXPECT(!zelk_gc_is_managed((void*)(lost ^ HIDE)));
    EXPECT(zelk_gc_stats_collections() == before + 1);
    EXPECT(zelk_gc_stats_last_freed() == freed);
    EXPECT(zelk_gc_stats_freed() >= freed);
    EXPECT(zelk_gc_stats_max_pause() > 0);
    EXPECT(zelk_gc_stats_total_pause() >= zelk_gc_stats_max_pause());
    return failures;
}

static void test_unreachable_objects_are_freed(void) {
    static const char* const env[] = {"ZELK_GC_NOCACHE=1", NULL};
    CHECK_I64(run_self("unreachable", env)->status, 0);
}

/* A string's bytes are text, never references: an object whose address
 * only a string holds is garbage. */
static NOINLINE uintptr_t bytes_name_garbage(void) {
    char* text = zelk_str_alloc(16);
    uintptr_t target = (uintptr_t)make_string("named by bytes");
    memcpy(text, &target, sizeof target);
    anchor = text;
    return target ^ HIDE;
}

static int mode_string_bytes(const char* arg) {
    (void)arg;
    zelk_gc_add_root(&anchor);
    uintptr_t hidden = bytes_name_garbage();
    scrub_stack();
    zelk_gc_minor();
    zelk_gc_major();
    EXPECT(zelk_gc_is_managed(anchor));
    EXPECT(!zelk_gc_is_managed((void*)(hidden ^ HIDE)));
    return failures;
}

static void test_string_bytes_are_no_references(void) {
    static const char* const env[] = {"ZELK_GC_NOCACHE=1", NULL};
    CHECK_I64(run_self("string_bytes", env)->status, 0);
}

/* ---- promotion ---- */

static int mode_promotion(const char* arg) {
    (void)arg;
    zelk_gc_add_root(&anchor);
    anchor = zelk_shared_alloc(16);
    for (int i = 1; i <= 5; i++) {
        zelk_gc_minor();
        if (header_of(anchor)->word & ZELK_HDR_OLD) {
            printf("%d", i);
            return 0;
        }
    }
    printf("never");
    return 0;
}

static void test_promotion_age(void) {
    static const struct {
        const char* env;
        const char* promotedAt;
    } cases[] = {
        {NULL, "2"},
        {"ZELK_GC_PROMO_AGE=1", "1"},
        {"ZELK_GC_PROMO_AGE=3", "3"},
        {"ZELK_GC_PROMO_AGE=0", "2"},
        {"ZELK_GC_PROMO_AGE=-4", "2"},
        {"ZELK_GC_PROMO_AGE=1000000", "2"},
        {"ZELK_GC_PROMO_AGE=abc", "2"},
        {"ZELK_GC_PROMO_AGE=", "2"},
    };
    for (size_t i = 0; i < COUNT_OF(cases); i++) {
        const char* env[] = {cases[i].env, NULL};
        CHECK_STR(run_self("promotion", env)->out, cases[i].promotedAt);
    }
}

/* ---- liveness without roots: the reference count decides ---- */

static NOINLINE void make_counted(void** holder) {
    holder[0] = make_string("kept");
    holder[1] = make_string("dropped");
    header_of(holder[1])->refcount = 0;
}

static int mode_no_roots(const char* arg) {
    (void)arg;
    void** holder = malloc(2 * sizeof(void*)); /* not scanned */
    make_counted(holder);
    scrub_stack();
    EXPECT(zelk_gc_minor() == 1);
    EXPECT(zelk_gc_is_managed(holder[0]));
    EXPECT(!zelk_gc_is_managed(holder[1]));
    free(holder);
    return failures;
}

static void test_without_roots_counts_decide(void) { CHECK_I64(run_self("no_roots", NULL)->status, 0); }

/* ---- the allocation trigger ---- */

static int mode_trigger(const char* arg) {
    static void* slots[32];
    if (atoi(arg) > 32) return 2;
    int roots = atoi(arg);
    for (int i = 0; i < roots; i++) zelk_gc_add_root(&slots[i]);
    make_garbage(2000);
    printf("%lld", (long long)zelk_gc_stats_collections());
    return 0;
}

static void test_allocation_trigger(void) {
    static const char* const off[] = {"ZELK_GC_ALLOC_THRESHOLD=0", NULL};
    static const char* const low[] = {"ZELK_GC_ALLOC_THRESHOLD=100", NULL};
    CHECK_STR(run_self("trigger:1", off)->out, "0");
    CHECK(atoi(run_self("trigger:1", low)->out) >= 10);
    CHECK(atoi(run_self("trigger:16", low)->out) >= 10);
    /* Roots left behind (frames a throw abandoned) do not turn it off. */
    CHECK(atoi(run_self("trigger:17", low)->out) >= 10);
    CHECK(atoi(run_self("trigger:32", low)->out) >= 10);
    CHECK_STR(run_self("trigger:1", NULL)->out, "0"); /* 2000 stays below 32768 */
}

/* The young generation follows what survives: while a chain of cells that
 * stays reachable grows past many thresholds, minors run further apart than
 * the threshold (the chain dies young instead of old); once only garbage is
 * made, they come back to one every threshold. Prints the minors of each
 * phase. */
static NOINLINE void grow_chain(int n) {
    for (int i = 0; i < n; i++) {
        int64_t* cell = zelk_gc_alloc(16, 0);
        cell[0] = (int64_t)(uintptr_t)anchor;
        anchor = cell;
    }
}

static NOINLINE void make_cells(int n) {
    for (int i = 0; i < n; i++) zelk_gc_alloc(16, 0);
}

static int mode_nursery_follows_survival(const char* arg) {
    (void)arg;
    zelk_gc_add_root(&anchor);
    grow_chain(1500000);
    int64_t growing = zelk_gc_stats_collections();
    anchor = NULL;
    scrub_stack();
    make_cells(3000000);
    printf("%lld %lld", (long long)growing, (long long)(zelk_gc_stats_collections() - growing));
    return 0;
}

static void test_nursery_follows_survival(void) {
    static const char* const fixed[] = {"ZELK_GC_ALLOC_THRESHOLD=32768", NULL};
    long long fixedGrowing = 0, fixedGarbage = 0, growing = 0, garbage = 0;
    CHECK_I64(sscanf(run_self("nursery", fixed)->out, "%lld %lld", &fixedGrowing, &fixedGarbage), 2);
    CHECK_I64(sscanf(run_self("nursery", NULL)->out, "%lld %lld", &growing, &garbage), 2);
    CHECK(fixedGrowing >= 45); /* 1.5 million cells, a minor every 32768 */
    CHECK(growing * 2 < fixedGrowing);
    CHECK(fixedGarbage >= 90);
    CHECK(garbage * 2 >= fixedGarbage); /* back to the threshold after a few minors */
}

/* Automatic minors in the middle of allocation keep what C-heap blocks and
 * the stack hold. */
static int mode_auto_minor_keeps_live(const char* arg) {
    (void)arg;
    zelk_gc_add_root(&anchor);
    int64_t* live = zelk_w64_malloc(10 * sizeof(int64_t));
    for (int i = 0; i < 10; i++) put_word(&live[i], "live");
    char* volatile onStack = make_string("on the stack");
    make_garbage(5000);
    EXPECT(zelk_gc_stats_collections() >= 10);
    for (int i = 0; i < 10; i++) EXPECT(alive(live[i], "live"));
    EXPECT(alive((int64_t)(uintptr_t)onStack, "on the stack"));
    zelk_w64_free(live);
    return failures;
}

static void test_auto_minor_keeps_live_objects(void) {
    static const char* const env[] = {"ZELK_GC_ALLOC_THRESHOLD=64", "ZELK_GC_NOCACHE=1", NULL};
    CHECK_I64(run_self("auto_minor", env)->status, 0);
}

/* Objects that live through a minor and die old are freed by the automatic
 * sweeps that follow the old generation's growth, not only by explicit
 * collections: a window of the newest 200 strings, kept in a C-heap block,
 * holds each one past its first minor (promotion age 1). */
static int mode_old_garbage(const char* arg) {
    (void)arg;
    zelk_gc_add_root(&anchor);
    int64_t* window = zelk_w64_calloc(200, 8);
    for (int i = 0; i < 20000; i++) put_word(&window[i % 200], "window");
    for (int i = 0; i < 200; i++) EXPECT(alive(window[i], "window"));
    EXPECT(zelk_gc_stats_freed() >= 15000);
    zelk_w64_free(window);
    return failures;
}

static void test_old_garbage_is_swept_automatically(void) {
    static const char* const env[] = {"ZELK_GC_ALLOC_THRESHOLD=100", "ZELK_GC_PROMO_AGE=1", "ZELK_GC_NOCACHE=1",
                                      NULL};
    CHECK_I64(run_self("old_garbage", env)->status, 0);
}

/* ---- roots ---- */

static int mode_pop_roots(const char* arg) {
    (void)arg;
    static void* slots[3];
    zelk_gc_add_root(&slots[0]);
    zelk_gc_add_root(&slots[1]);
    zelk_gc_pop_roots(5);
    zelk_gc_add_root(&slots[2]);
    zelk_gc_minor();
    return 0;
}

static void test_pop_more_roots_than_held(void) {
    static const char* const env[] = {"ZELK_GC_TRACE=1", NULL};
    ChildResult* r = run_self("pop_roots", env);
    CHECK(strstr(r->err, "roots=1(+0 perm)") != NULL);
}

static NOINLINE void fill_frame(int64_t* frame) {
    put_word(&frame[1], "slot one");
    put_word(&frame[3], "slot three");
}

static NOINLINE uintptr_t make_global(char** global) {
    *global = make_string("global");
    return (uintptr_t)*global ^ HIDE;
}

static int mode_root_tables(const char* arg) {
    (void)arg;
    zelk_gc_add_root(&anchor);
    int64_t* frame = calloc(4, sizeof(int64_t)); /* a frame the collector cannot see */
    fill_frame(frame);
    const int64_t offsets[2] = {8, 24};
    zelk_gc_register_slots(offsets, frame, 2);
    scrub_stack();
    zelk_gc_major();
    EXPECT(alive(frame[1], "slot one") && alive(frame[3], "slot three"));
    zelk_gc_unregister_slots(offsets, frame, 2);
    scrub_stack();
    zelk_gc_major();
    EXPECT(!zelk_gc_is_managed((void*)(uintptr_t)frame[1]));
    free(frame);

    static char* global;
    uintptr_t hidden = make_global(&global);
    void* addrs[2] = {&global, NULL};
    zelk_gc_add_roots_batch(addrs, 2);
    scrub_stack();
    zelk_gc_major();
    EXPECT(alive((int64_t)(uintptr_t)global, "global"));
    zelk_gc_remove_roots_batch(addrs, 2);
    global = NULL;
    scrub_stack();
    zelk_gc_major();
    EXPECT(!zelk_gc_is_managed((void*)(hidden ^ HIDE)));
    return failures;
}

static void test_root_tables(void) {
    static const char* const env[] = {"ZELK_GC_NOCACHE=1", NULL};
    CHECK_I64(run_self("root_tables", env)->status, 0);
}

static int mode_conservative_stack(const char* arg) {
    (void)arg;
    zelk_gc_add_root(&anchor);
    char* volatile temp = make_string("a temporary");
    for (int i = 0; i < 3; i++) zelk_gc_minor();
    zelk_gc_major();
    zelk_gc_pressure();
    EXPECT(alive((int64_t)(uintptr_t)temp, "a temporary"));
    return failures;
}

static void test_temporaries_on_the_stack_survive(void) {
    static const char* const env[] = {"ZELK_GC_NOCACHE=1", NULL};
    CHECK_I64(run_self("stack", env)->status, 0);
}

/* With ZELK_GC_CONSERVATIVE=0 the frames below the lowest slot on the
 * root stack are scanned: there the runtime's own functions hold what they
 * were given while they allocate (inner stands for one). */
static NOINLINE int inner_holds_a_string(void) {
    char* volatile held = make_string("held by a runtime frame");
    scrub_stack();
    for (int i = 0; i < 3; i++) zelk_gc_minor();
    zelk_gc_major();
    return alive((int64_t)(uintptr_t)held, "held by a runtime frame");
}

static NOINLINE int outer_registers_a_frame(void) {
    volatile int64_t frame[2] = {0, 0}; /* a frame of generated code, its slots registered */
    const int64_t offsets[1] = {0};
    zelk_gc_register_slots(offsets, (void*)frame, 1);
    int kept = inner_holds_a_string();
    zelk_gc_pop_roots(1);
    return kept;
}

static int mode_precise_runtime_frames(const char* arg) {
    (void)arg;
    zelk_gc_add_root(&anchor);
    EXPECT(outer_registers_a_frame());
    return failures;
}

static void test_precise_mode_scans_the_runtime_frames(void) {
    static const char* const env[] = {"ZELK_GC_CONSERVATIVE=0", "ZELK_GC_NOCACHE=1", NULL};
    CHECK_I64(run_self("precise_runtime_frames", env)->status, 0);
}

/* ZELK_GC_VERIFY fills what a collection frees: a reference the roots
 * missed reads the pattern, not the old contents. */
static NOINLINE uintptr_t make_hidden_string(const char* text) { return (uintptr_t)make_string(text) ^ HIDE; }

__attribute__((no_sanitize_address)) static NOINLINE int filled(uintptr_t hidden, size_t bytes) {
    const unsigned char* p = (const unsigned char*)(hidden ^ HIDE);
    for (size_t i = 0; i < bytes; i++)
        if (p[i] != 0xA5) return 0;
    return 1;
}

static int mode_verify_fills_freed(const char* arg) {
    (void)arg;
    zelk_gc_add_root(&anchor);
    uintptr_t hidden = make_hidden_string("freed and filled");
    scrub_stack();
    zelk_gc_minor();
    EXPECT(!zelk_gc_is_managed((void*)(hidden ^ HIDE)));
    EXPECT(filled(hidden, sizeof "freed and filled"));
    return failures;
}

static void test_verify_fills_what_it_frees(void) {
    static const char* const env[] = {"ZELK_GC_VERIFY=1", "ZELK_GC_NOCACHE=1", NULL};
    ChildResult* r = run_self("verify_fills_freed", env);
    CHECK_I64(r->status, 0);
    CHECK_STR(r->err, "");
}

/* ---- barrier, remembered set, cards ---- */

static NOINLINE void store_young(int64_t* obj, int word, const char* text) { put_word(&obj[word], text); }

static NOINLINE uintptr_t store_young_hidden(int64_t* obj, int word, const char* text) {
    put_word(&obj[word], text);
    return (uintptr_t)obj[word] ^ HIDE;
}

/* An old object, past the minor that promoted it and the one that scanned
 * it as remembered. */
static int64_t* make_old(size_t bytes) {
    anchor = zelk_shared_alloc(bytes);
    while (!(header_of(anchor)->word & ZELK_HDR_OLD)) zelk_gc_minor();
    zelk_gc_minor();
    return anchor;
}

static bool inline_barrier_wants_slow(const void* obj) {
    uint64_t w = header_of(obj)->word;
    return (w & ZELK_HDR_OLD) && !(w & ZELK_HDR_REMEMBERED);
}

static int mode_barrier(const char* arg) {
    (void)arg;
    zelk_gc_add_root(&anchor);
    int64_t* old = make_old(1024); /* 128 words, no class descriptor */
    EXPECT(inline_barrier_wants_slow(old));
    store_young(old, 100, "element 100");
    if (inline_barrier_wants_slow(old)) zelk_write_barrier_slow(old);
    EXPECT(header_of(old)->word & ZELK_HDR_REMEMBERED);
    store_young(old, 120, "through an interior address");
    zelk_write_barrier(&old[120], (void*)(uintptr_t)old[120]);
    scrub_stack();
    zelk_gc_minor();
    EXPECT(alive(old[100], "element 100"));
    EXPECT(alive(old[120], "through an interior address"));

    /* A major collection empties the remembered set and clears the bits,
     * so the inline test calls the slow half again. */
    zelk_write_barrier_slow(old);
    zelk_gc_major();
    EXPECT(inline_barrier_wants_slow(old));

    /* Blocks that are no collected object are never marked or remembered. */
    int64_t* cell = zelk_w64_calloc(4, 8);
    ArenaChunk* arena = NULL;
    int64_t* inArena = zelk_arena_alloc(&arena, 32);
    zelk_write_barrier_slow(cell);
    zelk_write_barrier_slow(inArena);
    zelk_write_barrier_slow(&old[3]);
    zelk_gc_rem_add(cell);
    zelk_gc_minor();
    zelk_w64_free(cell);
    zelk_arena_reset(&arena);
    return failures;
}

/* The barrier is no safepoint: a thread that stores into an old object
 * while another thread's collection waits for the world to stop announces
 * the store before that collection may run. A collection waits for the
 * world a bounded time: the collecting thread asks again until the store
 * was made, so a storing thread kept off the processor that long still
 * sees a request. */
static atomic_int collector_done;
static atomic_int barrier_stored;

static void* collect_once(void* arg) {
    (void)arg;
    do zelk_gc_minor();
    while (!atomic_load(&barrier_stored));
    atomic_store(&collector_done, 1);
    return NULL;
}

static int mode_barrier_while_stopping(const char* arg) {
    (void)arg;
    zelk_gc_add_root(&anchor);
    int64_t* old = make_old(64);
    store_young(old, 1, "stored while a collection waits");
    scrub_stack();
    pthread_t t;
    pthread_create(&t, NULL, collect_once, NULL);
    while (!__atomic_load_n(&zelk_gc_poll, __ATOMIC_ACQUIRE)) {}
    zelk_write_barrier_slow(old);
    atomic_store(&barrier_stored, 1);
    while (!atomic_load(&collector_done)) zelk_safepoint();
    pthread_join(t, NULL);
    EXPECT(alive(old[1], "stored while a collection waits"));
    return failures;
}

static void test_barrier_is_no_safepoint(void) {
    static const char* const env[] = {"ZELK_GC_PROMO_AGE=1", "ZELK_GC_NOCACHE=1", NULL};
    ChildResult* r = run_self("barrier_while_stopping", env);
    CHECK_I64(r->status, 0);
    CHECK_STR(r->err, "");
}

static void test_write_barrier(void) {
    static const char* const env[] = {"ZELK_GC_PROMO_AGE=1", "ZELK_GC_NOCACHE=1", NULL};
    ChildResult* r = run_self("barrier", env);
    CHECK_I64(r->status, 0);
    CHECK_STR(r->err, "");
}

/* With promotion at age 3 a child stays young over several minors, and
 * after a major collection too: its old parent stays remembered meanwhile. */
static int mode_remembered_while_young(const char* arg) {
    (void)arg;
    zelk_gc_add_root(&anchor);
    int64_t* old = make_old(64);
    EXPECT(!(header_of(old)->word & ZELK_HDR_REMEMBERED));
    store_young(old, 1, "first child");
    zelk_write_barrier_slow(old);
    scrub_stack();
    for (int i = 0; i < 5; i++) zelk_gc_minor();
    EXPECT(alive(old[1], "first child"));
    EXPECT(header_of((void*)(uintptr_t)old[1])->word & ZELK_HDR_OLD);
    store_young(old, 2, "second child");
    zelk_write_barrier_slow(old);
    scrub_stack();
    zelk_gc_major();
    zelk_gc_minor();
    zelk_gc_minor();
    EXPECT(alive(old[2], "second child"));
    return failures;
}

static void test_remembered_while_children_are_young(void) {
    static const char* const env[] = {"ZELK_GC_PROMO_AGE=3", "ZELK_GC_NOCACHE=1", NULL};
    ChildResult* r = run_self("remembered_while_young", env);
    CHECK_I64(r->status, 0);
    CHECK_STR(r->err, "");
}

/* A store of a young object into an old one remembers the old one. */
static NOINLINE void remember_with_young_child(void* old) {
    put_word((int64_t*)old, "young child");
    zelk_write_barrier_slow(old);
}

/* A minor that promotes a parent while its child stays young remembers
 * the parent, and only such a parent: one promoted with all it points at
 * is left out. */
static void* second_anchor;

static int mode_promoted_parent(const char* arg) {
    (void)arg;
    zelk_gc_add_root(&anchor);
    zelk_gc_add_root(&second_anchor);
    anchor = zelk_shared_alloc(64);
    second_anchor = zelk_shared_alloc(64);
    store_young(second_anchor, 0, "promoted with its parent");
    zelk_gc_minor(); /* the parents and that child are one minor old */
    store_young(anchor, 0, "younger child");
    scrub_stack();
    zelk_gc_minor(); /* promotes them; the younger child stays young */
    EXPECT(header_of(anchor)->word & ZELK_HDR_OLD);
    EXPECT(!(header_of((void*)(uintptr_t)((int64_t*)anchor)[0])->word & ZELK_HDR_OLD));
    EXPECT(header_of(anchor)->word & ZELK_HDR_REMEMBERED);
    EXPECT(header_of(second_anchor)->word & ZELK_HDR_OLD);
    EXPECT(!(header_of(second_anchor)->word & ZELK_HDR_REMEMBERED));
    make_garbage(1000);
    zelk_gc_minor();
    zelk_gc_minor();
    EXPECT(alive(((int64_t*)anchor)[0], "younger child"));
    EXPECT(alive(((int64_t*)second_anchor)[0], "promoted with its parent"));
    return failures;
}

static void test_promoted_parent_of_young_child_is_remembered(void) {
    static const char* const env[] = {"ZELK_GC_PROMO_AGE=2", "ZELK_GC_NOCACHE=1", "ZELK_GC_VERIFY=1", NULL};
    ChildResult* r = run_self("promoted_parent", env);
    CHECK_I64(r->status, 0);
    CHECK_STR(r->err, "");
}

static int mode_release_remembered(const char* arg) {
    (void)arg;
    zelk_gc_add_root(&anchor);
    anchor = zelk_shared_alloc(64);
    zelk_gc_minor(); /* promoted */
    remember_with_young_child(anchor);
    EXPECT(header_of(anchor)->word & ZELK_HDR_REMEMBERED);
    void* gone = anchor;
    anchor = NULL;
    EXPECT(zelk_shared_release(gone) == 1);
    zelk_gc_minor(); /* must not scan the freed object */
    return failures;
}

static void test_released_object_leaves_remembered_set(void) {
    static const char* const env[] = {"ZELK_GC_PROMO_AGE=1", "ZELK_GC_NOCACHE=1", NULL};
    CHECK_I64(run_self("release_remembered", env)->status, 0);
}

/* Bitmap words are precise: a clear bit is no reference; words past the
 * bitmap get the conservative test. */
static int mode_class_bitmap(const char* arg) {
    (void)arg;
    static const uint8_t bitmap[1] = {0x01};
    int32_t cls = zelk_set_class_desc(96, 1, bitmap);
    zelk_gc_add_root(&anchor);
    int64_t* obj = anchor = zelk_shared_alloc_typed(96, (uint32_t)cls);
    store_young(obj, 0, "word 0");
    uintptr_t hidden = store_young_hidden(obj, 1, "word 1");
    store_young(obj, 10, "word 10");
    scrub_stack();
    zelk_gc_major();
    EXPECT(alive(obj[0], "word 0"));
    EXPECT(!zelk_gc_is_managed((void*)(hidden ^ HIDE)));
    EXPECT(alive(obj[10], "word 10"));
    return failures;
}

static void test_class_bitmap_scanning(void) {
    static const char* const env[] = {"ZELK_GC_NOCACHE=1", NULL};
    CHECK_I64(run_self("class_bitmap", env)->status, 0);
}

/* ---- threads ---- */

static void* pop_too_many(void* arg) {
    (void)arg;
    static void* slot;
    zelk_gc_add_root(&slot);
    zelk_gc_pop_roots(10);
    return NULL;
}

static NOINLINE void fill_slot(void** slot) { *slot = make_string("main's root"); }

static int mode_thread_roots(const char* arg) {
    (void)arg;
    void** slot = malloc(sizeof(void*));
    fill_slot(slot);
    zelk_gc_add_root(slot);
    pthread_t t;
    pthread_create(&t, NULL, pop_too_many, NULL);
    pthread_join(t, NULL);
    scrub_stack();
    zelk_gc_major();
    EXPECT(alive((int64_t)(uintptr_t)*slot, "main's root"));
    free(slot);
    return failures;
}

static void test_each_thread_pops_its_own_roots(void) {
    static const char* const env[] = {"ZELK_GC_NOCACHE=1", NULL};
    CHECK_I64(run_self("thread_roots", env)->status, 0);
}

static atomic_int stop_spinning;

static void* spin(void* arg) {
    (void)arg;
    zelk_gc_add_root(&anchor); /* a runtime call: the thread now has its record */
    zelk_gc_pop_roots(1);
    while (!atomic_load(&stop_spinning)) {}
    return NULL;
}

static int mode_running_thread(const char* arg) {
    (void)arg;
    zelk_gc_add_root(&anchor);
    pthread_t t;
    pthread_create(&t, NULL, spin, NULL);
    usleep(50000);
    int64_t before = zelk_gc_stats_collections();
    EXPECT(zelk_gc() == 0);
    EXPECT(zelk_gc_major() == 0);
    EXPECT(zelk_gc_stats_collections() == before);
    atomic_store(&stop_spinning, 1);
    pthread_join(t, NULL);
    zelk_gc();
    EXPECT(zelk_gc_stats_collections() == before + 1);
    return failures;
}

static void test_collection_skipped_while_a_thread_runs(void) {
    CHECK_I64(run_self("running_thread", NULL)->status, 0);
}

/* A thread the system is yet to run parks once it runs: a collection
 * waits for it rather than skip, however busy the processor. On one
 * processor, a thread of the lowest weight that polls for safepoints shares
 * it with a plain thread that spins: it runs a slice now and then, far
 * apart; each collection must wait for one. */
static atomic_int late_ready, late_stop;

static void* late_poller(void* arg) {
    (void)arg;
    setpriority(PRIO_PROCESS, (id_t)gettid(), 19);
    zelk_gc_add_root(&anchor); /* a runtime call: the thread now has its record */
    zelk_gc_pop_roots(1);
    atomic_store(&late_ready, 1);
    while (!atomic_load(&late_stop)) zelk_safepoint();
    return NULL;
}

static void* busy_spinner(void* arg) {
    (void)arg;
    while (!atomic_load(&late_stop)) {}
    return NULL;
}

static int mode_late_thread(const char* arg) {
    (void)arg;
    cpu_set_t all, one;
    CPU_ZERO(&one);
    if (sched_getaffinity(0, sizeof all, &all) != 0) return 1;
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &one);
            break;
        }
    if (sched_setaffinity(0, sizeof one, &one) != 0) return 1; /* threads made from here on inherit it */
    zelk_gc_add_root(&anchor);
    pthread_t late, spinner;
    pthread_create(&late, NULL, late_poller, NULL);
    pthread_create(&spinner, NULL, busy_spinner, NULL);
    while (!atomic_load(&late_ready)) usleep(1000);
    int64_t before = zelk_gc_stats_collections();
    for (int i = 0; i < 10; i++) zelk_gc_minor();
    EXPECT(zelk_gc_stats_collections() == before + 10);
    atomic_store(&late_stop, 1);
    pthread_join(late, NULL);
    pthread_join(spinner, NULL);
    return failures;
}

static void test_collection_waits_for_a_thread_yet_to_run(void) {
    CHECK_I64(run_self("late_thread", NULL)->status, 0);
}

static atomic_int sleeper_ready, sleeper_ok;

static void* sleeper(void* arg) {
    (void)arg;
    char* volatile mine = make_string("only on the sleeper's stack");
    atomic_store(&sleeper_ready, 1);
    zelk_sleep_ms(400);
    atomic_store(&sleeper_ok, alive((int64_t)(uintptr_t)mine, "only on the sleeper's stack"));
    return NULL;
}

static int mode_parked_thread(const char* arg) {
    (void)arg;
    zelk_gc_add_root(&anchor);
    pthread_t t;
    pthread_create(&t, NULL, sleeper, NULL);
    while (!atomic_load(&sleeper_ready)) usleep(1000);
    int64_t before = zelk_gc_stats_collections();
    for (int i = 0; i < 200 && zelk_gc_stats_collections() == before; i++) {
        scrub_stack();
        zelk_gc_major();
        usleep(1000);
    }
    EXPECT(zelk_gc_stats_collections() > before);
    pthread_join(t, NULL);
    EXPECT(atomic_load(&sleeper_ok));
    return failures;
}

static void test_parked_thread_stack_is_scanned(void) {
    static const char* const env[] = {"ZELK_GC_NOCACHE=1", NULL};
    CHECK_I64(run_self("parked_thread", env)->status, 0);
}

/* An object left marked by an incremental stack push still has its young
 * children traced by the next minor collection. */
static NOINLINE void* make_parent_with_child(void) {
    int64_t* parent = zelk_shared_alloc(16);
    put_word(&parent[0], "child of a pushed object");
    return parent;
}

static int mode_push_then_minor(const char* arg) {
    (void)arg;
    zelk_gc_add_root(&anchor);
    void* volatile held[1] = {make_parent_with_child()};
    zelk_gc_push_stack((void*)held, (void*)(held + 1));
    scrub_stack();
    zelk_gc_minor();
    EXPECT(alive(((int64_t*)held[0])[0], "child of a pushed object"));
    return failures;
}

static void test_push_stack_then_minor_keeps_children(void) {
    static const char* const env[] = {"ZELK_GC_NOCACHE=1", NULL};
    ChildResult* r = run_self("push_then_minor", env);
    CHECK_I64(r->status, 0);
    CHECK_STR(r->err, "");
}

static void test_step_and_push_stack(void) {
    CHECK_I64(zelk_gc_step(0), 1);
    int64_t words[4] = {0, 1, 2, 3};
    zelk_gc_push_stack(words, words + 4);
    CHECK_I64(zelk_gc_step(16), 1);
}

/* ---- interior addresses ---- */

/* A young string reachable only through addresses into its middle, from
 * the stack, a root slot and a scanned block, survives minor and major
 * collections. */
static NOINLINE void make_interior(char** stackSlot, char** rootSlot, int64_t* block) {
    *stackSlot = make_string("reached through its middle (stack)") + 11;
    *rootSlot = make_string("reached through its middle (root)") + 20;
    block[0] = (int64_t)(uintptr_t)(make_string("reached through its middle (block)") + 30);
}

static int mode_interior(const char* arg) {
    (void)arg;
    zelk_gc_add_root(&anchor);
    static char* rootSlot;
    zelk_gc_add_root(&rootSlot);
    char* volatile stackSlot = NULL;
    int64_t* block = zelk_w64_malloc(8);
    make_interior((char**)&stackSlot, &rootSlot, block);
    scrub_stack();
    zelk_gc_minor();
    zelk_gc_minor();
    zelk_gc_major();
    EXPECT(alive((int64_t)(uintptr_t)(stackSlot - 11), "reached through its middle (stack)"));
    EXPECT(alive((int64_t)(uintptr_t)(rootSlot - 20), "reached through its middle (root)"));
    EXPECT(alive(block[0] - 30, "reached through its middle (block)"));
    zelk_w64_free(block);
    return failures;
}

/* Runtime calls that keep only an address into their argument, with a
 * collection at every allocation. */
static NOINLINE int64_t interior_calls(int rounds) {
    int64_t wrong = 0;
    for (int i = 0; i < rounds; i++) {
        char* sub = zelk_str_sub(make_string("0123456789abcdef"), 4, 6);
        char* trimmed = zelk_str_trim(make_string("   padded text   "));
        char* value = zelk_json_get(make_string("{\"key\": \"the value\", \"n\": 1}"), "key");
        wrong += strcmp(sub, "456789") != 0;
        wrong += strcmp(trimmed, "padded text") != 0;
        wrong += strcmp(value, "the value") != 0;
    }
    return wrong;
}

static int mode_interior_calls(const char* arg) {
    (void)arg;
    zelk_gc_add_root(&anchor);
    EXPECT(interior_calls(1000) == 0);
    EXPECT(zelk_gc_stats_collections() >= 1000);
    return failures;
}

static void test_interior_addresses_keep_objects(void) {
    static const char* const env[] = {"ZELK_GC_NOCACHE=1", NULL};
    ChildResult* r = run_self("interior", env);
    CHECK_I64(r->status, 0);
    CHECK_STR(r->err, "");
    static const char* const every[] = {"ZELK_GC_NOCACHE=1", "ZELK_GC_ALLOC_THRESHOLD=1", NULL};
    r = run_self("interior_calls", every);
    CHECK_I64(r->status, 0);
    CHECK_STR(r->err, "");
}

/* ---- objects of 4 GiB and more ---- */

static int mode_huge(const char* arg) {
    uint64_t len = strtoull(arg, NULL, 10);
    char* p = zelk_shared_alloc(len);
    printf("%d", p != NULL);
    return 0;
}

static void test_objects_beyond_size_field_are_refused(void) {
    ChildResult* r = run_self("huge:4294967360", NULL);
    CHECK(r->exited);
    CHECK_I64(r->status, 1);
    CHECK_STR(r->err, "zelk: objeto de 4294967360 bytes excede o limite de 4 GiB do coletor\n");
    r = run_self("huge:1048576", NULL); /* a large object still allocates */
    CHECK_I64(r->status, 0);
    CHECK_STR(r->out, "1");
}

/* ---- collections while threads allocate ---- */

enum { ALLOC_THREADS = 4, ALLOC_STRINGS = 60000 };
static atomic_int allocators_done;
static atomic_int allocators_broken;

static NOINLINE void* allocate_strings(void* arg) {
    int id = (int)(intptr_t)arg;
    char expect[32];
    snprintf(expect, sizeof expect, "thread %d keeps this", id);
    char* volatile kept = make_string(expect);
    for (int i = 0; i < ALLOC_STRINGS; i++) {
        char* s = zelk_str_from_int(i);
        if (atoi(s) != i) atomic_store(&allocators_broken, 1);
    }
    if (strcmp(kept, expect) != 0) atomic_store(&allocators_broken, 1);
    atomic_fetch_add(&allocators_done, 1);
    return NULL;
}

/* The allocating threads never block; the main thread waits parked. */
static int mode_allocating_threads(const char* arg) {
    (void)arg;
    zelk_gc_add_root(&anchor);
    pthread_t t[ALLOC_THREADS];
    for (int i = 0; i < ALLOC_THREADS; i++) pthread_create(&t[i], NULL, allocate_strings, (void*)(intptr_t)i);
    int64_t during = 0;
    while (atomic_load(&allocators_done) < ALLOC_THREADS) {
        zelk_sleep_ms(2);
        during = zelk_gc_stats_collections();
    }
    for (int i = 0; i < ALLOC_THREADS; i++) pthread_join(t[i], NULL);
    printf("%lld", (long long)during);
    EXPECT(!atomic_load(&allocators_broken));
    return failures;
}

static void test_collections_run_while_threads_allocate(void) {
    static const char* const env[] = {"ZELK_GC_ALLOC_THRESHOLD=2000", NULL};
    ChildResult* r = run_self("allocating_threads", env);
    CHECK_I64(r->status, 0);
    CHECK_STR(r->err, "");
    CHECK(atoll(r->out) >= 20); /* 240000 strings, a minor every 2000 */
}

/* Threads store young strings into old objects and run the barrier while
 * their own allocations trigger collections: every stored string survives,
 * whichever thread collects. */
enum { STORE_THREADS = 4, STORE_ROUNDS = 1000, STORE_SLOTS = 16 };
static int64_t* store_targets[STORE_THREADS];
static atomic_int storers_broken, storers_done;

static NOINLINE void store_and_announce(int64_t* old, int slot, int value) {
    old[slot] = (int64_t)(uintptr_t)zelk_str_from_int(value);
    zelk_write_barrier_slow(old);
}

static void* store_into_old(void* arg) {
    int id = (int)(intptr_t)arg;
    int64_t* old = store_targets[id];
    for (int round = 0; round < STORE_ROUNDS; round++) {
        for (int slot = 0; slot < STORE_SLOTS; slot++) store_and_announce(old, slot, round * STORE_SLOTS + slot);
        for (int slot = 0; slot < STORE_SLOTS; slot++) {
            const char* s = (const char*)(uintptr_t)old[slot];
            if (!zelk_gc_is_managed(s) || atoi(s) != round * STORE_SLOTS + slot) atomic_store(&storers_broken, 1);
        }
    }
    atomic_fetch_add(&storers_done, 1);
    return NULL;
}

static int mode_concurrent_barriers(const char* arg) {
    (void)arg;
    static void* holders[STORE_THREADS];
    for (int i = 0; i < STORE_THREADS; i++) {
        holders[i] = zelk_shared_alloc(STORE_SLOTS * 8);
        zelk_gc_add_root(&holders[i]);
    }
    while (!(header_of(holders[STORE_THREADS - 1])->word & ZELK_HDR_OLD)) zelk_gc_minor();
    zelk_gc_minor();
    for (int i = 0; i < STORE_THREADS; i++) store_targets[i] = holders[i];
    pthread_t t[STORE_THREADS];
    for (int i = 0; i < STORE_THREADS; i++) pthread_create(&t[i], NULL, store_into_old, (void*)(intptr_t)i);
    while (atomic_load(&storers_done) < STORE_THREADS) zelk_sleep_ms(2); /* parked meanwhile */
    for (int i = 0; i < STORE_THREADS; i++) pthread_join(t[i], NULL);
    EXPECT(!atomic_load(&storers_broken));
    EXPECT(zelk_gc_stats_collections() > 10);
    return failures;
}

static void test_concurrent_barriers_keep_stores(void) {
    static const char* const env[] = {"ZELK_GC_ALLOC_THRESHOLD=1000", "ZELK_GC_PROMO_AGE=1", "ZELK_GC_NOCACHE=1",
                                      "ZELK_GC_VERIFY=1", NULL};
    ChildResult* r = run_self("concurrent_barriers", env);
    CHECK_I64(r->status, 0);
    CHECK_STR(r->err, "");
}

/* ---- each thread's own free lists ---- */

static void* other_allocation;

static void* allocate_one(void* arg) {
    (void)arg;
    other_allocation = zelk_shared_alloc(40);
    return NULL;
}

/* A block a thread frees goes back to that thread's own list: another
 * thread's allocation of the same size does not take it, its own next one
 * does. */
static void test_freed_blocks_stay_with_their_thread(void) {
    void* mine = zelk_shared_alloc(40);
    CHECK_I64(zelk_shared_release(mine), 1);
    pthread_t t;
    pthread_create(&t, NULL, allocate_one, NULL);
    pthread_join(t, NULL);
    CHECK(other_allocation != mine);
    void* again = zelk_shared_alloc(40);
    CHECK(again == mine);
    zelk_shared_release(again);
    zelk_shared_release(other_allocation);
}

/* ---- cells, boxes, structure copies, tuples and task records ---- */

static NOINLINE void drop_cells(int n, uintptr_t* hiddenChild) {
    for (int i = 0; i < n; i++) {
        int64_t* cell = zelk_gc_alloc(16, 0);
        cell[0] = 1;
        zelk_box_i64(i);
        zelk_tuple_new(3);
        int64_t pair[2] = {i, 0};
        int64_t* copy = zelk_struct_copy(pair, sizeof pair);
        if (i == 0) {
            put_word(&copy[1], "only a dropped copy holds me");
            *hiddenChild = (uintptr_t)copy[1] ^ HIDE;
        }
    }
}

static int mode_dropped_cells(const char* arg) {
    (void)arg;
    zelk_gc_add_root(&anchor);
    int64_t* kept = anchor = zelk_gc_alloc(16, 0);
    put_word(&kept[1], "a kept cell holds me");
    uintptr_t child = 0;
    drop_cells(5000, &child);
    scrub_stack();
    int64_t freed = zelk_gc_major();
    EXPECT(freed >= 4 * 5000);
    EXPECT(!zelk_gc_is_managed((void*)(child ^ HIDE)));
    EXPECT(alive(kept[1], "a kept cell holds me"));
    return failures;
}

static void test_dropped_cells_are_collected(void) {
    static const char* const env[] = {"ZELK_GC_NOCACHE=1", NULL};
    ChildResult* r = run_self("dropped_cells", env);
    CHECK_I64(r->status, 0);
    CHECK_STR(r->err, "");
}

static void ZELK_API task_string_result(void* env, int64_t* result) {
    (void)env;
    *result = (int64_t)(uintptr_t)make_string("a task's result");
}

static NOINLINE void spawn_dropped(uintptr_t* hidden, int n) {
    for (int i = 0; i < n; i++) hidden[i] = (uintptr_t)zelk_spawn_task_ex(task_string_result, NULL) ^ HIDE;
}

/* Records of tasks nobody holds are collected (a few may stay while a dead
 * slot of a worker's stack still names them); a held handle stays valid and
 * keeps its result. */
static int mode_task_records(const char* arg) {
    (void)arg;
    enum { N = 2000 };
    zelk_gc_add_root(&anchor);
    anchor = zelk_spawn_task_ex(task_string_result, NULL);
    uintptr_t* hidden = malloc(N * sizeof *hidden);
    spawn_dropped(hidden, N);
    zelk_join_tasks();
    scrub_stack();
    zelk_gc_major();
    zelk_gc_major();
    int kept = 0;
    for (int i = 0; i < N; i++) kept += zelk_gc_is_managed((void*)(hidden[i] ^ HIDE)) != 0;
    EXPECT(kept < 20);
    free(hidden);
    TaskRecord* held = anchor;
    EXPECT(zelk_gc_is_managed(held));
    EXPECT(alive(zelk_wait_task(held), "a task's result"));
    return failures;
}

static void test_task_records_are_collected(void) {
    static const char* const env[] = {"ZELK_GC_NOCACHE=1", NULL};
    ChildResult* r = run_self("task_records", env);
    CHECK_I64(r->status, 0);
    CHECK_STR(r->err, "");
}

/* ---- parked tasks that minors pass over ---- */

enum { HOLDERS = 64, HOLDER_ROUNDS = 2 };
static ChannelRecord* holder_first;  /* the word each holder takes after its first park */
static ChannelRecord* holder_second; /* ends each holder's second park */
static atomic_int holders_parking;

/* A holder keeps a string made here on its stack alone (its slot also a
 * registered root, for the precise scan), parks, takes a second string
 * handed over while it waited, parks again holding both, and answers
 * whether both are intact. */
static void ZELK_API hold_strings(void* env, int64_t* result) {
    (void)env;
    char* volatile mine = NULL;
    char* volatile given = NULL;
    zelk_gc_add_root((void*)&mine);
    zelk_gc_add_root((void*)&given);
    mine = make_string("made by a parked task");
    atomic_fetch_add(&holders_parking, 1);
    given = (char*)(uintptr_t)zelk_channel_receive(holder_first);
    atomic_fetch_add(&holders_parking, 1);
    zelk_channel_receive(holder_second);
    *result = alive((int64_t)(uintptr_t)mine, "made by a parked task") &&
              alive((int64_t)(uintptr_t)given, "handed to a parked task");
    zelk_gc_remove_root((void*)&given);
    zelk_gc_remove_root((void*)&mine);
}

/* One minor collection that ran (one that finds a thread running is given
 * up), and how many parked contexts it passed over. */
static int64_t minor_passing(void) {
    for (;;) {
        int64_t collections = zelk_gc_stats_collections(), passed = zelk_gc_stats_contexts_passed();
        zelk_gc_minor();
        if (zelk_gc_stats_collections() != collections) return zelk_gc_stats_contexts_passed() - passed;
        usleep(1000);
    }
}

static void wait_parking(int count) {
    while (atomic_load(&holders_parking) < count) usleep(1000);
    usleep(20000); /* from the count to the park itself */
}

static NOINLINE void hand_strings(void) {
    for (int i = 0; i < HOLDERS; i++)
        zelk_channel_send(holder_first, (int64_t)(uintptr_t)make_string("handed to a parked task"));
}

/* Parked tasks hold the only references to their strings. Minors pass over
 * none while a string is young and every one once all are old; a string
 * handed to a passed-over task while it waits survives the minors that
 * come before and after its wake. The second round starts its tasks on the
 * first round's idle stacks. */
static int mode_quiet_contexts(const char* arg) {
    (void)arg;
    const char* ageText = getenv("ZELK_GC_PROMO_AGE");
    int age = ageText ? atoi(ageText) : 2;
    zelk_gc_add_root(&anchor);
    holder_first = zelk_channel_new(0);
    holder_second = zelk_channel_new(0);
    int64_t* handles = zelk_w64_calloc(HOLDERS, sizeof *handles);
    anchor = make_string("anchor"); /* no stale young word on this stack after the first minor */
    for (int round = 0; round < HOLDER_ROUNDS; round++) {
        atomic_store(&holders_parking, 0);
        for (int i = 0; i < HOLDERS; i++) handles[i] = (int64_t)(uintptr_t)zelk_spawn_task_ex(hold_strings, NULL);
        wait_parking(HOLDERS);
        scrub_stack();
        minor_passing();
        int64_t passedYoung = minor_passing();
        for (int i = 0; i < age + 1; i++) minor_passing();
        int64_t passedOld = minor_passing();
        EXPECT(passedOld >= HOLDERS);
        if (age >= 3) EXPECT(passedYoung + HOLDERS / 2 <= passedOld);
        hand_strings();
        minor_passing();
        wait_parking(2 * HOLDERS);
        scrub_stack();
        for (int i = 0; i < age + 1; i++) minor_passing();
        for (int i = 0; i < HOLDERS; i++) zelk_channel_send(holder_second, 1);
        for (int i = 0; i < HOLDERS; i++) EXPECT(zelk_wait_task((TaskRecord*)(uintptr_t)handles[i]) == 1);
        minor_passing();
    }
    zelk_w64_free(handles);
    return failures;
}

/* Each case with the verifier, which checks after every minor's marking
 * that it marked every young object a full trace reaches, and with freed
 * blocks never reused at once. */
static void test_parked_tasks_passed_over_keep_their_objects(void) {
    static const char* const cases[][2] = {
        {"ZELK_GC_PROMO_AGE=1", "ZELK_GC_CONSERVATIVE=1"},
        {"ZELK_GC_PROMO_AGE=3", "ZELK_GC_CONSERVATIVE=1"},
        {"ZELK_GC_PROMO_AGE=1", "ZELK_GC_CONSERVATIVE=0"},
        {"ZELK_GC_PROMO_AGE=3", "ZELK_GC_CONSERVATIVE=0"},
    };
    for (size_t i = 0; i < COUNT_OF(cases); i++) {
        const char* const env[] = {cases[i][0], cases[i][1], "ZELK_GC_VERIFY=1", "ZELK_GC_NOCACHE=1", NULL};
        ChildResult* r = run_self("quiet_contexts", env);
        if (r->status != 0) fprintf(stderr, "case %s %s:\n%s", cases[i][0], cases[i][1], r->err);
        CHECK_I64(r->status, 0);
    }
}

/* A parked task keeps a word that leads to a string freed since (dead: the
 * task never follows it again), in its stack or in a slot on its root
 * stack, as a frame of generated code keeps an async call's argument block
 * that its task freed on ending. The block is given to a new string that
 * nothing reaches. A minor that passes the task over frees the new string,
 * and the verifier, which reads the task's words too, takes the word for
 * the dead word it is. */
static char* stale_made;
static bool stale_in_slot;

static void ZELK_API hold_dead_word(void* env, int64_t* result) {
    (void)env;
    char* volatile dead = stale_made;
    if (stale_in_slot) zelk_gc_add_root((void*)&dead);
    atomic_fetch_add(&holders_parking, 1);
    zelk_channel_receive(holder_second);
    *result = dead != NULL;
    if (stale_in_slot) zelk_gc_remove_root((void*)&dead);
}

/* Frees the string and makes new ones until one takes its block; whether
 * one did. On the thread that made the string, whose next string of its
 * size takes the block it frees, wherever the holder runs. The new
 * string's address is left only in this frame, which the caller scrubs. */
static NOINLINE int free_and_reuse(void) {
    uintptr_t at = ~(uintptr_t)stale_made;
    zelk_gc_free_managed(stale_made);
    stale_made = NULL;
    for (int i = 0; i < 1000; i++)
        if (~(uintptr_t)make_string("freed while a parked task names it") == at) return 1;
    return 0;
}

/* arg: "stack" or "slot", where the task keeps the word. */
static int mode_dead_words(const char* arg) {
    const char* ageText = getenv("ZELK_GC_PROMO_AGE");
    int age = ageText ? atoi(ageText) : 2;
    stale_in_slot = strcmp(arg, "slot") == 0;
    holder_second = zelk_channel_new(0);
    stale_made = make_string("freed while a parked task names it");
    atomic_store(&holders_parking, 0);
    TaskRecord* task = zelk_spawn_task_ex(hold_dead_word, NULL);
    wait_parking(1);
    for (int i = 0; i < age + 1; i++) minor_passing();
    EXPECT(minor_passing() >= 1);
    EXPECT(free_and_reuse());
    scrub_stack();
    EXPECT(minor_passing() >= 1);
    zelk_channel_send(holder_second, 1);
    EXPECT(zelk_wait_task(task) == 1);
    return failures;
}

static void test_dead_words_of_parked_tasks_are_not_references(void) {
    static const char* const cases[][3] = {
        {"dead_words:stack", "ZELK_GC_PROMO_AGE=1", "ZELK_GC_CONSERVATIVE=1"},
        {"dead_words:stack", "ZELK_GC_PROMO_AGE=3", "ZELK_GC_CONSERVATIVE=1"},
        {"dead_words:slot", "ZELK_GC_PROMO_AGE=1", "ZELK_GC_CONSERVATIVE=0"},
        {"dead_words:slot", "ZELK_GC_PROMO_AGE=3", "ZELK_GC_CONSERVATIVE=0"},
    };
    for (size_t i = 0; i < COUNT_OF(cases); i++) {
        const char* const env[] = {cases[i][1], cases[i][2], "ZELK_GC_VERIFY=1", NULL};
        ChildResult* r = run_self(cases[i][0], env);
        if (r->status != 0) fprintf(stderr, "case %s %s %s:\n%s", cases[i][0], cases[i][1], cases[i][2], r->err);
        CHECK_I64(r->status, 0);
    }
}

/* A parked task holds the only reference to a block taken out of the
 * collector's hands, and minors pass the task over; the block is put back
 * young while the task still waits. The minors after that keep it: the
 * task's word leads to an object again. The main thread keeps the block's
 * address hidden. */
#define REGISTERED_AGAIN 0x600Dll
static uintptr_t unmanaged_hidden;

static void ZELK_API hold_unmanaged(void* env, int64_t* result) {
    (void)env;
    int64_t* volatile held = (int64_t*)(unmanaged_hidden ^ HIDE);
    zelk_gc_add_root((void*)&held);
    atomic_fetch_add(&holders_parking, 1);
    zelk_channel_receive(holder_second);
    *result = zelk_gc_is_managed(held) && held[0] == REGISTERED_AGAIN;
    zelk_gc_remove_root((void*)&held);
}

static NOINLINE void make_unmanaged(void) {
    int64_t* block = zelk_gc_alloc(16, 0);
    block[0] = REGISTERED_AGAIN;
    zelk_gc_unregister(block);
    unmanaged_hidden = (uintptr_t)block ^ HIDE;
}

static NOINLINE void register_again(void) { zelk_gc_register((void*)(unmanaged_hidden ^ HIDE)); }

static int mode_registered_again(const char* arg) {
    (void)arg;
    const char* ageText = getenv("ZELK_GC_PROMO_AGE");
    int age = ageText ? atoi(ageText) : 2;
    holder_second = zelk_channel_new(0);
    make_unmanaged();
    atomic_store(&holders_parking, 0);
    TaskRecord* task = zelk_spawn_task_ex(hold_unmanaged, NULL);
    wait_parking(1);
    for (int i = 0; i < age + 1; i++) minor_passing();
    EXPECT(minor_passing() >= 1);
    register_again();
    scrub_stack();
    for (int i = 0; i < age + 1; i++) minor_passing();
    zelk_channel_send(holder_second, 1);
    EXPECT(zelk_wait_task(task) == 1);
    return failures;
}

static void test_blocks_registered_again_under_parked_tasks_stay(void) {
    static const char* const cases[][2] = {
        {"ZELK_GC_PROMO_AGE=1", "ZELK_GC_CONSERVATIVE=1"},
        {"ZELK_GC_PROMO_AGE=3", "ZELK_GC_CONSERVATIVE=0"},
    };
    for (size_t i = 0; i < COUNT_OF(cases); i++) {
        const char* const env[] = {cases[i][0], cases[i][1], "ZELK_GC_VERIFY=1", NULL};
        ChildResult* r = run_self("registered_again", env);
        if (r->status != 0) fprintf(stderr, "case %s %s:\n%s", cases[i][0], cases[i][1], r->err);
        CHECK_I64(r->status, 0);
    }
}

/* ---- marking shared by helper threads ---- */

enum { WIDE = 100000, CHAIN = 4 };
static ChannelRecord* parked_waiters;

static void* wait_parked(void* arg) {
    (void)arg;
    zelk_str_alloc(8); /* attached, so the collections count this thread */
    zelk_channel_receive(parked_waiters);
    return NULL;
}

/* A wide object whose every word leads to a chain of cells, the last
 * holding its number: scanning it fills one grey stack far past what a
 * worker hands over to waiting ones. It may turn old while it is filled:
 * each store passes the barrier, as generated code's do. */
static NOINLINE void build_wide(void) {
    int64_t* wide = zelk_gc_alloc(WIDE * sizeof(int64_t), 0);
    anchor = wide;
    for (int i = 0; i < WIDE; i++) {
        int64_t* next = NULL;
        for (int k = 0; k < CHAIN; k++) {
            int64_t* cell = zelk_gc_alloc(16, 0);
            cell[0] = (int64_t)(uintptr_t)next;
            cell[1] = next ? 0 : i;
            next = cell;
        }
        wide[i] = (int64_t)(uintptr_t)next;
        zelk_write_barrier(&wide[i], next);
    }
}

static NOINLINE int intact_wide(void) {
    const int64_t* wide = anchor;
    for (int i = 0; i < WIDE; i++) {
        const int64_t* cell = (const int64_t*)(uintptr_t)wide[i];
        for (int k = 1; k < CHAIN; k++) {
            if (!zelk_gc_is_managed(cell)) return 0;
            cell = (const int64_t*)(uintptr_t)cell[0];
        }
        if (!zelk_gc_is_managed(cell) || cell[0] != 0 || cell[1] != i) return 0;
    }
    return 1;
}

/* With threads parked, the collections' marking and sweeping are shared
 * with helper threads; nothing reachable is lost, whatever part each took. */
static int mode_crew_marking(const char* arg) {
    (void)arg;
    enum { WAITERS = 3 };
    zelk_gc_add_root(&anchor);
    parked_waiters = zelk_channel_new(WAITERS);
    pthread_t t[WAITERS];
    for (int i = 0; i < WAITERS; i++) pthread_create(&t[i], NULL, wait_parked, NULL);
    build_wide();
    scrub_stack();
    for (int round = 0; round < 3; round++) {
        zelk_gc_minor();
        EXPECT(intact_wide());
    }
    zelk_gc_major();
    EXPECT(intact_wide());
    make_garbage(20000);
    zelk_gc_pressure();
    EXPECT(intact_wide());
    for (int i = 0; i < WAITERS; i++) zelk_channel_send(parked_waiters, 1);
    for (int i = 0; i < WAITERS; i++) pthread_join(t[i], NULL);
    return failures;
}

static void test_marking_shared_with_helpers(void) {
    static const char* const env[] = {"ZELK_GC_NOCACHE=1", NULL};
    ChildResult* r = run_self("crew_marking", env);
    CHECK_I64(r->status, 0);
    CHECK_STR(r->err, "");
}

/* One deep tree under one root: a worker's grey stack never gets deeper
 * than the tree, yet workers that run out of work get parts of it. A node
 * may be promoted while its subtrees are built: its stores take the
 * barrier, as generated code's do. */
static NOINLINE int64_t* build_tree(int depth) {
    int64_t* node = zelk_gc_alloc(16, 0);
    if (depth > 0) {
        for (int i = 0; i < 2; i++) {
            node[i] = (int64_t)(uintptr_t)build_tree(depth - 1);
            zelk_write_barrier(&node[i], (void*)(uintptr_t)node[i]);
        }
    }
    return node;
}

static int64_t count_tree(const int64_t* node) {
    if (!node || !zelk_gc_is_managed(node)) return 0;
    return 1 + count_tree((const int64_t*)(uintptr_t)node[0]) + count_tree((const int64_t*)(uintptr_t)node[1]);
}

enum { TREE_DEPTH = 16 };

static int mode_crew_tree(const char* arg) {
    (void)arg;
    enum { WAITERS = 3, MAJORS = 20 };
    zelk_gc_add_root(&anchor);
    parked_waiters = zelk_channel_new(WAITERS);
    pthread_t t[WAITERS];
    for (int i = 0; i < WAITERS; i++) pthread_create(&t[i], NULL, wait_parked, NULL);
    anchor = build_tree(TREE_DEPTH);
    scrub_stack();
    for (int i = 0; i < MAJORS; i++) zelk_gc_major();
    EXPECT(count_tree(anchor) == ((int64_t)2 << TREE_DEPTH) - 1);
    for (int i = 0; i < WAITERS; i++) zelk_channel_send(parked_waiters, 1);
    for (int i = 0; i < WAITERS; i++) pthread_join(t[i], NULL);
    return failures;
}

/* Whether any marking of the trace handed entries to another worker. */
static bool trace_handed_work(const char* err) {
    for (const char* p = strstr(err, "handed="); p; p = strstr(p + 1, "handed="))
        if (atoll(p + strlen("handed=")) > 0) return true;
    return false;
}

static void test_one_tree_marked_by_several_workers(void) {
    static const char* const env[] = {"ZELK_GC_TRACE=1", NULL};
    ChildResult* r = run_self("crew_tree", env);
    CHECK_I64(r->status, 0);
    CHECK(trace_handed_work(r->err));
}

/* ---- buffers through their cards ---- */

/* A young string stored into an old list buffer stays alive over minors
 * while it is young, whether the runtime stored it or generated code did
 * (through zelk_list_data, then the barrier). */
static NOINLINE void add_young(ListRecord* list) {
    zelk_list_add_i(list, (int64_t)(uintptr_t)make_string("added by the runtime"));
    int64_t* data = zelk_list_data(list);
    put_word(&data[1], "stored by generated code");
    zelk_write_barrier(&data[1], (void*)(uintptr_t)data[1]);
}

static int mode_buffer_cards(const char* arg) {
    (void)arg;
    zelk_gc_add_root(&anchor);
    ListRecord* list = zelk_list_with_cap(4096);
    list->len = 0;
    zelk_gc_minor(); /* the buffer is read whole once, then by its cards */
    zelk_gc_minor();
    zelk_list_add_i(list, 0);
    zelk_list_add_i(list, 0);
    list->len = 0;
    add_young(list);
    list->len = 2;
    scrub_stack();
    for (int i = 0; i < 6; i++) {
        zelk_gc_minor();
        EXPECT(alive(list->buf[0], "added by the runtime"));
        EXPECT(alive(list->buf[1], "stored by generated code"));
    }
    zelk_list_free(list);
    return failures;
}

static void test_buffers_through_cards_keep_young_objects(void) {
    static const char* const env[] = {"ZELK_GC_PROMO_AGE=4", "ZELK_GC_NOCACHE=1", NULL};
    ChildResult* r = run_self("buffer_cards", env);
    CHECK_I64(r->status, 0);
    CHECK_STR(r->err, "");
}

/* A minor after one store into a large old list reads a few cards of its
 * buffer, not the whole buffer. */
static int mode_buffer_words(const char* arg) {
    (void)arg;
    zelk_gc_add_root(&anchor);
    ListRecord* list = zelk_list_new();
    for (int i = 0; i < 200000; i++) zelk_list_add_i(list, i);
    zelk_gc_minor();
    zelk_gc_minor();
    zelk_list_add_i(list, 7);
    zelk_gc_minor();
    zelk_list_free(list);
    return 0;
}

static void test_minor_reads_only_dirty_cards(void) {
    static const char* const env[] = {"ZELK_GC_TRACE=1", NULL};
    ChildResult* r = run_self("buffer_words", env);
    CHECK_I64(r->status, 0);
    const char* last = NULL;
    for (const char* p = strstr(r->err, "[gc] minor blocks read="); p; p = strstr(p + 1, "[gc] minor blocks read="))
        last = p;
    CHECK(last != NULL);
    long long words = last ? atoll(last + strlen("[gc] minor blocks read=")) : -1;
    CHECK(words >= 0 && words < 5000);
}

/* ---- large old objects through their cards ---- */

#define LARGE_WORDS 200000 /* a 1.6 MB array of references, no class descriptor */
#define LATE_WORD 199990

/* Stores a young string at word `at` of a large old object and runs the
 * barrier of one kind on it: "address" as an element store, "field" as
 * the slow half of a field store, "range" as after a copy of several
 * words, "anywhere" with no address at all. */
static NOINLINE void store_young_large(int64_t* old, int at, const char* kind) {
    put_word(&old[at], "late element");
    if (strcmp(kind, "address") == 0) zelk_write_barrier(&old[at], (void*)(uintptr_t)old[at]);
    else if (strcmp(kind, "field") == 0) zelk_write_barrier(&old[at], NULL);
    else if (strcmp(kind, "range") == 0) zelk_write_barrier_range(&old[at - 3], 8 * 6);
    else zelk_write_barrier_slow(old);
}

/* A young object stored into a late element of a large old array survives
 * the minors while it is young, and after its promotion; the array is
 * never marked remembered, so every store into it reaches the barrier. */
static int mode_large_cards(const char* kind) {
    zelk_gc_add_root(&anchor);
    int64_t* old = make_old(8 * LARGE_WORDS);
    store_young_large(old, LATE_WORD, kind);
    scrub_stack();
    for (int i = 0; i < 6; i++) {
        zelk_gc_minor();
        EXPECT(alive(old[LATE_WORD], "late element"));
        EXPECT(inline_barrier_wants_slow(old));
    }
    zelk_gc_major();
    EXPECT(alive(old[LATE_WORD], "late element"));
    return failures;
}

static void test_large_old_array_keeps_late_young_element(void) {
    static const char* const env[] = {"ZELK_GC_PROMO_AGE=4", "ZELK_GC_NOCACHE=1", "ZELK_GC_VERIFY=1", NULL};
    static const char* const kinds[] = {"large_cards:address", "large_cards:field", "large_cards:range",
                                        "large_cards:anywhere"};
    for (size_t i = 0; i < COUNT_OF(kinds); i++) {
        ChildResult* r = run_self(kinds[i], env);
        CHECK_I64(r->status, 0);
        CHECK_STR(r->err, "");
    }
}

/* A large array promoted while a young object in its last card is still
 * young keeps that card: the object survives the minors that follow. */
static int mode_large_promoted(const char* arg) {
    (void)arg;
    zelk_gc_add_root(&anchor);
    int64_t* large = anchor = zelk_shared_alloc(8 * LARGE_WORDS);
    zelk_gc_minor();
    put_word(&large[LATE_WORD], "stored while young");
    scrub_stack();
    while (!(header_of(large)->word & ZELK_HDR_OLD)) zelk_gc_minor();
    EXPECT(!(header_of((void*)(uintptr_t)large[LATE_WORD])->word & ZELK_HDR_OLD));
    for (int i = 0; i < 4; i++) {
        zelk_gc_minor();
        EXPECT(alive(large[LATE_WORD], "stored while young"));
    }
    return failures;
}

static void test_large_array_promoted_keeps_young_card(void) {
    static const char* const env[] = {"ZELK_GC_PROMO_AGE=3", "ZELK_GC_NOCACHE=1", "ZELK_GC_VERIFY=1", NULL};
    ChildResult* r = run_self("large_promoted", env);
    CHECK_I64(r->status, 0);
    CHECK_STR(r->err, "");
}

/* One store into a large old array: the minors read the card written, not
 * the array; a reference on a card no barrier dirtied is not read (the
 * young object it alone holds is freed). */
static int mode_large_words(const char* arg) {
    (void)arg;
    zelk_gc_add_root(&anchor);
    int64_t* old = make_old(8 * LARGE_WORDS);
    uintptr_t hidden = store_young_hidden(old, 10, "no barrier");
    store_young_large(old, LATE_WORD, "address");
    scrub_stack();
    zelk_gc_minor();
    zelk_gc_minor();
    EXPECT(alive(old[LATE_WORD], "late element"));
    EXPECT(!zelk_gc_is_managed((void*)(hidden ^ HIDE)));
    old[10] = 0;
    return failures;
}

static void test_minor_reads_written_cards_of_large_objects(void) {
    static const char* const env[] = {"ZELK_GC_TRACE=1", "ZELK_GC_PROMO_AGE=4", NULL};
    ChildResult* r = run_self("large_words", env);
    CHECK_I64(r->status, 0);
    long long most = -1;
    const char* key = "[gc] minor remembered read=";
    for (const char* p = strstr(r->err, key); p; p = strstr(p + 1, key)) {
        long long words = atoll(p + strlen(key));
        if (words > most) most = words;
    }
    CHECK(most > 0 && most <= 128); /* a card is 64 words; the array 200,000 */
    CHECK(strstr(r->err, "expected") == NULL);
}

/* ---- releasing remembered objects ---- */

static NOINLINE double release_seconds(void** objects, int n) {
    struct timespec a, b;
    clock_gettime(CLOCK_MONOTONIC, &a);
    for (int i = 0; i < n; i++) zelk_shared_release(objects[i]);
    clock_gettime(CLOCK_MONOTONIC, &b);
    return (double)(b.tv_sec - a.tv_sec) + (double)(b.tv_nsec - a.tv_nsec) / 1e9;
}

/* Releasing promoted (remembered) objects costs about what releasing young
 * ones does: the remembered set is not searched. */
static int mode_release_promoted(const char* arg) {
    (void)arg;
    enum { N = 60000 };
    void** objects = zelk_w64_malloc(N * sizeof(void*));
    zelk_gc_add_root(&anchor);
    double young = 1e9, promoted = 1e9;
    for (int round = 0; round < 3; round++) {
        for (int i = 0; i < N; i++) objects[i] = zelk_shared_alloc(24);
        double t = release_seconds(objects, N);
        if (t < young) young = t;
        for (int i = 0; i < N; i++) objects[i] = zelk_shared_alloc(24);
        zelk_gc_minor(); /* promoted at age 1 */
        for (int i = 0; i < N; i++) remember_with_young_child(objects[i]);
        t = release_seconds(objects, N);
        if (t < promoted) promoted = t;
    }
    printf("%.6f %.6f", young, promoted);
    EXPECT(promoted < 10 * young + 0.005);
    zelk_w64_free(objects);
    return failures;
}

static void test_releasing_remembered_objects_is_constant_time(void) {
    static const char* const env[] = {"ZELK_GC_PROMO_AGE=1", "ZELK_GC_ALLOC_THRESHOLD=0", NULL};
    ChildResult* r = run_self("release_promoted", env);
    CHECK_I64(r->status, 0);
}

/* ---- blocks named twice on the young lists ---- */

/* A young object freed by the program leaves its entry listed, so a new
 * object in its block is named twice; so is one taken out of the
 * collector's hands and put back. Minors keep both objects, each once. */
static int mode_twice_listed(const char* arg) {
    (void)arg;
    zelk_gc_add_root(&anchor);
    int64_t* first = zelk_gc_alloc(16, 0);
    zelk_gc_free_managed(first);
    int64_t* reused = anchor = zelk_gc_alloc(16, 0);
    EXPECT(reused == first);
    int64_t* back = zelk_gc_alloc(16, 0);
    zelk_gc_unregister(back);
    zelk_gc_register(back);
    reused[1] = (int64_t)(uintptr_t)back;
    put_word(&back[0], "put back");
    scrub_stack();
    for (int i = 0; i < 3; i++) {
        zelk_gc_minor();
        EXPECT(zelk_gc_is_managed(anchor));
        EXPECT(zelk_gc_is_managed(back));
        EXPECT(alive(back[0], "put back"));
    }
    return failures;
}

static void test_blocks_listed_twice_stay_alive(void) {
    static const char* const env[] = {"ZELK_GC_PROMO_AGE=8", NULL};
    ChildResult* r = run_self("twice_listed", env);
    CHECK_I64(r->status, 0);
    CHECK_STR(r->err, "");
}

static const TestCase tests[] = {
    {"strings_in_records_survive", test_strings_in_records_survive},
    {"ten_collections_trace", test_ten_collections_trace},
    {"unreachable_objects_are_freed", test_unreachable_objects_are_freed},
    {"string_bytes_are_no_references", test_string_bytes_are_no_references},
    {"promotion_age", test_promotion_age},
    {"without_roots_counts_decide", test_without_roots_counts_decide},
    {"allocation_trigger", test_allocation_trigger},
    {"auto_minor_keeps_live_objects", test_auto_minor_keeps_live_objects},
    {"old_garbage_is_swept_automatically", test_old_garbage_is_swept_automatically},
    {"pop_more_roots_than_held", test_pop_more_roots_than_held},
    {"root_tables", test_root_tables},
    {"temporaries_on_the_stack_survive", test_temporaries_on_the_stack_survive},
    {"precise_mode_scans_the_runtime_frames", test_precise_mode_scans_the_runtime_frames},
    {"verify_fills_what_it_frees", test_verify_fills_what_it_frees},
    {"write_barrier", test_write_barrier},
    {"barrier_is_no_safepoint", test_barrier_is_no_safepoint},
    {"concurrent_barriers_keep_stores", test_concurrent_barriers_keep_stores},
    {"remembered_while_children_are_young", test_remembered_while_children_are_young},
    {"promoted_parent_of_young_child_is_remembered", test_promoted_parent_of_young_child_is_remembered},
    {"released_object_leaves_remembered_set", test_released_object_leaves_remembered_set},
    {"class_bitmap_scanning", test_class_bitmap_scanning},
    {"each_thread_pops_its_own_roots", test_each_thread_pops_its_own_roots},
    {"collection_skipped_while_a_thread_runs", test_collection_skipped_while_a_thread_runs},
    {"collection_waits_for_a_thread_yet_to_run", test_collection_waits_for_a_thread_yet_to_run},
    {"parked_thread_stack_is_scanned", test_parked_thread_stack_is_scanned},
    {"step_and_push_stack", test_step_and_push_stack},
    {"push_stack_then_minor_keeps_children", test_push_stack_then_minor_keeps_children},
    {"interior_addresses_keep_objects", test_interior_addresses_keep_objects},
    {"objects_beyond_size_field_are_refused", test_objects_beyond_size_field_are_refused},
    {"collections_run_while_threads_allocate", test_collections_run_while_threads_allocate},
    {"freed_blocks_stay_with_their_thread", test_freed_blocks_stay_with_their_thread},
    {"dropped_cells_are_collected", test_dropped_cells_are_collected},
    {"task_records_are_collected", test_task_records_are_collected},
    {"marking_shared_with_helpers", test_marking_shared_with_helpers},
    {"one_tree_marked_by_several_workers", test_one_tree_marked_by_several_workers},
    {"buffers_through_cards_keep_young_objects", test_buffers_through_cards_keep_young_objects},
    {"minor_reads_only_dirty_cards", test_minor_reads_only_dirty_cards},
    {"large_old_array_keeps_late_young_element", test_large_old_array_keeps_late_young_element},
    {"large_array_promoted_keeps_young_card", test_large_array_promoted_keeps_young_card},
    {"minor_reads_written_cards_of_large_objects", test_minor_reads_written_cards_of_large_objects},
    {"releasing_remembered_objects_is_constant_time", test_releasing_remembered_objects_is_constant_time},
    {"nursery_follows_survival", test_nursery_follows_survival},
    {"blocks_listed_twice_stay_alive", test_blocks_listed_twice_stay_alive},
    {"parked_tasks_passed_over_keep_their_objects", test_parked_tasks_passed_over_keep_their_objects},
    {"dead_words_of_parked_tasks_are_not_references", test_dead_words_of_parked_tasks_are_not_references},
    {"blocks_registered_again_under_parked_tasks_stay", test_blocks_registered_again_under_parked_tasks_stay},
};

static const ChildMode modes[] = {
    {"containers", mode_containers},
    {"ten", mode_ten_collections},
    {"unreachable", mode_unreachable},
    {"string_bytes", mode_string_bytes},
    {"promotion", mode_promotion},
    {"no_roots", mode_no_roots},
    {"trigger", mode_trigger},
    {"auto_minor", mode_auto_minor_keeps_live},
    {"old_garbage", mode_old_garbage},
    {"pop_roots", mode_pop_roots},
    {"root_tables", mode_root_tables},
    {"stack", mode_conservative_stack},
    {"precise_runtime_frames", mode_precise_runtime_frames},
    {"verify_fills_freed", mode_verify_fills_freed},
    {"barrier", mode_barrier},
    {"barrier_while_stopping", mode_barrier_while_stopping},
    {"concurrent_barriers", mode_concurrent_barriers},
    {"remembered_while_young", mode_remembered_while_young},
    {"promoted_parent", mode_promoted_parent},
    {"release_remembered", mode_release_remembered},
    {"class_bitmap", mode_class_bitmap},
    {"thread_roots", mode_thread_roots},
    {"running_thread", mode_running_thread},
    {"late_thread", mode_late_thread},
    {"parked_thread", mode_parked_thread},
    {"push_then_minor", mode_push_then_minor},
    {"interior", mode_interior},
    {"interior_calls", mode_interior_calls},
    {"huge", mode_huge},
    {"allocating_threads", mode_allocating_threads},
    {"dropped_cells", mode_dropped_cells},
    {"task_records", mode_task_records},
    {"crew_marking", mode_crew_marking},
    {"crew_tree", mode_crew_tree},
    {"buffer_cards", mode_buffer_cards},
    {"buffer_words", mode_buffer_words},
    {"large_cards", mode_large_cards},
    {"large_promoted", mode_large_promoted},
    {"large_words", mode_large_words},
    {"release_promoted", mode_release_promoted},
    {"nursery", mode_nursery_follows_survival},
    {"twice_listed", mode_twice_listed},
    {"quiet_contexts", mode_quiet_contexts},
    {"dead_words", mode_dead_words},
    {"registered_again", mode_registered_again},
};

int main(int argc, char** argv) {
    return run_harness(argc, argv, tests, COUNT_OF(tests), modes, COUNT_OF(modes));
}
