/* The list forms of exec: the arguments up to the null pointer are
 * gathered into an array on the stack; the "e" forms take the word after
 * the null as the environment. */

#include <stdarg.h>
#include <unistd.h>

/* The number of arguments from arg up to the terminating null. */
static size_t count(const char *arg, va_list *ap)
{
    size_t n = 0;
    for (const char *a = arg; a != 0; a = va_arg(*ap, const char *))
        n++;
    return n;
}

/* argv[0..n-1] from arg and *ap, argv[n] null; *ap is left after the
 * null (va_list is passed by address: on some processors it is an array,
 * on others a pointer that a callee would advance in its own copy). */
static void fill(char **argv, size_t n, const char *arg, va_list *ap)
{
    argv[0] = (char *)arg;
    for (size_t i = 1; i < n; i++)
        argv[i] = va_arg(*ap, char *);
    if (n > 0)
        va_arg(*ap, char *);
    argv[n] = 0;
}

#define GATHER(last, argv, env_too, envp)                                                \
    va_list ap;                                                                          \
    va_start(ap, last);                                                                  \
    size_t n = count(last, &ap);                                                         \
    va_end(ap);                                                                          \
    char *argv[n + 1];                                                                   \
    char **envp = environ;                                                               \
    va_start(ap, last);                                                                  \
    fill(argv, n, last, &ap);                                                            \
    if (env_too)                                                                         \
        envp = va_arg(ap, char **);                                                      \
    va_end(ap)

int execl(const char *path, const char *arg, ...)
{
    GATHER(arg, argv, 0, envp);
    return execve(path, argv, envp);
}

int execle(const char *path, const char *arg, ...)
{
    GATHER(arg, argv, 1, envp);
    return execve(path, argv, envp);
}

int execlp(const char *file, const char *arg, ...)
{
    GATHER(arg, argv, 0, envp);
    return execvpe(file, argv, envp);
}

int execle_search(const char *file, const char *arg, ...)
{
    GATHER(arg, argv, 1, envp);
    return execvpe(file, argv, envp);
}
