/* A chain of ten thousand threads: C twin of waitchain.zelk, a pthread per
 * link joining the one before, the head waiting on a condition variable
 * that main sets last. */
#include <pthread.h>
#include <stdio.h>

enum { N = 10000 };

static pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t filled = PTHREAD_COND_INITIALIZER;
static long word = -1;

typedef struct Link {
    pthread_t before;
    long k, result;
    struct Link* prev;
} Link;

static Link links[N + 1];

static void* head(void* arg) {
    Link* l = arg;
    pthread_mutex_lock(&mu);
    while (word < 0) pthread_cond_wait(&filled, &mu);
    l->result = word;
    pthread_mutex_unlock(&mu);
    return NULL;
}

static void* link_run(void* arg) {
    Link* l = arg;
    pthread_join(l->before, NULL);
    l->result = l->prev->result + l->k % 7;
    return NULL;
}

int main(void) {
    pthread_t t;
    pthread_create(&t, NULL, head, &links[0]);
    for (int i = 1; i <= N; i++) {
        links[i].before = t;
        links[i].k = i;
        links[i].prev = &links[i - 1];
        pthread_create(&t, NULL, link_run, &links[i]);
    }
    pthread_mutex_lock(&mu);
    word = 1;
    pthread_cond_signal(&filled);
    pthread_mutex_unlock(&mu);
    pthread_join(t, NULL);
    printf("links %d end %ld\n", N, links[N].result);
    return 0;
}
