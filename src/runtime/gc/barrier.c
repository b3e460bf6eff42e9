/* Write barrier, remembered set and cards: how old-to-young references
 * reach a minor collection. Stores into old objects remember the object;
 * stores anywhere else dirty the card of the address, which minor
 * collections read in card-scanned blocks. */
#include "gc.h"

static size_t gc_card_of(uintptr_t a) { return (a >> GC_CARD_SHIFT) & (GC_CARD_COUNT - 1); }

static void gc_card_mark(uintptr_t a) {
    atomic_store_explicit(&gc_cards[gc_card_of(a)], 1, memory_order_relaxed);
    if (!atomic_load_explicit(&gc_cards_dirty, memory_order_relaxed))
        atomic_store_explicit(&gc_cards_dirty, true, memory_order_relaxed);
}

static void zelk_card_mark(const void* address) { gc_card_mark((uintptr_t)address); }

static bool gc_card_dirty(size_t card) { return atomic_load_explicit(&gc_cards[card], memory_order_relaxed); }

static void gc_rem_push(void* obj, const char* oomText) {
    ObjectHeader* h = zelk_header(obj);
    if (h->word & ZELK_HDR_REMEMBERED) return;
    gc_grow_ptrs_room(&gc_remembered, &gc_rem_cap, gc_rem_count + 1, oomText, GC_ROOM_COLLECT);
    h->word |= ZELK_HDR_REMEMBERED;
    gc_remembered[gc_rem_count++] = obj;
}

/* Header words as mutators read them: the barrier of another thread may
 * be setting the remembered bit meanwhile. */
static uint64_t gc_header_word(const void* obj) { return __atomic_load_n(&zelk_header(obj)->word, __ATOMIC_RELAXED); }

/* The old object that contains address a, if any. */
static void* gc_old_object_at(uintptr_t a) {
    void* obj = heap_object_of(a);
    return obj && (gc_header_word(obj) & ZELK_HDR_OLD) ? obj : NULL;
}

/* The barrier remembers an object without gc_lock: waiting for the lock
 * parks the thread, and a collection that ran then would miss the young
 * object the store just put into the old one. The thread that sets the
 * remembered bit logs the object; each collection first moves every log
 * into the remembered set. */
static void gc_rem_log(void* obj, const char* oomText) {
    uint64_t before = __atomic_fetch_or(&zelk_header(obj)->word, ZELK_HDR_REMEMBERED, __ATOMIC_RELAXED);
    if (before & ZELK_HDR_REMEMBERED) return;
    ZelkThread* t = zelk_native();
    if (t->remLogCount == t->remLogCap)
        gc_grow_ptrs_room(&t->remLog, &t->remLogCap, t->remLogCount + 1, oomText, GC_ROOM_NO_PARK);
    t->remLog[t->remLogCount++] = obj;
}

/* With the world stopped (or the thread leaving, gc_lock held). */
static void gc_rem_take_log(ZelkThread* t) {
    if (!t->remLogCount) return;
    gc_grow_ptrs(&gc_remembered, &gc_rem_cap, gc_rem_count + t->remLogCount, "remembered set: sem memoria");
    memcpy(gc_remembered + gc_rem_count, t->remLog, t->remLogCount * sizeof *t->remLog);
    gc_rem_count += t->remLogCount;
    t->remLogCount = 0;
}

static void gc_rem_take_logs(void) {
    for (ZelkThread* t = zelk_native_list(); t; t = t->nativeNext) gc_rem_take_log(t);
}

/* Remembers the old object that contains obj (an interior address too);
 * any other address only dirties its card. */
static void gc_barrier_at(uintptr_t at, uintptr_t cardAddress, const char* oomText) {
    void* old = gc_old_object_at(at);
    if (old) {
        if (!(gc_header_word(old) & ZELK_HDR_REMEMBERED)) gc_rem_log(old, oomText);
    } else if (!heap_object_of(at)) {
        gc_card_mark(cardAddress);
    }
}

ZELK_API void zelk_write_barrier(void* target, void* value) {
    if (!target && !value) return;
    uintptr_t at = (uintptr_t)(target ? target : value);
    gc_barrier_at(at, (uintptr_t)(target ? target : value), "remembered set: sem memoria");
    if (target && value && !heap_object_of((uintptr_t)target)) gc_card_mark((uintptr_t)value);
}

ZELK_API void zelk_write_barrier_slow(void* obj) {
    if (obj) gc_barrier_at((uintptr_t)obj, (uintptr_t)obj, "remembered set: sem memoria");
}

ZELK_API void zelk_gc_rem_add(void* obj) {
    if (!obj) return;
    gc_acquire();
    if (gc_is_object(obj)) gc_rem_push(obj, "gc_rem_add: sem memoria");
    gc_release();
}

static bool gc_is_young(uintptr_t w) {
    void* obj = heap_object_of(w);
    return obj && !(zelk_header(obj)->word & ZELK_HDR_OLD);
}

/* Whether an old object still points at a young one, reading its payload as
 * marking does (clear bitmap bits are no references). */
static bool gc_references_young(void* obj) {
    uint64_t word = zelk_header(obj)->word;
    if (word & ZELK_HDR_LEAF) return false;
    size_t words = zelk_header_size(word) / 8;
    const uintptr_t* w = obj;
    const ClassDescriptor* d = gc_descriptor(word);
    for (size_t i = 0; i < words; i++) {
        bool covered = d && i / 8 < (size_t)d->bitmapBytes;
        if (covered && !(d->bitmap[i / 8] & (1u << (i % 8)))) continue;
        if (gc_is_young(w[i])) return true;
    }
    return false;
}

/* After a collection the first `upto` remembered objects stay remembered
 * only while they point at young survivors; later entries (promoted just
 * now) stay as they are. Entries of objects freed, unregistered or listed
 * twice since they were remembered are dropped: releasing an object never
 * searches the set. */
static void gc_rem_filter(size_t upto) {
    size_t kept = 0;
    for (size_t i = 0; i < gc_rem_count; i++) {
        void* obj = gc_remembered[i];
        if (!gc_is_object(obj)) continue;
        uint64_t* word = &zelk_header(obj)->word;
        if (!(*word & ZELK_HDR_OLD) || !(*word & ZELK_HDR_REMEMBERED) || (*word & GC_HDR_VISITED)) continue;
        if (i < upto && !gc_references_young(obj)) {
            *word &= ~ZELK_HDR_REMEMBERED;
            continue;
        }
        *word |= GC_HDR_VISITED;
        gc_remembered[kept++] = obj;
    }
    gc_rem_count = kept;
    for (size_t i = 0; i < kept; i++) zelk_header(gc_remembered[i])->word &= ~GC_HDR_VISITED;
}

static void gc_cards_clear_locked(void) {
    for (size_t i = 0; i < GC_CARD_COUNT; i++) atomic_store_explicit(&gc_cards[i], 0, memory_order_relaxed);
    atomic_store_explicit(&gc_cards_dirty, false, memory_order_relaxed);
}

ZELK_API void zelk_gc_cards_clear(void) {
    gc_acquire();
    gc_cards_clear_locked();
    gc_release();
}

/* Cards are read by the next minor collection; this entry only stays for
 * callers of the interface. */
ZELK_API void zelk_gc_cards_scan(void) {}
