/* The span functions look characters up in a 256-entry membership
 * table of the set. */
#include <string.h>

static void fill(unsigned char table[256], const char *set)
{
    memset(table, 0, 256);
    for (; *set; set++)
        table[(unsigned char)*set] = 1;
}

size_t strspn(const char *s, const char *set)
{
    unsigned char in[256];
    fill(in, set);
    size_t i = 0;
    while (s[i] && in[(unsigned char)s[i]])
        i++;
    return i;
}

size_t strcspn(const char *s, const char *set)
{
    unsigned char in[256];
    fill(in, set);
    in[0] = 1;
    size_t i = 0;
    while (!in[(unsigned char)s[i]])
        i++;
    return i;
}

char *strpbrk(const char *s, const char *set)
{
    s += strcspn(s, set);
    return *s ? (char *)s : 0;
}
