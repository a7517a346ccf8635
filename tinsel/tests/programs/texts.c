/* Character classes and message texts.
 *
 *     texts classes   for every c in -1..255 and some ints beyond: the
 *                     class tests as a bit mask, toupper and tolower
 *     texts messages  strerror and strsignal of chosen numbers */
#include <ctype.h>
#include <string.h>
#include "out.h"

/* Prints how the C library classifies characters and words its error and signal texts, one line
   per value. The position of a function in this table is its bit in the mask that classes()
   prints, so reordering the table changes the output. No locale is set, so the "C" locale applies:
   'a' gives 1 + 2 + 4 + 8 + 64 + 256 + 4096 = 4431. */
static int (*const tests[])(int) = {
    isalnum, isalpha, isgraph, islower, isupper, isdigit, isxdigit, isspace,
    isprint, ispunct, iscntrl, isblank, isascii,
};

static void classes(int c)
{
    unsigned mask = 0;
    for (unsigned i = 0; i < sizeof tests / sizeof *tests; i++)
        if (tests[i](c))
            mask |= 1u << i;
    out_num(c);
    out_str(" ");
    out_num(mask);
    out_str(" ");
    out_num(toupper(c));
    out_str(" ");
    out_num(tolower(c));
    out_str("\n");
}

int main(int argc, char **argv)
{
    if (argc > 1 && !strcmp(argv[1], "classes")) {
        for (int c = -1; c < 256; c++)
            classes(c);
        /* The first two carry 'a' and '5' in their low byte, which shows whether a library cuts
           its argument down to a byte. */
        static const int beyond[] = {256 + 'a', 256 + '5', -63, -128, -2, 1000000};
        for (unsigned i = 0; i < sizeof beyond / sizeof *beyond; i++)
            classes(beyond[i]);
        return 0;
    }
    static const int errors[] = {0, 1, 5, 11, 35, 40, 41, 42, 58, 122, 125, 133, 134, 200, -1,
                                 -2147483647 - 1};
    for (unsigned i = 0; i < sizeof errors / sizeof *errors; i++) {
        out_str("strerror ");
        out_num(errors[i]);
        kvs("", strerror(errors[i]));
    }
    static const int signals[] = {0, 1, 6, 11, 17, 31, 32, 34, 63, 64, 70, -1, -2147483647 - 1};
    for (unsigned i = 0; i < sizeof signals / sizeof *signals; i++) {
        out_str("strsignal ");
        out_num(signals[i]);
        kvs("", strsignal(signals[i]));
    }
#ifdef _TINSEL_STRING_H
    kvs("abbrev 1", sigabbrev_np(1));
    kvs("abbrev 31", sigabbrev_np(31));
    kvs("abbrev 32", sigabbrev_np(32));
    kvs("descr 15", sigdescr_np(15));
#endif
    return 0;
}
