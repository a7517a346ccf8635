#ifndef _TINSEL_STDIO_H
#define _TINSEL_STDIO_H
/* Buffered streams over file descriptors and formatted output (integers,
 * characters, strings and pointers; no floating point). */
#include <stdarg.h>
#include <stddef.h>
#include <sys/types.h>

#define EOF (-1)
#define BUFSIZ 16384
#ifndef SEEK_SET
#define SEEK_SET 0
#define SEEK_CUR 1
#define SEEK_END 2
#endif

/* One heap block per stream: this header, then the buffer. */
typedef struct __tinsel_file {
    int fd;
    unsigned char eof;          /* a read or write call returned 0 */
    unsigned char error;        /* a read, write or seek call failed */
    struct __tinsel_file *prev, *next;  /* the circular list of open streams */
    unsigned char *buf;         /* the buffer area, right after this header */
    unsigned char *data;        /* next unread byte of buffered input */
    unsigned int in;            /* buffered input not yet consumed */
    unsigned int out;           /* buffered output not yet written */
    unsigned int size;          /* buffer size */
    int mode;                   /* _IONBF, _IOLBF or _IOFBF */
} FILE;

#define _IONBF 0
#define _IOLBF 1
#define _IOFBF 2

extern FILE *stdin, *stdout, *stderr;

FILE *fopen(const char *path, const char *mode);
FILE *fdopen(int fd, const char *mode);
int fclose(FILE *f);
int remove(const char *path);
int fflush(FILE *f);
size_t fread(void *p, size_t size, size_t count, FILE *f);
size_t fwrite(const void *p, size_t size, size_t count, FILE *f);
int fgetc(FILE *f);
int getc(FILE *f);
int getchar(void);
int ungetc(int c, FILE *f);
char *fgets(char *buf, int n, FILE *f);
int fputc(int c, FILE *f);
int putc(int c, FILE *f);
int putchar(int c);
int fputs(const char *s, FILE *f);
int puts(const char *s);
int fseek(FILE *f, long offset, int whence);
long ftell(FILE *f);
int rewind(FILE *f);
int fileno(FILE *f);
int feof(FILE *f);
int ferror(FILE *f);
void clearerr(FILE *f);
void perror(const char *s);

int vsnprintf(char *buf, size_t n, const char *fmt, va_list ap)
    __attribute__((format(printf, 3, 0)));
int snprintf(char *buf, size_t n, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int vsprintf(char *buf, const char *fmt, va_list ap) __attribute__((format(printf, 2, 0)));
int sprintf(char *buf, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int vasprintf(char **p, const char *fmt, va_list ap) __attribute__((format(printf, 2, 0)));
int asprintf(char **p, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int vfprintf(FILE *f, const char *fmt, va_list ap) __attribute__((format(printf, 2, 0)));
int fprintf(FILE *f, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int vprintf(const char *fmt, va_list ap) __attribute__((format(printf, 1, 0)));
int printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
/* Formatted input from a string: integers, characters, strings and sets;
 * %s does not skip leading spaces. */
int vsscanf(const char *s, const char *fmt, va_list ap) __attribute__((format(scanf, 2, 0)));
int sscanf(const char *s, const char *fmt, ...) __attribute__((format(scanf, 2, 3)));
#endif
