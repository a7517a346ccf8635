/* r2, r1, the link register, the condition register, r13 and r14-r31
 * (bytes 0-183); the signal mask at 184 and the mask-saved flag at 192;
 * VRSAVE, f14-f31 and v20-v31 after them. */
struct __tinsel_jmp_buf {
    unsigned long __regs[23];
    unsigned long __mask;
    unsigned long __mask_saved;
    unsigned long __vrsave;
    double __fpr[18];
    unsigned long __vr[24];
};
