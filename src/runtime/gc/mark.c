/* Marking: the grey list, the conservative word test (interior addresses
 * included), payload scanning by class descriptor, and the roots of a
 * collection (root stacks, permanent roots, tasks, machine stacks, scanned
 * C-heap blocks, the latter through their dirty cards in a minor). */
#include "gc.h"

static void gc_grey_push(void* obj) {
    if (!obj) return;
    ObjectHeader* h = zelk_header(obj);
    if (h->word & ZELK_HDR_MARK) return;
    h->word |= ZELK_HDR_MARK;
    gc_grow_ptrs(&grey_list, &grey_cap, grey_count + 1, "grey_push: sem memoria");
    grey_list[grey_count++] = obj;
}

/* The object this marking traces that contains address w: a young one, or
 * in a full collection any. A minor collection leaves old objects alone:
 * those that point at young objects are remembered. */
static void* gc_markable(uintptr_t w) {
    if (w <= 0xFFFF) return NULL;
    void* obj = heap_object_of(w);
    if (!obj || (gc_marking_minor && (zelk_header(obj)->word & ZELK_HDR_OLD))) return NULL;
    return obj;
}

/* A word that may be a reference, to the start of an object or into it. */
static void gc_scan_word(uintptr_t w) {
    if (gc_verifying) {
        gc_verify_word(w, false);
        return;
    }
    void* obj = gc_markable(w);
    if (obj && !(zelk_header(obj)->word & ZELK_HDR_MARK)) gc_grey_push(obj);
}

/* A word that a class bitmap says is a reference. */
static void gc_scan_ref(uintptr_t w) {
    if (gc_verifying) gc_verify_word(w, true);
    else gc_scan_word(w);
}

ZELK_NO_SANITIZE static void gc_scan_range(uintptr_t low, uintptr_t high) {
    low = (low + 7) & ~(uintptr_t)7;
    for (uintptr_t p = low; p + 8 <= high; p += 8) gc_scan_word(*(const uintptr_t*)p);
}

/* The same, saying whether any word led to an object this marking traces. */
ZELK_NO_SANITIZE static bool gc_scan_range_young(uintptr_t low, uintptr_t high) {
    bool found = false;
    low = (low + 7) & ~(uintptr_t)7;
    for (uintptr_t p = low; p + 8 <= high; p += 8) {
        void* obj = gc_markable(*(const uintptr_t*)p);
        if (!obj) continue;
        found = true;
        if (!(zelk_header(obj)->word & ZELK_HDR_MARK)) gc_grey_push(obj);
    }
    return found;
}

static const ClassDescriptor* gc_descriptor(uint64_t word) {
    uint64_t index = (word >> ZELK_HDR_CLASS_SHIFT) & ZELK_HDR_CLASS_MASK;
    if (!index || index > (uint64_t)class_desc_count) return NULL;
    const ClassDescriptor* d = &class_desc_table[index];
    return d->bitmap ? d : NULL;
}

/* Words the bitmap covers are references exactly where their bit is set;
 * every other word, and every word of an object without a descriptor, gets
 * the conservative test. */
static void gc_scan_payload(void* obj) {
    uint64_t word = zelk_header(obj)->word;
    size_t words = zelk_header_size(word) / 8;
    const uintptr_t* w = obj;
    const ClassDescriptor* d = gc_descriptor(word);
    size_t covered = d ? (size_t)d->bitmapBytes * 8 : 0;
    if (covered > words) covered = words;
    for (size_t i = 0; i < covered; i++)
        if ((d->bitmap[i / 8] & (1u << (i % 8))) && w[i]) gc_scan_ref(w[i]);
    for (size_t i = covered; i < words; i++) gc_scan_word(w[i]);
}

static int gc_drain(int budget) {
    for (int n = 0; grey_count && n < budget; n++) gc_scan_payload(grey_list[--grey_count]);
    return grey_count == 0;
}

/* A root is an object's address or the address of a slot that may hold one. */
ZELK_NO_SANITIZE static void gc_mark_root(void* root) {
    if (!root) return;
    if (gc_is_object(root)) {
        gc_scan_word((uintptr_t)root);
        return;
    }
    uintptr_t v = *(const uintptr_t*)root;
    if (v) gc_scan_word(v);
}

static bool gc_stack_scan_enabled(void) {
    if (gc_env_conservative < 0) {
        const char* v = getenv("ZELK_GC_CONSERVATIVE");
        gc_env_conservative = !v || v[0] != '0';
    }
    return gc_env_conservative;
}

/* The calling thread's stack from the collection entry up: every caller's
 * frame and the registers the entry spilled, but none of the collector's
 * own (dead) frames, whose slots may still hold addresses it walked. */
