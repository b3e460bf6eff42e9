/* Assembly side of the Win64-convention harness: calls into the runtime the
 * way generated code does (arguments in rcx, rdx, r8, r9 and xmm0-xmm3, 32
 * bytes of shadow space, further arguments above it) with canary values in every Win64 callee-saved
 * register, checks them after each call, checks that a throw restores them
 * at the catch, and keeps collected pointers only in registers across
 * collections. Entry points are called from C in the host convention. */

    .text

/* rax = 0 when every canary holds, else the number of the first that broke:
 * 1 rbx, 2 rbp, 3 rsi, 4 rdi, 5-8 r12-r15, 9 MXCSR, 10 x87 CW, 11-20 xmm6-15. */
    .type asm_check_canaries, @function
asm_check_canaries:
    movabsq $0xB0B0B0B0B0B0B001, %r10
    cmpq %r10, %rbx
    movl $1, %eax
    jne 9f
    movabsq $0xB0B0B0B0B0B0B002, %r10
    cmpq %r10, %rbp
    movl $2, %eax
    jne 9f
    movabsq $0xB0B0B0B0B0B0B003, %r10
    cmpq %r10, %rsi
    movl $3, %eax
    jne 9f
    movabsq $0xB0B0B0B0B0B0B004, %r10
    cmpq %r10, %rdi
    movl $4, %eax
    jne 9f
    movabsq $0xB0B0B0B0B0B0B005, %r10
    cmpq %r10, %r12
    movl $5, %eax
    jne 9f
    movabsq $0xB0B0B0B0B0B0B006, %r10
    cmpq %r10, %r13
    movl $6, %eax
    jne 9f
    movabsq $0xB0B0B0B0B0B0B007, %r10
    cmpq %r10, %r14
    movl $7, %eax
    jne 9f
    movabsq $0xB0B0B0B0B0B0B008, %r10
    cmpq %r10, %r15
    movl $8, %eax
    jne 9f
    subq $8, %rsp
    stmxcsr (%rsp)
    movl (%rsp), %r10d
    andl $0xFFC0, %r10d             /* control bits only */
    cmpl $0x9F80, %r10d
    movl $9, %eax
    jne 8f
    fnstcw (%rsp)
    movzwl (%rsp), %r10d
    cmpl $0x027F, %r10d
    movl $10, %eax
    jne 8f
    addq $8, %rsp
    leaq canary_xmm(%rip), %r11
    movl $11, %eax
    .irp reg, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
    movq %xmm\reg, %r10
    cmpq (%r11), %r10
    jne 9f
    movdqa %xmm\reg, %xmm0
    psrldq $8, %xmm0
    movq %xmm0, %r10
    cmpq 8(%r11), %r10
    jne 9f
    addq $16, %r11
    incl %eax
    .endr
    xorl %eax, %eax
    ret
8:  addq $8, %rsp
9:  ret
    .size asm_check_canaries, .-asm_check_canaries

    .type asm_load_canaries, @function
asm_load_canaries:
    movabsq $0xB0B0B0B0B0B0B001, %rbx
    movabsq $0xB0B0B0B0B0B0B002, %rbp
    movabsq $0xB0B0B0B0B0B0B003, %rsi
    movabsq $0xB0B0B0B0B0B0B004, %rdi
    movabsq $0xB0B0B0B0B0B0B005, %r12
    movabsq $0xB0B0B0B0B0B0B006, %r13
    movabsq $0xB0B0B0B0B0B0B007, %r14
    movabsq $0xB0B0B0B0B0B0B008, %r15
    leaq canary_xmm(%rip), %r11
    .irp reg, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
    movdqu (%r11), %xmm\reg
    addq $16, %r11
    .endr
    subq $8, %rsp
    movl $0x9F80, (%rsp)            /* flush-to-zero on, all exceptions masked */
    ldmxcsr (%rsp)
    movw $0x027F, (%rsp)            /* x87 at double precision */
    fldcw (%rsp)
    addq $8, %rsp
    ret
    .size asm_load_canaries, .-asm_load_canaries

/* Zeroes 32 KiB below the stack pointer, touching only rcx and r11. */
    .type asm_scrub, @function
asm_scrub:
    leaq -32768(%rsp), %r11
    movq %rsp, %rcx
