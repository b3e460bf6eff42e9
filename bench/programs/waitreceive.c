/* Ten thousand threads that wait: C twin of waitreceive.zelk, a pthread per
 * receiver, each waiting on a channel made of a mutex, a condition variable
 * and a growing ring, filled by main after it started them all. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

typedef struct Channel {
    pthread_mutex_t mu;
    pthread_cond_t nonEmpty;
    long* ring;
    long cap, head, count;
} Channel;

static Channel ch = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, NULL, 0, 0, 0};

static void send(long v) {
    pthread_mutex_lock(&ch.mu);
    if (ch.count == ch.cap) {
        long cap = ch.cap ? ch.cap * 2 : 16;
        long* ring = malloc((size_t)cap * sizeof *ring);
        for (long i = 0; i < ch.count; i++) ring[i] = ch.ring[(ch.head + i) % ch.cap];
        free(ch.ring);
        ch.ring = ring;
        ch.cap = cap;
        ch.head = 0;
    }
    ch.ring[(ch.head + ch.count) % ch.cap] = v;
    ch.count++;
    pthread_cond_signal(&ch.nonEmpty);
    pthread_mutex_unlock(&ch.mu);
}

static long receive(void) {
    pthread_mutex_lock(&ch.mu);
    while (ch.count == 0) pthread_cond_wait(&ch.nonEmpty, &ch.mu);
    long v = ch.ring[ch.head];
    ch.head = (ch.head + 1) % ch.cap;
    ch.count--;
    pthread_mutex_unlock(&ch.mu);
    return v;
}

static void* take(void* arg) {
    long* result = arg;
    *result = receive() * 3 + 1;
    return NULL;
}

int main(void) {
    enum { N = 10000 };
    static pthread_t threads[N];
    static long results[N];
    for (int i = 0; i < N; i++) pthread_create(&threads[i], NULL, take, &results[i]);
    for (long i = 0; i < N; i++) send(i);
    long sum = 0;
    for (int i = 0; i < N; i++) {
        pthread_join(threads[i], NULL);
        sum += results[i];
    }
    printf("receivers %d sum %ld\n", N, sum);
    return 0;
}
