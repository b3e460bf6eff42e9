/* The stack switch of task stacks and cooperative tasks:
 * zelk_stack_switch(save, load), called from C, pushes the Win64
 * callee-saved set (rbp, rbx, rsi, rdi, r12-r15, xmm6-xmm15, MXCSR, x87
 * control word), stores the stack pointer in *save and resumes the context
 * saved at load. */
#include "scheduler.h"

#if !defined(__x86_64__)
#error "the cooperative stack switch is written for x86-64"
#endif

/* Bytes of one saved context above its stack pointer: the xmm area with
 * MXCSR and the control word, then eight general registers. */
#define SWITCH_XMM_AREA 168
#define SWITCH_SAVED_BYTES (SWITCH_XMM_AREA + 8 * 8)
#define SWITCH_MXCSR_DEFAULT 0x1F80
#define SWITCH_FPUCW_DEFAULT 0x037F

void zelk_stack_switch(uintptr_t* save, uintptr_t load);

__asm__(
    ".pushsection .text\n"
    ".globl zelk_stack_switch\n"
    ".hidden zelk_stack_switch\n"
    ".type zelk_stack_switch, @function\n"
    "zelk_stack_switch:\n"
    "    pushq %rbp\n"
    "    pushq %rbx\n"
    "    pushq %r12\n"
    "    pushq %r13\n"
    "    pushq %r14\n"
    "    pushq %r15\n"
    "    pushq %rsi\n"
    "    pushq %rdi\n"
    "    subq $168, %rsp\n"
    "    movdqu %xmm6, 0(%rsp)\n"
    "    movdqu %xmm7, 16(%rsp)\n"
    "    movdqu %xmm8, 32(%rsp)\n"
    "    movdqu %xmm9, 48(%rsp)\n"
    "    movdqu %xmm10, 64(%rsp)\n"
    "    movdqu %xmm11, 80(%rsp)\n"
    "    movdqu %xmm12, 96(%rsp)\n"
    "    movdqu %xmm13, 112(%rsp)\n"
    "    movdqu %xmm14, 128(%rsp)\n"
    "    movdqu %xmm15, 144(%rsp)\n"
    "    stmxcsr 160(%rsp)\n"
    "    fnstcw 164(%rsp)\n"
    "    movq %rsp, (%rdi)\n"
    "    movq %rsi, %rsp\n"
    "    ldmxcsr 160(%rsp)\n"
    "    fldcw 164(%rsp)\n"
    "    movdqu 0(%rsp), %xmm6\n"
    "    movdqu 16(%rsp), %xmm7\n"
    "    movdqu 32(%rsp), %xmm8\n"
    "    movdqu 48(%rsp), %xmm9\n"
    "    movdqu 64(%rsp), %xmm10\n"
    "    movdqu 80(%rsp), %xmm11\n"
    "    movdqu 96(%rsp), %xmm12\n"
    "    movdqu 112(%rsp), %xmm13\n"
    "    movdqu 128(%rsp), %xmm14\n"
    "    movdqu 144(%rsp), %xmm15\n"
    "    addq $168, %rsp\n"
    "    popq %rdi\n"
    "    popq %rsi\n"
    "    popq %r15\n"
    "    popq %r14\n"
    "    popq %r13\n"
    "    popq %r12\n"
    "    popq %rbx\n"
    "    popq %rbp\n"
    "    ret\n"
    ".size zelk_stack_switch, .-zelk_stack_switch\n"
    ".popsection\n");

/* A first context on a fresh stack: zeroed registers, default MXCSR and
 * control word, and a return into entry with the stack aligned as after a
 * call (the word above is a null return address that ends backtraces). */
static uintptr_t zelk_stack_initial(void* stack, size_t size, void (*entry)(void)) {
    uintptr_t top = ((uintptr_t)stack + size) & ~(uintptr_t)15;
    uintptr_t sp = top - 16 - SWITCH_SAVED_BYTES;
    memset((void*)sp, 0, top - sp);
    uint32_t mxcsr = SWITCH_MXCSR_DEFAULT;
    uint16_t fpucw = SWITCH_FPUCW_DEFAULT;
    memcpy((char*)sp + 160, &mxcsr, sizeof mxcsr);
    memcpy((char*)sp + 164, &fpucw, sizeof fpucw);
    uintptr_t ret = (uintptr_t)entry;
    memcpy((char*)sp + SWITCH_SAVED_BYTES, &ret, sizeof ret);
    return sp;
}
