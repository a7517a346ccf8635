#include <signal.h>

/* Installs handler with the given flags and no extra mask; the previous
 * handler, or SIG_ERR. */
sighandler_t signal_flags(int sig, sighandler_t handler, unsigned long flags)
{
    struct sigaction act = {handler, flags, 0, 0};
    if (sigaction(sig, &act, &act) < 0)
        return SIG_ERR;
    return act.sa_handler;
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
