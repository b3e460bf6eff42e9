/* Raw memory: allocation, copies with and without offsets, fills, and the
 * typed peeks and pokes at unaligned offsets, with null pointers ignored. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "check.h"
#include "runtime_api.h"

static void test_alloc_and_free(void) {
    unsigned char* p = zelk_mem_alloc(32);
    CHECK(p != NULL);
    int zero = 1;
    /* The comparison binds before &=, so one nonzero byte leaves zero at 0 for the rest of the
       loop, and a single check covers all 32 bytes. */
    for (int i = 0; i < 32; i++) zero &= p[i] == 0;
    CHECK(zero);
    zelk_mem_free(p);
    zelk_mem_free(NULL);
    /* A size of zero or below gives NULL rather than an empty block, so there is nothing to free
       here. */
    CHECK(zelk_mem_alloc(0) == NULL);
    CHECK(zelk_mem_alloc(-5) == NULL);
}

static void test_copy_fill_zero(void) {
    static const struct {
        const char* op;
        /* Only copy_off reads the two offsets and only fill reads byte; the other rows leave them
           at 0. */
        int64_t dstOff, srcOff, len, byte;
        const char* want; /* the 8 destination bytes afterwards, '.' for 0 */
    } cases[] = {
        {"copy", 0, 0, 4, 0, "abcd...."},
        {"copy", 0, 0, 0, 0, "........"},
        {"copy", 0, 0, -3, 0, "........"},
        {"copy_off", 2, 1, 3, 0, "..bcd..."},
        {"copy_off", -1, 0, 3, 0, "........"},
        {"copy_off", 0, -1, 3, 0, "........"},
        {"fill", 0, 0, 5, 0x178, "xxxxx..."}, /* the low byte */
        {"fill", 0, 0, 0, 'x', "........"},
        {"zero", 0, 0, 3, 0, "...zzzzz"},
    };
    for (size_t i = 0; i < COUNT_OF(cases); i++) {
        /* Both buffers are made anew for each row, so no row sees bytes written by the one before. */
        char dst[8] = {0}, src[9] = "abcdefgh";
        /* Clearing a buffer that is already zero would prove nothing, so this op starts from eight
           'z' bytes, and a length of 3 must leave the last five. */
        if (strcmp(cases[i].op, "zero") == 0) memset(dst, 'z', 8);
        if (strcmp(cases[i].op, "copy") == 0) zelk_mem_copy(dst, src, cases[i].len);
        /* With offsets 2 and 1 and length 3, src[1..3], "bcd", lands in dst[2..4]. A negative
           offset on either side must leave dst untouched. */
        if (strcmp(cases[i].op, "copy_off") == 0)
            zelk_mem_copy_off(dst, cases[i].dstOff, src, cases[i].srcOff, cases[i].len);
        if (strcmp(cases[i].op, "fill") == 0) zelk_mem_fill(dst, cases[i].byte, cases[i].len);
        if (strcmp(cases[i].op, "zero") == 0) zelk_mem_zero(dst, cases[i].len);
        char shown[9];
        /* Zero bytes become '.', since a raw zero would end the string comparison early and hide
           whatever follows it. */
        for (int k = 0; k < 8; k++) shown[k] = dst[k] ? dst[k] : '.';
        shown[8] = 0;
        CHECK_STR(shown, cases[i].want);
    }
    char buf[4] = {0};
    /* Nothing is returned to compare, so these calls pass by coming back without a crash. */
    zelk_mem_copy(NULL, buf, 4);
    zelk_mem_copy(buf, NULL, 4);
    zelk_mem_copy_off(NULL, 0, buf, 0, 4);
    zelk_mem_fill(NULL, 1, 4);
    zelk_mem_zero(NULL, 4);
}

static void test_peek_and_poke(void) {
    unsigned char bytes[16];
    static const struct {
        const char* type;
        int64_t offset;
        int64_t value;
        int64_t read;
    } ints[] = {
        {"i32", 1, -1, -1},
        {"i32", 3, 0x100000002, 2},         /* the low 32 bits */
        {"i32", 0, 0x80000000, INT32_MIN},  /* sign-extended */
        {"u32", 1, -1, 4294967295},         /* zero-extended */
        {"u32", 5, 0x1FFFFFFFF, 4294967295},
        {"i64", 3, INT64_MIN + 5, INT64_MIN + 5},
    };
    for (size_t i = 0; i < COUNT_OF(ints); i++) {
        /* The 0xAA pattern makes a stray write visible in the neighbour check below. */
        memset(bytes, 0xAA, sizeof bytes);
        int64_t got = 0;
        if (strcmp(ints[i].type, "i32") == 0) {
            zelk_mem_poke_i32(bytes, ints[i].offset, ints[i].value);
            got = zelk_mem_peek_i32(bytes, ints[i].offset);
        } else if (strcmp(ints[i].type, "u32") == 0) {
            zelk_mem_poke_u32(bytes, ints[i].offset, ints[i].value);
            got = zelk_mem_peek_u32(bytes, ints[i].offset);
        } else {
            zelk_mem_poke_i64(bytes, ints[i].offset, ints[i].value);
            got = zelk_mem_peek_i64(bytes, ints[i].offset);
        }
        CHECK_I64(got, ints[i].read);
        /* This looks at the byte just before the write. Offset 0 has none, so byte 15 stands in,
           which a four-byte write at 0 does not reach. */
        CHECK_I64(bytes[ints[i].offset - 1 < 0 ? 15 : ints[i].offset - 1], 0xAA); /* neighbours kept */
    }
    memset(bytes, 0xFF, 4);
    CHECK_I64(zelk_mem_peek_i32(bytes, 0), -1);
    CHECK_I64(zelk_mem_peek_u32(bytes, 0), 4294967295);

    zelk_mem_poke_f64(bytes, 3, 0.1);
    CHECK_F64(zelk_mem_peek_f64(bytes, 3), 0.1);
    zelk_mem_poke_f32(bytes, 1, 0.1);
    /* The value was narrowed to float when stored, so it reads back as 0.1f widened, which differs
       from the double 0.1. */
    CHECK_F64(zelk_mem_peek_f32(bytes, 1), (double)0.1f);
    /* 1e300 is beyond the largest float, about 3.4e38, so narrowing gives infinity. */
    zelk_mem_poke_f32(bytes, 2, 1e300);
    CHECK(isinf(zelk_mem_peek_f32(bytes, 2)));
    zelk_mem_poke_ptr(bytes, 5, bytes);
    CHECK(zelk_mem_peek_ptr(bytes, 5) == bytes);

    zelk_mem_poke_i64(NULL, 0, 1);
    zelk_mem_poke_f64(NULL, 0, 1.0);
    /* The offset of 8 shows that the base pointer is what gets tested for null, not the sum of
       base and offset. */
    CHECK_I64(zelk_mem_peek_i64(NULL, 8), 0);
    CHECK_F64(zelk_mem_peek_f32(NULL, 0), 0.0);
    CHECK(zelk_mem_peek_ptr(NULL, 0) == NULL);
}

static const TestCase tests[] = {
    {"alloc_and_free", test_alloc_and_free},
    {"copy_fill_zero", test_copy_fill_zero},
    {"peek_and_poke", test_peek_and_poke},
};

int main(int argc, char** argv) {
    return run_harness(argc, argv, tests, COUNT_OF(tests), NULL, 0);
}
