/* The class tests. */
#include <ctype.h>
#include "ctype_impl.h"

int isalnum(int c) { return (__tinsel_class(c) & (C_UPPER | C_LOWER | C_DIGIT)) != 0; }
int isalpha(int c) { return (__tinsel_class(c) & (C_UPPER | C_LOWER)) != 0; }
int isgraph(int c) { return (__tinsel_class(c) & (C_UPPER | C_LOWER | C_DIGIT | C_PUNCT)) != 0; }
int islower(int c) { return (__tinsel_class(c) & C_LOWER) != 0; }
int isupper(int c) { return (__tinsel_class(c) & C_UPPER) != 0; }
int isxdigit(int c) { return (__tinsel_class(c) & C_XDIGIT) != 0; }
int isspace(int c) { return (__tinsel_class(c) & C_SPACE) != 0; }
int isprint(int c) { return (__tinsel_class(c) & C_PRINT) != 0; }
int ispunct(int c) { return (__tinsel_class(c) & C_PUNCT) != 0; }
int iscntrl(int c) { return (__tinsel_class(c) & C_CNTRL) != 0; }
int isdigit(int c) { return (unsigned)c - '0' < 10; }
int isblank(int c) { return c == ' ' || c == '\t'; }
int isascii(int c) { return (c & ~0x7f) == 0; }
