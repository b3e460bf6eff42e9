/* Internal header of the runtime library: what the modules share besides the
 * public interface (the per-thread record, parking, scanned C-heap blocks,
 * spin locks and the failure helpers). The library is one translation unit
 * (main.c), so everything internal is static and only zelk_ names export. */
#ifndef ZELK_RUNTIME_H
#define ZELK_RUNTIME_H

#define _GNU_SOURCE 1

#include <malloc.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "runtime_api.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZELK_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#define ZELK_TSAN 1
#endif
/* Conservative scans read stack words and block words that sanitizers
 * consider out of bounds (redzones, other threads' frames). */
#define ZELK_NO_SANITIZE __attribute__((no_sanitize_address, no_sanitize("thread")))

/* ---- Execution contexts (concurrency/thread.c, concurrency/fiber.c) ------ */

#define ZELK_LOCK_STACK 32
#define ZELK_TASK_DEBUG_IDS 0x40000000 /* debugger ids of tasks on stacks of their own, above every tid */
#define ZELK_REGION_DEPTH 32
#define ZELK_HEAP_CLASSES 40 /* size classes of the collector's small blocks */

struct ZelkRegion;
struct ZelkFiber;

/* One record per execution context: each thread's own stack (a native
 * context, made at the thread's first runtime call that needs it) and each
 * task stack (a fiber, fiber.c). Generated code reaches the context it runs
 * on through zelk_thread_self; everything a task carries across a switch of
 * stacks lives here. The collector reads every context: its root stack,
 * its machine stack from where it parked, its tasks.
 *
 * The allocator's state (heap caches, nursery, young counters, barrier log)
 * belongs to the thread and is used in native records only: a fiber
 * allocates through the native record of the thread it runs on
 * (zelk_native()). */
typedef struct ZelkThread {
    struct ZelkThread* next; /* every context, natives and fibers */
    struct ZelkThread* prev;
    uintptr_t stackBase;  /* highest address of the stack the context runs on */
    uintptr_t stackLimit; /* lowest address */
    void** roots;         /* root stack: object or slot addresses */
    size_t rootCount;
    size_t rootCap;
    void* lockStack[ZELK_LOCK_STACK]; /* objects locked (lock statement), innermost last */
    int lockDepth;
    atomic_int parked;    /* 1 while blocked in a runtime wait, or switched out */
    _Atomic uintptr_t parkedSp; /* lowest live stack address while parked */
    HandlerRecord* excHead; /* runtime handler records (zelk_exc_push) */
    void* excHdl;           /* chain head of generated code's in-frame records */
    int64_t* tlsBlock;
    void* altStack;
    size_t altStackSize;
    void* heapCache[ZELK_HEAP_CLASSES]; /* free blocks this thread allocates from */
    struct HeapPage* heapPage[ZELK_HEAP_CLASSES]; /* the page those blocks lie in, owned */
    void** nursery;       /* objects this thread made since the last minor */
    size_t nurseryCount, nurseryCap;
    size_t nurseryTrigger; /* nursery entries at which a minor is due; 0 until armed */
    size_t nurseryLimit;   /* the allocation fast path's: capacity and trigger */
    uint64_t youngBytes;   /* heap bytes this thread allocated since the last minor */
    uint64_t youngByteTrigger; /* youngBytes at which a minor is due */
    size_t nurseryBase, nurseryRoom; /* nurseryCount when armed, and the entries it may add */
    uint64_t youngBase, youngBudget; /* youngBytes when armed, and the bytes it may add */
    atomic_uint youngShare; /* how far it went through that room, in 1/1024 (for other threads) */
    void** remLog;        /* old objects this thread's barrier remembered since the last collection */
    size_t remLogCount, remLogCap;
    TaskRecord* task;     /* the task this context runs, a root while it runs */
    struct TaskRun* running; /* the tasks this context runs, innermost first (zelk_task_run) */
    uint64_t lendVisit;      /* the last lending question that reached this context */
    /* Natives: the list of threads, and the context the thread runs now. */
    struct ZelkThread* nativeNext;
    struct ZelkThread* nativePrev;
    struct ZelkThread* _Atomic current;
    struct ZelkFiber* fiber; /* this record as a fiber, or null for a native one */
    pid_t tid;               /* the kernel's id of a native's thread */
    clockid_t cpuClock;      /* a native's processor-time clock */
    bool isWorker;           /* a worker of the pool (native) */
    bool workerHeld;         /* a worker held outside the pool's reach (pool.c) */
    /* Waits (park.c): the link of a wait list, whether a waker took it
     * off, and what it waits for (lock lending follows these). */
    struct ZelkThread* waitNext;
    atomic_int woken;
    atomic_int waitKind;
    void* _Atomic waitOn;
    /* Parallel regions opened in this context (region.c). */
    struct ZelkRegion* regionStack[ZELK_REGION_DEPTH];
    int regionTop;   /* -1 when none is open */
    int regionFloor; /* regions below it belong to tasks this context interrupted */
    int inlineDepth; /* tasks this context runs for tasks of its own it waits for (pool.c) */
    void* debugState; /* a fiber's debug stack and stepping while switched out */
    int debugId;      /* the id the debugger knows a fiber's task by, 0 until it asks (a thread's is its tid) */
    /* While the context waits in a parked call: its debug frames, outermost
     * first, as the debugger reads them (debug/hooks.c); null otherwise. */
    const void* debugWaitStack;
    int64_t debugWaitDepth;
    atomic_bool gcQuiet; /* minors pass it over while parked (gc/mark.c) */
    uintptr_t* gcQuietCopy; /* under ZELK_GC_VERIFY: its root and stack words when it became quiet (gc/verify.c) */
    size_t gcQuietRoots, gcQuietWords, gcQuietCap;
    uintptr_t gcQuietLow;
    /* A task that went on to its second stack (stacks.c): the part of its
     * first stack above the function that moved, [outerLow, outerBase),
     * where its outer frames lie; 0 otherwise. */
    uintptr_t outerLow, outerBase;
    /* The root stack's first slots, in the record itself: a task stack's
     * record lies in the page its first frames use (gc/roots.c). */
    void* rootsFirst[8];
} ZelkThread;

