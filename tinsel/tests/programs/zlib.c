/* zlib from the image, one case per argument:
 *   roundtrip        compress/uncompress, streaming deflate/inflate with
 *                    small buffers, checksums, the version, the canary
 *   gzwrite FILE N   N bytes of a known pattern (and a gzprintf line)
 *                    written with gzopen/gzwrite
 *   gzread FILE      FILE read with gzread: its length and CRC-32
 *   gzmissing        gzopen of a missing file
 * Results are key=value lines. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

/* Exercises zlib through its one-call, streaming and gzip file interfaces, with the first argument
   choosing the case. The input comes from this function, which depends on the index alone, so any
   stretch of it can be made again without storing it. It repeats a 12-byte text, raised by 0..6
   from one 4096-byte block to the next: index 0 gives 't', and index 4096 gives 'e' + 1 = 'f'. */
static unsigned char pattern(size_t i)
{
    return (unsigned char)("tinsel zlib "[i % 12] + (i / 4096) % 7);
}

/* The stack protector's canary, where the image's zlib reads it. */
static unsigned long canary(void)
{
    unsigned long v;
#if defined(__x86_64__)
    __asm__("mov %%fs:0x28, %0" : "=r"(v));
#else
    /* On 64-bit POWER, register 13 is the thread pointer, and the canary lies at a fixed distance
       below it. */
    __asm__("ld %0, -0x7010(13)" : "=r"(v));
#endif
    return v;
}

static void roundtrip(void)
{
    enum { N = 300000 };
    unsigned char *src = malloc(N), *packed = malloc(compressBound(N)), *back = malloc(N);
    for (size_t i = 0; i < N; i++)
        src[i] = pattern(i);

    uLongf packed_len = compressBound(N), back_len = N;
    printf("compress=%d\n", compress(packed, &packed_len, src, N));
    printf("smaller=%d\n", packed_len < N / 10);
    printf("uncompress=%d\n", uncompress(back, &back_len, packed, packed_len));
    printf("same=%d\n", back_len == N && memcmp(src, back, N) == 0);
    /* The length is the room available on entry and the size produced on return, so it is set
       again before each call. Ten bytes cannot hold the data, and uncompress must report an error. */
    back_len = 10;
    printf("uncompress_short=%d\n", uncompress(back, &back_len, packed, packed_len));
    packed[packed_len / 2] ^= 0x55;
    back_len = N;
    /* Only the fact of an error is printed, not which one. */
    printf("uncompress_corrupt=%d\n", uncompress(back, &back_len, packed, packed_len) < 0);

    /* Streaming, with output buffers of 100 bytes. */
    z_stream d = {0};
    /* Adding 16 to the window bits asks for a gzip wrapper instead of the zlib one. */
    printf("deflateInit=%d\n", deflateInit2(&d, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY));
    unsigned char chunk[100];
    size_t packed_total = 0;
    d.next_in = src;
    d.avail_in = N;
    int r;
    do {
        d.next_out = chunk;
        d.avail_out = sizeof chunk;
        /* With Z_FINISH, deflate returns Z_OK as long as it needs more output room and
           Z_STREAM_END when done, which ends the loop. */
        r = deflate(&d, Z_FINISH);
        memcpy(packed + packed_total, chunk, sizeof chunk - d.avail_out);
        packed_total += sizeof chunk - d.avail_out;
    } while (r == Z_OK);
    printf("deflate=%d\n", r);
    deflateEnd(&d);

    z_stream in = {0};
    /* Adding 32 lets inflate recognise a zlib or gzip header by itself. */
    printf("inflateInit=%d\n", inflateInit2(&in, 15 + 32));
    in.next_in = packed;
    in.avail_in = (uInt)packed_total;
    size_t got = 0;
    int same = 1;
    do {
        in.next_out = chunk;
        in.avail_out = sizeof chunk;
        r = inflate(&in, Z_NO_FLUSH);
        /* got still holds the count before this chunk, so it must be advanced only after the
           comparison. */
        for (size_t i = 0; i < sizeof chunk - in.avail_out; i++)
            same &= chunk[i] == src[got + i];
        got += sizeof chunk - in.avail_out;
    } while (r == Z_OK);
    printf("inflate=%d\n", r);
    printf("inflated=%lu\n", (unsigned long)got);
    printf("stream_same=%d\n", same);
    inflateEnd(&in);

    printf("crc32=%08lx\n", crc32(0, (const Bytef *)"123456789", 9));
    printf("adler32=%08lx\n", adler32(1, (const Bytef *)"Wikipedia", 9));
    printf("version=%s\n", zlibVersion());
    unsigned long c = canary();
    /* The lowest byte has to be zero and the whole word not: 0x1200 passes, 0x1201 does not. */
    printf("canary_set=%d\n", c != 0 && (c & 0xff) == 0);
    printf("canary=%lx\n", c);
    free(src);
    free(packed);
    free(back);
}

static int gz_write(const char *path, long n)
{
    gzFile f = gzopen(path, "wb");
    if (f == 0)
        return 1;
    unsigned char buf[5000];
    for (long done = 0; done < n;) {
        /* The last piece is shorter: 12000 bytes go out as 5000, 5000 and 2000. */
        long len = n - done < (long)sizeof buf ? n - done : (long)sizeof buf;
        for (long i = 0; i < len; i++)
            buf[i] = pattern((size_t)(done + i));
        if (gzwrite(f, buf, (unsigned)len) != len)
            return 1;
        done += len;
    }
    /* This line adds 13 bytes, so the file reads back as n + 13. */
    gzprintf(f, "\nend %d %s\n", 42, "here");
    printf("gzclose=%d\n", gzclose(f));
    return 0;
}

static int gz_read(const char *path)
{
    gzFile f = gzopen(path, "rb");
    if (f == 0)
        return 1;
    unsigned char buf[3000];
    /* Called with a null buffer, crc32 returns the starting value for a running checksum. */
    unsigned long total = 0, crc = crc32(0, 0, 0);
    int n;
    while ((n = gzread(f, buf, sizeof buf)) > 0) {
        crc = crc32(crc, buf, (uInt)n);
        total += (unsigned long)n;
    }
    /* Tells a normal end, 0, from a read error, which is negative. */
    printf("gzread_last=%d\n", n);
    printf("length=%lu\n", total);
    printf("crc=%lu\n", crc);
    printf("gzclose=%d\n", gzclose(f));
    return 0;
}

/* Stops at the first character that is not a digit, so "12x" gives 12, and "-5" or an empty string
   gives 0. */
static long number(const char *s)
{
    long n = 0;
    while (*s >= '0' && *s <= '9')
        n = n * 10 + (*s++ - '0');
    return n;
}

int main(int argc, char **argv)
{
    const char *what = argc > 1 ? argv[1] : "";
    if (!strcmp(what, "roundtrip")) {
        roundtrip();
    } else if (!strcmp(what, "gzwrite")) {
        return gz_write(argv[2], number(argv[3]));
    } else if (!strcmp(what, "gzread")) {
        return gz_read(argv[2]);
    } else if (!strcmp(what, "gzmissing")) {
        /* Cleared first so that the value printed below stems from gzopen and not from an earlier
           call. */
        errno = 0;
        gzFile f = gzopen("/nonexistent/file.gz", "rb");
        printf("null=%d\n", f == 0);
        printf("errno=%d\n", errno);
    } else {
        return 2;
    }
    return 0;
}
