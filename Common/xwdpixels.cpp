// Pixels as the host takes them: the delivered width of each depth, and the
// conversion of stored pixels that are not already in it (indexes stored
// wider than their depth, channels in other places or widths than the
// delivered ones, DirectColor channels through the colormap, rows that
// start xoffset pixels in).

#include "xwdtools_private.h"

uint32_t xwdDeliveredBits(uint32_t depth, bool wideRows) {
    if (depth <= 1) return 1;
    if (depth <= 4) return 4;
    if (depth <= 8) return 8;
    if (depth <= 16) return 16;
    if (depth < 24) return 24;
    if (depth == 24) return wideRows ? 32 : 24;
    return 32;
}

// An n-bit value as m bits by bit replication: its top m bits when n >= m,
// else its bits repeated from the top until m bits are filled (4 to 5 bits
// is (v << 1) | (v >> 3)).
static uint32_t xwdScaleBits(uint32_t value, uint32_t n, uint32_t m) {
    if (n == 0) return 0;
    if (n >= m) return value >> (n - m);
    uint32_t out = 0;
    uint32_t filled = 0;
    for (; filled < m; filled += n) out = (out << n) | value;
    return out >> (filled - m);
}

// What all-zero masks stand for: 5-5-5 at depth 15, 5-6-5 up to depth 16,
// 8-8-8 above; these are also the channels of the delivered pixels.
static void xwdStandardMasks(uint32_t depth, uint32_t masks[3]) {
    if (depth == 15) {
        masks[0] = 0x7C00, masks[1] = 0x3E0, masks[2] = 0x1F;
    } else if (depth <= 16) {
        masks[0] = 0xF800, masks[1] = 0x7E0, masks[2] = 0x1F;
    } else {
        masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
    }
}

// Whether every mask bit lies inside a stored pixel of `bits` bits. xwd
// -screen of a window whose visual is deeper than the screen (a 32-bit
// window on a 16-bit screen) writes the window's masks (0xFF0000, 0xFF00,
// 0xFF) over the screen's own pixels; masks that select bits no pixel has
// describe nothing, and the pixels are read in their depth's standard
// layout, which is what the screen showed.
static bool xwdMasksFit(uint32_t masks, uint32_t bits) { return bits >= 32 || (masks >> bits) == 0; }

// The bits of the largest channel value the table holds for every value:
// all 8-bit channels, and up to 10-bit ones (a depth-30 screen's) when they
// are widened to 16 bits.
static uint32_t xwdTabledBits(uint32_t width) { return width == 16 ? 10 : 8; }

static inline void xwdSetTabled(XwdChannel* channel, uint32_t v, uint32_t delivered) {
    if (channel->width == 16) channel->deepTable[v] = static_cast<uint16_t>(delivered);
    else channel->table[v] = static_cast<uint8_t>(delivered);
}

static inline uint32_t xwdTabled(const XwdChannel* channel, uint32_t v) {
    return channel->width == 16 ? channel->deepTable[v] : channel->table[v];
}

// Channel c of a stored pixel under `mask`, delivered in `width` bits.
static void xwdSetChannel(XwdChannel* channel, uint32_t mask, uint32_t width, uint32_t place) {
    uint32_t shift = mask ? static_cast<uint32_t>(__builtin_ctz(mask)) : 0;
    uint32_t bits = mask ? 32 - static_cast<uint32_t>(__builtin_clz(mask >> shift)) : 0;
    channel->mask = mask;
    channel->shift = shift;
    channel->bits = bits;
    channel->width = width;
    channel->place = place;
    channel->topShift = bits > width ? bits - width : 0;
    channel->tableSize = bits <= xwdTabledBits(width) ? 1u << bits : 0;
    for (uint32_t v = 0; v < channel->tableSize; ++v) xwdSetTabled(channel, v, xwdScaleBits(v, bits, width));
}

// A value past the table: its top bits, or, for a channel of 11 to 15 bits
// widened to 16, its bits repeated.
static inline uint32_t xwdUntabledValue(const XwdChannel* c, uint32_t v) {
    return c->bits > c->width ? v >> c->topShift : xwdScaleBits(v, c->bits, c->width);
}

