/* The heap: one address-ordered chain of all blocks and one free chain,
 * first fit, splitting on allocation, coalescing with both neighbours on
 * release, memory mapped from the kernel 64 KiB at a time and whole pages
 * given back when a free run of at least 64 KiB forms. */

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
 * block is smaller than 64 bytes. */
struct block {
    unsigned long type;
    unsigned long size;
    struct block *next, *prev;
    struct block *next_free, *prev_free;
};

#define HEADER 32UL
#define MIN_BLOCK 64UL
#define REGION 65536UL

static struct block head = {BLOCK_HEAD, 0, &head, &head, &head, &head};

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

static void free_insert_after(struct block *at, struct block *b)
{
    b->prev_free = at;
    b->next_free = at->next_free;
    at->next_free->prev_free = b;
    at->next_free = b;
}

static void free_unlink(struct block *b)
{
    b->prev_free->next_free = b->next_free;
    b->next_free->prev_free = b->prev_free;
}

static int adjacent(struct block *a, struct block *b)
{
    return (char *)a + a->size == (char *)b;
}

/* Returns whole pages of a large free block to the kernel, keeping the
 * fragments before the first and after the last page boundary. */
static void give_back(struct block *b)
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
        return;
    unsigned long middle = b->size - head_part - tail_part;
    if (tail_part != 0) {
        struct block *t = (struct block *)(end - tail_part);
        t->type = BLOCK_FREE;
        t->size = tail_part;
        all_insert_after(b, t);
        free_insert_after(b->prev_free, t);
    }
    if (head_part != 0) {
        b->size = head_part;
    } else {
        all_unlink(b);
        free_unlink(b);
    }
    munmap((void *)(start + head_part), middle);
}

/* Puts b on the free chain, merged with free neighbours; returns the
 * merged block.  Memory is given back only when the caller says so. */
static struct block *release(struct block *b, int may_give_back)
{
    struct block *prev = b->prev;
    if (prev->type == BLOCK_FREE && adjacent(prev, b)) {
        prev->size += b->size;
        all_unlink(b);
        b = prev;
    } else {
        b->type = BLOCK_FREE;
        free_insert_after(&head, b);
    }
    struct block *next = b->next;
    if (next->type == BLOCK_FREE && adjacent(b, next)) {
        b->size += next->size;
        all_unlink(next);
        free_unlink(next);
    }
    if (may_give_back)
        give_back(b);
    return b;
}

static struct block *map_region(unsigned long s)
{
    unsigned long length = (s + REGION - 1) & ~(REGION - 1);
    void *p = mmap(0, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, 0, 0);
    if (p == MAP_FAILED)
        return 0;
    struct block *b = p;
    b->type = BLOCK_USED;
    b->size = length;
    /* New mappings usually lie above the old ones: search from the top. */
    struct block *at = head.prev;
    while (at != &head && at > b)
        at = at->prev;
    all_insert_after(at, b);
    /* A new region is only merged with its neighbours: giving it back now
     * would unmap it before it is used. */
    return release(b, 0);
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
    struct block *b = head.next_free;
    while (b != &head && b->size < s)
        b = b->next_free;
    if (b == &head && (b = map_region(s)) == 0)
        return 0;
    if (b->size >= s + MIN_BLOCK) {
        struct block *rest = (struct block *)((char *)b + s);
        rest->type = BLOCK_FREE;
        rest->size = b->size - s;
        all_insert_after(b, rest);
        free_insert_after(b, rest);
        free_unlink(b);
        b->size = s;
    } else {
        free_unlink(b);
    }
    b->type = BLOCK_USED;
    return (char *)b + HEADER;
}

void free(void *p)
{
    if (p != 0)
        release((struct block *)((char *)p - HEADER), 1);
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
