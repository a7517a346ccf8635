/* Directory reading and running commands, the same source for every C
 * library; prints the time per unit in tenths of a nanosecond, timed with
 * gettimeofday over the whole loop.
 *
 *     procbench readdir DIR PASSES   opendir, readdir to the end, closedir
 *                                    (per entry)
 *     procbench system COUNT         system("true") (per call) */
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "timing.h"

int main(int argc, char **argv)
{
    long ops = 0, start = now_us();
    if (argc == 4 && strcmp(argv[1], "readdir") == 0) {
        long passes = parse(argv[3]);
        unsigned long names = 0;
        for (long i = 0; i < passes; i++) {
            DIR *dir = opendir(argv[2]);
            if (!dir)
                return 1;
            struct dirent *d;
            while ((d = readdir(dir)) != 0) {
                names += (unsigned char)d->d_name[0];
                ops++;
            }
            closedir(dir);
        }
        if (names == 0)
            return 1;
    } else if (argc == 3 && strcmp(argv[1], "system") == 0) {
        long count = parse(argv[2]);
        for (; ops < count; ops++)
            if (system("true") != 0)
                return 1;
    } else {
        return 2;
    }
    long us = now_us() - start;
    printf("%ld\n", us * 10000 / (ops ? ops : 1));
    return 0;
}
