/* The heap: one address-ordered chain of all blocks, splitting on
 * allocation, coalescing with both neighbours on release, memory mapped
 * from the kernel 64 KiB at a time and whole pages given back when a free
 * run of at least 64 KiB forms.
 *
 * Free blocks are kept in size classes rather than on one chain, so that
 * finding a block costs the same with ten or a hundred thousand blocks
 * live: a request takes the first block of its own class if that one is
 * large enough, else the first block of the next class that holds any,
 * found in a bitmap of the classes in use.  Every block of a higher class
 * is large enough, so no chain is ever walked (except in the last class,
 * which holds every block from 240 GiB up).  Merging moves a block to the
 * class of its new size.  Where a new region joins the address-ordered
 * chain is found in a sorted table of the heap's mapped runs. */

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <tinsel.h>
#include <unistd.h>

enum { BLOCK_USED = 0, BLOCK_FREE = 1, BLOCK_HEAD = 2 };

/* A used block carries the first four fields (32 bytes) and the caller's
 * memory after them; a free block uses the free-chain links too, so no
 * block is smaller than 64 bytes.  The free chains end in null links. */
struct block {
    unsigned long type;
    unsigned long size;
    struct block *next, *prev;
    struct block *next_free, *prev_free;
};

#define HEADER 32UL
#define MIN_BLOCK 64UL
#define REGION 65536UL

/* The sentinel of the all-blocks chain. */
static struct block head = {BLOCK_HEAD, 0, &head, &head, 0, 0};

/* The size classes: one per block size under 1 KiB (sizes are multiples
 * of 32), then eight per power of two, each an eighth of it wide. */
#define EXACT_UNITS 32UL
#define CLASSES 256
static struct block *bin[CLASSES];
static unsigned long bin_used[CLASSES / 64];

static unsigned class_of(unsigned long size)
{
    unsigned long units = size / 32;
    if (units < EXACT_UNITS)
        return units;
    /* e is the power of two (at least 5, as 32 units are 2^5), the three
     * bits below its top bit pick the eighth. */
    unsigned e = 63 - __builtin_clzl(units);
    unsigned long c = EXACT_UNITS + (e - 5) * 8 + ((units >> (e - 3)) & 7);
    return c < CLASSES ? c : CLASSES - 1;
}

/* A block above its class's first one goes second: the lower blocks are
 * then taken first and the free ones above them have time to merge into
 * runs that can be given back (with blocks up to 256 KiB, 1,000 live, the
 * peak memory falls by 30%, at the cost of one comparison). */
static void bin_insert(struct block *b)
{
    unsigned c = class_of(b->size);
    struct block *first = bin[c];
    b->type = BLOCK_FREE;
    if (first != 0 && first < b) {
        b->prev_free = first;
        b->next_free = first->next_free;
        if (first->next_free != 0)
            first->next_free->prev_free = b;
        first->next_free = b;
        return;
    }
    b->prev_free = 0;
    b->next_free = bin[c];
    if (bin[c] != 0)
        bin[c]->prev_free = b;
    else
        bin_used[c / 64] |= 1UL << (c % 64);
    bin[c] = b;
}

/* Takes b off its class's chain; b->size must still be the size it was
 * filed under. */
static void bin_unlink(struct block *b)
{
    if (b->next_free != 0)
        b->next_free->prev_free = b->prev_free;
    if (b->prev_free != 0) {
        b->prev_free->next_free = b->next_free;
        return;
    }
    unsigned c = class_of(b->size);
    bin[c] = b->next_free;
    if (bin[c] == 0)
        bin_used[c / 64] &= ~(1UL << (c % 64));
}

/* A free block of at least s bytes, or null. */
static struct block *find_free(unsigned long s)
{
    unsigned c = class_of(s);
    struct block *b = bin[c];
    if (c == CLASSES - 1) {
        while (b != 0 && b->size < s)
            b = b->next_free;
        return b;
    }
    /* The request's own class may hold smaller blocks than s: only its
     * first block is tried. */
    if (b != 0 && b->size >= s)
        return b;
    c++;
    unsigned w = c / 64;
    unsigned long bits = bin_used[w] & (~0UL << (c % 64));
    while (bits == 0) {
        if (++w == CLASSES / 64)
            return 0;
        bits = bin_used[w];
    }
    return bin[w * 64 + __builtin_ctzl(bits)];
}

/* n bytes plus the header, rounded up to 32. */
static unsigned long block_size(size_t n)
{
    return (n + 63) & ~31UL;
}

