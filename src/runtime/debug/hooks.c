/* The hooks that debug builds call (function entry, statement trap, function
 * exit) and the stops they lead to. Unconnected, every hook returns at once:
 * the assembly stubs test one word before anything else. The weak, all-zero
 * zelk_dbg_meta stands in for programs built without debugging; a program's
 * own definition replaces it. */
#include "agent.h"

#include <errno.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

__attribute__((weak)) uint64_t zelk_dbg_meta[6];

/* Per thread: the debug stack and the stepping state. The assembly fast
 * paths below read the words named here. */
static _Thread_local DebugFrameEntry* dbg_stack __asm__("zelk_dbg_tls_stack");
static _Thread_local int64_t dbg_depth __asm__("zelk_dbg_tls_depth");
static _Thread_local int64_t dbg_cap __asm__("zelk_dbg_tls_cap");
static _Thread_local int dbg_step_mode __asm__("zelk_dbg_tls_step");
static _Thread_local int64_t dbg_step_depth, dbg_step_line;
static _Thread_local int dbg_wp_hit = -1;
/* The pause request this thread's stop meets: the id it named (0 for any
 * thread), -1 when the stop is no pause. */
static _Thread_local int dbg_pause_met = -1;
/* Per thread: its own frame and value of each watch on a local of any frame. */
static _Thread_local WatchOwn dbg_wp_own[DBG_MAX_WPS];
/* Counted by the assembly path only; atomic, so C reads are not folded. */
static _Thread_local atomic_uint dbg_poll_count __asm__("zelk_dbg_tls_poll") __attribute__((used));
static _Thread_local int dbg_my_tid;

static atomic_int dbg_loop_tid, dbg_handshook;

/* Pause requests: one for whichever thread traps first, and one for each
 * thread named; each stays until a stop of its thread (any stop, for the
 * first kind). dbg_pause_req counts them for the traps' quick look.
 * Guarded by dbg_pause_mu. */
static pthread_mutex_t dbg_pause_mu = PTHREAD_MUTEX_INITIALIZER;
static int* dbg_pause_tids;
static int dbg_pause_count, dbg_pause_cap;
static bool dbg_pause_any;
static atomic_int dbg_pause_req;

/* Process-wide reasons for every trap to take the slow path: bit 0 before
 * the handshake, bit 1 a pause request, bit 2 active watches, bit 3 lines
 * that came while no thread serves commands. A stale bit costs a slow path;
 * a missed one is seen at the next look for a pause. */
/* Traps look for a pause once every DBG_POLL_MASK + 1 (one system call). */
enum { DBG_POLL_MASK = 16383 };

enum { DBG_BUSY_HANDSHAKE = 1, DBG_BUSY_PAUSE = 2, DBG_BUSY_WATCH = 4, DBG_BUSY_LINES = 8 };
static atomic_int dbg_busy __asm__("zelk_dbg_busy") = DBG_BUSY_HANDSHAKE;

static pthread_mutex_t dbg_stop_mu = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t dbg_slot_freed = PTHREAD_COND_INITIALIZER;
static StopSlot dbg_stops[DBG_MAX_STOPS];
static uint64_t dbg_arrivals;

typedef struct DebugThreadEntry {
    int tid;
    char name[32];
} DebugThreadEntry;
static pthread_mutex_t dbg_thread_mu = PTHREAD_MUTEX_INITIALIZER;
static DebugThreadEntry* dbg_threads;
static int dbg_thread_count, dbg_max_threads;

/* Per thread: the run-time failure it stopped for, announced with its stop. */
static _Thread_local int dbg_exc_pending, dbg_exc_code;
static _Thread_local char dbg_exc_msg[512];

/* Breakpoints: a dense table, an open-addressed index by (function, line)
 * and a count per function, so a trap in a function without breakpoints
 * reads one word. The loop thread changes them under the write lock. */
enum { DBG_BP_HASH = 1024 };
static pthread_rwlock_t dbg_bp_lock = PTHREAD_RWLOCK_INITIALIZER;
static BreakpointSlot dbg_bps[DBG_MAX_BPS];
static int dbg_bp_count;
static int16_t dbg_bp_index[DBG_BP_HASH];
static atomic_int* dbg_bp_per_fn __asm__("zelk_dbg_bp_per_fn");
static int64_t dbg_fn_count __asm__("zelk_dbg_fn_count");

/* Watch slots, and the active ones in a dense list. */
static pthread_mutex_t dbg_wp_mu = PTHREAD_MUTEX_INITIALIZER;
static WatchSlot dbg_wps[DBG_MAX_WPS];
static int dbg_wp_list[DBG_MAX_WPS];
static atomic_int dbg_wp_active;

/* The id the debugger knows the task of a task stack by, given when the
 * task first meets it (at a trap, or in a list of the threads) and kept on
 * whichever worker the task goes on. A stack starting a task has cleared
 * it before it takes the task (fiber.c). */
static int dbg_task_id(ZelkThread* c) {
    static atomic_int taskIds;
    int id = __atomic_load_n(&c->debugId, __ATOMIC_ACQUIRE);
    if (id) return id;
    const int fresh = ZELK_TASK_DEBUG_IDS + atomic_fetch_add(&taskIds, 1) % ZELK_TASK_DEBUG_IDS;
    return __atomic_compare_exchange_n(&c->debugId, &id, fresh, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE) ? fresh : id;
}

/* The tid of the calling thread, whatever context it runs. */
static int dbg_host_tid(void) {
    if (!dbg_my_tid) dbg_my_tid = (int)gettid();
    return dbg_my_tid;
}

/* The id of the calling context: a thread's tid, or its task's id on a task
 * stack. */
