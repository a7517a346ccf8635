/* The memory and string routines.
 *
 *     strings battery   every routine over unaligned buffers, lengths 0..80
 *                       and overlapping moves: one digest per routine, the
 *                       same for every C library
 *     strings edges     single results, some of them the image's own */
#pragma GCC diagnostic ignored "-Wstringop-truncation"
#define _GNU_SOURCE
#include <byteswap.h>
#include <endian.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include "out.h"

/* Runs the C library's memory and string routines and reports their results under fixed names. The
   battery works mostly on two global buffers that fill() resets for each case; return values and
   buffer contents are folded into one running digest, which report() hands out and restarts for
   the next group. A digest depends on each call in its group and on their order, so adding,
   dropping or moving a case changes the reported value. The edges part reports single results
   instead, some of them only where _TINSEL_STRING_H is defined. */
#define SPAN 80
/* The furthest write is memmove's, which ends 20 + 7 + 9 + 1000 = 1036 bytes into a, so a longer
   entry in longer[] or a larger offset needs more room. */
#define ROOM 1100

/* Lengths for the copies and fills: every one up to SPAN, then those
 * around the sizes where implementations change method. */
static const int longer[] = {127, 128, 129, 255, 256, 257, 1000};
#define LENGTHS (SPAN + 1 + (int)(sizeof longer / sizeof *longer))

/* Maps a case index to a length: 0..80 stand for themselves, 81 gives 127 and 87, the last, gives
   1000. */
static int length(int i)
{
    return i <= SPAN ? i : longer[i - SPAN - 1];
}

static unsigned long digest;

/* Folds values into the running digest (FNV-1a over 64-bit words). */
static void fold(unsigned long v)
{
    /* Shifting takes the low byte first whatever the host's byte order, so the digest is the same
       on both kinds of machine. A -1 from at() goes in as eight 0xff bytes. */
    for (int i = 0; i < 8; i++, v >>= 8)
        digest = (digest ^ (v & 0xff)) * 0x100000001b3ul;
}

static void fold_mem(const unsigned char *p, size_t n)
{
    for (size_t i = 0; i < n; i++)
        fold(p[i]);
}

/* The C standard fixes only the sign of a comparison result, so the magnitude is dropped before
   folding: -7 becomes -1 and 200 becomes 1. */
static long sign(long v)
{
    return v < 0 ? -1 : v > 0;
}

/* An offset into base, or -1 for a null result. */
static long at(const void *p, const void *base)
{
    /* Offsets are folded instead of addresses, which could change from run to run. */
    return p ? (const char *)p - (const char *)base : -1;
}

static unsigned char a[ROOM], b[ROOM];

/* a and b: the same pseudo-random bytes 1..255, NUL only at the end */
static void fill(void)
{
    /* The fixed seed makes each call restore the same contents, whatever the last case wrote. The
       remainder plus one keeps zero out; the first byte, for example, is 177. */
    unsigned v = 12345;
    for (int i = 0; i < ROOM; i++) {
        v = v * 1103515245u + 12345u;
        a[i] = b[i] = (unsigned char)(1 + (v >> 16) % 255);
    }
    a[ROOM - 1] = b[ROOM - 1] = 0;
}

static void report(const char *name)
{
    kvx(name, digest);
    digest = 0xcbf29ce484222325ul;
}

