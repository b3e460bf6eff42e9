/* A map with string keys: C twin of strmap.zelk. Open addressing with
 * linear probing over malloc'd key strings (FNV-1a), tombstones on removal,
 * growth at half full; each lookup builds its key string as the program
 * does and frees it. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Fills a table with a million keys, sums their values by lookup, removes the even keys and counts
   those still found. A probe walks on from the key's hash until it meets the key or a NULL slot,
   so it ends only because growth at half full keeps NULL slots. The table owns its stored keys;
   main frees the ones it builds for lookups. */
typedef struct Slot {
    char* key; /* NULL empty; TOMB removed */
    long value;
} Slot;

static char tomb;
#define TOMB (&tomb)

static Slot* slots;
/* cap stays a power of two, so & (cap - 1) wraps an index; used counts live slots and tombstones,
   count the live ones alone. */
static size_t cap = 16, used, count;

static uint64_t hash(const char* s) {
    uint64_t h = 1469598103934665603ull;
    for (; *s; s++) h = (h ^ (unsigned char)*s) * 1099511628211ull;
    return h;
}

static Slot* find(const char* key) {
    size_t i = hash(key) & (cap - 1);
    for (;; i = (i + 1) & (cap - 1)) {
        Slot* s = &slots[i];
        if (!s->key) return NULL;
        if (s->key != TOMB && strcmp(s->key, key) == 0) return s;
    }
}

static void put(char* key, long value);

static void grow(void) {
    Slot* old = slots;
    size_t oldCap = cap;
    cap *= 2;
    slots = calloc(cap, sizeof *slots);
    used = count = 0;
    /* Key pointers move without copying and tombstones are dropped. */
    for (size_t i = 0; i < oldCap; i++)
        if (old[i].key && old[i].key != TOMB) put(old[i].key, old[i].value);
    free(old);
}

/* Takes ownership of key. */
static void put(char* key, long value) {
    /* With cap 16 and used 8, (8 + 1) * 2 = 18 exceeds 16, so the table doubles first. */
    if ((used + 1) * 2 > cap) grow();
    size_t i = hash(key) & (cap - 1);
    Slot* tombSlot = NULL;
    for (;; i = (i + 1) & (cap - 1)) {
        Slot* s = &slots[i];
        if (!s->key) break;
        /* Probing continues past a tombstone, as the key may stand further on and would otherwise
           be stored twice. */
        if (s->key == TOMB) {
            if (!tombSlot) tombSlot = s;
        } else if (strcmp(s->key, key) == 0) {
            free(key);
            s->value = value;
            return;
        }
    }
    Slot* s = tombSlot ? tombSlot : &slots[i];
    if (!tombSlot) used++;
    s->key = key;
    s->value = value;
    count++;
}

static char* make_key(int i) {
    char buf[24];
    int n = snprintf(buf, sizeof buf, "k%d", i);
    char* k = malloc((size_t)n + 1);
    memcpy(k, buf, (size_t)n + 1);
    return k;
}

int main(void) {
    int n = 1000000;
    slots = calloc(cap, sizeof *slots);
    for (int i = 0; i < n; i++) put(make_key(i), i);
    long long sum = 0;
    for (int i = 0; i < n; i++) {
        char* k = make_key(i);
        Slot* s = find(k);
        sum += s ? s->value : 0;
        free(k);
    }
    for (int i = 0; i < n; i += 2) {
        char* k = make_key(i);
        Slot* s = find(k);
        if (s) {
            free(s->key);
            /* NULL here would cut the probe chain and hide later keys. */
            s->key = TOMB;
            count--;
        }
        free(k);
    }
    int found = 0;
    for (int i = 0; i < n; i++) {
        char* k = make_key(i);
        if (find(k)) found++;
        free(k);
    }
    printf("%zu %lld %d\n", count, sum, found);
    for (size_t i = 0; i < cap; i++)
        if (slots[i].key && slots[i].key != TOMB) free(slots[i].key);
    free(slots);
    return 0;
}
