/* binary-trees in parallel: C twin of binarytreespar.zelk, a pthread per
 * depth, nodes from malloc, freed after each walk. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

/* Builds, counts and frees full binary trees, with the trees of each depth handled by a thread of
   its own. Main fills one Job per depth, starts its thread, and reads the sum back after joining
   it, while a long-lived tree stays allocated throughout. */
typedef struct Node {
    struct Node* left;
    struct Node* right;
} Node;

static Node* build(int depth) {
    Node* n = calloc(1, sizeof(Node));
    if (depth > 0) {
        n->left = build(depth - 1);
        n->right = build(depth - 1);
    }
    return n;
}

static int check(const Node* n) { return n->left ? 1 + check(n->left) + check(n->right) : 1; }

static void release(Node* n) {
    if (n->left) {
        release(n->left);
        release(n->right);
    }
    free(n);
}

typedef struct Job {
    int depth, iterations, sum;
} Job;

/* Only this thread touches its Job between create and join, so the sum needs no lock. */
static void* run(void* arg) {
    Job* j = arg;
    for (int i = 0; i < j->iterations; i++) {
        Node* t = build(j->depth);
        j->sum += check(t);
        release(t);
    }
    return NULL;
}

int main(void) {
    int maxDepth = 18, stretch = maxDepth + 1;
    Node* s = build(stretch);
    printf("stretch %d check %d\n", stretch, check(s));
    release(s);
    Node* longLived = build(maxDepth);
    Job jobs[16];
    pthread_t threads[16];
    int count = 0;
    for (int d = 4; d <= maxDepth; d += 2, count++) {
        /* Depths 4, 6, ... 18 use 8 of the 16 slots. */
        jobs[count] = (Job){d, 1 << (maxDepth - d + 4), 0};
        pthread_create(&threads[count], NULL, run, &jobs[count]);
    }
    for (int i = 0; i < count; i++) {
        /* Joining in creation order keeps the output in depth order, whichever thread ends first. */
        pthread_join(threads[i], NULL);
        printf("%d trees of depth %d check %d\n", jobs[i].iterations, jobs[i].depth, jobs[i].sum);
    }
    printf("long lived check %d\n", check(longLived));
    release(longLived);
    return 0;
}
