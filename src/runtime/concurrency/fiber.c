/* Task stacks (fibers). A worker runs each task it starts on a stack of the
 * task's own, so that a task that waits gives its worker back: the fiber
 * switches to the worker's own stack, which goes on with other work, and
 * any worker takes the fiber up again once a waker made it ready (tasks
 * move between workers; code after a switch reads thread-local state
 * anew, and no thread-level lock is held across one).
 *
 * A fiber runs its task on a small first stack and, past it, on a second
 * one of a thread's stack size (stacks.c), both committed as they are
 * used; a thread that runs a fiber holds the limit of the stack the fiber
 * is on for the checks of generated code. A task's second stack goes back
 * when the task ends. Idle fibers wait in a pool for the next task; one
 * beyond the pool's size gives its stack back; under an address-space
 * limit, where a stack grows by mapping, a pooled one gives back what it
 * mapped below its start, and none is kept but each worker's last one. When no
 * fiber can be had (the limit, the system), a queued task waits until one
 * comes free: a task that ends leaves its stack to its worker, which runs
 * the next queued task on it.
 *
 * The switch: the worker parks its own context, switches to the fiber and
 * marks it on a processor; the fiber switches back when it parks or ends,
 * and the worker marks it off once it is back on its own stack. A fiber
 * made ready while still switching out is taken up only once it is off. */
#include "scheduler.h"

#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>

#if defined(ZELK_ASAN)
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>
#endif
#if defined(ZELK_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

#define FIBER_KEEP ((size_t)64 << 10) /* of a second stack given back, what stays resident */
#define FIBER_POOL_SIZE 64

enum { FIBER_PARKED = 1, FIBER_DONE = 2 };

struct ZelkFiber {
    ZelkThread ctx;      /* first: the context the task runs in */
    uintptr_t sp;        /* saved stack pointer while switched out */
    FiberStacks stack;
    struct FiberHost* host; /* the thread that runs it, while it runs */
    atomic_int onCpu;    /* a thread runs on its stack, or has not left it yet */
    int state;           /* how it left the processor: FIBER_PARKED or FIBER_DONE */
    struct ZelkFiber* link; /* the ready queue, or the pool */
    void* asanFake;
    void* tsanFiber;
};

/* The worker side of the switch, per thread. */
typedef struct FiberHost {
    /* First: the calling thread's saved stack pointer, below which a C
     * call of the fiber it runs may use its stack (ccall.c). */
    uintptr_t sp;
    void* asanFake;
    void* tsanFiber;
    ZelkFiber* spare; /* the fiber this thread ran last, kept for its next task */
} FiberHost;

static _Thread_local FiberHost fiber_host;
static ZelkSpin fiber_pool_lock;
static ZelkFiber* fiber_pool;
static int fiber_pool_count;

static FiberStacks* fiber_stack(ZelkFiber* f) { return &f->stack; }

/* Idle fibers kept beyond each thread's last one: none under an
 * address-space limit, where the stacks they reserve are wanted. */
static int fiber_pool_size(void) {
    static atomic_int size = -1;
    int n = atomic_load_explicit(&size, memory_order_relaxed);
    if (n < 0) {
        struct rlimit limit;
        n = getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? 0 : FIBER_POOL_SIZE;
        atomic_store_explicit(&size, n, memory_order_relaxed);
    }
    return n;
}

static void fiber_entry(void);

/* A new fiber, parked with nothing to scan, linked into the contexts the
 * collector reads; null when no stack can be had. */
