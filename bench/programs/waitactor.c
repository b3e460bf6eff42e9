/* Ten thousand calls on one object: C twin of waitactor.zelk, a pthread per
 * call, each holding one mutex while it builds a string and fills and
 * frees an array. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { N = 10000 };

static pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
static long total;

typedef struct Call {
    long k, result;
} Call;

static void* add(void* arg) {
    Call* c = arg;
    pthread_mutex_lock(&mu);
    char* s = calloc(1, 1);
    for (int i = 0; i < 30; i++) {
        size_t n = strlen(s);
        char* t = malloc(n + 2);
        memcpy(t, s, n);
        t[n] = 'x';
        t[n + 1] = 0;
        free(s);
        s = t;
    }
    long* tmp = malloc(10 * sizeof *tmp);
    for (int i = 0; i < 10; i++) tmp[i] = i + c->k;
    total = total + (long)strlen(s) + tmp[9] - 39;
    c->result = total;
    free(tmp);
    free(s);
    pthread_mutex_unlock(&mu);
    return NULL;
}

int main(void) {
    static pthread_t threads[N];
    static Call calls[N];
    for (int i = 0; i < N; i++) {
        calls[i].k = i;
        pthread_create(&threads[i], NULL, add, &calls[i]);
    }
    long most = 0;
    for (int i = 0; i < N; i++) {
        pthread_join(threads[i], NULL);
        if (calls[i].result > most) most = calls[i].result;
    }
    printf("calls %d total %ld most %ld\n", N, total, most);
    return 0;
}