static void battery(void)
{
    /* report() sets the starting value only after a group has ended, so the first group needs it
       set here. */
    digest = 0xcbf29ce484222325ul;
    char *s = (char *)a, *t = (char *)b;
    for (int off = 0; off < 8; off++)
        for (int i = 0; i < LENGTHS; i++) {
            int len = length(i);
            fill();
            /* The source starts at 16, 15 or 14 while the target starts at 0..7, which varies the
               alignment of the two against each other. Folding all of a also catches bytes written
               outside the target. */
            fold(at(memcpy(a + off, b + 16 - off % 3, len), a));
            fold_mem(a, ROOM);
        }
    report("memcpy");
    for (int off = 0; off < 8; off++)
        for (int i = 0; i < LENGTHS; i++)
            for (int dist = -9, len = length(i); dist <= 9; dist += 3) {
                fill();
                /* Distances run from -9 to 9 in steps of 3, so the blocks overlap in either
                   direction once len exceeds the distance, and coincide at 0. */
                fold(at(memmove(a + 20 + off + dist, a + 20 + off, len), a));
                fold_mem(a, ROOM);
            }
    report("memmove");
    for (int off = 0; off < 8; off++)
        for (int i = 0; i < LENGTHS; i++) {
            int len = length(i);
            fill();
            /* The fill value outgrows a byte from len 128 on, and memset must use only its low
               byte: len 1000 gives 0x468, which stores 0x68. */
            fold(at(memset(a + off, 0x80 + len, len), a));
            fold_mem(a, ROOM);
        }
    report("memset");
    for (int off = 0; off < 8; off++)
        for (int len = 0; len <= SPAN; len++) {
            fill();
            for (int at_ = 0; at_ <= len; at_ += 7) {
                if (at_ < len)
                    b[off + at_] ^= (at_ & 1) ? 0x80 : 0x01;
                fold(sign(memcmp(a + off, b + off, len)));
            }
        }
    report("memcmp");
    for (int off = 0; off < 8; off++)
        for (int len = 0; len <= SPAN; len++) {
            fill();
            a[off + len / 2] = 0;
            a[off + len] = 0;
            fold(at(memchr(a + off, 0, len), a));
            /* The extra 0x100 must be ignored, because memchr converts the wanted value to
               unsigned char. */
            fold(at(memchr(a + off, a[off + 3] | 0x100, len), a));
            fold(at(memrchr(a + off, a[off + 1], len), a));
            /* memccpy copies up to and including the zero and returns the place after it. With len
               10 the zero is the sixth byte, so b[1..6] are written and the offset is 7; with len
               0 the result is null. */
            fold(at(memccpy(b + 1, a + off, 0, len), b));
            fold_mem(b, ROOM);
        }
    report("memchr");
    for (int off = 0; off < 8; off++)
        for (int len = 0; len <= SPAN; len++) {
            fill();
            s[off + len] = 0;
            fold(strlen(s + off));
            fold(strnlen(s + off, len / 2));
            fold(strnlen(s + off, len + 5));
            fold(at(strcpy(t + 8 - off % 4, s + off), t));
            fold_mem(b, ROOM);
            /* stpcpy returns the address of the copied terminator, so the offset folded here is 3
               + len. */
            fold(at(stpcpy(t + 3, s + off), t));
            fold_mem(b, ROOM);
            fill();
            s[off + len] = 0;
            /* The count is 40..52, which covers both outcomes: off 0 and len 20 leave a 13-byte
               string that is padded with zeros to 47, while len 80 cuts the string and writes no
               terminator. */
            fold(at(strncpy(t + off, s + 7, len % 13 + 40), t));
            fold_mem(b, ROOM);
            t[off + 5] = 0;
            s[off + len / 2] = 0;
            /* An odd len appends the part behind the new terminator (len 7 ends s at 3 and appends
               bytes 4..6); an even len starts on the terminator and appends nothing. */
            fold(at(strcat(t + off, s + off + (len + 1) / 2), t));
            fold_mem(b, ROOM);
            t[off + 3] = 0;
            fold(at(strncat(t + off, s + 9, len / 3), t));
            fold_mem(b, ROOM);
        }
    report("strlen-copy");
    for (int off = 0; off < 8; off++)
        for (int len = 0; len <= SPAN; len++) {
            fill();
            s[off + len] = 0;
            t[off + len] = 0;
            fold(sign(strcmp(s + off, t + off)));
            fold(sign(strncmp(s + off, t + off, len + 3)));
            if (len) {
                /* Only the last byte differs now, so strncmp over len - 1 bytes still finds the
                   strings equal, while over len bytes it does not. */
                t[off + len - 1] ^= 0x80;
                fold(sign(strcmp(s + off, t + off)));
                fold(sign(strncmp(s + off, t + off, len - 1)));
                fold(sign(strncmp(s + off, t + off, len)));
            }
            /* For len above 0 this makes t a proper prefix of s, and the two calls must give
               opposite signs. */
            t[off + len / 2] = 0;
            fold(sign(strcmp(s + off, t + off)));
            fold(sign(strcmp(t + off, s + off)));
        }
    report("strcmp");
    for (int off = 0; off < 8; off++)
        for (int len = 0; len <= SPAN; len++) {
            fill();
            s[off + len] = 0;
            char c = s[off + len / 3];
            fold(at(strchr(s + off, c), a));
            fold(at(strchr(s + off, 0), a));
            fold(at(strchr(s + off, 0x100 | 'q'), a));
            fold(at(strrchr(s + off, c), a));
            fold(at(strrchr(s + off, 0), a));
            fold(strspn(s + off, "\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\xff"));
            fold(strcspn(s + off, "abc\x90"));
            fold(at(strpbrk(s + off, "\xfe\x10"), a));
            /* The needle is up to three bytes from the middle of the string: len 7 takes three
               from offset 3, so a match exists no later than there, and len 8 gives an empty
               needle. */
            memcpy(t, s + off + len / 2, 3);
            t[len % 4] = 0;
            fold(at(strstr(s + off, t), a));
            fold(at(memmem(s + off, len, t, len % 4), a));
        }
    report("search");
    {
        static const char *const texts[] = {"alpha", "ALPHA", "alphabet", "Alp", "", "zeta",
                                            "x1", "X2", "a-b", "A-B", "AB"};
        for (int i = 0; i < 11; i++)
            for (int j = 0; j < 11; j++) {
                fold(sign(strcasecmp(texts[i], texts[j])));
                for (int n = 0; n < 6; n++)
                    fold(sign(strncasecmp(texts[i], texts[j], n)));
            }
    }
    report("strcasecmp");
    {
        static const char *const lines[] = {"a,b,,c", ",,x,", "", "one", ";;", "a;b,c;"};
        for (int i = 0; i < 6; i++) {
            char buf[32], *p = buf, *tok, *save;
            strcpy(buf, lines[i]);
            /* strsep keeps empty fields and strtok_r skips them: "a,b,,c" gives four tokens here
               and three below. Both write terminators into buf, hence the fresh copy before each
               loop. */
            while ((tok = strsep(&p, ",;")))
                fold(at(tok, buf)), fold(strlen(tok));
            strcpy(buf, lines[i]);
            for (tok = strtok_r(buf, ",;", &save); tok; tok = strtok_r(0, ",;", &save))
                fold(at(tok, buf)), fold(strlen(tok));
            strcpy(buf, lines[i]);
            for (tok = strtok(buf, ","); tok; tok = strtok(0, ","))
                fold(at(tok, buf)), fold(strlen(tok));
            char *d = strdup(lines[i]);
            fold(strcmp(d, lines[i]));
            free(d);
            d = strndup(lines[i], 3);
            fold(strlen(d));
            fold_mem((unsigned char *)d, strlen(d) + 1);
            free(d);
        }
    }
    report("split-dup");
}