static int dbg_tid(void) {
    ZelkThread* c = zelk_thread_self;
    return c && c->fiber ? dbg_task_id(c) : dbg_host_tid();
}

/* ---- entry and exit -------------------------------------------------------- */

/* Each hook has a leaf fast path that saves no registers, and a slow path
 * that the assembly stubs call only when the fast one asks for it. */
__attribute__((visibility("hidden"))) ZELK_API int zelk_dbg_enter_fast(int64_t function, uint64_t frame);
__attribute__((visibility("hidden"))) ZELK_API void zelk_dbg_enter_impl(int64_t function, uint64_t frame);
__attribute__((visibility("hidden"))) ZELK_API int zelk_dbg_trap_fast(int64_t line);
__attribute__((visibility("hidden"))) ZELK_API void zelk_dbg_trap_impl(int64_t line, uint64_t frame);

/* A thread's debug stack is freed when the thread ends. */
static pthread_key_t dbg_stack_key;
static pthread_once_t dbg_stack_key_once = PTHREAD_ONCE_INIT;
static void dbg_make_stack_key(void) { pthread_key_create(&dbg_stack_key, free); }

/* A task stack's debug stack goes with it (zelk_dbg_context_switch) and is
 * freed with it. */
static void dbg_push(int64_t function, uint64_t frame) {
    if (dbg_depth == dbg_cap) {
        int64_t cap = dbg_cap ? dbg_cap * 2 : 64;
        DebugFrameEntry* grown = realloc(dbg_stack, (size_t)cap * sizeof *grown);
        if (!grown) return;
        if (!zelk_thread_self || !zelk_thread_self->fiber) {
            pthread_once(&dbg_stack_key_once, dbg_make_stack_key);
            pthread_setspecific(dbg_stack_key, grown);
        }
        dbg_stack = grown;
        dbg_cap = cap;
    }
    dbg_stack[dbg_depth++] = (DebugFrameEntry){function, frame, 0};
}

/* The debug state of a context while another one runs on its thread: its
 * debug stack, its stepping and its own view of the watches. While `live`
 * the context runs, the state lives in its thread's own words and this
 * copy is stale; else it is the context's, frames and lines where the
 * context waits. Guarded by dbg_ctx_mu. */
typedef struct DbgContext {
    DebugFrameEntry* stack;
    int64_t depth, cap;
    int stepMode;
    int64_t stepDepth, stepLine;
    int wpHit;
    WatchOwn wpOwn[DBG_MAX_WPS];
    bool live;
} DbgContext;

static pthread_mutex_t dbg_ctx_mu = PTHREAD_MUTEX_INITIALIZER;

/* On a switch of contexts on the calling thread: the thread's debug state
 * goes into *save and the state in *load (none: a fresh one) takes its
 * place. Nothing moves while neither context ever entered a debug hook. */
static void zelk_dbg_context_switch(void** save, void** load) {
    DbgContext* in = *load;
    if (!dbg_stack && !in) return;
    pthread_mutex_lock(&dbg_ctx_mu);
    DbgContext* out = *save;
    if (!out) {
        out = calloc(1, sizeof *out);
        if (!out) zelk_die("zelk: out of memory em estado do depurador\n");
        *save = out;
    }
    *out = (DbgContext){dbg_stack, dbg_depth, dbg_cap, dbg_step_mode, dbg_step_depth, dbg_step_line, dbg_wp_hit, {{0}},
                        false};
    memcpy(out->wpOwn, dbg_wp_own, sizeof dbg_wp_own);
    DbgContext fresh = {NULL, 0, 0, DBG_STEP_RUN, 0, 0, -1, {{0}}, true};
    if (in) in->live = true;
    const DbgContext* from = in ? in : &fresh;
    dbg_stack = from->stack;
    dbg_depth = from->depth;
    dbg_cap = from->cap;
    dbg_step_mode = from->stepMode;
    dbg_step_depth = from->stepDepth;
    dbg_step_line = from->stepLine;
    dbg_wp_hit = from->wpHit;
    memcpy(dbg_wp_own, from->wpOwn, sizeof dbg_wp_own);
    pthread_mutex_unlock(&dbg_ctx_mu);
}

/* Every wait of program code is a parked call (a channel, a task, a lock,
 * a sleep, a read): meanwhile the waiting context's frames are shown to
 * the debugger. The context pushes and pops no frame before it has taken
 * them back, under dbg_ctx_mu, so a copy made under it is whole. */
static bool zelk_dbg_wait_begin(ZelkThread* t) {
    if (atomic_load_explicit(&zelk_dbg_state, memory_order_relaxed) != DBG_ON || dbg_depth <= 0) return false;
    pthread_mutex_lock(&dbg_ctx_mu);
    t->debugWaitStack = dbg_stack;
    t->debugWaitDepth = dbg_depth;
    pthread_mutex_unlock(&dbg_ctx_mu);
    return true;
}

static void zelk_dbg_wait_end(ZelkThread* t) {
    pthread_mutex_lock(&dbg_ctx_mu);
    t->debugWaitStack = NULL;
    t->debugWaitDepth = 0;
    pthread_mutex_unlock(&dbg_ctx_mu);
}

static void zelk_dbg_context_free(void* state) {
    DbgContext* c = state;
    if (c) free(c->stack);
    free(c);
}

/* 1 when the slow path must run: not yet connected, or the stack is full. */
__attribute__((visibility("hidden"))) ZELK_API int zelk_dbg_enter_fast(int64_t function, uint64_t frame) {
    int state = atomic_load_explicit(&zelk_dbg_state, memory_order_relaxed);
    if (state != DBG_ON) return state == DBG_UNTRIED;
    if (dbg_depth == dbg_cap) return 1;
    dbg_stack[dbg_depth++] = (DebugFrameEntry){function, frame, 0};
    return 0;
}

