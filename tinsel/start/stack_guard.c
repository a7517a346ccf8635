/* The stack protector's canary, for the code in the image that is built
 * with it (zlib): a thread-pointer block holds it where that code reads
 * it, filled from the kernel's random bytes at start-up. */

#include <stdlib.h>
#include <string.h>
#include <tinsel.h>

#define AT_RANDOM 25

void __tinsel_stack_guard_init(void)
{
    unsigned long canary = 0;
    const void *random = (const void *)__tinsel_auxv[AT_RANDOM];
    if (random)
        memcpy(&canary, random, sizeof canary);
    /* A zero low byte stops string functions from reading or writing
     * across the canary. */
    canary &= ~0xffUL;
    __tinsel_set_thread_pointer(canary);
}

void __stack_chk_fail(void)
{
    abort();
}
