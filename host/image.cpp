// Host images and the save's pixel conversion. See image.h.

#include "image.h"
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

// True when every index the source uses is one the target can hold.
bool sourceIndexesFit(const Image& source, uint32_t colours) {
    // Pixels above 8 bits are packed colours, not indexes, so there is nothing to carry over.
    if (source.bitsPerPixel > 8) return false;
    for (int32_t y = 0; y < source.height; ++y)
        for (int32_t x = 0; x < source.width; ++x)
            if (source.pixel(x, y) >= colours) return false;
    return true;
}

// Maps every pixel to a palette of at most `colours` entries: the image's
// own colours when they fit (in the order they are first met), else the
// kernel's fixed palette, nearest colour.
void quantise(const Image& source, Image& target, uint32_t colours) {
    // The index refuses a colour beyond its limit with -1, which clears `fits` and ends both
    // loops: at 1 bit, the third distinct colour does it.
    ColourIndex own(colours);
    bool fits = true;
    for (int32_t y = 0; y < source.height && fits; ++y)
        for (int32_t x = 0; x < source.width && fits; ++x) fits = own.insert(source.rgb(x, y)) >= 0;
    if (fits) {
        // Positions in this list are the indexes find returns in the second pass, so the palette
        // must keep its order. Each colour was inserted above, so find cannot miss.
        for (size_t i = 0; i < own.colours().size(); ++i)
            setPaletteColour(target.palette, static_cast<uint32_t>(i), own.colours()[i]);
        // The size is the full count for the depth, even when fewer colours are used.
        target.palette.size = static_cast<int32_t>(colours);
        for (int32_t y = 0; y < source.height; ++y)
            for (int32_t x = 0; x < source.width; ++x) target.setPixel(x, y, static_cast<uint32_t>(own.find(source.rgb(x, y))));
        return;
    }
    PaletteHandle fixed = kernelFixedPalette(target.bitsPerPixel);
    const ColorQuad* quads = kernelPaletteColors(fixed);
    target.palette.size = kernelPaletteSize(fixed);
    // The colours are copied out before the fixed palette is freed, because `quads` belongs to it.
    for (int32_t i = 0; i < target.palette.size; ++i) target.palette.colors[i] = quads[i];
    kernelFreePalette(fixed, __LINE__, "host");
    // Built once for the whole image: its constructor does the costly work of listing candidates
    // for each colour cell.
    NearestColour nearest(target.palette.colors, target.palette.size);
    for (int32_t y = 0; y < source.height; ++y)
        for (int32_t x = 0; x < source.width; ++x) target.setPixel(x, y, nearest.nearest(source.rgb(x, y)));
}

uint32_t rgbTo565(uint32_t c) {
    // Each channel keeps its top bits: 0xFF8040 has red 31, green 32 and blue 8, which pack to
    // 0xFC08.
    return (((c >> 19) & 0x1F) << 11) | (((c >> 10) & 0x3F) << 5) | ((c >> 3) & 0x1F);
}

}  // namespace

Image convertImage(const Image& source, int32_t targetBits) {
    Image target;
    target.allocate(source.width, source.height, targetBits);
    if (targetBits <= 8) {
        uint32_t colours = 1u << targetBits;
        // An 8-bit image that uses only indexes 0 to 15 goes to 4 bits with its indexes and
        // palette order unchanged; a single pixel of index 16 sends it through quantise, which
        // renumbers the colours.
        if (sourceIndexesFit(source, colours)) {
            target.palette = source.palette;
            target.palette.size = static_cast<int32_t>(colours);
            for (int32_t y = 0; y < source.height; ++y)
                for (int32_t x = 0; x < source.width; ++x) target.setPixel(x, y, source.pixel(x, y));
        } else {
            quantise(source, target, colours);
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
