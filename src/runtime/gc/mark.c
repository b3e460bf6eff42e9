/* Marking: the grey stacks, the conservative word test (interior addresses
 * included), payload scanning by class descriptor, and the roots of a
 * collection (root stacks, permanent roots, tasks, machine stacks, scanned
 * C-heap blocks, the latter through their dirty cards in a minor, and in a
 * minor the remembered set). A collection divides its roots into items that
 * the crew's workers take in turn; each marks into its own grey stack and
 * shelves part of it for idle workers to steal (gc_drain_shared). */
#include "gc.h"

#define GC_DRAIN_ALONE 4096 /* objects a lone worker scans between looks at its stack's end */
#define GC_ITEM_SPAN 1024  /* remembered objects or scanned blocks in one root item */

static inline uint64_t gc_word_of(const void* obj) { return __atomic_load_n(&zelk_header(obj)->word, __ATOMIC_RELAXED); }

/* Marks obj and puts it on the calling worker's grey stack, unless it was
 * marked already (by any worker). The mark is a plain store, not a locked
 * one: a marking changes no other bit of a header, so two workers that
 * mark one object at once at worst both scan it, and a locked store would
 * hold back the loads that follow it, the prefetched headers among them. */
static void gc_grey_push(void* obj) {
    if (!obj) return;
    uint64_t* word = &zelk_header(obj)->word;
    uint64_t v = __atomic_load_n(word, __ATOMIC_RELAXED);
    if (v & ZELK_HDR_MARK) return;
    __atomic_store_n(word, v | ZELK_HDR_MARK, __ATOMIC_RELAXED);
    GcWorker* w = gc_worker();
    if (w->greyCount == w->greyCap) gc_grow_ptrs(&w->grey, &w->greyCap, w->greyCount + 1, "grey_push: sem memoria");
    w->grey[w->greyCount++] = obj;
}

/* Whether this marking traces obj: a young one, or in a full collection
 * any. A minor collection leaves old objects alone: those that point at
 * young objects are remembered. */
static bool gc_traced(void* obj) { return !gc_marking_minor || !(gc_word_of(obj) & ZELK_HDR_OLD); }

/* An object a word leads to: greyed unless marked when this collection
 * traces it; whether it does. */
static bool gc_young_reach(void* obj) {
    if (!gc_traced(obj)) return false;
    if (!(gc_word_of(obj) & ZELK_HDR_MARK)) gc_grey_push(obj);
    return true;
}

/* Marks a found object unless this marking leaves it alone (old in a
 * minor) or it is marked already. */
static void gc_consider(void* obj) {
    uint64_t word = gc_word_of(obj);
    if ((gc_marking_minor && (word & ZELK_HDR_OLD)) || (word & ZELK_HDR_MARK)) return;
    gc_grey_push(obj);
}

/* A word that may be a reference, to the start of an object or into it.
 * Reading the header of the object it leads to mostly misses the cache:
 * the worker fetches it ahead and tests the object GC_AHEAD words later
 * (gc_ahead_flush tests the rest before the worker's stack counts as
 * empty). */
static void gc_scan_word(uintptr_t w) {
    if (gc_verifying) {
        gc_verify_word(w, false);
        return;
    }
    if (w <= 0xFFFF) return;
    void* obj = heap_object_of(w);
    if (!obj) return;
    __builtin_prefetch(zelk_header(obj), 1);
    GcWorker* k = gc_worker();
    unsigned at = k->aheadAt;
    void* due = k->ahead[at];
    k->ahead[at] = obj;
    k->aheadAt = (at + 1) & (GC_AHEAD - 1);
    if (due) gc_consider(due);
}

