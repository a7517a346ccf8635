/* memset(s, c, n): the byte spread over a word; below 8 bytes two
 * overlapping stores of the widest size that fits; up to 128 bytes a loop
 * of 8-byte stores and one (overlapping) store of the last 8; from 128
 * bytes on the processor's string store, which fills wide itself. */
        .text
        .globl memset
        .type memset, @function
memset:
        movzbl  %sil, %esi
        movabs  $0x0101010101010101, %rax
        imul    %rax, %rsi
        mov     %rdi, %rax
        cmp     $8, %rdx
        jb      .Lsmall
        mov     %rsi, -8(%rdi,%rdx)
        cmp     $128, %rdx
        jae     .Lbig
        lea     -8(%rdi,%rdx), %r8
        mov     %rdi, %rcx
1:      mov     %rsi, (%rcx)
        add     $8, %rcx
        cmp     %r8, %rcx
        jb      1b
        ret
.Lbig:
        mov     %rdx, %rcx
        shr     $3, %rcx
        mov     %rax, %rdx
        mov     %rsi, %rax
        rep stosq
        mov     %rdx, %rax
        ret
.Lsmall:
        cmp     $4, %edx
        jb      2f
        mov     %esi, (%rdi)
        mov     %esi, -4(%rdi,%rdx)
        ret
2:      cmp     $2, %edx
        jb      3f
        mov     %si, (%rdi)
        mov     %si, -2(%rdi,%rdx)
        ret
3:      test    %edx, %edx
        jz      4f
        mov     %sil, (%rdi)
4:      ret
        .size memset, . - memset
        .section .note.GNU-stack,"",@progbits
