/*
 * Declares the calls that wait for children and the macros that decode the status they store.
 */
#ifndef _TINSEL_SYS_WAIT_H
#define _TINSEL_SYS_WAIT_H
#include <sys/types.h>
#include <sys/resource.h>

#define WNOHANG 1
#define WUNTRACED 2
/* Exit code 3 arrives as 0x0300, and (0x0300 & 0xff00) >> 8 gives 3. */
#define WEXITSTATUS(s) (((s) & 0xff00) >> 8)
#define WTERMSIG(s) ((s) & 0x7f)
#define WIFEXITED(s) (WTERMSIG(s) == 0)
/* Excludes both exits and stops: 0 gives 1 >> 1 = 0, and 0x7f plus 1 becomes -128 as a signed
   char. Signal 9 gives 10 >> 1 = 5. */
#define WIFSIGNALED(s) (((signed char)(((s) & 0x7f) + 1) >> 1) > 0)
#define WIFSTOPPED(s) (((s) & 0xff) == 0x7f)
#define WSTOPSIG(s) WEXITSTATUS(s)

pid_t wait(int *status);
pid_t wait3(int *status, int options, struct rusage *rusage);
pid_t waitpid(pid_t pid, int *status, int options);
pid_t wait4(pid_t pid, int *status, int options, struct rusage *rusage);
#endif