/* Tests the objects the worker fetched ahead; whether any was pushed. */
static bool gc_ahead_flush(GcWorker* k) {
    size_t before = k->greyCount;
    for (unsigned i = 0; i < GC_AHEAD; i++) {
        void* obj = k->ahead[i];
        k->ahead[i] = NULL;
        if (obj) gc_consider(obj);
    }
    return k->greyCount != before;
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

/* The same, saying whether any word led to an object this marking traces.
 * The headers that say so mostly miss the cache (a map's keys, say, lie
 * all over the heap): a span's are fetched together before any is read. */
#define GC_SPAN_WORDS 64
ZELK_NO_SANITIZE static bool gc_scan_range_young(uintptr_t low, uintptr_t high) {
    bool found = false;
    low = (low + 7) & ~(uintptr_t)7;
    while (low + 8 <= high) {
        void* objs[GC_SPAN_WORDS];
        size_t n = 0;
        for (; low + 8 <= high && n < GC_SPAN_WORDS; low += 8) {
            uintptr_t w = *(const uintptr_t*)low;
            void* obj = w > 0xFFFF ? heap_object_of(w) : NULL;
            if (!obj) continue;
            __builtin_prefetch(zelk_header(obj));
            objs[n++] = obj;
        }
        for (size_t i = 0; i < n; i++) found |= gc_young_reach(objs[i]);
    }
    return found;
}

static const ClassDescriptor* gc_descriptor(uint64_t word) {
    uint64_t index = (word >> ZELK_HDR_CLASS_SHIFT) & ZELK_HDR_CLASS_MASK;
    if (!index || index > (uint64_t)class_desc_count) return NULL;
    const ClassDescriptor* d = &class_desc_table[index];
    return d->bitmap ? d : NULL;
}

/* Whether word i of an object with descriptor d (null: none) may be a
 * reference: every word but those the bitmap covers with a clear bit. */
static bool gc_word_may_refer(const ClassDescriptor* d, size_t i) {
    return !d || i / 8 >= (size_t)d->bitmapBytes || (d->bitmap[i / 8] & (1u << (i % 8)));
}

/* Words the bitmap covers are references exactly where their bit is set;
 * every other word, and every word of an object without a descriptor, gets
 * the conservative test. A leaf's bytes are never read. The words go last
 * to first: the grey stack then hands out the first field's object next,
 * and a structure built parent first, children in field order, is marked
 * in the order of its addresses (a tree 20% faster than the other way). */
static void gc_scan_payload(void* obj) {
    uint64_t word = gc_word_of(obj);
    if (word & ZELK_HDR_LEAF) return;
    size_t words = zelk_header_size(word) / 8;
    const uintptr_t* w = obj;
    const ClassDescriptor* d = gc_descriptor(word);
    size_t covered = d ? (size_t)d->bitmapBytes * 8 : 0;
    if (covered > words) covered = words;
    for (size_t i = words; i-- > covered;) gc_scan_word(w[i]);
    for (size_t i = covered; i-- > 0;)
        if ((d->bitmap[i / 8] & (1u << (i % 8))) && w[i]) gc_scan_ref(w[i]);
}

/* Scans up to budget objects of the calling worker's grey stack; whether
 * it is empty. */
static int gc_drain(int budget) {
    GcWorker* w = gc_worker();
    for (int n = 0; n < budget; n++) {
        if (!w->greyCount && !gc_ahead_flush(w)) break;
        gc_scan_payload(w->grey[--w->greyCount]);
    }
    return w->greyCount == 0 && !gc_ahead_flush(w);
}

/* ---- grey entries shared between workers ---- */

/* Each worker keeps its grey stack to itself and, while some worker is
 * idle, puts part of it on a shelf of its own whenever it finds the shelf
 * empty. Idle workers steal half a shelf at a time, the oldest entries
 * first: marking runs depth first, so in a shallow stack those lead to the
 * largest unmarked parts (the upper subtrees of a tree). An owner never
 * waits for thieves but on its own shelf's lock, and thieves spread over
 * the shelves. A worker goes idle only once its stack and shelf are
 * empty, and nothing but the owner fills a shelf: the marking is over
 * once every worker that joined is idle. */
#define GC_SHELF_CAP 128
#define GC_SHARE_SPIN 4000 /* pause loops an idle worker watches the shelves before it sleeps:
                            * waking a thread costs more than the gaps between fills */

typedef struct GcShelf {
    ZelkSpin lock;
    atomic_size_t count;
    void* entries[GC_SHELF_CAP];
} __attribute__((aligned(64))) GcShelf;

static GcShelf gc_shelves[GC_CREW_MAX];
static pthread_mutex_t gc_share_mx = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t gc_share_cv = PTHREAD_COND_INITIALIZER;
/* Read by every worker at every object it scans, written only when one
 * goes idle or comes back: a line of its own. */
static struct {
    atomic_int idle;     /* workers out of entries */
    atomic_int workers;  /* workers that joined the marking */
    atomic_bool over;    /* every worker was idle at once */
    atomic_int sleepers; /* idle workers asleep on gc_share_cv */
} __attribute__((aligned(64))) gc_share_watch;

/* Entries stolen in the current marking, for the trace. */
static size_t gc_share_handed(void) {
    size_t n = 0;
    for (int i = 0; i < GC_CREW_MAX; i++) n += gc_workers[i].stolen;
    return n;
}

/* Before a marking: the caller is its only worker so far. */
static void gc_share_reset(void) {
    for (int i = 0; i < GC_CREW_MAX; i++) {
        atomic_store(&gc_shelves[i].count, 0);
        gc_workers[i].stolen = 0;
    }
    atomic_store(&gc_share_watch.idle, 0);
    atomic_store(&gc_share_watch.workers, 1);
    atomic_store(&gc_share_watch.over, false);
}

/* A helper that joins the marking counts among the workers whose idleness
 * ends it (before it takes any root item). */
static void gc_share_join(void) { atomic_fetch_add(&gc_share_watch.workers, 1); }

/* Wakes the sleeping workers after a shelf was filled or the marking
 * ended (seen by a sleeper that counted itself before it looked). */
static void gc_share_wake(void) {
    if (!atomic_load(&gc_share_watch.sleepers)) return;
    pthread_mutex_lock(&gc_share_mx);
    pthread_cond_broadcast(&gc_share_cv);
    pthread_mutex_unlock(&gc_share_mx);
}

/* Half the worker's stack, at most a shelf, goes on its empty shelf: the
 * oldest entries of a shallow stack, the newest of a deep one (many roots
 * side by side), which costs no move. */
static void gc_shelf_fill(GcWorker* w, GcShelf* s) {
    size_t n = w->greyCount / 2;
    if (n > GC_SHELF_CAP) n = GC_SHELF_CAP;
    bool shallow = w->greyCount < 2 * GC_SHELF_CAP;
    void** from = shallow ? w->grey : w->grey + w->greyCount - n;
    zelk_spin_lock(&s->lock);
    memcpy(s->entries, from, n * sizeof *from);
    atomic_store(&s->count, n);
    zelk_spin_unlock(&s->lock);
    w->greyCount -= n;
    if (shallow) memmove(w->grey, w->grey + n, w->greyCount * sizeof *w->grey);
    gc_share_wake();
}

/* Moves the shelf's oldest entries (all, or half rounded up) onto the
 * worker's stack; how many. */
static size_t gc_shelf_take(GcWorker* w, GcShelf* s, bool all) {
    if (!atomic_load_explicit(&s->count, memory_order_relaxed)) return 0;
    zelk_spin_lock(&s->lock);
    size_t have = atomic_load_explicit(&s->count, memory_order_relaxed);
    size_t n = all ? have : (have + 1) / 2;
    if (n) {
        if (w->greyCount + n > w->greyCap)
            gc_grow_ptrs(&w->grey, &w->greyCap, w->greyCount + n, "grey_push: sem memoria");
        memcpy(w->grey + w->greyCount, s->entries, n * sizeof *s->entries);
        memmove(s->entries, s->entries + n, (have - n) * sizeof *s->entries);
        w->greyCount += n;
        atomic_store_explicit(&s->count, have - n, memory_order_relaxed);
    }
    zelk_spin_unlock(&s->lock);
    return n;
}

static bool gc_share_news(void) {
    if (atomic_load(&gc_share_watch.over)) return true;
    for (int i = 0; i < GC_CREW_MAX; i++)
        if (atomic_load(&gc_shelves[i].count)) return true;
    return false;
}

static void gc_share_sleep(void) {
    pthread_mutex_lock(&gc_share_mx);
    atomic_fetch_add(&gc_share_watch.sleepers, 1);
    while (!gc_share_news()) pthread_cond_wait(&gc_share_cv, &gc_share_mx);
    atomic_fetch_sub(&gc_share_watch.sleepers, 1);
    pthread_mutex_unlock(&gc_share_mx);
}

/* An idle worker steals from the other shelves; false once every worker
 * that joined is idle, which ends the marking. A worker counts as busy
 * again before it takes from a shelf, so entries in its hands are never
 * taken for the end. */
static bool gc_share_steal(GcWorker* w) {
    int self = (int)(w - gc_workers);
    bool idle = false;
    for (int spins = 0;; spins++) {
        for (int k = 1; k < GC_CREW_MAX; k++) {
            GcShelf* s = &gc_shelves[(self + k) % GC_CREW_MAX];
            if (!atomic_load_explicit(&s->count, memory_order_relaxed)) continue;
            if (idle) {
                atomic_fetch_sub(&gc_share_watch.idle, 1);
                idle = false;
            }
            size_t taken = gc_shelf_take(w, s, false);
            if (taken) {
                w->stolen += taken;
                return true;
            }
        }
        if (!idle) {
            idle = true;
            atomic_fetch_add(&gc_share_watch.idle, 1);
        }
        if (atomic_load(&gc_share_watch.over)) return false;
        if (atomic_load(&gc_share_watch.idle) == atomic_load(&gc_share_watch.workers)) {
            atomic_store(&gc_share_watch.over, true);
            gc_share_wake();
            return false;
        }
        if (spins < GC_SHARE_SPIN) __builtin_ia32_pause();
        else gc_share_sleep();
    }
}

/* Drains the worker's stack, filling its shelf while others are idle,
 * until every worker's stack and shelf are empty. */
static void gc_drain_shared(GcWorker* w) {
    GcShelf* own = &gc_shelves[w - gc_workers];
    do {
        do {
            while (w->greyCount || gc_ahead_flush(w)) {
                gc_scan_payload(w->grey[--w->greyCount]);
                if (w->greyCount >= 2 && atomic_load_explicit(&gc_share_watch.idle, memory_order_relaxed) &&
                    !atomic_load_explicit(&own->count, memory_order_relaxed))
                    gc_shelf_fill(w, own);
            }
        } while (gc_shelf_take(w, own, true));
    } while (gc_share_steal(w));
}

/* ---- roots ---- */

/* A root is an object's address or the address of a slot that may hold one. */
ZELK_NO_SANITIZE static uintptr_t gc_root_word(void* root) {
    if (!root) return 0;
    if (gc_is_object(root)) return (uintptr_t)root;
    return *(const uintptr_t*)root;
}

static void gc_mark_root(void* root) {
    uintptr_t v = gc_root_word(root);
    if (v) gc_scan_word(v);
}

static bool gc_stack_scan_enabled(void) {
    if (gc_env_conservative < 0) {
        const char* v = getenv("ZELK_GC_CONSERVATIVE");
        gc_env_conservative = !v || v[0] != '0';
    }
    return gc_env_conservative;
}

/* The collecting thread's stack from the collection entry up: every
 * caller's frame and the registers the entry spilled, but none of the
 * collector's own (dead) frames, whose slots may still hold addresses it
 * walked. */
static uintptr_t gc_own_stack_low;

static __attribute__((noinline)) void gc_note_stack_low(void) {
    gc_own_stack_low = (uintptr_t)__builtin_frame_address(0);
}

/* Those dead frames keep their words after the collection: a frame called
 * later that leaves a slot unwritten until the next collection would show
 * an address the program dropped and keep its object, and all it reaches,
 * alive. The collector's frames take about 4 KiB; after each collection
 * twice that much below the caller is cleared, never below the part of
 * the running stack that is mapped and free to use. */
#define GC_SCRUB_BYTES 8192
#define GC_SCRUB_ROOM 2048

static uintptr_t gc_scrub_floor(void) {
    uintptr_t low = stack_running_low();
    if (!low) low = zelk_own_stack_low();
    return low ? low + GC_SCRUB_ROOM : 0;
}

static __attribute__((noinline)) void gc_scrub_stack(void) {
    uintptr_t here = (uintptr_t)__builtin_frame_address(0) - 256;
    uintptr_t floor = gc_scrub_floor();
    size_t n = GC_SCRUB_BYTES;
    if (floor && here < floor + n) n = here > floor ? here - floor : 0;
    if (n == 0) return;
    char words[n];
    memset(words, 0, n);
    __asm__ volatile("" ::"r"(words) : "memory");
}

static size_t gc_root_total(void) {
    size_t n = gc_perm_count;
    for (ZelkThread* t = zelk_thread_list(); t; t = t->next) n += t->rootCount;
    return n;
}

/* Cards whose span held a young reference in this minor: they stay dirty
 * for the next one, since those objects may survive young. */
static void gc_keep_card(GcWorker* w, size_t card) {
    if (w->keepCount == w->keepCap)
        w->keepCards = gc_grow_table(w->keepCards, &w->keepCap, w->keepCount + 1, sizeof *w->keepCards, "gc_cards");
    w->keepCards[w->keepCount++] = card;
}

/* A minor reads a fresh or whole-scanned block whole, a buffer only on its
 * dirty cards; a span that leads to young objects keeps its card dirty. */
ZELK_NO_SANITIZE static void gc_scan_block_minor(GcWorker* w, GcBlock* b) {
    uintptr_t end = b->addr + b->size;
    bool whole = !b->cards || b->fresh;
    for (uintptr_t lo = b->addr; lo < end;) {
        uintptr_t next = ((lo >> GC_CARD_SHIFT) + 1) << GC_CARD_SHIFT;
        uintptr_t hi = next < end ? next : end;
        size_t card = gc_card_of(lo);
        if (whole || gc_card_dirty(card)) {
            w->wordsRead += (hi - lo) / 8;
            if (gc_scan_range_young(lo, hi) && b->cards) gc_keep_card(w, card);
        }
        lo = hi;
    }
    b->fresh = 0;
}

/* Marks from words from..to of an object with descriptor d (null: none),
 * in a minor; whether any led to a young object. */
static bool gc_scan_words_young(const uintptr_t* w, const ClassDescriptor* d, size_t from, size_t to) {
    if (!d) return gc_scan_range_young((uintptr_t)&w[from], (uintptr_t)&w[to]);
    bool found = false;
    for (size_t i = from; i < to; i++) {
        void* obj = gc_word_may_refer(d, i) && w[i] > 0xFFFF ? heap_object_of(w[i]) : NULL;
        if (obj) found |= gc_young_reach(obj);
    }
    return found;
}

/* A minor reads an object remembered by its cards on its dirty cards only;
 * a card whose words led to young objects stays dirty. */
static void gc_scan_object_cards(GcWorker* w, void* obj) {
    uint64_t word = gc_word_of(obj);
    const ClassDescriptor* d = gc_descriptor(word);
    uintptr_t low = (uintptr_t)obj, end = low + zelk_header_size(word);
    size_t first = gc_card_of(low), n = gc_cards_in(low, end), from, to;
    for (size_t i = 0; (i = gc_next_dirty(first, i, n)) < n; i++) {
        bool found = false;
        for (size_t k = 0; gc_card_words(low, end, i, k, &from, &to); k++) {
            w->remWordsRead += to - from;
            found |= gc_scan_words_young(obj, d, from, to);
        }
        if (found) gc_keep_card(w, (first + i) & (GC_CARD_COUNT - 1));
    }
}

/* After a minor's sweep, for a large object it promoted: the cards whose
 * words point at young survivors are kept dirty; whether there was one. */
static bool gc_keep_young_cards(GcWorker* w, void* obj) {
    uintptr_t low = (uintptr_t)obj, end = gc_payload_end(obj);
    size_t first = gc_card_of(low), n = gc_cards_in(low, end), from, to;
    bool kept = false;
    for (size_t i = 0; i < n; i++) {
        bool found = false;
        for (size_t k = 0; !found && gc_card_words(low, end, i, k, &from, &to); k++)
            found = gc_words_reference_young(obj, from, to);
        if (found) gc_keep_card(w, (first + i) & (GC_CARD_COUNT - 1));
        kept |= found;
    }
    return kept;
}

/* Words of remembered objects this minor read, for the trace. */
static size_t gc_rem_words_read(void) {
    size_t n = 0;
    for (int i = 0; i < GC_CREW_MAX; i++) n += gc_workers[i].remWordsRead;
    return n;
}

/* Words of scanned blocks this minor read, for the trace. */
static size_t gc_block_words_read(void) {
    size_t n = 0;
    for (int i = 0; i < GC_CREW_MAX; i++) n += gc_workers[i].wordsRead;
    return n;
}

/* After a minor: cards start clean but for those whose spans led to young
 * objects. The cards of whole-scanned blocks never matter. While no card
 * is dirty (gc_cards_dirty clear) every card is clean already: a minor
 * that follows each few allocations does not clear them all each time. */
static void gc_blocks_settle_cards(void) {
    bool kept = false;
    if (atomic_load_explicit(&gc_cards_dirty, memory_order_relaxed)) gc_cards_wipe();
    for (int k = 0; k < GC_CREW_MAX; k++) {
        GcWorker* w = &gc_workers[k];
        for (size_t i = 0; i < w->keepCount; i++) atomic_store_explicit(&gc_cards[w->keepCards[i]], 1, memory_order_relaxed);
        kept |= w->keepCount != 0;
        w->keepCount = 0;
    }
    atomic_store_explicit(&gc_cards_dirty, kept, memory_order_relaxed);
}

static void gc_mark_task(TaskRecord* t) {
    if (t) gc_scan_word((uintptr_t)t);
}

/* ---- parked contexts a minor passes over ----
 *
 * A minor reads of a parked context its root words, its task and running
 * chain, and its machine stack from where it parked (gc_mark_thread). When
 * none of them leads to a young object, it leaves the context quiet
 * (gc_context_settle), and later minors pass a quiet context over; a minor
 * that scans one anyway settles it anew. Each word led then to an old
 * object, to no object, or to a free or unmanaged block:
 * - an old object stays old and in place until a sweep, which scans every
 *   context and so keeps it, or until it is freed explicitly, which only a
 *   word nothing follows again outlives (a frame's slot keeps naming an
 *   async call's argument block, freed when its task ended);
 * - a free block, or an address the heap grows over, may be given to a new
 *   young object, which such a dead word then leads to but does not hold;
 * - an unmanaged block turns young in place when it is registered again,
 *   and the word may hold it.
 * So a quiet context is passed over soundly until one of these events,
 * which end its quiet (gc_context_dirty) before the change, with no park
 * between the two (a minor in between would find nothing and leave it
 * quiet again):
 * - it runs again: every way out of a park passes zelk_park_end
 *   (gc_lock_parked's too), after every scan made while it was parked;
 * - an object turns young without a store (zelk_gc_register): the next
 *   minor scans every context (gc_contexts_dirty).
 * An idle task stack is never left quiet: it holds nothing to pass over,
 * and is given its next task while parked (zelk_fiber_start).
 * No one else writes a word of a parked context: a waker only makes it
 * ready; channel words, task results, a task's end, region joins, lock
 * lending and actor replies pass through collected objects, scanned blocks
 * and runtime records under the barrier, and a woken waiter takes them
 * itself; tasks and parallel parts get their captures by value, and async
 * calls take no ref or out parameters; a task's exception ends the program
 * instead of reaching its waiter; a parked wait's own function writes only
 * numbers and C-heap addresses into its caller's frame; the debugger
 * writes numbers, chars and bools only. */
static ZelkThread* gc_mark_self; /* the collecting thread */
static bool gc_mark_stacks; /* ZELK_GC_CONSERVATIVE, read before the workers start */
static atomic_bool gc_contexts_loud; /* the next minor scans every context */
static size_t gc_contexts_passed;    /* contexts the last minor passed over */
static int64_t gc_contexts_passed_total;

static void gc_context_dirty(ZelkThread* t) { atomic_store(&t->gcQuiet, false); }

static void gc_contexts_dirty(void) { atomic_store(&gc_contexts_loud, true); }

/* In a minor, with the world stopped: whether t may be passed over. The
 * collecting thread's own context runs, and is always scanned. */
static bool gc_context_passable(const ZelkThread* t, const ZelkThread* self) {
    return t != self && atomic_load(&t->parked) && atomic_load(&t->gcQuiet);
}

/* The words a collection reads of context t other than the collecting one:
 * its root stack entries and task record, and its machine stack from where
 * it parked up to its base (up to the lowest root-stack slot without the
 * stack scan). */
static void gc_context_range(const ZelkThread* t, uintptr_t* low, uintptr_t* high) {
    *low = t == gc_mark_self ? gc_own_stack_low : t->parkedSp;
    *high = t->stackBase;
    for (size_t i = 0; !gc_mark_stacks && i < t->rootCount; i++) {
        uintptr_t r = (uintptr_t)t->roots[i];
        if (r >= *low && r < *high) *high = r;
    }
}

/* A minor scanned parked context t: minors pass it over from now on when
 * the scan found no young object and t is no idle task stack nor one that
 * runs its second stack, and scan it again otherwise. Without room for the
 * verifier's copy of its words (gc_verify_note_quiet), it is not left
 * quiet. */
static void gc_context_settle(ZelkThread* t, bool foundYoung) {
    bool idle = t->fiber && !t->task;
    bool quiet = !foundYoung && !idle && !t->outerLow && (!gc_verify_enabled() || gc_verify_note_quiet(t));
    atomic_store(&t->gcQuiet, quiet);
}

/* A word of a context in a minor: marked as gc_scan_word marks it, the
 * worker noting whether it led to a young object. */
static void gc_context_word(uintptr_t w) {
    if (w <= 0xFFFF) return;
    void* obj = heap_object_of(w);
    if (obj && gc_young_reach(obj)) gc_worker()->contextYoung = true;
}

static void gc_context_task(TaskRecord* t) { gc_context_word((uintptr_t)t); }

/* The roots of a collection, divided into items the workers take in turn. */
typedef enum GcItemKind {
    GC_ITEM_THREAD,
    GC_ITEM_SHARED,
    GC_ITEM_BLOCKS,
    GC_ITEM_BLOCK_PART, /* the addresses from..to of a large block */
    GC_ITEM_REMEMBERED
} GcItemKind;

/* A full marking reads a scanned block larger than this in parts of this
 * size, each an item of its own, and a worker drains its grey stack to
 * GC_ITEM_GREY_KEEP entries after each item: the workers share a large
 * block, and none holds a stack of everything one block leads to. */
#define GC_BLOCK_PART_BYTES ((size_t)64 << 10)
#define GC_ITEM_GREY_KEEP 8192

static bool gc_block_in_parts(const GcBlock* b, bool minor) { return !minor && b->size > GC_BLOCK_PART_BYTES; }

typedef struct GcItem {
    GcItemKind kind;
    ZelkThread* thread;
    size_t from, to;
} GcItem;

static GcItem* gc_items;
static size_t gc_item_count, gc_item_cap;
static atomic_size_t gc_item_next;
static bool gc_mark_minor_roots;

static void gc_item_add(GcItemKind kind, ZelkThread* thread, size_t from, size_t to) {
    gc_items = gc_grow_table(gc_items, &gc_item_cap, gc_item_count + 1, sizeof *gc_items, "gc_mark: sem memoria");
    gc_items[gc_item_count++] = (GcItem){kind, thread, from, to};
}

/* Words of a part [low, high) of a context's machine stack, whole or for
 * young objects. */
static void gc_mark_stack_part(GcWorker* w, bool minor, uintptr_t low, uintptr_t high) {
    if (high <= low) return;
    if (!minor) gc_scan_range(low, high);
    else if (gc_scan_range_young(low, high)) w->contextYoung = true;
}

/* A thread's root stack, running task and machine stack: the collecting
 * thread's from the collection entry up, another's from where it parked.
 * Without the stack scan (ZELK_GC_CONSERVATIVE=0) the slot tables describe
 * the frames of generated code from the lowest slot on the root stack up;
 * below it lie the frames no table describes (the runtime's own, holding
 * the arguments of the call in progress, and those of generated functions
 * that registered no slot), and that part is scanned. */
static void gc_mark_thread(GcWorker* w, ZelkThread* t) {
    bool minor = gc_mark_minor_roots;
    void (*mark)(uintptr_t) = minor ? gc_context_word : gc_scan_word;
    uintptr_t low, high;
    gc_context_range(t, &low, &high);
    if (gc_verify_quiet_context(t, low, high)) return; /* the verifier's trace alone, never a minor */
    w->contextYoung = false;
    for (size_t i = 0; i < t->rootCount; i++) {
        uintptr_t v = gc_root_word(t->roots[i]);
        if (v) mark(v);
    }
    mark((uintptr_t)t->task);
    zelk_running_each(t, minor ? gc_context_task : gc_mark_task);
    gc_mark_stack_part(w, minor, low, high);
    gc_mark_stack_part(w, minor, t->outerLow, t->outerBase); /* the frames above a move to the second stack, read whole */
    if (minor && t != gc_mark_self) gc_context_settle(t, w->contextYoung);
}

static void gc_mark_item(GcWorker* w, const GcItem* item) {
    switch (item->kind) {
    case GC_ITEM_THREAD:
        gc_mark_thread(w, item->thread);
        return;
    case GC_ITEM_SHARED:
        for (size_t i = 0; i < gc_perm_count; i++) gc_mark_root(gc_roots_perm[i]);
        zelk_queue_each(gc_mark_task);
        return;
    case GC_ITEM_BLOCKS:
        for (size_t i = item->from; i < item->to; i++) {
            GcBlock* b = &gc_blocks[i];
            if (gc_mark_minor_roots) gc_scan_block_minor(w, b);
            else if (!gc_block_in_parts(b, false)) gc_scan_range(b->addr, b->addr + b->size);
        }
        return;
    case GC_ITEM_BLOCK_PART:
        gc_scan_range(item->from, item->to);
        return;
    case GC_ITEM_REMEMBERED:
        for (size_t i = item->from; i < item->to; i++) {
            void* obj = gc_remembered[i];
            if (!gc_is_object(obj)) continue;
            uint64_t word = gc_word_of(obj);
            if (!(word & ZELK_HDR_OLD)) continue;
            if (word & GC_HDR_REM_CARDS) {
                gc_scan_object_cards(w, obj);
            } else {
                w->remWordsRead += zelk_header_size(word) / 8;
                gc_scan_payload(obj);
            }
        }
        return;
    }
}

/* Each worker takes items until none is left, then marks from what they
 * led to. */
static void gc_mark_job(GcWorker* w) {
    if (w != &gc_workers[0]) gc_share_join();
    for (;;) {
        size_t i = atomic_fetch_add_explicit(&gc_item_next, 1, memory_order_relaxed);
        if (i >= gc_item_count) break;
        gc_mark_item(w, &gc_items[i]);
        while (w->greyCount > GC_ITEM_GREY_KEEP && !gc_drain(GC_DRAIN_ALONE)) {}
    }
    if (gc_parallel) gc_drain_shared(w);
    else
        while (!gc_drain(GC_DRAIN_ALONE)) {}
}

/* The roots of a collection as items (in a minor with the cards and the
 * first `remembered` remembered objects). */
static void gc_items_build(ZelkThread* self, bool minor, size_t remembered) {
    gc_item_count = 0;
    bool passing = minor && !atomic_exchange(&gc_contexts_loud, false);
    size_t passed = 0;
    for (ZelkThread* t = zelk_thread_list(); t; t = t->next) {
        if (passing && gc_context_passable(t, self)) passed++;
        else gc_item_add(GC_ITEM_THREAD, t, 0, 0);
    }
    if (minor) {
        gc_contexts_passed = passed;
        gc_contexts_passed_total += (int64_t)passed;
    }
    gc_item_add(GC_ITEM_SHARED, NULL, 0, 0);
    for (size_t i = 0; i < gc_block_count; i += GC_ITEM_SPAN)
        gc_item_add(GC_ITEM_BLOCKS, NULL, i, i + GC_ITEM_SPAN < gc_block_count ? i + GC_ITEM_SPAN : gc_block_count);
    for (size_t i = 0; !minor && i < gc_block_count; i++) {
        const GcBlock* b = &gc_blocks[i];
        if (!gc_block_in_parts(b, minor)) continue;
        uintptr_t end = b->addr + b->size;
        for (uintptr_t at = b->addr; at < end;) { /* inner bounds on words, so that no word straddles two parts */
            uintptr_t next = (at + GC_BLOCK_PART_BYTES) & ~(uintptr_t)7;
            if (next >= end) next = end;
            gc_item_add(GC_ITEM_BLOCK_PART, NULL, at, next);
            at = next;
        }
    }
    for (size_t i = 0; i < remembered; i += GC_ITEM_SPAN)
        gc_item_add(GC_ITEM_REMEMBERED, NULL, i, i + GC_ITEM_SPAN < remembered ? i + GC_ITEM_SPAN : remembered);
    gc_mark_self = self;
    gc_mark_minor_roots = minor;
    gc_mark_stacks = gc_stack_scan_enabled();
}

/* Every root word of a full collection through gc_scan_word, on the calling
 * thread alone (the heap verifier's trace). */
static void gc_mark_roots(ZelkThread* self) {
    gc_items_build(self, false, 0);
    for (size_t i = 0; i < gc_item_count; i++) gc_mark_item(&gc_workers[0], &gc_items[i]);
}

/* Marks everything the roots reach (in a minor: the young objects that the
 * roots, the cards and the first `remembered` remembered objects reach). */
static void gc_mark_all(ZelkThread* self, bool minor, size_t remembered) {
    gc_items_build(self, minor, remembered);
    atomic_store_explicit(&gc_item_next, 0, memory_order_relaxed);
    for (int i = 0; i < GC_CREW_MAX; i++) {
        gc_workers[i].greyCount = 0; /* entries an incremental push left: their marks are gone */
        memset(gc_workers[i].ahead, 0, sizeof gc_workers[i].ahead);
        gc_workers[i].wordsRead = gc_workers[i].remWordsRead = 0;
    }
    gc_share_reset();
    gc_crew_run(gc_mark_job, gc_crew_size(gc_objects_listed(minor)));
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
    gc_ahead_flush(gc_worker());
    gc_release();
}