void xwdChoosePixelKind(XwdPixelFormat* format, uint32_t redMask, uint32_t greenMask, uint32_t blueMask) {
    bool whole = format->storedBits == format->deliveredBits && format->firstPixel == 0;
    if (format->depth <= 8) {
        format->kind = whole && format->depth == format->storedBits ? XWD_PIXELS_AS_STORED : XWD_PIXELS_INDEXES;
        return;
    }
    uint32_t delivered[3];
    xwdStandardMasks(format->depth, delivered);
    uint32_t masks[3] = {redMask, greenMask, blueMask};
    if ((redMask | greenMask | blueMask) == 0 || !xwdMasksFit(redMask | greenMask | blueMask, format->storedBits))
        xwdStandardMasks(format->depth, masks);
    bool sixteen = format->deliveredBits == 16;
    bool fifteen = format->depth == 15;
    uint32_t samples = format->deliveredBits == XWD_DEEP_DELIVERED_BITS ? 16 : 8;  // width of a sample pixel's
    xwdSetChannel(&format->channels[0], masks[0], sixteen ? 5 : samples, sixteen ? (fifteen ? 10 : 11) : 2);
    xwdSetChannel(&format->channels[1], masks[1], sixteen ? (fifteen ? 5 : 6) : samples, sixteen ? 5 : 1);
    xwdSetChannel(&format->channels[2], masks[2], sixteen ? 5 : samples, 0);
    // The standard layout in the delivered pixel size is a straight copy.
    bool standard = masks[0] == delivered[0] && masks[1] == delivered[1] && masks[2] == delivered[2];
    format->kind = whole && standard ? XWD_PIXELS_AS_STORED : XWD_PIXELS_CHANNELS;
}

void xwdLookChannelsUp(XwdPixelFormat* format, const uint16_t* components, uint32_t stride, uint32_t count) {
    xwdLookChannelsUpFrom(format, components, stride, 0, count < 256 ? count : 256);
}

void xwdLookChannelsUpFrom(XwdPixelFormat* format, const uint16_t* components, uint32_t stride, uint32_t first,
                           uint32_t count) {
    bool changes = false;
    for (uint32_t c = 0; c < 3; ++c) {
        XwdChannel* channel = &format->channels[c];
        uint32_t width = channel->width;
        // Values the channel can take and the table can hold; the table
        // stays contiguous from 0.
        uint64_t values = channel->mask ? static_cast<uint64_t>(channel->mask >> channel->shift) + 1 : 1;
        uint64_t end = static_cast<uint64_t>(first) + count;
        if (end > values) end = values;
        if (end > XWD_MAX_CHANNEL_ENTRIES) end = XWD_MAX_CHANNEL_ENTRIES;
        if (first > channel->tableSize) continue;
        for (uint32_t v = first; v < end; ++v) {
            uint32_t plain = v < channel->tableSize ? xwdTabled(channel, v) : xwdUntabledValue(channel, v);
            // 16-bit channels keep the whole component; narrower ones take
            // its top byte, as an X server on an 8-bit-a-channel screen shows it.
            uint32_t component = components[(v - first) * stride + c];
            uint32_t mapped = width == 16 ? component : xwdScaleBits(component >> 8, 8, width);
            changes = changes || mapped != plain;
            xwdSetTabled(channel, v, mapped);
        }
        if (channel->tableSize < end) channel->tableSize = static_cast<uint32_t>(end);
    }
    // A colormap that gives every channel value back unchanged (a screen's
    // default ramp) leaves standard pixels a straight copy.
    if (changes) format->kind = XWD_PIXELS_CHANNELS;
}

// Stored pixel x of a fixed row: little-endian 16, 24 or 32 bits, or
// `bits` bits of a string of bits, most significant first.
static inline uint32_t xwdStoredPixel(const uint8_t* row, uint64_t x, uint32_t bits, bool littleEndian) {
    if (littleEndian) {
        const uint8_t* p = row + x * (bits / 8);
        uint32_t v = p[0] | (static_cast<uint32_t>(p[1]) << 8);
        if (bits >= 24) v |= static_cast<uint32_t>(p[2]) << 16;
        if (bits == 32) v |= static_cast<uint32_t>(p[3]) << 24;
        return v;
    }
    if (bits == 8) return row[x];
    uint64_t first = x * bits;
    const uint8_t* p = row + first / 8;
    uint32_t span = static_cast<uint32_t>(first % 8) + bits;  // bits from the top of p[0]
    uint64_t v = 0;
    for (uint32_t i = 0; i < (span + 7) / 8; ++i) v = (v << 8) | p[i];
    v >>= ((span + 7) / 8) * 8 - span;
    return static_cast<uint32_t>(bits >= 32 ? v : v & ((1ull << bits) - 1));
}

