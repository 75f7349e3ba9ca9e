// rowops_pack.h - strings the bits of one column's 8 pixels together, for
// the scalar and the vector plane combiners. Internal linkage only: each
// tier's file gets its own copy, built with that tier's instructions.
#ifndef XWD_ROWOPS_PACK_H
#define XWD_ROWOPS_PACK_H

#include <stdint.h>

// Byte s of every plane row holds pixels 8s..8s+7, and those 8 pixels of
// planeCount bits fill exactly planeCount packed bytes from byte
// s * planeCount on. So the combiners go one column (byte s of every
// plane) at a time. Within a column, a group of 8 planes is an 8x8 bit
// matrix whose transposition gives one byte per pixel; when planeCount is
// a multiple of 8 those bytes are the packed bytes themselves, otherwise
// the packer below strings each pixel's bits together.

// Packs one column's 8 pixels into its planeCount bytes at out, from
// pixelBits(j, g): pixel j's bits of planes 8g..8g+7 (planeCount >= 1).
template <typename PixelBits>
static inline __attribute__((always_inline)) void xwdPackColumn(uint8_t* out, uint32_t planeCount, PixelBits pixelBits) {
    uint32_t groups = (planeCount + 7) / 8;
    if (planeCount % 8 == 0) {
        // Each pixel is `groups` whole bytes, the most significant group first.
        for (int j = 0; j < 8; ++j)
            for (uint32_t g = 0; g < groups; ++g) out[j * groups + (groups - 1 - g)] = pixelBits(j, g);
        return;
    }
    if (planeCount < 8) {
        // All 8 pixels fit one word: pixel 0 highest, then its bytes out.
        uint64_t bits = 0;
        for (int j = 0; j < 8; ++j) bits = (bits << planeCount) | pixelBits(j, 0u);
        for (uint32_t i = planeCount; i-- > 0;) *out++ = static_cast<uint8_t>(bits >> (8 * i));
        return;
    }
    uint32_t topWidth = planeCount - 8 * (groups - 1);
    uint32_t pending = 0;  // bits not yet written, in the low end
    uint32_t pendingCount = 0;
    for (int j = 0; j < 8; ++j) {
        for (uint32_t g = groups; g-- > 0;) {
            uint32_t width = g == groups - 1 ? topWidth : 8;
            pending = (pending << width) | pixelBits(j, g);
            pendingCount += width;
            if (pendingCount >= 8) {
                pendingCount -= 8;
                *out++ = static_cast<uint8_t>(pending >> pendingCount);
            }
        }
    }
}

#endif  // XWD_ROWOPS_PACK_H
