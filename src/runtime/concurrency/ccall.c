/* Calls of native-library functions (extern): generated code calls them
 * through zelk_c_call, which parks the calling context for the collector
 * while the C function runs, so a thread in a long C call (a sleep, a read,
 * a computation) stops no collection. The context's stack is read from the
 * trampoline's frame up: the callee-saved registers it pushed (which may
 * hold references the C code could keep in its own frames) and the caller's
 * frames, with the words the C function received. On its way back the
 * thread waits for a running collection to end before it returns to code
 * that touches the heap.
 *
 * A C function's stack needs are unknown, and a task stack has no guard
 * page (stacks.c): called from a task, it runs on the stack of the thread
 * that runs the task, below the point where that thread switched to it
 * (its guard page stands below), with its stack arguments copied there.
 *
 * zelk_c_call takes the function in r11 and the number of its argument
 * words on the stack in r10; every argument register (rdi, rsi, rdx, rcx,
 * r8, r9, xmm0-xmm7, al) holds what the function takes, as for a direct
 * call in the host's convention, which the trampoline keeps to itself. */
#include "scheduler.h"

#if !defined(__x86_64__)
#error "the C-call trampoline is written for x86-64"
#endif

/* The context of a thread that had none yet, or a collection that waits
 * for threads to park: the slow half of the way in. sp is where the
 * context's scan starts. */
static __attribute__((used, noipa)) ZelkThread* zelk_c_call_enter_slow(ZelkThread* t, uintptr_t sp) {
    if (!t) {
        t = zelk_thread();
        atomic_store_explicit(&t->parkedSp, sp, memory_order_relaxed);
        atomic_store(&t->parked, 1);
    }
    gc_note_parked();
    return t;
}

static __attribute__((used, noipa)) void zelk_c_call_back(ZelkThread* t) { zelk_park_end(t); }

/* The trampoline, emitted from a function that is never called so that the
 * records' offsets come from the compiler. Its frame, all inside the scan:
 * rbp, then rbx and r12-r15 (the caller's callee-saved registers, which
 * the C code may keep in frames of its own), rax, and the integer argument
 * registers (what the function receives, the caller may hold nowhere
 * else); below it, or on the thread's own stack, the stack arguments. rbx
 * holds the context, r12 the function, r13 the stack words. */
