/* mandelbrot in parallel: C twin of mandelbrotpar.zelk, the rows shared out
 * in batches of 16 to one pthread per worker (ZELK_WORKERS, else 4). */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

/* Computes the bitmap row by row on several threads and combines the rows into one count and one
   hash. Workers claim batches from a shared counter under the lock, and each row's result goes to
   its own array slot. Main joins them all before it folds the slots together in row order. */
#define N 3000
#define BATCH 16
static int rowInside[N];
static long long rowHash[N];
static int nextBatch;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

static void row(int y) {
    double ci = 2.0 * y / N - 1.0;
    int bits = 0, nbits = 0, inside = 0;
    long long hash = 0;
    for (int x = 0; x < N; x++) {
        double cr = 2.0 * x / N - 1.5, zr = 0, zi = 0, tr = 0, ti = 0;
        int i = 0;
        while (i < 50 && tr + ti <= 4.0) {
            zi = 2.0 * zr * zi + ci;
            zr = tr - ti + cr;
            tr = zr * zr;
            ti = zi * zi;
            i++;
        }
        int inSet = tr + ti <= 4.0;
        inside += inSet;
        bits = (bits << 1) | inSet;
        nbits++;
        if (nbits == 8 || x == N - 1) {
            bits = bits << (8 - nbits);
            hash = (hash * 31 + bits) % 1000000007;
            bits = 0;
            nbits = 0;
        }
    }
    rowInside[y] = inside;
    rowHash[y] = hash;
}

static void* worker(void* arg) {
    (void)arg;
    for (;;) {
        pthread_mutex_lock(&lock);
        int start = nextBatch;
        nextBatch += BATCH;
        pthread_mutex_unlock(&lock);
        /* The counter may run past N, as each worker claims once more before it stops; the last
           real batch, from 2992, has only 8 rows. */
        if (start >= N) return NULL;
        for (int y = start; y < start + BATCH && y < N; y++) row(y);
    }
}

int main(void) {
    const char* w = getenv("ZELK_WORKERS");
    int workers = w ? atoi(w) : 4;
    if (workers < 1) workers = 1;
    pthread_t threads[64];
    if (workers > 64) workers = 64;
    for (int i = 0; i < workers; i++) pthread_create(&threads[i], NULL, worker, NULL);
    for (int i = 0; i < workers; i++) pthread_join(threads[i], NULL);
    long long shift = 1, inside = 0, hash = 0;
    /* Becomes 31 to the power 375, the bytes in a row, modulo the prime. */
    for (int k = 0; k < (N + 7) / 8; k++) shift = shift * 31 % 1000000007;
    for (int y = 0; y < N; y++) {
        inside += rowInside[y];
        /* Multiplying by shift makes room for a whole row, so the result equals hashing all bytes
           in sequence. Both factors stay below about 1e9, so the product fits in 64 bits. */
        hash = (hash * shift + rowHash[y]) % 1000000007;
    }
    printf("%lld\n%lld\n", inside, hash);
    return 0;
}
