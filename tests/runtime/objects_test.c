/* Objects and allocators: headers and reference counts, the small-block
 * cache, block sizes, class descriptors, managed-pointer tests, arenas, pools, boxes,
 * structure copies and the Win64 C-library entries. */
#define _GNU_SOURCE 1
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "check.h"
#include "runtime_api.h"

static ObjectHeader* header_of(void* p) { return (ObjectHeader*)p - 1; }

static int all_zero(const void* p, size_t n) {
    const unsigned char* b = p;
    for (size_t i = 0; i < n; i++)
        if (b[i]) return 0;
    return 1;
}

static void test_new_object_header(void) {
    unsigned char* p = zelk_shared_alloc(24);
    CHECK_I64(header_of(p)->refcount, 1);
    CHECK(header_of(p)->word == (24 | ZELK_HDR_OBJECT));
    CHECK(all_zero(p, 24));
    CHECK_I64(zelk_gc_is_managed(p), 1);
    void* t = zelk_shared_alloc_typed(16, 0x405);
    CHECK_I64((header_of(t)->word >> ZELK_HDR_CLASS_SHIFT) & ZELK_HDR_CLASS_MASK, 5);
    CHECK_I64(zelk_shared_release(t), 1);
    CHECK_I64(zelk_shared_release(p), 1);
}

static void test_reference_counts(void) {
    void* p = zelk_shared_alloc(8);
    CHECK(zelk_shared_retain(p) == p);
    CHECK_I64(header_of(p)->refcount, 2);
    CHECK_I64(zelk_shared_release(p), 0);
    CHECK_I64(zelk_shared_release(p), 1);
    CHECK(zelk_shared_retain(NULL) == NULL);
    CHECK_I64(zelk_shared_release(NULL), 0);
}

/* A cached block that held an old, marked, remembered object comes back
 * young, unmarked and unremembered, and zeroed. */
static void test_cache_reuse_gives_young_object(void) {
    char* p = zelk_shared_alloc(40);
    memset(p, 0x5A, 40);
    zelk_gc_unregister(p);
    header_of(p)->word |= ZELK_HDR_OLD | ZELK_HDR_MARK | ZELK_HDR_REMEMBERED;
    zelk_tc_free(p, 40);
    char* q = zelk_shared_alloc(33);
    CHECK(q == p);
    CHECK(header_of(q)->word == (40 | ZELK_HDR_OBJECT));
    CHECK_I64(header_of(q)->refcount, 1);
    CHECK(all_zero(q, 40));
    zelk_shared_release(q);
}

static void test_cache_limits(void) {
    CHECK(zelk_tc_alloc(2049) == NULL);
    void* big = zelk_shared_alloc(2049);
    CHECK_I64(zelk_shared_release(big), 1);
    /* A cached block smaller than the request is dropped, not handed out. */
    void* small = zelk_shared_alloc(20);
    zelk_gc_unregister(small);
    zelk_tc_free(small, 20);
    char* p = zelk_shared_alloc(30);
    CHECK(header_of(p)->word == (30 | ZELK_HDR_OBJECT));
    memset(p, 1, 30);
    zelk_shared_release(p);
}

/* A thread's first blocks of a class come from a fresh page in address
 * order: an object of three words takes 40 bytes with its header, one word
 * more takes 48. */
static void* three_word_blocks(void* arg) {
    (void)arg;
    char* a = zelk_shared_alloc(24);
    char* b = zelk_shared_alloc(17);
    char* c = zelk_shared_alloc(25);
    char* d = zelk_shared_alloc(32);
    CHECK_I64(b - a, 40);
    CHECK_I64(d - c, 48);
    CHECK_I64((uintptr_t)a % 8, 0);
    CHECK_I64((uintptr_t)b % 8, 0);
    return NULL;
}

static void test_block_sizes(void) {
    pthread_t t;
    pthread_create(&t, NULL, three_word_blocks, NULL);
    pthread_join(t, NULL);
}

