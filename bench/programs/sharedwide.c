/* One thread adds to a shared 128-bit float 20,000,000 times: C twin of
 * sharedwide.zelk, a mutex held over each addition. */
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>

static __float128 total;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

int main(void) {
    for (int64_t i = 0; i < 20000000; i++) {
        pthread_mutex_lock(&lock);
        total += 0.5;
        pthread_mutex_unlock(&lock);
    }
    printf("%g\n", (double)total);
    return 0;
}