/* Generated code pushes and pops its frames' collector slots on the root
 * stack itself while the array has room: these offsets are part of its
 * contract with the runtime (kThreadRoots and the next two in the x64
 * generator's abi.h). */
_Static_assert(offsetof(ZelkThread, roots) == 32, "root stack offsets are shared with generated code");
_Static_assert(offsetof(ZelkThread, rootCount) == 40, "root stack offsets are shared with generated code");
_Static_assert(offsetof(ZelkThread, rootCap) == 48, "root stack offsets are shared with generated code");

extern _Thread_local ZelkThread* zelk_thread_self; /* the calling context, or null before its first need */
static ZelkThread* zelk_thread(void);  /* the calling context */
static ZelkThread* zelk_native(void);  /* the calling thread's own record */
static ZelkThread* zelk_thread_list(void); /* every context; caller holds the collector lock */
static ZelkThread* zelk_native_list(void); /* every thread (nativeNext); caller holds the collector lock */
static void zelk_parked_call(void (*fn)(void*), void* arg);
static void zelk_blocking_call(void (*fn)(void*), void* arg);
static void zelk_park_begin(ZelkThread* t);
static void zelk_park_end(ZelkThread* t);
/* After a call that must not be a tail call (its caller's frame stays). */
#define ZELK_NO_TAIL() __asm__ volatile("" ::: "memory")
static void gc_note_parked(void); /* wakes a collection waiting for threads to park */
static void gc_context_dirty(ZelkThread* t); /* the next minor scans t (gc/mark.c) */
static void zelk_queue_each(void (*fn)(TaskRecord* task)); /* queued tasks, world stopped */
static void zelk_running_each(ZelkThread* t, void (*fn)(TaskRecord* task)); /* the tasks t runs, world stopped */
static bool zelk_runs_task(const ZelkThread* native); /* the thread runs a task now */
static void coop_throw_escape(uintptr_t handlerSp); /* a throw out of a cooperative task */
static int zelk_processors(void); /* the processors this process may run on (core/env.c) */
/* concurrency/stacks.c: the lowest usable address of the task stack the
 * calling thread runs, 0 on its own stack; a fault at addr in the part of
 * that stack that may still be mapped, mapped (safe in a signal handler);
 * a throw that reached a handler whose frame lies at sp. */
static uintptr_t stack_running_low(void);
static bool stack_fault_grow(uintptr_t addr);
static void stack_unwound(uintptr_t sp);
static void zelk_dbg_context_switch(void** save, void** load); /* debug/hooks.c: per-context debug state */
static void zelk_dbg_context_free(void* state);
static bool zelk_dbg_wait_begin(ZelkThread* t); /* debug/hooks.c: a context's frames shown while it waits */
static void zelk_dbg_wait_end(ZelkThread* t);

/* ---- Failure helpers (core/failure.c) ------------------------------------- */