__attribute__((visibility("hidden"))) ZELK_API void zelk_dbg_enter_impl(int64_t function, uint64_t frame) {
    if (atomic_load_explicit(&zelk_dbg_state, memory_order_relaxed) == DBG_UNTRIED) dbg_try_init();
    if (atomic_load_explicit(&zelk_dbg_state, memory_order_relaxed) != DBG_ON) return;
    dbg_push(function, frame);
}

ZELK_API void zelk_dbg_enter_frame(int64_t function, void* frame) {
    zelk_dbg_enter_impl(function, (uint64_t)(uintptr_t)frame);
}


/* zelk_dbg_enter takes its function index in r10 and keeps the argument
 * registers of the function being entered; zelk_dbg_trap passes the frame
 * pointer on. Both return at once when the agent is off, and call their
 * slow paths only when the fast ones ask for it. */
__asm__(".pushsection .text\n"
        ".globl zelk_dbg_enter\n"
        ".type zelk_dbg_enter, @function\n"
        "zelk_dbg_enter:\n"
        "    cmpl $2, zelk_dbg_state(%rip)\n"
        "    jne 4f\n"
        /* Connected, with room on the stack: push {r10, rbp, 0} here. */
        "    movq %fs:zelk_dbg_tls_depth@tpoff, %rax\n"
        "    cmpq %fs:zelk_dbg_tls_cap@tpoff, %rax\n"
        "    jae 1f\n"
        "    movq %fs:zelk_dbg_tls_stack@tpoff, %r11\n"
        "    leaq (%rax,%rax,2), %rax\n"
        "    leaq (%r11,%rax,8), %r11\n"
        "    movq %r10, (%r11)\n"
        "    movq %rbp, 8(%r11)\n"
        "    movq $0, 16(%r11)\n"
        "    addq $1, %fs:zelk_dbg_tls_depth@tpoff\n"
        "    ret\n"
        "4:  cmpl $1, zelk_dbg_state(%rip)\n"
        "    jne 1f\n"
        "    ret\n"
        "1:  pushq %rcx\n"
        "    pushq %rdx\n"
        "    pushq %r8\n"
        "    pushq %r9\n"
        "    subq $104, %rsp\n"
        "    movdqu %xmm0, 32(%rsp)\n"
        "    movdqu %xmm1, 48(%rsp)\n"
        "    movdqu %xmm2, 64(%rsp)\n"
        "    movdqu %xmm3, 80(%rsp)\n"
        "    movq %r10, 96(%rsp)\n"
        "    movq %r10, %rcx\n"
        "    movq %rbp, %rdx\n"
        "    call zelk_dbg_enter_fast\n"
        "    testl %eax, %eax\n"
        "    jz 2f\n"
        "    movq 96(%rsp), %rcx\n"
        "    movq %rbp, %rdx\n"
        "    call zelk_dbg_enter_impl\n"
        "2:  movdqu 32(%rsp), %xmm0\n"
        "    movdqu 48(%rsp), %xmm1\n"
        "    movdqu 64(%rsp), %xmm2\n"
        "    movdqu 80(%rsp), %xmm3\n"
        "    addq $104, %rsp\n"
        "    popq %r9\n"
        "    popq %r8\n"
        "    popq %rdx\n"
        "    popq %rcx\n"
        "    ret\n"
        ".size zelk_dbg_enter, .-zelk_dbg_enter\n"
        ".globl zelk_dbg_trap\n"
        ".type zelk_dbg_trap, @function\n"
        "zelk_dbg_trap:\n"
        "    cmpl $2, zelk_dbg_state(%rip)\n"
        "    jne 4f\n"
        /* Connected: record the line, count the trap, and return when
         * nothing can apply (no reason to look, no breakpoint in the
         * function). Anything else goes to the C paths. */
        "    movq %fs:zelk_dbg_tls_depth@tpoff, %rax\n"
        "    testq %rax, %rax\n"
        "    jz 1f\n"
        "    movq %fs:zelk_dbg_tls_stack@tpoff, %r11\n"
        "    leaq (%rax,%rax,2), %rax\n"
        "    leaq -24(%r11,%rax,8), %r11\n"
        "    movq %rcx, 16(%r11)\n"
        "    movl %fs:zelk_dbg_tls_poll@tpoff, %eax\n"
        "    addl $1, %eax\n"
        "    movl %eax, %fs:zelk_dbg_tls_poll@tpoff\n"
        "    testl $16383, %eax\n"
        "    jz 1f\n"
        "    cmpl $0, zelk_dbg_busy(%rip)\n"
        "    jne 1f\n"
        "    cmpl $0, %fs:zelk_dbg_tls_step@tpoff\n"
        "    jne 1f\n"
        "    movq (%r11), %r11\n"
        "    cmpq zelk_dbg_fn_count(%rip), %r11\n"
        "    jae 3f\n"
        "    movq zelk_dbg_bp_per_fn(%rip), %rax\n"
        "    cmpl $0, (%rax,%r11,4)\n"
        "    jne 1f\n"
        "3:  ret\n"
        "4:  cmpl $1, zelk_dbg_state(%rip)\n"
        "    jne 1f\n"
        "    ret\n"
        "1:  pushq %rcx\n"
        "    subq $32, %rsp\n"
        "    call zelk_dbg_trap_fast\n"
        "    addq $32, %rsp\n"
        "    popq %rcx\n"
        "    testl %eax, %eax\n"
        "    jnz 2f\n"
        "    ret\n"
        "2:  movq %rbp, %rdx\n"
        "    jmp zelk_dbg_trap_impl\n"
        ".size zelk_dbg_trap, .-zelk_dbg_trap\n"
        ".globl zelk_dbg_leave\n"
        ".type zelk_dbg_leave, @function\n"
        "zelk_dbg_leave:\n"
        "    cmpl $2, zelk_dbg_state(%rip)\n"
        "    jne 1f\n"
        "    cmpq $0, %fs:zelk_dbg_tls_depth@tpoff\n"
        "    jle 1f\n"
        "    subq $1, %fs:zelk_dbg_tls_depth@tpoff\n"
        "1:  ret\n"
        ".size zelk_dbg_leave, .-zelk_dbg_leave\n"
        ".popsection\n");

