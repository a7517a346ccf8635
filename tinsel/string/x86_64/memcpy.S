/* memcpy(dst, src, n).  Below 8 bytes: two overlapping moves of the
 * widest size that fits; up to 128 bytes: a loop of 8-byte moves, the
 * last 8 bytes moved on their own (overlapping); from 128 bytes on the
 * processor's string move, which copies wide itself. */
        .text
        .globl memcpy
        .type memcpy, @function
memcpy:
        mov     %rdi, %rax
        cmp     $8, %rdx
        jb      .Lsmall
        mov     -8(%rsi,%rdx), %r8
        cmp     $128, %rdx
        jae     .Lbig
        lea     -8(%rdx), %r9
        xor     %ecx, %ecx
1:      mov     (%rsi,%rcx), %r10
        mov     %r10, (%rdi,%rcx)
        add     $8, %rcx
        cmp     %r9, %rcx
        jb      1b
        mov     %r8, -8(%rdi,%rdx)
        ret
.Lbig:
        mov     %rdx, %rcx
        shr     $3, %rcx
        rep movsq
        mov     %r8, -8(%rax,%rdx)
        ret
.Lsmall:
        cmp     $4, %edx
        jb      2f
        mov     (%rsi), %ecx
        mov     -4(%rsi,%rdx), %r8d
        mov     %ecx, (%rdi)
        mov     %r8d, -4(%rdi,%rdx)
        ret
2:      cmp     $2, %edx
        jb      3f
        movzwl  (%rsi), %ecx
        movzwl  -2(%rsi,%rdx), %r8d
        mov     %cx, (%rdi)
        mov     %r8w, -2(%rdi,%rdx)
        ret
3:      test    %edx, %edx
        jz      4f
        movzbl  (%rsi), %ecx
        mov     %cl, (%rdi)
4:      ret
        .size memcpy, . - memcpy
        .section .note.GNU-stack,"",@progbits