static ZelkFiber* fiber_new(void) {
    FiberStacks stack;
    if (!stack_take(&stack)) return NULL;
    /* The record lies at the top of its own first stack, in the page that
     * the task's first frames use; the stack proper starts below it. */
    ZelkFiber* f = (ZelkFiber*)((stack.first.high - sizeof(ZelkFiber)) & ~(uintptr_t)63);
    memset(f, 0, sizeof *f);
#if defined(ZELK_ASAN)
    __lsan_register_root_region(f, sizeof *f); /* what it holds is no leak */
#endif
    f->stack = stack;
    f->ctx.fiber = f;
    f->ctx.stackLimit = stack.first.low;
    f->ctx.stackBase = (uintptr_t)f;
    f->ctx.parkedSp = f->ctx.stackBase;
    f->ctx.parked = 1;
    f->ctx.regionTop = -1;
    f->ctx.current = &f->ctx;
    f->sp = zelk_stack_initial((void*)f->ctx.stackLimit, f->ctx.stackBase - f->ctx.stackLimit, fiber_entry);
#if defined(ZELK_TSAN)
    f->tsanFiber = __tsan_create_fiber(0);
#endif
    gc_acquire();
    zelk_context_link(&f->ctx);
    gc_release();
    return f;
}

static void fiber_destroy(ZelkFiber* f) {
    gc_acquire();
    zelk_context_unlink(&f->ctx);
    gc_release();
    if (f->ctx.tlsBlock) zelk_scanned_free(f->ctx.tlsBlock);
    gc_roots_free(&f->ctx);
    free(f->ctx.gcQuietCopy);
    zelk_dbg_context_free(f->ctx.debugState);
#if defined(ZELK_TSAN)
    __tsan_destroy_fiber(f->tsanFiber);
#endif
#if defined(ZELK_ASAN)
    /* The frames of its entry stay poisoned: the range is used again. */
    __asan_unpoison_memory_region((void*)(f->ctx.stackBase - FIBER_KEEP), FIBER_KEEP);
    __lsan_unregister_root_region(f, sizeof *f);
#endif
    FiberStacks stack = f->stack; /* the record goes with it */
    stack_give(&stack);
}

/* Whether the calling thread keeps a spare fiber (fiber_take returns it). */
static bool fiber_spare_here(void) { return fiber_host.spare != NULL; }

/* An idle fiber, from the thread's spare, the pool or a new mapping. */
static ZelkFiber* fiber_take(void) {
    ZelkFiber* f = fiber_host.spare;
    if (f) {
        fiber_host.spare = NULL;
        return f;
    }
    zelk_spin_lock(&fiber_pool_lock);
    f = fiber_pool;
    if (f) {
        fiber_pool = f->link;
        fiber_pool_count--;
    }
    zelk_spin_unlock(&fiber_pool_lock);
    return f ? f : fiber_new();
}

/* A fiber whose task ended: the thread's spare, else pooled or given up;
 * a pooled one that grew by mapping gives back what it mapped below its
 * start. */
static void fiber_give_back(ZelkFiber* f) {
    f->link = NULL;
    ZelkFiber* spare = fiber_host.spare;
    fiber_host.spare = f;
    if (!spare) return;
    stack_trim(&spare->stack.first, FIBER_KEEP);
    zelk_spin_lock(&fiber_pool_lock);
    bool pooled = fiber_pool_count < fiber_pool_size();
    if (pooled) {
        spare->link = fiber_pool;
        fiber_pool = spare;
        fiber_pool_count++;
    }
    zelk_spin_unlock(&fiber_pool_lock);
    if (!pooled) fiber_destroy(spare);
}

/* The fiber the calling code runs on, read after a switch. */
static __attribute__((noinline)) ZelkFiber* fiber_self(void) { return zelk_thread_self->fiber; }

static __attribute__((noinline)) FiberHost* fiber_host_here(void) { return &fiber_host; }

/* Sanitizer notes on the way out of a stack and on arrival. */
static void fiber_note_leave(void** fake, uintptr_t low, uintptr_t high, void* tsanTo) {
#if defined(ZELK_ASAN)
    __sanitizer_start_switch_fiber(fake, (const void*)low, high - low);
#else
    (void)fake, (void)low, (void)high;
#endif
#if defined(ZELK_TSAN)
    __tsan_switch_to_fiber(tsanTo, 0);
#else
    (void)tsanTo;
#endif
}

static void fiber_note_arrive(void* fake) {
#if defined(ZELK_ASAN)
    __sanitizer_finish_switch_fiber(fake, NULL, NULL);
#else
    (void)fake;
#endif
}

