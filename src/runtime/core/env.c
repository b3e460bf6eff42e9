/* Environment variables, the stored command line, the processors the
 * process may use, sleeping and leaving the process. */
#include "../runtime.h"

#include <sched.h>
#include <time.h>
#include <unistd.h>

/* The processors this process may run on: those of its affinity mask,
 * which a restricted process (taskset, a container's cpuset) has fewer of
 * than the machine; the machine's when the mask cannot be read. Read once. */
static int zelk_processors(void) {
    static atomic_int known;
    int n = atomic_load_explicit(&known, memory_order_relaxed);
    if (n) return n;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) n = CPU_COUNT(&set);
    if (n < 1) n = (int)sysconf(_SC_NPROCESSORS_ONLN);
    if (n < 1) n = 1;
    atomic_store_explicit(&known, n, memory_order_relaxed);
    return n;
}

static char* env_copy(const char* s) {
    size_t n = strlen(s);
    char* out = zelk_str_alloc(n + 1);
    memcpy(out, s, n);
    return out;
}

ZELK_API char* zelk_env_var(const char* name) {
    const char* v = getenv(zelk_nz(name));
    return v ? env_copy(v) : NULL;
}

ZELK_API int64_t zelk_set_env(const char* name, const char* value) {
    if (!name || !*name) return 0;
    return (value ? setenv(name, value, 1) : unsetenv(name)) == 0;
}

ZELK_API ListRecord* zelk_args(void) {
    ListRecord* list = zelk_list_new();
    for (int32_t i = 0; zelk_argv && i < zelk_argc; i++)
        zelk_list_add_i(list, (int64_t)(uintptr_t)env_copy(zelk_nz(zelk_argv[i])));
    return list;
}

static void sleep_blocking(void* arg) {
    int32_t ms = *(const int32_t*)arg;
    struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000};
    while (nanosleep(&ts, &ts) != 0) {}
}

ZELK_API int64_t zelk_sleep_ms(int32_t ms) {
    if (ms > 0) zelk_blocking_call(sleep_blocking, &ms);
    return 0;
}

ZELK_API void zelk_exit_prog(int32_t status) { exit(status); }

ZELK_API void zelk_abort(void) { _exit(3); }
