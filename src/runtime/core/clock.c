/* Clocks and dates: wall-clock seconds, milliseconds since 1601 (the epoch
 * the language has always used), monotonic microseconds and nanoseconds,
 * and local dates formatted and parsed. */
#include "../runtime.h"

#include <time.h>

/* Milliseconds from 1601-01-01 to 1970-01-01: 134774 days of 86400 seconds, times 1000. Added to
   Unix time, so a clock at Unix zero reads 11644473600000. */
#define EPOCH_1601_MS 11644473600000ll

static struct timespec clock_read(clockid_t id) {
    struct timespec ts;
    clock_gettime(id, &ts);
    return ts;
}

ZELK_API int64_t zelk_now(void) { return (int64_t)time(NULL); }

ZELK_API int64_t zelk_now_ms(void) {
    struct timespec ts = clock_read(CLOCK_REALTIME);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000 + EPOCH_1601_MS;
}

/* Monotonic time has an arbitrary start, so only differences between two readings mean anything;
   setting the wall clock does not make it jump. */
ZELK_API int64_t zelk_now_us(void) {
    struct timespec ts = clock_read(CLOCK_MONOTONIC);
    return (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

ZELK_API int64_t zelk_clock_ns(void) {
    struct timespec ts = clock_read(CLOCK_MONOTONIC);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

ZELK_API char* zelk_format_date(int64_t t, const char* format) {
    time_t when = (time_t)t;
    struct tm local;
    char* out = zelk_str_alloc(256);
    if (localtime_r(&when, &local))
        strftime(out, 256, format ? format : "%Y-%m-%d %H:%M:%S", &local);
    return out;
}

ZELK_API int64_t zelk_parse_date(const char* text, const char* format) {
    if (!text || !format) return 0;
    int y, m, d;
    if (sscanf(text, "%d-%d-%d", &y, &m, &d) < 3) return 0;
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    /* struct tm counts years from 1900 and months from 0: "2024-03-05" becomes 124, 2, 5. */
    tm.tm_year = y - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = d;
    tm.tm_isdst = 0;
    /* Local midnight in standard time; mktime normalises days out of range, so 2024-02-30 becomes
       March 1. */
    return (int64_t)mktime(&tm);
}
