/* The 48-bit linear congruential generator x = x * 0x5DEECE66D + 11
 * (mod 2^48), its state three 16-bit words from the least significant. */
#include <stdlib.h>

static unsigned short state[3];

static unsigned long long step(unsigned short x[3])
{
    unsigned long long v = x[0] | (unsigned long long)x[1] << 16 | (unsigned long long)x[2] << 32;
    v = (v * 0x5DEECE66Dull + 11) & 0xffffffffffffull;
    x[0] = (unsigned short)v;
    x[1] = (unsigned short)(v >> 16);
    x[2] = (unsigned short)(v >> 32);
    return v;
}

/* Bits 16..47 as a signed 32-bit value. */
long jrand48(unsigned short x[3])
{
    return (int)(unsigned)(step(x) >> 16);
}

long mrand48(void)
{
    return jrand48(state);
}

/* Bits 17..47: 31 bits, never negative. */
long nrand48(unsigned short x[3])
{
    return (long)(step(x) >> 17);
}

long lrand48(void)
{
    return nrand48(state);
}

void srand48(long seed)
{
    state[0] = 0x330e;
    state[1] = (unsigned short)seed;
    state[2] = (unsigned short)(seed >> 16);
}

/* Loads v and returns the state it replaced (in one static array). */
unsigned short *seed48(unsigned short v[3])
{
    static unsigned short saved[3];
    for (int i = 0; i < 3; i++) {
        saved[i] = state[i];
        state[i] = v[i];
    }
    return saved;
}
