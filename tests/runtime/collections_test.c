/* Lists, maps and tuples: capacities and growth, slices, keys by word and by
 * string bytes, removal and reuse of deleted slots, growth, and iteration in
 * slot order. */
#define _GNU_SOURCE 1
#include <stdio.h>
#include <string.h>

#include "check.h"
#include "runtime_api.h"

static void test_list_capacity_and_growth(void) {
    ListRecord* five = zelk_list_with_cap(5);
    CHECK_I64(five->len, 0);
    CHECK_I64(five->cap, 5);
    zelk_list_free(five);
    ListRecord* none = zelk_list_with_cap(-3);
    CHECK_I64(none->cap, 0);
    CHECK(none->buf == NULL);
    zelk_list_free(none);

    ListRecord* l = zelk_list_new();
    CHECK_I64(zelk_list_len(l), 0);
    CHECK(zelk_list_data(l) == NULL);
    CHECK_I64(zelk_list_add_i(l, 10), 0);
    CHECK_I64(l->cap, 8);
    for (int i = 1; i < 8; i++) zelk_list_add_i(l, 10 + i);
    CHECK_I64(l->cap, 8);
    CHECK_I64(zelk_list_add_f(l, 1.5), 8);
    CHECK_I64(l->cap, 16);
    double d;
    memcpy(&d, &l->buf[8], sizeof d);
    CHECK_F64(d, 1.5);
    CHECK_I64(((int64_t*)zelk_list_data(l))[7], 17);
    CHECK_I64(zelk_list_len(l), 9);
    zelk_list_free(l);
    zelk_list_free(NULL);
    CHECK_I64(zelk_list_len(NULL), 0);
}

static void test_list_slice(void) {
    ListRecord* l = zelk_list_new();
    for (int i = 0; i < 6; i++) zelk_list_add_i(l, i * 10);
    static const struct {
        int64_t start, count;
        int64_t want[4];
    } cases[] = {
        {1, 3, {10, 20, 30, 0}},
        {4, 4, {40, 50, 0, 0}}, /* past the end: zero, never read */
        {9, 2, {0, 0, 0, 0}},
        {-1, 2, {0, 0, 0, 0}},
    };
    for (size_t i = 0; i < COUNT_OF(cases); i++) {
        ListRecord* s = zelk_list_slice(l, cases[i].start, cases[i].count, 8);
        CHECK_I64(s->len, cases[i].count);
        CHECK_I64(s->cap, cases[i].count);
        for (int64_t k = 0; k < s->len; k++) CHECK_I64(s->buf[k], cases[i].want[k]);
        zelk_list_free(s);
    }
    ListRecord* empty = zelk_list_slice(l, 2, 0, 8);
    CHECK_I64(empty->len, 0);
    CHECK(empty->buf == NULL);
    zelk_list_free(empty);
    zelk_list_free(l);
}

/* A slot's parts: whether it is used or deleted, its key and value words. */
static int slot_used(const MapRecord* m, int64_t i) { return (m->tags[i] & 0x80) != 0; }
static int slot_deleted(const MapRecord* m, int64_t i) { return m->tags[i] == 1; }
static int64_t slot_key(const MapRecord* m, int64_t i) { return m->slots[2 * i]; }
static int64_t slot_value(const MapRecord* m, int64_t i) { return m->slots[2 * i + 1]; }

/* The slot that holds a key, -1 when no used slot does. */
static int64_t slot_of(const MapRecord* m, int64_t key) {
    for (int64_t i = 0; i < m->cap; i++)
        if (slot_used(m, i) && slot_key(m, i) == key) return i;
    return -1;
}

