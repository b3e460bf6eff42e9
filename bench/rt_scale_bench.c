/* Scaling figures of the runtime library, each printed as a ratio: string
 * allocation by 8 pool tasks against one (rate and peak resident size), the
 * minor collection beside a 10M-object old list against a 1M one, integer
 * map keys i << 20 against sequential keys, and spawn+join of tasks with
 * the resident size over 4M spawns. Each figure runs in a child process of
 * its own. Usage: rt_scale_bench [figure...] (alloc, minor, map, spawn). */
#define _GNU_SOURCE 1
#include <pthread.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "runtime_api.h"

static double now_s(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static double peak_mib(void) {
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return (double)ru.ru_maxrss / 1024.0;
}

static double resident_mib(void) {
    FILE* f = fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (f) {
        if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        fclose(f);
    }
    return (double)resident * (double)sysconf(_SC_PAGESIZE) / (1024.0 * 1024.0);
}

/* Generated programs register root slots; while none is registered the
 * collector lets reference counts keep objects, so each figure has one. */
static void* root_slot;

/* Runs fn in a child and reads back the numbers it writes. */
static int in_child(void (*fn)(int, double*), int arg, double* out, int count) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        double values[8] = {0};
        zelk_gc_add_root(&root_slot);
        fn(arg, values);
        ssize_t unused = write(fds[1], values, sizeof values);
        (void)unused;
        _exit(0);
    }
    close(fds[1]);
    double values[8] = {0};
    ssize_t got = read(fds[0], values, sizeof values);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    memcpy(out, values, (size_t)count * sizeof *out);
    return got == (ssize_t)sizeof values ? 0 : -1;
}

/* ---- allocation on 1 and 8 tasks ---- */

enum { STRINGS_PER_TASK = 4000000 };

static void ZELK_API make_strings(void* env, int64_t* result) {
    (void)env;
    int64_t sum = 0;
    for (int i = 0; i < STRINGS_PER_TASK; i++) sum += zelk_str_len(zelk_str_format_int("item %s", i));
    *result = sum;
}

/* out: strings per second, peak resident MiB, collections in all,
 * collections counted while the tasks still ran, and the resident MiB
 * before they started. */
static void alloc_tasks(int tasks, double* out) {
    TaskRecord* t[8];
    zelk_worker_count(); /* the pool's threads exist before the baseline */
    out[4] = resident_mib();
    double start = now_s();
    for (int i = 0; i < tasks; i++) t[i] = zelk_spawn_task_ex(make_strings, NULL);
    int64_t during = zelk_gc_stats_collections();
    while (!t[tasks - 1]->done) {
        zelk_sleep_ms(1);
        if (!t[0]->done) during = zelk_gc_stats_collections();
    }
    zelk_join_tasks();
    double elapsed = now_s() - start;
    out[0] = (double)tasks * STRINGS_PER_TASK / elapsed;
    out[1] = peak_mib();
    out[2] = (double)zelk_gc_stats_collections();
    out[3] = (double)during;
}

static void figure_alloc(void) {
    double one[5] = {0}, eight[5] = {0};
    in_child(alloc_tasks, 1, one, 5);
    in_child(alloc_tasks, 8, eight, 5);
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    printf("alloc: 1 task %.2f M strings/s, peak %.0f MiB, %.0f collections\n", one[0] / 1e6, one[1], one[2]);
    printf("alloc: 8 tasks %.2f M strings/s, peak %.0f MiB, %.0f collections (%.0f while they ran; %ld processors)\n",
           eight[0] / 1e6, eight[1], eight[2], eight[3], cpus);
    printf("alloc: rate ratio 8/1 = %.2f (want >= 4 with 8 processors), peak ratio 8/1 = %.2f, growth over the\n"
           "       resident size before the tasks %.1f / %.1f MiB = %.2f (want <= 2)\n",
           eight[0] / one[0], eight[1] / one[1], eight[1] - eight[4], one[1] - one[4],
           (eight[1] - eight[4]) / (one[1] - one[4]));
}

/* ---- a minor collection beside a large old list ---- */

