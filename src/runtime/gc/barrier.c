/* Write barrier, remembered set and cards: how old-to-young references
 * reach a minor collection.
 *
 * What a store of a reference leaves for the next minor (the rule's home):
 * - into a young object: nothing, a minor traces it;
 * - into a small old object (below GC_CARDS_MIN_BYTES): the object in the
 *   remembered set with bit 36, read whole by a minor; the inline half of
 *   the barrier skips the slow half while the bit is set;
 * - into a large old object: the card of the address stored at, and the
 *   object in the remembered set with GC_HDR_REM_CARDS, never bit 36, so
 *   that every store into it reaches the slow half, which is told the
 *   address (zelk_write_barrier), the range of a copy of many words
 *   (zelk_write_barrier_range), or nothing, and then dirties all its cards
 *   (zelk_write_barrier_slow). A minor reads only its dirty cards;
 * - anywhere else (scanned C-heap blocks): the card of the address.
 * A large object that a minor promotes while it points at young survivors
 * has the cards of those words kept dirty (gc_keep_young_cards); one
 * remembered with no address (zelk_gc_rem_add, zelk_gc_register_old) has
 * all its cards dirtied. The slow half's work into an old object ends with
 * the stack it used zeroed (gc_barrier_wipe_stack). */
#include "gc.h"

static size_t gc_card_of(uintptr_t a) { return (a >> GC_CARD_SHIFT) & (GC_CARD_COUNT - 1); }

static void gc_card_mark(uintptr_t a) {
    atomic_store_explicit(&gc_cards[gc_card_of(a)], 1, memory_order_relaxed);
    if (!atomic_load_explicit(&gc_cards_dirty, memory_order_relaxed))
        atomic_store_explicit(&gc_cards_dirty, true, memory_order_relaxed);
}

static void zelk_card_mark(const void* address) { gc_card_mark((uintptr_t)address); }

static bool gc_card_dirty(size_t card) { return atomic_load_explicit(&gc_cards[card], memory_order_relaxed); }

/* The cards of low..high (high > low), each once: a range longer than the
 * table wraps over all of it. */
static size_t gc_cards_in(uintptr_t low, uintptr_t high) {
    size_t n = ((high - 1) >> GC_CARD_SHIFT) - (low >> GC_CARD_SHIFT) + 1;
    return n < GC_CARD_COUNT ? n : GC_CARD_COUNT;
}

static void gc_cards_mark_range(uintptr_t low, uintptr_t high) {
    for (size_t i = 0, n = gc_cards_in(low, high); i < n; i++) gc_card_mark(low + (i << GC_CARD_SHIFT));
}

/* With the world stopped: the first dirty card at or after the i-th of the
 * n cards from card `first` (wrapping), as an index below n; n when none.
 * Eight clean cards are passed over at once. */
static size_t gc_next_dirty(size_t first, size_t i, size_t n) {
    while (i < n) {
        size_t c = (first + i) & (GC_CARD_COUNT - 1);
        if ((c & 7) == 0 && i + 8 <= n) {
            uint64_t eight;
            memcpy(&eight, (const void*)&gc_cards[c], sizeof eight);
            if (!eight) {
                i += 8;
                continue;
            }
        }
        if (gc_card_dirty(c)) return i;
        i++;
    }
    return n;
}

static bool gc_cards_dirty_in(uintptr_t low, uintptr_t high) {
    size_t n = gc_cards_in(low, high);
    return gc_next_dirty(gc_card_of(low), 0, n) < n;
}

/* Words *from..*to of the payload low..end that lie on the card i places
 * after the card of low, in its k-th wrap of the table (an object larger
 * than the table's span meets a card more than once); false past the end. */
static bool gc_card_words(uintptr_t low, uintptr_t end, size_t i, size_t k, size_t* from, size_t* to) {
    uintptr_t lo = ((low >> GC_CARD_SHIFT) + i + k * GC_CARD_COUNT) << GC_CARD_SHIFT;
    if (lo >= end) return false;
    uintptr_t hi = lo + ((uintptr_t)1 << GC_CARD_SHIFT);
    *from = (lo > low ? lo - low : 0) / 8;
    *to = ((hi < end ? hi : end) - low) / 8;
    return true;
}