_Noreturn static void zelk_die(const char* line); /* writes the line, exits with 1 */
static void zelk_dbg_exc_report(int32_t code, const char* text);
static void zelk_dbg_reg_thread_id(int32_t threadId, const char* name);
static bool zelk_env_is_set(const char* name);

/* ---- Tables that grow (gc/tables.c) --------------------------------------- */

/* The memory of the runtime's tables that grow (list and map records and
 * buffers, channel rings, the task queue, a file's read buffer), as of the
 * collector's own: when the C heap refuses it, the collector's heap gives
 * back the room it holds unused and a collection frees what it can, and it
 * is asked again. A table that still cannot have it ends the program as an
 * exhausted heap does, "zelk: panic: shared: sem memoria"; `what` names the
 * table in the trace (ZELK_GC_TRACE). */
static void* zelk_table_calloc(size_t count, size_t size, const char* what);
static void* zelk_table_realloc(void* table, size_t count, size_t size, const char* what);
_Noreturn static void zelk_out_of_memory(const char* what);

/* ---- Scanned C-heap blocks (gc/blocks.c) ---------------------------------- */

/* Runtime records on the C heap that may hold references (list buffers, map
 * arrays, channel rings, arena chunks, pool blocks, handler records,
 * thread-local blocks, cooperative stacks, blocks of the Win64 malloc
 * wrappers) are registered here: the collector scans them as roots until
 * they are unregistered. */
static void zelk_blocks_add(void* block, size_t size);
static void zelk_blocks_remove(void* block);
static void* zelk_scanned_malloc(size_t size);
static void* zelk_scanned_calloc(size_t size);
static void* zelk_scanned_realloc(void* block, size_t size);
static void zelk_scanned_free(void* block);
/* Buffers the runtime writes through (list slots, map arrays): scanned like
 * the blocks above, but minor collections read only their dirty cards once
 * they have been read whole; each store of a word into them is followed by
 * zelk_card_mark. They are freed with zelk_scanned_free. A buffer that
 * cannot be had ends the program as a table that cannot grow, named
 * `what`; with `what` null the caller gets null. */
static void* zelk_buffer_calloc(size_t size, const char* what);
static void* zelk_buffer_realloc(void* block, size_t size, const char* what);
static void zelk_card_mark(const void* address);
static bool zelk_gc_is_collected_block(const void* p); /* a payload of the collector's heap in use */

/* ---- Standard output (strings/print.c) ------------------------------------ */

/* Writes and flushes; a failure is reported when the program ends. */
static void zelk_stdout_write(const char* bytes, size_t n);

/* ---- Lists and maps shared by tasks (collections/guard.c) ----------------- */

static void zelk_collections_shared(void); /* before the first worker thread starts */
static const int64_t* zelk_list_view(const ListRecord* list, int64_t* len);

/* ---- Handle table closers (concurrency/handles.c) ------------------------- */

enum { ZELK_HANDLE_SEMAPHORE = 0, ZELK_HANDLE_EVENT = 1, ZELK_HANDLE_BARRIER = 2 };
static void zelk_handle_set_closer(int kind, void (*close)(void* handle));

/* The slow path of an entry point that generated code calls: out of line
 * and in the Win64 convention, so the entry point's fast path calls nothing
 * that would make it save xmm6-xmm15. */
#define ZELK_SLOW_PATH ZELK_API __attribute__((noinline, cold))

/* ---- Spin locks ----------------------------------------------------------- */

typedef atomic_int ZelkSpin;

static inline void zelk_spin_lock(ZelkSpin* lock) {
    while (atomic_exchange_explicit(lock, 1, memory_order_acquire)) {
        while (atomic_load_explicit(lock, memory_order_relaxed)) __builtin_ia32_pause();
    }
}

static inline void zelk_spin_unlock(ZelkSpin* lock) {
    atomic_store_explicit(lock, 0, memory_order_release);
}

/* ---- Object headers ------------------------------------------------------- */

static inline ObjectHeader* zelk_header(const void* payload) {
    return (ObjectHeader*)((char*)payload - sizeof(ObjectHeader));
}

static inline uint64_t zelk_header_size(uint64_t word) { return word & ZELK_HDR_SIZE_MASK; }

/* Strings read by the runtime: null is the empty string. */
static inline const char* zelk_nz(const char* s) { return s ? s : ""; }

/* A double as the language writes it: "%g", and every NaN as "nan". The
 * sign of a NaN depends on how the machine or an optimiser made it, which
 * a program cannot see otherwise. */
static inline void zelk_format_double(char* text, size_t size, double value) {
    if (value != value) snprintf(text, size, "nan");
    else snprintf(text, size, "%g", value);
}

#endif
