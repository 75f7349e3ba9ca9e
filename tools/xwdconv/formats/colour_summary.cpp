// Colour summaries of pictures. See colour_summary.h.

#include "colour_summary.h"

#include <algorithm>

namespace xwdconv {

namespace {

// The first pass: collects up to 256 colours and stops at the 257th.
class ColourCounter : public RowSink {
public:
    bool begin(int32_t width, int32_t) override {
        width_ = width;
        return true;
    }
    bool row(const uint32_t* pixels) override {
        for (int32_t x = 0; x < width_; ++x) {
            uint32_t c = pixels[x];
            if (c == last_) continue;  // screen pictures run in long spans of one colour
            last_ = c;
            // A negative result means the index is full. Returning false stops the source's send
            // early, and tooMany_ lets summarise tell that stop from a real failure.
            if (index_.insert(c) < 0) {
                tooMany_ = true;
                return false;
            }
        }
        return true;
    }
    bool finish() override { return true; }
    std::string error() const override { return std::string(); }

    bool tooMany() const { return tooMany_; }
    ColourIndex& index() { return index_; }

private:
    int32_t width_ = 0;
    // Must differ from any real pixel value, or a first pixel equal to it would be skipped and
    // never indexed.
    uint32_t last_ = 0xFFFFFFFFu;
    bool tooMany_ = false;
    ColourIndex index_;
};

}  // namespace

// Tests only the blue byte, so the colours must already be grey. The steps are 255, 85 and 17:
// greys 0, 85 and 255 fail at 1 bit and fit 2. An empty list gives 1.
int32_t greyBitsFor(const std::vector<uint32_t>& colours) {
    for (int32_t bits : {1, 2, 4}) {
        uint32_t step = 255 / ((1u << bits) - 1);
        if (std::all_of(colours.begin(), colours.end(), [step](uint32_t c) { return blueOf(c) % step == 0; }))
            return bits;
    }
    return 8;
}

// PNG has no 3-bit depth, so 5 colours already take 4 bits.
int32_t indexBitsFor(size_t count) {
    if (count <= 2) return 1;
    if (count <= 4) return 2;
    if (count <= 16) return 4;
    return 8;
}

PngLayout pngLayoutFor(const ColourSummary& summary) {
    // Tone::Colour matches neither branch and keeps the layout's defaults.
    PngLayout layout;
    if (summary.tone == Tone::Palette) {
        layout.kind = PngKind::Palette;
        layout.bits = indexBitsFor(summary.colours.size());
        for (uint32_t c : summary.colours) layout.index.insert(c);
    } else if (summary.tone != Tone::Colour) {
        layout.kind = PngKind::Grey;
        layout.bits = greyBitsFor(summary.colours);
    }
    return layout;
}

SendResult summarise(PictureSource& source, ColourSummary* summary) {
    ColourCounter counter;
    SendResult sent = source.send(counter);
    // Too many colours is an answer, not an error, so the counter's own stop becomes success.
    // After any other failure *summary stays untouched.
    if (!sent.ok && counter.tooMany()) sent = SendResult{true, false, std::string()};
    if (sent.ok) *summary = host::summaryOf(counter.index(), counter.tooMany());
    return sent;
}

// With a palette nothing is read and *summary is not set, though the result is ok: check
// *fromPalette first.
SendResult summariseUnlessPalette(PictureSource& source, ColourSummary* summary, bool* fromPalette) {
    *fromPalette = source.givesPalette();
    return *fromPalette ? SendResult{true, false, std::string()} : summarise(source, summary);
}

// Expects at most 256 different colours, since a refused insert goes unnoticed here.
ColourSummary paletteSummary(const uint32_t* colours, size_t count) {
    ColourIndex index;
    for (size_t i = 0; i < count; ++i) index.insert(colours[i]);
    return host::summaryOf(index, false);
}

}  // namespace xwdconv
