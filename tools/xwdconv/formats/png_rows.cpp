// See png_rows.h.

#include "png_rows.h"

#include <algorithm>

namespace xwdconv {

namespace {

// Turns a row of 0xRRGGBB pixels into PNG row bytes. RGB layouts are written as three bytes a
// pixel; grey and palette layouts map a colour to one value, stored in a byte or packed several to
// a byte.
void packRgb(SampleOrder order, const uint32_t* pixels, int32_t width, uint8_t* out) {
    const int first = order == SampleOrder::Rgb ? 16 : 0, last = 16 - first;
    for (int32_t x = 0; x < width; ++x) {
        out[3 * x] = static_cast<uint8_t>(pixels[x] >> first);
        out[3 * x + 1] = static_cast<uint8_t>(greenOf(pixels[x]));
        out[3 * x + 2] = static_cast<uint8_t>(pixels[x] >> last);
    }
}

// A grey level or a palette index. Runs of one colour are common (screens):
// the caller looks a colour up once per run.
uint32_t sampleOf(const PngLayout& layout, uint32_t colour) {
    // Any channel would do for a grey; at 2 bits the divisor is 255 / 3 = 85, so level 170 becomes
    // 2.
    if (layout.kind == PngKind::Grey) return blueOf(colour) / (255 / ((1u << layout.bits) - 1));
    int32_t i = layout.index.find(colour);
    return i < 0 ? 0 : static_cast<uint32_t>(i);
}

}  // namespace

size_t pngRowBytes(const PngLayout& layout, int32_t width) {
    size_t channels = layout.kind == PngKind::Rgb ? 3 : 1;
    // Rounds up to whole bytes: 10 pixels at 2 bits take 3.
    return (static_cast<size_t>(width) * channels * static_cast<size_t>(layout.bits) + 7) / 8;
}

void packPngRow(const PngLayout& layout, SampleOrder order, const uint32_t* pixels, int32_t width, uint8_t* out) {
    if (layout.kind == PngKind::Rgb) return packRgb(order, pixels, width, out);
    // No 0xRRGGBB pixel equals this start value, so the first one is looked up.
    uint32_t last = 0xFFFFFFFFu, value = 0;
    if (layout.bits == 8) {
        for (int32_t x = 0; x < width; ++x) {
            if (pixels[x] != last) {
                last = pixels[x];
                value = sampleOf(layout, last);
            }
            out[x] = static_cast<uint8_t>(value);
        }
        return;
    }
    // The loop below ORs into the bytes, so bits left from an earlier row would show through.
    std::fill(out, out + pngRowBytes(layout, width), uint8_t(0));
    const int32_t bits = layout.bits, perByte = 8 / bits;
    for (int32_t x = 0; x < width; ++x) {
        if (pixels[x] != last) {
            last = pixels[x];
            value = sampleOf(layout, last);
        }
        // At 2 bits, pixel 1 shifts by 8 - 2 * 2 = 4.
        out[x / perByte] |= static_cast<uint8_t>(value << (8 - bits * (x % perByte + 1)));
    }
}

}  // namespace xwdconv