/* ---- stops ------------------------------------------------------------------ */

typedef struct DbgWait {
    pthread_cond_t* cond;
} DbgWait;

static void dbg_wait_blocking(void* arg) { pthread_cond_wait(((DbgWait*)arg)->cond, &dbg_stop_mu); }

static void dbg_sleep_blocking(void* arg) {
    (void)arg;
    struct timespec ts = {0, 1000000L};
    nanosleep(&ts, NULL);
}

/* "paused <tid> <depth>" and the frame lines; after a watch " wp" and the
 * watch line, after a run-time failure " excp" and the failure line, and
 * for a pause asked of the thread a task runs on " pause" and that
 * thread's id (a pause of the task itself, or of any thread, names none). */
static void dbg_send_paused(int tid) {
    char line[DBG_TEXT_MAX + 64];
    const int hit = dbg_wp_hit;
    char why[32] = "";
    if (hit >= 0) snprintf(why, sizeof why, " wp");
    else if (dbg_exc_pending) snprintf(why, sizeof why, " excp");
    else if (dbg_pause_met > 0 && dbg_pause_met != tid) snprintf(why, sizeof why, " pause %d", dbg_pause_met);
    dbg_pause_met = -1;
    snprintf(line, sizeof line, "paused %d %lld%s", tid, (long long)dbg_depth, why);
    dbg_send(line);
    for (int64_t i = 0; i < dbg_depth; i++) {
        snprintf(line, sizeof line, "frame %llu %llu %llx", (unsigned long long)dbg_stack[i].function,
                 (unsigned long long)dbg_stack[i].line, (unsigned long long)dbg_stack[i].frame);
        dbg_send(line);
    }
    if (hit >= 0) {
        snprintf(line, sizeof line, "wp %d", hit);
        dbg_send(line);
        dbg_wp_hit = -1;
    } else if (dbg_exc_pending) {
        snprintf(line, sizeof line, "excp %d %s", dbg_exc_code, dbg_exc_msg);
        dbg_send(line);
        dbg_exc_pending = 0;
    }
}

/* The loop goes to the thread that has waited longest for it, which then
 * announces its own stop; with none waiting it is free. Caller holds
 * dbg_stop_mu, and the thread that had the loop holds no slot any more. */
static void dbg_pass_loop(void) {
    StopSlot* next = NULL;
    for (int i = 0; i < DBG_MAX_STOPS; i++)
        if (dbg_stops[i].used && (!next || dbg_stops[i].arrival < next->arrival)) next = &dbg_stops[i];
    atomic_store(&dbg_loop_tid, next ? next->tid : 0);
    if (next) pthread_cond_signal(&next->cond);
}

/* A free stop slot for tid, waiting while all are taken; NULL when tid is
 * stopped already or the client has gone. Caller holds dbg_stop_mu. */
static StopSlot* dbg_take_slot(int tid) {
    for (;;) {
        StopSlot* slot = NULL;
        for (int i = 0; i < DBG_MAX_STOPS; i++) {
            if (dbg_stops[i].used && dbg_stops[i].tid == tid) return NULL;
            if (!slot && !dbg_stops[i].used) slot = &dbg_stops[i];
        }
        if (slot || atomic_load(&zelk_dbg_state) != DBG_ON) return slot;
        DbgWait w = {&dbg_slot_freed};
        zelk_parked_call(dbg_wait_blocking, &w);
    }
}

/* Stops the calling thread. One stopped thread at a time serves commands,
 * the loop thread; a thread that stops meanwhile waits for its turn, in the
 * order of arrival, and announces its own stop when the turn comes, so that
 * no stop is resumed unreported. The thread's debug stack is published in
 * its stop slot meanwhile. The hold after the handshake (announce false),
 * whose thread has the loop already, is not reported. */
static void dbg_stop(int tid, bool announce) {
    pthread_mutex_lock(&dbg_stop_mu);
    StopSlot* slot = dbg_take_slot(tid);
    if (!slot) {
        pthread_mutex_unlock(&dbg_stop_mu);
        return;
    }
    if (!slot->condReady) {
        pthread_cond_init(&slot->cond, NULL);
        slot->condReady = 1;
    }
    slot->used = 1;
    slot->tid = tid;
    slot->arrival = ++dbg_arrivals;
    slot->stack = dbg_stack;
    slot->depth = dbg_depth;
    int idle = 0;
    bool mine = atomic_load(&dbg_loop_tid) == tid || atomic_compare_exchange_strong(&dbg_loop_tid, &idle, tid);
    DbgWait w = {&slot->cond};
    while (!mine && atomic_load(&zelk_dbg_state) == DBG_ON) {
        zelk_parked_call(dbg_wait_blocking, &w);
        mine = atomic_load(&dbg_loop_tid) == tid;
    }
    pthread_mutex_unlock(&dbg_stop_mu);
    if (mine) {
        dbg_pause_done(tid);
        if (announce) dbg_send_paused(tid);
        dbg_serve();
    }
    pthread_mutex_lock(&dbg_stop_mu);
    slot->used = 0;
    slot->stack = NULL;
    if (mine) dbg_pass_loop();
    pthread_cond_broadcast(&dbg_slot_freed);
    pthread_mutex_unlock(&dbg_stop_mu);
}

