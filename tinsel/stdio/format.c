/* The formatting engine behind every printing function: one pass over the
 * format, storing what fits into the sink's buffer and counting the rest,
 * so that the full length comes out of the same pass. */

#include <limits.h>
#include <stdint.h>
#include "stdio_impl.h"

/* The order matters: each h steps one rank down from RANK_INT and each l one up, so hh gives
   RANK_CHAR and ll gives RANK_LLONG. */
enum { RANK_CHAR, RANK_SHORT, RANK_INT, RANK_LONG, RANK_LLONG };

#define F_LEFT 1u
#define F_PLUS 2u
#define F_SPACE 4u
#define F_ALT 8u
#define F_ZERO 16u
#define F_GROUP 32u

/* Being the largest size_t, it also works as a plain limit: the length loop of %s then runs to the
   string's terminator. */
#define NO_PRECISION SIZE_MAX
/* Widths and precisions stop growing here: anything above INT_MAX makes
 * the output longer than an int result can say. */
#define TOO_BIG ((size_t)INT_MAX + 1)

static const char lower_digits[] = "0123456789abcdef";
static const char upper_digits[] = "0123456789ABCDEF";

/* Empties the buffer through the sink's hook. On failure the hook is cleared and pos stays at cap,
   so room keeps answering no and later characters are only counted. On success the count moves
   from pos to done, which leaves done + pos, the total so far, unchanged. */
static __attribute__((noinline)) void spill(struct __tinsel_sink *s)
{
    if (s->spill(s, s->pos) < 0) {
        s->spill = 0;
        return;
    }
    s->done += s->pos;
    s->pos = 0;
}

/* Room for at least one more character, if the sink can make it. */
static inline int room(struct __tinsel_sink *s)
{
    if (s->pos < s->cap)
        return 1;
    if (s->spill == 0)
        return 0;
    spill(s);
    return s->pos < s->cap;
}

static inline void put(struct __tinsel_sink *s, char c)
{
    if (room(s))
        s->buf[s->pos] = c;
    /* Advances even when nothing was stored; pos may therefore exceed cap, and whoever reads the
       buffer must take the smaller of the two. */
    s->pos++;
}

/* len characters from p, or len copies of c when p is null. */
static void emit(struct __tinsel_sink *s, const char *p, char c, size_t len)
{
    while (len) {
        if (!room(s)) {
            /* Without room the whole remainder is counted in one step, so a huge padding width
               costs no loop. */
            s->pos += len;
            return;
        }
        size_t n = s->cap - s->pos;
        if (n > len)
            n = len;
        char *d = s->buf + s->pos;
        if (p) {
            for (size_t i = 0; i < n; i++)
                d[i] = p[i];
            p += n;
        } else {
            for (size_t i = 0; i < n; i++)
                d[i] = c;
        }
        s->pos += n;
        len -= n;
    }
}

static inline void put_mem(struct __tinsel_sink *s, const char *p, size_t len)
{
    emit(s, p, 0, len);
}

static inline void pad(struct __tinsel_sink *s, char c, size_t len)
{
    emit(s, 0, c, len);
}

/* Writes the digits backwards into tmp, works out the complete length first, then emits padding,
   sign, prefix, leading zeros and digits in output order. The caller passes the magnitude in u and
   the sign separately in negative. */
