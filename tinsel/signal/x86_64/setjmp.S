/* Non-local jumps for x86_64.  The buffer holds rbx, rbp, r12-r15, the
 * stack pointer as it is after setjmp returns and the return address;
 * then whether the signal mask was saved (byte 64) and the mask (72). */
        .text

        .globl setjmp
        .type setjmp, @function
setjmp:
        xor %esi, %esi
        /* fall through: sigsetjmp(env, 0) */
        .size setjmp, . - setjmp

        .globl sigsetjmp
        .type sigsetjmp, @function
sigsetjmp:
        mov %rbx, 0(%rdi)
        mov %rbp, 8(%rdi)
        mov %r12, 16(%rdi)
        mov %r13, 24(%rdi)
        mov %r14, 32(%rdi)
        mov %r15, 40(%rdi)
        lea 8(%rsp), %rdx
        mov %rdx, 48(%rdi)
        mov (%rsp), %rdx
        mov %rdx, 56(%rdi)
        xor %eax, %eax
        test %esi, %esi
        setne %al
        mov %rax, 64(%rdi)
        jz 1f
        /* rt_sigprocmask(SIG_BLOCK, 0, &env->mask, 8) reads the mask. */
        lea 72(%rdi), %rdx
        xor %edi, %edi
        xor %esi, %esi
        mov $8, %r10d
        mov $14, %eax
        syscall
1:      xor %eax, %eax
        ret
        .size sigsetjmp, . - sigsetjmp

        .globl siglongjmp
        .type siglongjmp, @function
siglongjmp:
        cmpq $0, 64(%rdi)
        je longjmp
        /* rbx and rbp are restored below anyway. */
        mov %rdi, %rbx
        mov %esi, %ebp
        mov $2, %edi
        lea 72(%rbx), %rsi
        xor %edx, %edx
        mov $8, %r10d
        mov $14, %eax
        syscall
        mov %rbx, %rdi
        mov %ebp, %esi
        /* fall through */
        .size siglongjmp, . - siglongjmp

        .globl longjmp
        .type longjmp, @function
longjmp:
        /* setjmp's second return is never 0. */
        mov %esi, %eax
        test %eax, %eax
        jnz 1f
        inc %eax
1:      mov 0(%rdi), %rbx
        mov 8(%rdi), %rbp
        mov 16(%rdi), %r12
        mov 24(%rdi), %r13
        mov 32(%rdi), %r14
        mov 40(%rdi), %r15
        mov 48(%rdi), %rsp
        jmp *56(%rdi)
        .size longjmp, . - longjmp

        .section .note.GNU-stack,"",@progbits
