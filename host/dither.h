// dither.h - a picture's rows mapped to the indexes of a palette too small
// for its colours: the nearest colour, or by default with the error of each
// pixel diffused onto its neighbours (Floyd-Steinberg, serpentine: each row
// runs the other way from the one above), so areas keep their colour on
// average. The mappers hold a row or two of errors, never the picture.
#ifndef XWD_HOST_DITHER_H
#define XWD_HOST_DITHER_H

#include "quantise.h"

#include <cstdint>
#include <vector>

namespace host {

// How a save maps a picture's colours to a palette too small for them.
enum class Dither {
    FloydSteinberg,  // error diffusion, the default
    None,            // the nearest colour of each pixel
};

// Rows of 0xRRGGBB pixels to indexes of `palette` (at most 256 colours),
// nearest by squared distance in RGB.
class PaletteMapper {
public:
    PaletteMapper(const std::vector<uint32_t>& palette, int32_t width, Dither dither);
    // The next row, top to bottom: `width` indexes into `indexes`.
    void mapRow(const uint32_t* pixels, uint8_t* indexes);

private:
    uint8_t lookUp(uint32_t rgb);

    std::vector<uint32_t> palette_;
    NearestColour nearest_;
    std::vector<uint32_t> cacheKeys_;  // rgb + 1 of a direct-mapped cache; 0: empty
    std::vector<uint8_t> cacheIndexes_;
    int32_t width_;
    Dither dither_;
    int32_t row_ = 0;
    std::vector<int32_t> here_, below_;  // errors in 16ths, 3 a pixel, one pixel of margin each side
};

// Rows of 0xRRGGBB pixels to black (0) and white (1) by their luminance,
// its error diffused as above unless `dither` is None.
class BilevelMapper {
public:
    BilevelMapper(int32_t width, Dither dither);
    void mapRow(const uint32_t* pixels, uint8_t* indexes);

private:
    int32_t width_;
    Dither dither_;
    int32_t row_ = 0;
    std::vector<int32_t> here_, below_;  // errors in 16ths, one pixel of margin each side
};

}  // namespace host

#endif  // XWD_HOST_DITHER_H
