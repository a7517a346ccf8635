/* The allocator: block sizes and alignment, mapping growth and give-back
 * as /proc/self/maps shows them, realloc in place or moved, the failures
 * with ENOMEM, the program break; "stress N SEED [SLOTS]" runs N random
 * malloc/free/realloc operations over SLOTS slots (512 by default) with
 * content checks. */
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <tinsel.h>
#include <unistd.h>
#include "out.h"

/* A header field of a block (which may have been freed): 0 type, 1 size.
 * The pointer is hidden from the compiler, which takes the memory before
 * a fresh block as unwritten. */
static unsigned long header_field(void *p, int field)
{
    __asm__("" : "+r"(p));
    return ((unsigned long *)p)[field - 4];
}

static unsigned long block_size(void *p)
{
    return header_field(p, 1);
}

/* Number of mappings in /proc/self/maps. */
static long mappings(void)
{
    static char buf[65536];
    int fd = open("/proc/self/maps", O_RDONLY);
    long n = 0, got;
    while ((got = read(fd, buf, sizeof buf)) > 0)
        for (long i = 0; i < got; i++)
            n += buf[i] == '\n';
    close(fd);
    return n;
}

/* Whether addr lies inside some mapping. */
static int mapped(void *addr)
{
    /* mincore-free test: msync fails with ENOMEM on unmapped memory. */
    uintptr_t page = (uintptr_t)addr & ~(uintptr_t)(__tinsel_pagesize - 1);
    return msync((void *)page, 1, MS_ASYNC) == 0;
}

static void sizes(void)
{
    long before = mappings();
    void *a = malloc(1), *b = malloc(32), *c = malloc(33);
    kv("size1", block_size(a));
    kv("size32", block_size(b));
    kv("size33", block_size(c));
    kv("aligned", ((uintptr_t)a % 32 == 0) && ((uintptr_t)b % 32 == 0) && ((uintptr_t)c % 32 == 0));
    kv("first_map_new", mappings() - before);
    kv("first_region_mapped", mapped((char *)a + 65536 - 64 - 32));
    long after_first = mappings();
    void *d = malloc(1000);
    kv("second_map_new", mappings() - after_first);
    kv("adjacent", (char *)b == (char *)a + 64 && (char *)c == (char *)b + 64);
    errno = 55;
    kv("malloc0_null", malloc(0) == 0);
    kv("malloc0_errno", errno);
    kv("malloc_huge_null", malloc(SIZE_MAX) == 0);
    kv("malloc_huge.errno", errno);
    errno = 0;
    kv("malloc_max_null", malloc((size_t)PTRDIFF_MAX + 1) == 0);
    kv("malloc_max.errno", errno);
    kv("calloc_overflow_null", calloc((size_t)1 << 33, (size_t)1 << 33) == 0);
    kv("calloc_overflow.errno", errno);
    unsigned char *z = calloc(100, 3);
    long zeros = 0;
    for (int i = 0; i < 300; i++)
        zeros += z[i] == 0;
    kv("calloc_zeroed", zeros);

    /* realloc: in place while the new block is at least a quarter. */
    void *r = malloc(1000);
    memset(r, 0x5a, 1000);
    kv("realloc300_same", realloc(r, 300) == r);
    void *moved = realloc(r, 200);
    kv("realloc200_moved", moved != r);
    long same = 0;
    for (int i = 0; i < 200; i++)
        same += ((unsigned char *)moved)[i] == 0x5a;
    kv("realloc200_kept", same);
    errno = 0;
    kv("realloc_huge_null", realloc(moved, SIZE_MAX - 10) == 0);
    kv("realloc_huge.errno", errno);
    kv("realloc_huge_kept", ((unsigned char *)moved)[199] == 0x5a);
    void *grown = realloc(moved, 5000);
    kv("realloc_grow_kept", ((unsigned char *)grown)[150] == 0x5a);
    kv("realloc_null_is_malloc", block_size(realloc(0, 40)) == 96);
    kv("realloc_zero_null", realloc(grown, 0) == 0);
    free(0);
    free(a);
    free(b);
    free(c);
    free(d);
    free(z);
}