1:  subq $8, %rcx
    movq $0, (%rcx)
    cmpq %r11, %rcx
    ja 1b
    ret
    .size asm_scrub, .-asm_scrub

/* Saves the host's callee-saved registers, MXCSR and x87 control word,
 * and leaves 64 bytes of locals at 0(%rsp) with %rsp 16-aligned. */
.macro ENTER
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $88, %rsp
    stmxcsr 80(%rsp)
    fnstcw 72(%rsp)
.endm

.macro LEAVE
    ldmxcsr 80(%rsp)
    fldcw 72(%rsp)
    addq $88, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
.endm

/* A runtime call as generated code writes it. */
.macro WIN64CALL fn
    subq $32, %rsp
    call \fn
    addq $32, %rsp
.endm

.macro CHECKED
    call asm_check_canaries
    testq %rax, %rax
    jnz .Lfail
.endm

/* int64_t asm_preserved_across_calls(void): 0 when every canary survives
 * every call, else the broken register's number (100 + n for a broken
 * argument register of the debug hook). Results go to asm_results. */
    .globl asm_preserved_across_calls
    .type asm_preserved_across_calls, @function
asm_preserved_across_calls:
    ENTER
    call asm_load_canaries

    leaq fmt_v(%rip), %rcx          /* ("v=%s", 2.5): the double in xmm1 */
    movsd two_and_half(%rip), %xmm1
    WIN64CALL zelk_str_format_float
    movq %rax, asm_results(%rip)
    CHECKED

    movsd one(%rip), %xmm0          /* atan2(1.0, 1.0) */
    movsd one(%rip), %xmm1
    WIN64CALL zelk_atan2
    movq %xmm0, asm_results+8(%rip)
    CHECKED

    movl $4, %ecx
    WIN64CALL zelk_list_with_cap
    movq %rax, 0(%rsp)
    movq %rax, asm_results+24(%rip)
    .irp value, 10, 20, 30
    movq 0(%rsp), %rcx
    movl $\value, %edx
    WIN64CALL zelk_list_add_i
    .endr
    movq 0(%rsp), %rcx              /* four register arguments */
    movl $1, %edx
    movl $2, %r8d
    movl $8, %r9d
    WIN64CALL zelk_list_slice
    movq %rax, asm_results+16(%rip)
    CHECKED

    xorl %ecx, %ecx
    WIN64CALL zelk_map_new
    movq %rax, 8(%rsp)
    movq %rax, %rcx
    movl $5, %edx
    movl $55, %r8d
    WIN64CALL zelk_map_put
    movq 8(%rsp), %rcx
    movl $5, %edx
    WIN64CALL zelk_map_get
    movq %rax, asm_results+32(%rip)
    movq 8(%rsp), %rcx
    WIN64CALL zelk_map_free
    CHECKED

    movsd two(%rip), %xmm0          /* pow(2, 10) */
    movsd ten(%rip), %xmm1
    WIN64CALL zelk_pow
    movq %xmm0, asm_results+40(%rip)
    CHECKED

    WIN64CALL zelk_gc_minor
    CHECKED

    /* Five arguments: the fifth on the stack above the shadow space.
     * copy_off(dst, 2, "abcdefgh", 1, 5) */
    leaq asm_copy_dst(%rip), %rcx
    movl $2, %edx
    leaq s_letters(%rip), %r8
    movl $1, %r9d
    subq $48, %rsp
    movq $5, 32(%rsp)
    call zelk_mem_copy_off
    addq $48, %rsp
    CHECKED

    /* The enter hook keeps the argument registers of the function entered. */
    movl $3, %r10d
    movl $0x11, %ecx
    movl $0x22, %edx
    movl $0x33, %r8d
    movl $0x44, %r9d
    movsd one(%rip), %xmm0
    movsd two(%rip), %xmm1
    movsd ten(%rip), %xmm2
    movsd two_and_half(%rip), %xmm3
    WIN64CALL zelk_dbg_enter
    movl $101, %eax
    cmpq $0x11, %rcx
    jne .Lfail
    cmpq $0x22, %rdx
    jne .Lfail
    cmpq $0x33, %r8
    jne .Lfail
    cmpq $0x44, %r9
    jne .Lfail
    movl $102, %eax
    ucomisd one(%rip), %xmm0
    jne .Lfail
    ucomisd two(%rip), %xmm1
    jne .Lfail
    ucomisd ten(%rip), %xmm2
    jne .Lfail
    ucomisd two_and_half(%rip), %xmm3
    jne .Lfail
    movl $7, %ecx
    WIN64CALL zelk_dbg_trap
    WIN64CALL zelk_dbg_leave
    CHECKED
    xorl %eax, %eax
