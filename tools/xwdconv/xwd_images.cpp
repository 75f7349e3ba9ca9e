// XWD files to and from a Raster. See xwd_images.h.

#include "xwd_images.h"

#include <map>

namespace xwdconv {

namespace {

// A palette image whose file carried no palette (a grey or true-colour
// visual at depth 8 or less, say) shows its indexes as an even grey ramp.
uint32_t rampRgb(uint32_t index, int32_t bits) {
    uint32_t top = (1u << bits) - 1;
    return greyRgb((index * 255 + top / 2) / top);
}

// A depth-15 image comes as 16-bit pixels with 5 bits for each of red,
// green and blue; each widens to 8 bits by repeating its top bits.
uint32_t rgb555(uint32_t v) {
    uint32_t r = (v >> 10) & 0x1F, g = (v >> 5) & 0x1F, b = v & 0x1F;
    return (((r << 3) | (r >> 2)) << 16) | (((g << 3) | (g >> 2)) << 8) | ((b << 3) | (b >> 2));
}

}  // namespace

int32_t loadXwd(const host::Filter& filter, const std::string& path, Raster* raster) {
    FilterInfo info = {};
    int32_t status = host::probe(filter, path, &info);
    if (status != FLT_SUCCESS) return status;
    if (info.width < 1 || info.height < 1 || static_cast<int64_t>(info.width) * info.height > kMaxPixels)
        return FLT_ERR_BAD_FORMAT;
    host::Image image;
    status = host::load(filter, path, &image);
    if (status != FLT_SUCCESS) return status;
    bool ramp = image.bitsPerPixel <= 8 && image.palette.size == 0;
    bool fifteen = image.bitsPerPixel == 16 && info.bitsPerPixel == 15;
    raster->allocate(image.width, image.height);
    for (int32_t y = 0; y < image.height; ++y)
        for (int32_t x = 0; x < image.width; ++x) {
            uint32_t& out = raster->at(x, y);
            if (ramp) out = rampRgb(image.pixel(x, y), image.bitsPerPixel);
            else if (fifteen) out = rgb555(image.pixel(x, y));
            else out = image.rgb(x, y);
        }
    return FLT_SUCCESS;
}

int32_t defaultDepth(Tone tone, bool x10) {
    if (tone == Tone::Bilevel) return 1;
    if (tone == Tone::Colour && !x10) return 24;
    return 8;
}

host::Image saveSource(const Raster& raster) {
    host::Image image;
    Tone tone = classify(raster);
    if (tone == Tone::Colour) {
        image.allocate(raster.width, raster.height, 24);
        for (int32_t y = 0; y < raster.height; ++y)
            for (int32_t x = 0; x < raster.width; ++x) image.setPixel(x, y, raster.at(x, y));
        return image;
    }
    image.allocate(raster.width, raster.height, 8);
    std::map<uint32_t, uint32_t> index;  // colour -> palette index, in colour order
    if (tone == Tone::Grey || tone == Tone::Bilevel) {
        for (uint32_t level = 0; level < 256; ++level) index[greyRgb(level)] = level;
    } else {
        for (uint32_t c : raster.pixels) index.emplace(c, 0);
        uint32_t next = 0;
        for (auto& entry : index) entry.second = next++;
    }
    for (const auto& entry : index) {
        uint32_t c = entry.first;
        image.palette.colors[entry.second] =
            ColorQuad{static_cast<uint8_t>(blueOf(c)), static_cast<uint8_t>(greenOf(c)), static_cast<uint8_t>(redOf(c)), 0};
    }
    image.palette.attached = 1;
    image.palette.count = image.palette.size = static_cast<int32_t>(index.size());
    for (int32_t y = 0; y < raster.height; ++y)
        for (int32_t x = 0; x < raster.width; ++x) image.setPixel(x, y, index[raster.at(x, y)]);
    return image;
}

int32_t saveXwd(const host::Filter& filter, const std::string& path, const Raster& raster, int32_t depth, bool x10) {
    host::Image source = saveSource(raster);
    return host::save(filter, path, source, depth, x10 ? FLT_FORMAT_X10 : FLT_FORMAT_X11);
}

}  // namespace xwdconv