static void bigblock(void)
{
    long before = mappings();
    char *p = malloc(200 * 1024);
    kv("big_size", block_size(p));
    kv("big_map_new", mappings() - before);
    kv("big_region_end_mapped", mapped(p - 32 + 256 * 1024 - 1));
    kv("big_region_beyond_mapped", mapped(p - 32 + 256 * 1024 + 4096 * 16));
    memset(p, 1, 200 * 1024);
    free(p);
    kv("big_unmapped", !mapped(p));
    kv("big_map_after_free", mappings() - before);
    /* A large run inside a region that stays: whole pages go back, the
     * fragments around them stay usable. */
    char *small = malloc(100);
    char *huge = malloc(300 * 1024);
    char *after = malloc(100);
    free(huge);
    kv("middle_unmapped", !mapped(huge + 100 * 1024));
    kv("small_still_mapped", mapped(small) && mapped(after));
    char *again = malloc(50);
    kv("fragment_reused", again != 0);
    free(small);
    free(after);
    free(again);
}

/* Freeing a block of s bytes at the start of a region, with a used block
 * right after it: how many bytes from the region start went back to the
 * kernel, and the free fragment that stays after them. */
static void give_back(unsigned long s)
{
    unsigned long page = __tinsel_pagesize;
    char *a = malloc(s - 32);
    char *guard = malloc(32);
    char *region = a - 32;
    kv("gb.size", block_size(a));
    kv("gb.page_aligned", (uintptr_t)region % page == 0);
    kv("gb.guard_follows", guard == region + s + 32);
    free(a);
    unsigned long gone = 0;
    while (gone < s && !mapped(region + gone))
        gone += page;
    kv("gb.unmapped", gone);
    unsigned long *frag = (unsigned long *)(region + gone);
    kv("gb.frag_type", (long)frag[0]);
    kv("gb.frag_size", (long)frag[1]);
    kv("gb.frag_ends_at_guard", (char *)frag + frag[1] == guard - 32);
    char *again = malloc(frag[1] - 32);
    kv("gb.frag_reused", again == (char *)frag + 32);
}

/* A free block that does not start on a page boundary: two regions that
 * the kernel mapped next to each other, the later one below the first
 * (the free end of the lower region then meets the first region's block)
 * or above it (the new region merges with the free end of the first). */
static void head_fragment(void)
{
    unsigned long page = __tinsel_pagesize;
    char *a = malloc(100), *b = malloc(100 * 1024);
    char *ablk = a - 32, *bblk = b - 32, *start, *end;
    if (bblk + 131072 == ablk) {
        kvs("hf.layout", "below");
        start = bblk + block_size(b);
        end = ablk + 65536;
        free(a);
    } else if (bblk == ablk + block_size(a)) {
        kvs("hf.layout", "above");
        start = bblk;
        end = ablk + 65536 + 131072;
        free(b);
    } else {
        kvs("hf.layout", "apart");
        return;
    }
    kv("hf.start_in_page", (uintptr_t)start % page);
    kv("hf.size", end - start);
    kv("hf.frag_type", header_field(start + 32, 0));
    kv("hf.frag_size", header_field(start + 32, 1));
    char *first_gone = 0;
    unsigned long gone = 0;
    for (char *q = start + (page - (uintptr_t)start % page) % page; q < end; q += page) {
        if (!mapped(q)) {
            if (first_gone == 0)
                first_gone = q;
            gone += page;
        }
    }
    kv("hf.first_gone", first_gone ? first_gone - start : -1);
    kv("hf.gone", gone);
}

/* Freeing the middle of three blocks after its neighbours merges all
 * three; the merged block is the next first fit. */
static void coalesce(void)
{
    char *a = malloc(1000), *b = malloc(1000), *c = malloc(1000), *guard = malloc(1);
    kv("co.adjacent", b == a + 1056 && c == b + 1056 && guard == c + 1056);
    free(a);
    free(c);
    free(b);
    kv("co.merged_size", header_field(a, 1));
    kv("co.merged_type", header_field(a, 0));
    kv("co.refit", malloc(3 * 1056 - 32) == a);
    kv("co.guard_size", block_size(guard));
}

/* A free block of s bytes between two used ones is found again by a
 * request for a block of its size or 32 bytes less (which takes it whole),
 * and never given to a request 32 bytes larger. */
static void class_boundary(unsigned long s)
{
    char *below = malloc(32), *x = malloc(s - 32), *above = malloc(32);
    kv("cb.size", block_size(x));
    kv("cb.between", x == below + 64 && above == x + s);
    free(x);
    if (s > 64) {
        char *smaller = malloc(s - 64);
        kv("cb.smaller_reuses", smaller == x && block_size(smaller) == s);
        free(smaller);
    }
    char *same = malloc(s - 32);
    kv("cb.same_reuses", same == x);
    free(same);
    char *larger = malloc(s);
    kv("cb.larger_elsewhere", larger != x && block_size(larger) >= s + 32);
}

/* Three neighbours of three classes merge into a block of a fourth: a
 * request for the top one's size takes the merged block's front, and what
 * is left after it is filed under its own class. */