static uintptr_t gc_own_stack_low;

static __attribute__((noinline)) void gc_note_stack_low(void) {
    gc_own_stack_low = (uintptr_t)__builtin_frame_address(0);
}

static void gc_scan_own_stack(ZelkThread* self) {
    if (self->stackBase > gc_own_stack_low) gc_scan_range(gc_own_stack_low, self->stackBase);
}

static size_t gc_root_total(void) {
    size_t n = gc_perm_count;
    for (ZelkThread* t = zelk_thread_list(); t; t = t->next) n += t->rootCount;
    return n;
}

/* Cards whose span held a young reference in this minor: they stay dirty
 * for the next one, since those objects may survive young. */
static size_t gc_block_words_read; /* by this minor, for the trace */
static size_t* gc_keep_cards;
static size_t gc_keep_count, gc_keep_cap;

static void gc_keep_card(size_t card) {
    if (gc_keep_count == gc_keep_cap) {
        size_t cap = gc_keep_cap ? 2 * gc_keep_cap : 256;
        size_t* grown = realloc(gc_keep_cards, cap * sizeof *grown);
        if (!grown) zelk_panic("gc_cards: sem memoria");
        gc_keep_cards = grown;
        gc_keep_cap = cap;
    }
    gc_keep_cards[gc_keep_count++] = card;
}

/* A minor reads a fresh or whole-scanned block whole, a buffer only on its
 * dirty cards; a span that leads to young objects keeps its card dirty. */
ZELK_NO_SANITIZE static void gc_scan_block_minor(GcBlock* b) {
    uintptr_t end = b->addr + b->size;
    bool whole = !b->cards || b->fresh;
    for (uintptr_t lo = b->addr; lo < end;) {
        uintptr_t next = ((lo >> GC_CARD_SHIFT) + 1) << GC_CARD_SHIFT;
        uintptr_t hi = next < end ? next : end;
        size_t card = gc_card_of(lo);
        if (whole || gc_card_dirty(card)) {
            gc_block_words_read += (hi - lo) / 8;
            if (gc_scan_range_young(lo, hi) && b->cards) gc_keep_card(card);
        }
        lo = hi;
    }
    b->fresh = 0;
}

/* After a minor: cards start clean but for those whose spans led to young
 * objects. The cards of whole-scanned blocks never matter. */
static void gc_blocks_settle_cards(void) {
    for (size_t i = 0; i < GC_CARD_COUNT; i++) atomic_store_explicit(&gc_cards[i], 0, memory_order_relaxed);
    for (size_t i = 0; i < gc_keep_count; i++) atomic_store_explicit(&gc_cards[gc_keep_cards[i]], 1, memory_order_relaxed);
    atomic_store_explicit(&gc_cards_dirty, gc_keep_count != 0, memory_order_relaxed);
    gc_keep_count = 0;
}

static void gc_mark_task(TaskRecord* t) {
    if (t) gc_scan_word((uintptr_t)t);
}

static void gc_mark_roots(ZelkThread* self, bool minor) {
    for (ZelkThread* t = zelk_thread_list(); t; t = t->next) {
        for (size_t i = 0; i < t->rootCount; i++) gc_mark_root(t->roots[i]);
        gc_mark_task(t->task);
    }
    for (size_t i = 0; i < gc_perm_count; i++) gc_mark_root(gc_roots_perm[i]);
    zelk_queue_each(gc_mark_task);
    if (gc_stack_scan_enabled()) {
        gc_scan_own_stack(self);
        for (ZelkThread* t = zelk_thread_list(); t; t = t->next)
            if (t != self && t->stackBase > t->parkedSp) gc_scan_range(t->parkedSp, t->stackBase);
    }
    for (size_t i = 0; i < gc_block_count; i++) {
        GcBlock* b = &gc_blocks[i];
        if (minor) {
            gc_scan_block_minor(b);
        } else {
            gc_scan_range(b->addr, b->addr + b->size);
        }
    }
}

ZELK_API int32_t zelk_gc_step(int32_t budget) {
    gc_acquire();
    gc_marks_left = true;
    int done = gc_drain(budget > 0 ? budget : 64);
    gc_release();
    return done;
}

ZELK_API void zelk_gc_push_stack(void* low, void* high) {
    ZelkThread* self = zelk_thread();
    uintptr_t end = (uintptr_t)high;
    if (self->stackBase && self->stackBase < end) end = self->stackBase;
    gc_acquire();
    gc_marks_left = true;
    gc_scan_range((uintptr_t)low, end);
    gc_release();
}
