/* Maps: open-addressing hash maps from 64-bit words (bits mixed
 * multiplicatively) or strings (key kind 1, djb2 then mixed, compared by
 * bytes) to 64-bit words. The capacity is a power of two. Key and value
 * arrays are scanned by the collector; string keys are stored as given, not
 * copied; the order of the slots is not part of the interface. */
#include "../runtime.h"

enum { MAP_EMPTY = 0, MAP_USED = 1, MAP_DELETED = 2 };
#define MAP_INITIAL 8

/* Every key bit reaches the low bits that pick the slot, so keys that
 * differ only in high bits (i << 20) spread over the table. */
static uint64_t map_mix(uint64_t k) {
    k ^= k >> 33;
    k *= 0xFF51AFD7ED558CCDull;
    k ^= k >> 33;
    k *= 0xC4CEB9FE1A85EC53ull;
    return k ^ (k >> 33);
}

static uint64_t map_hash(const MapRecord* m, int64_t key) {
    if (m->keyKind != 1) return map_mix((uint64_t)key);
    const unsigned char* s = (const unsigned char*)(uintptr_t)key;
    if (!s) return 0;
    uint64_t h = 5381;
    while (*s) h = h * 33 + *s++;
    return map_mix(h); /* keys that differ in their last bytes would fill neighbouring slots */
}

static bool map_key_eq(const MapRecord* m, int64_t a, int64_t b) {
    if (a == b) return true;
    if (m->keyKind != 1 || !a || !b) return false;
    return strcmp((const char*)(uintptr_t)a, (const char*)(uintptr_t)b) == 0;
}

static bool map_alloc_arrays(MapRecord* m, int64_t cap) {
    m->keys = zelk_buffer_calloc((size_t)cap * sizeof(int64_t));
    m->values = zelk_buffer_calloc((size_t)cap * sizeof(int64_t));
    m->states = calloc((size_t)cap, 1);
    m->cap = cap;
    return m->keys && m->values && m->states;
}

static void map_free_arrays(int64_t* keys, int64_t* values, uint8_t* states) {
    zelk_scanned_free(keys);
    zelk_scanned_free(values);
    free(states);
}

ZELK_API MapRecord* zelk_map_new(int32_t keyKind) {
    MapRecord* m = calloc(1, sizeof *m);
    if (!m) zelk_die("zelk: out of memory em map_new\n");
    m->keyKind = keyKind;
    if (!map_alloc_arrays(m, MAP_INITIAL)) zelk_die("zelk: oom map\n");
    return m;
}

ZELK_API void zelk_map_free(MapRecord* m) {
    if (!m) return;
    map_free_arrays(m->keys, m->values, m->states);
    free(m);
}

ZELK_API void zelk_map_grow(MapRecord* m) {
    if (!m) return;
    MapRecord old = *m;
    if (old.cap > INT64_MAX / 16 || !map_alloc_arrays(m, old.cap * 2)) zelk_die("zelk: oom map grow\n");
    uint64_t mask = (uint64_t)m->cap - 1;
    for (int64_t i = 0; i < old.cap; i++) {
        if (old.states[i] != MAP_USED) continue;
        uint64_t slot = map_hash(m, old.keys[i]) & mask;
        while (m->states[slot] != MAP_EMPTY) slot = (slot + 1) & mask;
        m->keys[slot] = old.keys[i];
        m->values[slot] = old.values[i];
        m->states[slot] = MAP_USED;
    }
    map_free_arrays(old.keys, old.values, old.states);
}

/* Slot of an equal key, or -1. */
static int64_t map_find(const MapRecord* m, int64_t key) {
    if (!m || m->cap <= 0) return -1;
    uint64_t cap = (uint64_t)m->cap, slot = map_hash(m, key) & (cap - 1);
    for (uint64_t n = 0; n < cap; n++, slot = (slot + 1) & (cap - 1)) {
        if (m->states[slot] == MAP_EMPTY) return -1;
        if (m->states[slot] == MAP_USED && map_key_eq(m, m->keys[slot], key)) return (int64_t)slot;
    }
    return -1;
}

/* A new entry; its words' cards are dirtied for the collector. */
static void map_store(MapRecord* m, int64_t at, int64_t key, int64_t value) {
    m->keys[at] = key;
    m->values[at] = value;
    m->states[at] = MAP_USED;
    m->count++;
    zelk_card_mark(&m->keys[at]);
    zelk_card_mark(&m->values[at]);
}

ZELK_API void zelk_map_put(MapRecord* m, int64_t key, int64_t value) {
    if (!m) return;
    if (4 * m->count >= 3 * m->cap) zelk_map_grow(m);
    for (;;) {
        uint64_t cap = (uint64_t)m->cap, slot = map_hash(m, key) & (cap - 1);
        int64_t deleted = -1;
        for (uint64_t n = 0; n < cap; n++, slot = (slot + 1) & (cap - 1)) {
            uint8_t state = m->states[slot];
            if (state == MAP_USED && map_key_eq(m, m->keys[slot], key)) {
                m->values[slot] = value;
                zelk_card_mark(&m->values[slot]);
                return;
            }
            if (state == MAP_DELETED && deleted < 0) deleted = (int64_t)slot;
            if (state == MAP_EMPTY) {
                int64_t at = deleted >= 0 ? deleted : (int64_t)slot;
                map_store(m, at, key, value);
                return;
            }
        }
        if (deleted >= 0) {
            map_store(m, deleted, key, value);
            return;
        }
        zelk_map_grow(m);
    }
}

ZELK_API int64_t zelk_map_get(MapRecord* m, int64_t key) {
    int64_t slot = map_find(m, key);
    return slot < 0 ? 0 : m->values[slot];
}

ZELK_API int64_t zelk_map_contains(MapRecord* m, int64_t key) { return map_find(m, key) >= 0; }

ZELK_API int64_t zelk_map_remove(MapRecord* m, int64_t key) {
    int64_t slot = map_find(m, key);
    if (slot < 0) return 0;
    m->states[slot] = MAP_DELETED;
    m->keys[slot] = 0; /* what the entry held can be collected */
    m->values[slot] = 0;
    m->count--;
    return 1;
}

ZELK_API void zelk_map_clear(MapRecord* m) {
    if (!m) return;
    memset(m->states, 0, (size_t)m->cap);
    memset(m->keys, 0, (size_t)m->cap * sizeof(int64_t));
    memset(m->values, 0, (size_t)m->cap * sizeof(int64_t));
    m->count = 0;
}

ZELK_API int64_t zelk_map_len(MapRecord* m) { return m ? m->count : 0; }
