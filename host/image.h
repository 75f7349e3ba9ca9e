// image.h - an image as the host keeps it, and the pixel conversion a host
// does when the filter's save asks for another depth.
#ifndef XWD_HOST_IMAGE_H
#define XWD_HOST_IMAGE_H

#include "dither.h"
#include "xwd_kernel.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace host {

// Rows of bitsPerPixel-bit pixels, top row first, bytesPerLine bytes each.
// Palette images carry their colours; 16-bit pixels are RGB 5-6-5 (5-5-5
// when depth is 15), 24 and 32-bit pixels blue, green, red[, x], all
// little-endian (rows.h).
struct Image {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;
    int32_t bytesPerLine = 0;
    int32_t depth = 0;  // the probe's depth, where it differs from bitsPerPixel (15); 0: the same
    std::vector<uint8_t> pixels;
    // Rows held elsewhere, read through this image (viewOf); then `pixels`
    // is empty and only the const row() reaches them.
    const uint8_t* view = nullptr;
    KernelPaletteStore palette = {};

    void allocate(int32_t w, int32_t h, int32_t bits);  // zeroed, rows padded to 32 bits
    uint8_t* row(int32_t y) { return pixels.data() + static_cast<size_t>(y) * bytesPerLine; }
    const uint8_t* row(int32_t y) const {
        return (view ? view : pixels.data()) + static_cast<size_t>(y) * bytesPerLine;
    }
    // Pixel value at (x, y): a palette index or a packed colour.
    uint32_t pixel(int32_t x, int32_t y) const;
    void setPixel(int32_t x, int32_t y, uint32_t value);
    // Pixel (x, y) as 0xRRGGBB, through the palette (a grey ramp when there
    // is none) or the standard masks of the depth.
    uint32_t rgb(int32_t x, int32_t y) const;
};

// An image over `height` rows of `bytesPerLine` bytes at `rows`, which
// outlive it, read only.
Image viewOf(int32_t width, int32_t height, int32_t bits, int32_t bytesPerLine, const uint8_t* rows);

static inline int32_t paddedRowBytes(int32_t width, int32_t bits) {
    return static_cast<int32_t>(((static_cast<int64_t>(width) * bits + 31) / 32) * 4);
}

class RowDecoder;

// An image converted to another depth one row at a time, top to bottom, as
// convertImage does (below): the palette is chosen over the whole source at
// construction, then each nextRow() writes the next target row, so a save
// can hand rows out without a converted copy of the picture. Dithering
// carries its error from row to row: rows come only in order. The source
// must outlive the converter.
class RowConverter {
public:
    RowConverter(const Image& source, int32_t targetBits, Dither dither);
    ~RowConverter();
    RowConverter(const RowConverter&) = delete;
    RowConverter& operator=(const RowConverter&) = delete;

    // The target's palette (1, 4 and 8 bits; else empty).
    const KernelPaletteStore& palette() const { return palette_; }
    int32_t bytesPerLine() const { return paddedRowBytes(source_.width, targetBits_); }
    // The row nextRow() writes: 0 first, up to the source's height.
    int32_t nextY() const { return next_; }
    // Writes target row nextY() into `out` (bytesPerLine() bytes, padding
    // zeroed) and moves on; only while nextY() < the source's height.
    void nextRow(uint8_t* out);

private:
    enum class Mode { SourceIndexes, OwnColours, Bilevel, Adaptive, Colours, OneColour, Blank };
    void choosePalette(Dither dither);
    const uint32_t* decoded(int32_t y);

    const Image& source_;
    int32_t targetBits_;
    int32_t width_;
    Mode mode_ = Mode::Blank;
    int32_t next_ = 0;
    KernelPaletteStore palette_ = {};
    std::unique_ptr<RowDecoder> decoder_;
    std::unique_ptr<ColourIndex> own_;
    std::unique_ptr<BilevelMapper> bilevel_;
    std::unique_ptr<PaletteMapper> mapper_;
    std::vector<uint32_t> colours_;  // a decoded row, or the one colour of OneColour
    std::vector<uint8_t> indexes_;   // a row of indexes before packing
};

// Converts an image to another depth as prepareCallback does: for 1, 4 and
// 8 bits the source palette, or the picture's own colours, when they fit;
// else black and white by luminance at 1 bit, a palette made for the
// picture at 4 and 8 (adaptive_palette.h), dithered unless `dither` is None
// (dither.h); 16 bits as 5-6-5, 24 and 32 as blue, green, red[, x].
Image convertImage(const Image& source, int32_t targetBits, Dither dither = Dither::FloydSteinberg);

}  // namespace host

#endif  // XWD_HOST_IMAGE_H
