/* Shell patterns: '*', '?', bracket sets with '!' and ranges, '\' escapes;
 * FNM_PATHNAME keeps '/' literal, FNM_PERIOD a leading '.'.  A '[' without
 * its ']' stands for itself; a pattern ending in a lone '\' matches
 * nothing. */
#include <fnmatch.h>

/* The rest of the pattern fails against every tail of the string, so no
 * earlier '*' can help by taking more: the search stops instead of
 * trying every split, which would take exponential time. */
#define ABORT 2

/* A '.' that only a literal '.' in the pattern may match. */
static int hidden(const char *s, const char *start, int flags)
{
    return (flags & FNM_PERIOD) && *s == '.' &&
           (s == start || ((flags & FNM_PATHNAME) && s[-1] == '/'));
}

/* Matches c against the set after '['; the position after its ']', or
 * null when the set is unterminated.  *in tells whether c is a member. */
static const char *bracket(const char *p, unsigned char c, int flags, int *in)
{
    int negate = *p == '!';
    if (negate)
        p++;
    int found = 0;
    const char *first = p;
    for (;;) {
        if (!*p)
            return 0;
        if (*p == ']' && p != first)
            break;
        unsigned char lo = (unsigned char)*p++;
        if (lo == '\\' && !(flags & FNM_NOESCAPE)) {
            if (!*p)
                return 0;
            lo = (unsigned char)*p++;
        }
        unsigned char hi = lo;
        if (p[0] == '-' && p[1] && p[1] != ']') {
            p++;
            hi = (unsigned char)*p++;
            if (hi == '\\' && !(flags & FNM_NOESCAPE)) {
                if (!*p)
                    return 0;
                hi = (unsigned char)*p++;
            }
        }
        if (lo <= c && c <= hi)
            found = 1;
    }
    *in = found != negate;
    return p + 1;
}

static int match(const char *p, const char *s, const char *start, int flags)
{
    for (;; p++, s++) {
        switch (*p) {
        case 0:
            return *s ? FNM_NOMATCH : 0;
        case '?':
            if (!*s || (*s == '/' && (flags & FNM_PATHNAME)) || hidden(s, start, flags))
                return FNM_NOMATCH;
            continue;
        case '*':
            while (p[1] == '*')
                p++;
            if (hidden(s, start, flags))
                return FNM_NOMATCH;
            for (;; s++) {
                int r = match(p + 1, s, start, flags);
                if (r != FNM_NOMATCH)
                    return r;
                if (!*s)
                    return ABORT;
                if (*s == '/' && (flags & FNM_PATHNAME))
                    return FNM_NOMATCH;
            }
        case '[': {
            int in;
            const char *after = *s ? bracket(p + 1, (unsigned char)*s, flags, &in) : 0;
            if (after) {
                if (!in || (*s == '/' && (flags & FNM_PATHNAME)) || hidden(s, start, flags))
                    return FNM_NOMATCH;
                p = after - 1;
                continue;
            }
            if (!*s)
                return FNM_NOMATCH;
            break;      /* unterminated: a literal '[' */
        }
        case '\\':
            if (!(flags & FNM_NOESCAPE)) {
                if (!*++p)
                    return FNM_NOMATCH;
            }
            break;
        }
        if (*p != *s)
            return FNM_NOMATCH;
    }
}

int fnmatch(const char *pattern, const char *string, int flags)
{
    return match(pattern, string, string, flags) ? FNM_NOMATCH : 0;
}
