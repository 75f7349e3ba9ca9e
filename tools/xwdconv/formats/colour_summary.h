// colour_summary.h - which colours a picture uses, found in one pass over its
// rows, so a writer can pick the smallest kind of file that holds it (a
// palette or grey PNG, a PBM or PGM) before it writes the first row.
#ifndef XWDCONV_COLOUR_SUMMARY_H
#define XWDCONV_COLOUR_SUMMARY_H

#include "quantise.h"
#include "raster.h"

#include <cstdint>
#include <vector>

namespace xwdconv {

// Up to 256 colours, each with its index in the order they were added: the
// host library's table, shared with its save conversion.
using host::ColourIndex;

// Which colours a picture uses (the host's record, which its save decides by).
using host::ColourSummary;

// Bits per sample of a grey PNG that holds every level in `colours` (all
// grey): 1, 2, 4 when each level is a multiple of 255 / (2^bits - 1), else 8.
int32_t greyBitsFor(const std::vector<uint32_t>& colours);

// Bits per index for a palette of `count` colours: 1, 2, 4 or 8.
int32_t indexBitsFor(size_t count);

// The kind of PNG a picture is written as, by the libpng writer and the
// Windows one alike: RGB for full colour; a palette of the picture's
// colours (each index in `index`) at the fewest index bits; or grey at the
// fewest bits that hold its levels.
enum class PngKind { Grey, Palette, Rgb };
struct PngLayout {
    PngKind kind = PngKind::Rgb;
    int32_t bits = 8;
    ColourIndex index;  // a palette PNG's colours
};
PngLayout pngLayoutFor(const ColourSummary& summary);

// Sends the source once through a counter. The pass stops early once the
// picture is known to need full colour.
SendResult summarise(PictureSource& source, ColourSummary* summary);

// What a writer that picks its kind of file needs before the first row: for
// a palette image nothing (*fromPalette true: its palette comes with the
// first row, beginWithPalette), else one counting pass into *summary.
SendResult summariseUnlessPalette(PictureSource& source, ColourSummary* summary, bool* fromPalette);

// The summary of a palette image's colours (used or not): what a palette
// image becomes without a pass over its rows.
ColourSummary paletteSummary(const uint32_t* colours, size_t count);

}  // namespace xwdconv

#endif  // XWDCONV_COLOUR_SUMMARY_H
