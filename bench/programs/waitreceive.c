/* Ten thousand threads that wait at once: C twin of waitreceive.zelk, a
 * pthread per receiver, each waiting on a channel made of a mutex, a
 * condition variable and a growing ring, which main fills once every
 * receiver has started. */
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
static Channel started = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, NULL, 0, 0, 0};

static void send_to(Channel* c, long v);
static void send(long v) { send_to(&ch, v); }

static void send_to(Channel* c, long v) {
    pthread_mutex_lock(&c->mu);
    if (c->count == c->cap) {
        long cap = c->cap ? c->cap * 2 : 16;
        long* ring = malloc((size_t)cap * sizeof *ring);
        for (long i = 0; i < c->count; i++) ring[i] = c->ring[(c->head + i) % c->cap];
        free(c->ring);
        c->ring = ring;
        c->cap = cap;
        c->head = 0;
    }
    c->ring[(c->head + c->count) % c->cap] = v;
    c->count++;
    pthread_cond_signal(&c->nonEmpty);
    pthread_mutex_unlock(&c->mu);
}

static long receive_from(Channel* c) {
    pthread_mutex_lock(&c->mu);
    while (c->count == 0) pthread_cond_wait(&c->nonEmpty, &c->mu);
    long v = c->ring[c->head];
    c->head = (c->head + 1) % c->cap;
    c->count--;
    pthread_mutex_unlock(&c->mu);
    return v;
}

static void* take(void* arg) {
    long* result = arg;
    send_to(&started, 1);
    *result = receive_from(&ch) * 3 + 1;
    return NULL;
}

int main(void) {
    enum { N = 10000 };
    static pthread_t threads[N];
    static long results[N];
    for (int i = 0; i < N; i++) pthread_create(&threads[i], NULL, take, &results[i]);
    for (int i = 0; i < N; i++) receive_from(&started);
    for (long i = 0; i < N; i++) send(i);
    long sum = 0;
    for (int i = 0; i < N; i++) {
        pthread_join(threads[i], NULL);
        sum += results[i];
    }
    printf("receivers %d sum %ld\n", N, sum);
    return 0;
}
