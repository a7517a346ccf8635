/*
 * Converts integers between the processor's byte order and a stated one. The big-endian forms swap
 * the bytes and the little-endian forms return their argument unchanged, which is right only while
 * the processor itself is little-endian.
 */
#ifndef _TINSEL_ENDIAN_H
#define _TINSEL_ENDIAN_H
/* Both targets are little-endian. */
#include <byteswap.h>

#define LITTLE_ENDIAN 1234
#define BIG_ENDIAN 4321
#define BYTE_ORDER LITTLE_ENDIAN

/* A swap undoes itself, so both directions share one body: 0x1234 becomes 0x3412, and be16toh
   turns that back into 0x1234. */
static inline uint16_t htobe16(uint16_t x) { return bswap_16(x); }
static inline uint32_t htobe32(uint32_t x) { return bswap_32(x); }
static inline uint64_t htobe64(uint64_t x) { return bswap_64(x); }
static inline uint16_t be16toh(uint16_t x) { return bswap_16(x); }
static inline uint32_t be32toh(uint32_t x) { return bswap_32(x); }
static inline uint64_t be64toh(uint64_t x) { return bswap_64(x); }
static inline uint16_t htole16(uint16_t x) { return x; }
static inline uint32_t htole32(uint32_t x) { return x; }
static inline uint64_t htole64(uint64_t x) { return x; }
static inline uint16_t le16toh(uint16_t x) { return x; }
static inline uint32_t le32toh(uint32_t x) { return x; }
static inline uint64_t le64toh(uint64_t x) { return x; }
#endif