/* The calling context stops for a pause request that named `met`. */
static void dbg_pause_now(int met) {
    dbg_pause_met = met;
    dbg_stop(dbg_tid(), true);
}

/* Caller holds dbg_pause_mu. */
static void dbg_pause_publish(void) {
    int n = dbg_pause_count + (dbg_pause_any ? 1 : 0);
    atomic_store(&dbg_pause_req, n);
    if (n) atomic_fetch_or(&dbg_busy, DBG_BUSY_PAUSE);
    else atomic_fetch_and(&dbg_busy, ~DBG_BUSY_PAUSE);
}

/* A pause for tid, or for whichever thread traps first (0); requests for
 * other threads stand. */
static void dbg_set_pause(int tid) {
    pthread_mutex_lock(&dbg_pause_mu);
    bool present = tid == 0;
    for (int i = 0; i < dbg_pause_count && !present; i++) present = dbg_pause_tids[i] == tid;
    if (tid == 0) {
        dbg_pause_any = true;
    } else if (!present) {
        if (dbg_pause_count == dbg_pause_cap) {
            int cap = dbg_pause_cap ? dbg_pause_cap * 2 : 16;
            int* grown = realloc(dbg_pause_tids, (size_t)cap * sizeof *grown);
            if (grown) {
                dbg_pause_tids = grown;
                dbg_pause_cap = cap;
            }
        }
        if (dbg_pause_count < dbg_pause_cap) dbg_pause_tids[dbg_pause_count++] = tid;
    }
    dbg_pause_publish();
    pthread_mutex_unlock(&dbg_pause_mu);
}

/* The pause request a context meets at a trap: one for any thread (0),
 * one for the context (tid), or one for the thread it runs on (host: a
 * paused worker stops the task it runs); -1 for none. */
static int dbg_pause_wanted(int tid, int host) {
    if (!atomic_load_explicit(&dbg_pause_req, memory_order_acquire)) return -1;
    pthread_mutex_lock(&dbg_pause_mu);
    int met = dbg_pause_any ? 0 : -1;
    for (int i = 0; i < dbg_pause_count && met < 0; i++)
        if (dbg_pause_tids[i] == tid || dbg_pause_tids[i] == host) met = dbg_pause_tids[i];
    pthread_mutex_unlock(&dbg_pause_mu);
    return met;
}

/* tid stops on the calling thread: its own request, the thread's, and one
 * for any thread are met. */
static void dbg_pause_done(int tid) {
    const int host = dbg_host_tid();
    pthread_mutex_lock(&dbg_pause_mu);
    dbg_pause_any = false;
    for (int i = 0; i < dbg_pause_count; i++)
        if (dbg_pause_tids[i] == tid || dbg_pause_tids[i] == host)
            dbg_pause_tids[i--] = dbg_pause_tids[--dbg_pause_count];
    dbg_pause_publish();
    pthread_mutex_unlock(&dbg_pause_mu);
}

/* The client has gone: every waiting thread runs on. */
static void dbg_wake_all(void) {
    pthread_mutex_lock(&dbg_stop_mu);
    for (int i = 0; i < DBG_MAX_STOPS; i++)
        if (dbg_stops[i].condReady) pthread_cond_signal(&dbg_stops[i].cond);
    pthread_cond_broadcast(&dbg_slot_freed);
    pthread_mutex_unlock(&dbg_stop_mu);
}

/* A frame that a request names must be an entry of a stopped thread's debug
 * stack with that function index; its line is the one that entry holds. */
static bool dbg_frame_line(int64_t function, uint64_t frame, int64_t* line) {
    bool known = false;
    pthread_mutex_lock(&dbg_stop_mu);
    for (int i = 0; i < DBG_MAX_STOPS && !known; i++) {
        const StopSlot* s = &dbg_stops[i];
        if (!s->used || !s->stack) continue;
        for (int64_t k = 0; k < s->depth && !known; k++) {
            known = s->stack[k].function == function && s->stack[k].frame == frame;
            if (known) *line = s->stack[k].line;
        }
    }
    pthread_mutex_unlock(&dbg_stop_mu);
    return known;
}

/* ---- threads ---------------------------------------------------------------- */

static void zelk_dbg_reg_thread_id(int32_t threadId, const char* name) {
    if (atomic_load(&zelk_dbg_state) != DBG_ON) return;
    pthread_mutex_lock(&dbg_thread_mu);
    if (!dbg_max_threads) {
        const char* env = getenv("ZELK_DBG_MAX_THREADS");
        long n = env ? strtol(env, NULL, 10) : 0;
        dbg_max_threads = n >= 1 && n <= 65536 ? (int)n : 256;
    }
    bool present = false;
    for (int i = 0; i < dbg_thread_count && !present; i++) present = dbg_threads[i].tid == threadId;
    if (!present && dbg_thread_count < dbg_max_threads) {
        if (!dbg_threads) dbg_threads = calloc((size_t)dbg_max_threads, sizeof *dbg_threads);
        if (dbg_threads) {
            DebugThreadEntry* e = &dbg_threads[dbg_thread_count++];
            e->tid = threadId;
            snprintf(e->name, sizeof e->name, "%s", name ? name : "");
        }
    }
    pthread_mutex_unlock(&dbg_thread_mu);
}

/* ---- metadata ------------------------------------------------------------------ */