static void minor_with_list(int objects, double* out) {
    static ListRecord* list;
    zelk_gc_add_root(&list);
    list = zelk_list_with_cap(objects);
    for (int i = 0; i < objects; i++) zelk_list_add_i(list, (int64_t)(uintptr_t)zelk_str_from_int(i));
    for (int i = 0; i < 3; i++) zelk_gc_minor(); /* all old now */
    double best = 1e9;
    for (int round = 0; round < 5; round++) {
        for (int i = 0; i < 1000; i++) zelk_str_from_int(i); /* young garbage */
        int64_t* data = zelk_list_data(list);
        data[round] = (int64_t)(uintptr_t)zelk_str_from_int(round); /* one changed slot */
        zelk_write_barrier(&data[round], (void*)(uintptr_t)data[round]);
        double start = now_s();
        zelk_gc_minor();
        double t = now_s() - start;
        if (t < best) best = t;
    }
    out[0] = best;
}

static void figure_minor(void) {
    double small = 0, large = 0;
    in_child(minor_with_list, 1000000, &small, 1);
    in_child(minor_with_list, 10000000, &large, 1);
    printf("minor: 1M-object old list %.3f ms (%.2f ns/object), 10M %.3f ms (%.2f ns/object)\n", small * 1e3,
           small * 1e9 / 1e6, large * 1e3, large * 1e9 / 1e7);
    printf("minor: per-object cost ratio 10M/1M = %.2f (want <= 2)\n", (large / 1e7) / (small / 1e6));
}

/* ---- integer map keys ---- */

static double map_puts(int shift) {
    MapRecord* m = zelk_map_new(0);
    double start = now_s();
    for (int64_t i = 0; i < 50000; i++) zelk_map_put(m, (int64_t)((uint64_t)i << shift), i);
    double t = now_s() - start;
    zelk_map_free(m);
    return t;
}

static void map_figure(int unused, double* out) {
    (void)unused;
    out[0] = map_puts(0);
    out[1] = map_puts(20);
}

static void figure_map(void) {
    double t[2] = {0};
    in_child(map_figure, 0, t, 2);
    printf("map: 50k puts, sequential keys %.2f ms, keys i << 20 %.2f ms, ratio %.2f (want <= 2)\n", t[0] * 1e3,
           t[1] * 1e3, t[1] / t[0]);
}

/* ---- spawn and join ---- */

static void ZELK_API task_nothing(void* env, int64_t* result) {
    (void)env;
    *result = 1;
}

/* out: the rate, then the resident size after each million spawns. */
static void spawn_figure(int total, double* out) {
    enum { BATCH = 10000 };
    double start = now_s();
    for (int done = 0; done < total; done += BATCH) {
        for (int i = 0; i < BATCH; i++) zelk_spawn_task_ex(task_nothing, NULL);
        zelk_join_tasks();
        if ((done + BATCH) % 1000000 == 0 && (done + BATCH) / 1000000 <= 4) out[(done + BATCH) / 1000000] = resident_mib();
    }
    out[0] = total / (now_s() - start);
}

static void figure_spawn(void) {
    double r[5] = {0};
    in_child(spawn_figure, 4000000, r, 5);
    printf("spawn: %.2f M tasks/s spawned and joined (want >= 1)\n", r[0] / 1e6);
    printf("spawn: resident %.0f, %.0f, %.0f, %.0f MiB after 1M, 2M, 3M, 4M; ratio 4M/1M %.2f (want about 1)\n", r[1],
           r[2], r[3], r[4], r[4] / r[1]);
}

int main(int argc, char** argv) {
    static const struct {
        const char* name;
        void (*run)(void);
    } figures[] = {{"alloc", figure_alloc}, {"minor", figure_minor}, {"map", figure_map}, {"spawn", figure_spawn}};
    for (size_t i = 0; i < sizeof figures / sizeof figures[0]; i++) {
        bool wanted = argc < 2;
        for (int a = 1; a < argc; a++) wanted |= strcmp(argv[a], figures[i].name) == 0;
        if (wanted) {
            figures[i].run();
            fflush(stdout);
        }
    }
    return 0;
}
