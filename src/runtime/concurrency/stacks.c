/* Task stacks: slots with no guard page between them, so that a hundred
 * thousand of them cost few of the mappings the system allows. Generated
 * code checks its frame against the limit of the stack it runs on at the
 * entry of every function: the limit is the word of the thread control
 * block that the system keeps for split stacks (%fs:0x70), which a thread
 * holds while it runs a task stack and keeps at 0 (no check) on its own
 * stack, where a guard page stands. A frame that would pass the limit
 * calls __morestack, which gives the stack more room where it can and
 * otherwise ends the program with the overflow line, so nothing is ever
 * written below a task stack. Below the limit lies the slack, for the
 * runtime's own functions, which check nothing and need little; functions
 * of native libraries, whose needs are unknown, run on the thread's own
 * stack (ccall.c).
 *
 * Without a limit on the address space a task starts on a first stack of
 * STACK_FIRST_SIZE, packed with others in mappings of STACK_FIRST_SLOTS
 * (a hundred thousand waiting tasks touch one page each and few page
 * tables). A frame that does not fit there moves on to a second stack of a
 * thread's stack size, reserved the same way and committed as it is used:
 * its stack arguments are copied to the top of the second stack, below a
 * return into __morestack's way back, which brings the function's return
 * to the first stack (stack_go_second, stack_leave_second; a throw to a
 * handler on the first stack comes back through stack_unwound). A task
 * keeps its second stack until it ends; a frame that does not fit the
 * second is an overflow. A mapping whose stacks are all free goes back to
 * the system, unless it is the last of its kind.
 *
 * Under a limit (ulimit -v) each stack is mapped as it grows, as a
 * thread's own is, in slots at a place far from where the system maps:
 * the limit follows the mapped part, a frame that would pass it maps more,
 * and so does a fault of the runtime's own code below it (crash.c asks
 * first). The lowest part of each slot is never mapped: a fault there is
 * an overflow. The stacks together take at most half the limit, so the
 * collector's heap keeps its room; a task that can get no stack stays
 * queued, and one whose stack cannot grow overflows. */
#include "scheduler.h"

#include <errno.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#if defined(ZELK_ASAN) || defined(ZELK_TSAN)
#define STACK_FIRST_SIZE ((size_t)1 << 20) /* the sanitizers' frames are larger */
#else
#define STACK_FIRST_SIZE ((size_t)128 << 10)
#endif
/* Below the limit of a first stack, for the runtime's own functions: their
 * deepest chain (a collection and a failure report within) takes about
 * 18 KiB, and the C library's formatting some more. */
#define STACK_FIRST_SLACK ((size_t)48 << 10)
#define STACK_SLACK ((size_t)128 << 10) /* below the limit of a second stack */
#define STACK_SHALLOW ((size_t)48 << 10) /* above the first limit of one: its depth until it runs deep */
#define STACK_FIRST_SLOTS 64  /* first stacks to a mapping: fewer maps and unmaps */
#define STACK_SECOND_SLOTS 16 /* second stacks to a mapping */
#define STACK_HOME_BYTES 32 /* the home area above a return address (Win64) */
#define STACK_LAZY_SLACK ((size_t)8 << 10) /* mapped below the limit of a stack that grows */
#define STACK_LAZY_START ((size_t)16 << 10) /* first mapped part of one */
#define STACK_LAZY_GAP ((size_t)64 << 10)   /* lowest part of its slot, never mapped */
#define STACK_LAZY_PLACE ((uintptr_t)80 << 40)
#define STACK_LAZY_SLOTS ((uint32_t)1 << 16)
#define STACK_DEFAULT_SIZE ((size_t)8 << 20)

struct StackRegion;

/* One task stack: [low, high), the part from `mapped` up mapped when it
 * grows. */
typedef struct ZelkStack {
    uintptr_t low;
    uintptr_t high;
    uintptr_t mapped;
    struct StackRegion* region; /* its mapping, for a reserved stack */
    bool deep;                  /* a second stack went below its shallow part since its last trim */
    uint32_t slot;              /* its slot, for one that grows */
} ZelkStack;