static void dbg_send_meta(void) {
    char line[3 * DBG_TEXT_MAX + 96];
    char a[DBG_TEXT_MAX], b[DBG_TEXT_MAX];
    uint64_t fns = zelk_dbg_meta[0], gbls = zelk_dbg_meta[2], clss = zelk_dbg_meta[4];
    snprintf(line, sizeof line, "meta %llu %llu %llu", (unsigned long long)fns, (unsigned long long)gbls,
             (unsigned long long)clss);
    dbg_send(line);
    for (uint64_t i = 0; i < fns; i++) {
        const DebugFnRecord* f = dbg_fn((int64_t)i);
        dbg_esc(f->name, a, sizeof a, true);
        dbg_esc(f->file, b, sizeof b, true);
        snprintf(line, sizeof line, "fn %llu %s %s %llu %llu", (unsigned long long)i, a, b,
                 (unsigned long long)f->localCount, (unsigned long long)f->trapCount);
        dbg_send(line);
        for (uint64_t k = 0; k < f->localCount; k++) {
            const DebugLocalRecord* l = f->locals[k];
            dbg_esc(l->name, a, sizeof a, true);
            dbg_esc(l->type, b, sizeof b, true);
            /* Signed: an LLVM frame's slots lie above the address it registers. */
            snprintf(line, sizeof line, "loc %llu %s %s %lld %llu", (unsigned long long)i, a, b, (long long)l->offset,
                     (unsigned long long)l->flags);
            dbg_send(line);
        }
        for (uint64_t k = 0; k < f->trapCount; k++) {
            snprintf(line, sizeof line, "trp %llu %llu", (unsigned long long)i, (unsigned long long)f->traps[k]);
            dbg_send(line);
        }
    }
    const DebugGlobalRecord* const* globals = (const DebugGlobalRecord* const*)(uintptr_t)zelk_dbg_meta[3];
    for (uint64_t j = 0; j < gbls; j++) {
        dbg_esc(globals[j]->name, a, sizeof a, true);
        dbg_esc(globals[j]->type, b, sizeof b, true);
        snprintf(line, sizeof line, "gbl %s %s %llu", a, b, (unsigned long long)globals[j]->tlsIndex);
        dbg_send(line);
    }
    const DebugClassRecord* const* classes = (const DebugClassRecord* const*)(uintptr_t)zelk_dbg_meta[5];
    for (uint64_t c = 0; c < clss; c++) {
        const DebugClassRecord* cr = classes[c];
        dbg_esc(cr->name, a, sizeof a, true);
        snprintf(line, sizeof line, "cls %llu %s %llu", (unsigned long long)c, a, (unsigned long long)cr->fieldCount);
        dbg_send(line);
        for (uint64_t k = 0; k < cr->fieldCount; k++) {
            dbg_esc(cr->fields[k]->name, a, sizeof a, true);
            dbg_esc(cr->fields[k]->type, b, sizeof b, true);
            snprintf(line, sizeof line, "fld %llu %s %s %llu %llu", (unsigned long long)c, a, b,
                     (unsigned long long)cr->fields[k]->offset, (unsigned long long)cr->fields[k]->flags);
            dbg_send(line);
        }
    }
    dbg_send("metaend");
}

/* While no thread serves commands, lines that come are looked at by the
 * next trap of any thread, however rarely the program traps: this thread
 * only waits for them and flags them. */
static void* dbg_line_watch(void* arg) {
    (void)arg;
    while (atomic_load(&zelk_dbg_state) == DBG_ON) {
        struct pollfd p = {dbg_fd, POLLIN | POLLRDHUP, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        /* The client hung up: its output pipes go at once, before the
         * program writes to them again; its last lines (a "quit") are
         * still read at the next trap, and with none left the link ends
         * here, however seldom the program traps. */
        if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) {
            dbg_release_output();
            int pending = 0;
            if (ioctl(dbg_fd, FIONREAD, &pending) != 0 || pending == 0) {
                dbg_disconnect();
                break;
            }
        }
        if (atomic_load(&dbg_loop_tid) == 0) atomic_fetch_or(&dbg_busy, DBG_BUSY_LINES);
        dbg_sleep_ms(10);
    }
    return NULL;
}

static void dbg_start_line_watch(void) {
    pthread_t thread;
    if (pthread_create(&thread, NULL, dbg_line_watch, NULL) == 0) pthread_detach(thread);
}

/* The first thread at a trap sends the metadata and, keeping the loop,
 * serves commands before it runs on; the others wait for that. */
static void dbg_handshake(void) {
    int me = dbg_tid();
    int idle = 0;
    if (!atomic_load(&dbg_handshook) && atomic_compare_exchange_strong(&dbg_loop_tid, &idle, me)) {
        if (!atomic_load(&dbg_handshook)) {
            dbg_bp_per_fn = calloc((size_t)zelk_dbg_meta[0] + 1, sizeof *dbg_bp_per_fn);
            dbg_fn_count = dbg_bp_per_fn ? (int64_t)zelk_dbg_meta[0] : 0; /* no breakpoints without it */
            memset(dbg_bp_index, 0xff, sizeof dbg_bp_index);
            dbg_send("ready");
            dbg_send_meta();
            zelk_dbg_reg_thread_id(me, "main");
            atomic_store(&dbg_handshook, 1);
            atomic_fetch_and(&dbg_busy, ~DBG_BUSY_HANDSHAKE);
            dbg_start_line_watch();
            dbg_stop(me, false);
        } else {
            pthread_mutex_lock(&dbg_stop_mu);
            dbg_pass_loop();
            pthread_mutex_unlock(&dbg_stop_mu);
        }
        return;
    }
    while (!atomic_load(&dbg_handshook) && atomic_load(&zelk_dbg_state) == DBG_ON)
        zelk_parked_call(dbg_sleep_blocking, NULL);
}

