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
    // Back to "same as bitsPerPixel": a caller with 15-bit pixels sets the depth after this call.
    depth = 0;
    bytesPerLine = paddedRowBytes(w, bits);
    // Assigning clears old pixels too when an image is reused. The product is taken in size_t,
    // since rows times bytes can pass 32 bits, and a negative height gives no rows.
    pixels.assign(static_cast<size_t>(bytesPerLine) * static_cast<size_t>(h > 0 ? h : 0), 0);
    palette = KernelPaletteStore();
}

Image viewOf(int32_t width, int32_t height, int32_t bits, int32_t bytesPerLine, const uint8_t* rows) {
    Image image;
    image.width = width;
    image.height = height;
    image.bitsPerPixel = bits;
    image.bytesPerLine = bytesPerLine;
    image.view = rows;
    return image;
}

// Neither this nor setPixel checks its coordinates: the caller keeps x and y inside the image.
uint32_t Image::pixel(int32_t x, int32_t y) const {
    const uint8_t* r = row(y);
    switch (bitsPerPixel) {
        // The leftmost pixel is the high bit: x = 10 reads byte 1 shifted right by 5.
        case 1: return (r[x / 8] >> (7 - x % 8)) & 1;
        // Even x is the high half of the byte, odd x the low half.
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
            // Only this pixel's bit changes, as the byte holds seven neighbours. For x = 10 the
            // mask is 0x20 in byte 1.
            r[x / 8] = static_cast<uint8_t>(v & 1 ? r[x / 8] | bit : r[x / 8] & ~bit);
            break;
        }
        case 4: {
            int shift = x % 2 ? 0 : 4;
            // The old half-byte is cleared before the new one goes in, and bits of v above the low
            // four are dropped so they cannot reach the neighbour.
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
            // Blue, the low byte, goes first; the fourth byte of a 32-bit pixel is written as 0.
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
    // ColorQuad starts with blue, so 0x112233 is stored as 0x33, 0x22, 0x11.
    palette.colors[index] = ColorQuad{static_cast<uint8_t>(rgb), static_cast<uint8_t>(rgb >> 8),
                                      static_cast<uint8_t>(rgb >> 16), 0};
}

bool indexBits(int32_t bits) { return bits == 1 || bits == 4 || bits == 8; }

// A row of 1, 4 or 8-bit indexes, one byte each, and back. Packing writes
// whole bytes: the bits past the last pixel come out zero, as in a freshly
// allocated row. Pixels of any other size read as 0 and are not written.
void unpackIndexes(const uint8_t* in, int32_t width, int32_t bits, uint8_t* out) {
    if (!indexBits(bits)) {
        std::memset(out, 0, static_cast<size_t>(width));
        return;
    }
    if (bits == 8) {
        std::memcpy(out, in, static_cast<size_t>(width));
        return;
    }
    const int32_t perByte = 8 / bits;
    const uint32_t mask = (1u << bits) - 1;
    for (int32_t x = 0; x < width; ++x)
        out[x] = static_cast<uint8_t>((in[x / perByte] >> (8 - bits * (x % perByte + 1))) & mask);
}

void packIndexes(const uint8_t* indexes, int32_t width, int32_t bits, uint8_t* out) {
    if (!indexBits(bits)) return;
    if (bits == 8) {
        std::memcpy(out, indexes, static_cast<size_t>(width));
        return;
    }
    const int32_t perByte = 8 / bits;
    const uint32_t mask = (1u << bits) - 1;
    for (int32_t start = 0; start < width; start += perByte) {
        uint32_t byte = 0;
        for (int32_t k = 0; k < perByte; ++k) {
            uint32_t v = start + k < width ? indexes[start + k] & mask : 0;
            byte |= v << (8 - bits * (k + 1));
        }
        out[start / perByte] = static_cast<uint8_t>(byte);
    }
}

// True when every index the source uses is one the target can hold.
bool sourceIndexesFit(const Image& source, uint32_t colours) {
    if (source.bitsPerPixel > 8) return false;
    std::vector<uint8_t> indexes(static_cast<size_t>(source.width > 0 ? source.width : 0));
    for (int32_t y = 0; y < source.height; ++y) {
        unpackIndexes(source.row(y), source.width, source.bitsPerPixel, indexes.data());
        for (int32_t x = 0; x < source.width; ++x)
            if (indexes[x] >= colours) return false;
    }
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
        packIndexes(indexes.data(), source.width, target.bitsPerPixel, target.row(y));
    }
}

uint32_t rgbTo565(uint32_t c) {
    // Each channel keeps its top bits: 0xFF8040 has red 31, green 32 and blue 8, which pack to
    // 0xFC08.
    return (((c >> 19) & 0x1F) << 11) | (((c >> 10) & 0x3F) << 5) | ((c >> 3) & 0x1F);
}

