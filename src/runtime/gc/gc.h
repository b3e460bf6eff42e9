/* Generational collector: shared state and internal entry points of the gc
 * module (tables, roots, barrier, marking, collections).
 *
 * Rules.
 * - Generations: a new object is young; a minor collection frees the young
 *   objects it cannot reach and promotes those that survived
 *   ZELK_GC_PROMO_AGE minors to old (header bit 32). Old objects are freed
 *   only by a sweep (major, pressure) or explicitly.
 * - Roots of every collection: each thread's root stack (frame slots, single
 *   roots), the permanent roots, the calling thread's machine stack and every
 *   parked thread's stack from its saved stack pointer (conservatively), and
 *   the registered C-heap blocks (conservatively). A minor collection adds
 *   the remembered old objects.
 * - Remembered set: every old object that may point at a young object is in
 *   it. Promotion puts the new old object in; after each collection an
 *   object stays only while it still points at a young survivor.
 * - Barrier: every store of a reference into an old object's payload (field,
 *   array element or inline struct field) must be followed by the barrier on
 *   the object: the inline test (bit 32 set, bit 36 clear) and
 *   zelk_write_barrier_slow(object), or zelk_write_barrier(address, value)
 *   with the stored-to address. The slow half acts only on registered old
 *   objects; any other address dirties its card, and the cards scan
 *   remembers every old object whose block overlaps a dirty card.
 * - Objects are scanned precisely where a class descriptor's bitmap covers
 *   them and conservatively (every word) elsewhere.
 * - Threads: one lock (gc_lock) guards every table. A collection runs only
 *   when every other thread is parked in a blocking runtime wait; otherwise
 *   it is skipped and counts nothing. Parked threads wait for it to end.
 */
#ifndef ZELK_GC_H
#define ZELK_GC_H

#include "../runtime.h"

typedef struct GcMapEntry {
    uint64_t addr;
    uint64_t index;
    uint8_t gen; /* 0 young, 1 old */
    uint8_t state; /* 0 empty, 1 used, 2 deleted */
} GcMapEntry;

typedef struct GcAddrMap {
    GcMapEntry* entries;
    size_t cap;
    size_t len;
    size_t tombs;
} GcAddrMap;

enum { GC_ENTRY_EMPTY = 0, GC_ENTRY_USED = 1, GC_ENTRY_DELETED = 2 };
enum { GC_YOUNG = 0, GC_OLD = 1 };

#define GC_CARD_COUNT 16384
#define GC_CARD_SHIFT 9

/* ---- addrmap.c ---- */
static void gc_addrmap_insert(GcAddrMap* map, uint64_t addr, uint64_t index, uint8_t gen);
static GcMapEntry* gc_addrmap_find(const GcAddrMap* map, uint64_t addr);
static bool gc_addrmap_remove(GcAddrMap* map, uint64_t addr);
static void gc_addrmap_rebuild(GcAddrMap* map, size_t cap);
static void gc_addrmap_free(GcAddrMap* map);

/* ---- tables.c (callers hold gc_lock unless a name says otherwise) ---- */
static void gc_acquire(void);
static void gc_release(void);
static void gc_init_locked(void);
static void gc_register_locked(void* obj, ZelkThread* self);
static void gc_register_old_locked(void* obj);
static void gc_unregister_locked(void* obj);
static bool gc_is_registered(uintptr_t p);
static void gc_young_remove_at(size_t i);
static void gc_old_remove_at(size_t i);
static void gc_grow_ptrs(void*** table, size_t* cap, size_t need, const char* oomText);

/* ---- barrier.c ---- */
static void gc_rem_push(void* obj, const char* oomText);
static void gc_rem_remove(void* obj);
static void gc_cards_scan_locked(void);
static void gc_cards_clear_locked(void);
static void gc_rem_filter(size_t upto);

/* ---- mark.c ---- */
static const ClassDescriptor* gc_descriptor(uint64_t word);
static void gc_grey_push(void* obj);
static void gc_scan_word(uintptr_t w);
static void gc_scan_range(uintptr_t low, uintptr_t high);
static void gc_scan_payload(void* obj);
static int gc_drain(int budget);
static void gc_mark_roots(ZelkThread* self);
static size_t gc_root_total(void);

/* ---- collect.c ---- */
static int64_t gc_minor_locked(ZelkThread* self);
static int64_t gc_auto_minor(ZelkThread* self);

/* ---- Blocks of the C heap scanned as roots (blocks.c) ---- */
typedef struct GcBlock {
    uintptr_t addr;
    size_t size;
} GcBlock;

#endif
