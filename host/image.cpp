// Host images and the save's pixel conversion. See image.h.

#include "image.h"
#include "adaptive_palette.h"
#include "quantise.h"
#include "rows.h"

#include <cstdint>
#include <cstring>

namespace host {

// ---- Images ---------------------------------------------------------------

void Image::allocate(int32_t w, int32_t h, int32_t bits) {
    width = w;
    height = h;
    bitsPerPixel = bits;
    depth = 0;
    bytesPerLine = paddedRowBytes(w, bits);
    pixels.assign(static_cast<size_t>(bytesPerLine) * static_cast<size_t>(h > 0 ? h : 0), 0);
    palette = KernelPaletteStore();
}

uint32_t Image::pixel(int32_t x, int32_t y) const {
    const uint8_t* r = row(y);
    switch (bitsPerPixel) {
        case 1: return (r[x / 8] >> (7 - x % 8)) & 1;
        case 4: return (r[x / 2] >> (x % 2 ? 0 : 4)) & 0xF;
        case 8: return r[x];
        case 16: return r[2 * x] | (r[2 * x + 1] << 8);
        case 24: return r[3 * x] | (r[3 * x + 1] << 8) | (static_cast<uint32_t>(r[3 * x + 2]) << 16);
        case 32: return r[4 * x] | (r[4 * x + 1] << 8) | (static_cast<uint32_t>(r[4 * x + 2]) << 16);
        default: return 0;
    }
}

void Image::setPixel(int32_t x, int32_t y, uint32_t v) {
    uint8_t* r = row(y);
    switch (bitsPerPixel) {
        case 1: {
            uint8_t bit = static_cast<uint8_t>(0x80 >> (x % 8));
            r[x / 8] = static_cast<uint8_t>(v & 1 ? r[x / 8] | bit : r[x / 8] & ~bit);
            break;
        }
        case 4: {
            int shift = x % 2 ? 0 : 4;
            r[x / 2] = static_cast<uint8_t>((r[x / 2] & ~(0xF << shift)) | ((v & 0xF) << shift));
            break;
        }
        case 8: r[x] = static_cast<uint8_t>(v); break;
        case 16:
            r[2 * x] = static_cast<uint8_t>(v);
            r[2 * x + 1] = static_cast<uint8_t>(v >> 8);
            break;
        case 24:
        case 32: {
            int n = bitsPerPixel / 8;
            for (int i = 0; i < n; ++i) r[n * x + i] = static_cast<uint8_t>(i < 3 ? v >> (8 * i) : 0);
            break;
        }
        default: break;
    }
}

uint32_t Image::rgb(int32_t x, int32_t y) const { return pixelColour(pixel(x, y), bitsPerPixel, depth, palette); }

// ---- Save conversions -----------------------------------------------------

namespace {

void setPaletteColour(KernelPaletteStore& palette, uint32_t index, uint32_t rgb) {
    palette.colors[index] = ColorQuad{static_cast<uint8_t>(rgb), static_cast<uint8_t>(rgb >> 8),
                                      static_cast<uint8_t>(rgb >> 16), 0};
}

// True when every index the source uses is one the target can hold.
bool sourceIndexesFit(const Image& source, uint32_t colours) {
    if (source.bitsPerPixel > 8) return false;
    for (int32_t y = 0; y < source.height; ++y)
        for (int32_t x = 0; x < source.width; ++x)
            if (source.pixel(x, y) >= colours) return false;
    return true;
}

// The source's rows as 0xRRGGBB, one at a time, top to bottom.
class SourceRows {
public:
    explicit SourceRows(const Image& source)
        : source_(source), decoder_(source.bitsPerPixel, source.depth, source.palette),
          row_(static_cast<size_t>(source.width > 0 ? source.width : 0)) {}
    const uint32_t* row(int32_t y) {
        decoder_.decode(source_.row(y), source_.width, row_.data());
        return row_.data();
    }

private:
    const Image& source_;
    RowDecoder decoder_;
    std::vector<uint32_t> row_;
};

void setPalette(KernelPaletteStore& palette, const std::vector<uint32_t>& colours, uint32_t size) {
    for (size_t i = 0; i < colours.size(); ++i) setPaletteColour(palette, static_cast<uint32_t>(i), colours[i]);
    palette.size = static_cast<int32_t>(size);
}

// The image's own colours (in the order they are first met) into `own`;
// false when there are more than it holds.
bool ownColours(const Image& source, ColourIndex* own) {
    SourceRows rows(source);
    for (int32_t y = 0; y < source.height; ++y) {
        const uint32_t* row = rows.row(y);
        uint32_t last = 0xFFFFFFFFu;
        for (int32_t x = 0; x < source.width; ++x) {
            if (row[x] == last) continue;
            last = row[x];
            if (own->insert(last) < 0) return false;
        }
    }
    return true;
}

// Every row through `mapper` (mapRow(pixels, indexes)) into the target.
template <class Mapper>
void mapRows(const Image& source, Image& target, Mapper& mapper) {
    SourceRows rows(source);
    std::vector<uint8_t> indexes(static_cast<size_t>(source.width > 0 ? source.width : 0));
    for (int32_t y = 0; y < source.height; ++y) {
        mapper.mapRow(rows.row(y), indexes.data());
        for (int32_t x = 0; x < source.width; ++x) target.setPixel(x, y, indexes[x]);
    }
}

// Maps every pixel to a palette of at most `colours` entries: the image's
// own colours when they fit; else black and white by luminance at 1 bit,
// and a palette made for the picture (adaptive_palette.h) at 4 and 8 bits,
// each dithered unless `dither` is None. A grey picture's palette comes out
// grey: each entry is a mean of grey pixels.
void quantise(const Image& source, Image& target, uint32_t colours, Dither dither) {
    ColourIndex own(colours);
    if (ownColours(source, &own)) {
        setPalette(target.palette, own.colours(), colours);
        SourceRows rows(source);
        for (int32_t y = 0; y < source.height; ++y) {
            const uint32_t* row = rows.row(y);
            for (int32_t x = 0; x < source.width; ++x) target.setPixel(x, y, static_cast<uint32_t>(own.find(row[x])));
        }
        return;
    }
    if (colours == 2) {
        setPalette(target.palette, {0x000000u, 0xFFFFFFu}, colours);
        BilevelMapper mapper(source.width, dither);
        mapRows(source, target, mapper);
        return;
    }
    ColourHistogram histogram;
    {
        SourceRows rows(source);
        for (int32_t y = 0; y < source.height; ++y) histogram.add(rows.row(y), source.width);
    }
    std::vector<uint32_t> palette = histogram.palette(static_cast<int32_t>(colours));
    setPalette(target.palette, palette, colours);
    PaletteMapper mapper(palette, source.width, dither);
    mapRows(source, target, mapper);
}

uint32_t rgbTo565(uint32_t c) {
    return (((c >> 19) & 0x1F) << 11) | (((c >> 10) & 0x3F) << 5) | ((c >> 3) & 0x1F);
}

}  // namespace

Image convertImage(const Image& source, int32_t targetBits, Dither dither) {
    Image target;
    target.allocate(source.width, source.height, targetBits);
    if (targetBits <= 8) {
        uint32_t colours = 1u << targetBits;
        if (sourceIndexesFit(source, colours)) {
            target.palette = source.palette;
            target.palette.size = static_cast<int32_t>(colours);
            for (int32_t y = 0; y < source.height; ++y)
                for (int32_t x = 0; x < source.width; ++x) target.setPixel(x, y, source.pixel(x, y));
        } else {
            quantise(source, target, colours, dither);
        }
        return target;
    }
    for (int32_t y = 0; y < source.height; ++y)
        for (int32_t x = 0; x < source.width; ++x) {
            uint32_t c = source.rgb(x, y);
            target.setPixel(x, y, targetBits == 16 ? rgbTo565(c) : c);
        }
    return target;
}

}  // namespace host
