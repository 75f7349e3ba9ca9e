// png_wic.h - PNG through the Windows Imaging Component, for the Windows
// build of xwdconv (where there is no libpng). A unit of its own: it knows
// bytes, rasters and row sinks, not the formats table; png_wic_format.cpp
// hooks it in as the PNG entry's reader and writer.
//
// Reading gives the rows the libpng reader gives on Linux: palette, grey
// (1, 2, 4, 8, 16 bits) and RGB PNGs, interlaced or not, 16-bit samples
// rounded to 8, transparency composed onto black in the stored values.
// Writing makes a palette, grey or RGB PNG, as the colour summary allows,
// handing WIC the rows in runs as they arrive, so memory stays flat in the
// picture's height. COM is initialised once per run, on the main thread,
// and released at exit. Every failing HRESULT comes out in words, with its
// number.
#ifndef XWDCONV_PNG_WIC_H
#define XWDCONV_PNG_WIC_H

#include "colour_summary.h"
#include "raster.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace xwdconv {
namespace wic {

// Decodes the PNG file held in `bytes` into *out; false with the reason in
// *error ("file ends early", "damaged PNG file (...)", ...). May throw
// std::bad_alloc.
bool decodePng(const uint8_t* bytes, size_t size, Raster* out, std::string* error);

// A sink that writes the rows it gets into `file` (open for writing, empty)
// as a PNG of the smallest kind `summary` allows. The file is the caller's;
// finish() flushes it but does not close it.
std::unique_ptr<RowSink> pngSink(std::FILE* file, const ColourSummary& summary);

// An HRESULT in words with its number: "out of memory (0x8007000E)".
std::string hresultWords(long hresult);

}  // namespace wic
}  // namespace xwdconv

#endif  // XWDCONV_PNG_WIC_H
