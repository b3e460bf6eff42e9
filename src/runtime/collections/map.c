/* Maps: open-addressing hash maps from 64-bit words (bits mixed
 * multiplicatively) or strings (key kind 1, djb2 then mixed, compared by
 * bytes) to 64-bit words. The capacity is a power of two. Each slot keeps
 * its key and value side by side in one buffer the collector scans, and a
 * tag byte apart: empty, deleted, or used with seven bits of the key's hash,
 * so a probe reads another key (and its bytes) only when the tags agree.
 * String keys are stored as given, not copied; the order of the slots is
 * not part of the interface. Once tasks run, every operation but the
 * length holds the map's lock (guard.c). */
#include "../runtime.h"

enum { MAP_EMPTY = 0, MAP_DELETED = 1, MAP_USED = 0x80 };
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

/* The low bits of a hash pick the slot, the top seven make the tag. */
static uint8_t map_tag(uint64_t hash) { return (uint8_t)(MAP_USED | (hash >> 57)); }

static bool map_key_eq(const MapRecord* m, int64_t a, int64_t b) {
    if (a == b) return true;
    if (m->keyKind != 1 || !a || !b) return false;
    return strcmp((const char*)(uintptr_t)a, (const char*)(uintptr_t)b) == 0;
}

/* A large map's arrays are read at random: on 2 MiB pages its probes miss
 * the TLB far less. Fresh pages of a large calloc are still untouched, so
 * the hint takes effect as they fault in. */
static void map_hint_huge(void* p, size_t size) {
    const uintptr_t huge = (uintptr_t)2 << 20;
    uintptr_t lo = ((uintptr_t)p + huge - 1) & ~(huge - 1), hi = ((uintptr_t)p + size) & ~(huge - 1);
    if (p && hi > lo) madvise((void*)lo, hi - lo, MADV_HUGEPAGE);
}

static void map_alloc_arrays(MapRecord* m, int64_t cap) {
    m->slots = zelk_buffer_calloc((size_t)cap * 2 * sizeof(int64_t), "map slots");
    m->tags = zelk_table_calloc((size_t)cap, 1, "map tags");
    map_hint_huge(m->slots, (size_t)cap * 2 * sizeof(int64_t));
    map_hint_huge(m->tags, (size_t)cap);
    m->cap = cap;
    m->deleted = 0;
}

static void map_free_arrays(int64_t* slots, uint8_t* tags) {
    zelk_scanned_free(slots);
    free(tags);
}

ZELK_API MapRecord* zelk_map_new(int32_t keyKind) {
    MapRecord* m = zelk_table_calloc(1, sizeof *m, "map");
    m->keyKind = keyKind;
    map_alloc_arrays(m, MAP_INITIAL);
    return m;
}

ZELK_API void zelk_map_free(MapRecord* m) {
    if (!m) return;
    map_free_arrays(m->slots, m->tags);
    free(m);
}

/* Moves the entries into fresh arrays of cap slots, leaving the deleted
 * slots behind. */
static void map_rebuild(MapRecord* m, int64_t cap) {
    MapRecord old = *m;
    map_alloc_arrays(m, cap);
    uint64_t mask = (uint64_t)cap - 1;
    for (int64_t i = 0; i < old.cap; i++) {
        if (!(old.tags[i] & MAP_USED)) continue;
        int64_t key = old.slots[2 * i];
        uint64_t slot = map_hash(m, key) & mask;
        while (m->tags[slot] != MAP_EMPTY) slot = (slot + 1) & mask;
        m->slots[2 * slot] = key;
        m->slots[2 * slot + 1] = old.slots[2 * i + 1];
        m->tags[slot] = old.tags[i];
    }
    map_free_arrays(old.slots, old.tags);
}

static void map_grow(MapRecord* m) {
    if (m->cap > INT64_MAX / 32) zelk_out_of_memory("map slots");
    map_rebuild(m, m->cap * 2);
}

ZELK_API void zelk_map_grow(MapRecord* m) {
    if (!m) return;
    bool held = guard_begin(&m->lock);
    map_grow(m);
    guard_end(&m->lock, held);
}

/* The slot a hash starts its probe at. Its tag and its words lie apart
 * and mostly miss the cache: both are fetched at once. */
static uint64_t map_first_slot(const MapRecord* m, uint64_t hash) {
    uint64_t slot = hash & ((uint64_t)m->cap - 1);
    __builtin_prefetch(&m->slots[2 * slot]);
    return slot;
}