// Index x of a delivered row of 1-, 4- or 8-bit pixels, leftmost highest;
// the row was cleared first.
static inline void xwdPutIndex(uint8_t* out, uint32_t x, uint32_t bits, uint32_t v) {
    uint64_t first = static_cast<uint64_t>(x) * bits;
    out[first / 8] |= static_cast<uint8_t>(v << (8 - bits - first % 8));
}

static void xwdConvertIndexes(const XwdPixelFormat* f, const uint8_t* row, uint8_t* out) {
    uint32_t mask = (1u << f->depth) - 1;  // depth 1..8 here
    kernelFill(out, 0, static_cast<uint32_t>((static_cast<uint64_t>(f->width) * f->deliveredBits + 7) / 8));
    for (uint32_t x = 0; x < f->width; ++x)
        xwdPutIndex(out, x, f->deliveredBits, xwdStoredPixel(row, f->firstPixel + static_cast<uint64_t>(x),
                                                             f->storedBits, f->storedLittleEndian) & mask);
}

// Up to 8 bits a delivered channel, a value past the table is always one of
// a channel wider than delivered.
static inline uint32_t xwdChannelValue(const XwdChannel* c, uint32_t pixel) {
    uint32_t v = (pixel & c->mask) >> c->shift;
    return v < c->tableSize ? c->table[v] : v >> c->topShift;
}

static inline uint32_t xwdDeepChannelValue(const XwdChannel* c, uint32_t pixel) {
    uint32_t v = (pixel & c->mask) >> c->shift;
    return v < c->tableSize ? c->deepTable[v] : xwdUntabledValue(c, v);
}

template <uint32_t deliveredBits>
static void xwdConvertChannels(const XwdPixelFormat* f, const uint8_t* row, uint8_t* out) {
    const XwdChannel* red = &f->channels[0];
    const XwdChannel* green = &f->channels[1];
    const XwdChannel* blue = &f->channels[2];
    for (uint32_t x = 0; x < f->width; ++x) {
        uint32_t p = xwdStoredPixel(row, f->firstPixel + static_cast<uint64_t>(x), f->storedBits, f->storedLittleEndian);
        uint32_t r = xwdChannelValue(red, p);
        uint32_t g = xwdChannelValue(green, p);
        uint32_t b = xwdChannelValue(blue, p);
        if (deliveredBits == 16) {
            xwdPutLe16(out + 2 * x, (r << red->place) | (g << green->place) | (b << blue->place));
        } else {
            uint8_t* q = out + static_cast<size_t>(x) * (deliveredBits / 8);
            q[0] = static_cast<uint8_t>(b);
            q[1] = static_cast<uint8_t>(g);
            q[2] = static_cast<uint8_t>(r);
            if (deliveredBits == 32) q[3] = 0;
        }
    }
}

// 48-bit pixels: blue, green, red, 16-bit little-endian each.
// Kept out of line: the rare deep path leaves the inlining of the 8-bit
// conversions as it was (measured: 4 % slower on depth-30 loads when inlined).
__attribute__((noinline)) static void xwdConvertDeepChannels(const XwdPixelFormat* f, const uint8_t* row,
                                                              uint8_t* out) {
    for (uint32_t x = 0; x < f->width; ++x) {
        uint64_t at = f->firstPixel + static_cast<uint64_t>(x);
        uint32_t p = xwdStoredPixel(row, at, f->storedBits, f->storedLittleEndian);
        uint8_t* q = out + static_cast<size_t>(x) * 6;
        xwdPutLe16(q, xwdDeepChannelValue(&f->channels[2], p));
        xwdPutLe16(q + 2, xwdDeepChannelValue(&f->channels[1], p));
        xwdPutLe16(q + 4, xwdDeepChannelValue(&f->channels[0], p));
    }
}

void xwdConvertPixels(const XwdPixelFormat* format, const uint8_t* row, uint8_t* out) {
    if (format->kind == XWD_PIXELS_INDEXES) {
        xwdConvertIndexes(format, row, out);
        return;
    }
    switch (format->deliveredBits) {
        case 16: xwdConvertChannels<16>(format, row, out); break;
        case 24: xwdConvertChannels<24>(format, row, out); break;
        case XWD_DEEP_DELIVERED_BITS: xwdConvertDeepChannels(format, row, out); break;
        default: xwdConvertChannels<32>(format, row, out); break;
    }
}
