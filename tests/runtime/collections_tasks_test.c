/* Lists and maps that pool tasks share, built with AddressSanitizer and
 * again with ThreadSanitizer: appends, puts and removes from many tasks at
 * once all arrive; readers that follow generated code (the length, then the
 * buffer, then an element, without a lock) and map lookups run beside
 * growth; a buffer replaced while tasks run stays readable until the list
 * is freed. */
#define _GNU_SOURCE 1
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "check.h"
#include "runtime_api.h"

enum { WRITERS = 32, PER_WRITER = 400, READERS = 8, READS = 200 };

typedef struct Shared {
    ListRecord* list;
    MapRecord* map;
    int64_t id;
} Shared;

static TaskRecord* spawn_with(ZelkTaskFn fn, ListRecord* list, MapRecord* map, int64_t id) {
    Shared* s = zelk_w64_malloc(sizeof *s);
    *s = (Shared){list, map, id};
    return zelk_spawn_task_ex(fn, s);
}

/* Words 1 + id * PER_WRITER + k: every word is non-zero and names its
 * writer. */
static void ZELK_API add_words(void* env, int64_t* result) {
    Shared* s = env;
    for (int64_t k = 0; k < PER_WRITER; k++) {
        int64_t word = 1 + s->id * PER_WRITER + k;
        zelk_list_add_i(s->list, word);
        zelk_map_put(s->map, word, word * 2);
        if (k % 2) zelk_map_remove(s->map, word);
    }
    *result = PER_WRITER;
}

/* Reads every element below the length as generated code does; counts the
 * words that no writer wrote. */
static void ZELK_API read_words(void* env, int64_t* result) {
    Shared* s = env;
    int64_t bad = 0;
    for (int r = 0; r < READS; r++) {
        int64_t len = zelk_list_len(s->list);
        const int64_t* words = zelk_list_data(s->list);
        for (int64_t i = 0; i < len; i++) {
            int64_t w = __atomic_load_n(&words[i], __ATOMIC_RELAXED);
            if (w < 1 || w > WRITERS * PER_WRITER) bad++;
        }
        int64_t probe = 1 + (r % WRITERS) * PER_WRITER;
        int64_t got = zelk_map_get(s->map, probe);
        if (got != 0 && got != probe * 2) bad++;
    }
    *result = bad;
}

static void test_tasks_add_put_and_read_at_once(void) {
    ListRecord* list = zelk_list_new();
    MapRecord* map = zelk_map_new(0);
    TaskRecord* writers[WRITERS];
    TaskRecord* readers[READERS];
    for (int i = 0; i < WRITERS; i++) {
        writers[i] = spawn_with(add_words, list, map, i);
        if (i < READERS) readers[i] = spawn_with(read_words, list, map, i);
    }
    int64_t added = 0, bad = 0;
    for (int i = 0; i < WRITERS; i++) added += zelk_wait_task(writers[i]);
    for (int i = 0; i < READERS; i++) bad += zelk_wait_task(readers[i]);
    CHECK_I64(added, WRITERS * PER_WRITER);
    CHECK_I64(bad, 0);
    CHECK_I64(zelk_list_len(list), WRITERS * PER_WRITER);
    CHECK_I64(zelk_map_len(map), WRITERS * PER_WRITER / 2);
    /* Each word once, whatever the order. */
    char* seen = calloc(WRITERS * PER_WRITER + 1, 1);
    const int64_t* words = zelk_list_data(list);
    int64_t twice = 0, even = 0;
    for (int64_t i = 0; i < zelk_list_len(list); i++) twice += seen[words[i]]++ != 0;
    for (int64_t w = 1; w <= WRITERS * PER_WRITER; w++)
        even += zelk_map_contains(map, w) && zelk_map_get(map, w) == w * 2;
    CHECK_I64(twice, 0);
    CHECK_I64(even, WRITERS * PER_WRITER / 2);
    free(seen);
    zelk_list_free(list);
    zelk_map_free(map);
}

static void ZELK_API nothing(void* env, int64_t* result) {
    (void)env;
    *result = 1;
}

/* A reader that fetched the buffer before the list grew reads it after. */
static void test_replaced_buffer_stays_until_the_list_is_freed(void) {
    CHECK_I64(zelk_wait_task(zelk_spawn_task_ex(nothing, zelk_w64_malloc(8))), 1);
    ListRecord* list = zelk_list_new();
    for (int64_t i = 0; i < 8; i++) zelk_list_add_i(list, 100 + i);
    const int64_t* before = zelk_list_data(list);
    for (int64_t i = 8; i < 100; i++) zelk_list_add_i(list, 100 + i);
    CHECK(zelk_list_data(list) != before);
    int64_t sum = 0;
    for (int64_t i = 0; i < 8; i++) sum += before[i];
    CHECK_I64(sum, 8 * 100 + 28);
    CHECK_I64(zelk_list_len(list), 100);
    zelk_list_free(list);
}

static const TestCase tests[] = {
    {"tasks_add_put_and_read_at_once", test_tasks_add_put_and_read_at_once},
    {"replaced_buffer_stays_until_the_list_is_freed", test_replaced_buffer_stays_until_the_list_is_freed},
};

int main(int argc, char** argv) { return run_harness(argc, argv, tests, COUNT_OF(tests), NULL, 0); }