/* ---- trap checks ---------------------------------------------------------------- */

static uint64_t dbg_global_storage(const DebugGlobalRecord* g) {
    if (g->tlsIndex < 0) return g->address;
    int64_t* block = zelk_tls_block();
    return block ? (uint64_t)(uintptr_t)(block + g->tlsIndex) : 0;
}

static const DebugGlobalRecord* dbg_global(int64_t index) {
    return ((const DebugGlobalRecord* const*)(uintptr_t)zelk_dbg_meta[3])[index];
}

/* Whether this thread's stack below the top still holds the frame. */
static bool dbg_frame_below(int64_t function, uint64_t frame) {
    for (int64_t k = dbg_depth - 1; k-- > 0;)
        if (dbg_stack[k].function == function && dbg_stack[k].frame == frame) return true;
    return false;
}

/* A watch on a local of any frame compares each thread's frame with its own
 * last value: the frame of the function it first meets there, and once that
 * frame has returned, the next one. A deeper call of the function has its
 * own local, written by nobody the watch follows. */
static bool dbg_own_watch_changed(WatchSlot* w, int slot, int64_t function, uint64_t frame, uint64_t value) {
    WatchOwn* own = &dbg_wp_own[slot];
    if (own->serial != w->serial || (own->frame != frame && !dbg_frame_below(function, own->frame))) {
        *own = (WatchOwn){w->serial, frame, value};
        return false;
    }
    if (own->frame != frame || value == own->last) return false;
    own->last = value;
    return true;
}

/* Reads every active watch; true when one changed (its slot noted). */
static bool dbg_check_watches(int64_t function, uint64_t frame) {
    bool hit = false;
    pthread_mutex_lock(&dbg_wp_mu);
    int n = atomic_load(&dbg_wp_active);
    for (int i = 0; i < n && !hit; i++) {
        WatchSlot* w = &dbg_wps[dbg_wp_list[i]];
        uint64_t value = 0;
        if (w->tid && w->tid != dbg_tid()) continue;
        if (w->kind == 1) {
            uint64_t address = dbg_global_storage(dbg_global(w->global));
            if (!address || !dbg_peek(address, &value, sizeof value)) continue;
        } else if (w->function != function || (w->frame && w->frame != frame) ||
                   !dbg_local_word(w->local, frame, &value)) {
            continue;
        }
        if (w->kind == 0 && !w->frame) {
            if (dbg_own_watch_changed(w, dbg_wp_list[i], function, frame, value)) {
                dbg_wp_hit = dbg_wp_list[i];
                hit = true;
            }
        } else if (!w->armed) {
            w->armed = 1;
            w->last = value;
        } else if (value != w->last) {
            w->last = value;
            dbg_wp_hit = dbg_wp_list[i];
            hit = true;
        }
    }
    pthread_mutex_unlock(&dbg_wp_mu);
    return hit;
}

static void dbg_append(char* out, size_t* o, const char* text, size_t len) {
    for (size_t i = 0; i < len && *o < DBG_TEXT_MAX - 1; i++) out[(*o)++] = text[i];
}

/* Writes a log point's message with each {local} of the innermost frame, as
 * its name is at the log point's line, replaced by its value. */
static void dbg_log_point(const char* message, int64_t function, int64_t line, uint64_t frame) {
    char out[DBG_TEXT_MAX];
    size_t o = 0;
    for (const char* p = message; *p && o < DBG_TEXT_MAX - 1;) {
        const char* close = *p == '{' ? strchr(p + 1, '}') : NULL;
        size_t len = close ? (size_t)(close - p - 1) : 0;
        const DebugLocalRecord* l = len >= 1 && len <= 127 ? dbg_local_at(function, line, p + 1, len) : NULL;
        uint64_t word;
        if (!l || !dbg_local_word(l, frame, &word)) {
            out[o++] = *p++;
            continue;
        }
        char value[DBG_TEXT_MAX];
        value[0] = '\0';
        const char* type = l->type ? l->type : "";
        if (strstr(type, "string")) {
            if (!word) snprintf(value, sizeof value, "null");
            else value[dbg_peek_some(word, value, sizeof value - 1)] = '\0';
        } else if (strstr(type, "float")) {
            double d;
            memcpy(&d, &word, sizeof d);
            snprintf(value, sizeof value, "%g", d);
        } else if (strstr(type, "bool")) {
            snprintf(value, sizeof value, "%s", word ? "true" : "false");
        } else if (strstr(type, "char")) {
            value[0] = (char)(word & 0xff);
            value[1] = '\0';
        } else {
            snprintf(value, sizeof value, "%lld", (long long)word);
        }
        dbg_append(out, &o, value, strnlen(value, sizeof value));
        p = close + 1;
    }
    out[o++] = '\n';
    zelk_stdout_write(out, o);
}

static uint32_t dbg_bp_hash(int64_t function, int64_t line) {
    uint64_t k = (uint64_t)function * 0x9E3779B97F4A7C15ull ^ (uint64_t)line * 0xC2B2AE3D27D4EB4Full;
    return (uint32_t)(k >> 40) & (DBG_BP_HASH - 1);
}

/* The table position of the breakpoint at (function, line), or -1. Caller
 * holds the breakpoint lock. */
static int dbg_bp_find(int64_t function, int64_t line) {
    for (uint32_t h = dbg_bp_hash(function, line);; h = (h + 1) & (DBG_BP_HASH - 1)) {
        int i = dbg_bp_index[h];
        if (i < 0) return -1;
        if (dbg_bps[i].function == function && dbg_bps[i].line == line) return i;
    }
}

/* The breakpoint entry at (function, line): a log point writes its line and
 * lets the thread go on; true for an entry that stops it. */
