// A save's colour decisions. See picture_save.h.

#include "picture_save.h"

#include "host.h"

#include <algorithm>
#include <cstring>

namespace host {

namespace {

// Sorts a picture's 0xRRGGBB words into a tone and builds from that tone what a save reads.
// savePicture runs the chain: summariseColours collects the distinct colours, summaryOf names the
// tone, defaultSaveDepth turns the tone into a depth when the caller gave 0, and saveDescribed
// gets the result. A picture that fits 256 colours becomes 8-bit indexes in saveSourceImage, and a
// richer one is read in place where the byte order allows. The summary must come from the same
// pixels as the image, because the index step looks up each pixel among the summary's colours.
uint32_t redOf(uint32_t c) { return (c >> 16) & 0xFF; }
uint32_t greenOf(uint32_t c) { return (c >> 8) & 0xFF; }
uint32_t blueOf(uint32_t c) { return c & 0xFF; }
bool isGrey(uint32_t c) { return redOf(c) == greenOf(c) && greenOf(c) == blueOf(c); }

ColorQuad quadOf(uint32_t c) {
    return ColorQuad{static_cast<uint8_t>(blueOf(c)), static_cast<uint8_t>(greenOf(c)),
                     static_cast<uint8_t>(redOf(c)), 0};
}

}  // namespace

ColourSummary summaryOf(const ColourIndex& index, bool tooMany) {
    ColourSummary out;
    if (tooMany) {
        out.tone = Tone::Colour;
        return out;
    }
    out.colours = index.colours();
    std::sort(out.colours.begin(), out.colours.end());
    bool grey = std::all_of(out.colours.begin(), out.colours.end(), isGrey);
    bool bilevel =
        std::all_of(out.colours.begin(), out.colours.end(), [](uint32_t c) { return c == 0 || c == 0xFFFFFF; });
    // Black and white also pass the grey test, so Bilevel is asked first: {0, 0xFFFFFF} is
    // Bilevel, {0, 0x808080} Grey, {0xFF0000} Palette. With no colours both tests hold and the
    // tone is Bilevel.
    out.tone = bilevel ? Tone::Bilevel : grey ? Tone::Grey : Tone::Palette;
    return out;
}

ColourSummary summariseColours(const uint32_t* pixels, size_t count) {
    ColourIndex index;
    // No 0xRRGGBB value has its top byte set, so the first pixel never matches this and is always
    // inserted.
    uint32_t last = 0xFFFFFFFFu;
    for (size_t i = 0; i < count; ++i) {
        if (pixels[i] == last) continue;  // screen pictures run in long spans of one colour
        last = pixels[i];
        // The index holds 256 colours, so the 257th distinct one gives -1 and the remaining pixels
        // need no look.
        if (index.insert(last) < 0) return summaryOf(index, true);
    }
    return summaryOf(index, false);
}

int32_t defaultSaveDepth(Tone tone, bool x10) {
    if (tone == Tone::Bilevel) return 1;
    if (tone == Tone::Colour && !x10) return 24;
    return 8;
}

Image saveSourceImage(int32_t width, int32_t height, const uint32_t* pixels, const ColourSummary& summary) {
    Image image;
    if (summary.tone == Tone::Colour) {
        image.allocate(width, height, 24);
        for (int32_t y = 0; y < height; ++y) {
            const uint32_t* in = pixels + static_cast<size_t>(y) * width;
            uint8_t* out = image.row(y);
            for (int32_t x = 0; x < width; ++x) {
                out[3 * x] = static_cast<uint8_t>(blueOf(in[x]));
                out[3 * x + 1] = static_cast<uint8_t>(greenOf(in[x]));
                out[3 * x + 2] = static_cast<uint8_t>(redOf(in[x]));
            }
        }
        return image;
    }
    image.allocate(width, height, 8);
    ColourIndex index;
    if (summary.tone == Tone::Grey || summary.tone == Tone::Bilevel) {
        // Inserting the levels in order makes index and level equal: 0x808080 gets index 128. A
        // Bilevel picture takes this ramp too, so its white is index 255, not 1.
        for (uint32_t level = 0; level < 256; ++level) index.insert(level * 0x010101u);
    } else {
        for (uint32_t c : summary.colours) index.insert(c);
    }
    const std::vector<uint32_t>& colours = index.colours();
    for (size_t i = 0; i < colours.size(); ++i) image.palette.colors[i] = quadOf(colours[i]);
    image.palette.attached = 1;
    image.palette.count = image.palette.size = static_cast<int32_t>(colours.size());
    for (int32_t y = 0; y < height; ++y) {
        const uint32_t* in = pixels + static_cast<size_t>(y) * width;
        uint8_t* out = image.row(y);
        // find gives -1 for a colour the summary lacks, which the cast would turn into index 255.
        for (int32_t x = 0; x < width; ++x) out[x] = static_cast<uint8_t>(index.find(in[x]));
    }
    return image;
}

namespace {

// Whether 0xRRGGBB words lie in memory as blue, green, red, 0: a 32-bit
// host image's pixels.
bool wordsAreImagePixels() {
    // Little-endian memory holds this word as 1, 2, 3, 0; big-endian memory holds 0, 3, 2, 1 and
    // fails the test.
    const uint32_t word = 0x00030201u;
    uint8_t bytes[4];
    std::memcpy(bytes, &word, sizeof bytes);
    return bytes[0] == 1 && bytes[1] == 2 && bytes[2] == 3 && bytes[3] == 0;
}

}  // namespace

int32_t savePicture(const Filter& filter, const std::string& path, int32_t width, int32_t height,
                    std::vector<uint32_t>&& pixels, int32_t depth, int32_t formatCode, Dither dither) {
    std::vector<uint32_t> owned(std::move(pixels));
    ColourSummary summary = summariseColours(owned.data(), owned.size());
    if (depth == 0) depth = defaultSaveDepth(summary.tone, formatCode != FLT_FORMAT_X11);
    // The filter is told of the host image saveSourceImage makes; the save
    // converts its rows one at a time as the filter fetches them.
    const int32_t describedBits = summary.tone == Tone::Colour ? 24 : 8;
    // The record says 24 bits for a Colour picture even when the rows come from the 32-bit view
    // below: at width 5 it gives 16 bytes a row, while the view's rows take 20.
    HostBitmap described = bitmapRecord(width, height, describedBits, paddedRowBytes(width, describedBits));
    if (summary.tone == Tone::Colour && wordsAreImagePixels()) {
        // The pixels read as a 32-bit image, which converts to every depth
        // as the 24-bit one would: no copy of them.
        Image view = viewOf(width, height, 32, paddedRowBytes(width, 32), reinterpret_cast<const uint8_t*>(owned.data()));
        return saveDescribed(filter, path, view, described, depth, formatCode, dither);
    }
    Image image = saveSourceImage(width, height, owned.data(), summary);
    // Swapping with an empty temporary frees the buffer before the save starts; clear() would keep
    // its capacity.
    std::vector<uint32_t>().swap(owned);  // the indexes hold the picture now
    return saveDescribed(filter, path, image, described, depth, formatCode, dither);
}

}  // namespace host
