/* Collector state: the object lists and map, the remembered set, cards, grey
 * list, permanent roots, statistics and control words. Everything here is
 * guarded by gc_lock. */
#include "gc.h"

static pthread_mutex_t gc_lock = PTHREAD_MUTEX_INITIALIZER;

static void** gc_registered_young;
static uint8_t* gc_young_age;
static size_t gc_count_young, gc_cap_young;
static void** gc_registered_old;
static size_t gc_count_old, gc_cap_old;
/* Object maps, one per generation: the young map stays small, so
 * allocation and minor collections never touch the old generation's. */
static GcAddrMap gc_young_map, gc_old_map;
static bool gc_marking_minor; /* minor marking looks at young objects only */
/* Bounds of every payload address registered so far: a cheap first filter
 * for conservative words. */
static uintptr_t gc_addr_lo = UINTPTR_MAX, gc_addr_hi;

static void** gc_remembered;
static size_t gc_rem_count, gc_rem_cap;
static uint8_t gc_cards[GC_CARD_COUNT];
static bool gc_cards_dirty;

static void** grey_list;
static size_t grey_count, grey_cap;

static void** gc_roots_perm;
static size_t gc_perm_count, gc_perm_cap;

static GcBlock* gc_blocks;
static size_t gc_block_count, gc_block_cap;
static GcAddrMap gc_block_map;

static int64_t gc_collections, gc_total_freed, gc_last_freed, gc_max_pause_ns, gc_total_pause_ns;
static int64_t gc_alloc_young_threshold; /* 0: not read yet */
static int gc_in_collection;
static int gc_minor_count_since_major;
static bool gc_atexit_done;

/* Environment switches read once: -1 until read. */
static int gc_env_pressure = -1, gc_env_conservative = -1, gc_env_nofree = -1;

static void gc_acquire(void) { pthread_mutex_lock(&gc_lock); }

static void gc_release(void) { pthread_mutex_unlock(&gc_lock); }