/* With the world stopped: every card clean. */
static void gc_cards_wipe(void) {
    memset((void*)gc_cards, 0, sizeof gc_cards);
    atomic_store_explicit(&gc_cards_dirty, false, memory_order_relaxed);
}

/* Whether an object of this header word is remembered by its cards: a
 * large one that may hold references (a leaf is never read). */
static bool gc_by_cards(uint64_t word) {
    return zelk_header_size(word) >= GC_CARDS_MIN_BYTES && !(word & ZELK_HDR_LEAF);
}

/* The remembered-set bit of an object of this header word. */
static uint64_t gc_rem_bit(uint64_t word) { return gc_by_cards(word) ? GC_HDR_REM_CARDS : ZELK_HDR_REMEMBERED; }

static uintptr_t gc_payload_end(const void* obj) { return (uintptr_t)obj + zelk_header_size(zelk_header(obj)->word); }

/* Puts an old object in the remembered set; for one remembered by its
 * cards the caller has dirtied those that may lead to young objects. */
static void gc_rem_push(void* obj, const char* oomText) {
    ObjectHeader* h = zelk_header(obj);
    uint64_t bit = gc_rem_bit(h->word);
    if (h->word & bit) return;
    gc_grow_ptrs_room(&gc_remembered, &gc_rem_cap, gc_rem_count + 1, oomText, GC_ROOM_COLLECT);
    h->word |= bit;
    gc_remembered[gc_rem_count++] = obj;
}

