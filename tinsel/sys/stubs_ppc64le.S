/* System-call stubs for 64-bit little-endian PowerPC (ELFv2), one per line
 * of syscalls.def.
 *
 * Arguments pass through untouched in r3..r8.  The kernel sets the
 * summary-overflow bit of CR0 on failure, with the positive error number
 * in r3: then the shared tail stores it into errno and returns -1.
 * Success returns r3 unchanged and leaves errno alone.  The image is at a
 * fixed address, so the tail reaches errno by its absolute address: the
 * stubs need no TOC. */
        .abiversion 2
        .text

        .globl __tinsel_syscall_error
        .type __tinsel_syscall_error, @function
__tinsel_syscall_error:
        lis 4, errno@ha
        stw 3, errno@l(4)
        li 3, -1
        blr
        .size __tinsel_syscall_error, . - __tinsel_syscall_error

.macro stub name, nr, public
        .globl __sys_\name
        .type __sys_\name, @function
__sys_\name:
        li 0, \nr
        sc
        bnslr+
        b __tinsel_syscall_error
        .size __sys_\name, . - __sys_\name
.if \public
        .globl \name
        .type \name, @function
        .set \name, __sys_\name
.endif
.endm

#define SC(name, ppc, x86, public) stub name, ppc, public
#include "syscalls.def"

/* C names that differ from the kernel's. */
        .globl _exit
        .type _exit, @function
        .set _exit, __sys_exit
        .globl select
        .type select, @function
        .set select, __sys__newselect
        .globl __fdatasync
        .type __fdatasync, @function
        .set __fdatasync, __sys_fdatasync
        .globl lseek64
        .type lseek64, @function
        .set lseek64, __sys_lseek

        .section .note.GNU-stack,"",@progbits
