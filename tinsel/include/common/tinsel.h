#ifndef _TINSEL_TINSEL_H
#define _TINSEL_TINSEL_H
/* What tinsel's start-up found, for programs that want it. */

/* The auxiliary vector's values, indexed by type (1..32; others zero). */
extern unsigned long __tinsel_auxv[33];
extern unsigned int __tinsel_pagesize;
extern int __tinsel_pageshift;

/* Reads an initial process stack (argc, argv..., NULL, envp..., NULL,
 * auxiliary vector) into the given places; auxv gets 33 slots. */
void __tinsel_scan_stack(const unsigned long *sp, int *argc, char ***argv, char ***envp,
                         unsigned long *auxv);

/* Points the thread pointer at start-up's one thread block, which holds
 * the stack protector's canary where the processor's code reads it. */
void __tinsel_set_thread_pointer(unsigned long canary);
#endif
