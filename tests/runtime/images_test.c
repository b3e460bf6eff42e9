/* Images: grayscale, mirror, resize and blur on pixel lists (blur checked
 * against a direct sum), PPM P3 writing and reading, PNG files checked
 * chunk by chunk with zlib's CRC-32 and inflated back, and the failure text
 * of images too large for the machine's memory. */
#define _GNU_SOURCE 1
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>

#include "check.h"
#include "runtime_api.h"

/* The tables below hold at most 14 values per list, so 64 leaves room. A longer initializer would
   not fit in Words. */
#define MAXW 64

/* A list literal for static test tables. Only the first n entries of w count, so {0, {0}} is the
   empty list. */
typedef struct Words {
    int n;
    int64_t w[MAXW];
} Words;

/* Copies a table entry into a new runtime list, which the caller must free with zelk_list_free. */
static ListRecord* list_of(const Words* words) {
    ListRecord* list = zelk_list_new();
    for (int i = 0; i < words->n; i++) zelk_list_add_i(list, words->w[i]);
    return list;
}

/* Takes over got and frees it, so a runtime call can be passed in directly, while want stays
   untouched. The result is read without a null check, so refused input has to come back as an
   empty list, not as NULL. */
static void check_list(ListRecord* got, const Words* want, const char* what) {
    /* Lengths are compared first, which keeps the loop from reading past the end of got. The loop
       stops at the first difference. */
    int same = got->len == want->n;
    for (int i = 0; same && i < want->n; i++) same = got->buf[i] == want->w[i];
    if (!same) {
        fprintf(stderr, "%s: got [", what);
        for (int64_t i = 0; i < got->len; i++) fprintf(stderr, "%s%lld", i ? ", " : "", (long long)got->buf[i]);
        fprintf(stderr, "]\n");
    }
    CHECK(same);
    zelk_list_free(got);
}

/* Has to be a writable array because mkdtemp replaces the X characters in place. */
static char tmpdir[] = "/tmp/zelk_img_XXXXXX";

/* The result lives in one static buffer that the next call overwrites. A caller that keeps the
   pointer must finish with it before asking for another name. */
static const char* tmp_path(const char* name) {
    static char path[256];
    snprintf(path, sizeof path, "%s/%s", tmpdir, name);
    return path;
}

/* Mode "w" truncates, so each case replaces the text of the one before it at the same path. */
static void write_text(const char* path, const char* text) {
    FILE* f = fopen(path, "w");
    fputs(text, f);
    fclose(f);
}

/* Reads up to 65536 bytes into one static buffer, so the caller frees nothing and the bytes last
   until the next call. Returns NULL and leaves size unset if the file can't be opened. */
static unsigned char* read_bytes(const char* path, size_t* size) {
    FILE* f = fopen(path, "rb");
    if (!f) return NULL;
    static unsigned char buf[1 << 16];
    *size = fread(buf, 1, sizeof buf, f);
    fclose(f);
    return buf;
}

/* ---- filters ---- */

static void test_grayscale(void) {
    /* An incomplete last pixel is dropped: four values give one pixel, two give none. The pixel
       10, 20, 30 gives 18 where a plain mean would be 20, so the channels don't weigh the same.
       Results are clamped to 0..255, and the INT64_MAX pixel must reach 255 without overflowing on
       the way. */
    static const struct {
        Words in, out;
    } cases[] = {
        {{3, {255, 255, 255}}, {3, {255, 255, 255}}},
        {{4, {0, 0, 0, 1}}, {3, {0, 0, 0}}},
        {{6, {10, 20, 30, 1, 2, 3}}, {6, {18, 18, 18, 2, 2, 2}}},
        {{3, {1000, 1000, 1000}}, {3, {255, 255, 255}}},
        {{3, {-50, -50, -50}}, {3, {0, 0, 0}}},
        {{3, {INT64_MAX, INT64_MAX, INT64_MAX}}, {3, {255, 255, 255}}},
        {{2, {9, 9}}, {0, {0}}},
        {{0, {0}}, {0, {0}}},
    };
    for (size_t i = 0; i < COUNT_OF(cases); i++) {
        ListRecord* in = list_of(&cases[i].in);
        check_list(zelk_img_grayscale(in), &cases[i].out, "grayscale");
        zelk_list_free(in);
    }
    static const Words none = {0, {0}};
    check_list(zelk_img_grayscale(NULL), &none, "grayscale of null");
}

