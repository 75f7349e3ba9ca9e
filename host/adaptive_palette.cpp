// A palette made for one picture. See adaptive_palette.h.

#include "adaptive_palette.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace host {

namespace {

const int kCellBits = 5;
const int kCells = 1 << (3 * kCellBits);
// K-means stops after this many rounds, or sooner once no cell moves.
const int kRefineRounds = 16;

int cellOf(uint32_t rgb) {
    return static_cast<int>(((rgb >> 19 & 0x1F) << 10) | ((rgb >> 11 & 0x1F) << 5) | (rgb >> 3 & 0x1F));
}

// A used cell as the cut and the refinement see it: its weight and sums.
struct Weighted {
    double weight;
    double sum[3];
    double mean(int c) const { return sum[c] / weight; }
    double squaredMean() const { return (sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]) / weight; }
};

// Cells [begin, end) of the used ones, and their squared error about
// their mean (within each cell the colours count as the cell's mean).
struct Box {
    size_t begin, end;
    double error;
};

double errorOf(double squaredMeans, double weight, const double sum[3]) {
    return squaredMeans - (sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]) / weight;
}

double boxError(const std::vector<Weighted>& cells, size_t begin, size_t end) {
    double weight = 0, sum[3] = {0, 0, 0}, squared = 0;
    for (size_t i = begin; i < end; ++i) {
        weight += cells[i].weight;
        for (int c = 0; c < 3; ++c) sum[c] += cells[i].sum[c];
        squared += cells[i].squaredMean();
    }
    return errorOf(squared, weight, sum);
}

// The channel along which the box's colours spread most.
int widestChannel(const std::vector<Weighted>& cells, const Box& box) {
    double weight = 0, sum[3] = {0, 0, 0}, squares[3] = {0, 0, 0};
    for (size_t i = box.begin; i < box.end; ++i) {
        weight += cells[i].weight;
        for (int c = 0; c < 3; ++c) {
            sum[c] += cells[i].sum[c];
            squares[c] += cells[i].sum[c] * cells[i].sum[c] / cells[i].weight;
        }
    }
    int widest = 0;
    double most = -1;
    for (int c = 0; c < 3; ++c) {
        double variance = squares[c] - sum[c] * sum[c] / weight;
        if (variance > most) {
            most = variance;
            widest = c;
        }
    }
    return widest;
}

// Cuts `box` in two along its widest channel where the halves' summed
// error is least; *second gets the upper half.
void cut(std::vector<Weighted>& cells, Box* box, Box* second) {
    int c = widestChannel(cells, *box);
    const auto first = cells.begin() + static_cast<std::ptrdiff_t>(box->begin);
    const auto last = cells.begin() + static_cast<std::ptrdiff_t>(box->end);
    std::sort(first, last, [c](const Weighted& a, const Weighted& b) { return a.mean(c) < b.mean(c); });
    double weight = 0, sum[3] = {0, 0, 0}, squared = 0;
    for (size_t i = box->begin; i < box->end; ++i) {
        weight += cells[i].weight;
        for (int k = 0; k < 3; ++k) sum[k] += cells[i].sum[k];
        squared += cells[i].squaredMean();
    }
    double lowWeight = 0, lowSum[3] = {0, 0, 0}, lowSquared = 0, best = -1;
    size_t at = box->begin + 1;
    for (size_t i = box->begin; i + 1 < box->end; ++i) {
        lowWeight += cells[i].weight;
        for (int k = 0; k < 3; ++k) lowSum[k] += cells[i].sum[k];
        lowSquared += cells[i].squaredMean();
        double highSum[3] = {sum[0] - lowSum[0], sum[1] - lowSum[1], sum[2] - lowSum[2]};
        double total =
            errorOf(lowSquared, lowWeight, lowSum) + errorOf(squared - lowSquared, weight - lowWeight, highSum);
        if (best < 0 || total < best) {
            best = total;
            at = i + 1;
        }
    }
    *second = Box{at, box->end, boxError(cells, at, box->end)};
    *box = Box{box->begin, at, boxError(cells, box->begin, at)};
}

