/* The image's entry point, where the kernel starts the process (the
 * program names this image as its interpreter): sets up the library's TOC
 * pointer and an ELFv2 stack frame and hands the initial stack to the
 * start routine. */
        .abiversion 2
        .section .text.entry,"ax",@progbits
        .globl _start
        .type _start, @function
_start:
        lis 2, .TOC.@ha
        addi 2, 2, .TOC.@l
        mr 3, 1                 /* argc, argv..., envp..., auxv */
        li 4, 0                 /* no exit hook */
        clrrdi 1, 1, 4
        li 0, 0
        stdu 0, -32(1)          /* the outermost frame, back chain 0 */
        mtlr 0
        bl __tinsel_start
        nop
        trap
        .size _start, . - _start

        .section .note.GNU-stack,"",@progbits
