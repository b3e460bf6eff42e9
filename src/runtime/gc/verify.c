/* Heap verification (ZELK_GC_VERIFY set): every collection checks the heap
 * against a full trace of its own, from the same roots, with a mark bit of
 * its own. Before a minor frees anything, every young object the full trace
 * reaches must carry the minor's mark (else a store escaped the barrier or a
 * root escaped the scan); after every collection, no precise reference of a
 * reachable object may point at a free block. A fault writes one line per
 * finding (the first few) and aborts the program. */
#include "gc.h"

#define GC_HDR_VERIFY (1ull << 35)
#define GC_VERIFY_REPORTS 5

static int gc_env_verify = -1;
static bool gc_verifying; /* gc_scan_word feeds the verifier's trace */
static void** verify_grey; /* the objects the trace reached */
static size_t verify_count, verify_cap;
static size_t verify_faults;
static const void* verify_from; /* the object whose payload is being read, null for roots */
static bool verify_minor;        /* reached young objects must carry the minor's mark */
static bool verify_marks_checked; /* the collection running is a minor whose marks were checked */
static bool verify_stale;         /* the word traced is a passed-over context's, unchanged since it became quiet */

static bool gc_verify_enabled(void) {
    if (gc_env_verify < 0) gc_env_verify = zelk_env_is_set("ZELK_GC_VERIFY");
    return gc_env_verify;
}

/* What a collection frees is filled with this byte: strings read from it
 * print as garbage and references into it as non-canonical addresses. */
#define GC_VERIFY_FILL 0xA5

static void gc_verify_fill(void* payload, uint64_t bytes) { memset(payload, GC_VERIFY_FILL, bytes); }

static void gc_verify_fault(const char* what, const void* obj) {
    if (verify_faults++ < GC_VERIFY_REPORTS)
        fprintf(stderr, "zelk: ZELK_GC_VERIFY: %s %p (de %p)\n", what, obj, verify_from);
}

/* The verifier's word test: any block in use is traced; a precise word that
 * leads into a free block is a dangling reference. */
static void gc_verify_word(uintptr_t w, bool precise) {
    if (w <= 0xFFFF) return;
    atomic_uchar* state;
    char* block = heap_locate(w, &state);
    if (!block) return;
    int s = atomic_load_explicit(state, memory_order_relaxed);
    if (s == GC_BLOCK_FREE && precise) gc_verify_fault("referencia precisa a bloco livre", (void*)w);
    if (s != GC_BLOCK_OBJECT) return;
    ObjectHeader* h = (ObjectHeader*)block;
    if (h->word & GC_HDR_VERIFY) return;
    if (verify_stale && !(h->word & ZELK_HDR_OLD)) return; /* a dead word: see gc_verify_note_quiet */
    if (verify_minor && !(h->word & (ZELK_HDR_OLD | ZELK_HDR_MARK)))
        gc_verify_fault("objeto jovem alcancavel sem marca da coleta menor", block + sizeof(ObjectHeader));
    h->word |= GC_HDR_VERIFY;
    gc_grow_ptrs(&verify_grey, &verify_cap, verify_count + 1, "gc verify: sem memoria");
    verify_grey[verify_count++] = block + sizeof(ObjectHeader);
}

/* What the copy of a quiet context keeps of word w: w, unless it leads to a
 * block out of the collector's hands, which it holds: that block turns
 * young under it when it is registered again. Such a word is kept changed,
 * and read as any other. */
static uintptr_t gc_verify_quiet_copy(uintptr_t w) {
    atomic_uchar* state;
    if (w > 0xFFFF && heap_locate(w, &state) &&
        atomic_load_explicit(state, memory_order_relaxed) == GC_BLOCK_UNMANAGED)
        return ~w;
    return w;
}

/* A context minors pass over from now on (gc_context_settle): the words a
 * minor reads of it are copied, its root words first, then its stack
 * words. A word that leads to a young object later and is as it was then
 * is dead: it led to nothing young then, so its block was free, or was
 * freed explicitly since, and was given to a new object (see the rules
 * above gc_context_dirty). One that changed while the context was quiet is
 * a missed dirty mark. Whether there was room for the copy. */
