/* Exit handlers: newest first, with the status; a handler that calls exit
 * goes on with the rest; the process status is exit's. */
#include <stdlib.h>
#include "out.h"

static int mode;

static void a(void) { out_str("a\n"); }
static void b(void) { out_str("b\n"); }
static void c(int status, void *arg)
{
    out_str("c ");
    out_num(status);
    out_str(" ");
    out_str(arg);
    out_str("\n");
}
static void again(void)
{
    out_str("again\n");
    exit(9);
}

int main(int argc, char **argv)
{
    mode = argc > 1 ? argv[1][0] - '0' : 0;
    atexit(a);
    atexit(b);
    on_exit(c, "arg");
    if (mode == 1)
        atexit(again);
    if (mode == 2)
        _exit(4);                   /* no handlers at all */
    if (mode == 3)
        return 5;                   /* main's result goes to exit */
    exit(3);
}
