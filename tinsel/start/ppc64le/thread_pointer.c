/* 64-bit PowerPC code reads the canary at -0x7010 from the thread pointer
 * in r13, which the ABI reserves for it. */

#include <tinsel.h>

static unsigned long block[2];

void __tinsel_set_thread_pointer(unsigned long canary)
{
    block[0] = canary;
    __asm__ volatile("addi 13,%0,0x7010" : : "b"(block) : "memory");
}