// A row of 0xRRGGBB pixels as 16-bit 5-6-5, or as blue, green, red[, 0]
// bytes at 24 and 32 bits.
void packColours(const uint32_t* rgb, int32_t width, int32_t bits, uint8_t* out) {
    if (bits == 16) {
        for (int32_t x = 0; x < width; ++x) {
            uint32_t v = rgbTo565(rgb[x]);
            out[2 * x] = static_cast<uint8_t>(v);
            out[2 * x + 1] = static_cast<uint8_t>(v >> 8);
        }
        return;
    }
    const int32_t step = bits / 8;
    for (int32_t x = 0; x < width; ++x) {
        uint8_t* p = out + static_cast<size_t>(step) * x;
        p[0] = static_cast<uint8_t>(rgb[x]);
        p[1] = static_cast<uint8_t>(rgb[x] >> 8);
        p[2] = static_cast<uint8_t>(rgb[x] >> 16);
        if (step == 4) p[3] = 0;
    }
}

bool colourBits(int32_t bits) { return bits == 16 || bits == 24 || bits == 32; }

}  // namespace

// ---- Converting rows -----------------------------------------------------

// The decisions are made over the whole source up front; each row after is
// converted on its own, decoded once (rows.h) or taken as indexes.
RowConverter::RowConverter(const Image& source, int32_t targetBits, Dither dither)
    : source_(source), targetBits_(targetBits), width_(source.width > 0 ? source.width : 0),
      indexes_(static_cast<size_t>(width_)) {
    if (targetBits <= 8) {
        choosePalette(dither);
        return;
    }
    if (!colourBits(targetBits)) {
        mode_ = Mode::Blank;  // no pixels of that size to set
    } else if (!indexBits(source.bitsPerPixel) && !colourBits(source.bitsPerPixel)) {
        // Pixels of no known size read as 0.
        mode_ = Mode::OneColour;
        colours_.assign(static_cast<size_t>(width_), pixelColour(0, source.bitsPerPixel, source.depth, source.palette));
    } else {
        mode_ = Mode::Colours;
        decoder_.reset(new RowDecoder(source.bitsPerPixel, source.depth, source.palette));
        colours_.resize(static_cast<size_t>(width_));
    }
}

RowConverter::~RowConverter() = default;

// For 1, 4 and 8 bits: the source's indexes when they fit; else the image's
// own colours when they fit; else black and white by luminance at 1 bit,
// and a palette made for the picture (adaptive_palette.h) at 4 and 8 bits,
// each dithered unless `dither` is None. A grey picture's palette comes out
// grey: each entry is a mean of grey pixels.
void RowConverter::choosePalette(Dither dither) {
    const uint32_t colours = 1u << targetBits_;
    if (sourceIndexesFit(source_, colours)) {
        mode_ = Mode::SourceIndexes;
        palette_ = source_.palette;
        palette_.size = static_cast<int32_t>(colours);
        return;
    }
    decoder_.reset(new RowDecoder(source_.bitsPerPixel, source_.depth, source_.palette));
    colours_.resize(static_cast<size_t>(width_));
    own_.reset(new ColourIndex(colours));
    if (ownColours(source_, own_.get())) {
        mode_ = Mode::OwnColours;
        setPalette(palette_, own_->colours(), colours);
        return;
    }
    own_.reset();
    if (colours == 2) {
        mode_ = Mode::Bilevel;
        setPalette(palette_, {0x000000u, 0xFFFFFFu}, colours);
        bilevel_.reset(new BilevelMapper(width_, dither));
        return;
    }
    ColourHistogram histogram;
    {
        SourceRows rows(source_);
        for (int32_t y = 0; y < source_.height; ++y) histogram.add(rows.row(y), source_.width);
    }
    std::vector<uint32_t> palette = histogram.palette(static_cast<int32_t>(colours));
    setPalette(palette_, palette, colours);
    mode_ = Mode::Adaptive;
    mapper_.reset(new PaletteMapper(palette, width_, dither));
}

const uint32_t* RowConverter::decoded(int32_t y) {
    decoder_->decode(source_.row(y), source_.width, colours_.data());
    return colours_.data();
}

void RowConverter::nextRow(uint8_t* out) {
    const int32_t y = next_++;
    std::memset(out, 0, static_cast<size_t>(bytesPerLine()));
    switch (mode_) {
        case Mode::SourceIndexes:
            unpackIndexes(source_.row(y), source_.width, source_.bitsPerPixel, indexes_.data());
            break;
        case Mode::OwnColours: {
            const uint32_t* row = decoded(y);
            for (int32_t x = 0; x < width_; ++x) indexes_[x] = static_cast<uint8_t>(own_->find(row[x]));
            break;
        }
        case Mode::Bilevel: bilevel_->mapRow(decoded(y), indexes_.data()); break;
        case Mode::Adaptive: mapper_->mapRow(decoded(y), indexes_.data()); break;
        case Mode::Colours: packColours(decoded(y), source_.width, targetBits_, out); return;
        case Mode::OneColour: packColours(colours_.data(), source_.width, targetBits_, out); return;
        case Mode::Blank: return;
    }
    packIndexes(indexes_.data(), source_.width, targetBits_, out);
}

Image convertImage(const Image& source, int32_t targetBits, Dither dither) {
    Image target;
    target.allocate(source.width, source.height, targetBits);
    RowConverter rows(source, targetBits, dither);
    target.palette = rows.palette();
    for (int32_t y = 0; y < source.height; ++y) rows.nextRow(target.row(y));
    return target;
}

}  // namespace host
