/* x86_64 code reads the canary at %fs:0x28; %fs:0 points to itself. */

#include <tinsel.h>

#define ARCH_SET_FS 0x1002
#define SYS_arch_prctl 158

static unsigned long block[6];

void __tinsel_set_thread_pointer(unsigned long canary)
{
    block[0] = (unsigned long)block;
    block[5] = canary;
    long r;
    __asm__ volatile("syscall"
                     : "=a"(r)
                     : "0"((long)SYS_arch_prctl), "D"((long)ARCH_SET_FS), "S"(block)
                     : "rcx", "r11", "memory");
    (void)r;
}
