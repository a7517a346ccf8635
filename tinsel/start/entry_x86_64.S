/* The image's entry point, where the kernel starts the process (the
 * program names this image as its interpreter): hands the initial stack
 * to the start routine. */
        .section .text.entry,"ax",@progbits
        .globl _start
        .type _start, @function
_start:
        xor %ebp, %ebp          /* the outermost frame */
        mov %rsp, %rdi          /* argc, argv..., envp..., auxv */
        xor %esi, %esi          /* no exit hook */
        and $-16, %rsp
        call __tinsel_start
        hlt
        .size _start, . - _start

        .section .note.GNU-stack,"",@progbits
