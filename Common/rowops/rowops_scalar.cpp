// The portable row kernels: 8-byte words where a word helps, bytes for the
// tails. They are the whole of the scalar tier, finish the rows of every
// vector tier, and are the reference the equivalence tests compare the
// vector kernels with.

#include <string.h>

#include "rowops.h"
#include "rowops_pack.h"

// Entry i is i with its eight bits in reverse order.
static const uint8_t kBitReversal[256] = {
#define XWD_R2(n) n, n + 2 * 64, n + 1 * 64, n + 3 * 64
#define XWD_R4(n) XWD_R2(n), XWD_R2(n + 2 * 16), XWD_R2(n + 1 * 16), XWD_R2(n + 3 * 16)
#define XWD_R6(n) XWD_R4(n), XWD_R4(n + 2 * 4), XWD_R4(n + 1 * 4), XWD_R4(n + 3 * 4)
    XWD_R6(0), XWD_R6(2), XWD_R6(1), XWD_R6(3)
#undef XWD_R6
#undef XWD_R4
#undef XWD_R2
};

// Words go through memcpy, clear of alignment and aliasing traps.
static uint64_t xwdLoadWord(const uint8_t* p) {
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

static void xwdStoreWord(uint8_t* p, uint64_t v) { memcpy(p, &v, sizeof v); }

static uint64_t xwdReverseBitsOfWord(uint64_t x) {
    x = ((x >> 1) & 0x5555555555555555ull) | ((x & 0x5555555555555555ull) << 1);
    x = ((x >> 2) & 0x3333333333333333ull) | ((x & 0x3333333333333333ull) << 2);
    return ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((x & 0x0F0F0F0F0F0F0F0Full) << 4);
}

static uint64_t xwdSwapNibblesOfWord(uint64_t x) {
    return ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((x & 0x0F0F0F0F0F0F0F0Full) << 4);
}

void xwdReverseBitsScalar(uint8_t* bytes, uint32_t length) {
    uint32_t i = 0;
    for (; i + 8 <= length; i += 8) xwdStoreWord(bytes + i, xwdReverseBitsOfWord(xwdLoadWord(bytes + i)));
    for (; i < length; ++i) bytes[i] = kBitReversal[bytes[i]];
}

void xwdSwapNibblesScalar(uint8_t* bytes, uint32_t length) {
    uint32_t i = 0;
    for (; i + 8 <= length; i += 8) xwdStoreWord(bytes + i, xwdSwapNibblesOfWord(xwdLoadWord(bytes + i)));
    for (; i < length; ++i) bytes[i] = static_cast<uint8_t>((bytes[i] << 4) | (bytes[i] >> 4));
}

static void xwdReverseRun(uint8_t* p, uint32_t n) {
    for (uint32_t i = 0, j = n - 1; i < j; ++i, --j) {
        uint8_t t = p[i];
        p[i] = p[j];
        p[j] = t;
    }
}

void xwdReverseUnitsScalar(uint8_t* bytes, uint32_t length, uint32_t unitBytes) {
    uint32_t i = 0;
    if (unitBytes == 2) {
        for (; i + 8 <= length; i += 8) {
            uint64_t x = xwdLoadWord(bytes + i);
            xwdStoreWord(bytes + i, ((x >> 8) & 0x00FF00FF00FF00FFull) | ((x & 0x00FF00FF00FF00FFull) << 8));
        }
    } else if (unitBytes == 4) {
        for (; i + 8 <= length; i += 8) {
            uint64_t x = __builtin_bswap64(xwdLoadWord(bytes + i));
            xwdStoreWord(bytes + i, (x >> 32) | (x << 32));
        }
    }
    for (; i < length; i += unitBytes) xwdReverseRun(bytes + i, unitBytes);
}

// Bit 7 - j of each byte of x, gathered into one byte with byte p's bit at
// bit p: the multiplier moves bit 8p to bit 56 + p, with no two terms
// meeting.
static uint8_t xwdGatherPixelBits(uint64_t x, int j) {
    return static_cast<uint8_t>((((x >> (7 - j)) & 0x0101010101010101ull) * 0x0102040810204080ull) >> 56);
}

// Byte s of planes first..first+7 as one word, plane `first` lowest; planes
// from planeCount on count as zero.
static uint64_t xwdColumnWord(uint8_t** planeRows, uint32_t planeCount, uint32_t first, uint32_t s) {
    uint64_t x = 0;
    uint32_t end = first + 8 < planeCount ? first + 8 : planeCount;
    for (uint32_t p = first; p < end; ++p) x |= static_cast<uint64_t>(planeRows[p][s]) << (8 * (p - first));
    return x;
}

// Packs column s into its planeCount bytes at out (planeCount >= 1); pixel
// j of a plane byte is its bit 7 - j, or bit j when lsbFirst.
static void xwdCombineColumn(uint8_t* out, uint32_t planeCount, uint8_t** planeRows, uint32_t s, bool lsbFirst) {
    uint32_t groups = (planeCount + 7) / 8;
    uint8_t pixelBits[8][32];  // [pixel j][group g]: bits of planes 8g..8g+7
    for (uint32_t g = 0; g < groups; ++g) {
        uint64_t x = xwdColumnWord(planeRows, planeCount, 8 * g, s);
        for (int j = 0; j < 8; ++j) pixelBits[j][g] = xwdGatherPixelBits(x, lsbFirst ? 7 - j : j);
    }
    xwdPackColumn(out, planeCount, [&pixelBits](int j, uint32_t g) { return pixelBits[j][g]; });
}

void xwdCombineColumnsScalar(uint8_t* out, uint32_t planeCount, uint8_t** planeRows, uint32_t first,
                             uint32_t end, bool lsbFirst) {
    for (uint32_t s = first; s < end; ++s, out += planeCount)
        xwdCombineColumn(out, planeCount, planeRows, s, lsbFirst);
}
