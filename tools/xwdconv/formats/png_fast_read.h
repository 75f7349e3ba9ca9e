// png_fast_read.h - the common PNG read whole: 8-bit samples (grey, grey
// and alpha, palette, RGB, RGBA), not interlaced, no tRNS. Its IDAT data is
// inflated in one call by libdeflate and unfiltered in place, several times
// faster than libpng's row-by-row inflate through zlib. Anything else, and
// any fault, is left to libpng (png_format.cpp), which reads the bytes this
// took first and then the rest of the input, and words the fault its way.
#ifndef XWDCONV_PNG_FAST_READ_H
#define XWDCONV_PNG_FAST_READ_H

#include "input.h"
#include "raster.h"

#include <cstdint>
#include <vector>

namespace xwdconv {

// True with the picture in *raster, the input taken up to the end of IEND.
// False when libpng is to read the file: *taken holds every byte this took
// from the input, in order. May throw std::bad_alloc.
bool readPngFast(Input& input, std::vector<uint8_t>* taken, Raster* raster);

}  // namespace xwdconv

#endif  // XWDCONV_PNG_FAST_READ_H