static void all_insert_after(struct block *at, struct block *b)
{
    b->prev = at;
    b->next = at->next;
    at->next->prev = b;
    at->next = b;
}

static void all_unlink(struct block *b)
{
    b->prev->next = b->next;
    b->next->prev = b->prev;
}

static int adjacent(struct block *a, struct block *b)
{
    return (char *)a + a->size == (char *)b;
}

/* The mapped runs of the heap (maximal stretches of its memory), sorted by
 * address.  The kernel puts a new region below the others or into a hole
 * that a give-back left, anywhere among thousands of blocks: a binary
 * search here finds its place in the all-blocks chain, where a walk down
 * the chain would visit every block above it. */
struct run {
    uintptr_t start, end;
};
/* Small heaps keep the table here; a larger one is mapped on demand. */
static struct run first_runs[64];
static struct run *runs = first_runs;
static unsigned long run_count, run_room = sizeof first_runs / sizeof *first_runs;

/* The index of the first run that starts above addr. */
static unsigned long run_above(uintptr_t addr)
{
    unsigned long lo = 0, hi = run_count;
    while (lo < hi) {
        unsigned long mid = lo + (hi - lo) / 2;
        if (runs[mid].start > addr)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

/* Makes room for one more run; 0 (with errno set) when the table cannot
 * grow. */
static int run_reserve(void)
{
    if (run_count < run_room)
        return 1;
    unsigned long old = run_room * sizeof *runs, size = 2 * old;
    void *p;
    if (runs == first_runs) {
        p = mmap(0, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, 0, 0);
        if (p != MAP_FAILED)
            memcpy(p, first_runs, old);
    } else {
        p = mremap(runs, old, size, MREMAP_MAYMOVE);
    }
    if (p == MAP_FAILED)
        return 0;
    runs = p;
    run_room = size / sizeof *runs;
    return 1;
}

static void run_insert(unsigned long i, uintptr_t start, uintptr_t end)
{
    memmove(runs + i + 1, runs + i, (run_count - i) * sizeof *runs);
    runs[i].start = start;
    runs[i].end = end;
    run_count++;
}

static void run_delete(unsigned long i)
{
    memmove(runs + i, runs + i + 1, (run_count - i - 1) * sizeof *runs);
    run_count--;
}

/* Returns whole pages of a large free block (on no chain yet) to the
 * kernel, keeping the fragments before the first and after the last page
 * boundary as free blocks; returns 0, doing nothing, when the block is too
 * small for that (or the run table cannot grow to record the hole). */
static int give_back(struct block *b)
{
    unsigned long page = __tinsel_pagesize ? __tinsel_pagesize : 4096;
    uintptr_t start = (uintptr_t)b, end = start + b->size;
    unsigned long head_part = (page - start % page) % page;
    unsigned long tail_part = end % page;
    if (head_part != 0 && head_part < MIN_BLOCK)
        head_part += page;
    if (tail_part != 0 && tail_part < MIN_BLOCK)
        tail_part += page;
    if (b->size < head_part + tail_part + REGION)
        return 0;
    uintptr_t gone = start + head_part, kept = end - tail_part;
    unsigned long i = run_above(gone) - 1;
    int splits = runs[i].start != gone && runs[i].end != kept;
    if (splits && !run_reserve())
        return 0;
    if (tail_part != 0) {
        struct block *t = (struct block *)kept;
        t->size = tail_part;
        all_insert_after(b, t);
        bin_insert(t);
    }
    if (head_part != 0) {
        b->size = head_part;
        bin_insert(b);
    } else {
        all_unlink(b);
    }
    munmap((void *)gone, kept - gone);
    if (splits) {
        run_insert(i + 1, kept, runs[i].end);
        runs[i].end = gone;
    } else if (runs[i].start == gone && runs[i].end == kept) {
        run_delete(i);
    } else if (runs[i].start == gone) {
        runs[i].start = kept;
    } else {
        runs[i].end = gone;
    }
    return 1;
}

/* Merges b with its free neighbours, taking them off their chains (the
 * merged block belongs to another class); returns the merged block, marked
 * free but on no chain. */
static struct block *merge(struct block *b)
{
    struct block *prev = b->prev;
    if (prev->type == BLOCK_FREE && adjacent(prev, b)) {
        bin_unlink(prev);
        prev->size += b->size;
        all_unlink(b);
        b = prev;
    }
    b->type = BLOCK_FREE;
    struct block *next = b->next;
    if (next->type == BLOCK_FREE && adjacent(b, next)) {
        bin_unlink(next);
        b->size += next->size;
        all_unlink(next);
    }
    return b;
}

/* A new region for a block of s bytes, merged with free neighbours; the
 * result is on no chain. */
static struct block *map_region(unsigned long s)
{
    unsigned long length = (s + REGION - 1) & ~(REGION - 1);
    void *p = mmap(0, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, 0, 0);
    if (p == MAP_FAILED)
        return 0;
    uintptr_t start = (uintptr_t)p, end = start + length;
    unsigned long i = run_above(start);
    int joins_below = i > 0 && runs[i - 1].end == start;
    int joins_above = i < run_count && runs[i].start == end;
    if (!joins_below && !joins_above && !run_reserve()) {
        munmap(p, length);
        return 0;
    }
    /* A run starts with a block, whose predecessor in the chain is the
     * last block below the new region. */
    struct block *at = i < run_count ? ((struct block *)runs[i].start)->prev : head.prev;
    struct block *b = p;
    b->type = BLOCK_USED;
    b->size = length;
    all_insert_after(at, b);
    if (joins_below && joins_above) {
        runs[i - 1].end = runs[i].end;
        run_delete(i);
    } else if (joins_below) {
        runs[i - 1].end = end;
    } else if (joins_above) {
        runs[i].start = start;
    } else {
        run_insert(i, start, end);
    }
    /* A new region is only merged with its neighbours: giving it back now
     * would unmap it before it is used. */
    return merge(b);
}

void *malloc(size_t n)
{
    if (n == 0)
        return 0;
    if (n > PTRDIFF_MAX) {
        errno = ENOMEM;
        return 0;
    }
    unsigned long s = block_size(n);
    struct block *b = find_free(s);
    if (b != 0)
        bin_unlink(b);
    else if ((b = map_region(s)) == 0)
        return 0;
    if (b->size >= s + MIN_BLOCK) {
        struct block *rest = (struct block *)((char *)b + s);
        rest->size = b->size - s;
        all_insert_after(b, rest);
        bin_insert(rest);
        b->size = s;
    }
    b->type = BLOCK_USED;
    return (char *)b + HEADER;
}

void free(void *p)
{
    if (p == 0)
        return;
    struct block *b = merge((struct block *)((char *)p - HEADER));
    if (!give_back(b))
        bin_insert(b);
}

void *__tinsel_zalloc(size_t n)
{
    void *p = malloc(n);
    if (p != 0)
        memset(p, 0, n);
    return p;
}

void *calloc(size_t count, size_t size)
{
    size_t n;
    if (__builtin_mul_overflow(count, size, &n)) {
        errno = ENOMEM;
        return 0;
    }
    return __tinsel_zalloc(n);
}

void *realloc(void *p, size_t n)
{
    if (p == 0)
        return malloc(n);
    if (n == 0) {
        free(p);
        return 0;
    }
    /* The same bound as malloc's, before the block size can wrap. */
    if (n > PTRDIFF_MAX) {
        errno = ENOMEM;
        return 0;
    }
    struct block *b = (struct block *)((char *)p - HEADER);
    unsigned long s = block_size(n);
    if (b->size >= s && s >= b->size / 4)
        return p;
    void *q = malloc(s);
    if (q == 0)
        return 0;
    unsigned long old_payload = b->size - HEADER;
    memcpy(q, p, s < old_payload ? s : old_payload);
    free(p);
    return q;
}

/* The program break, for programs that manage it themselves; the heap
 * above never uses it. */
long __sys_brk(void *addr);
static uintptr_t current_break;

int brk(void *addr)
{
    long r = __sys_brk(addr);
    if ((uintptr_t)r != (uintptr_t)addr)
        return -1;
    current_break = (uintptr_t)addr;
    return 0;
}

void *sbrk(long increment)
{
    if (current_break == 0)
        current_break = (uintptr_t)__sys_brk(0);
    uintptr_t start = (current_break + 31) & ~(uintptr_t)31;
    uintptr_t wanted = start + (uintptr_t)increment;
    long r = __sys_brk((void *)wanted);
    if (r == -1)
        return (void *)-1;
    /* The kernel answers the old break when it refuses, for a shrink as
     * for a growth. */
    if ((uintptr_t)r != wanted) {
        errno = ENOMEM;
        return (void *)-1;
    }
    current_break = (uintptr_t)r;
    return (void *)start;
}
