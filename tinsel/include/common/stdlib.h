/*
 * Declares the heap, program exit, number parsing, sorting and searching, random numbers, the
 * environment and pseudo-terminals.
 */
#ifndef _TINSEL_STDLIB_H
#define _TINSEL_STDLIB_H
#include <stddef.h>

#define EXIT_SUCCESS 0
#define EXIT_FAILURE 1

/* A request for 0 bytes returns null without touching errno, so null alone does not prove that
   memory ran out. */
void *malloc(size_t size);
void free(void *p);
/* Fails with ENOMEM when count times size overflows, instead of returning a block that is too
   small. */
void *calloc(size_t count, size_t size);
/* Keeps the block while it is large enough and the new block size is at least a quarter of the
   old. In a 4128-byte block, 1000 bytes (block size 1056) stay in place, but 900 (960) move to a
   new block. A size of 0 frees p and returns null; when a nonzero request fails, p stays valid. */
void *realloc(void *p, size_t size);

__attribute__((noreturn)) void exit(int status);
__attribute__((noreturn)) void _exit(int status);
__attribute__((noreturn)) void abort(void);
int atexit(void (*function)(void));
int on_exit(void (*function)(int status, void *arg), void *arg);

/* Numbers: C's range rules for the strto* family (saturation and ERANGE),
 * plain wrapping for the ato* ones. */
long strtol(const char *s, char **end, int base);
long long strtoll(const char *s, char **end, int base);
unsigned long strtoul(const char *s, char **end, int base);
unsigned long long strtoull(const char *s, char **end, int base);
int atoi(const char *s);
long atol(const char *s);
long long atoll(const char *s);

void qsort(void *base, size_t n, size_t size, int (*cmp)(const void *, const void *));
/* The array must already be sorted in the order that cmp defines. */
void *bsearch(const void *key, const void *base, size_t n, size_t size,
              int (*cmp)(const void *, const void *));

/* The 48-bit linear congruential generator. */
long jrand48(unsigned short x[3]);
long mrand48(void);
long nrand48(unsigned short x[3]);
long lrand48(void);
void srand48(long seed);
unsigned short *seed48(unsigned short v[3]);

char *getenv(const char *name);
int setenv(const char *name, const char *value, int overwrite);
int putenv(char *s);
int unsetenv(const char *name);
int clearenv(void);

int system(const char *command);
char *realpath(const char *path, char *resolved);

/* Pseudo-terminals: the master side from /dev/ptmx. */
int getpt(void);
int posix_openpt(int flags);
/* Call grantpt and unlockpt on the master before opening the slave that ptsname names. */
int grantpt(int fd);
int unlockpt(int fd);
char *ptsname(int fd);
#endif