static void cross_merge(void)
{
    enum { A = 96, B = 1120, C = 5024 };
    char *a = malloc(A - 32), *b = malloc(B - 32), *c = malloc(C - 32), *guard = malloc(1);
    kv("cm.adjacent", b == a + A && c == b + B && guard == c + C);
    free(a);
    free(c);
    free(b);
    kv("cm.merged_type", header_field(a, 0));
    kv("cm.merged_size", header_field(a, 1));
    char *top = malloc(C - 32);
    kv("cm.top_takes_front", top == a && block_size(top) == C);
    char *rest = malloc(A + B - 32);
    kv("cm.rest_found", rest == a + C && block_size(rest) == A + B);
}

/* One tag byte for a block, from its address. */
static unsigned char tag_of(void *p)
{
    return (unsigned char)((uintptr_t)p >> 5) | 1;
}

static void tag(void *p, size_t n)
{
    memset(p, tag_of(p), n);
}

static long tag_bad(void *p, size_t n)
{
    long bad = 0;
    for (size_t i = 0; i < n; i += 97)
        bad += ((unsigned char *)p)[i] != tag_of(p);
    return bad + (((unsigned char *)p)[n - 1] != tag_of(p));
}

/* Walks the all-blocks chain from the head: its blocks must be in rising
 * address order without overlap, linked both ways, with no two free
 * neighbours left unmerged. */
static void check_chain(void *any)
{
    unsigned long *b = (unsigned long *)((char *)any - 32);
    while (b[0] != 2)
        b = (unsigned long *)b[3];
    unsigned long *head = b;
    long blocks = 0, used = 0, disorder = 0, broken = 0, unmerged = 0;
    for (unsigned long *prev = head, *n = (unsigned long *)head[2]; n != head;
         prev = n, n = (unsigned long *)n[2]) {
        blocks++;
        used += n[0] == 0;
        broken += (unsigned long *)n[3] != prev || n[0] > 1 || n[1] % 32 != 0 || n[1] < 64;
        if (prev != head) {
            disorder += (char *)prev + prev[1] > (char *)n;
            unmerged += prev[0] == 1 && n[0] == 1 && (char *)prev + prev[1] == (char *)n;
        }
    }
    kv("chain.blocks", blocks);
    kv("chain.used", used);
    kv("chain.disorder", disorder);
    kv("chain.broken", broken);
    kv("chain.unmerged", unmerged);
}

/* Many live blocks, and large blocks among them whose release gives back
 * their pages (large enough for that with 64 KiB pages too): each leaves
 * a hole that later regions may fill.  The live blocks keep their
 * contents, the chain stays in address order. */
#define FILLERS 20000
#define HOLES 200
#define BIG (256 * 1024)
static void holes(void)
{
    static char *filler[FILLERS], *big[HOLES], *small[HOLES], *mid[HOLES];
    for (int i = 0; i < FILLERS; i++)
        tag(filler[i] = malloc(48), 48);
    for (int i = 0; i < HOLES; i++) {
        tag(big[i] = malloc(BIG), 64);
        tag(small[i] = malloc(100), 100);
    }
    long gone = 0, bad = 0;
    for (int i = 0; i < HOLES; i++) {
        free(big[i]);
        gone += !mapped(big[i] + BIG / 2);
    }
    kv("holes.given_back", gone);
    for (int i = 0; i < HOLES; i++)
        tag(mid[i] = malloc(60 * 1024), 60 * 1024);
    /* For a look: how many new regions the kernel put into holes. */
    long refilled = 0;
    for (int i = 0; i < HOLES; i++)
        for (int j = 0; j < HOLES; j++)
            refilled += mid[i] >= big[j] && mid[i] < big[j] + BIG;
    kv("holes.refilled", refilled);
    for (int i = 0; i < FILLERS; i++)
        bad += tag_bad(filler[i], 48);
    for (int i = 0; i < HOLES; i++)
        bad += tag_bad(small[i], 100) + tag_bad(mid[i], 60 * 1024);
    kv("holes.bad", bad);
    check_chain(filler[0]);
    for (int i = 0; i < HOLES; i++) {
        free(mid[i]);
        free(small[i]);
    }
    for (int i = 0; i < FILLERS; i++)
        free(filler[i]);
    kv("holes.maps_left", mappings());
}

