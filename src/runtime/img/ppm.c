/* PPM "P3" text images: written from a pixel list with every channel
 * clamped to 0..255, and read back as [width, height, samples...] with the
 * samples scaled from the file's maximum to 255. */
#include "../runtime.h"

#include <sys/stat.h>

/* Saving streams the header and one text line per pixel straight to the file. Loading reads the
   whole file into memory, then moves a PpmReader cursor over it: magic, width, height and maximum
   first, then samples, each scaled as it is appended. A bad path, file or header gives an empty
   list, while samples that stop early give a shorter one. */
#define PPM_FILE_MAX (64ll * 1024 * 1024)
#define PPM_MAXVAL_MAX 65535
#define PPM_SAMPLE_LIMIT ((int64_t)1 << 62)

/* 1 when every byte reached the file, 0 otherwise (a partial file stays). */
ZELK_API int64_t zelk_img_ppm_save(const char* path, ListRecord* pixels, int64_t w, int64_t h) {
    if (!path || !img_size_ok(w, h)) return 0;
    FILE* f = fopen(path, "w");
    if (!f) return 0;
    bool ok = fprintf(f, "P3\n%lld %lld\n255\n", (long long)w, (long long)h) > 0;
    for (int64_t i = 0; ok && i < w * h * 3; i += 3)
        ok = fprintf(f, "%d %d %d\n", (int)img_clamp255(img_word(pixels, i)),
                     (int)img_clamp255(img_word(pixels, i + 1)),
                     (int)img_clamp255(img_word(pixels, i + 2))) > 0;
    /* fclose comes first so that it runs even after a failed write; it also flushes buffered text,
       so its result counts. */
    ok = fclose(f) == 0 && ok;
    return ok;
}

typedef struct PpmReader {
    const char* p;
    const char* end;
} PpmReader;

static bool ppm_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

/* The next integer: blanks and '#' comments skipped, an optional sign, at
 * least one digit. Values beyond 2^62 saturate there. */
static bool ppm_int(PpmReader* r, int64_t* out) {
    /* Loops because blanks or another comment may follow a comment. */
    for (;;) {
        while (r->p < r->end && ppm_blank(*r->p)) r->p++;
        if (r->p < r->end && *r->p == '#') {
            while (r->p < r->end && *r->p != '\n') r->p++;
            continue;
        }
        break;
    }
    bool negative = false;
    if (r->p < r->end && (*r->p == '-' || *r->p == '+')) negative = *r->p++ == '-';
    if (r->p >= r->end || *r->p < '0' || *r->p > '9') return false;
    int64_t v = 0;
    /* The test precedes the multiplication, so v * 10 cannot overflow, and a saturated v stays
       saturated through further digits. */
    for (; r->p < r->end && *r->p >= '0' && *r->p <= '9'; r->p++)
        v = v >= PPM_SAMPLE_LIMIT / 10 ? PPM_SAMPLE_LIMIT : v * 10 + (*r->p - '0');
    *out = negative ? -v : v;
    return true;
}

/* The caller frees the text, which has no terminating NUL: only *size bounds it. */
static char* ppm_read_all(const char* path, size_t* size) {
    FILE* f = fopen(path, "r");
    if (!f) return NULL;
    struct stat st;
    char* text = NULL;
    if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
        st.st_size <= PPM_FILE_MAX) {
        text = malloc((size_t)st.st_size);
        *size = text ? fread(text, 1, (size_t)st.st_size, f) : 0;
    }
    fclose(f);
    return text;
}

/* Rounds down: sample 1 of maxval 2 gives 255 / 2 = 127. The product needs 128 bits because a
   sample can reach 2^62. */
static int64_t ppm_scale(int64_t sample, int64_t maxval) {
    if (maxval == 255) return img_clamp255(sample);
    __int128 v = (__int128)sample * 255 / maxval;
    return v < 0 ? 0 : v > 255 ? 255 : (int64_t)v;
}

ZELK_API ListRecord* zelk_img_ppm_load(const char* path) {
    ListRecord* out = zelk_list_new();
    size_t size = 0;
    char* text = path ? ppm_read_all(path, &size) : NULL;
    if (!text) return out;
    PpmReader r = {text, text + size};
    while (r.p < r.end && ppm_blank(*r.p)) r.p++;
    int64_t w, h, maxval;
    /* The comma steps past "P3" before the width is read; maxval >= 1 keeps ppm_scale from
       dividing by zero. */
    if (r.end - r.p >= 2 && r.p[0] == 'P' && r.p[1] == '3' && (r.p += 2, ppm_int(&r, &w)) &&
        ppm_int(&r, &h) && ppm_int(&r, &maxval) && img_size_ok(w, h) && maxval >= 1 &&
        maxval <= PPM_MAXVAL_MAX) {
        zelk_list_add_i(out, w);
        zelk_list_add_i(out, h);
        int64_t sample;
        for (int64_t n = w * h * 3; n > 0 && ppm_int(&r, &sample); n--)
            zelk_list_add_i(out, ppm_scale(sample, maxval));
    }
    free(text);
    return out;
}
