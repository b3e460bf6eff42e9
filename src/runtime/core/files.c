/* Files, directories and standard input for compiled programs: whole-file
 * and line-wise reading and writing, existence, removal, directories and a
 * JSON text of a path's status. Strings returned are new collected strings. */
#include "../runtime.h"

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

/* Wraps C stdio and POSIX calls so that a failed open or lookup comes back as 0, an empty string
   or an empty list instead of an error. Paths go through zelk_nz before use. Readers gather bytes
   in plain C memory, then copy them into a string from zelk_str_alloc, asking for one byte more
   than the text and leaving the terminator to that call. Lists carry their strings as pointers
   cast to 64-bit words. Reading standard input goes through zelk_blocking_call, with the collected
   string made afterwards. */
static int64_t file_put(const char* path, const char* text, const char* mode) {
    FILE* f = fopen(zelk_nz(path), mode);
    if (!f) return 0;
    text = zelk_nz(text);
    size_t n = strlen(text);
    bool ok = fwrite(text, 1, n, f) == n;
    /* The close comes first in the test so that it also runs after a short write. Buffered bytes
       may reach the disk only here, so a full disk can show up as a failing fclose. */
    ok = fclose(f) == 0 && ok;
    return ok;
}

ZELK_API int64_t zelk_write_file(const char* path, const char* text) {
    return file_put(path, text, "wb");
}

ZELK_API int64_t zelk_append_file(const char* path, const char* text) {
    return file_put(path, text, "ab");
}

ZELK_API int64_t zelk_write_lines(const char* path, ListRecord* lines) {
    FILE* f = fopen(zelk_nz(path), "w");
    if (!f) return 0;
    int64_t n;
    const int64_t* words = zelk_list_view(lines, &n);
    for (int64_t i = 0; i < n; i++) {
        fputs(zelk_nz((const char*)(uintptr_t)words[i]), f);
        fputc('\n', f);
    }
    fclose(f);
    return 1;
}

ZELK_API char* zelk_read_file(const char* path) {
    FILE* f = fopen(zelk_nz(path), "rb");
    if (!f) return zelk_str_alloc(1);
    size_t cap = 4096, len = 0;
    char* buf = zelk_table_realloc(NULL, cap, 1, "read_file buffer");
    for (;;) {
        size_t got = fread(buf + len, 1, cap - len, f);
        len += got;
        /* A short read means the end of the file or an error. A 5000-byte file fills 4096, grows
           the buffer to 8192, then reads 904 and stops. */
        if (len < cap) break;
        buf = zelk_table_realloc(buf, cap, 2, "read_file buffer");
        cap *= 2;
    }
    fclose(f);
    char* out = zelk_str_alloc(len + 1);
    memcpy(out, buf, len);
    free(buf);
    return out;
}

ZELK_API ListRecord* zelk_read_lines(const char* path) {
    ListRecord* list = zelk_list_new();
    FILE* f = fopen(zelk_nz(path), "r");
    if (!f) return list;
    char line[4096];
    while (fgets(line, sizeof line, f)) {
        size_t n = strlen(line);
        if (n && line[n - 1] == '\n') {
            line[--n] = 0;
            /* Looked at only once a newline was cut, so "ab\r\n" gives "ab", while a bare return
               at the end of the file stays. */
            if (n && line[n - 1] == '\r') line[--n] = 0;
        }
        char* s = zelk_str_alloc(n + 1);
        memcpy(s, line, n);
        zelk_list_add_i(list, (int64_t)(uintptr_t)s);
    }
    fclose(f);
    return list;
}

/* Carries the result out of the parked call. The buffer is malloc memory that zelk_read_line
   frees, and null if the first allocation failed. */
typedef struct LineRead {
    char* buf;
    size_t len;
    bool sawEnd;
} LineRead;

/* Runs parked: it touches no collected object. */
static void read_line_blocking(void* arg) {
    LineRead* r = arg;
    size_t cap = 256;
    r->buf = malloc(cap);
    if (!r->buf) return;
    int c;
    while ((c = getchar()) != EOF && c != '\n') {
        if (c == '\r') continue;
        /* Grows while one byte is still spare: at length 255 of 256 it doubles to 512. */
        if (r->len + 1 >= cap) {
            char* grown = realloc(r->buf, cap * 2);
            if (!grown) break; /* the line as read so far */
            r->buf = grown;
            cap *= 2;
        }
        r->buf[r->len++] = (char)c;
    }
    /* Text cut off by the end of input still counts as a line; only the next call, which reads
       nothing, sees the end. */
    r->sawEnd = c == EOF && r->len == 0;
    if (r->sawEnd) {
        /* The caller gets the same empty string for a blank line and for the end, so this 50 ms
           wait slows a loop that keeps reading. */
        struct timespec pause = {0, 50 * 1000000};
        nanosleep(&pause, NULL);
    }
}

ZELK_API char* zelk_read_line(void) {
    LineRead r = {NULL, 0, false};
    zelk_blocking_call(read_line_blocking, &r);
    char* out = zelk_str_alloc(r.len + 1);
    if (r.buf) memcpy(out, r.buf, r.len);
    free(r.buf);
    return out;
}

ZELK_API int64_t zelk_file_exists(const char* path) {
    struct stat st;
    return stat(zelk_nz(path), &st) == 0 && S_ISREG(st.st_mode);
}

/* The C remove also deletes an empty directory. */
ZELK_API int64_t zelk_remove_file(const char* path) { return remove(zelk_nz(path)) == 0; }

ZELK_API int64_t zelk_mkdir(const char* path) { return mkdir(zelk_nz(path), 0777) == 0; }

ZELK_API ListRecord* zelk_list_dir(const char* dir) {
    ListRecord* list = zelk_list_new();
    DIR* d = opendir(zelk_nz(dir));
    if (!d) return list;
    struct dirent* e;
    while ((e = readdir(d)) != NULL) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        size_t n = strlen(e->d_name);
        char* s = zelk_str_alloc(n + 1);
        memcpy(s, e->d_name, n);
        zelk_list_add_i(list, (int64_t)(uintptr_t)s);
    }
    closedir(d);
    return list;
}

ZELK_API char* zelk_stat(const char* path) {
    struct stat st;
    /* Two numbers of up to 20 characters and about 40 fixed ones fit well within 160. */
    char text[160];
    if (stat(zelk_nz(path), &st) != 0)
        snprintf(text, sizeof text, "{\"size\":0,\"isFile\":0,\"isDir\":0}");
    else
        snprintf(text, sizeof text, "{\"size\":%lld,\"isFile\":%d,\"isDir\":%d,\"mtime\":%lld}",
                 (long long)st.st_size, S_ISREG(st.st_mode) ? 1 : 0, S_ISDIR(st.st_mode) ? 1 : 0,
                 (long long)st.st_mtime);
    size_t n = strlen(text);
    char* out = zelk_str_alloc(n + 1);
    memcpy(out, text, n);
    return out;
}