static void test_is_managed(void) {
    char* p = zelk_shared_alloc(16);
    void* empty = zelk_shared_alloc(0);
    void* plain = malloc(32);
    CHECK_I64(zelk_gc_is_managed(NULL), 0);
    CHECK_I64(zelk_gc_is_managed((void*)0x1000), 0);
    CHECK_I64(zelk_gc_is_managed(p + 1), 0);
    CHECK_I64(zelk_gc_is_managed(plain), 0);
    CHECK_I64(zelk_gc_is_managed(empty), 0);
    CHECK_I64(zelk_gc_is_managed(p), 1);
    zelk_str_free(p);
    CHECK_I64(zelk_gc_is_managed(p), 0);
    zelk_gc_free_managed(empty);
    zelk_str_free(plain); /* not collected: the C heap's */
    zelk_str_free(NULL);
}

static int mode_class_table(const char* arg) {
    (void)arg;
    static const uint8_t bitmap[1] = {1};
    for (int i = 1; i <= 255; i++)
        if (zelk_set_class_desc(16, 1, bitmap) != i) return 2;
    if (zelk_set_class_desc(16, 1, bitmap) != -1) return 3;
    if (zelk_set_class_desc(16, 1, bitmap) != -1) return 4;
    return 0;
}

static void test_class_table_holds_255(void) { CHECK_I64(run_self("class_table", NULL)->status, 0); }

static void test_arena(void) {
    ArenaChunk* slot = NULL;
    unsigned char* big = zelk_arena_alloc(&slot, 5000);
    CHECK(big == slot->data);
    CHECK_I64(slot->cap, 5000);
    CHECK(all_zero(big, 5000));
    unsigned char* one = zelk_arena_alloc(&slot, 1);
    CHECK_I64(slot->cap, 4096);
    CHECK(slot->next && slot->next->data == big);
    unsigned char* next = zelk_arena_alloc(&slot, 8);
    CHECK(next == one + 8); /* allocations start on 8-byte boundaries */
    CHECK(all_zero(next, 8));
    CHECK(zelk_arena_alloc(NULL, 8) == NULL);
    zelk_arena_reset(&slot);
    CHECK(slot == NULL);
    zelk_arena_reset(NULL);
    zelk_arena_free_all(NULL);
}

static void test_pool(void) {
    unsigned char* p = zelk_pool_alloc(9);
    memset(p, 7, 16); /* a 16-byte block */
    zelk_pool_free(p, 9);
    unsigned char* q = zelk_pool_alloc(16);
    CHECK(q == p);
    CHECK(all_zero(q, 16));
    zelk_pool_free(q, 16);
    unsigned char* big = zelk_pool_alloc(40000);
    memset(big, 1, 40000);
    zelk_pool_free(big, 40000);
    zelk_pool_free(NULL, 8);
}

static void test_box_and_struct_copy(void) {
    int64_t* box = zelk_box_i64(-17);
    CHECK_I64(zelk_unbox_i64(box), -17);
    zelk_w64_free(box);
    unsigned char* zeros = zelk_struct_copy(NULL, 24);
    CHECK(all_zero(zeros, 24));
    zelk_w64_free(zeros);
    const char src[12] = "abcdefghijk";
    unsigned char* eight = zelk_struct_copy(src, 0);
    CHECK(all_zero(eight, 8));
    zelk_w64_free(eight);
    char* copy = zelk_struct_copy(src, sizeof src);
    CHECK(memcmp(copy, src, sizeof src) == 0);
    zelk_w64_free(copy);
}

/* Struct words get structs of their own: a copy of the one named, a zeroed
 * one where none is; a nested struct is copied or zeroed too. */
