/* peak_rss REPORT INTERVAL_MS COMMAND [ARG...]: runs the command and writes
 * to REPORT its peak resident memory in KiB ("peak N"), then, when the
 * interval is above 0, one line "MS KIB" per sample of its resident memory
 * taken every INTERVAL_MS milliseconds while it runs. Exits with the
 * command's status (128 + signal when a signal ended it). */
#define _GNU_SOURCE 1
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long resident_kib(pid_t pid) {
    char path[64], line[256];
    snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
    FILE* f = fopen(path, "r");
    if (!f) return -1;
    long kib = -1;
    while (fgets(line, sizeof line, f))
        if (strncmp(line, "VmRSS:", 6) == 0) kib = strtol(line + 6, NULL, 10);
    fclose(f);
    return kib;
}

static long elapsed_ms(const struct timespec* start) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start->tv_sec) * 1000 + (now.tv_nsec - start->tv_nsec) / 1000000;
}

int main(int argc, char** argv) {
    if (argc < 4) {
        fputs("usage: peak_rss REPORT INTERVAL_MS COMMAND [ARG...]\n", stderr);
        return 2;
    }
    FILE* report = fopen(argv[1], "w");
    if (!report) {
        perror(argv[1]);
        return 2;
    }
    long interval = strtol(argv[2], NULL, 10);
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid = fork();
    if (pid < 0) {
        perror("fork");
        return 2;
    }
    if (pid == 0) {
        execvp(argv[3], argv + 3);
        perror(argv[3]);
        _exit(127);
    }
    char samples[1 << 16];
    size_t used = 0;
    int status = 0;
    struct rusage usage;
    for (;;) {
        pid_t done = wait4(pid, &status, interval > 0 ? WNOHANG : 0, &usage);
        if (done == pid) break;
        if (done < 0) {
            perror("wait4");
            return 2;
        }
        long kib = resident_kib(pid);
        if (kib >= 0 && used + 64 < sizeof samples)
            used += (size_t)snprintf(samples + used, sizeof samples - used, "%ld %ld\n", elapsed_ms(&start), kib);
        usleep((useconds_t)interval * 1000);
    }
    fprintf(report, "peak %ld\n%.*s", usage.ru_maxrss, (int)used, samples);
    fclose(report);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}
