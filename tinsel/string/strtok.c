#include <string.h>

/* strsep that skips empty tokens; null once none is left. */
char *strtok_r(char *s, const char *delims, char **save)
{
    if (s)
        *save = s;
    char *tok;
    do {
        tok = strsep(save, delims);
    } while (tok && !*tok);
    return tok;
}

char *strtok(char *s, const char *delims)
{
    static char *save;
    return strtok_r(s, delims, &save);
}
