/* Exception handler records of the runtime: a per-thread chain of records
 * that zelk_throw unwinds to. The register save and restore of
 * zelk_exc_begin / zelk_exc_restore live in exc_x86_64.c. */
#include "../runtime.h"

#if defined(ZELK_ASAN)
#include <sanitizer/asan_interface.h>
#endif

/* Words of a HandlerRecord; exc_x86_64.c uses words 5-33 for the
 * callee-saved registers of the resume point. */
enum {
    EXC_RESUME = 0,
    EXC_SP = 1,
    EXC_FP = 2,
    EXC_PREV = 3,
    EXC_VALUE = 4,
    EXC_ROOTS = 34, /* the thread's root count when the record was pushed */
    EXC_TAG = 35,   /* the thrown value's tag (zelk_exc_catches) */
};

ZELK_API HandlerRecord* zelk_exc_new(void) {
    /* Scanned by the collector: the thrown value lives in word 4 until caught. */
    HandlerRecord* rec = zelk_scanned_calloc(sizeof(HandlerRecord));
    if (!rec) zelk_die("zelk: out of memory em zelk_exc_new\n");
    return rec;
}

ZELK_API void zelk_exc_free(HandlerRecord* rec) {
    if (!rec) return;
    ZelkThread* t = zelk_thread();
    if (t->excHead == rec) t->excHead = (HandlerRecord*)rec->w[EXC_PREV];
    zelk_scanned_free(rec);
}

ZELK_API void zelk_exc_push(HandlerRecord* rec) {
    if (!rec) return;
    ZelkThread* t = zelk_thread();
    rec->w[EXC_PREV] = (uint64_t)(uintptr_t)t->excHead;
    rec->w[EXC_ROOTS] = t->rootCount;
    t->excHead = rec;
}

ZELK_API void zelk_exc_end(HandlerRecord* rec) {
    ZelkThread* t = zelk_thread();
    if (rec && t->excHead == rec) t->excHead = (HandlerRecord*)rec->w[EXC_PREV];
}

ZELK_API void* zelk_exc_payload(HandlerRecord* rec) {
    return rec ? (void*)(uintptr_t)rec->w[EXC_VALUE] : NULL;
}

ZELK_API uint64_t zelk_exc_tag(HandlerRecord* rec) {
    return rec ? rec->w[EXC_TAG] : 0;
}

ZELK_API int64_t zelk_exc_catches(uint64_t value, uint64_t tag, const ExcCatchTable* table) {
    uint64_t key = tag;
    if (tag & 1) key = value ? *(const uint64_t*)(uintptr_t)value : tag - 1;
    for (int64_t i = 0; i < table->count; ++i)
        if (table->keys[i] == key) return 1;
    return 0;
}

ZELK_API void zelk_throw(void* value, uint64_t tag) {
    ZelkThread* t = zelk_thread();
    HandlerRecord* rec = t->excHead;
    /* Reported as the x64 path reports it: a panic. */
    if (!rec) zelk_panic("throw sem 'catch' ativo");
    rec->w[EXC_VALUE] = (uint64_t)(uintptr_t)value;
    rec->w[EXC_TAG] = tag;
    t->excHead = (HandlerRecord*)rec->w[EXC_PREV];
    /* Roots registered by the frames the throw abandons die with them. */
    if (t->rootCount > rec->w[EXC_ROOTS]) t->rootCount = rec->w[EXC_ROOTS];
    coop_throw_escape((uintptr_t)rec->w[EXC_SP]);
    stack_unwound((uintptr_t)rec->w[EXC_SP]);
#if defined(ZELK_ASAN)
    __asan_handle_no_return();
#endif
    zelk_exc_restore(rec);
}
