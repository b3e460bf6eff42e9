/* PNG images written through zlib: 8-bit RGB, one filter byte 0 per row,
 * the rows compressed in one piece, chunks with big-endian lengths and
 * CRC-32s. A compressed stream too long for one chunk is split over
 * consecutive IDAT chunks. */
#include "../runtime.h"

#include <zlib.h>

#define PNG_CHUNK_MAX 0x7FFFFFFFu

static void png_be32(unsigned char* p, uint32_t v) {
    p[0] = (unsigned char)(v >> 24);
    p[1] = (unsigned char)(v >> 16);
    p[2] = (unsigned char)(v >> 8);
    p[3] = (unsigned char)v;
}

static bool png_chunk(FILE* f, const char* type, const unsigned char* data, uint32_t len) {
    unsigned char head[8], tail[4];
    png_be32(head, len);
    memcpy(head + 4, type, 4);
    uLong crc = crc32_z(0, (const Bytef*)type, 4);
    if (len) crc = crc32_z(crc, data, len);
    png_be32(tail, (uint32_t)crc);
    return fwrite(head, 1, 8, f) == 8 && (!len || fwrite(data, 1, len, f) == len) &&
           fwrite(tail, 1, 4, f) == 4;
}

/* Filter byte 0, then each row's pixels as clamped red, green, blue bytes. */
static unsigned char* png_raw_rows(ListRecord* pixels, int64_t w, int64_t h, size_t* size) {
    uint64_t stride = (uint64_t)w * 3 + 1;
    unsigned char* raw = img_alloc(w, h, stride, (uint64_t)h);
    for (int64_t y = 0; y < h; y++) {
        unsigned char* row = raw + (uint64_t)y * stride;
        row[0] = 0;
        for (int64_t i = 0; i < w * 3; i++)
            row[1 + i] = (unsigned char)img_clamp255(img_word(pixels, (y * w * 3) + i));
    }
    *size = stride * (uint64_t)h;
    return raw;
}

static bool png_write(FILE* f, int64_t w, int64_t h, const unsigned char* z, size_t zlen) {
    static const unsigned char signature[8] = {137, 'P', 'N', 'G', 13, 10, 26, 10};
    unsigned char ihdr[13];
    png_be32(ihdr, (uint32_t)w);
    png_be32(ihdr + 4, (uint32_t)h);
    ihdr[8] = 8;  /* bit depth */
    ihdr[9] = 2;  /* colour type: RGB */
    ihdr[10] = 0; /* compression */
    ihdr[11] = 0; /* filter */
    ihdr[12] = 0; /* interlace */
    bool ok = fwrite(signature, 1, 8, f) == 8 && png_chunk(f, "IHDR", ihdr, 13);
    size_t at = 0;
    do {
        uint32_t part = zlen - at > PNG_CHUNK_MAX ? PNG_CHUNK_MAX : (uint32_t)(zlen - at);
        ok = ok && png_chunk(f, "IDAT", z + at, part);
        at += part;
    } while (ok && at < zlen);
    return ok && png_chunk(f, "IEND", NULL, 0);
}

ZELK_API int64_t zelk_img_png_save(const char* path, ListRecord* pixels, int64_t w, int64_t h) {
    if (!path || !img_size_ok(w, h)) return 0;
    size_t rawSize;
    unsigned char* raw = png_raw_rows(pixels, w, h, &rawSize);
    uLongf zlen = compressBound((uLong)rawSize);
    unsigned char* z = img_alloc(w, h, zlen, 1);
    bool ok = compress(z, &zlen, raw, (uLong)rawSize) == Z_OK;
    free(raw);
    FILE* f = ok ? fopen(path, "wb") : NULL;
    if (f) {
        ok = png_write(f, w, h, z, zlen);
        ok = fclose(f) == 0 && ok;
    }
    free(z);
    return ok && f;
}