static void format_int(struct __tinsel_sink *s, unsigned long long u, int negative,
                       unsigned base, int upper, unsigned flags, size_t width, size_t prec)
{
    /* The longest case is a 64-bit value in octal, which takes 22 digits. */
    char tmp[24];
    char *end = tmp + sizeof tmp, *d = end;
    if (base == 10) {
        while (u) {
            *--d = (char)('0' + u % 10);
            u /= 10;
        }
    } else {
        const char *set = upper ? upper_digits : lower_digits;
        unsigned shift = base == 16 ? 4 : 3;
        while (u) {
            *--d = set[u & (base - 1)];
            u >>= shift;
        }
    }
    size_t nd = (size_t)(end - d);
    /* Octal's alternate form is one extra leading zero, made by raising the precision: 8 has the
       digits 10, so prec becomes 3 and 010 is printed. */
    if ((flags & F_ALT) && base == 8 && (prec == NO_PRECISION || prec < nd + 1))
        prec = nd + 1;
    if (prec == NO_PRECISION || prec < nd)
        prec = nd;
    /* Zero leaves tmp empty; the minimum of one digit makes it print as 0. */
    if (prec == 0)
        prec = 1;
    size_t group = flags & F_GROUP ? (base == 16 ? 4 : 3) : 0;
    int hex_prefix = (flags & F_ALT) && base == 16;
    int sign = negative || (flags & (F_PLUS | F_SPACE));
    /* Separators count towards the width. For 1234567 with the grouping flag, prec is 7, (7 - 1) /
       3 gives 2 separators and len is 9, so a width of 12 leaves a fill of 3 and the digits read
       1_234_567. */
    size_t len = prec + (group ? (prec - 1) / group : 0) + (size_t)sign + (hex_prefix ? 2 : 0);
    size_t fill = width > len ? width - len : 0;

    /* Spaces go before the sign, but zeros must go after the sign and prefix: -5 with the zero
       flag and width 4 gives -005. F_LEFT overrides F_ZERO. */
    if (!(flags & (F_LEFT | F_ZERO)))
        pad(s, ' ', fill);
    if (sign)
        put(s, negative ? '-' : flags & F_PLUS ? '+' : ' ');
    if (hex_prefix) {
        put(s, '0');
        put(s, upper ? 'X' : 'x');
    }
    if ((flags & (F_LEFT | F_ZERO)) == F_ZERO)
        pad(s, '0', fill);
    if (!group) {
        pad(s, '0', prec - nd);
        put_mem(s, d, nd);
    } else {
        /* Position i counts from the right; a separator follows every
         * group but the last. */
        for (size_t i = prec; i-- > 0;) {
            /* Positions from nd upwards lie beyond the real digits and are the precision's leading
               zeros. */
            put(s, i < nd ? end[-1 - (ptrdiff_t)i] : '0');
            if (i && i % group == 0)
                put(s, '_');
        }
    }
    if (flags & F_LEFT)
        pad(s, ' ', fill);
}

static void format_str(struct __tinsel_sink *s, const char *p, size_t len, unsigned flags,
                       size_t width)
{
    size_t fill = width > len ? width - len : 0;
    if (!(flags & F_LEFT))
        pad(s, flags & F_ZERO ? '0' : ' ', fill);
    put_mem(s, p, len);
    if (flags & F_LEFT)
        pad(s, ' ', fill);
}

/* Appends a digit to a width or precision. Clamping at TOO_BIG after each digit keeps the next
   multiplication by ten from wrapping a 64-bit size_t. */
static size_t grow(size_t v, char digit)
{
    v = v * 10 + (size_t)(digit - '0');
    return v > TOO_BIG ? TOO_BIG : v;
}

/* Each turn copies the literal text up to the next %, then parses flags, width, precision, length
   modifiers and the conversion character in that order. fmt stays just past what has been
   consumed. */