static void test_structs_own(void) {
    static const int64_t inner[] = {16, 0};
    static const int64_t outer[] = {16, 1, 8, 1, (int64_t)(uintptr_t)inner};
    int64_t* src = zelk_struct_copy_deep(NULL, outer);
    src[0] = 5;
    ((int64_t*)(uintptr_t)src[1])[1] = 6;
    void* words[3] = {NULL, src, NULL};
    zelk_structs_own(words, 3, outer);
    const int64_t* copy = words[1];
    CHECK(copy != src && copy[0] == 5 && copy[1] != src[1]);
    CHECK_I64(((const int64_t*)(uintptr_t)copy[1])[1], 6);
    for (int k = 0; k < 3; k += 2) {
        const int64_t* zero = words[k];
        CHECK(zero && zero[0] == 0 && zero[1] && all_zero((const void*)(uintptr_t)zero[1], 16));
    }
    CHECK(words[0] != words[2]);
}

/* Cells by their shapes: a missing one is made zeroed with the cells its
 * words start with, a present one is kept as it is; array elements are
 * as wide as the cell's shape says (a two-word tuple's are two words). */
static void test_cell_shapes(void) {
    static const int64_t option[] = {-16, 8, 0};
    static const int64_t pair[] = {-16, 16, 1, 8, 1, (int64_t)(uintptr_t)option};
    const int64_t* made = zelk_struct_copy_deep(NULL, pair);
    CHECK(made && made[0] == 0 && made[1] && all_zero((const void*)(uintptr_t)made[1], 16));
    CHECK(zelk_struct_copy_deep(made, pair) == made);
    int64_t elems[6] = {0, 0, (int64_t)(uintptr_t)made, 0, 0, 0};
    zelk_structs_own(elems, 3, pair);
    CHECK(elems[2] == (int64_t)(uintptr_t)made);
    CHECK(elems[0] && elems[4] && elems[0] != elems[4]);
    CHECK(elems[1] == 0 && elems[3] == 0 && elems[5] == 0);
    CHECK(((const int64_t*)(uintptr_t)elems[4])[1] != 0);
}

/* A thread's block of threadlocal globals starts with zeroed structs in the
 * words the table names, each its own. */
static void test_tls_structs(void) {
    static const int64_t shape[] = {16, 0};
    static const int64_t entries[] = {8, 2, (int64_t)(uintptr_t)shape};
    zelk_tls_setup(32, NULL, 0);
    zelk_tls_setup_structs(entries, 1);
    const int64_t* block = zelk_tls_block();
    CHECK(block[0] == 0 && block[3] == 0);
    CHECK(block[1] && block[2] && block[1] != block[2]);
    CHECK(all_zero((const void*)(uintptr_t)block[1], 16) && all_zero((const void*)(uintptr_t)block[2], 16));
    CHECK(zelk_tls_block() == block);
}

static void test_win64_c_entries(void) {
    unsigned char* c = zelk_w64_calloc(4, 8);
    CHECK(all_zero(c, 32));
    c = zelk_w64_realloc(c, 64);
    c[63] = 1;
    zelk_w64_free(c);
    CHECK(zelk_w64_calloc(UINT64_MAX / 2, 4) == NULL);
    char* m = zelk_w64_malloc(10);
    zelk_w64_free(m);
    zelk_w64_free(NULL);
    CHECK_F64(zelk_w64_fmin(2.5, -1.0), -1.0);
    CHECK_F64(zelk_w64_fmax(2.5, -1.0), 2.5);
}

static const TestCase tests[] = {
    {"new_object_header", test_new_object_header},
    {"reference_counts", test_reference_counts},
    {"cache_reuse_gives_young_object", test_cache_reuse_gives_young_object},
    {"cache_limits", test_cache_limits},
    {"block_sizes", test_block_sizes},
    {"is_managed", test_is_managed},
    {"class_table_holds_255", test_class_table_holds_255},
    {"arena", test_arena},
    {"pool", test_pool},
    {"box_and_struct_copy", test_box_and_struct_copy},
    {"structs_own", test_structs_own},
    {"cell_shapes", test_cell_shapes},
    {"tls_structs", test_tls_structs},
    {"win64_c_entries", test_win64_c_entries},
};

static const ChildMode modes[] = {{"class_table", mode_class_table}};

int main(int argc, char** argv) {
    return run_harness(argc, argv, tests, COUNT_OF(tests), modes, COUNT_OF(modes));
}
