/* Open-addressing map from a scanned block's address to its index in the
 * block list: splitmix64 slots, linear probing, deleted entries reused,
 * rebuilt at twice the capacity when half full. */
#include "gc.h"

/* Looks up, adds and removes map entries by address, all along one probe path: start at the hashed
   slot, step by one, wrap at the end. Address 0 is never stored or found. The capacity must stay a
   power of two, since slots are picked with cap - 1 as a mask. Nothing here takes a lock. */
#define GC_MAP_INITIAL 64

static uint64_t gc_hash(uint64_t p) {
    uint64_t z = p + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

/* Needs a slot not in use and an address not yet in the table: it compares no addresses and
   updates no counts. */
static void gc_addrmap_place(GcMapEntry* entries, size_t cap, const GcMapEntry* e) {
    size_t slot = gc_hash(e->addr) & (cap - 1);
    while (entries[slot].state == GC_ENTRY_USED) slot = (slot + 1) & (cap - 1);
    entries[slot] = *e;
}

static void gc_addrmap_rebuild(GcAddrMap* map, size_t cap) {
    GcMapEntry* fresh;
    /* The old table stays intact until the new one exists; zeroed slots must read as
       GC_ENTRY_EMPTY. */
    for (int attempt = 0; !(fresh = calloc(cap, sizeof *fresh)); attempt++)
        if (!gc_table_room(attempt, GC_ROOM_GIVE_BACK)) zelk_out_of_memory("gc_map");
    size_t moved = 0;
    for (size_t i = 0; i < map->cap; i++) {
        if (map->entries[i].state != GC_ENTRY_USED) continue;
        gc_addrmap_place(fresh, cap, &map->entries[i]);
        moved++;
    }
    free(map->entries);
    map->entries = fresh;
    map->cap = cap;
    map->len = moved;
    map->tombs = 0;
}

static void gc_addrmap_insert(GcAddrMap* map, uint64_t addr, uint64_t index, uint8_t gen) {
    if (!addr) return;
    if (!map->entries) gc_addrmap_rebuild(map, GC_MAP_INITIAL);
    /* With 64 slots, an insert that finds 32 live entries first moves to 128. */
    if (2 * map->len >= map->cap) gc_addrmap_rebuild(map, 2 * map->cap);
    for (;;) {
        size_t mask = map->cap - 1, slot = gc_hash(addr) & mask;
        GcMapEntry* deleted = NULL;
        for (size_t probes = 0; probes < map->cap; probes++, slot = (slot + 1) & mask) {
            GcMapEntry* e = &map->entries[slot];
            if (e->state == GC_ENTRY_EMPTY) {
                if (deleted) {
                    e = deleted;
                    map->tombs--;
                }
                *e = (GcMapEntry){addr, index, gen, GC_ENTRY_USED};
                map->len++;
                return;
            }
            if (e->state == GC_ENTRY_DELETED) {
                /* Only remembered for now, as the address may still sit further along the path. */
                if (!deleted) deleted = e;
            } else if (e->addr == addr) {
                e->index = index;
                e->gen = gen;
                return;
            }
        }
        /* No empty slot on the whole path; rebuilding drops the deleted entries, then the search
           restarts. */
        gc_addrmap_rebuild(map, 2 * map->cap);
    }
}

/* The result points into the table, so a rebuild invalidates it. */
static GcMapEntry* gc_addrmap_find(const GcAddrMap* map, uint64_t addr) {
    if (!map->entries || !addr) return NULL;
    size_t mask = map->cap - 1, slot = gc_hash(addr) & mask;
    for (size_t probes = 0; probes < map->cap; probes++, slot = (slot + 1) & mask) {
        GcMapEntry* e = &map->entries[slot];
        if (e->state == GC_ENTRY_EMPTY) return NULL;
        if (e->state == GC_ENTRY_USED && e->addr == addr) return e;
    }
    return NULL;
}

static bool gc_addrmap_remove(GcAddrMap* map, uint64_t addr) {
    GcMapEntry* e = gc_addrmap_find(map, addr);
    if (!e) return false;
    /* Marking it empty instead would cut off entries placed beyond it. */
    e->state = GC_ENTRY_DELETED;
    e->addr = 0;
    map->len--;
    map->tombs++;
    return true;
}

static void gc_addrmap_free(GcAddrMap* map) {
    free(map->entries);
    *map = (GcAddrMap){NULL, 0, 0, 0};
}