static bool dbg_check_breakpoint(int64_t function, int64_t line, uint64_t frame) {
    char message[256];
    int kind = 0; /* 1 stop, 2 log */
    pthread_rwlock_rdlock(&dbg_bp_lock);
    int i = dbg_bp_find(function, line);
    if (i >= 0) {
        kind = dbg_bps[i].log ? 2 : 1;
        memcpy(message, dbg_bps[i].message, sizeof message);
    }
    pthread_rwlock_unlock(&dbg_bp_lock);
    if (kind == 2) dbg_log_point(message, function, line, frame);
    return kind == 1;
}

/* Whether the step under way ends at this trap of the innermost frame. */
static bool dbg_step_done(int64_t line) {
    switch (dbg_step_mode) {
    case DBG_STEP_IN: return true;
    case DBG_STEP_OUT: return dbg_depth < dbg_step_depth;
    case DBG_STEP_NEXT: return dbg_depth <= dbg_step_depth && line != dbg_step_line;
    default: return false;
    }
}

/* Records the line; 1 when anything may apply to this trap: the first
 * connection or handshake, a due look for a pause, a pause request, a step,
 * a watch, or a breakpoint in the current function. */
__attribute__((visibility("hidden"))) ZELK_API int zelk_dbg_trap_fast(int64_t line) {
    int state = atomic_load_explicit(&zelk_dbg_state, memory_order_relaxed);
    if (state != DBG_ON) return state == DBG_UNTRIED;
    int64_t depth = dbg_depth;
    int64_t function = 0;
    if (depth > 0) {
        dbg_stack[depth - 1].line = line;
        function = dbg_stack[depth - 1].function;
    }
    if (!atomic_load_explicit(&dbg_handshook, memory_order_acquire)) return 1;
    if ((atomic_load_explicit(&dbg_poll_count, memory_order_relaxed) & DBG_POLL_MASK) == 0) return 1;
    if (atomic_load_explicit(&dbg_busy, memory_order_relaxed) & DBG_BUSY_LINES) return 1;
    if (atomic_load_explicit(&dbg_pause_req, memory_order_relaxed) || dbg_step_mode != DBG_STEP_RUN) return 1;
    if (depth > 0 && atomic_load_explicit(&dbg_wp_active, memory_order_relaxed) > 0) return 1;
    return function >= 0 && function < dbg_fn_count &&
           atomic_load_explicit(&dbg_bp_per_fn[function], memory_order_relaxed) > 0;
}

__attribute__((visibility("hidden"))) ZELK_API void zelk_dbg_trap_impl(int64_t line, uint64_t frame) {
    (void)frame;
    if (atomic_load_explicit(&zelk_dbg_state, memory_order_relaxed) == DBG_UNTRIED) dbg_try_init();
    if (atomic_load_explicit(&zelk_dbg_state, memory_order_relaxed) != DBG_ON) return;
    if (dbg_depth > 0) dbg_stack[dbg_depth - 1].line = line;
    if (!atomic_load_explicit(&dbg_handshook, memory_order_acquire)) {
        dbg_handshake();
        if (atomic_load(&zelk_dbg_state) != DBG_ON) return;
        /* A step from the first statement measures from this trap. */
        if (dbg_step_mode != DBG_STEP_RUN) return;
    }
    /* While no thread is stopped nobody reads the socket: look for a pause
     * when lines came, and now and then, without waiting. The assembly path
     * counted this trap. */
    const bool linesCame = atomic_load_explicit(&dbg_busy, memory_order_relaxed) & DBG_BUSY_LINES;
    if ((linesCame || (atomic_load_explicit(&dbg_poll_count, memory_order_relaxed) & DBG_POLL_MASK) == 0) &&
        atomic_load_explicit(&dbg_loop_tid, memory_order_relaxed) == 0) {
        if (linesCame) atomic_fetch_and(&dbg_busy, ~DBG_BUSY_LINES);
        if (dbg_poll_lines()) return; /* one stop per arrival at a trap */
    }
    int me = dbg_tid();
    const int met = dbg_pause_wanted(me, dbg_host_tid());
    if (met >= 0) {
        dbg_pause_met = met;
        dbg_stop(me, true);
        return;
    }
    /* Watches, log points and breakpoints apply at every arrival, during a
     * step too: a step that reaches a breakpoint stops there. */
    const DebugFrameEntry* top = dbg_depth > 0 ? &dbg_stack[dbg_depth - 1] : NULL;
    int64_t function = top ? top->function : 0, topLine = top ? top->line : 0;
    if (top && atomic_load_explicit(&dbg_wp_active, memory_order_relaxed) > 0 &&
        dbg_check_watches(function, top->frame)) {
        dbg_stop(me, true);
        return;
    }
    bool atBreakpoint = function >= 0 && function < dbg_fn_count &&
                        atomic_load_explicit(&dbg_bp_per_fn[function], memory_order_acquire) > 0 &&
                        dbg_check_breakpoint(function, topLine, top ? top->frame : 0);
    if (dbg_step_done(topLine) || atBreakpoint) dbg_stop(me, true);
}

/* ---- failures ---------------------------------------------------------------- */

static void zelk_dbg_exc_report(int32_t code, const char* text) {
    if (atomic_load(&zelk_dbg_state) == DBG_UNTRIED) dbg_try_init();
    if (atomic_load(&zelk_dbg_state) != DBG_ON) return;
    if (!atomic_load(&dbg_handshook)) dbg_handshake();
    dbg_exc_code = code;
    snprintf(dbg_exc_msg, sizeof dbg_exc_msg, "%s", text ? text : "(sem mensagem)");
    dbg_exc_pending = 1;
    dbg_stop(dbg_tid(), true);
}
