#ifndef _TINSEL_FNMATCH_H
#define _TINSEL_FNMATCH_H

#define FNM_NOMATCH 1
#define FNM_PATHNAME 1
#define FNM_NOESCAPE 2
#define FNM_PERIOD 4

/* 0 when string matches the shell pattern, else FNM_NOMATCH. */
int fnmatch(const char *pattern, const char *string, int flags);
#endif