.Lfail:
    LEAVE
    .size asm_preserved_across_calls, .-asm_preserved_across_calls

/* int64_t asm_throw_restores(void): a protected region whose throw comes
 * from a deeper frame that clobbered every register; 0 when the catch sees
 * every canary again and the thrown value, else as above (200: payload). */
    .globl asm_throw_restores
    .type asm_throw_restores, @function
asm_throw_restores:
    ENTER
    call asm_load_canaries
    WIN64CALL zelk_exc_new
    movq %rax, 0(%rsp)
    movq %rax, %rcx
    WIN64CALL zelk_exc_push
    movq 0(%rsp), %rcx
    WIN64CALL zelk_exc_begin
    testl %eax, %eax
    jnz .Lcaught
    call asm_clobber_and_throw
.Lcaught:
    call asm_check_canaries
    movq %rax, 8(%rsp)
    movq 0(%rsp), %rcx
    WIN64CALL zelk_exc_payload
    cmpq $77, %rax
    je 1f
    movq $200, 8(%rsp)
1:  movq 0(%rsp), %rcx
    WIN64CALL zelk_exc_free
    movq 8(%rsp), %rax
    LEAVE
    .size asm_throw_restores, .-asm_throw_restores

    .type asm_clobber_and_throw, @function
asm_clobber_and_throw:
    subq $24, %rsp
    movabsq $0xDEADDEADDEADDEAD, %rax
    movq %rax, %rbx
    movq %rax, %rbp
    movq %rax, %rsi
    movq %rax, %rdi
    movq %rax, %r12
    movq %rax, %r13
    movq %rax, %r14
    movq %rax, %r15
    .irp reg, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
    pcmpeqd %xmm\reg, %xmm\reg
    .endr
    movl $0x1F80, (%rsp)
    ldmxcsr (%rsp)
    movw $0x037F, 8(%rsp)
    fldcw 8(%rsp)
    movl $77, %ecx
    WIN64CALL zelk_throw
    ud2
    .size asm_clobber_and_throw, .-asm_clobber_and_throw

/* void asm_temps_in_registers(void): two new strings live only in r12 and
 * rsi while the collector runs three minors, a major and a pressure
 * collection; they are left in asm_results[6] and [7]. */
    .globl asm_temps_in_registers
    .type asm_temps_in_registers, @function
asm_temps_in_registers:
    ENTER
    leaq s_in(%rip), %rcx
    leaq s_r12(%rip), %rdx
    WIN64CALL zelk_str_concat
    movq %rax, %r12
    leaq s_in(%rip), %rcx
    leaq s_rsi(%rip), %rdx
    WIN64CALL zelk_str_concat
    movq %rax, %rsi
    xorl %eax, %eax
    call asm_scrub
    WIN64CALL zelk_gc_minor
    WIN64CALL zelk_gc_minor
    WIN64CALL zelk_gc_minor
    WIN64CALL zelk_gc_major
    WIN64CALL zelk_gc_pressure
    movq %r12, asm_results+48(%rip)
    movq %rsi, asm_results+56(%rip)
    LEAVE
    .size asm_temps_in_registers, .-asm_temps_in_registers

    .section .rodata
    .align 16
canary_xmm:
    .irp reg, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
    .quad 0xC0C0C0C0C0C0C000 + \reg, 0xD0D0D0D0D0D0D000 + \reg
    .endr
one:          .double 1.0
two:          .double 2.0
ten:          .double 10.0
two_and_half: .double 2.5
fmt_v:        .asciz "v=%s"
s_in:         .asciz "in "
s_r12:        .asciz "r12"
s_rsi:        .asciz "rsi"
s_letters:    .asciz "abcdefgh"

    .bss
    .globl asm_results
    .align 8
asm_results:
    .zero 64
    .globl asm_copy_dst
asm_copy_dst:
    .zero 16

    .section .note.GNU-stack,"",@progbits