/* The same for an object that may point at young ones anywhere. */
static void gc_rem_push_whole(void* obj, const char* oomText) {
    if (gc_by_cards(zelk_header(obj)->word)) gc_cards_mark_range((uintptr_t)obj, gc_payload_end(obj));
    gc_rem_push(obj, oomText);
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
static void gc_rem_log(void* obj, uint64_t bit, const char* oomText) {
    uint64_t before = __atomic_fetch_or(&zelk_header(obj)->word, bit, __ATOMIC_RELAXED);
    if (before & bit) return;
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

/* A store of references at low..high (high > low), within one object or
 * block: remembered as the rules above say. Whether it was into an old
 * object. */
static bool gc_barrier_span(uintptr_t low, uintptr_t high) {
    const char* oomText = "remembered set: sem memoria";
    void* old = gc_old_object_at(low);
    if (!old) {
        if (!heap_object_of(low)) gc_cards_mark_range(low, high);
        return false;
    }
    uint64_t word = gc_header_word(old);
    if (gc_by_cards(word)) {
        uintptr_t end = gc_payload_end(old);
        gc_cards_mark_range(low, high < end ? high : end);
    }
    uint64_t bit = gc_rem_bit(word);
    if (!(word & bit)) gc_rem_log(old, bit, oomText);
    return true;
}

/* The barrier's work into an old object leaves the addresses it handled in
 * the stack below its caller's frame, and generated frames laid there later
 * never write some of their words (the shadow space of the Win64 calls):
 * the stack scan would find such an address there as long as the frame
 * lives, and keep what it points at (a dead tree) alive through every
 * collection. The entries therefore do that work in gc_barrier_work, then
 * zero the stack it used. */
#define GC_BARRIER_STACK_BYTES 256

static __attribute__((noinline)) void gc_barrier_wipe_stack(void) {
    uintptr_t words[GC_BARRIER_STACK_BYTES / 8];
    memset(words, 0, sizeof words);
    __asm__ volatile("" : : "r"(words) : "memory");
}

/* A store at target of value (either may be null), of `bytes` at target
 * (a range), or anywhere in the object that contains target (bytes 0). */
static __attribute__((noinline)) bool gc_barrier_work(void* target, void* value, int64_t bytes) {
    uintptr_t at = (uintptr_t)(target ? target : value);
    if (bytes == 0) {
        void* old = gc_old_object_at(at);
        return old ? gc_barrier_span((uintptr_t)old, gc_payload_end(old)) : gc_barrier_span(at, at + 8);
    }
    bool old = gc_barrier_span(at, at + (bytes > 8 ? (uint64_t)bytes : 8));
    if (target && value && !heap_object_of((uintptr_t)target)) gc_card_mark((uintptr_t)value);
    return old;
}

ZELK_API void zelk_write_barrier(void* target, void* value) {
    if ((target || value) && gc_barrier_work(target, value, 8)) gc_barrier_wipe_stack();
}

ZELK_API void zelk_write_barrier_range(void* at, int64_t bytes) {
    if (at && gc_barrier_work(at, NULL, bytes > 8 ? bytes : 8)) gc_barrier_wipe_stack();
}

/* A store anywhere in the object that contains obj (an interior address
 * too). */
ZELK_API void zelk_write_barrier_slow(void* obj) {
    if (obj && gc_barrier_work(obj, NULL, 0)) gc_barrier_wipe_stack();
}

ZELK_API void zelk_gc_rem_add(void* obj) {
    if (!obj) return;
    gc_acquire();
    if (gc_is_object(obj)) gc_rem_push_whole(obj, "gc_rem_add: sem memoria");
    gc_release();
}

static bool gc_is_young(uintptr_t w) {
    void* obj = heap_object_of(w);
    return obj && !(zelk_header(obj)->word & ZELK_HDR_OLD);
}

/* Whether words from..to of an old object point at a young one, read as
 * marking reads them (clear bitmap bits are no references). */
static bool gc_words_reference_young(const void* obj, size_t from, size_t to) {
    const uintptr_t* w = obj;
    const ClassDescriptor* d = gc_descriptor(zelk_header(obj)->word);
    for (size_t i = from; i < to; i++)
        if (gc_word_may_refer(d, i) && gc_is_young(w[i])) return true;
    return false;
}

static bool gc_references_young(void* obj) {
    uint64_t word = zelk_header(obj)->word;
    return !(word & ZELK_HDR_LEAF) && gc_words_reference_young(obj, 0, zelk_header_size(word) / 8);
}

/* Whether a remembered object may still point at young survivors: one
 * remembered by its cards while one of them is dirty (a minor keeps dirty
 * the cards that led to young objects). */
static bool gc_rem_still(void* obj, uint64_t word) {
    if (word & GC_HDR_REM_CARDS) return gc_cards_dirty_in((uintptr_t)obj, gc_payload_end(obj));
    return gc_references_young(obj);
}

/* After a collection the first `upto` remembered objects stay remembered
 * only while they may point at young survivors; later entries (promoted
 * just now) stay as they are. Entries of objects freed, unregistered or
 * listed twice since they were remembered are dropped: releasing an object
 * never searches the set. */
static void gc_rem_filter(size_t upto) {
    size_t kept = 0;
    for (size_t i = 0; i < gc_rem_count; i++) {
        void* obj = gc_remembered[i];
        if (!gc_is_object(obj)) continue;
        uint64_t* word = &zelk_header(obj)->word;
        if (!(*word & ZELK_HDR_OLD) || !(*word & GC_HDR_REM_ANY) || (*word & GC_HDR_VISITED)) continue;
        if (i < upto && !gc_rem_still(obj, *word)) {
            *word &= ~GC_HDR_REM_ANY;
            continue;
        }
        *word |= GC_HDR_VISITED;
        gc_remembered[kept++] = obj;
    }
    gc_rem_count = kept;
    for (size_t i = 0; i < kept; i++) zelk_header(gc_remembered[i])->word &= ~GC_HDR_VISITED;
}

ZELK_API void zelk_gc_cards_clear(void) {
    gc_acquire();
    gc_cards_wipe();
    gc_release();
}

/* Cards are read by the next minor collection; this entry only stays for
 * callers of the interface. */
ZELK_API void zelk_gc_cards_scan(void) {}
