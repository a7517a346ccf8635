/* What the stream functions share: the stream block's geometry, the list
 * of open streams and the read, write and flush routines. */
#ifndef _TINSEL_STDIO_IMPL_H
#define _TINSEL_STDIO_IMPL_H
#include <stdio.h>

/* A stream made by fopen or fdopen is one heap block: the header in its
 * first 64 bytes, then the buffer area.  Input is read PUSHBACK bytes into
 * the area, so that ungetc has room in front of it; output is collected
 * from the area's start. */
#define STREAM_HEADER 64
#define STREAM_BUFSIZE 16384
#define PUSHBACK 32
#define STREAM_BLOCK (STREAM_HEADER + STREAM_BUFSIZE + PUSHBACK)

_Static_assert(sizeof(FILE) <= STREAM_HEADER, "the stream header outgrew its room");

/* The list head of the open streams (circular, doubly linked). */
extern FILE __tinsel_streams;
/* stdin, stdout and stderr, which are not heap blocks. */
extern FILE __tinsel_std_streams[3];

/* A new stream for fd, linked after the list head; null with ENOMEM. */
FILE *__tinsel_stream_new(int fd);
/* count bytes into dst through the buffer; the bytes delivered. */
size_t __tinsel_read(FILE *f, unsigned char *dst, size_t count);
/* count bytes from src into the buffer or straight to the descriptor;
 * the bytes accepted. */
size_t __tinsel_write(FILE *f, const unsigned char *src, size_t count);
/* n bytes straight to the descriptor, retrying interrupted writes; the
 * bytes written (fewer after an error or a 0 result, which set the flags). */
size_t __tinsel_write_out(FILE *f, const unsigned char *p, size_t n);
/* __tinsel_write with the stream's buffering mode applied. */
size_t __tinsel_write_buffered(FILE *f, const unsigned char *src, size_t count);
/* Writes out buffered output, or gives back unread buffered input: 0 or -1. */
int __tinsel_flush(FILE *f);

/* True for a read or write failure that is worth retrying. */
int __tinsel_transient(void);

/* The formatting engine's output: characters go to buf[0..cap); once cap
 * is reached they are only counted, unless spill is set, which hands a
 * full buffer on and makes room. */
struct __tinsel_sink {
    char *buf;
    size_t cap;
    size_t pos;                 /* characters produced since the last spill */
    size_t done;                /* characters handed on by spill */
    /* Hands on buf[0..len): 0, or -1 to have the rest only counted. */
    int (*spill)(struct __tinsel_sink *s, size_t len);
    FILE *stream;
    size_t written;             /* bytes the stream accepted */
};

/* Formats into s and returns the length of the whole output, or SIZE_MAX
 * when a width or precision beyond INT_MAX makes it unrepresentable.  On
 * return s->buf holds the min(s->pos, s->cap) characters produced after
 * the last spill. */
size_t __tinsel_format(struct __tinsel_sink *s, const char *fmt, va_list ap);
#endif
