// rows.h - the one decoder of rows as a load delivers them: palette images
// through the attached palette (an even grey ramp when the file carried
// none), 16-bit pixels as 5-6-5, or 5-5-5 when the image's depth is 15, 24
// and 32-bit pixels as little-endian blue, green, red, 48-bit ones (a
// deep load's, deep_channels.h) as 16-bit little-endian blue, green, red.
// A row comes out in
// the form its user keeps: 0xRRGGBB words, 0xFFRRGGBB words (an opaque
// ARGB pixel, as toolkits store one) or red, green, blue bytes.
// host::Image::rgb, xwdconv's row streaming, the C interface's
// xwdHostDecodeRow and the desktop plug-ins all decode through it.
#ifndef XWD_HOST_ROWS_H
#define XWD_HOST_ROWS_H

#include "xwd_kernel.h"

#include <cstdint>

namespace host {

// One pixel value (a palette index or a packed colour) of a `rowBits`-bit
// image of `depth` to 0xRRGGBB.
uint32_t pixelColour(uint32_t value, int32_t rowBits, int32_t depth, const KernelPaletteStore& palette);

// Whole rows, with the palette looked up once.
class RowDecoder {
public:
    // Rows of `rowBits`-bit pixels of an image of `depth` (the probe's
    // bitsPerPixel; 0 means the same as rowBits), with `palette` as the
    // load attached it (read once, here).
    RowDecoder(int32_t rowBits, int32_t depth, const KernelPaletteStore& palette);
    // `width` pixels of `row` to 0xRRGGBB.
    void decode(const uint8_t* row, int32_t width, uint32_t* out) const;
    // The same as 0xFFRRGGBB: opaque ARGB.
    void decodeOpaque(const uint8_t* row, int32_t width, uint32_t* out) const;
    // The same as red, green, blue bytes, 3 x `width` of them.
    void decodeRgb(const uint8_t* row, int32_t width, uint8_t* out) const;
    // Red, green, blue values of 16 bits, 3 x `width` of them: 48-bit
    // pixels as they are, any other's 8-bit channels widened (c x 257).
    void decodeRgb16(const uint8_t* row, int32_t width, uint16_t* out) const;
    // A palette image's indexes, one byte each, `width` of them.
    void decodeIndexes(const uint8_t* row, int32_t width, uint8_t* out) const;
    // A palette image's colour for each index, 2^rowBits of them (indexes
    // past the palette are black); null for other images.
    const uint32_t* paletteColours() const { return rowBits_ <= 8 ? colours_ : nullptr; }
    int32_t paletteCount() const { return rowBits_ <= 8 ? 1 << rowBits_ : 0; }

private:
    // The one loop per delivered format; `put(x, 0xRRGGBB)` stores pixel x.
    template <class Put>
    void decodeWith(const uint8_t* row, int32_t width, Put put) const;

    int32_t rowBits_;
    bool fifteen_;         // 16-bit pixels of depth 15
    uint32_t colours_[256];
};

}  // namespace host

#endif  // XWD_HOST_ROWS_H
