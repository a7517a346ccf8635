/* System-call stubs for x86_64, one per line of syscalls.def.
 *
 * Arguments arrive in the C argument registers and go to the kernel
 * unchanged, except the fourth, which the kernel takes in r10 instead of
 * rcx.  A result in -4095..-1 is a negated error number: it goes into
 * errno and the stub returns -1.  Success leaves errno alone. */

        .text

        .globl __tinsel_syscall_error
        .type __tinsel_syscall_error, @function
__tinsel_syscall_error:
        neg %eax
        mov %eax, errno(%rip)
        mov $-1, %rax
        ret
        .size __tinsel_syscall_error, . - __tinsel_syscall_error

.macro stub name, nr, public
.if \nr >= 0
        .globl __sys_\name
        .type __sys_\name, @function
__sys_\name:
.ifc \name,vfork
        /* The child runs on the parent's stack until it execs or exits and
         * overwrites the return address there: keep it in a register. */
        pop %rdx
        mov $\nr, %eax
        syscall
        push %rdx
.else
        mov $\nr, %eax
        mov %rcx, %r10
        syscall
.endif
        cmp $-4095, %rax
        jae __tinsel_syscall_error
        ret
        .size __sys_\name, . - __sys_\name
.if \public
        .globl \name
        .type \name, @function
        .set \name, __sys_\name
.endif
.endif
.endm

#define SC(name, ppc, x86, public) stub name, x86, public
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

/* Where a handler returns to: x86_64 needs a trampoline of the program's
 * own (SA_RESTORER) that makes the rt_sigreturn call. */
        .globl __tinsel_restore_rt
        .type __tinsel_restore_rt, @function
__tinsel_restore_rt:
        mov $15, %eax
        syscall
        hlt
        .size __tinsel_restore_rt, . - __tinsel_restore_rt

        .section .note.GNU-stack,"",@progbits