static void test_flip(void) {
    /* Pixels swap places within their row, but the three channels of a pixel keep their order. In
       the short case the list holds only the left pixel of two, so the black one lands first. A
       side of zero, below zero or above 100000 gives an empty list. */
    static const struct {
        Words in;
        int64_t w, h;
        Words out;
    } cases[] = {
        {{9, {1, 2, 3, 4, 5, 6, 7, 8, 9}}, 3, 1, {9, {7, 8, 9, 4, 5, 6, 1, 2, 3}}},
        {{12, {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4}}, 2, 2, {12, {2, 2, 2, 1, 1, 1, 4, 4, 4, 3, 3, 3}}},
        {{3, {5, 6, 7}}, 2, 1, {6, {0, 0, 0, 5, 6, 7}}}, /* a short list: missing pixels black */
        {{3, {5, 6, 7}}, 0, 1, {0, {0}}},
        {{3, {5, 6, 7}}, 1, 100001, {0, {0}}},
        {{3, {5, 6, 7}}, -4, 1, {0, {0}}},
    };
    for (size_t i = 0; i < COUNT_OF(cases); i++) {
        ListRecord* in = list_of(&cases[i].in);
        check_list(zelk_img_flip_h(in, cases[i].w, cases[i].h), &cases[i].out, "flip");
        zelk_list_free(in);
    }
}

static void test_resize(void) {
    /* The end pixels map onto the end pixels. Going from width 2 to 3, the middle one falls
       halfway, and 255 / 2 = 127.5 rounds to 128. An output side of 1 takes the first row or
       column, not an average. Samples are clamped even when nothing is interpolated, as 300 and -5
       show. */
    static const struct {
        Words in;
        int64_t w, h, nw, nh;
        Words out;
    } cases[] = {
        {{6, {0, 0, 0, 100, 200, 255}}, 2, 1, 3, 1, {9, {0, 0, 0, 50, 100, 128, 100, 200, 255}}},
        {{6, {0, 0, 0, 100, 200, 255}}, 2, 1, 2, 1, {6, {0, 0, 0, 100, 200, 255}}},
        {{6, {10, 20, 30, 40, 50, 60}}, 1, 2, 1, 1, {3, {10, 20, 30}}},
        {{6, {10, 20, 30, 40, 50, 60}}, 2, 1, 1, 3, {9, {10, 20, 30, 10, 20, 30, 10, 20, 30}}},
        {{3, {300, -5, 7}}, 1, 1, 2, 1, {6, {255, 0, 7, 255, 0, 7}}},
        {{3, {1, 2, 3}}, 1, 1, 0, 1, {0, {0}}},
        {{3, {1, 2, 3}}, 0, 1, 1, 1, {0, {0}}},
    };
    for (size_t i = 0; i < COUNT_OF(cases); i++) {
        ListRecord* in = list_of(&cases[i].in);
        check_list(zelk_img_resize(in, cases[i].w, cases[i].h, cases[i].nw, cases[i].nh),
                   &cases[i].out, "resize");
        zelk_list_free(in);
    }
}

