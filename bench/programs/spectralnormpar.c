/* spectral-norm in parallel: C twin of spectralnormpar.zelk, each product's
 * rows shared out in batches of 64 to one pthread per worker (ZELK_WORKERS,
 * else 4). */
#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

/* Each call of product publishes source, destination and direction in shared variables, starts the
   workers and joins them, so one product is finished before the next reads it. Workers claim
   batches under the mutex but sum without it, since their rows of dst are disjoint. */
#define N 2500
#define BATCH 64
static double u[N], v[N], tmp[N];
static const double* src;
static double* dst;
static int transposed, nextBatch, workers;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

/* Two consecutive integers have an even product, so the integer division is exact. */
static double A(int i, int j) { return 1.0 / ((i + j) * (i + j + 1) / 2 + i + 1); }

static void* worker(void* arg) {
    (void)arg;
    for (;;) {
        pthread_mutex_lock(&lock);
        int start = nextBatch;
        nextBatch += BATCH;
        pthread_mutex_unlock(&lock);
        if (start >= N) return NULL;
        /* The second bound trims the last batch: the one starting at 2496 has 4 rows. */
        for (int i = start; i < start + BATCH && i < N; i++) {
            double sum = 0;
            for (int j = 0; j < N; j++) sum += (transposed ? A(j, i) : A(i, j)) * src[j];
            dst[i] = sum;
        }
    }
}

static void product(const double* from, double* to, int t) {
    src = from;
    dst = to;
    transposed = t;
    nextBatch = 0;
    pthread_t threads[64];
    for (int i = 0; i < workers; i++) pthread_create(&threads[i], NULL, worker, NULL);
    for (int i = 0; i < workers; i++) pthread_join(threads[i], NULL);
}

int main(void) {
    const char* w = getenv("ZELK_WORKERS");
    workers = w ? atoi(w) : 4;
    if (workers < 1) workers = 1;
    /* product has room for 64 thread handles. */
    if (workers > 64) workers = 64;
    for (int i = 0; i < N; i++) u[i] = 1;
    for (int i = 0; i < 10; i++) {
        product(u, tmp, 0);
        product(tmp, v, 1);
        product(v, tmp, 0);
        product(tmp, u, 1);
    }
    /* u now holds AtA times v, so vBv / vv estimates the largest eigenvalue of AtA. */
    double vBv = 0, vv = 0;
    for (int i = 0; i < N; i++) {
        vBv += u[i] * v[i];
        vv += v[i] * v[i];
    }
    printf("%lld\n", (long long)(sqrt(vBv / vv) * 1e9));
    return 0;
}
