/* Image filters on pixel lists: grayscale, horizontal mirror, bilinear
 * resize and box blur. Sums are taken in 128 bits, so channel words far
 * outside 0..255 give clamped results rather than overflow. */
#include "../runtime.h"

#define BLUR_RADIUS_MAX 64

ZELK_API ListRecord* zelk_img_grayscale(ListRecord* pixels) {
    int64_t len;
    const int64_t* words = zelk_list_view(pixels, &len);
    int64_t triples = words ? len / 3 : 0;
    ListRecord* out = img_new_list(triples, 1);
    for (int64_t i = 0; i < triples; i++) {
        const int64_t* p = words + i * 3;
        __int128 sum = (__int128)299 * p[0] + (__int128)587 * p[1] + (__int128)114 * p[2] + 500;
        __int128 q = sum / 1000;
        int64_t gray = q < 0 ? 0 : q > 255 ? 255 : (int64_t)q;
        out->buf[i * 3] = out->buf[i * 3 + 1] = out->buf[i * 3 + 2] = gray;
    }
    return out;
}

ZELK_API ListRecord* zelk_img_flip_h(ListRecord* pixels, int64_t w, int64_t h) {
    if (!img_size_ok(w, h)) return zelk_list_new();
    ListRecord* out = img_new_list(w, h);
    for (int64_t y = 0; y < h; y++)
        for (int64_t x = 0; x < w; x++)
            for (int c = 0; c < 3; c++)
                out->buf[(y * w + x) * 3 + c] = img_word(pixels, (y * w + (w - 1 - x)) * 3 + c);
    return out;
}

/* Source coordinate of output index i of n over a side of length len:
 * corners aligned. */
static void resize_axis(int64_t i, int64_t n, int64_t len, int64_t* lo, int64_t* hi, double* f) {
    double s = n == 1 ? 0.0 : (double)(len - 1) * (double)i / (double)(n - 1);
    *lo = (int64_t)s;
    *f = s - (double)*lo;
    *hi = *lo + 1 < len ? *lo + 1 : len - 1;
}

static int64_t resize_round(double v) {
    v += 0.5;
    return v <= 0.0 ? 0 : v >= 255.0 ? 255 : (int64_t)v;
}

ZELK_API ListRecord* zelk_img_resize(ListRecord* pixels, int64_t w, int64_t h, int64_t nw,
                                     int64_t nh) {
    if (!img_size_ok(w, h) || nw < 1 || nh < 1) return zelk_list_new();
    ListRecord* out = img_new_list(nw, nh);
    for (int64_t y = 0; y < nh; y++) {
        int64_t y0, y1;
        double fy;
        resize_axis(y, nh, h, &y0, &y1, &fy);
        for (int64_t x = 0; x < nw; x++) {
            int64_t x0, x1;
            double fx;
            resize_axis(x, nw, w, &x0, &x1, &fx);
            for (int c = 0; c < 3; c++) {
                double v = (double)img_word(pixels, (y0 * w + x0) * 3 + c) * (1 - fx) * (1 - fy) +
                           (double)img_word(pixels, (y0 * w + x1) * 3 + c) * fx * (1 - fy) +
                           (double)img_word(pixels, (y1 * w + x0) * 3 + c) * (1 - fx) * fy +
                           (double)img_word(pixels, (y1 * w + x1) * 3 + c) * fx * fy;
                out->buf[(y * nw + x) * 3 + c] = resize_round(v);
            }
        }
    }
    return out;
}

static int64_t clamp_index(int64_t i, int64_t len) { return i < 0 ? 0 : i >= len ? len - 1 : i; }

/* Row y's horizontal window sums (2r + 1 columns, edges repeated) into
 * sums[x * 3 + c], sliding the window along the row. */
static void blur_row_sums(const ListRecord* pixels, int64_t w, int64_t y, int64_t r, __int128* sums) {
    const int64_t row = y * w * 3;
    for (int c = 0; c < 3; c++) {
        __int128 s = 0;
        for (int64_t dx = -r; dx <= r; dx++) s += img_word(pixels, row + clamp_index(dx, w) * 3 + c);
        sums[c] = s;
        for (int64_t x = 1; x < w; x++) {
            s += img_word(pixels, row + clamp_index(x + r, w) * 3 + c);
            s -= img_word(pixels, row + clamp_index(x - 1 - r, w) * 3 + c);
            sums[x * 3 + c] = s;
        }
    }
}

/* Box blur, separable: column sums of row sums, kept for a sliding window
 * of rows, so the work is linear in the image whatever the radius. */
ZELK_API ListRecord* zelk_img_blur(ListRecord* pixels, int64_t w, int64_t h, int64_t radius) {
    if (!img_size_ok(w, h)) return zelk_list_new();
    int64_t r = radius < 0 ? 0 : radius > BLUR_RADIUS_MAX ? BLUR_RADIUS_MAX : radius;
    ListRecord* out = img_new_list(w, h);
    __int128* col = img_alloc(w, h, (uint64_t)w * 3, sizeof(__int128));
    __int128* rowSums = img_alloc(w, h, (uint64_t)w * 3, sizeof(__int128));
    memset(col, 0, (size_t)w * 3 * sizeof *col);
    for (int64_t dy = -r; dy <= r; dy++) {
        blur_row_sums(pixels, w, clamp_index(dy, h), r, rowSums);
        for (int64_t i = 0; i < w * 3; i++) col[i] += rowSums[i];
    }
    const __int128 count = (2 * r + 1) * (2 * r + 1);
    for (int64_t y = 0; y < h; y++) {
        if (y > 0) {
            blur_row_sums(pixels, w, clamp_index(y + r, h), r, rowSums);
            for (int64_t i = 0; i < w * 3; i++) col[i] += rowSums[i];
            blur_row_sums(pixels, w, clamp_index(y - 1 - r, h), r, rowSums);
            for (int64_t i = 0; i < w * 3; i++) col[i] -= rowSums[i];
        }
        for (int64_t i = 0; i < w * 3; i++) {
            __int128 v = (col[i] + count / 2) / count;
            out->buf[y * w * 3 + i] = v < 0 ? 0 : v > 255 ? 255 : (int64_t)v;
        }
    }
    free(col);
    free(rowSums);
    return out;
}
