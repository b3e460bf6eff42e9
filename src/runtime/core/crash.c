/* Crash line: SIGSEGV, SIGBUS, SIGFPE and SIGILL are caught on an alternate
 * stack, one "[CRASH] ..." line is built from the signal context and written
 * to standard error, and the process then dies by the same signal. A fault
 * just below the running stack is a stack overflow: a line saying so comes
 * first. */
#include "../runtime.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#define CRASH_ALT_STACK (64 * 1024)

static const int zelk_crash_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

/* How far below a stack's lowest address a fault still counts as running
 * off its end: the guard page of a thread, the gap the kernel keeps below
 * the main thread's stack, and a large frame stepping over either. */
#define CRASH_GUARD_REACH (((uintptr_t)1 << 20) + 64 * 1024)

/* thread.c: the lowest address of the calling thread's own stack (a
 * cooperative task's while it runs one), 0 when the thread has no record. */
static uintptr_t zelk_thread_stack_low(void);

/* The main thread's lowest stack address, read once before main runs. */
static uintptr_t zelk_main_stack_low;

/* The lowest address of the calling thread's own stack, the main thread's
 * without a record too; 0 when unknown. Safe in a signal handler. */
static uintptr_t zelk_own_stack_low(void) {
    uintptr_t low = zelk_thread_stack_low();
    if (!low && gettid() == getpid()) low = zelk_main_stack_low;
    return low;
}

/* The calling thread's stack bounds; false when they cannot be read. */
static bool zelk_stack_bounds(uintptr_t* low, uintptr_t* high) {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return false;
    void* addr = NULL;
    size_t size = 0;
    bool ok = pthread_attr_getstack(&attr, &addr, &size) == 0 && size > 0;
    pthread_attr_destroy(&attr);
    if (ok) {
        *low = (uintptr_t)addr;
        *high = (uintptr_t)addr + size;
    }
    return ok;
}

static bool crash_below(uintptr_t addr, uintptr_t low) {
    return low && addr < low + 4096 && addr + CRASH_GUARD_REACH >= low;
}

/* Whether a fault ran off the end of the calling thread's stack, or off
 * the task stack it runs (stacks.c). A signal another thread or the
 * process sent is no fault. */
static bool crash_is_stack_overflow(int sig, const siginfo_t* info) {
    if ((sig != SIGSEGV && sig != SIGBUS) || info->si_code <= 0) return false;
    uintptr_t addr = (uintptr_t)info->si_addr;
    return crash_below(addr, zelk_own_stack_low()) || crash_below(addr, stack_running_low());
}

static void crash_write_overflow(void) {
    static const char overflow[] = "zelk: estouro de pilha (recursão profunda demais)\n";
    ssize_t unused = write(STDERR_FILENO, overflow, sizeof overflow - 1);
    (void)unused;
}

typedef struct ZelkCrashInfo {
    int sig;
    siginfo_t* info;
    ucontext_t* uc;
} ZelkCrashInfo;

/* Protection of the page holding addr, from /proc/self/maps, in the values
 * the crash line has always shown: 0 unmapped, 0x01 no access, 0x02 read,
 * 0x04 read/write, 0x10 execute, 0x20 read/execute, 0x40 read/write/execute. */
static unsigned crash_protection(uintptr_t addr) {
    int fd = open("/proc/self/maps", O_RDONLY);
    if (fd < 0) return 0;
    char buf[4096];
    size_t have = 0;
    unsigned prot = 0;
    for (;;) {
        ssize_t got = read(fd, buf + have, sizeof buf - 1 - have);
        if (got <= 0) break;
        have += (size_t)got;
        buf[have] = 0;
        char* line = buf;
        char* nl;
        while ((nl = strchr(line, '\n')) != NULL) {
            *nl = 0;
            char* end;
            uintptr_t lo = strtoull(line, &end, 16);
            uintptr_t hi = (*end == '-') ? strtoull(end + 1, &end, 16) : 0;
            if (addr >= lo && addr < hi && *end == ' ') {
                bool r = end[1] == 'r', w = end[2] == 'w', x = end[3] == 'x';
                prot = x ? (w ? 0x40 : r ? 0x20 : 0x10) : w ? 0x04 : r ? 0x02 : 0x01;
                close(fd);
                return prot;
            }
            line = nl + 1;
        }
        have = strlen(line);
        memmove(buf, line, have);
    }
    close(fd);
    return prot;
}

