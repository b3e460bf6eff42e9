/* Write barrier, remembered set and cards: how old-to-young references
 * reach a minor collection. Only registered old objects are ever marked as
 * remembered; any other address dirties its card instead. */
#include "gc.h"

static size_t gc_card_of(uintptr_t a) { return (a >> GC_CARD_SHIFT) & (GC_CARD_COUNT - 1); }

static void gc_card_mark(uintptr_t a) {
    gc_cards[gc_card_of(a)] = 1;
    gc_cards_dirty = true;
}

static void gc_rem_push(void* obj, const char* oomText) {
    ObjectHeader* h = zelk_header(obj);
    if (h->word & ZELK_HDR_REMEMBERED) return;
    gc_grow_ptrs(&gc_remembered, &gc_rem_cap, gc_rem_count + 1, oomText);
    h->word |= ZELK_HDR_REMEMBERED;
    gc_remembered[gc_rem_count++] = obj;
}

static void gc_rem_remove(void* obj) {
    zelk_header(obj)->word &= ~ZELK_HDR_REMEMBERED;
    for (size_t i = 0; i < gc_rem_count; i++) {
        if (gc_remembered[i] == obj) {
            gc_remembered[i] = gc_remembered[--gc_rem_count];
            return;
        }
    }
}

static bool gc_is_old_object(void* obj) {
    return gc_is_registered((uintptr_t)obj) && gc_addrmap_find(&gc_old_map, (uintptr_t)obj);
}

/* Remembers obj when it is a registered old object; any other address
 * (an interior address, an arena or calloc block) only dirties its card. */
static void gc_barrier_locked(void* obj, const char* oomText) {
    if (gc_is_old_object(obj)) gc_rem_push(obj, oomText);
    else if (!gc_is_registered((uintptr_t)obj)) gc_card_mark((uintptr_t)obj);
}

ZELK_API void zelk_write_barrier(void* target, void* value) {
    if (!target && !value) return;
    gc_acquire();
    void* obj = target ? target : value;
    if (gc_is_registered((uintptr_t)obj)) {
        uint64_t word = zelk_header(obj)->word;
        if ((word & ZELK_HDR_OLD) && !(word & ZELK_HDR_REMEMBERED))
            gc_rem_push(obj, "remembered set: sem memoria");
    } else {
        gc_card_mark((uintptr_t)(value ? value : target));
        if (target) gc_card_mark((uintptr_t)target);
    }
    gc_release();
}

ZELK_API void zelk_write_barrier_slow(void* obj) {
    if (!obj) return;
    gc_acquire();
    gc_barrier_locked(obj, "remembered set: sem memoria");
    gc_release();
}

ZELK_API void zelk_gc_rem_add(void* obj) {
    if (!obj) return;
    gc_acquire();
    if (gc_is_registered((uintptr_t)obj)) gc_rem_push(obj, "gc_rem_add: sem memoria");
    gc_release();
}

static bool gc_is_young(uintptr_t w) {
    if (w <= 0xFFFF || (w & 7) || w < gc_addr_lo || w > gc_addr_hi) return false;
    return gc_addrmap_find(&gc_young_map, w) != NULL;
}

/* Whether an old object still points at a young one, reading its payload as
 * marking does (clear bitmap bits are no references). */
static bool gc_references_young(void* obj) {
    uint64_t word = zelk_header(obj)->word;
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
 * now) stay as they are. */
static void gc_rem_filter(size_t upto) {
    size_t kept = 0;
    for (size_t i = 0; i < gc_rem_count; i++) {
        void* obj = gc_remembered[i];
        if (i < upto && !gc_references_young(obj)) {
            zelk_header(obj)->word &= ~ZELK_HDR_REMEMBERED;
            continue;
        }
        gc_remembered[kept++] = obj;
    }
    gc_rem_count = kept;
}

static void gc_cards_clear_locked(void) {
    memset(gc_cards, 0, sizeof gc_cards);
    gc_cards_dirty = false;
}

/* An old object is remembered when any card its block overlaps is dirty,
 * so a store through an interior address finds its object. */
static bool gc_block_on_dirty_card(void* obj) {
    uintptr_t lo = (uintptr_t)zelk_header(obj);
    uint64_t span = sizeof(ObjectHeader) + zelk_header_size(zelk_header(obj)->word);
    uint64_t cards = ((lo + span - 1) >> GC_CARD_SHIFT) - (lo >> GC_CARD_SHIFT) + 1;
    if (cards > GC_CARD_COUNT) cards = GC_CARD_COUNT;
    size_t c = gc_card_of(lo);
    for (uint64_t i = 0; i < cards; i++, c = (c + 1) & (GC_CARD_COUNT - 1))
        if (gc_cards[c]) return true;
    return false;
}

static void gc_cards_scan_locked(void) {
    if (!gc_cards_dirty) return;
    for (size_t i = 0; i < gc_count_old; i++) {
        void* obj = gc_registered_old[i];
        if (obj && gc_block_on_dirty_card(obj)) gc_rem_push(obj, "gc_rem_add: sem memoria");
    }
    gc_cards_clear_locked();
}

ZELK_API void zelk_gc_cards_clear(void) {
    gc_acquire();
    gc_cards_clear_locked();
    gc_release();
}

ZELK_API void zelk_gc_cards_scan(void) {
    gc_acquire();
    gc_cards_scan_locked();
    gc_release();
}
