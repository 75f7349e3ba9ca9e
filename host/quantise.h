// quantise.h - the two colour look-ups of a save to a palette depth, sized
// for pictures of many millions of pixels: the picture's own colours, when
// there are few enough of them, and the nearest colour of a palette (one
// made for the picture, adaptive_palette.h, or any other).
#ifndef XWD_HOST_QUANTISE_H
#define XWD_HOST_QUANTISE_H

#include "xwd_filter.h"

#include <cstdint>
#include <vector>

namespace host {

// The distinct 0xRRGGBB colours of a picture in the order they are first
// met, each with its index, up to a limit: an open-addressing table, so a
// look-up per pixel costs a multiply and a compare or two.
class ColourIndex {
public:
    explicit ColourIndex(uint32_t limit = 256);
    // The index of `rgb`, added when new; -1 when it is new and the table
    // already holds `limit` colours.
    int32_t insert(uint32_t rgb);
    // The index of `rgb`, or -1.
    int32_t find(uint32_t rgb) const;
    const std::vector<uint32_t>& colours() const { return colours_; }

private:
    size_t slotOf(uint32_t rgb) const;
    uint32_t limit_;
    int shift_;                      // 32 - log2 of the slot count
    std::vector<uint32_t> keys_;     // rgb + 1; 0 marks a free slot
    std::vector<int32_t> indexes_;
    std::vector<uint32_t> colours_;  // by index
};

// The nearest palette entry of a colour by squared distance in RGB, the
// lowest index among equals: exactly what a search of every entry gives.
// RGB space is cut into 32 x 32 x 32 cells, and each cell keeps only the
// entries that can be nearest to some colour inside it, so a look-up
// compares a handful of entries instead of all.
class NearestColour {
public:
    NearestColour(const ColorQuad* palette, int32_t count);
    uint32_t nearest(uint32_t rgb) const;

private:
    std::vector<uint32_t> entries_;     // 0xRRGGBB by index
    std::vector<uint32_t> cellStart_;   // candidates of cell c: [cellStart_[c], cellStart_[c + 1])
    std::vector<uint8_t> candidates_;   // palette indexes, ascending within a cell
};

}  // namespace host

#endif  // XWD_HOST_QUANTISE_H