// The nearest of `centres` to a colour, by squared distance: the centres
// sorted by green, searched outwards from the colour's green until the
// green difference alone exceeds the best distance found.
class NearestCentre {
public:
    explicit NearestCentre(const std::vector<std::array<double, 3>>& centres) : centres_(centres) {
        for (size_t i = 0; i < centres.size(); ++i) order_.push_back(i);
        std::sort(order_.begin(), order_.end(), [&](size_t a, size_t b) { return centres[a][1] < centres[b][1]; });
        for (size_t i : order_) greens_.push_back(centres[i][1]);
    }
    size_t nearest(const double colour[3]) const {
        auto at = std::lower_bound(greens_.begin(), greens_.end(), colour[1]);
        size_t start = static_cast<size_t>(at - greens_.begin());
        size_t best = order_[start < order_.size() ? start : order_.size() - 1];
        double bestDistance = distance(colour, best);
        for (size_t up = start; up < order_.size(); ++up) {
            double dg = greens_[up] - colour[1];
            if (dg * dg >= bestDistance) break;
            consider(colour, order_[up], &best, &bestDistance);
        }
        for (size_t down = start; down-- > 0;) {
            double dg = colour[1] - greens_[down];
            if (dg * dg >= bestDistance) break;
            consider(colour, order_[down], &best, &bestDistance);
        }
        return best;
    }

private:
    double distance(const double colour[3], size_t i) const {
        double d = 0;
        for (int c = 0; c < 3; ++c) d += (colour[c] - centres_[i][c]) * (colour[c] - centres_[i][c]);
        return d;
    }
    void consider(const double colour[3], size_t i, size_t* best, double* bestDistance) const {
        double d = distance(colour, i);
        if (d < *bestDistance) {
            *bestDistance = d;
            *best = i;
        }
    }
    const std::vector<std::array<double, 3>>& centres_;
    std::vector<size_t> order_;
    std::vector<double> greens_;
};

// Lloyd's k-means over the cells, from the boxes' means: each round gives
// every cell to its nearest centre and moves each centre to the mean of its
// cells. A centre left with no cell stays where it is.
void refine(const std::vector<Weighted>& cells, std::vector<std::array<double, 3>>* centres) {
    std::vector<size_t> owner(cells.size(), SIZE_MAX);
    for (int round = 0; round < kRefineRounds; ++round) {
        NearestCentre nearest(*centres);
        std::vector<Weighted> gathered(centres->size(), Weighted{0, {0, 0, 0}});
        bool moved = false;
        for (size_t i = 0; i < cells.size(); ++i) {
            double mean[3] = {cells[i].mean(0), cells[i].mean(1), cells[i].mean(2)};
            size_t k = nearest.nearest(mean);
            moved = moved || k != owner[i];
            owner[i] = k;
            gathered[k].weight += cells[i].weight;
            for (int c = 0; c < 3; ++c) gathered[k].sum[c] += cells[i].sum[c];
        }
        if (!moved) break;
        for (size_t k = 0; k < centres->size(); ++k)
            if (gathered[k].weight > 0)
                for (int c = 0; c < 3; ++c) (*centres)[k][c] = gathered[k].mean(c);
    }
}

uint32_t level(double v) { return static_cast<uint32_t>(std::lround(std::min(255.0, std::max(0.0, v)))); }

}  // namespace

ColourHistogram::ColourHistogram() : cells_(kCells) {}

void ColourHistogram::add(const uint32_t* pixels, int32_t count) {
    for (int32_t x = 0; x < count; ++x) {
        uint32_t rgb = pixels[x];
        Cell& cell = cells_[static_cast<size_t>(cellOf(rgb))];
        cell.pixels++;
        cell.sum[0] += rgb >> 16 & 0xFF;
        cell.sum[1] += rgb >> 8 & 0xFF;
        cell.sum[2] += rgb & 0xFF;
    }
}

std::vector<uint32_t> ColourHistogram::palette(int32_t count) const {
    std::vector<Weighted> used;
    for (const Cell& cell : cells_)
        if (cell.pixels)
            used.push_back(Weighted{static_cast<double>(cell.pixels),
                                    {static_cast<double>(cell.sum[0]), static_cast<double>(cell.sum[1]),
                                     static_cast<double>(cell.sum[2])}});
    if (used.empty() || count < 1) return {};
    std::vector<Box> boxes = {Box{0, used.size(), boxError(used, 0, used.size())}};
    while (boxes.size() < static_cast<size_t>(count)) {
        Box* worst = nullptr;
        for (Box& box : boxes)
            if (box.end - box.begin > 1 && (!worst || box.error > worst->error)) worst = &box;
        if (!worst) break;  // every box is one cell
        Box second;
        cut(used, worst, &second);
        boxes.push_back(second);
    }
    std::vector<std::array<double, 3>> centres;
    for (const Box& box : boxes) {
        double weight = 0, sum[3] = {0, 0, 0};
        for (size_t i = box.begin; i < box.end; ++i) {
            weight += used[i].weight;
            for (int c = 0; c < 3; ++c) sum[c] += used[i].sum[c];
        }
        centres.push_back({sum[0] / weight, sum[1] / weight, sum[2] / weight});
    }
    refine(used, &centres);
    std::vector<uint32_t> out;
    for (const std::array<double, 3>& centre : centres)
        out.push_back(level(centre[0]) << 16 | level(centre[1]) << 8 | level(centre[2]));
    return out;
}

}  // namespace host
