/* Execution contexts: a thread's own record, created at its first runtime
 * call that needs one and unlinked by a thread-exit destructor, and the
 * lists the collector reads (under gc_lock): every context (threads and
 * task stacks, fiber.c) and every thread. Also parking: a context that
 * blocks in a runtime wait publishes its stack so collections may run
 * meanwhile. */
#include "../runtime.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

static pthread_key_t zelk_thread_key;
static pthread_once_t zelk_thread_once = PTHREAD_ONCE_INIT;
/* The context the thread runs: its own record, or the task stack it
 * switched to. Generated code reads it to push and pop its frames'
 * collector slots in line (the root stack's offsets are checked in
 * runtime.h). */
_Thread_local ZelkThread* zelk_thread_self;
static _Thread_local ZelkThread* zelk_native_self; /* the thread's own record */
static ZelkThread* zelk_contexts; /* guarded by gc_lock */
static atomic_int zelk_native_count; /* attached threads */
static ZelkThread* zelk_natives;  /* guarded by gc_lock */

static void zelk_units_change(int64_t units, int64_t blocked); /* park.c */

/* With gc_lock held. */
static void zelk_context_link(ZelkThread* t) {
    t->prev = NULL;
    t->next = zelk_contexts;
    if (zelk_contexts) zelk_contexts->prev = t;
    zelk_contexts = t;
}

static void zelk_context_unlink(ZelkThread* t) {
    if (t->prev) t->prev->next = t->next;
    else zelk_contexts = t->next;
    if (t->next) t->next->prev = t->prev;
    t->next = t->prev = NULL;
}

static void zelk_thread_detach(void* record) {
    ZelkThread* t = record;
    gc_acquire();
    gc_thread_leave_locked(t);
    zelk_context_unlink(t);
    if (t->nativePrev) t->nativePrev->nativeNext = t->nativeNext;
    else zelk_natives = t->nativeNext;
    if (t->nativeNext) t->nativeNext->nativePrev = t->nativePrev;
    gc_release();
    atomic_fetch_sub(&zelk_native_count, 1);
    if (!t->isWorker) zelk_units_change(-1, 0); /* every thread but a worker is a unit */
    if (t->tlsBlock) zelk_scanned_free(t->tlsBlock);
    zelk_crash_altstack_teardown(t);
    gc_roots_free(t);
    free(t->gcQuietCopy);
    if (zelk_thread_self == t) zelk_thread_self = NULL;
    zelk_native_self = NULL;
    free(t);
}

static void zelk_thread_key_init(void) {
    if (pthread_key_create(&zelk_thread_key, zelk_thread_detach) != 0)
        zelk_die("zelk: falha ao criar a chave de thread\n");
}

static uintptr_t zelk_thread_stack_low(void) {
    ZelkThread* t = zelk_native_self;
    return t ? t->stackLimit : 0;
}

/* A thread that is not one of the pool's workers runs the program's code:
 * it counts among the units until it ends. */
static __attribute__((noinline)) ZelkThread* zelk_thread_attach(bool worker) {
    pthread_once(&zelk_thread_once, zelk_thread_key_init);
    ZelkThread* t = calloc(1, sizeof *t);
    if (!t) zelk_die("zelk: out of memory em registro de thread\n");
    zelk_stack_bounds(&t->stackLimit, &t->stackBase);
    zelk_crash_altstack_setup(t);
    t->tid = gettid();
    if (pthread_getcpuclockid(pthread_self(), &t->cpuClock) != 0) t->cpuClock = (clockid_t)-1;
    t->current = t;
    t->regionTop = -1;
    t->isWorker = worker;
    pthread_setspecific(zelk_thread_key, t);
    gc_acquire();
    zelk_context_link(t);
    t->nativeNext = zelk_natives;
    if (zelk_natives) zelk_natives->nativePrev = t;
    zelk_natives = t;
    gc_release();
    atomic_fetch_add(&zelk_native_count, 1);
    zelk_thread_self = t;
    zelk_native_self = t;
    if (!t->isWorker) zelk_units_change(1, 0);
    return t;
}

static ZelkThread* zelk_thread(void) {
    ZelkThread* t = zelk_thread_self;
    return t ? t : zelk_thread_attach(false);
}

static ZelkThread* zelk_native(void) {
    ZelkThread* t = zelk_native_self;
    return t ? t : zelk_thread_attach(false);
}

static ZelkThread* zelk_thread_list(void) { return zelk_contexts; }

static ZelkThread* zelk_native_list(void) { return zelk_natives; }

/* Whether the system runs a native thread or would as soon as a processor
 * is free ("R" in its stat line), not one that sleeps in the kernel or is
 * stopped. Without /proc: false. */
static bool zelk_native_runnable(const ZelkThread* n) {
    char path[64], line[512];
    snprintf(path, sizeof path, "/proc/self/task/%d/stat", (int)n->tid);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t got = read(fd, line, sizeof line - 1);
    close(fd);
    if (got <= 0) return false;
    line[got] = 0;
    const char* name_end = strrchr(line, ')'); /* the name may hold any byte */
    return name_end && name_end[1] == ' ' && name_end[2] == 'R';
}

/* The processor time a native thread has run, in nanoseconds; -1 when it
 * cannot be read. */
static int64_t zelk_native_cpu_ns(const ZelkThread* n) {
    struct timespec ts;
    if (n->cpuClock == (clockid_t)-1 || clock_gettime(n->cpuClock, &ts) != 0) return -1;
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

/* The frame of this function lies below every frame of the parked call, so
 * its address bounds the live part of the stack while the context waits. */
static __attribute__((noinline)) void zelk_park_begin(ZelkThread* t) {
    atomic_store_explicit(&t->parkedSp, (uintptr_t)__builtin_frame_address(0), memory_order_relaxed);
    atomic_store_explicit(&t->parked, 1, memory_order_release);
    gc_note_parked();
}

/* A context leaves the wait only while no collection is requested: a
 * collection sets its request before it reads the parked flags, so either
 * it sees this context unparked or this context sees the request, parks
 * again where it parked before and waits until the request ends, which the
 * collection keeps up until it has ended. The caller keeps the frame that
 * spilled its registers (zelk_park_begin's caller) until this returns:
 * no call of it is a tail call (ZELK_NO_TAIL). */
static void zelk_park_end(ZelkThread* t) {
    for (;;) {
        atomic_store(&t->parked, 0);
        if (!atomic_load(&gc_stop_requested)) {
            gc_context_dirty(t); /* after every scan made while it was parked */
            return;
        }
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
    const bool shown = zelk_dbg_wait_begin(t);
    fn(arg);
    if (shown) zelk_dbg_wait_end(t);
    zelk_park_end(t);
    ZELK_NO_TAIL();
}