size_t __tinsel_format(struct __tinsel_sink *s, const char *fmt, va_list ap)
{
    for (;;) {
        const char *p = fmt;
        while (*p && *p != '%')
            p++;
        if (p != fmt)
            put_mem(s, fmt, (size_t)(p - fmt));
        if (*p == 0)
            break;
        fmt = p + 1;

        unsigned flags = 0;
        for (;; fmt++) {
            switch (*fmt) {
            case '-': flags |= F_LEFT; continue;
            case '+': flags |= F_PLUS; continue;
            case ' ': flags |= F_SPACE; continue;
            case '#': flags |= F_ALT; continue;
            case '0': flags |= F_ZERO; continue;
            case '\'': flags |= F_GROUP; continue;
            }
            break;
        }

        size_t width = 0;
        for (;; fmt++) {
            if (*fmt >= '0' && *fmt <= '9') {
                width = grow(width, *fmt);
            } else if (*fmt == '*') {
                int w = va_arg(ap, int);
                if (w < 0)
                    flags |= F_LEFT;
                /* A negative width argument means left alignment with its absolute value. Widening
                   to long before negating keeps INT_MIN defined; its result is above INT_MAX and
                   is refused below. */
                width = w < 0 ? (size_t)-(long)w : (size_t)w;
            } else {
                break;
            }
        }

        size_t prec = NO_PRECISION;
        if (*fmt == '.') {
            /* A dot with nothing after it means precision 0, and a negative argument for * means
               no precision at all. */
            prec = 0;
            for (fmt++;; fmt++) {
                if (*fmt >= '0' && *fmt <= '9') {
                    prec = grow(prec == NO_PRECISION ? 0 : prec, *fmt);
                } else if (*fmt == '*') {
                    int v = va_arg(ap, int);
                    prec = v < 0 ? NO_PRECISION : (size_t)v;
                } else {
                    break;
                }
            }
        }
        /* Checked before any of this conversion is emitted; for strings and characters a large
           precision is merely a limit, so precision is checked only in the integer cases. */
        if (width > INT_MAX)
            return SIZE_MAX;

        int rank = RANK_INT;
        for (;; fmt++) {
            switch (*fmt) {
            case 'h': rank--; continue;
            case 'l': rank++; continue;
            case 'L': case 'q': rank += 2; continue;
            case 'j': rank = RANK_LLONG; continue;
            case 'z': case 't': rank = RANK_LONG; continue;
            }
            break;
        }
        /* Repeated modifiers can run past either end, as hhh does with -1. */
        if (rank < RANK_CHAR)
            rank = RANK_CHAR;
        if (rank > RANK_LLONG)
            rank = RANK_LLONG;

        char c = *fmt;
        if (c == 0)
            break;                  /* a conversion cut off by the end */
        fmt++;
        unsigned long long u;
        switch (c) {
        case 'd':
        case 'i': {
            /* Fetching long arguments as long long relies on the two being equally wide. Narrower
               types arrive promoted to int and are cut back below: 300 under %hhd prints 44. */
            long long v = rank >= RANK_LONG ? va_arg(ap, long long) : va_arg(ap, int);
            if (rank == RANK_CHAR)
                v = (signed char)v;
            else if (rank == RANK_SHORT)
                v = (short)v;
            if (prec != NO_PRECISION && prec > INT_MAX)
                return SIZE_MAX;
            /* Negating as unsigned gives the right magnitude even for the smallest long long,
               whose signed negation would overflow. */
            format_int(s, v < 0 ? -(unsigned long long)v : (unsigned long long)v, v < 0, 10, 0,
                       flags, width, prec);
            break;
        }
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            u = rank >= RANK_LONG ? va_arg(ap, unsigned long long) : va_arg(ap, unsigned);
            if (rank == RANK_CHAR)
                u = (unsigned char)u;
            else if (rank == RANK_SHORT)
                u = (unsigned short)u;
            if (prec != NO_PRECISION && prec > INT_MAX)
                return SIZE_MAX;
            format_int(s, u, 0, c == 'u' ? 10 : c == 'o' ? 8 : 16, c == 'X', flags, width, prec);
            break;
        case 'p':
        case 'P':
            u = (uintptr_t)va_arg(ap, void *);
            /* The fixed precision of 16 prints pointers with all their leading zeros, so without
               other flags a null pointer is 0x followed by sixteen zeros. */
            format_int(s, u, 0, 16, c == 'P', flags | F_ALT, width, 16);
            break;
        case 'c': {
            char ch = (char)va_arg(ap, int);
            format_str(s, &ch, prec == 0 ? 0 : 1, flags, width);
            break;
        }
        case 's': {
            const char *str = va_arg(ap, const char *);
            if (str == 0)
                str = "(null)";
            size_t len = 0;
            /* Not a byte beyond the precision is read. */
            while (len < prec && str[len])
                len++;
            format_str(s, str, len, flags, width);
            break;
        }
        case 'n': {
            void *where = va_arg(ap, void *);
            /* Counts the characters produced so far, including those already spilled and those
               that found no room. */
            size_t count = s->done + s->pos;
            if (rank == RANK_CHAR)
                *(signed char *)where = (signed char)count;
            else if (rank == RANK_SHORT)
                *(short *)where = (short)count;
            else if (rank == RANK_INT)
                *(int *)where = (int)count;
            else
                *(long long *)where = (long long)count;
            break;
        }
        default:
            /* Handles %% as well as unknown conversions: the character itself is printed and no
               argument is taken. */
            put(s, c);
            break;
        }
    }
    return s->done + s->pos;
}