static void test_map_words(void) {
    MapRecord* m = zelk_map_new(0);
    CHECK_I64(m->cap, 8);
    static const int64_t keys[] = {5, 3, 1, 9};
    for (size_t i = 0; i < COUNT_OF(keys); i++) zelk_map_put(m, keys[i], keys[i] * 10);
    zelk_map_put(m, 3, 33);
    CHECK_I64(zelk_map_len(m), 4);
    CHECK_I64(zelk_map_get(m, 3), 33);
    for (size_t i = 0; i < COUNT_OF(keys); i++) CHECK(slot_of(m, keys[i]) >= 0);
    CHECK_I64(zelk_map_get(m, 4), 0);
    zelk_map_put(m, 4, 0);
    CHECK_I64(zelk_map_get(m, 4), 0);
    CHECK_I64(zelk_map_contains(m, 4), 1);
    CHECK_I64(zelk_map_contains(m, 6), 0);
    zelk_map_put(m, 7, 70);
    CHECK_I64(m->cap, 8);
    zelk_map_put(m, 8, 80); /* the seventh entry grows the map first */
    CHECK_I64(m->cap, 16);
    CHECK_I64(zelk_map_get(m, 9), 90);
    zelk_map_free(m);
}

/* Removal and clearing leave no key or value word behind, so nothing the
 * entries held stays reachable through the arrays. */
static void test_map_removal_and_clear(void) {
    MapRecord* m = zelk_map_new(0);
    zelk_map_put(m, 2, 20);
    int64_t slot = slot_of(m, 2);
    CHECK_I64(zelk_map_remove(m, 2), 1);
    CHECK_I64(zelk_map_remove(m, 2), 0);
    CHECK(slot_deleted(m, slot));
    CHECK_I64(slot_key(m, slot), 0);
    CHECK_I64(slot_value(m, slot), 0);
    CHECK_I64(zelk_map_len(m), 0);
    zelk_map_put(m, 2, 21); /* reuses the deleted slot */
    CHECK(slot_used(m, slot));
    CHECK_I64(zelk_map_get(m, 2), 21);
    for (int64_t k = 100; k < 1100; k++) zelk_map_put(m, k, k * 2);
    int64_t cap = m->cap;
    CHECK_I64(zelk_map_len(m), 1001);
    int ok = 1;
    for (int64_t k = 100; k < 1100; k++) ok &= zelk_map_get(m, k) == k * 2;
    CHECK(ok);
    zelk_map_clear(m);
    CHECK_I64(zelk_map_len(m), 0);
    CHECK_I64(m->cap, cap);
    CHECK_I64(zelk_map_contains(m, 500), 0);
    int clean = 1;
    for (int64_t i = 0; i < m->cap; i++) clean &= slot_key(m, i) == 0 && slot_value(m, i) == 0;
    CHECK(clean);
    zelk_map_free(m);
    zelk_map_free(NULL);
}

/* Integer keys that differ only in high bits spread over the table: no run
 * of neighbouring used slots grows with the number of keys (a shared
 * probe chain would hold them all). */
/* The longest run of filled slots: how far a probe may have to walk. */
static int64_t longest_run(const MapRecord* m) {
    int64_t longest = 0, run = 0;
    for (int64_t i = 0; i < m->cap; i++) {
        run = slot_used(m, i) ? run + 1 : 0;
        if (run > longest) longest = run;
    }
    return longest;
}

/* Keys put and removed in turn with a small live set: deleted slots are
 * reclaimed, so a quarter of the table stays empty and a probe for a
 * missing key stops early instead of walking every slot. */
static void test_map_reclaims_deleted_slots(void) {
    enum { LIVE = 1000, CHURN = 100000 };
    MapRecord* m = zelk_map_new(0);
    for (int64_t k = 0; k < CHURN; k++) {
        zelk_map_put(m, k, k);
        if (k >= LIVE) CHECK_I64(zelk_map_remove(m, k - LIVE), 1);
    }
    CHECK_I64(zelk_map_len(m), LIVE);
    CHECK(m->cap <= 4 * LIVE);
    int64_t empty = 0;
    for (int64_t i = 0; i < m->cap; i++) empty += !slot_used(m, i) && !slot_deleted(m, i);
    CHECK(4 * empty >= m->cap);
    int ok = 1;
    for (int64_t k = 0; k < CHURN; k++) ok &= zelk_map_contains(m, k) == (k >= CHURN - LIVE);
    CHECK(ok);
    zelk_map_free(m);
}

