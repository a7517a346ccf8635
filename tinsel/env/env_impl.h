/* What setenv and putenv share. */
#ifndef _TINSEL_ENV_IMPL_H
#define _TINSEL_ENV_IMPL_H
#include <stddef.h>

/* Puts the allocated entry s into the environment: it replaces the entry
 * whose first k characters equal s's (with overwrite; without, s is freed
 * and the old entry stays) or is appended.  0, or -1 when out of memory. */
int __tinsel_env_insert(char *s, size_t k, int overwrite);

/* A name setenv and unsetenv accept: not null, not empty, no '='. */
int __tinsel_env_name_ok(const char *name);
#endif
