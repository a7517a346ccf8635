/* rbx, rbp, r12-r15, the stack pointer after return and the return
 * address; the mask-saved flag at byte 64, the mask at 72. */
struct __tinsel_jmp_buf {
    unsigned long __regs[8];
    unsigned long __mask_saved;
    unsigned long __mask;
};
