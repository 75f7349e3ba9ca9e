// xwdtools_private.h - what the files of the format tools share and nobody
// else needs: their allocation tag, byte helpers, the checked-size helper
// and the small file and row helpers.
#ifndef XWD_XWDTOOLS_PRIVATE_H
#define XWD_XWDTOOLS_PRIVATE_H

#include <string.h>

#include "xwdtools.h"

// The allocation tag of every block the format tools take: one unit, one
// tag, whichever of its files allocates.
inline constexpr char kSourceTag[] = ".\\Common\\xwdtools";

// ---- Bytes ----

static inline uint32_t xwdGetBe32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

static inline uint32_t xwdGetLe32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[3]) << 24) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[1]) << 8) | p[0];
}

static inline void xwdPutLe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

static inline void xwdPutLe16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// ---- Sizes ----

// Sizes are worked out in 64 bits and must then fit what the kernel takes:
// a length (allocation, read) is a signed 32-bit count, a file offset an
// unsigned 32-bit one.
static const uint64_t XWD_MAX_LENGTH = 0x7FFFFFFFu;
static const uint64_t XWD_MAX_OFFSET = 0xFFFFFFFFu;

// Stores value in *out when it is at most limit; false (and *out untouched)
// when it is larger.
static inline bool xwdCheckedSize(uint64_t value, uint64_t limit, uint32_t* out) {
    if (value > limit) return false;
    *out = static_cast<uint32_t>(value);
    return true;
}

// Bytes in a row of `bits` bits padded to 32 bits.
static inline uint64_t xwdPaddedRowBytes(uint64_t bits) { return ((bits + 31) / 32) * 4; }

static inline uint32_t xwdMax(uint32_t a, uint32_t b) { return a > b ? a : b; }

// ---- Files and rows ----

// Reads exactly `count` bytes; FLT_ERR_FILE_READ when the file gives fewer.
static inline int32_t xwdReadExactly(KernelFile file, void* buffer, uint32_t count) {
    return kernelRead(file, buffer, count) == static_cast<int32_t>(count) ? FLT_SUCCESS : FLT_ERR_FILE_READ;
}

static inline int32_t xwdWriteExactly(KernelFile file, const void* buffer, uint32_t count) {
    return kernelWrite(file, buffer, count) == static_cast<int32_t>(count) ? FLT_SUCCESS : FLT_ERR_FILE_WRITE;
}

#endif  // XWD_XWDTOOLS_PRIVATE_H
