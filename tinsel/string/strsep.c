#include <string.h>

/* The text up to the first delimiter, which becomes a NUL; *p moves past
 * it, or becomes null when no delimiter remains. */
char *strsep(char **p, const char *delims)
{
    char *s = *p;
    if (!s)
        return 0;
    char *e = s + strcspn(s, delims);
    if (*e) {
        *e = 0;
        *p = e + 1;
    } else {
        *p = 0;
    }
    return s;
}
