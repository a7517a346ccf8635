/* Unlike the other headers, this one may be included again after NDEBUG
 * changes. */
#undef assert
#ifdef NDEBUG
#define assert(e) ((void)0)
#else
__attribute__((noreturn)) void report_assertion(const char *expr, const char *file,
                                                unsigned int line);
#define assert(e) ((e) ? (void)0 : report_assertion(#e, __FILE__, __LINE__))
#endif