ZELK_NO_SANITIZE static bool gc_verify_note_quiet(ZelkThread* t) {
    uintptr_t low, high;
    gc_context_range(t, &low, &high);
    low = (low + 7) & ~(uintptr_t)7;
    size_t roots = t->rootCount, words = high > low ? (high - low) / 8 : 0;
    if (roots + words > t->gcQuietCap) {
        uintptr_t* copy = realloc(t->gcQuietCopy, (roots + words) * sizeof *copy);
        if (!copy) return false;
        t->gcQuietCopy = copy;
        t->gcQuietCap = roots + words;
    }
    for (size_t i = 0; i < roots; i++) t->gcQuietCopy[i] = gc_verify_quiet_copy(gc_root_word(t->roots[i]));
    for (size_t i = 0; i < words; i++) t->gcQuietCopy[roots + i] = gc_verify_quiet_copy(((const uintptr_t*)low)[i]);
    t->gcQuietRoots = roots;
    t->gcQuietLow = low;
    t->gcQuietWords = words;
    return true;
}

/* Word number `at` of a passed-over context's copy, read again as w. */
static void gc_verify_quiet_word(const ZelkThread* t, size_t at, size_t end, uintptr_t w) {
    verify_stale = at < end && t->gcQuietCopy[at] == w;
    gc_scan_word(w);
    verify_stale = false;
}

/* In a minor's check, the words of a context the minor passed over: a word
 * as it was copied is dead where it leads to a young object, a changed one
 * is read as any other. Its tasks are read as any context's: a task record
 * is never freed while a context names it. Whether it read them. */
ZELK_NO_SANITIZE static bool gc_verify_quiet_context(ZelkThread* t, uintptr_t low, uintptr_t high) {
    if (!gc_verifying || !verify_minor || !gc_context_passable(t, gc_mark_self)) return false;
    for (size_t i = 0; i < t->rootCount; i++) gc_verify_quiet_word(t, i, t->gcQuietRoots, gc_root_word(t->roots[i]));
    gc_mark_task(t->task);
    zelk_running_each(t, gc_mark_task);
    low = (low + 7) & ~(uintptr_t)7;
    size_t end = t->gcQuietRoots + t->gcQuietWords;
    for (uintptr_t p = low; p + 8 <= high; p += 8) {
        size_t at = p >= t->gcQuietLow ? t->gcQuietRoots + (p - t->gcQuietLow) / 8 : end;
        gc_verify_quiet_word(t, at, end, *(const uintptr_t*)p);
    }
    return true;
}

/* The full trace: roots as a sweep reads them, then every reached payload.
 * The objects reached stay listed in verify_grey, in the order reached. */
static void gc_verify_trace(ZelkThread* self) {
    bool minor = gc_marking_minor;
    gc_marking_minor = false;
    gc_verifying = true;
    verify_from = NULL;
    verify_count = 0;
    gc_mark_roots(self);
    for (size_t next = 0; next < verify_count; next++) {
        void* obj = verify_grey[next];
        verify_from = obj;
        gc_scan_payload(obj);
    }
    verify_from = NULL;
    gc_verifying = false;
    gc_marking_minor = minor;
}

static void gc_verify_finish(const char* when) {
    for (size_t i = 0; i < verify_count; i++) zelk_header(verify_grey[i])->word &= ~GC_HDR_VERIFY;
    if (!verify_faults) return;
    fprintf(stderr, "zelk: ZELK_GC_VERIFY: %zu falha(s) %s\n", verify_faults, when);
    abort();
}

/* A minor's marks are complete: before anything is freed. */
static void gc_verify_minor_marks(ZelkThread* self) {
    if (!gc_verify_enabled()) return;
    verify_minor = true;
    gc_verify_trace(self);
    verify_minor = false;
    verify_marks_checked = true;
    gc_verify_finish("antes da coleta menor liberar");
}

/* After any collection has freed its garbage. A minor whose marks were
 * checked needs no second trace: it freed only objects that trace did not
 * reach, and a reference into a block freed otherwise is found by the next
 * collection's check. A sweep that follows a minor is checked here. */
static void gc_verify_heap(ZelkThread* self) {
    if (!gc_verify_enabled()) return;
    bool checked = verify_marks_checked;
    verify_marks_checked = false;
    if (checked) return;
    gc_verify_trace(self);
    gc_verify_finish("depois da coleta");
}

static void gc_verify_note_sweep(void) { verify_marks_checked = false; }