/* Leaves the fiber's stack for its thread's; returns when a thread takes
 * the fiber up again. */
static __attribute__((noinline)) void fiber_switch_out(ZelkFiber* f, int state) {
    f->state = state;
    FiberHost* h = fiber_host_here();
    ZelkThread* native = zelk_native_self;
    fiber_note_leave(&f->asanFake, native->stackLimit, native->stackBase, h->tsanFiber);
    zelk_stack_switch(&f->sp, h->sp);
    fiber_note_arrive(f->asanFake);
}

/* Parks the calling fiber until a waker makes it ready (park.c): its
 * registers and frames stay where the collector reads them. */
static __attribute__((noinline)) void zelk_fiber_park(ZelkFiber* f) {
    __builtin_unwind_init();
    zelk_park_begin(&f->ctx);
    fiber_switch_out(f, FIBER_PARKED);
    f = fiber_self();
    zelk_park_end(&f->ctx);
    ZELK_NO_TAIL();
}

static void zelk_fiber_task_body(TaskRecord* t); /* pool.c */

/* Each round runs the task the thread handed over in the context's task,
 * then leaves the fiber idle, with nothing for the collector to read. */
static void fiber_entry(void) {
    fiber_note_arrive(NULL);
    for (;;) {
        ZelkFiber* f = fiber_self();
        zelk_park_end(&f->ctx);
        zelk_fiber_task_body(f->ctx.task);
        f = fiber_self();
        stack_second_give(&f->stack, FIBER_KEEP);
        f->ctx.task = NULL;
        atomic_store_explicit(&f->ctx.parkedSp, f->ctx.stackBase, memory_order_relaxed);
        atomic_store_explicit(&f->ctx.parked, 1, memory_order_release);
        gc_note_parked();
        fiber_switch_out(f, FIBER_DONE);
    }
}

/* Runs fiber f on the calling thread until it parks or ends its task; on
 * its first round it starts the task in f->ctx.task. */
static __attribute__((noinline)) void zelk_fiber_run(ZelkFiber* f) {
    ZelkThread* self = zelk_native_self;
    for (int spin = 0; atomic_load_explicit(&f->onCpu, memory_order_acquire); spin++) {
        if (spin < 64) __builtin_ia32_pause();
        else sched_yield();
    }
    atomic_store_explicit(&f->onCpu, 1, memory_order_relaxed);
    FiberHost* h = &fiber_host;
#if defined(ZELK_TSAN)
    if (!h->tsanFiber) h->tsanFiber = __tsan_get_current_fiber();
#endif
    zelk_dbg_context_switch(&self->debugState, &f->ctx.debugState);
    atomic_store_explicit(&self->current, &f->ctx, memory_order_release);
    zelk_thread_self = &f->ctx;
    f->host = h;
    __builtin_unwind_init();
    zelk_park_begin(self);
    fiber_note_leave(&h->asanFake, f->ctx.stackLimit, f->ctx.stackBase, f->tsanFiber);
    stack_check_limit_set(stack_check_limit(stack_running(&f->ctx, &f->stack)));
    zelk_stack_switch(&h->sp, f->sp);
    stack_check_limit_set(0);
    fiber_note_arrive(h->asanFake);
    zelk_thread_self = self;
    atomic_store_explicit(&self->current, self, memory_order_release); /* before the fiber may go */
    zelk_dbg_context_switch(&f->ctx.debugState, &self->debugState);
    int state = f->state;
    atomic_store_explicit(&f->onCpu, 0, memory_order_release);
    if (state == FIBER_DONE) fiber_give_back(f);
    zelk_park_end(self);
    ZELK_NO_TAIL();
}

/* Starts task t on fiber f, idle (fiber_take), on the calling thread. */
static void zelk_fiber_start(ZelkFiber* f, TaskRecord* t) {
    /* A new task: the debugger gives it an id of its own when it first
     * asks, which it may do as soon as the task is there to be seen. */
    __atomic_store_n(&f->ctx.debugId, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&f->ctx.task, t, __ATOMIC_RELEASE); /* a root from here on */
    zelk_fiber_run(f);
}
