// raster.h - the converter's neutral picture: every pixel as 0xRRGGBB, rows
// top first. Every input (XWD through the filter, PNG, PNM) is decoded into
// one and every output is encoded from one, so each reader and writer meets
// only this record.
#ifndef XWDCONV_RASTER_H
#define XWDCONV_RASTER_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace xwdconv {

struct Raster {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> pixels;  // 0xRRGGBB, width * height of them

    void allocate(int32_t w, int32_t h) {
        width = w;
        height = h;
        pixels.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    }
    uint32_t at(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    uint32_t& at(int32_t x, int32_t y) { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Largest picture the converter decodes: keeps every buffer below 2 GiB.
constexpr int64_t kMaxPixels = int64_t(1) << 28;

// What the colours of a picture need, from the least to the most.
enum class Tone {
    Bilevel,  // only black and white
    Grey,     // red = green = blue everywhere
    Palette,  // at most 256 colours
    Colour,   // more
};

Tone classify(const Raster& raster);

inline uint32_t redOf(uint32_t c) { return (c >> 16) & 0xFF; }
inline uint32_t greenOf(uint32_t c) { return (c >> 8) & 0xFF; }
inline uint32_t blueOf(uint32_t c) { return c & 0xFF; }
inline uint32_t greyRgb(uint32_t level) { return (level << 16) | (level << 8) | level; }
// Luma with the broadcast weights (0.299, 0.587, 0.114), rounded.
inline uint32_t lumaOf(uint32_t c) { return (299 * redOf(c) + 587 * greenOf(c) + 114 * blueOf(c) + 500) / 1000; }

}  // namespace xwdconv

#endif  // XWDCONV_RASTER_H
