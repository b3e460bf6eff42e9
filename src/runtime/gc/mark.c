/* Marking: the grey list, the conservative word test, payload scanning by
 * class descriptor, and the roots of a collection (root stacks, permanent
 * roots, machine stacks, scanned C-heap blocks). */
#include "gc.h"

static void gc_grey_push(void* obj) {
    if (!obj) return;
    ObjectHeader* h = zelk_header(obj);
    if (h->word & ZELK_HDR_MARK) return;
    h->word |= ZELK_HDR_MARK;
    gc_grow_ptrs(&grey_list, &grey_cap, grey_count + 1, "grey_push: sem memoria");
    grey_list[grey_count++] = obj;
}

/* Whether w is an object this marking traces: a young one, or in a full
 * collection any registered one. A minor collection leaves old objects
 * alone: those that point at young objects are remembered. */
static bool gc_markable(uintptr_t w) {
    if (w <= 0xFFFF || (w & 7) || w < gc_addr_lo || w > gc_addr_hi) return false;
    if (gc_addrmap_find(&gc_young_map, w)) return true;
    return !gc_marking_minor && gc_addrmap_find(&gc_old_map, w);
}

/* A word that may be a reference: aligned, in the address range, in a map,
 * and an object header in front of it. Zero-sized objects count too: the
 * map, not the size, says what is an object. */
static void gc_scan_word(uintptr_t w) {
    if (!gc_markable(w)) return;
    uint64_t word = zelk_header((void*)w)->word;
    if ((word & ZELK_HDR_OBJECT) && !(word & ZELK_HDR_MARK)) gc_grey_push((void*)w);
}

ZELK_NO_SANITIZE static void gc_scan_range(uintptr_t low, uintptr_t high) {
    low = (low + 7) & ~(uintptr_t)7;
    for (uintptr_t p = low; p + 8 <= high; p += 8) gc_scan_word(*(const uintptr_t*)p);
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
    for (size_t i = 0; i < covered; i++) {
        if (!(d->bitmap[i / 8] & (1u << (i % 8))) || !w[i]) continue;
        if (gc_markable(w[i])) gc_grey_push((void*)w[i]);
    }
    for (size_t i = covered; i < words; i++) gc_scan_word(w[i]);
}

static int gc_drain(int budget) {
    for (int n = 0; grey_count && n < budget; n++) gc_scan_payload(grey_list[--grey_count]);
    return grey_count == 0;
}

/* A root is an object's address or the address of a slot that may hold one. */
ZELK_NO_SANITIZE static void gc_mark_root(void* root) {
    if (!root) return;
    if (gc_is_registered((uintptr_t)root)) {
        if (gc_markable((uintptr_t)root)) gc_grey_push(root);
        return;
    }
    uintptr_t v = *(const uintptr_t*)root;
    if (v && gc_markable(v)) gc_grey_push((void*)v);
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

static void gc_mark_roots(ZelkThread* self) {
    for (ZelkThread* t = zelk_thread_list(); t; t = t->next)
        for (size_t i = 0; i < t->rootCount; i++) gc_mark_root(t->roots[i]);
    for (size_t i = 0; i < gc_perm_count; i++) gc_mark_root(gc_roots_perm[i]);
    if (gc_stack_scan_enabled()) {
        gc_scan_own_stack(self);
        for (ZelkThread* t = zelk_thread_list(); t; t = t->next)
            if (t != self && t->stackBase > t->parkedSp) gc_scan_range(t->parkedSp, t->stackBase);
    }
    for (size_t i = 0; i < gc_block_count; i++)
        gc_scan_range(gc_blocks[i].addr, gc_blocks[i].addr + gc_blocks[i].size);
}

ZELK_API int32_t zelk_gc_step(int32_t budget) {
    gc_acquire();
    int done = gc_drain(budget > 0 ? budget : 64);
    gc_release();
    return done;
}

ZELK_API void zelk_gc_push_stack(void* low, void* high) {
    ZelkThread* self = zelk_thread();
    uintptr_t end = (uintptr_t)high;
    if (self->stackBase && self->stackBase < end) end = self->stackBase;
    gc_acquire();
    gc_scan_range((uintptr_t)low, end);
    gc_release();
}
