/* Collector benchmark in the binary-trees shape: a long-lived tree stays in
 * a root while many short-lived trees are built and checked, nodes held on
 * the stack and stored with the barrier as generated code does. Reports
 * allocations per second, the collector's share of the time and the minor
 * pauses. Usage: rt_bench [max depth, default 16]. */
#define _GNU_SOURCE 1
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "runtime_api.h"

typedef struct Node {
    struct Node* left;
    struct Node* right;
} Node;

static uint32_t node_class;
static int64_t allocations;

static int64_t now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

/* The member store with the inline half of the barrier. */
static void store(Node* obj, Node** field, Node* value) {
    *field = value;
    uint64_t word = ((ObjectHeader*)obj - 1)->word;
    if ((word & ZELK_HDR_OLD) && !(word & ZELK_HDR_REMEMBERED)) zelk_write_barrier_slow(obj);
}

static Node* make(int depth) {
    Node* n = zelk_shared_alloc_typed(sizeof(Node), node_class);
    allocations++;
    if (depth > 0) {
        store(n, &n->left, make(depth - 1));
        store(n, &n->right, make(depth - 1));
    }
    return n;
}

static int64_t check(const Node* n) { return n->left ? 1 + check(n->left) + check(n->right) : 1; }

#define GARBAGE 30000

/* Mean pause of a minor collection over young garbage: its cost should not
 * depend on how many old objects there are. */
static double minor_over_garbage(void) {
    int64_t total = 0;
    for (int round = 0; round < 20; round++) {
        for (int i = 0; i < GARBAGE; i++) make(0);
        int64_t t = now_ns();
        zelk_gc_minor();
        total += now_ns() - t;
    }
    return total / 20 / 1e6;
}

int main(int argc, char** argv) {
    int maxDepth = argc > 1 ? atoi(argv[1]) : 16;
    if (maxDepth < 6) maxDepth = 6;
    static const uint8_t bitmap[1] = {0x03};
    node_class = (uint32_t)zelk_set_class_desc(sizeof(Node), 1, bitmap);
    static Node* longLived;
    zelk_gc_add_root(&longLived);

    int64_t start = now_ns();
    printf("stretch tree of depth %d\t check: %lld\n", maxDepth + 1, (long long)check(make(maxDepth + 1)));
    longLived = make(maxDepth);
    int64_t minorsBefore = zelk_gc_stats_collections(), pauseBefore = zelk_gc_stats_total_pause();
    for (int d = 4; d <= maxDepth; d += 2) {
        int iterations = 1 << (maxDepth - d + 4);
        int64_t sum = 0;
        for (int i = 0; i < iterations; i++) sum += check(make(d));
        printf("%d\t trees of depth %d\t check: %lld\n", iterations, d, (long long)sum);
    }
    int64_t loopMinors = zelk_gc_stats_collections() - minorsBefore;
    int64_t loopPause = zelk_gc_stats_total_pause() - pauseBefore;
    printf("long lived tree of depth %d\t check: %lld\n", maxDepth, (long long)check(longLived));
    int64_t elapsed = now_ns() - start;
    int64_t gcTime = zelk_gc_stats_total_pause();

    printf("\nallocations: %lld in %.3f s: %.1f million allocations/s\n", (long long)allocations,
           elapsed / 1e9, allocations / (elapsed / 1e9) / 1e6);
    printf("collections: %lld (automatic minors), collector time %.3f s = %.1f%% of the run\n",
           (long long)zelk_gc_stats_collections(), gcTime / 1e9, 100.0 * gcTime / elapsed);
    printf("minor pause with the long-lived tree old: mean %.3f ms over %lld, max pause %.3f ms\n",
           loopMinors ? loopPause / 1e6 / loopMinors : 0.0, (long long)loopMinors,
           zelk_gc_stats_max_pause() / 1e6);
    double before = minor_over_garbage();
    int64_t majorStart = now_ns();
    int64_t freed = zelk_gc_major();
    printf("major collection: freed %lld objects in %.3f ms\n", (long long)freed,
           (now_ns() - majorStart) / 1e6);
    double after = minor_over_garbage();
    printf("minor over %d dead young objects: %.3f ms with those old objects, %.3f ms without\n",
           GARBAGE, before, after);
    return 0;
}
