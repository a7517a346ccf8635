/* Formatted input from a string: one pass over the format, like the
 * output engine.  The result counts assignments; it is -1 when the input
 * ended before any conversion was made. */
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include "../ctype/ctype_impl.h"
#include "../number/number_impl.h"

/* Ordered so that h and l can step down and up from RANK_INT. */
enum { RANK_CHAR, RANK_SHORT, RANK_INT, RANK_LONG, RANK_LLONG };

static int space(unsigned char c)
{
    return (__tinsel_class(c) & C_SPACE) != 0;
}

/* Cuts the 64-bit value to the destination's width, so the rank must match the caller's pointer or
   neighbouring memory is overwritten. long and long long share the last case. */
static void store(void *p, int rank, unsigned long long v)
{
    switch (rank) {
    case RANK_CHAR: *(char *)p = (char)v; break;
    case RANK_SHORT: *(short *)p = (short)v; break;
    case RANK_INT: *(int *)p = (int)v; break;
    default: *(long long *)p = (long long)v; break;
    }
}

/* Reads the set after '[' into member[]; the position of its ']', or
 * null when the format ends first.  A '-' between two characters is the
 * range from the one before to the one after (both included; a reversed
 * range holds just the three characters); first or last it is a member. */
static const unsigned char *scan_set(const unsigned char *f, unsigned char member[256])
{
    int negate = *f == '^';
    if (negate)
        f++;
    memset(member, 0, 256);
    const unsigned char *first = f;
    /* A ] directly after the opening [ or [^ is a member, not the end: the set []a] holds ] and a. */
    for (; *f && (*f != ']' || f == first); f++) {
        if (f[0] == '-' && f != first && f[1] && f[1] != ']' && f[-1] <= f[1]) {
            /* In a-d the a was already added on its own; at the dash the loop adds a to d, and the
               extra step passes over the d. */
            for (unsigned c = f[-1]; c <= f[1]; c++)
                member[c] = 1;
            f++;
            continue;
        }
        member[*f] = 1;
    }
    if (!*f)
        return 0;
    if (negate)
        for (int c = 0; c < 256; c++)
            member[c] = !member[c];
    /* The terminator must not match even in a negated set, since the matching loop in vsscanf
       relies on it to stop at the end of the input. */
    member[0] = 0;
    return f;
}

int vsscanf(const char *str, const char *fmt, va_list ap)
{
    const unsigned char *in = (const unsigned char *)str;
    const unsigned char *f = (const unsigned char *)fmt;
    /* converted also covers suppressed conversions: with the input 5 and the format %*d %d the
       result is 0 rather than -1, although the input ended. */
    int assigned = 0, converted = 0, ended = 0;
    unsigned char member[256];

    for (; *f; f++) {
        /* White space in the format matches any run of it in the input, including none. */
        if (space(*f)) {
            while (space(*in))
                in++;
            continue;
        }
        if (*f != '%') {
            if (!*in)
                ended = 1;
            if (*in != *f)
                break;
            in++;
            continue;
        }
        f++;
        int skip = *f == '*';
        if (skip)
            f++;
        size_t width = 0;
        /* As unsigned, characters below '0' wrap to large values, so one comparison tests both
           ends. An oversized width saturates, and 0 stands for no width given. */
        for (; (unsigned)(*f - '0') < 10; f++)
            width = width < SIZE_MAX / 10 ? width * 10 + (*f - '0') : SIZE_MAX;
        int rank = RANK_INT;
        for (;; f++) {
            if (*f == 'h')
                rank--;
            else if (*f == 'l')
                rank++;
            else if (*f == 'L' || *f == 'q' || *f == 'j')
                rank = RANK_LLONG;
            else if (*f == 'z' || *f == 't')
                rank = RANK_LONG;
            else
                break;
        }
        rank = rank < RANK_CHAR ? RANK_CHAR : rank > RANK_LLONG ? RANK_LLONG : rank;
        int base;
        switch (*f) {
        case 'd': case 'u': base = 10; break;
        case 'i': base = 0; break;
        case 'o': base = 8; break;
        case 'x': case 'X': base = 16; break;
        /* Pointers are stored through the 64-bit case, whatever modifiers came before. */
        case 'p': case 'P': base = 0; rank = RANK_LLONG; break;
        /* Marks conversions that are not numbers; they are handled by the second switch. */
        default: base = -1; break;
        }
        if (base >= 0) {
            /* White space skipped here does not count against the width, which applies from the
               number's first character. */
            while (space(*in))
                in++;
            if (!*in) {
                ended = 1;
                break;
            }
            struct __tinsel_number num;
            __tinsel_parse_number((const char *)in, base, width ? width : SIZE_MAX, &num);
            /* No character was consumed, so the input does not match and scanning stops with the
               assignments made so far. */
            if (num.end == (const char *)in)
                break;
            in = (const unsigned char *)num.end;
            converted = 1;
            if (!skip) {
                /* Negating the unsigned magnitude yields the two's complement pattern, which store
                   then cuts to size. */
                store(va_arg(ap, void *), rank, num.negative ? -num.magnitude : num.magnitude);
                assigned++;
            }
            continue;
        }
        switch (*f) {
        case 'n':
            /* Reports the input offset without counting as an assignment or a conversion. */
            if (!skip)
                store(va_arg(ap, void *), rank, (unsigned long long)(in - (const unsigned char *)str));
            continue;
        case 'c': {
            size_t n = width ? width : 1;
            /* All n characters must be present. strnlen looks no further than the terminator, so
               the copy stays inside the input; the result is not terminated. */
            if (strnlen((const char *)in, n) < n) {
                ended = 1;
                goto done;
            }
            if (!skip) {
                memcpy(va_arg(ap, char *), in, n);
                assigned++;
            }
            in += n;
            converted = 1;
            continue;
        }
        case 's': {
            size_t n = 0, max = width ? width : SIZE_MAX;
            while (n < max && in[n] && !space(in[n]))
                n++;
            if (!skip) {
                char *d = va_arg(ap, char *);
                memcpy(d, in, n);
                /* The terminator comes on top of the width: %5s needs a buffer of six bytes. */
                d[n] = 0;
                if (n)
                    assigned++;
            }
            if (!in[n] && !n)
                ended = 1;
            if (n)
                converted = 1;
            in += n;
            continue;
        }
        case '[': {
            const unsigned char *close = scan_set(f + 1, member);
            if (!close)
                goto done;
            /* Leaves f on the closing bracket, so that the loop's own increment continues after
               the set. */
            f = close;
            if (!*in) {
                ended = 1;
                goto done;
            }
            size_t n = 0, max = width ? width : SIZE_MAX;
            while (n < max && member[in[n]])
                n++;
            if (!n && !skip)
                goto done;
            if (!skip) {
                char *d = va_arg(ap, char *);
                memcpy(d, in, n);
                d[n] = 0;
                assigned++;
            }
            in += n;
            converted |= n != 0;
            continue;
        }
        case '%':
            while (space(*in))
                in++;
            if (!*in)
                ended = 1;
            if (*in != '%')
                goto done;
            in++;
            continue;
        }
        /* Reached for an unknown conversion or a format that ends inside one; leaving the loop
           here keeps f from stepping past the format's terminator. */
        break;
    }
done:
    return ended && !converted ? -1 : assigned;
}

int sscanf(const char *s, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int r = vsscanf(s, fmt, ap);
    va_end(ap);
    return r;
}
