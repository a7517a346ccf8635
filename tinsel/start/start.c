/* Start-up and exit: reads the initial process stack, records the
 * auxiliary vector, the page size and the environment, calls the
 * program's main and exits with its result through the handler list. */

#include <stdlib.h>
#include <unistd.h>
#include <tinsel.h>

unsigned long __tinsel_auxv[33];
unsigned int __tinsel_pagesize;
int __tinsel_pageshift;
char **environ;
int errno;

/* Where the process-wide state lives, for debuggers and tests: the one
 * table of constant pointers, kept with the data that is read-only after
 * start-up. */
__attribute__((section(".data.rel.ro"), used)) void *const __tinsel_state[] = {
    __tinsel_auxv, &__tinsel_pagesize, &__tinsel_pageshift, &environ, &errno,
};

#define AT_PAGESZ 6
#define AT_ENTRY 9

/* The stream layer, when present, opens the standard streams at start-up
 * and flushes every stream at exit. */
extern void __tinsel_stdio_init(void) __attribute__((weak));
extern int fflush(void *stream) __attribute__((weak));
void __tinsel_stack_guard_init(void);

struct exit_handler {
    void (*function)(int status, void *arg);
    void *arg;
    struct exit_handler *next;
};

static struct exit_handler *exit_handlers;

void __tinsel_scan_stack(const unsigned long *sp, int *argc_out, char ***argv_out,
                         char ***envp_out, unsigned long *auxv)
{
    int argc = *(const int *)sp;
    char **argv = (char **)(sp + 1);
    char **envp = argv + argc + 1;
    char **e = envp;
    while (*e != 0)
        e++;
    for (const unsigned long *av = (const unsigned long *)(e + 1); av[0] != 0; av += 2)
        if (av[0] <= 32)
            auxv[av[0]] = av[1];
    *argc_out = argc;
    *argv_out = argv;
    *envp_out = envp;
}

__attribute__((noreturn, used)) void __tinsel_start(const unsigned long *sp, void *exit_hook)
{
    int argc;
    char **argv, **envp;
    (void)exit_hook;
    __tinsel_scan_stack(sp, &argc, &argv, &envp, __tinsel_auxv);
    __tinsel_pagesize = (unsigned int)__tinsel_auxv[AT_PAGESZ];
    __tinsel_pageshift = __tinsel_pagesize ? 31 - __builtin_clz(__tinsel_pagesize) : -1;
    __tinsel_stack_guard_init();
    if (__tinsel_stdio_init)
        __tinsel_stdio_init();
    environ = envp;
    int (*main_fn)(int, char **, char **) = (int (*)(int, char **, char **))__tinsel_auxv[AT_ENTRY];
    exit(main_fn(argc, argv, envp));
}

int on_exit(void (*function)(int, void *), void *arg)
{
    struct exit_handler *node = malloc(sizeof *node);
    if (node == 0)
        return -1;
    node->function = function;
    node->arg = arg;
    node->next = exit_handlers;
    exit_handlers = node;
    return 0;
}

int atexit(void (*function)(void))
{
    /* Called as function(status, 0): the extra arguments are ignored. */
    return on_exit((void (*)(int, void *))function, 0);
}

void exit(int status)
{
    /* Each node leaves the list before its handler runs, so that a handler
     * that calls exit goes on with the rest instead of starting over. */
    while (exit_handlers != 0) {
        struct exit_handler *node = exit_handlers;
        exit_handlers = node->next;
        node->function(status, node->arg);
    }
    if (fflush)
        fflush(0);
    _exit(status);
}
