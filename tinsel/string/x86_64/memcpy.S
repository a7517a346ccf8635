/* memcpy(dst, src, n): the processor's string move does wide copies
 * itself and beats any loop from a few dozen bytes on. */
        .text
        .globl memcpy
        .type memcpy, @function
memcpy:
        mov     %rdi, %rax
        mov     %rdx, %rcx
        cmp     $16, %rdx
        jb      1f
        shr     $3, %rcx
        rep movsq
        mov     %edx, %ecx
        and     $7, %ecx
1:      rep movsb
        ret
        .size memcpy, . - memcpy
        .section .note.GNU-stack,"",@progbits
