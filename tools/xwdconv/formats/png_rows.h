// png_rows.h - a row of 0xRRGGBB pixels as the bytes of a PNG row of a
// given layout, for the libpng writer and the Windows one alike.
#ifndef XWDCONV_PNG_ROWS_H
#define XWDCONV_PNG_ROWS_H

#include "colour_summary.h"

#include <cstddef>
#include <cstdint>

namespace xwdconv {

// The order of an RGB row's samples: PNG's own, or the BGR that the Windows
// encoder takes.
enum class SampleOrder { Rgb, Bgr };

// Bytes of one packed row of `width` pixels (without a filter byte).
size_t pngRowBytes(const PngLayout& layout, int32_t width);

// Packs `width` pixels into `out` (pngRowBytes of them): RGB samples in
// `order`; grey levels or palette indexes at layout.bits each, the first
// pixel in the high bits of a byte. A colour the palette lacks packs as 0.
void packPngRow(const PngLayout& layout, SampleOrder order, const uint32_t* pixels, int32_t width, uint8_t* out);

}  // namespace xwdconv

#endif  // XWDCONV_PNG_ROWS_H