static void edges(void)
{
    char h[] = "haystack";
    kv("strstr_empty", at(strstr(h, ""), h));
    kv("memmem_empty", at(memmem(h, 8, "", 0), h));
    kv("memmem_empty_hay", at(memmem(h, 0, "", 0), h));
    /* The needle's letters do stand in h, but the haystack is limited to 3 bytes, so there is no
       match. */
    kv("memmem_longer", at(memmem(h, 3, "hays", 4), h));
    kv("memmem_repeat", at(memmem("aaab", 4, "ab", 2), "aaab"));
    kv("memmem_aa", at(memmem("abaab", 5, "aab", 3), "abaab"));
    /* A one-byte needle and a one-byte haystack at the end of an
     * allocation: nothing outside either is read. */
    char *one = malloc(1), *pin = malloc(1);
    one[0] = 'x';
    pin[0] = 'x';
    kv("memmem_one", at(memmem(one, 1, pin, 1), one));
    /* The narrower swaps cancel part of the first: the result is 0x8877665500002211. */
    kvx("bswap", bswap_64(0x1122334455667788ul) ^ bswap_32(0x11223344) ^ bswap_16(0x1122));
    kvx("endian", htobe32(0x11223344) ^ (unsigned long)be16toh(0x1122) << 32 ^ htole64(1ul << 63));
    free(one);
    free(pin);
#ifdef _TINSEL_STRING_H
    char dst[8] = "abc";
    kv("strlcat_fits", strlcat(dst, "de", sizeof dst));
    kvs("strlcat_fits.text", dst);
    /* The return value is the length that was wanted, 5 + 6 = 11, while the text is cut to seven
       characters, "abcdefg". */
    kv("strlcat_cut", strlcat(dst, "fghijk", sizeof dst));
    kvs("strlcat_cut.text", dst);
    char full[4] = {'w', 'x', 'y', 'z'};
    /* With no terminator within the size, strlcat counts the size itself as the old length: 4 + 2
       = 6. */
    kv("strlcat_unterminated", strlcat(full, "ab", sizeof full));
    kv("strlcpy", strlcpy(dst, "0123456789", sizeof dst));
    kvs("strlcpy.text", dst);
    kv("strlcpy_zero", strlcpy(0, "abc", 0));
    unsigned char x[4] = {1, 2, 3, 4};
    bzero(x + 1, 2);
    /* Puts the four bytes side by side as decimal digits: 1004 means that only the middle two were
       cleared. */
    kv("bzero", x[0] * 1000 + x[1] * 100 + x[2] * 10 + x[3]);
    kv("strcasecmp_latin1", strcasecmp("\xe9t\xe9", "\xc9T\xc9"));
    /* "_" lies between the upper and lower case letters, so the sign tells which case the
       comparison folds to: -1 for lower, 1 for upper. */
    kv("strcasecmp_upper", sign(strcasecmp("_", "a")));
    /* 0xff and 0xdf are 0x20 apart like a pair of cases, but in Latin-1 they are different
       letters. */
    kv("strcasecmp_sharp_s", sign(strncasecmp("\xff", "\xdf", 1)));
    kv("memcmp_unsigned", memcmp("\x80", "\x01", 1));
    kv("strcmp_unsigned", strcmp("\xff", "a"));
#endif
}

int main(int argc, char **argv)
{
    if (argc > 1 && !strcmp(argv[1], "battery"))
        battery();
    else
        edges();
    return 0;
}
