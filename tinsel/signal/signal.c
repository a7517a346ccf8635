#include <signal.h>

/* Installs handler with the given flags and no extra mask; the previous
 * handler, or SIG_ERR. */
sighandler_t signal_flags(int sig, sighandler_t handler, unsigned long flags)
{
    /* Separate records: qemu-user writes the old action before it reads
     * the new one. */
    struct sigaction act = {handler, flags, 0, 0}, old;
    if (sigaction(sig, &act, &old) < 0)
        return SIG_ERR;
    return old.sa_handler;
}

sighandler_t signal_oneshot(int sig, sighandler_t handler)
{
    return signal_flags(sig, handler, SA_RESETHAND);
}

sighandler_t signal_restart(int sig, sighandler_t handler)
{
    return signal_flags(sig, handler, SA_RESTART);
}

/* The handler stays installed and interrupted calls are restarted. */
sighandler_t signal(int sig, sighandler_t handler)
{
    return signal_restart(sig, handler);
}