/* Slot of an equal key, or -1. */
static int64_t map_find(const MapRecord* m, int64_t key) {
    if (!m || m->cap <= 0) return -1;
    uint64_t hash = map_hash(m, key), cap = (uint64_t)m->cap, slot = map_first_slot(m, hash);
    uint8_t tag = map_tag(hash);
    for (uint64_t n = 0; n < cap; n++, slot = (slot + 1) & (cap - 1)) {
        uint8_t t = m->tags[slot];
        if (t == MAP_EMPTY) return -1;
        if (t == tag && map_key_eq(m, m->slots[2 * slot], key)) return (int64_t)slot;
    }
    return -1;
}

/* A new entry; its words' cards are dirtied for the collector. */
static void map_store(MapRecord* m, int64_t at, uint8_t tag, int64_t key, int64_t value) {
    if (m->tags[at] == MAP_DELETED) m->deleted--;
    m->slots[2 * at] = key;
    m->slots[2 * at + 1] = value;
    m->tags[at] = tag;
    __atomic_store_n(&m->count, m->count + 1, __ATOMIC_RELAXED); /* Length reads it without the lock */
    zelk_card_mark(&m->slots[2 * at]);
    zelk_card_mark(&m->slots[2 * at + 1]);
}

/* Room for one more entry: used and deleted slots stay under three
 * quarters of the table, so every probe meets an empty slot. A table that
 * is mostly deleted slots is rebuilt at its size instead of doubled. */
static void map_make_room(MapRecord* m) {
    if (4 * (m->count + m->deleted) < 3 * m->cap) return;
    if (2 * m->count >= m->cap) map_grow(m);
    else map_rebuild(m, m->cap);
}

static void map_put(MapRecord* m, int64_t key, int64_t value) {
    map_make_room(m);
    uint64_t hash = map_hash(m, key), cap = (uint64_t)m->cap, slot = map_first_slot(m, hash);
    uint8_t tag = map_tag(hash);
    int64_t deleted = -1;
    for (uint64_t n = 0; n < cap; n++, slot = (slot + 1) & (cap - 1)) {
        uint8_t t = m->tags[slot];
        if (t == tag && map_key_eq(m, m->slots[2 * slot], key)) {
            m->slots[2 * slot + 1] = value;
            zelk_card_mark(&m->slots[2 * slot + 1]);
            return;
        }
        if (t == MAP_DELETED && deleted < 0) deleted = (int64_t)slot;
        if (t == MAP_EMPTY) break;
    }
    map_store(m, deleted >= 0 ? deleted : (int64_t)slot, tag, key, value);
}

ZELK_API void zelk_map_put(MapRecord* m, int64_t key, int64_t value) {
    if (!m) return;
    bool held = guard_begin(&m->lock);
    map_put(m, key, value);
    guard_end(&m->lock, held);
}

ZELK_API int64_t zelk_map_get(MapRecord* m, int64_t key) {
    if (!m) return 0;
    bool held = guard_begin(&m->lock);
    int64_t slot = map_find(m, key), value = slot < 0 ? 0 : m->slots[2 * slot + 1];
    guard_end(&m->lock, held);
    return value;
}

ZELK_API int64_t zelk_map_contains(MapRecord* m, int64_t key) {
    if (!m) return 0;
    bool held = guard_begin(&m->lock);
    int64_t found = map_find(m, key) >= 0;
    guard_end(&m->lock, held);
    return found;
}

static int64_t map_remove(MapRecord* m, int64_t key) {
    int64_t slot = map_find(m, key);
    if (slot < 0) return 0;
    m->tags[slot] = MAP_DELETED;
    m->slots[2 * slot] = 0; /* what the entry held can be collected */
    m->slots[2 * slot + 1] = 0;
    __atomic_store_n(&m->count, m->count - 1, __ATOMIC_RELAXED);
    m->deleted++;
    return 1;
}

ZELK_API int64_t zelk_map_remove(MapRecord* m, int64_t key) {
    if (!m) return 0;
    bool held = guard_begin(&m->lock);
    int64_t removed = map_remove(m, key);
    guard_end(&m->lock, held);
    return removed;
}

ZELK_API void zelk_map_clear(MapRecord* m) {
    if (!m) return;
    bool held = guard_begin(&m->lock);
    memset(m->tags, 0, (size_t)m->cap);
    memset(m->slots, 0, (size_t)m->cap * 2 * sizeof(int64_t));
    __atomic_store_n(&m->count, 0, __ATOMIC_RELAXED);
    m->deleted = 0;
    guard_end(&m->lock, held);
}

ZELK_API int64_t zelk_map_len(MapRecord* m) { return m ? __atomic_load_n(&m->count, __ATOMIC_RELAXED) : 0; }