/* The stacks of a fiber: the first, and the second one while it has it.
 * Its context's outerLow tells which it runs on. */
typedef struct FiberStacks {
    ZelkStack first;
    ZelkStack second; /* low is 0 while it has none */
} FiberStacks;

/* Reserved stacks of one size, many to a mapping. */
typedef struct StackKind {
    size_t slotSize;
    int slots; /* to a mapping */
    struct StackRegion* regions; /* mappings with a free stack */
    int regionCount;
} StackKind;

/* A mapping of reserved stacks; the free ones on its own list. */
typedef struct StackRegion {
    StackKind* kind;
    char* base;
    struct StackRegion* next; /* regions of its kind with a free stack */
    int used;
    int freeCount;
    uint8_t free[STACK_FIRST_SLOTS]; /* the larger of the two kinds' slots */
    bool listed;
} StackRegion;

static pthread_once_t stack_once = PTHREAD_ONCE_INIT;
static size_t stack_size;  /* a thread's: of a second stack, or of every slot under a limit */
static bool stack_lazy;    /* under a limit: mapped as they grow */
static size_t stack_budget; /* under a limit: bytes the stacks may have mapped at once */
static atomic_size_t stack_lazy_total;
static ZelkSpin stack_lock;
static StackKind stack_firsts, stack_seconds;
static uint32_t* stack_lazy_free; /* slots given back, for one that grows */
static uint32_t stack_lazy_free_count, stack_lazy_next;

static size_t stack_page(void) { return (size_t)sysconf(_SC_PAGESIZE); }

/* The size a thread's stack gets by default, as tasks had on threads. */
static void stack_setup(void) {
    size_t size = 0;
    pthread_attr_t attr;
    if (pthread_getattr_default_np(&attr) == 0) {
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
    }
    if (size < ((size_t)1 << 20)) size = STACK_DEFAULT_SIZE;
    size_t page = stack_page();
    stack_size = (size + page - 1) & ~(page - 1);
    stack_firsts.slotSize = STACK_FIRST_SIZE;
    stack_firsts.slots = STACK_FIRST_SLOTS;
    stack_seconds.slotSize = stack_size;
    stack_seconds.slots = STACK_SECOND_SLOTS;
    struct rlimit limit;
    stack_lazy = getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
    if (stack_lazy) stack_budget = (size_t)(limit.rlim_cur / 2);
}

/* A thread's default stack size (that of a second stack), and whether the
 * address space is limited. */
static size_t stack_default_size(bool* limited) {
    pthread_once(&stack_once, stack_setup);
    *limited = stack_lazy;
    return stack_size;
}

static bool stack_is_first(const ZelkStack* s) { return s->region && s->region->kind == &stack_firsts; }

/* The limit the check of generated code compares its frames with. A
 * second stack's first limit lies STACK_SHALLOW below its top: the first
 * frame to pass it marks the stack deep and lowers the limit to the
 * slack, so that giving the pages of a deep stack back needs no look at
 * the stack's memory (a look would map a page). */
static uintptr_t stack_check_limit(const ZelkStack* s) {
    if (stack_lazy) return s->mapped + STACK_LAZY_SLACK;
    if (stack_is_first(s)) return s->low + STACK_FIRST_SLACK;
    return s->deep ? s->low + STACK_SLACK : s->high - STACK_SHALLOW;
}

/* The limit the calling thread holds for the checks of generated code. */
static void stack_check_limit_set(uintptr_t limit) { __asm__ volatile("movq %0, %%fs:0x70" ::"r"(limit) : "memory"); }

/* ---- reserved stacks, many to a mapping ---- */

