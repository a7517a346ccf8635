#ifndef _TINSEL_SETJMP_H
#define _TINSEL_SETJMP_H
#include <bits/setjmp.h>

/* The registers a function must keep, then the signal mask and whether
 * sigsetjmp saved it (siglongjmp restores it only then). */
typedef struct __tinsel_jmp_buf jmp_buf[1];
typedef struct __tinsel_jmp_buf sigjmp_buf[1];

int setjmp(jmp_buf env) __attribute__((returns_twice));
int sigsetjmp(sigjmp_buf env, int savemask) __attribute__((returns_twice));
__attribute__((noreturn)) void longjmp(jmp_buf env, int val);
__attribute__((noreturn)) void siglongjmp(sigjmp_buf env, int val);
#endif
