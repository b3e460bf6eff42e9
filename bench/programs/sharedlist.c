/* A list and a map that threads share: C twin of sharedlist.zelk. Eight
 * pthreads append to one growable array (doubled by realloc) and put into
 * one open-addressing map of integer keys (grown at three quarters), each
 * operation under the structure's mutex. */
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

/* Eight threads fill a shared array and a shared hash map, each guarded by its own mutex, so
   appends never wait for puts. Main allocates the first slots before any thread starts, joins them
   all, then sums the array and looks up every key. The order of the words varies between runs but
   the sums do not. */
static int64_t* words;
static int64_t len, cap;
static pthread_mutex_t wordsLock = PTHREAD_MUTEX_INITIALIZER;

/* Zero is a real key here, so an empty slot is told by used and not by its key. */
typedef struct Slot {
    int64_t key, value;
    int used;
} Slot;

static Slot* slots;
static int64_t mapCap = 8, mapCount;
static pthread_mutex_t mapLock = PTHREAD_MUTEX_INITIALIZER;

static uint64_t mix(uint64_t k) {
    k ^= k >> 33;
    k *= 0xFF51AFD7ED558CCDull;
    /* Folds high bits into the low ones, the only bits the table mask keeps. */
    return k ^ (k >> 33);
}

static void add(int64_t word) {
    pthread_mutex_lock(&wordsLock);
    if (len == cap) {
        cap = cap ? cap * 2 : 8;
        words = realloc(words, (size_t)cap * sizeof *words);
    }
    words[len++] = word;
    pthread_mutex_unlock(&wordsLock);
}

static void place(Slot* table, int64_t tableCap, int64_t key, int64_t value) {
    /* The mask works as a modulo because the capacity is a power of two: it starts at 8 and only
       doubles. */
    uint64_t i = mix((uint64_t)key) & (uint64_t)(tableCap - 1);
    while (table[i].used && table[i].key != key) i = (i + 1) & (uint64_t)(tableCap - 1);
    /* A key already present is overwritten and not counted again. */
    if (!table[i].used) mapCount++;
    table[i] = (Slot){key, value, 1};
}

static void put(int64_t key, int64_t value) {
    pthread_mutex_lock(&mapLock);
    /* Growing early keeps empty slots, without which a probe for an absent key would never end. At
       capacity 8 the table doubles once 5 keys are in, as 4 * 6 >= 24. */
    if (4 * (mapCount + 1) >= 3 * mapCap) {
        Slot* old = slots;
        int64_t oldCap = mapCap;
        mapCap *= 2;
        slots = calloc((size_t)mapCap, sizeof *slots);
        /* place counts each key again as it moves into the new table. */
        mapCount = 0;
        for (int64_t i = 0; i < oldCap; i++)
            if (old[i].used) place(slots, mapCap, old[i].key, old[i].value);
        free(old);
    }
    place(slots, mapCap, key, value);
    pthread_mutex_unlock(&mapLock);
}

static int64_t get(int64_t key) {
    pthread_mutex_lock(&mapLock);
    uint64_t i = mix((uint64_t)key) & (uint64_t)(mapCap - 1);
    while (slots[i].used && slots[i].key != key) i = (i + 1) & (uint64_t)(mapCap - 1);
    /* An absent key reads as 0, the same as a stored 0. */
    int64_t v = slots[i].used ? slots[i].value : 0;
    pthread_mutex_unlock(&mapLock);
    return v;
}

static void* fill(void* arg) {
    int64_t part = (int64_t)(intptr_t)arg;
    /* Parts do not overlap: part 3 adds 1,500,000 to 1,999,999 and puts keys 150,000 to 199,999. */
    for (int64_t i = 0; i < 500000; i++) add(part * 500000 + i);
    for (int64_t i = 0; i < 50000; i++) put(part * 50000 + i, i);
    return arg;
}

int main(void) {
    slots = calloc((size_t)mapCap, sizeof *slots);
    pthread_t threads[8];
    for (int p = 0; p < 8; p++) pthread_create(&threads[p], NULL, fill, (void*)(intptr_t)p);
    int64_t sum = 0;
    for (int p = 0; p < 8; p++) {
        void* part;
        pthread_join(threads[p], &part);
        sum += (int64_t)(intptr_t)part;
    }
    /* No lock is needed once every writer has been joined. */
    for (int64_t i = 0; i < len; i++) sum += words[i];
    for (int64_t k = 0; k < 400000; k++) sum += get(k);
    printf("%lld %lld %lld\n", (long long)len, (long long)mapCount, (long long)sum);
    return 0;
}
