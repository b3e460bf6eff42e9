/* Cooperative tasks, an experimental scheduler no code generator uses: each
 * task runs on its own 64 KiB stack (mapped, with a guard page below it, and
 * scanned by the collector) until it ends, yields or throws out of it;
 * zelk_coop_run runs the ready list and counts the tasks ended. */
#include "scheduler.h"

#include <sys/mman.h>
#include <unistd.h>

#if defined(ZELK_ASAN)
#include <sanitizer/common_interface_defs.h>
#endif

#define COOP_STACK (64 * 1024)

typedef struct CoopTask {
    uintptr_t sp; /* saved context while not running */
    void* stack;
    ZelkCoopFn fn;
    int64_t first;
    int64_t second;
    int32_t done;
    int32_t unused;
    struct CoopTask* next;
} CoopTask;

static ZelkSpin coop_lock;
static CoopTask* coop_ready_head; /* zelk_coop_ready */
static CoopTask* coop_ready_tail;
static atomic_int zelk_async_coop_enabled = -1;

static _Thread_local uintptr_t coop_main_sp; /* the scheduler's context */
static _Thread_local CoopTask* coop_current;
/* The thread's own stack bounds and the scheduler frame registered as a
 * block, while a task runs; restored on every way out of the task. */
static _Thread_local uintptr_t coop_saved_base, coop_saved_limit, coop_saved_frame;
static ZelkSpin coop_dead_lock;
static CoopTask* coop_dead; /* tasks a throw left, freed once off their stacks */
#if defined(ZELK_ASAN)
static _Thread_local const void* coop_main_bottom; /* for the sanitizer's fiber notes */
static _Thread_local size_t coop_main_size;
#endif

static void coop_append(CoopTask* t, bool front) {
    zelk_spin_lock(&coop_lock);
    t->next = NULL;
    if (!coop_ready_head) {
        coop_ready_head = coop_ready_tail = t;
    } else if (front) {
        t->next = coop_ready_head;
        coop_ready_head = t;
    } else {
        coop_ready_tail->next = t;
        coop_ready_tail = t;
    }
    zelk_spin_unlock(&coop_lock);
}

static CoopTask* coop_pop(void) {
    zelk_spin_lock(&coop_lock);
    CoopTask* t = coop_ready_head;
    if (t) {
        coop_ready_head = t->next;
        if (!coop_ready_head) coop_ready_tail = NULL;
    }
    zelk_spin_unlock(&coop_lock);
    return t;
}

/* A task may go on on another thread than the one it yielded on, so code
 * after a switch reaches thread-local state only through these calls. */
static __attribute__((noinline)) CoopTask* coop_running(void) { return coop_current; }

static __attribute__((noinline)) uintptr_t* coop_scheduler_context(void) { return &coop_main_sp; }

static __attribute__((noinline)) void coop_fiber_leave(void** fake) {
#if defined(ZELK_ASAN)
    __sanitizer_start_switch_fiber(fake, coop_main_bottom, coop_main_size);
#else
    (void)fake;
#endif
}

static __attribute__((noinline)) void coop_fiber_arrive(void* fake) {
#if defined(ZELK_ASAN)
    __sanitizer_finish_switch_fiber(fake, &coop_main_bottom, &coop_main_size);
#else
    (void)fake;
#endif
}

static void coop_entry(void) {
    coop_fiber_arrive(NULL);
    CoopTask* t = coop_running();
    t->fn(t->first, t->second);
    t->done = 1;
    coop_fiber_leave(NULL);
    zelk_stack_switch(&t->sp, *coop_scheduler_context());
    __builtin_unreachable();
}

static size_t coop_guard(void) { return (size_t)sysconf(_SC_PAGESIZE); }

/* The usable stack above an inaccessible guard page: overflowing it ends
 * the program with the crash line instead of writing over the heap. */
