/* Non-local jumps for 64-bit little-endian PowerPC.  The buffer holds
 * r2, r1, the link register, the condition register, r13 and r14-r31
 * (bytes 0-183), the signal mask (184) and whether sigsetjmp saved it
 * (192), VRSAVE (200), f14-f31 (208) and v20-v31 (352).  r2 is the
 * caller's TOC as it arrives: these functions need none of their own, and
 * the kernel's mask call reaches no library data. */
        .abiversion 2
        .text

        .globl setjmp
        .type setjmp, @function
setjmp:
        li 4, 0
        b sigsetjmp
        .size setjmp, . - setjmp

        .globl sigsetjmp
        .type sigsetjmp, @function
sigsetjmp:
        std 2, 0(3)
        std 1, 8(3)
        mflr 0
        std 0, 16(3)
        mfcr 0
        std 0, 24(3)
        std 13, 32(3)
        std 14, 40(3)
        std 15, 48(3)
        std 16, 56(3)
        std 17, 64(3)
        std 18, 72(3)
        std 19, 80(3)
        std 20, 88(3)
        std 21, 96(3)
        std 22, 104(3)
        std 23, 112(3)
        std 24, 120(3)
        std 25, 128(3)
        std 26, 136(3)
        std 27, 144(3)
        std 28, 152(3)
        std 29, 160(3)
        std 30, 168(3)
        std 31, 176(3)
        stfd 14, 208(3)
        stfd 15, 216(3)
        stfd 16, 224(3)
        stfd 17, 232(3)
        stfd 18, 240(3)
        stfd 19, 248(3)
        stfd 20, 256(3)
        stfd 21, 264(3)
        stfd 22, 272(3)
        stfd 23, 280(3)
        stfd 24, 288(3)
        stfd 25, 296(3)
        stfd 26, 304(3)
        stfd 27, 312(3)
        stfd 28, 320(3)
        stfd 29, 328(3)
        stfd 30, 336(3)
        stfd 31, 344(3)
        mfspr 0, 256
        std 0, 200(3)
        li 5, 352
        stxvd2x 52, 3, 5
        li 5, 368
        stxvd2x 53, 3, 5
        li 5, 384
        stxvd2x 54, 3, 5
        li 5, 400
        stxvd2x 55, 3, 5
        li 5, 416
        stxvd2x 56, 3, 5
        li 5, 432
        stxvd2x 57, 3, 5
        li 5, 448
        stxvd2x 58, 3, 5
        li 5, 464
        stxvd2x 59, 3, 5
        li 5, 480
        stxvd2x 60, 3, 5
        li 5, 496
        stxvd2x 61, 3, 5
        li 5, 512
        stxvd2x 62, 3, 5
        li 5, 528
        stxvd2x 63, 3, 5
        cmpwi 4, 0
        li 0, 0
        beq 1f
        li 0, 1
1:      std 0, 192(3)
        beq 2f
        /* rt_sigprocmask(SIG_BLOCK, 0, &env->mask, 8) reads the mask. */
        addi 5, 3, 184
        li 3, 0
        li 4, 0
        li 6, 8
        li 0, 174
        sc
2:      li 3, 0
        blr
        .size sigsetjmp, . - sigsetjmp

        .globl siglongjmp
        .type siglongjmp, @function
siglongjmp:
        ld 0, 192(3)
        cmpdi 0, 0
        beq longjmp
        /* r30 and r31 are restored below anyway. */
        mr 31, 3
        mr 30, 4
        li 3, 2
        addi 4, 31, 184
        li 5, 0
        li 6, 8
        li 0, 174
        sc
        mr 3, 31
        mr 4, 30
        b longjmp
        .size siglongjmp, . - siglongjmp

        .globl longjmp
        .type longjmp, @function
longjmp:
        ld 2, 0(3)
        ld 1, 8(3)
        ld 0, 16(3)
        mtlr 0
        ld 0, 24(3)
        mtcrf 0x38, 0
        ld 13, 32(3)
        ld 14, 40(3)
        ld 15, 48(3)
        ld 16, 56(3)
        ld 17, 64(3)
        ld 18, 72(3)
        ld 19, 80(3)
        ld 20, 88(3)
        ld 21, 96(3)
        ld 22, 104(3)
        ld 23, 112(3)
        ld 24, 120(3)
        ld 25, 128(3)
        ld 26, 136(3)
        ld 27, 144(3)
        ld 28, 152(3)
        ld 29, 160(3)
        ld 30, 168(3)
        ld 31, 176(3)
        lfd 14, 208(3)
        lfd 15, 216(3)
        lfd 16, 224(3)
        lfd 17, 232(3)
        lfd 18, 240(3)
        lfd 19, 248(3)
        lfd 20, 256(3)
        lfd 21, 264(3)
        lfd 22, 272(3)
        lfd 23, 280(3)
        lfd 24, 288(3)
        lfd 25, 296(3)
        lfd 26, 304(3)
        lfd 27, 312(3)
        lfd 28, 320(3)
        lfd 29, 328(3)
        lfd 30, 336(3)
        lfd 31, 344(3)
        ld 0, 200(3)
        mtspr 256, 0
        li 5, 352
        lxvd2x 52, 3, 5
        li 5, 368
        lxvd2x 53, 3, 5
        li 5, 384
        lxvd2x 54, 3, 5
        li 5, 400
        lxvd2x 55, 3, 5
        li 5, 416
        lxvd2x 56, 3, 5
        li 5, 432
        lxvd2x 57, 3, 5
        li 5, 448
        lxvd2x 58, 3, 5
        li 5, 464
        lxvd2x 59, 3, 5
        li 5, 480
        lxvd2x 60, 3, 5
        li 5, 496
        lxvd2x 61, 3, 5
        li 5, 512
        lxvd2x 62, 3, 5
        li 5, 528
        lxvd2x 63, 3, 5
        /* setjmp's second return is never 0. */
        extsw. 3, 4
        bnelr
        li 3, 1
        blr
        .size longjmp, . - longjmp

        .section .note.GNU-stack,"",@progbits
