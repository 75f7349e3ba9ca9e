// Rows mapped to a palette, with or without error diffusion. See dither.h.

#include "dither.h"

#include <algorithm>

namespace host {

namespace {

// Turns rows of colours into palette indexes, or into black and white, one row per call. Without
// diffusion each pixel stands alone: a cached nearest-colour search or a luminance threshold. With
// it, both mappers add the error waiting in here_, choose an output, and let diffuse spread what
// is left over into here_ and below_, which trade places when the row ends. The parity of row_
// sets the direction, so rows must come in order, each exactly once.
const int kCacheBits = 16;

// Blue goes first: 0x112233 becomes the bytes 0x33, 0x22, 0x11 and a zero.
ColorQuad quadOf(uint32_t rgb) {
    return ColorQuad{static_cast<uint8_t>(rgb), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb >> 16), 0};
}

std::vector<ColorQuad> quadsOf(const std::vector<uint32_t>& palette) {
    std::vector<ColorQuad> quads;
    for (uint32_t c : palette) quads.push_back(quadOf(c));
    return quads;
}

int32_t clampLevel(int32_t v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// A level plus the error it was given, in 16ths, rounded.
int32_t corrected(int32_t level, int32_t error) { return clampLevel(level + ((error + 8) >> 4)); }

// The weights add up to 1000 and the 500 rounds, so white stays 255 and pure red gives 76745 /
// 1000 = 76.
int32_t lumaOf(uint32_t rgb) {
    return static_cast<int32_t>((299 * (rgb >> 16 & 0xFF) + 587 * (rgb >> 8 & 0xFF) + 114 * (rgb & 0xFF) + 500) / 1000);
}

// Floyd-Steinberg's share of an error: 7/16 ahead, 3/16 behind below, 5/16
// below, 1/16 ahead below. `at` is the pixel's slot (margin counted), `step`
// +1 or -1, `channels` the slots a pixel takes.
void diffuse(std::vector<int32_t>& here, std::vector<int32_t>& below, size_t at, int step, size_t channels,
             int32_t error) {
    // Signed, since a row running right to left has its next pixel at a lower slot. The four
    // shares add up to 16 times the error, which is why corrected divides by 16.
    const std::ptrdiff_t ahead = step * static_cast<std::ptrdiff_t>(channels);
    here[at + ahead] += 7 * error;
    below[at - ahead] += 3 * error;
    below[at] += 5 * error;
    below[at + ahead] += error;
}

}  // namespace

// ---- PaletteMapper ----------------------------------------------------------

PaletteMapper::PaletteMapper(const std::vector<uint32_t>& palette, int32_t width, Dither dither)
    : palette_(palette),
      nearest_(quadsOf(palette).data(), static_cast<int32_t>(palette.size())),
      cacheKeys_(size_t(1) << kCacheBits, 0),
      cacheIndexes_(size_t(1) << kCacheBits, 0),
      width_(width),
      dither_(dither) {
    if (dither_ == Dither::FloydSteinberg) {
        // The margins let diffuse write past either end without a test. For width 4 there are 18
        // slots: pixel 0 starts at 3, pixel 3 at 12, and the right margin at 15.
        here_.assign(3 * (static_cast<size_t>(width) + 2), 0);
        below_.assign(here_.size(), 0);
    }
}

uint8_t PaletteMapper::lookUp(uint32_t rgb) {
    // Pictures repeat colours (and dithered ones their corrected colours)
    // often: the nearest is searched once for each in the cache's slot.
    size_t slot = (rgb * 0x9E3779B1u) >> (32 - kCacheBits);
    // Keys are stored plus one so that black, 0, is not taken for an empty slot. Two colours that
    // share a slot simply replace each other.
    if (cacheKeys_[slot] != rgb + 1) {
        cacheKeys_[slot] = rgb + 1;
        cacheIndexes_[slot] = static_cast<uint8_t>(nearest_.nearest(rgb));
    }
    return cacheIndexes_[slot];
}

void PaletteMapper::mapRow(const uint32_t* pixels, uint8_t* indexes) {
    if (dither_ == Dither::None) {
        for (int32_t x = 0; x < width_; ++x) indexes[x] = lookUp(pixels[x]);
        return;
    }
    const bool forward = row_++ % 2 == 0;
    const int step = forward ? 1 : -1;
    for (int32_t i = 0; i < width_; ++i) {
        const int32_t x = forward ? i : width_ - 1 - i;
        const size_t at = 3 * (static_cast<size_t>(x) + 1);
        const uint32_t rgb = pixels[x];
        // A level of 100 with a waiting error of 40 becomes 100 + (48 >> 4) = 103. If the palette
        // then offers 90, the 13 left over puts 7 * 13 = 91 on the next pixel.
        const int32_t want[3] = {corrected(rgb >> 16 & 0xFF, here_[at]), corrected(rgb >> 8 & 0xFF, here_[at + 1]),
                                 corrected(rgb & 0xFF, here_[at + 2])};
        // corrected clamps to 0..255, so no channel spills into the one beside it.
        const uint8_t index = lookUp(static_cast<uint32_t>(want[0] << 16 | want[1] << 8 | want[2]));
        indexes[x] = index;
        const uint32_t got = palette_[index];
        const int32_t have[3] = {static_cast<int32_t>(got >> 16 & 0xFF), static_cast<int32_t>(got >> 8 & 0xFF),
                                 static_cast<int32_t>(got & 0xFF)};
        for (size_t c = 0; c < 3; ++c) diffuse(here_, below_, at + c, step, 3, want[c] - have[c]);
    }
    // The errors gathered for the row below become the current ones. The spent row must be
    // cleared, or its errors would be counted again two rows on.
    here_.swap(below_);
    std::fill(below_.begin(), below_.end(), 0);
}

// ---- BilevelMapper ----------------------------------------------------------

BilevelMapper::BilevelMapper(int32_t width, Dither dither) : width_(width), dither_(dither) {
    if (dither_ == Dither::FloydSteinberg) {
        here_.assign(static_cast<size_t>(width) + 2, 0);
        below_.assign(here_.size(), 0);
    }
}

void BilevelMapper::mapRow(const uint32_t* pixels, uint8_t* indexes) {
    if (dither_ == Dither::None) {
        for (int32_t x = 0; x < width_; ++x) indexes[x] = lumaOf(pixels[x]) >= 128 ? 1 : 0;
        return;
    }
    const bool forward = row_++ % 2 == 0;
    const int step = forward ? 1 : -1;
    for (int32_t i = 0; i < width_; ++i) {
        const int32_t x = forward ? i : width_ - 1 - i;
        const size_t at = static_cast<size_t>(x) + 1;
        const int32_t want = corrected(lumaOf(pixels[x]), here_[at]);
        const bool white = want >= 128;
        indexes[x] = white ? 1 : 0;
        // Two pixels of luminance 100 at the start of the first row: the first is black and passes
        // on 700 sixteenths, which raises the second to 144, so it turns white and passes on an
        // error of -111.
        diffuse(here_, below_, at, step, 1, want - (white ? 255 : 0));
    }
    here_.swap(below_);
    std::fill(below_.begin(), below_.end(), 0);
}

}  // namespace host
