/* What start-up hands the program: arguments, environment, auxiliary
 * vector, page size; and the stack parser on synthetic stacks. */
#include <stdlib.h>
#include <tinsel.h>
#include "out.h"

static int check_synthetic(void)
{
    /* argc 0: argv[0] is the terminator, envp starts right after it. */
    static char e1[] = "A=1", e2[] = "B=2";
    unsigned long stack[] = {
        0, 0,                               /* argc, argv terminator */
        (unsigned long)e1, (unsigned long)e2, 0,
        40, 1234,                           /* a type above 32: skipped */
        6, 4096, 6, 65536,                  /* a later duplicate wins */
        32, 77, 1, 5,
        0, 0,
    };
    unsigned long auxv[33] = {0};
    int argc = -1;
    char **argv, **envp;
    __tinsel_scan_stack(stack, &argc, &argv, &envp, auxv);
    kv("synthetic.argc", argc);
    kv("synthetic.argv0_null", argv[0] == 0);
    kv("synthetic.envp_offset", (unsigned long *)envp - stack);
    kvs("synthetic.env0", envp[0]);
    kvs("synthetic.env1", envp[1]);
    kv("synthetic.pagesz", auxv[6]);
    kv("synthetic.aux32", auxv[32]);
    kv("synthetic.aux1", auxv[1]);
    long nonzero = 0;
    for (int i = 0; i < 33; i++)
        nonzero += auxv[i] != 0;
    kv("synthetic.nonzero", nonzero);

    /* argc with garbage above the low 32 bits, as the kernel never sends
     * but the parser must not read: only the 32-bit value counts. */
    static char a0[] = "prog";
    unsigned long stack2[] = {0xffffffff00000001UL, (unsigned long)a0, 0, 0, 0, 0};
    __tinsel_scan_stack(stack2, &argc, &argv, &envp, auxv);
    kv("synthetic2.argc", argc);
    kvs("synthetic2.argv0", argv[0]);
    return 0;
}

int main(int argc, char **argv, char **envp)
{
    kv("argc", argc);
    for (int i = 0; i < argc; i++) {
        out_str("argv=");
        out_str(argv[i]);
        out_str("\n");
    }
    kv("environ_is_envp", environ == envp);
    for (char **e = envp; *e; e++) {
        if (strncmp(*e, "TINSEL_", 7) == 0) {
            out_str("env=");
            out_str(*e);
            out_str("\n");
        }
    }
    kv("pagesize", __tinsel_pagesize);
    kv("pageshift", __tinsel_pageshift);
    kv("pagesize_is_aux", __tinsel_pagesize == __tinsel_auxv[6]);
    kv("entry_is_main", __tinsel_auxv[9] == (unsigned long)main);
    kv("uid_aux", __tinsel_auxv[11]);
    kv("uid", getuid());
    return check_synthetic();
}
