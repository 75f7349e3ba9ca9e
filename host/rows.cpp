// The decoder of delivered rows. See rows.h.

#include "rows.h"

namespace host {

namespace {

uint32_t widen5(uint32_t v) { return (v << 3) | (v >> 2); }
uint32_t widen6(uint32_t v) { return (v << 2) | (v >> 4); }

uint32_t rgb565(uint32_t v) {
    return (widen5((v >> 11) & 0x1F) << 16) | (widen6((v >> 5) & 0x3F) << 8) | widen5(v & 0x1F);
}
uint32_t rgb555(uint32_t v) {
    return (widen5((v >> 10) & 0x1F) << 16) | (widen5((v >> 5) & 0x1F) << 8) | widen5(v & 0x1F);
}

// A palette image whose file carried no palette (a grey or true-colour
// visual at depth 8 or less, say) shows its indexes as an even grey ramp.
uint32_t rampRgb(uint32_t index, int32_t bits) {
    uint32_t top = (1u << bits) - 1;
    uint32_t level = (index * 255 + top / 2) / top;
    return (level << 16) | (level << 8) | level;
}

template <uint32_t (*kColour)(uint32_t), class Put>
void decode16(const uint8_t* in, int32_t width, Put put) {
    for (int32_t x = 0; x < width; ++x) put(x, kColour(in[2 * x] | (uint32_t(in[2 * x + 1]) << 8)));
}

// Indexes past the palette are black.
uint32_t indexColour(uint32_t index, int32_t rowBits, const KernelPaletteStore& palette) {
    if (palette.size == 0) {
        int32_t bits = rowBits < 1 ? 1 : rowBits;
        return rampRgb(index & ((1u << bits) - 1), bits);
    }
    if (index >= static_cast<uint32_t>(palette.size)) return 0;
    const ColorQuad& q = palette.colors[index];
    return (uint32_t(q.red) << 16) | (uint32_t(q.green) << 8) | q.blue;
}

}  // namespace

uint32_t pixelColour(uint32_t value, int32_t rowBits, int32_t depth, const KernelPaletteStore& palette) {
    if (rowBits <= 8) return indexColour(value, rowBits, palette);
    if (rowBits == 16) return depth == 15 ? rgb555(value) : rgb565(value);
    return value & 0xFFFFFF;
}

RowDecoder::RowDecoder(int32_t rowBits, int32_t depth, const KernelPaletteStore& palette)
    : rowBits_(rowBits), fifteen_(rowBits == 16 && depth == 15), colours_() {
    if (rowBits > 8) return;
    for (uint32_t i = 0; i < 256; ++i) colours_[i] = indexColour(i, rowBits, palette);
}

// One loop per delivered format, each simple enough for the compiler to
// vectorise where it can; `put` is inlined into each.
template <class Put>
void RowDecoder::decodeWith(const uint8_t* in, int32_t w, Put put) const {
    const uint32_t* colours = colours_;
    switch (rowBits_) {
        case 1:
            for (int32_t x = 0; x < w; ++x) put(x, colours[(in[x >> 3] >> (7 - (x & 7))) & 1]);
            break;
        case 4:
            for (int32_t x = 0; x < w; ++x) put(x, colours[(in[x >> 1] >> (x & 1 ? 0 : 4)) & 0xF]);
            break;
        case 8:
            for (int32_t x = 0; x < w; ++x) put(x, colours[in[x]]);
            break;
        case 16:
            if (fifteen_) decode16<rgb555>(in, w, put);
            else decode16<rgb565>(in, w, put);
            break;
        case 24:
            for (int32_t x = 0; x < w; ++x)
                put(x, in[3 * x] | (uint32_t(in[3 * x + 1]) << 8) | (uint32_t(in[3 * x + 2]) << 16));
            break;
        case 48:  // the top byte of each 16-bit channel
            for (int32_t x = 0; x < w; ++x)
                put(x, in[6 * x + 1] | (uint32_t(in[6 * x + 3]) << 8) | (uint32_t(in[6 * x + 5]) << 16));
            break;
        default:  // 32
            for (int32_t x = 0; x < w; ++x)
                put(x, in[4 * x] | (uint32_t(in[4 * x + 1]) << 8) | (uint32_t(in[4 * x + 2]) << 16));
            break;
    }
}

void RowDecoder::decodeIndexes(const uint8_t* in, int32_t w, uint8_t* out) const {
    if (rowBits_ == 1) {
        for (int32_t x = 0; x < w; ++x) out[x] = (in[x >> 3] >> (7 - (x & 7))) & 1;
    } else if (rowBits_ == 4) {
        for (int32_t x = 0; x < w; ++x) out[x] = (in[x >> 1] >> (x & 1 ? 0 : 4)) & 0xF;
    } else {
        for (int32_t x = 0; x < w; ++x) out[x] = in[x];
    }
}

void RowDecoder::decode(const uint8_t* in, int32_t w, uint32_t* out) const {
    decodeWith(in, w, [out](int32_t x, uint32_t rgb) { out[x] = rgb; });
}

void RowDecoder::decodeOpaque(const uint8_t* in, int32_t w, uint32_t* out) const {
    decodeWith(in, w, [out](int32_t x, uint32_t rgb) { out[x] = 0xFF000000u | rgb; });
}

// Blue, green, red pixels of `kStep` bytes to red, green, blue bytes. Each
// pixel's bytes are read before any is written, so the compiler need not
// fear the row overlaps the output and can merge the stores.
template <int kStep>
void swapToRgb(const uint8_t* in, int32_t w, uint8_t* out) {
    for (int32_t x = 0; x < w; ++x) {
        const uint8_t blue = in[kStep * x], green = in[kStep * x + 1], red = in[kStep * x + 2];
        out[3 * x] = red;
        out[3 * x + 1] = green;
        out[3 * x + 2] = blue;
    }
}

void RowDecoder::decodeRgb(const uint8_t* in, int32_t w, uint8_t* out) const {
    // Full-colour rows, what large pictures are made of, move their bytes
    // straight across: faster than through a packed word.
    if (rowBits_ == 24) return swapToRgb<3>(in, w, out);
    if (rowBits_ == 32) return swapToRgb<4>(in, w, out);
    decodeWith(in, w, [out](int32_t x, uint32_t rgb) {
        uint8_t* p = out + 3 * static_cast<size_t>(x);
        p[0] = static_cast<uint8_t>(rgb >> 16);
        p[1] = static_cast<uint8_t>(rgb >> 8);
        p[2] = static_cast<uint8_t>(rgb);
    });
}

void RowDecoder::decodeRgb16(const uint8_t* in, int32_t w, uint16_t* out) const {
    if (rowBits_ == 48) {
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t* p = in + 6 * static_cast<size_t>(x);
            uint16_t* q = out + 3 * static_cast<size_t>(x);
            q[0] = static_cast<uint16_t>(p[4] | (p[5] << 8));
            q[1] = static_cast<uint16_t>(p[2] | (p[3] << 8));
            q[2] = static_cast<uint16_t>(p[0] | (p[1] << 8));
        }
        return;
    }
    decodeWith(in, w, [out](int32_t x, uint32_t rgb) {
        uint16_t* q = out + 3 * static_cast<size_t>(x);
        q[0] = static_cast<uint16_t>(((rgb >> 16) & 0xFF) * 257);
        q[1] = static_cast<uint16_t>(((rgb >> 8) & 0xFF) * 257);
        q[2] = static_cast<uint16_t>((rgb & 0xFF) * 257);
    });
}

}  // namespace host
