/* The print family: scalars to standard output without a newline, each
 * followed by a flush. Every write to standard output passes through
 * zelk_stdout_write, which remembers one that failed (a full disk,
 * /dev/full, a closed descriptor); when the program ends, one line on
 * standard error says its output was lost, and a run that would have
 * ended with status 0 ends with 1. A reader that closed its pipe ends the
 * program by SIGPIPE as before, or, where that signal is ignored, lets it
 * run on quietly. */
#include "../runtime.h"

#include <errno.h>
#include <unistd.h>

static atomic_bool print_lost;

static void zelk_stdout_write(const char* bytes, size_t n) {
    flockfile(stdout);
    errno = 0;
    bool ok = fwrite(bytes, 1, n, stdout) == n;
    ok = fflush(stdout) == 0 && ok && !ferror(stdout);
    if (!ok) {
        if (errno != EPIPE) atomic_store(&print_lost, true);
        clearerr(stdout);
    }
    funlockfile(stdout);
}

/* Runs when the program ends, by returning from main, exit or a failure:
 * after every other handler but those registered before the runtime's
 * start-up hooks. */
static void print_at_exit(int status, void* arg) {
    (void)arg;
    errno = 0;
    if (fflush(stdout) != 0 && errno != EPIPE) atomic_store(&print_lost, true);
    if (!atomic_load(&print_lost)) return;
    fputs("zelk: falha ao escrever na saída padrão\n", stderr);
    if (status != 0) return;
    fflush(NULL);
    _exit(1);
}

__attribute__((constructor(103))) static void print_watch_exit(void) { on_exit(print_at_exit, NULL); }

ZELK_API void zelk_print_int(int64_t value) {
    char text[24];
    int n = snprintf(text, sizeof text, "%lld", (long long)value);
    zelk_stdout_write(text, (size_t)n);
}

ZELK_API void zelk_print_uint(uint64_t value) {
    char text[24];
    int n = snprintf(text, sizeof text, "%llu", (unsigned long long)value);
    zelk_stdout_write(text, (size_t)n);
}

ZELK_API void zelk_print_float(double value) {
    char text[32];
    zelk_format_double(text, sizeof text, value);
    zelk_stdout_write(text, strlen(text));
}

ZELK_API void zelk_print_bool(int64_t value) {
    const char* text = value ? "true" : "false";
    zelk_stdout_write(text, strlen(text));
}

ZELK_API void zelk_print_char(int64_t value) {
    char byte = (char)(value & 0xFF);
    zelk_stdout_write(&byte, 1);
}

ZELK_API void zelk_print_string(const char* s) {
    const char* text = s ? s : "(null)";
    zelk_stdout_write(text, strlen(text));
}
