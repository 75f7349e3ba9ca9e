// adaptive_palette.h - a palette made for one picture, for a save to 4 or 8
// bits of a picture with more colours than the depth holds.
//
// The picture's colours are counted in a histogram of 32 x 32 x 32 cells
// (each keeps its pixel count and the sums of its red, green and blue), so
// what is held does not grow with the picture. The cells are cut into
// boxes, each time cutting the box of the largest squared error where the
// two halves' error is least (a variance-minimising median cut), and the
// boxes' means are then refined by k-means over the cells.
#ifndef XWD_HOST_ADAPTIVE_PALETTE_H
#define XWD_HOST_ADAPTIVE_PALETTE_H

#include <cstdint>
#include <vector>

namespace host {

class ColourHistogram {
public:
    ColourHistogram();
    // Counts `count` 0xRRGGBB pixels.
    void add(const uint32_t* pixels, int32_t count);
    // At most `count` colours (0xRRGGBB) that stand for the pixels counted:
    // fewer when fewer cells are used. Empty for an empty histogram.
    std::vector<uint32_t> palette(int32_t count) const;

    struct Cell {
        uint64_t pixels = 0;
        uint64_t sum[3] = {0, 0, 0};  // red, green, blue
    };

private:
    std::vector<Cell> cells_;
};

}  // namespace host

#endif  // XWD_HOST_ADAPTIVE_PALETTE_H