static void test_map_spreads_high_bit_keys(void) {
    static const int shifts[] = {0, 20, 32, 48};
    for (size_t k = 0; k < COUNT_OF(shifts); k++) {
        MapRecord* m = zelk_map_new(0);
        enum { N = 20000 };
        for (int64_t i = 0; i < N; i++) zelk_map_put(m, (int64_t)((uint64_t)i << shifts[k]), i);
        int64_t longest = longest_run(m);
        CHECK_I64(zelk_map_len(m), N);
        CHECK(longest < 200);
        int ok = 1;
        for (int64_t i = 0; i < N; i++) ok &= zelk_map_get(m, (int64_t)((uint64_t)i << shifts[k])) == i;
        CHECK(ok);
        zelk_map_free(m);
    }
}

/* String keys that differ only in their last bytes ("k0", "k1", ...)
 * spread over the table as well. */
static void test_map_spreads_similar_strings(void) {
    enum { N = 20000 };
    static char keys[N][16];
    MapRecord* m = zelk_map_new(1);
    for (int i = 0; i < N; i++) {
        snprintf(keys[i], sizeof keys[i], "k%d", i);
        zelk_map_put(m, (int64_t)(uintptr_t)keys[i], i);
    }
    int64_t longest = longest_run(m);
    CHECK_I64(zelk_map_len(m), N);
    CHECK(longest < 200);
    int ok = 1;
    for (int i = 0; i < N; i++) ok &= zelk_map_get(m, (int64_t)(uintptr_t)keys[i]) == i;
    CHECK(ok);
    zelk_map_free(m);
}

static void test_map_string_keys(void) {
    char a[] = "key", b[] = "key";
    MapRecord* bytes = zelk_map_new(1);
    zelk_map_put(bytes, (int64_t)(uintptr_t)a, 1);
    zelk_map_put(bytes, (int64_t)(uintptr_t)b, 2);
    CHECK_I64(zelk_map_len(bytes), 1);
    CHECK_I64(zelk_map_get(bytes, (int64_t)(uintptr_t)"key"), 2);
    CHECK(slot_of(bytes, (int64_t)(uintptr_t)a) >= 0); /* stored as given */
    zelk_map_put(bytes, 0, 7);
    CHECK_I64(zelk_map_get(bytes, 0), 7);
    CHECK(slot_used(bytes, 0)); /* a null key hashes to 0 */
    CHECK_I64(zelk_map_contains(bytes, (int64_t)(uintptr_t)""), 0);
    zelk_map_free(bytes);

    MapRecord* words = zelk_map_new(0);
    zelk_map_put(words, (int64_t)(uintptr_t)a, 1);
    zelk_map_put(words, (int64_t)(uintptr_t)b, 2);
    CHECK_I64(zelk_map_len(words), 2);
    zelk_map_free(words);
}

static void test_tuples(void) {
    int64_t* one = zelk_tuple_new(0);
    CHECK_I64(one[0], 0);
    int64_t* three = zelk_tuple_new(3);
    three[0] = 1;
    three[1] = 2;
    three[2] = 3;
    int64_t* copy = zelk_tuple_clone(three, 3);
    CHECK(copy != three);
    CHECK_I64(copy[2], 3);
    int64_t* nothing = zelk_tuple_clone(three, 0);
    CHECK_I64(nothing[0], 0);
    CHECK(zelk_tuple_clone(NULL, 3) == NULL);
    zelk_w64_free(one);
    zelk_w64_free(three);
    zelk_w64_free(copy);
    zelk_w64_free(nothing);
}

static const TestCase tests[] = {
    {"list_capacity_and_growth", test_list_capacity_and_growth},
    {"list_slice", test_list_slice},
    {"map_words", test_map_words},
    {"map_removal_and_clear", test_map_removal_and_clear},
    {"map_reclaims_deleted_slots", test_map_reclaims_deleted_slots},
    {"map_spreads_high_bit_keys", test_map_spreads_high_bit_keys},
    {"map_spreads_similar_strings", test_map_spreads_similar_strings},
    {"map_string_keys", test_map_string_keys},
    {"tuples", test_tuples},
};

int main(int argc, char** argv) { return run_harness(argc, argv, tests, COUNT_OF(tests), NULL, 0); }
