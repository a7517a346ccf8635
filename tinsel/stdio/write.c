/*
 * Moves bytes from callers through the stream's buffer to its descriptor. The buffering layer
 * picks how much must go out now, the middle layer fills the buffer or bypasses it, and the lowest
 * loops over write(). Failures come back as short counts.
 */
#include <string.h>
#include <unistd.h>
#include "stdio_impl.h"

size_t __tinsel_write_out(FILE *f, const unsigned char *p, size_t n)
{
    size_t done = 0;
    while (done < n) {
        /* A partial write resumes at the first byte not yet taken, so done counts accepted bytes
           even when a later attempt fails. */
        ssize_t r = write(f->fd, p + done, n - done);
        if (r > 0) {
            done += (size_t)r;
        } else if (r < 0 && __tinsel_transient()) {
            continue;
        } else {
            if (r < 0)
                f->error = 1;
            else
                f->eof = 1;
            break;
        }
    }
    return done;
}

size_t __tinsel_write(FILE *f, const unsigned char *src, size_t count)
{
    size_t done = 0;
    while (done < count) {
        if ((f->in || f->out == f->size) && __tinsel_flush(f) < 0)
            break;
        size_t left = count - done;
        /* Large data skips the buffer only when nothing is pending, which keeps bytes in order. */
        if (f->out || left < f->size) {
            size_t room = f->size - f->out;
            size_t n = left < room ? left : room;
            memcpy(f->buf + f->out, src + done, n);
            f->out += (unsigned int)n;
            done += n;
            continue;
        }
        size_t n = __tinsel_write_out(f, src + done, left);
        done += n;
        if (n < left)
            break;
    }
    return done;
}

size_t __tinsel_write_buffered(FILE *f, const unsigned char *src, size_t count)
{
    size_t now = 0;
    if (f->mode == _IONBF) {
        now = count;
    } else if (f->mode == _IOLBF) {
        for (size_t i = count; i > 0; i--)
            if (src[i - 1] == '\n') {
                /* Everything through the last newline goes out: for "ab\ncd" now is 3, and "cd"
                   stays buffered. */
                now = i;
                break;
            }
    }
    if (now) {
        size_t done = __tinsel_write(f, src, now);
        if (__tinsel_flush(f) < 0 || done < now) {
            /* The unwritten rest of the buffer ends with this call's bytes
             * that did not get out: they leave it, and the count says so,
             * so that none comes out late or twice. */
            size_t unsent = f->out < done ? f->out : done;
            f->out -= (unsigned int)unsent;
            return done - unsent;
        }
    }
    return now + __tinsel_write(f, src + now, count - now);
}