static void* coop_stack_new(void) {
    size_t guard = coop_guard();
    char* map = mmap(NULL, guard + COOP_STACK, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return NULL;
    if (mprotect(map, guard, PROT_NONE) != 0) {
        munmap(map, guard + COOP_STACK);
        return NULL;
    }
    zelk_blocks_add(map + guard, COOP_STACK);
    return map + guard;
}

static void coop_stack_free(void* stack) {
    zelk_blocks_remove(stack);
    size_t guard = coop_guard();
    munmap((char*)stack - guard, guard + COOP_STACK);
}

static void coop_free(CoopTask* t) {
    coop_stack_free(t->stack);
    zelk_scanned_free(t);
}

static void coop_free_dead(void) {
    zelk_spin_lock(&coop_dead_lock);
    CoopTask* dead = coop_dead;
    coop_dead = NULL;
    zelk_spin_unlock(&coop_dead_lock);
    while (dead) {
        CoopTask* next = dead->next;
        coop_free(dead);
        dead = next;
    }
}

ZELK_API void* zelk_coop_spawn(ZelkCoopFn fn, int64_t first, int64_t second) {
    coop_free_dead();
    CoopTask* t = zelk_scanned_calloc(sizeof *t); /* its argument words may be references */
    void* stack = t ? coop_stack_new() : NULL;
    if (!stack) {
        zelk_scanned_free(t);
        return NULL;
    }
    t->stack = stack;
    t->fn = fn;
    t->first = first;
    t->second = second;
    t->sp = zelk_stack_initial(stack, COOP_STACK, coop_entry);
    coop_append(t, true);
    return t;
}

static __attribute__((noinline)) uintptr_t coop_frame_here(void) {
    return (uintptr_t)__builtin_frame_address(0);
}

/* Runs t until it ends or yields. The scheduler's frames stay scannable as
 * a registered block while the thread's bounds are the task's stack. */
static __attribute__((noinline)) void coop_resume(ZelkThread* self, CoopTask* t) {
    __builtin_unwind_init();
    uintptr_t here = coop_frame_here();
    uintptr_t base = self->stackBase, limit = self->stackLimit;
    if (base > here) zelk_blocks_add((void*)here, base - here);
    coop_saved_base = base;
    coop_saved_limit = limit;
    coop_saved_frame = base > here ? here : 0;
    self->stackBase = (uintptr_t)t->stack + COOP_STACK;
    self->stackLimit = (uintptr_t)t->stack;
    coop_current = t;
#if defined(ZELK_ASAN)
    void* fake = NULL;
    __sanitizer_start_switch_fiber(&fake, t->stack, COOP_STACK);
    zelk_stack_switch(&coop_main_sp, t->sp);
    __sanitizer_finish_switch_fiber(fake, NULL, NULL);
#else
    zelk_stack_switch(&coop_main_sp, t->sp);
#endif
    coop_current = NULL;
    self->stackBase = base;
    self->stackLimit = limit;
    if (base > here) zelk_blocks_remove((void*)here);
}

/* A throw whose handler lies outside the running task's stack leaves the
 * task for good: the thread gets its own stack bounds back, and the task is
 * freed once the thread is off its stack. */
static void coop_throw_escape(uintptr_t handlerSp) {
    CoopTask* t = coop_current;
    if (!t) return;
    uintptr_t lo = (uintptr_t)t->stack, hi = lo + COOP_STACK;
    if (handlerSp >= lo && handlerSp <= hi) return;
    ZelkThread* self = zelk_thread();
    self->stackBase = coop_saved_base;
    self->stackLimit = coop_saved_limit;
    if (coop_saved_frame) zelk_blocks_remove((void*)coop_saved_frame);
    coop_current = NULL;
    zelk_spin_lock(&coop_dead_lock);
    t->next = coop_dead;
    coop_dead = t;
    zelk_spin_unlock(&coop_dead_lock);
}

ZELK_API int32_t zelk_coop_run(void) {
    coop_free_dead();
    ZelkThread* self = zelk_thread();
    int32_t ended = 0;
    for (CoopTask* t; (t = coop_pop()) != NULL;) {
        coop_resume(self, t);
        if (!t->done) {
            coop_append(t, false);
            continue;
        }
        coop_free(t);
        ended++;
    }
    return ended;
}

static bool coop_enabled(void) {
    int v = atomic_load_explicit(&zelk_async_coop_enabled, memory_order_relaxed);
    if (v < 0) {
        const char* s = getenv("ZELK_ASYNC_COOP");
        v = s && *s && *s != '0';
        atomic_store_explicit(&zelk_async_coop_enabled, v, memory_order_relaxed);
    }
    return v;
}

/* 1 after the task was suspended and taken up again, 0 when there was
 * nothing to yield to. */
ZELK_API int32_t zelk_async_yield(void) {
    CoopTask* t = coop_running();
    if (!coop_enabled() || !t) return 0;
    void* fake = NULL;
    coop_fiber_leave(&fake);
    zelk_stack_switch(&t->sp, *coop_scheduler_context());
    coop_fiber_arrive(fake);
    return 1;
}