static StackRegion* stack_region_new(StackKind* kind) {
    StackRegion* r = calloc(1, sizeof *r);
    if (!r) return NULL;
    void* base = mmap(NULL, kind->slotSize * (size_t)kind->slots, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (base == MAP_FAILED) {
        free(r);
        return NULL;
    }
    r->kind = kind;
    r->base = base;
    r->freeCount = kind->slots;
    for (int i = 0; i < kind->slots; i++) r->free[i] = (uint8_t)(kind->slots - 1 - i);
    return r;
}

/* With stack_lock held: a free stack of a listed region of its kind. */
static bool stack_region_take_locked(StackKind* kind, ZelkStack* s) {
    StackRegion* r = kind->regions;
    if (!r) return false;
    int slot = r->free[--r->freeCount];
    r->used++;
    if (!r->freeCount) {
        kind->regions = r->next;
        r->listed = false;
    }
    s->region = r;
    s->low = (uintptr_t)r->base + (uintptr_t)slot * kind->slotSize;
    s->high = s->low + kind->slotSize;
    s->mapped = s->low;
    s->deep = false;
    return true;
}

/* Set up already: a fiber's first stack comes before its second. */
static bool stack_reserved_take(StackKind* kind, ZelkStack* s) {
    zelk_spin_lock(&stack_lock);
    bool have = stack_region_take_locked(kind, s);
    zelk_spin_unlock(&stack_lock);
    if (have) return true;
    StackRegion* r = stack_region_new(kind);
    if (!r) return false;
    zelk_spin_lock(&stack_lock);
    r->next = kind->regions;
    r->listed = true;
    kind->regions = r;
    kind->regionCount++;
    stack_region_take_locked(kind, s);
    zelk_spin_unlock(&stack_lock);
    return true;
}

/* A stack given back keeps the pages it was trimmed to (the next one
 * reuses them) until its whole mapping is free and goes back. */
static void stack_reserved_give(ZelkStack* s) {
    StackRegion* r = s->region;
    StackKind* kind = r->kind;
    zelk_spin_lock(&stack_lock);
    r->free[r->freeCount++] = (uint8_t)((s->low - (uintptr_t)r->base) / kind->slotSize);
    r->used--;
    bool gone = !r->used && kind->regionCount > 1;
    if (gone) {
        if (r->listed) {
            StackRegion** at = &kind->regions;
            while (*at != r) at = &(*at)->next;
            *at = r->next;
        }
        kind->regionCount--;
    } else if (!r->listed) {
        r->next = kind->regions;
        r->listed = true;
        kind->regions = r;
    }
    zelk_spin_unlock(&stack_lock);
    if (gone) {
        munmap(r->base, kind->slotSize * (size_t)kind->slots);
        free(r);
    }
}

/* ---- stacks that grow, under a limit ---- */

/* What mapping a part of a slot came to. */
enum { STACK_MAPPED, STACK_NO_ROOM, STACK_PLACE_TAKEN };

/* Maps [at, at + size) of a slot where nothing is mapped, within the
 * budget. Safe in a signal handler. */
static int stack_lazy_map(uintptr_t at, size_t size) {
    size_t before = atomic_fetch_add(&stack_lazy_total, size);
    if (before + size > stack_budget) {
        atomic_fetch_sub(&stack_lazy_total, size);
        return STACK_NO_ROOM;
    }
    void* p = mmap((void*)at, size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (p == (void*)at) return STACK_MAPPED;
    int why = p == MAP_FAILED && errno == EEXIST ? STACK_PLACE_TAKEN : STACK_NO_ROOM;
    if (p != MAP_FAILED) munmap(p, size); /* a system that takes the place as a hint only */
    atomic_fetch_sub(&stack_lazy_total, size);
    return why;
}

static void stack_lazy_unmap(uintptr_t at, size_t size) {
    munmap((void*)at, size);
    atomic_fetch_sub(&stack_lazy_total, size);
}

/* A slot whose place another mapping took is left aside for good. */
static bool stack_lazy_take(ZelkStack* s) {
    for (;;) {
        zelk_spin_lock(&stack_lock);
        uint32_t slot;
        bool have = true;
        if (stack_lazy_free_count) slot = stack_lazy_free[--stack_lazy_free_count];
        else if (stack_lazy_next < STACK_LAZY_SLOTS) slot = stack_lazy_next++;
        else have = false;
        zelk_spin_unlock(&stack_lock);
        if (!have) return false;
        s->slot = slot;
        s->low = STACK_LAZY_PLACE + (uintptr_t)slot * stack_size;
        s->high = s->low + stack_size;
        s->mapped = s->high - STACK_LAZY_START;
        int got = stack_lazy_map(s->mapped, STACK_LAZY_START);
        if (got == STACK_MAPPED) return true;
        if (got == STACK_NO_ROOM) {
            zelk_spin_lock(&stack_lock);
            stack_lazy_free[stack_lazy_free_count++] = slot;
            zelk_spin_unlock(&stack_lock);
            return false;
        }
    }
}

static void stack_lazy_give(ZelkStack* s) {
    stack_lazy_unmap(s->mapped, s->high - s->mapped);
    zelk_spin_lock(&stack_lock);
    stack_lazy_free[stack_lazy_free_count++] = s->slot;
    zelk_spin_unlock(&stack_lock);
}

/* Maps the stack down to `want` (at least doubling what it has), never
 * into the slot's lowest part. Safe in a signal handler. */
static bool stack_grow(ZelkStack* s, uintptr_t want) {
    uintptr_t floor = s->low + STACK_LAZY_GAP;
    if (!stack_lazy || want < floor) return false;
    if (want >= s->mapped) return true;
    size_t have = s->high - s->mapped;
    uintptr_t to = have < s->mapped - floor ? s->mapped - have : floor;
    if (to > want) to = want;
    to &= ~(uintptr_t)(stack_page() - 1);
    if (stack_lazy_map(to, s->mapped - to) != STACK_MAPPED) {
        uintptr_t least = want & ~(uintptr_t)(stack_page() - 1);
        if (least == to || stack_lazy_map(least, s->mapped - least) != STACK_MAPPED) return false;
        to = least;
    }
    s->mapped = to;
    return true;
}

/* ---- the stacks of fibers ---- */

/* Commits the top page of a first stack, which the fiber's record and its
 * task's first frames use, by one call rather than a fault: where faults
 * go through a hypervisor, a fault costs about four times as much. A page
 * already there costs the call alone; a system without the advice faults
 * it in as before. */
static void stack_commit_top(const ZelkStack* s) {
#ifdef MADV_POPULATE_WRITE
    size_t page = stack_page();
    madvise((void*)(s->high - page), page, MADV_POPULATE_WRITE);
#else
    (void)s;
#endif
}

/* A fiber's first stack; false when the system or the budget has none. */
static bool stack_take(FiberStacks* fs) {
    pthread_once(&stack_once, stack_setup);
    fs->second.low = 0;
    if (!stack_lazy) {
        if (!stack_reserved_take(&stack_firsts, &fs->first)) return false;
        stack_commit_top(&fs->first);
        return true;
    }
    if (!stack_lazy_free) {
        uint32_t* table = calloc(STACK_LAZY_SLOTS, sizeof *table);
        zelk_spin_lock(&stack_lock);
        if (!stack_lazy_free) {
            stack_lazy_free = table;
            table = NULL;
        }
        zelk_spin_unlock(&stack_lock);
        free(table);
        if (!stack_lazy_free) return false;
    }
    return stack_lazy_take(&fs->first);
}

/* An idle stack keeps `keep` bytes below its top (one that grows, its
 * first part); what a deep task used below goes back to the system. A
 * second stack gives its pages back only when it ran deep; the runtime's
 * own functions below the shallow limit stay within `keep`. A first stack
 * is small and keeps what it has. */
static void stack_trim(ZelkStack* s, size_t keep) {
    if (stack_lazy) {
        uintptr_t top = s->high - STACK_LAZY_START;
        if (s->mapped < top) {
            stack_lazy_unmap(s->mapped, top - s->mapped);
            s->mapped = top;
        }
        return;
    }
    if (!s->deep) return;
    madvise((void*)s->low, s->high - keep - s->low, MADV_DONTNEED);
    s->deep = false;
}

/* The second stack of a fiber whose task ended goes back, trimmed. */
static void stack_second_give(FiberStacks* fs, size_t keep) {
    if (!fs->second.low) return;
    stack_trim(&fs->second, keep);
    stack_reserved_give(&fs->second);
    fs->second.low = 0;
}

static void stack_give(FiberStacks* fs) {
    stack_second_give(fs, 0);
    if (stack_lazy) stack_lazy_give(&fs->first);
    else stack_reserved_give(&fs->first);
}

/* The stack a fiber runs on, context t. */
static ZelkStack* stack_running(const ZelkThread* t, FiberStacks* fs) { return t->outerLow ? &fs->second : &fs->first; }

/* ---- moving between a fiber's two stacks ---- */

static void crash_write_overflow(void); /* core/crash.c */

/* The overflow line, then the crash line and the end by SIGSEGV, as when
 * a thread runs into its guard page. */
_Noreturn static void stack_overflow(void) {
    crash_write_overflow();
    raise(SIGSEGV);
    abort();
}

/* A frame of the running stack would reach down to `lowest`: a second
 * stack passing its shallow part is marked deep, a stack that grows maps
 * more; false when it has run out. */
static bool stack_deepen(ZelkStack* s, uintptr_t lowest) {
    if (stack_lazy) return stack_grow(s, lowest - STACK_LAZY_SLACK);
    if (stack_is_first(s) || s->deep || lowest < s->low + STACK_SLACK) return false;
    s->deep = true;
    return true;
}

void zelk_stack_come_back(void); /* below: the return of a function that moved */

/* Context t, whose fiber runs its first stack, moves the function entered
 * at entrySp, which needs `need` bytes below it, on to the second stack:
 * the argBytes above the function's return address (at least the home
 * area, at most what the first stack holds above it) go to the second
 * stack's top, below them a return into zelk_stack_come_back; t's bounds
 * become the second stack's, and the part of the first above the function
 * stays for the collector to read (outerLow, outerBase). The stack
 * pointer the function goes on with; 0 when no second stack can be had
 * or the frame does not fit there either. */
static uintptr_t stack_go_second(ZelkThread* t, FiberStacks* fs, size_t need, uintptr_t entrySp, size_t argBytes) {
    if (!fs->second.low && !stack_reserved_take(&stack_seconds, &fs->second)) return 0;
    uintptr_t from = entrySp + 8;
    if (argBytes < STACK_HOME_BYTES) argBytes = STACK_HOME_BYTES;
    argBytes = (argBytes + 7) & ~(size_t)7;
    if (argBytes > t->stackBase - from) argBytes = t->stackBase - from;
    uintptr_t sp = ((fs->second.high - argBytes) & ~(uintptr_t)15) - 8;
    if (need > sp - fs->second.low) return 0;
    uintptr_t lowest = sp - need;
    if (lowest < stack_check_limit(&fs->second) && !stack_deepen(&fs->second, lowest)) return 0;
    memcpy((void*)(sp + 8), (const void*)from, argBytes);
    *(uintptr_t*)sp = (uintptr_t)&zelk_stack_come_back;
    t->outerLow = entrySp;
    t->outerBase = t->stackBase;
    t->stackLimit = fs->second.low;
    t->stackBase = fs->second.high;
    stack_check_limit_set(stack_check_limit(&fs->second));
    return sp;
}

/* Context t leaves the second stack for its first: a function that moved
 * returned, or a throw reached a handler on the first. */
static void stack_leave_second(ZelkThread* t, FiberStacks* fs) {
    t->stackLimit = fs->first.low;
    t->stackBase = t->outerBase;
    t->outerLow = t->outerBase = 0;
    stack_check_limit_set(stack_check_limit(&fs->first));
}

/* From __morestack: the function entered with stack pointer entrySp needs
 * `need` bytes below it, and reads argBytes above its return address. Its
 * frame fits after all, or the stack's limit follows when it can deepen
 * (0: it goes on where it is); on a first stack it moves to the second
 * (the stack pointer to go on with there); otherwise it has run out. */
static __attribute__((used, noipa)) uintptr_t zelk_stack_more(size_t need, uintptr_t entrySp, size_t argBytes) {
    ZelkThread* t = zelk_thread_self;
    ZelkFiber* f = t ? t->fiber : NULL;
    if (!f) {
        stack_check_limit_set(0); /* a thread's own stack: its guard page stands */
        return 0;
    }
    FiberStacks* fs = fiber_stack(f);
    ZelkStack* s = stack_running(t, fs);
    uintptr_t lowest = entrySp - need;
    if (entrySp > need && lowest >= stack_check_limit(s)) return 0;
    if (entrySp > need && stack_deepen(s, lowest)) {
        stack_check_limit_set(stack_check_limit(s));
        return 0;
    }
    if (stack_is_first(s)) {
        uintptr_t sp = stack_go_second(t, fs, need, entrySp, argBytes);
        if (sp) return sp;
    }
    stack_overflow();
}

/* From zelk_stack_come_back, on the second stack: the function that moved
 * returned. Where its return address lies on the first stack. */
static __attribute__((used, noipa)) ZELK_API uintptr_t zelk_stack_back(void) {
    ZelkThread* t = zelk_thread_self;
    uintptr_t sp = t->outerLow;
    stack_leave_second(t, fiber_stack(t->fiber));
    return sp;
}

/* A throw of the calling context reached a handler whose frame lies at sp:
 * one on the first stack while the fiber runs its second brings it back
 * (the second's frames are gone; the task keeps the stack). */
static void stack_unwound(uintptr_t sp) {
    ZelkThread* t = zelk_thread_self;
    ZelkFiber* f = t ? t->fiber : NULL;
    if (!f) return;
    FiberStacks* fs = fiber_stack(f);
    if (t->outerLow && sp >= fs->first.low && sp < fs->first.high) stack_leave_second(t, fs);
}

/* crash.c: the lowest address the task stack the calling thread runs may
 * use now (a fault below it is an overflow once it cannot grow), or 0. */
static uintptr_t stack_running_low(void) {
    ZelkThread* t = zelk_thread_self;
    ZelkFiber* f = t ? t->fiber : NULL;
    if (!f) return 0;
    ZelkStack* s = stack_running(t, fiber_stack(f));
    return stack_lazy ? s->mapped : s->low;
}

/* crash.c: a fault of the calling thread at `addr`, inside the part of the
 * task stack it runs that may still be mapped: mapped now, so the faulting
 * instruction runs again. Safe in a signal handler. */
static bool stack_fault_grow(uintptr_t addr) {
    ZelkThread* t = zelk_thread_self;
    ZelkFiber* f = t ? t->fiber : NULL;
    if (!f || !stack_lazy) return false;
    ZelkStack* s = &fiber_stack(f)->first;
    if (addr >= s->mapped || addr < s->low) return false;
    if (!stack_grow(s, addr - STACK_LAZY_SLACK > s->low ? addr - STACK_LAZY_SLACK : addr)) return false;
    stack_check_limit_set(stack_check_limit(s));
    return true;
}

/* __morestack, as split-stack prologues call it: r10 holds the frame's
 * need, r11 the bytes of the function's arguments above its return
 * address, the word on top the address of the one-byte return that
 * follows the call in the prologue, and the function's own arguments are
 * in their registers and above. It goes on past that return, into the
 * function's body, with every register but r10 and r11 as it was (the
 * function's caller expects the callee-saved ones kept, the C code here
 * may change all vector registers; the stack pointer is 16-aligned at the
 * entry, whose caller has not made its frame yet): where it was called,
 * or on the second stack that zelk_stack_more readied.
 *
 * zelk_stack_come_back is where a function that moved returns to, on the
 * second stack: it keeps the result registers (rax, rdx, xmm0, xmm1),
 * comes back to the first stack and returns from there to the function's
 * caller. zelk_stack_back, which it calls, keeps the Win64 callee-saved
 * registers. */
__asm__(".pushsection .text\n"
        ".globl __morestack\n"
        ".type __morestack, @function\n"
        "__morestack:\n"
        "    pushq %rbp\n"
        "    movq %rsp, %rbp\n"
        "    subq $328, %rsp\n"
        "    movq %rdi, 0(%rsp)\n"
        "    movq %rsi, 8(%rsp)\n"
        "    movq %rdx, 16(%rsp)\n"
        "    movq %rcx, 24(%rsp)\n"
        "    movq %r8, 32(%rsp)\n"
        "    movq %r9, 40(%rsp)\n"
        "    movq %rax, 48(%rsp)\n"
        "    movdqu %xmm0, 64(%rsp)\n"
        "    movdqu %xmm1, 80(%rsp)\n"
        "    movdqu %xmm2, 96(%rsp)\n"
        "    movdqu %xmm3, 112(%rsp)\n"
        "    movdqu %xmm4, 128(%rsp)\n"
        "    movdqu %xmm5, 144(%rsp)\n"
        "    movdqu %xmm6, 160(%rsp)\n"
        "    movdqu %xmm7, 176(%rsp)\n"
        "    movdqu %xmm8, 192(%rsp)\n"
        "    movdqu %xmm9, 208(%rsp)\n"
        "    movdqu %xmm10, 224(%rsp)\n"
        "    movdqu %xmm11, 240(%rsp)\n"
        "    movdqu %xmm12, 256(%rsp)\n"
        "    movdqu %xmm13, 272(%rsp)\n"
        "    movdqu %xmm14, 288(%rsp)\n"
        "    movdqu %xmm15, 304(%rsp)\n"
        "    movq %r10, %rdi\n"
        "    leaq 16(%rbp), %rsi\n"
        "    movq %r11, %rdx\n"
        "    call zelk_stack_more\n"
        "    movq %rax, %r11\n"
        "    movq 0(%rsp), %rdi\n"
        "    movq 8(%rsp), %rsi\n"
        "    movq 16(%rsp), %rdx\n"
        "    movq 24(%rsp), %rcx\n"
        "    movq 32(%rsp), %r8\n"
        "    movq 40(%rsp), %r9\n"
        "    movq 48(%rsp), %rax\n"
        "    movdqu 64(%rsp), %xmm0\n"
        "    movdqu 80(%rsp), %xmm1\n"
        "    movdqu 96(%rsp), %xmm2\n"
        "    movdqu 112(%rsp), %xmm3\n"
        "    movdqu 128(%rsp), %xmm4\n"
        "    movdqu 144(%rsp), %xmm5\n"
        "    movdqu 160(%rsp), %xmm6\n"
        "    movdqu 176(%rsp), %xmm7\n"
        "    movdqu 192(%rsp), %xmm8\n"
        "    movdqu 208(%rsp), %xmm9\n"
        "    movdqu 224(%rsp), %xmm10\n"
        "    movdqu 240(%rsp), %xmm11\n"
        "    movdqu 256(%rsp), %xmm12\n"
        "    movdqu 272(%rsp), %xmm13\n"
        "    movdqu 288(%rsp), %xmm14\n"
        "    movdqu 304(%rsp), %xmm15\n"
        "    leave\n"
        "    popq %r10\n"
        "    incq %r10\n"
        "    testq %r11, %r11\n"
        "    jz 1f\n"
        "    movq %r11, %rsp\n"
        "1:  jmpq *%r10\n"
        ".size __morestack, .-__morestack\n"
        "\n"
        ".globl zelk_stack_come_back\n"
        ".hidden zelk_stack_come_back\n"
        ".type zelk_stack_come_back, @function\n"
        "zelk_stack_come_back:\n"
        "    subq $80, %rsp\n"
        "    movq %rax, 32(%rsp)\n"
        "    movq %rdx, 40(%rsp)\n"
        "    movdqu %xmm0, 48(%rsp)\n"
        "    movdqu %xmm1, 64(%rsp)\n"
        "    call zelk_stack_back\n"
        "    movq %rax, %r11\n"
        "    movq 32(%rsp), %rax\n"
        "    movq 40(%rsp), %rdx\n"
        "    movdqu 48(%rsp), %xmm0\n"
        "    movdqu 64(%rsp), %xmm1\n"
        "    movq %r11, %rsp\n"
        "    ret\n"
        ".size zelk_stack_come_back, .-zelk_stack_come_back\n"
        ".popsection\n");