static __attribute__((used, noipa)) void zelk_c_call_text(void) {
    __asm__ volatile(
        ".pushsection .text\n"
        ".globl zelk_c_call\n"
        ".type zelk_c_call, @function\n"
        "zelk_c_call:\n"
        "    pushq %%rbp\n"
        "    movq %%rsp, %%rbp\n"
        "    pushq %%rbx\n"
        "    pushq %%r12\n"
        "    pushq %%r13\n"
        "    pushq %%r14\n"
        "    pushq %%r15\n"
        "    pushq %%rax\n"
        "    pushq %%rdi\n"
        "    pushq %%rsi\n"
        "    pushq %%rdx\n"
        "    pushq %%rcx\n"
        "    pushq %%r8\n"
        "    pushq %%r9\n"
        "    movq %%r11, %%r12\n"
        "    movq %%r10, %%r13\n"
        "    movq zelk_thread_self@gottpoff(%%rip), %%rbx\n"
        "    movq %%fs:(%%rbx), %%rbx\n"
        "    testq %%rbx, %%rbx\n"
        "    jz 2f\n"
        "    movq %%rsp, %c[parkedSp](%%rbx)\n"
        "    movl $1, %%eax\n"
        "    xchgl %%eax, %c[parked](%%rbx)\n"
        "    cmpl $0, zelk_gc_poll(%%rip)\n"
        "    jne 2f\n"
        /* The stack arguments, copied below the frame or below the
         * saved stack pointer of the thread that runs the fiber. */
        "1:\n"
        "    movq %c[fiber](%%rbx), %%rax\n"
        "    testq %%rax, %%rax\n"
        "    jz 5f\n"
        "    movq %c[host](%%rax), %%rax\n"
        "    movq %c[hostSp](%%rax), %%rax\n"
        "    subq $64, %%rax\n"
        "    andq $-16, %%rax\n"
        "    movq %%rax, %%rsp\n"
        "5:\n"
        "    leaq 15(,%%r13,8), %%rax\n"
        "    andq $-16, %%rax\n"
        "    subq %%rax, %%rsp\n"
        "    xorl %%eax, %%eax\n"
        "3:\n"
        "    cmpq %%r13, %%rax\n"
        "    jae 4f\n"
        "    movq 16(%%rbp,%%rax,8), %%r11\n"
        "    movq %%r11, (%%rsp,%%rax,8)\n"
        "    incq %%rax\n"
        "    jmp 3b\n"
        "4:\n"
        "    movq -48(%%rbp), %%rax\n"
        "    call *%%r12\n"
        "    leaq -96(%%rbp), %%rsp\n"
        "    subq $48, %%rsp\n"
        "    movq %%rax, 0(%%rsp)\n"
        "    movq %%rdx, 8(%%rsp)\n"
        "    movdqu %%xmm0, 16(%%rsp)\n"
        "    movdqu %%xmm1, 32(%%rsp)\n"
        "    movq %%rbx, %%rdi\n"
        "    call zelk_c_call_back\n"
        "    movq 0(%%rsp), %%rax\n"
        "    movq 8(%%rsp), %%rdx\n"
        "    movdqu 16(%%rsp), %%xmm0\n"
        "    movdqu 32(%%rsp), %%xmm1\n"
        "    leaq -40(%%rbp), %%rsp\n"
        "    popq %%r15\n"
        "    popq %%r14\n"
        "    popq %%r13\n"
        "    popq %%r12\n"
        "    popq %%rbx\n"
        "    popq %%rbp\n"
        "    ret\n"
        /* The slow half of the way in: the integer argument registers come
         * back from the frame, the vector ones wait below it. */
        "2:\n"
        "    subq $128, %%rsp\n"
        "    movdqu %%xmm0, 0(%%rsp)\n"
        "    movdqu %%xmm1, 16(%%rsp)\n"
        "    movdqu %%xmm2, 32(%%rsp)\n"
        "    movdqu %%xmm3, 48(%%rsp)\n"
        "    movdqu %%xmm4, 64(%%rsp)\n"
        "    movdqu %%xmm5, 80(%%rsp)\n"
        "    movdqu %%xmm6, 96(%%rsp)\n"
        "    movdqu %%xmm7, 112(%%rsp)\n"
        "    movq %%rbx, %%rdi\n"
        "    leaq -96(%%rbp), %%rsi\n"
        "    call zelk_c_call_enter_slow\n"
        "    movq %%rax, %%rbx\n"
        "    movdqu 0(%%rsp), %%xmm0\n"
        "    movdqu 16(%%rsp), %%xmm1\n"
        "    movdqu 32(%%rsp), %%xmm2\n"
        "    movdqu 48(%%rsp), %%xmm3\n"
        "    movdqu 64(%%rsp), %%xmm4\n"
        "    movdqu 80(%%rsp), %%xmm5\n"
        "    movdqu 96(%%rsp), %%xmm6\n"
        "    movdqu 112(%%rsp), %%xmm7\n"
        "    addq $128, %%rsp\n"
        "    movq -56(%%rbp), %%rdi\n"
        "    movq -64(%%rbp), %%rsi\n"
        "    movq -72(%%rbp), %%rdx\n"
        "    movq -80(%%rbp), %%rcx\n"
        "    movq -88(%%rbp), %%r8\n"
        "    movq -96(%%rbp), %%r9\n"
        "    jmp 1b\n"
        ".size zelk_c_call, .-zelk_c_call\n"
        ".popsection\n" ::[parked] "i"(offsetof(ZelkThread, parked)),
        [parkedSp] "i"(offsetof(ZelkThread, parkedSp)), [fiber] "i"(offsetof(ZelkThread, fiber)),
        [host] "i"(offsetof(ZelkFiber, host)), [hostSp] "i"(offsetof(FiberHost, sp)));
}