ZELK_API long zelk_crash_handler(void* context) {
    ZelkCrashInfo* c = context;
    const mcontext_t* m = &c->uc->uc_mcontext;
    uintptr_t rip = (uintptr_t)m->gregs[REG_RIP];
    uintptr_t rdi = (uintptr_t)m->gregs[REG_RDI];
    uintptr_t rsp = (uintptr_t)m->gregs[REG_RSP];
    Dl_info mod;
    uintptr_t base = dladdr((void*)rip, &mod) ? (uintptr_t)mod.dli_fbase : 0;
    unsigned protRip = crash_protection(rip);
    unsigned char bytes[8] = {0};
    if (protRip >= 0x02 && protRip != 0x10) memcpy(bytes, (const void*)rip, sizeof bytes);
    char line[640];
    int n = snprintf(
        line, sizeof line,
        "[CRASH] code=0x%lx nparams=%lu info0=0x%llx addr=0x%016llx rip_off=0x%llx rdi=0x%llx "
        "rdi_off=0x%llx rax=0x%llx rcx=0x%llx rdx=0x%llx r8=0x%llx r9=0x%llx rsp_off=0x%llx "
        "bytes=%02x %02x %02x %02x %02x %02x %02x %02x-protx rip=%lx rdi=%lx rsp=%lx\n",
        (unsigned long)c->sig, (unsigned long)c->info->si_code,
        (unsigned long long)(uintptr_t)c->info->si_addr, (unsigned long long)rip,
        (unsigned long long)(rip - base), (unsigned long long)rdi, (unsigned long long)(rdi - base),
        (unsigned long long)m->gregs[REG_RAX], (unsigned long long)m->gregs[REG_RCX],
        (unsigned long long)m->gregs[REG_RDX], (unsigned long long)m->gregs[REG_R8],
        (unsigned long long)m->gregs[REG_R9], (unsigned long long)(rsp - base), bytes[0], bytes[1],
        bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], (unsigned long)protRip,
        (unsigned long)crash_protection(rdi), (unsigned long)crash_protection(rsp));
    if (n > 0) {
        size_t len = (size_t)n < sizeof line ? (size_t)n : sizeof line - 1;
        ssize_t unused = write(STDERR_FILENO, line, len);
        (void)unused;
    }
    return 0;
}

/* Host-convention signal handler: the line, then death by the same signal;
 * a fault in the part of a task stack that may still grow maps it and runs
 * the faulting instruction again. */
static void zelk_crash_signal(int sig, siginfo_t* info, void* uc) {
    if (sig == SIGSEGV && info->si_code > 0 && stack_fault_grow((uintptr_t)info->si_addr)) return;
    if (crash_is_stack_overflow(sig, info)) crash_write_overflow();
    ZelkCrashInfo c = {sig, info, uc};
    zelk_crash_handler(&c);
    struct sigaction dfl;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, NULL);
    raise(sig);
}

/* Gives the calling thread an alternate signal stack unless it has one. */
static void zelk_crash_altstack_setup(ZelkThread* t) {
    stack_t cur;
    if (sigaltstack(NULL, &cur) != 0 || !(cur.ss_flags & SS_DISABLE)) return;
    void* mem = mmap(NULL, CRASH_ALT_STACK, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                     -1, 0);
    if (mem == MAP_FAILED) return;
    stack_t ss = {.ss_sp = mem, .ss_flags = 0, .ss_size = CRASH_ALT_STACK};
    if (sigaltstack(&ss, NULL) != 0) {
        munmap(mem, CRASH_ALT_STACK);
        return;
    }
    if (t) {
        t->altStack = mem;
        t->altStackSize = CRASH_ALT_STACK;
    }
}

static void zelk_crash_altstack_teardown(ZelkThread* t) {
    if (!t->altStack) return;
    stack_t ss = {.ss_sp = NULL, .ss_flags = SS_DISABLE, .ss_size = 0};
    sigaltstack(&ss, NULL);
    munmap(t->altStack, t->altStackSize);
    t->altStack = NULL;
}

ZELK_API void* zelk_install_crash_handler(void) {
    struct sigaction sa, old;
    memset(&sa, 0, sizeof sa);
    memset(&old, 0, sizeof old);
    sa.sa_sigaction = zelk_crash_signal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < sizeof zelk_crash_signals / sizeof zelk_crash_signals[0]; i++)
        sigaction(zelk_crash_signals[i], &sa, i == 0 ? &old : NULL);
    return (old.sa_flags & SA_SIGINFO) ? (void*)old.sa_sigaction : (void*)old.sa_handler;
}

ZELK_API void zelk_crash_handler_init(void) {
    uintptr_t high;
    if (gettid() == getpid()) zelk_stack_bounds(&zelk_main_stack_low, &high);
    zelk_crash_altstack_setup(NULL); /* the main thread's stack lives as long as the process */
    zelk_install_crash_handler();
    if (getenv("ZELK_UNBUFFERED")) setvbuf(stdout, NULL, _IONBF, 0);
}
