// The colour look-ups of a save to a palette depth. See quantise.h.

#include "quantise.h"

#include <algorithm>
#include <climits>

namespace host {

// ---- ColourIndex ----------------------------------------------------------

ColourIndex::ColourIndex(uint32_t limit) : limit_(limit) {
    size_t slots = 16;
    shift_ = 28;
    while (slots < static_cast<size_t>(limit) * 4) {  // at most a quarter full
        slots *= 2;
        --shift_;
    }
    keys_.assign(slots, 0);
    indexes_.assign(slots, -1);
    colours_.reserve(limit);
}

size_t ColourIndex::slotOf(uint32_t rgb) const {
    size_t mask = keys_.size() - 1;
    size_t slot = (rgb * 0x9E3779B1u) >> shift_;  // the product's best-mixed bits
    while (keys_[slot] != 0 && keys_[slot] != rgb + 1) slot = (slot + 1) & mask;
    return slot;
}

int32_t ColourIndex::insert(uint32_t rgb) {
    size_t slot = slotOf(rgb);
    if (keys_[slot] == 0) {
        if (colours_.size() == limit_) return -1;
        keys_[slot] = rgb + 1;
        indexes_[slot] = static_cast<int32_t>(colours_.size());
        colours_.push_back(rgb);
    }
    return indexes_[slot];
}

int32_t ColourIndex::find(uint32_t rgb) const { return indexes_[slotOf(rgb)]; }

// ---- NearestColour --------------------------------------------------------

namespace {

const int kCellBits = 3;                  // a cell spans 8 levels of a channel
const int kCellsPerChannel = 256 >> kCellBits;
const int kCellSpan = 1 << kCellBits;

int channel(uint32_t rgb, int which) { return static_cast<int>((rgb >> (16 - 8 * which)) & 0xFF); }

// Least and greatest squared distance, along one channel, from level v to
// any level of [low, low + kCellSpan).
int nearestAlong(int v, int low) {
    int high = low + kCellSpan - 1;
    int d = v < low ? low - v : v > high ? v - high : 0;
    return d * d;
}
int farthestAlong(int v, int low) {
    int d = std::max(v - low, low + kCellSpan - 1 - v);
    return d * d;
}

uint32_t distance(uint32_t a, uint32_t b) {
    uint32_t sum = 0;
    for (int c = 0; c < 3; ++c) {
        int d = channel(a, c) - channel(b, c);
        sum += static_cast<uint32_t>(d * d);
    }
    return sum;
}

int cellOf(uint32_t rgb) {
    return ((channel(rgb, 0) >> kCellBits) * kCellsPerChannel + (channel(rgb, 1) >> kCellBits)) * kCellsPerChannel +
           (channel(rgb, 2) >> kCellBits);
}

}  // namespace

NearestColour::NearestColour(const ColorQuad* palette, int32_t count) {
    for (int32_t i = 0; i < count && i < 256; ++i)
        entries_.push_back((static_cast<uint32_t>(palette[i].red) << 16) | (palette[i].green << 8) | palette[i].blue);
    const size_t n = entries_.size();
    const int cells = kCellsPerChannel * kCellsPerChannel * kCellsPerChannel;
    // Each entry's least and greatest distance along each channel to each
    // span of levels a cell covers, so a cell's distances are three sums
    // over rows the compiler vectorises.
    std::vector<int> least(3 * kCellsPerChannel * n), most(least.size());
    for (int c = 0; c < 3; ++c)
        for (int span = 0; span < kCellsPerChannel; ++span)
            for (size_t i = 0; i < n; ++i) {
                size_t at = (static_cast<size_t>(c * kCellsPerChannel + span)) * n + i;
                least[at] = nearestAlong(channel(entries_[i], c), span * kCellSpan);
                most[at] = farthestAlong(channel(entries_[i], c), span * kCellSpan);
            }
    auto row = [&](std::vector<int>& table, int c, int span) {
        return table.data() + static_cast<size_t>(c * kCellsPerChannel + span) * n;
    };
    std::vector<int> leastRedGreen(n), mostRedGreen(n), leastOf(n);
    cellStart_.reserve(cells + 1);
    for (int r = 0; r < kCellsPerChannel; ++r)
        for (int g = 0; g < kCellsPerChannel; ++g) {
            const int *leastR = row(least, 0, r), *leastG = row(least, 1, g);
            const int *mostR = row(most, 0, r), *mostG = row(most, 1, g);
            for (size_t i = 0; i < n; ++i) {
                leastRedGreen[i] = leastR[i] + leastG[i];
                mostRedGreen[i] = mostR[i] + mostG[i];
            }
            for (int b = 0; b < kCellsPerChannel; ++b) {
                const int *leastB = row(least, 2, b), *mostB = row(most, 2, b);
                // An entry can be nearest to a colour of the cell only when
                // its least distance to the cell is within the greatest
                // distance of the entry that is farthest at worst.
                int bound = INT_MAX;
                for (size_t i = 0; i < n; ++i) {
                    leastOf[i] = leastRedGreen[i] + leastB[i];
                    bound = std::min(bound, mostRedGreen[i] + mostB[i]);
                }
                cellStart_.push_back(static_cast<uint32_t>(candidates_.size()));
                for (size_t i = 0; i < n; ++i)
                    if (leastOf[i] <= bound) candidates_.push_back(static_cast<uint8_t>(i));
            }
        }
    cellStart_.push_back(static_cast<uint32_t>(candidates_.size()));
}

uint32_t NearestColour::nearest(uint32_t rgb) const {
    if (entries_.empty()) return 0;
    int cell = cellOf(rgb);
    uint32_t best = 0, bestDistance = UINT32_MAX;
    for (uint32_t k = cellStart_[cell]; k < cellStart_[cell + 1]; ++k) {
        uint32_t d = distance(rgb, entries_[candidates_[k]]);
        if (d < bestDistance) {
            bestDistance = d;
            best = candidates_[k];
        }
    }
    return best;
}

}  // namespace host
