#ifndef _TINSEL_STRING_H
#define _TINSEL_STRING_H
/* Memory and string routines; comparisons return the difference of the
 * first differing bytes, taken as unsigned. */
#include <stddef.h>

void *memcpy(void *dst, const void *src, size_t n);
void *memmove(void *dst, const void *src, size_t n);
void *memset(void *s, int c, size_t n);
int memcmp(const void *a, const void *b, size_t n);
void *memchr(const void *s, int c, size_t n);
void *memrchr(const void *s, int c, size_t n);
void *memccpy(void *dst, const void *src, int c, size_t n);
void *memmem(const void *hay, size_t hlen, const void *needle, size_t nlen);
size_t strlen(const char *s);
size_t strnlen(const char *s, size_t n);
char *strcpy(char *dst, const char *src);
char *stpcpy(char *dst, const char *src);
char *strncpy(char *dst, const char *src, size_t n);
char *strcat(char *dst, const char *src);
char *strncat(char *dst, const char *src, size_t n);
size_t strlcpy(char *dst, const char *src, size_t size);
size_t strlcat(char *dst, const char *src, size_t size);
int strcmp(const char *a, const char *b);
int strncmp(const char *a, const char *b, size_t n);
char *strchr(const char *s, int c);
char *strrchr(const char *s, int c);
char *strdup(const char *s);
char *strndup(const char *s, size_t n);
char *strstr(const char *h, const char *n);
size_t strspn(const char *s, const char *set);
size_t strcspn(const char *s, const char *set);
char *strpbrk(const char *s, const char *set);
char *strsep(char **p, const char *delims);
char *strtok(char *s, const char *delims);
char *strtok_r(char *s, const char *delims, char **save);
/* The text for an error number, or "error N" (in one static buffer). */
char *strerror(int errnum);
/* The description of a signal, or "Real-time signal N" / "Signal N" (in
 * one static buffer). */
char *strsignal(int sig);
/* A signal's description and its abbreviation ("HUP" for 1), or null. */
const char *sigdescr_np(int sig);
const char *sigabbrev_np(int sig);
#include <strings.h>
#endif
