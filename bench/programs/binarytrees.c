/* binary-trees: C twin of binarytrees.zelk, nodes from malloc, freed after
 * each walk. */
#include <stdio.h>
#include <stdlib.h>

/* Builds full binary trees, counts their nodes by a recursive walk and frees them, to load the
   allocator. One deep tree comes and goes first, then another stays alive while many short-lived
   trees are made at each depth. */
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

static int check(const Node* n) {
    if (!n->left) return 1;
    return 1 + check(n->left) + check(n->right);
}

static void release(Node* n) {
    if (n->left) {
        release(n->left);
        release(n->right);
    }
    free(n);
}

int main(void) {
    int maxDepth = 18, stretch = maxDepth + 1;
    Node* s = build(stretch);
    printf("stretch %d check %d\n", stretch, check(s));
    release(s);
    Node* longLived = build(maxDepth);
    for (int d = 4; d <= maxDepth; d += 2) {
        /* Fewer trees as they deepen keeps the work level: 262,144 trees of 31 nodes at depth 4,
           16 of 524,287 at depth 18. */
        int iterations = 1 << (maxDepth - d + 4), sum = 0;
        for (int i = 0; i < iterations; i++) {
            Node* t = build(d);
            sum += check(t);
            release(t);
        }
        printf("%d trees of depth %d check %d\n", iterations, d, sum);
    }
    printf("long lived check %d\n", check(longLived));
    release(longLived);
    return 0;
}
