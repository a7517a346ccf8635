/* memset(s, c, n): the processor's string store fills wide itself. */
        .text
        .globl memset
        .type memset, @function
memset:
        mov     %rdi, %r8
        movzbl  %sil, %eax
        mov     %rdx, %rcx
        cmp     $16, %rdx
        jb      1f
        movabs  $0x0101010101010101, %r9
        imul    %r9, %rax
        shr     $3, %rcx
        rep stosq
        mov     %edx, %ecx
        and     $7, %ecx
1:      rep stosb
        mov     %r8, %rax
        ret
        .size memset, . - memset
        .section .note.GNU-stack,"",@progbits
