/*
 * Declares the calls that map, resize, protect, flush and lock memory, with the protection and
 * mapping flags they combine.
 */
#ifndef _TINSEL_SYS_MMAN_H
#define _TINSEL_SYS_MMAN_H
#include <sys/types.h>
#include <bits/mman.h>

#define PROT_NONE 0
#define PROT_READ 1
#define PROT_WRITE 2
#define PROT_EXEC 4
#define MAP_SHARED 0x01
#define MAP_PRIVATE 0x02
/* Places the mapping exactly at addr and replaces whatever was mapped in that range. */
#define MAP_FIXED 0x10
#define MAP_ANONYMOUS 0x20
#define MAP_ANON MAP_ANONYMOUS
/* The failure value of mmap and mremap is all ones, not null, so a null check misses it. */
#define MAP_FAILED ((void *)-1)
#define MREMAP_MAYMOVE 1
#define MS_ASYNC 1
#define MS_INVALIDATE 2
#define MS_SYNC 4

void *mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset);
int munmap(void *addr, size_t length);
int mprotect(void *addr, size_t len, int prot);
/* The optional argument is a new address, read only when flags ask for a fixed destination. */
void *mremap(void *old, size_t old_size, size_t new_size, int flags, ...);
int msync(void *addr, size_t length, int flags);
int mlock(const void *addr, size_t len);
int munlock(const void *addr, size_t len);
int mlockall(int flags);
int munlockall(void);
#endif