static void breaks(void)
{
    char *cur = sbrk(0);
    kv("sbrk0_aligned", (uintptr_t)cur % 32 == 0);
    char *more = sbrk(100);
    kv("sbrk100_is_old", more == cur);
    char *now = sbrk(0);
    kv("sbrk_grew", now - cur);
    errno = 0;
    kv("sbrk_refused", (long)sbrk(-(1L << 40)));
    kv("sbrk_refused.errno", errno);
    kv("sbrk_unchanged", sbrk(0) == now);
    errno = 0;
    kv("brk_refused", brk((void *)16));
    kv("brk_errno_untouched", errno);
    kv("brk_back", brk(now));
}

/* A small, fast generator: every run with a seed is the same. */
static uint64_t rng_state;
static uint64_t rng(void)
{
    rng_state ^= rng_state << 13;
    rng_state ^= rng_state >> 7;
    rng_state ^= rng_state << 17;
    return rng_state;
}

#define MAX_SLOTS 150000

/* With a slot picked at random, an empty one is filled and a full one is
 * freed or resized (half and half): two thirds of the slots stay live. */
static void stress(long ops, uint64_t seed, long slots)
{
    static unsigned char *ptr[MAX_SLOTS];
    static size_t len[MAX_SLOTS];
    static unsigned char tag[MAX_SLOTS];
    long bad = 0, nulls = 0, live = 0, live_max = 0;
    rng_state = seed | 1;
    for (long i = 0; i < ops; i++) {
        long s = rng() % slots;
        uint64_t r = rng();
        /* Mostly small blocks, one in 64 up to 192 KiB. */
        size_t n = (r & 63) == 0 ? (r >> 8) % (192 * 1024) + 1 : (r >> 8) % 600 + 1;
        for (size_t k = 0; k < len[s]; k += 61)
            bad += ptr[s][k] != tag[s];
        if (len[s] && ptr[s][len[s] - 1] != tag[s])
            bad++;
        if (ptr[s] == 0) {
            ptr[s] = malloc(n);
            live += ptr[s] != 0;
            live_max = live > live_max ? live : live_max;
        } else if (r & 0x10000) {
            free(ptr[s]);
            ptr[s] = 0;
            len[s] = 0;
            live--;
            continue;
        } else {
            unsigned char *q = realloc(ptr[s], n);
            if (q == 0) {
                nulls++;
                continue;
            }
            size_t keep = n < len[s] ? n : len[s];
            for (size_t k = 0; k < keep; k += 61)
                bad += q[k] != tag[s];
            ptr[s] = q;
        }
        if (ptr[s] == 0) {
            nulls++;
            len[s] = 0;
            continue;
        }
        if ((uintptr_t)ptr[s] % 32 != 0 || block_size(ptr[s]) < n + 32)
            bad++;
        tag[s] = (unsigned char)(r >> 40);
        len[s] = n;
        memset(ptr[s], tag[s], n);
    }
    for (long s = 0; s < slots; s++)
        free(ptr[s]);
    kv("stress_ops", ops);
    kv("stress_live_max", live_max);
    kv("stress_bad", bad);
    kv("stress_nulls", nulls);
    /* Everything freed: what stays mapped are the fragments around given-back
     * pages that are too small to return (for a look, not checked). */
    kv("stress_maps_left", mappings());
}

static long number(const char *s)
{
    long n = 0;
    for (; *s; s++)
        n = n * 10 + (*s - '0');
    return n;
}

int main(int argc, char **argv)
{
    const char *what = argc > 1 ? argv[1] : "";
    if (!strcmp(what, "sizes"))
        sizes();
    else if (!strcmp(what, "big"))
        bigblock();
    else if (!strcmp(what, "brk"))
        breaks();
    else if (!strcmp(what, "stress")) {
        long n = number(argv[2]);
        long slots = argc > 4 ? number(argv[4]) : 512;
        if (slots < 1 || slots > MAX_SLOTS)
            return 2;
        stress(n, argc > 3 ? (uint64_t)argv[3][0] * 7919 : 12345, slots);
    } else if (!strcmp(what, "giveback")) {
        /* argv[2]: the block size as 64 KiB units and extra bytes. */
        unsigned long units = argv[2][0] - '0', extra = 0;
        for (const char *c = argv[3]; *c; c++)
            extra = extra * 10 + (*c - '0');
        give_back(units * 65536 + extra);
    } else if (!strcmp(what, "headfrag"))
        head_fragment();
    else if (!strcmp(what, "coalesce"))
        coalesce();
    else if (!strcmp(what, "class") && argc > 2)
        class_boundary(number(argv[2]));
    else if (!strcmp(what, "crossmerge"))
        cross_merge();
    else if (!strcmp(what, "holes"))
        holes();
    else if (!strcmp(what, "maps"))
        kv("maps", mappings());
    else
        return 2;
    return 0;
}
