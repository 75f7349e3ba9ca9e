// picture_save.h - the one owner of a save's colour decisions, for hosts
// that hold a picture as 0xRRGGBB pixels: which colours it needs (its tone),
// the depth it is saved at when none is asked for, and the host image the
// filter's save takes (8-bit palette indexes when the colours fit a
// palette, else 24-bit), which the save then converts to its depth
// (image.h: the picture's own palette when the colours fit, else black and
// white or a palette made for the picture, dithered unless asked not to).
#ifndef XWD_HOST_PICTURE_SAVE_H
#define XWD_HOST_PICTURE_SAVE_H

#include "filter_library.h"
#include "image.h"
#include "quantise.h"

#include <cstdint>
#include <string>
#include <vector>

namespace host {

// What the colours of a picture need, from the least to the most.
enum class Tone {
    Bilevel,  // only black and white
    Grey,     // red = green = blue everywhere
    Palette,  // at most 256 colours
    Colour,   // more
};

struct ColourSummary {
    Tone tone = Tone::Bilevel;
    // Every colour the picture uses, in ascending order, unless the tone is
    // Colour (then empty).
    std::vector<uint32_t> colours;
};

// The summary of a picture that uses `index`'s colours, or more than it
// holds when `tooMany`.
ColourSummary summaryOf(const ColourIndex& index, bool tooMany);

// The summary of `count` pixels.
ColourSummary summariseColours(const uint32_t* pixels, size_t count);

// The depth a save uses when none is asked for: 1 for black and white, 8 for
// grey or up to 256 colours, 24 for more (8 for X10, which stops at 8).
int32_t defaultSaveDepth(Tone tone, bool x10);

// The host image a save of `pixels` (width x height, 0xRRGGBB) starts from:
// 8-bit indexes when the colours fit a palette (grey pictures index their
// own grey level, other palettes list their colours in ascending order),
// else 24-bit.
Image saveSourceImage(int32_t width, int32_t height, const uint32_t* pixels, const ColourSummary& summary);

// Saves `pixels` (width x height, 0xRRGGBB, taken over: a picture of more
// than 256 colours is read where it lies until the save is over, any other
// released once its host image of indexes is made) as an XWD file of `formatCode` at `depth` bits (0: by
// its colours, defaultSaveDepth), reaching a palette too small for its
// colours by `dither`. Returns the save's status.
int32_t savePicture(const Filter& filter, const std::string& path, int32_t width, int32_t height,
                    std::vector<uint32_t>&& pixels, int32_t depth, int32_t formatCode,
                    Dither dither = Dither::FloydSteinberg);

}  // namespace host

#endif  // XWD_HOST_PICTURE_SAVE_H