/* The box blur as written: every window position summed directly. */
static int64_t blur_direct(const int64_t* px, int64_t w, int64_t h, int64_t r, int64_t x, int64_t y, int c) {
    /* The divisor is the full window even at the borders, because positions outside the image are
       still counted through their nearest edge pixel. */
    int64_t sum = 0, count = (2 * r + 1) * (2 * r + 1);
    for (int64_t dy = -r; dy <= r; dy++)
        for (int64_t dx = -r; dx <= r; dx++) {
            /* Clamping to the edge repeats border pixels. For a 3x1 row of 0, 90, 180 with r = 1,
               the window at x = 0 reads 0, 0, 90 in each of three rows, so the sum is 270 and the
               result (270 + 4) / 9 = 30. */
            int64_t sx = x + dx < 0 ? 0 : x + dx >= w ? w - 1 : x + dx;
            int64_t sy = y + dy < 0 ? 0 : y + dy >= h ? h - 1 : y + dy;
            sum += px[(sy * w + sx) * 3 + c];
        }
    /* Adding half the divisor rounds to the nearest value. Negative sums may round differently,
       but they end up as 0 after the clamp anyway. */
    int64_t v = (sum + count / 2) / count;
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

static void test_blur_matches_direct_sum(void) {
    /* Covers windows wider than the image, such as radius 64 on 13x3, and radius 0, where each
       pixel is only clamped. */
    static const struct {
        int64_t w, h, r;
    } cases[] = {{1, 1, 1}, {3, 1, 1}, {5, 4, 1}, {7, 6, 2}, {4, 9, 5}, {6, 6, 0}, {13, 3, 64}};
    /* A fixed seed makes every run on the same C library use the same pixels. */
    srand(7);
    for (size_t i = 0; i < COUNT_OF(cases); i++) {
        int64_t w = cases[i].w, h = cases[i].h, r = cases[i].r;
        ListRecord* in = zelk_list_new();
        /* Values run from -30 to 289. The direct sum uses them unclamped, so a blur that clamped
           its input before averaging would show up as mismatches. */
        for (int64_t k = 0; k < w * h * 3; k++) zelk_list_add_i(in, rand() % 320 - 30);
        ListRecord* out = zelk_img_blur(in, w, h, r);
        /* The loop below indexes out by the same size, so the length is checked first. */
        CHECK_I64(out->len, w * h * 3);
        int mismatches = 0;
        for (int64_t y = 0; y < h; y++)
            for (int64_t x = 0; x < w; x++)
                for (int c = 0; c < 3; c++)
                    mismatches += out->buf[(y * w + x) * 3 + c] != blur_direct(in->buf, w, h, r, x, y, c);
        CHECK_I64(mismatches, 0);
        zelk_list_free(in);
        zelk_list_free(out);
    }
}

static void test_blur_edges(void) {
    /* A negative radius acts like 0, and a side above 100000 gives an empty list. */
    static const struct {
        Words in;
        int64_t w, h, r;
        Words out;
    } cases[] = {
        {{9, {0, 0, 0, 90, 90, 90, 180, 180, 180}}, 3, 1, 1, {9, {30, 30, 30, 90, 90, 90, 150, 150, 150}}},
        {{3, {300, -5, 7}}, 1, 1, 0, {3, {255, 0, 7}}},
        {{3, {300, -5, 7}}, 1, 1, -3, {3, {255, 0, 7}}},
        {{3, {1, 2, 3}}, 100001, 1, 1, {0, {0}}},
    };
    for (size_t i = 0; i < COUNT_OF(cases); i++) {
        ListRecord* in = list_of(&cases[i].in);
        check_list(zelk_img_blur(in, cases[i].w, cases[i].h, cases[i].r), &cases[i].out, "blur");
        zelk_list_free(in);
    }
    /* A radius above 64 is 64. */
    ListRecord* in = zelk_list_new();
    /* The row is 200 pixels wide so that the two radii would really differ: at x = 100, radius 64
       covers 36 to 164, while radius 100 would cover the whole row. */
    for (int k = 0; k < 200 * 3; k++) zelk_list_add_i(in, (k * 37) % 256);
    ListRecord* a = zelk_img_blur(in, 200, 1, 100);
    ListRecord* b = zelk_img_blur(in, 200, 1, 64);
    /* The length comparison comes first so that memcmp stays within both buffers. Each element
       takes 8 bytes. */
    CHECK(a->len == b->len && memcmp(a->buf, b->buf, (size_t)a->len * 8) == 0);
    zelk_list_free(in);
    zelk_list_free(a);
    zelk_list_free(b);
}

/* ---- PPM ---- */

static void test_ppm_round_trip(void) {
    /* 300 and -4 are out of range on purpose: the saved text must hold 255 and 0 in their place. */
    static const Words px = {12, {255, 0, 0, 0, 300, -4, 1, 2, 3, 10, 20, 30}};
    ListRecord* in = list_of(&px);
    const char* path = tmp_path("rt.ppm");
    CHECK_I64(zelk_img_ppm_save(path, in, 2, 2), 1);
    size_t size = 0;
    char* text = (char*)read_bytes(path, &size);
    /* fread adds no terminator, and CHECK_STR needs one. The expected text is far shorter than the
       buffer, so there is room for it. */
    text[size] = 0;
    CHECK_STR(text, "P3\n2 2\n255\n255 0 0\n0 255 0\n1 2 3\n10 20 30\n");
    /* A loaded list starts with width and height, followed by the samples, hence 14 values for 12
       samples. */
    static const Words back = {14, {2, 2, 255, 0, 0, 0, 255, 0, 1, 2, 3, 10, 20, 30}};
    check_list(zelk_img_ppm_load(path), &back, "ppm round trip");
    CHECK_I64(zelk_img_ppm_save(path, in, 0, 2), 0);
    CHECK_I64(zelk_img_ppm_save(NULL, in, 2, 2), 0);
    CHECK_I64(zelk_img_ppm_save(tmp_path("no/such/dir.ppm"), in, 2, 2), 0);
    zelk_list_free(in);
}

static void test_ppm_load(void) {
    /* Samples are scaled to 0..255 by the file's maximum and truncated: with 15, 7 becomes 7 * 255
       / 15 = 119, and with 65535, 32768 becomes 127. Results are clamped, so -2 gives 0 and 99
       gives 255. A bad header, including a maximum outside 1..65535, gives an empty list, while
       bad or missing samples keep what was read before them. */
    static const struct {
        const char* text;
        Words out;
    } cases[] = {
        {"P3 1 1 255 7 8 9", {5, {1, 1, 7, 8, 9}}},
        {"  \r\n\tP3\n# a comment\n2 1\n# max\n15\n15 0 7 +3 -2 99\n", {8, {2, 1, 255, 0, 119, 51, 0, 255}}},
        {"P3\n2 2\n255\n1 2 3 4 5\n", {7, {2, 2, 1, 2, 3, 4, 5}}}, /* short: stops at the end */
        {"P3\n1 1\n255\n1 x 3\n", {3, {1, 1, 1}}},                 /* stops at a non-number */
        {"P3\n1 1\n255\n1 2 3 4 5 6\n", {5, {1, 1, 1, 2, 3}}},       /* extra samples ignored */
        {"P3\n1 1\n65535\n65535 32768 0\n", {5, {1, 1, 255, 127, 0}}},
        {"P3\n1 1\n255\n99999999999999999999999 0 0\n", {5, {1, 1, 255, 0, 0}}},
        {"P6\n1 1\n255\n", {0, {0}}},
        {"P3\n0 1\n255\n", {0, {0}}},
        {"P3\n100001 1\n255\n", {0, {0}}},
        {"P3\n1 1\n0\n", {0, {0}}},
        {"P3\n1 1\n65536\n", {0, {0}}},
        {"P3\n1\n", {0, {0}}},
        {"", {0, {0}}},
    };
    const char* path = tmp_path("load.ppm");
    for (size_t i = 0; i < COUNT_OF(cases); i++) {
        write_text(path, cases[i].text);
        check_list(zelk_img_ppm_load(path), &cases[i].out, cases[i].text);
    }
    static const Words none = {0, {0}};
    check_list(zelk_img_ppm_load(tmp_path("missing.ppm")), &none, "missing file");
    /* On Linux a directory can be opened for reading and fails only at the first read, so this
       takes a different route from the missing file. */
    check_list(zelk_img_ppm_load(tmpdir), &none, "directory");
    check_list(zelk_img_ppm_load(NULL), &none, "null path");
}

/* ---- PNG ---- */

static uint32_t be32(const unsigned char* p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

/* The data pointers point into the file buffer, so they are valid only until the next read_bytes
   call. At most 8 chunks are kept. */
typedef struct PngChunks {
    int count;
    char types[8][5];
    const unsigned char* data[8];
    uint32_t len[8];
    int crcOk;
} PngChunks;

/* Splits a file after its signature into chunks, checking every CRC. */
static PngChunks png_chunks(const unsigned char* file, size_t size) {
    PngChunks c = {.crcOk = 1};
    /* Starts past the 8-byte signature. A chunk has 12 bytes besides its data: length, type and
       CRC, four each. */
    for (size_t at = 8; at + 12 <= size && c.count < 8; c.count++) {
        uint32_t len = be32(file + at);
        memcpy(c.types[c.count], file + at + 4, 4);
        c.types[c.count][4] = 0;
        c.data[c.count] = file + at + 8;
        c.len[c.count] = len;
        /* The CRC covers the type and the data but not the length field, hence the start at offset
           4 and the 4 + len bytes. */
        uLong crc = crc32(0, file + at + 4, 4 + len);
        if (crc != be32(file + at + 8 + len)) c.crcOk = 0;
        at += 12 + len;
    }
    return c;
}

static void test_png_known_images(void) {
    /* raw is the inflated image: each row has a leading filter byte of 0 and then three bytes per
       pixel. A 2x2 image therefore takes 2 * (1 + 6) = 14 bytes. Its fourth pixel is missing from
       the list and must be black, and 400 and -6 are stored as 255 and 0. */
    static const struct {
        int64_t w, h;
        Words px;
        unsigned char raw[32];
        size_t rawLen;
    } cases[] = {
        {1, 1, {3, {255, 0, 0}}, {0, 255, 0, 0}, 4},
        {2, 2, {9, {1, 2, 3, 400, 5, -6, 7, 8, 9}}, {0, 1, 2, 3, 255, 5, 0, 0, 7, 8, 9, 0, 0, 0}, 14},
        {1, 2, {3, {9, 9, 9}}, {0, 9, 9, 9, 0, 0, 0, 0}, 8},
    };
    static const unsigned char signature[8] = {137, 'P', 'N', 'G', 13, 10, 26, 10};
    /* IEND carries no data, so its CRC is the same in every PNG and the whole chunk can be
       compared. */
    static const unsigned char iend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    static const unsigned char ihdr1x1[25] = {0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 1, 0, 0, 0, 1,
                                              8, 2, 0, 0, 0, 0x90, 0x77, 0x53, 0xDE};
    const char* path = tmp_path("img.png");
    for (size_t i = 0; i < COUNT_OF(cases); i++) {
        ListRecord* in = list_of(&cases[i].px);
        CHECK_I64(zelk_img_png_save(path, in, cases[i].w, cases[i].h), 1);
        zelk_list_free(in);
        size_t size = 0;
        const unsigned char* file = read_bytes(path, &size);
        /* The signature, IHDR and IEND alone take 8 + 25 + 12 bytes, so a file with image data
           must be larger. */
        CHECK(size > 8 + 25 + 12 && memcmp(file, signature, 8) == 0);
        PngChunks c = png_chunks(file, size);
        CHECK(c.crcOk);
        CHECK_I64(c.count, 3);
        CHECK_STR(c.types[0], "IHDR");
        CHECK_STR(c.types[1], "IDAT");
        CHECK_STR(c.types[2], "IEND");
        CHECK_I64(c.len[0], 13);
        CHECK_I64(be32(c.data[0]), cases[i].w);
        CHECK_I64(be32(c.data[0] + 4), cases[i].h);
        CHECK(memcmp(c.data[0] + 8, "\x08\x02\x00\x00\x00", 5) == 0);
        CHECK(memcmp(file + size - 12, iend, 12) == 0);
        if (cases[i].w == 1 && cases[i].h == 1) CHECK(memcmp(file + 8, ihdr1x1, 25) == 0);
        unsigned char raw[64];
        /* uncompress reads the buffer's capacity from rawLen and writes the inflated size back
           into it. */
        uLongf rawLen = sizeof raw;
        CHECK_I64(uncompress(raw, &rawLen, c.data[1], c.len[1]), Z_OK);
        CHECK_I64(rawLen, cases[i].rawLen);
        CHECK(memcmp(raw, cases[i].raw, cases[i].rawLen) == 0);
    }
}

static void test_png_refused(void) {
    static const Words px = {3, {1, 2, 3}};
    ListRecord* in = list_of(&px);
    static const struct {
        int64_t w, h;
        int nullPath;
    } cases[] = {{0, 1, 0}, {1, 0, 0}, {100001, 1, 0}, {1, -1, 0}, {1, 1, 1}};
    for (size_t i = 0; i < COUNT_OF(cases); i++)
        CHECK_I64(zelk_img_png_save(cases[i].nullPath ? NULL : tmp_path("x.png"), in, cases[i].w, cases[i].h), 0);
    CHECK_I64(zelk_img_png_save(tmp_path("no/such/dir.png"), in, 1, 1), 0);
    /* No refused call may leave a file behind, so the arguments have to be checked before the file
       is created. */
    CHECK(access(tmp_path("x.png"), F_OK) != 0);
    zelk_list_free(in);
}

/* ---- images too large for memory ---- */

static ListRecord* in_child;

/* Runs in a child process because the runtime is expected to end it with status 1. Reaching return
   0 means the call came back without that failure. One sample is enough, since the sizes alone
   should trigger it. */
static int mode_too_large(const char* arg) {
    ListRecord* in = in_child = zelk_list_new();
    zelk_list_add_i(in, 1);
    /* 100000 is the largest side accepted, so this passes the side check and gets as far as the
       memory failure: 30,000,000,000 samples. */
    if (strcmp(arg, "flip") == 0) zelk_img_flip_h(in, 100000, 100000);
    if (strcmp(arg, "blur") == 0) zelk_img_blur(in, 100000, 100000, 3);
    /* The new width times 4 no longer fits in int64_t, so the size calculation has to notice
       overflow before anything is allocated. */
    if (strcmp(arg, "resize") == 0) zelk_img_resize(in, 1, 1, INT64_MAX / 2, 4);
    if (strcmp(arg, "png") == 0) zelk_img_png_save(tmp_path("big.png"), in, 100000, 100000);
    return 0;
}

static void test_too_large_for_memory(void) {
    /* The text after the colon is what mode_too_large receives as arg. The resize message names
       the requested size, not the 1x1 source. */
    static const struct {
        const char* mode;
        const char* err;
    } cases[] = {
        {"too_large:flip", "zelk: imagem 100000x100000 grande demais para a memória\n"},
        {"too_large:blur", "zelk: imagem 100000x100000 grande demais para a memória\n"},
        {"too_large:resize", "zelk: imagem 4611686018427387903x4 grande demais para a memória\n"},
        {"too_large:png", "zelk: imagem 100000x100000 grande demais para a memória\n"},
    };
    for (size_t i = 0; i < COUNT_OF(cases); i++) {
        ChildResult* r = run_self(cases[i].mode, NULL);
        CHECK(r->exited);
        CHECK_I64(r->status, 1);
        CHECK_STR(r->err, cases[i].err);
    }
}

/* rmdir removes only an empty directory, so a test that writes a file under a new name must add it
   here. Names that were never created make unlink fail harmlessly. */
static void remove_tmpdir(void) {
    static const char* const names[] = {"rt.ppm", "load.ppm", "img.png", "x.png", "big.png"};
    for (size_t i = 0; i < COUNT_OF(names); i++) unlink(tmp_path(names[i]));
    rmdir(tmpdir);
}

static const TestCase tests[] = {
    {"grayscale", test_grayscale},
    {"flip", test_flip},
    {"resize", test_resize},
    {"blur_matches_direct_sum", test_blur_matches_direct_sum},
    {"blur_edges", test_blur_edges},
    {"ppm_round_trip", test_ppm_round_trip},
    {"ppm_load", test_ppm_load},
    {"png_known_images", test_png_known_images},
    {"png_refused", test_png_refused},
    {"too_large_for_memory", test_too_large_for_memory},
};

static const ChildMode modes[] = {
    {"too_large", mode_too_large},
};

int main(int argc, char** argv) {
    /* A child run skips creating the directory, as it is started only to fail inside one call.
       Otherwise every child would make a directory of its own. */
    if (!(argc == 3 && strcmp(argv[1], "--child") == 0) && !mkdtemp(tmpdir)) return 2;
    int status = run_harness(argc, argv, tests, COUNT_OF(tests), modes, COUNT_OF(modes));
    /* Cleanup waits until the harness has returned, and only the process that created the
       directory removes it. */
    if (!(argc == 3 && strcmp(argv[1], "--child") == 0)) remove_tmpdir();
    return status;
}
