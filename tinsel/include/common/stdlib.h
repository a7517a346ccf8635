/*
 * Declares the heap calls and the ways to end a process.
 */
#ifndef _TINSEL_STDLIB_H
#define _TINSEL_STDLIB_H
#include <stddef.h>

#define EXIT_SUCCESS 0
#define EXIT_FAILURE 1

/* A size of 0 yields null without touching errno, so null alone does not prove failure. */
void *malloc(size_t size);
void free(void *p);
void *calloc(size_t count, size_t size);
/* Size 0 frees p and returns null; when growth fails, null comes back and p stays valid. */
void *realloc(void *p, size_t size);

__attribute__((noreturn)) void exit(int status);
__attribute__((noreturn)) void _exit(int status);
__attribute__((noreturn)) void abort(void);
int atexit(void (*function)(void));
int on_exit(void (*function)(int status, void *arg), void *arg);
#endif
