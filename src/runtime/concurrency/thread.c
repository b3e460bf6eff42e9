/* Per-thread runtime records: created at a thread's first runtime call that
 * needs one, linked into the list the collector reads (under gc_lock), and
 * unlinked by a thread-exit destructor. Also parking: a thread that blocks
 * in a runtime wait publishes its stack so collections may run meanwhile. */
#include "../runtime.h"

static pthread_key_t zelk_thread_key;
static pthread_once_t zelk_thread_once = PTHREAD_ONCE_INIT;
/* Generated code reads it to push and pop its frames' collector slots in
 * line (the root stack's offsets are checked in runtime.h). */
_Thread_local ZelkThread* zelk_thread_self;
static ZelkThread* zelk_threads; /* guarded by gc_lock */

static void zelk_thread_detach(void* record) {
    ZelkThread* t = record;
    gc_acquire();
    gc_thread_leave_locked(t);
    if (t->prev) t->prev->next = t->next;
    else zelk_threads = t->next;
    if (t->next) t->next->prev = t->prev;
    gc_release();
    if (t->tlsBlock) zelk_scanned_free(t->tlsBlock);
    zelk_crash_altstack_teardown(t);
    free(t->roots);
    if (zelk_thread_self == t) zelk_thread_self = NULL;
    free(t);
}

static void zelk_thread_key_init(void) {
    if (pthread_key_create(&zelk_thread_key, zelk_thread_detach) != 0)
        zelk_die("zelk: falha ao criar a chave de thread\n");
}

static uintptr_t zelk_thread_stack_low(void) {
    ZelkThread* t = zelk_thread_self;
    return t ? t->stackLimit : 0;
}

static __attribute__((noinline)) ZelkThread* zelk_thread_attach(void) {
    pthread_once(&zelk_thread_once, zelk_thread_key_init);
    ZelkThread* t = calloc(1, sizeof *t);
    if (!t) zelk_die("zelk: out of memory em registro de thread\n");
    zelk_stack_bounds(&t->stackLimit, &t->stackBase);
    zelk_crash_altstack_setup(t);
    pthread_setspecific(zelk_thread_key, t);
    gc_acquire();
    t->next = zelk_threads;
    if (zelk_threads) zelk_threads->prev = t;
    zelk_threads = t;
    gc_release();
    zelk_thread_self = t;
    return t;
}

static ZelkThread* zelk_thread(void) {
    ZelkThread* t = zelk_thread_self;
    return t ? t : zelk_thread_attach();
}

static ZelkThread* zelk_thread_list(void) { return zelk_threads; }

/* The frame of this function lies below every frame of the parked call, so
 * its address bounds the live part of the stack while the thread waits. */
static __attribute__((noinline)) void zelk_park_begin(ZelkThread* t) {
    t->parkedSp = (uintptr_t)__builtin_frame_address(0);
    atomic_store_explicit(&t->parked, 1, memory_order_release);
    gc_note_parked();
}

/* A thread leaves the wait only while no collection is requested: a
 * collection sets its request before it reads the parked flags, so either
 * it sees this thread unparked or this thread sees the request, parks again
 * and waits until the request ends, which the collection keeps up until it
 * has ended. */
static void zelk_park_end(ZelkThread* t) {
    for (;;) {
        atomic_store(&t->parked, 0);
        if (!atomic_load(&gc_stop_requested)) return;
        atomic_store(&t->parked, 1);
        gc_note_parked();
        gc_wait_stop_end();
    }
}

/* Runs a blocking wait parked. fn must not touch collected objects. */
static __attribute__((noinline)) void zelk_parked_call(void (*fn)(void*), void* arg) {
    ZelkThread* t = zelk_thread();
    __builtin_unwind_init(); /* callee-saved registers onto this frame, inside the scan */
    zelk_park_begin(t);
    fn(arg);
    zelk_park_end(t);
}
