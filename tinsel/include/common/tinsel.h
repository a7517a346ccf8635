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

/* The number parser behind strto* and ato*: spaces, a sign, a base
 * prefix, then digits of the base (0: from the prefix), examining at most
 * n characters of s.  The value wraps; *end (if end is not null) gets the
 * position after what was taken, prefix included, or s if nothing was. */
unsigned long long parse_integer_n(const char *s, char **end, int base, unsigned long n);

/* Decimal seconds with an optional fraction ("1.25"), into a time value;
 * fraction digits beyond the unit are skipped.  Return the position after
 * the last digit. */
struct timespec;
struct timeval;
char *parse_time_ns(const char *s, struct timespec *out);
char *parse_time_us(const char *s, struct timeval *out);
#endif
