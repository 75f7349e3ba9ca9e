// The host library's C interface (include/xwd_host.h): thin wrappers over
// the C++ host and its decoder of delivered rows (rows.h).
// Built into the installed shared library libxwdhost.

#include "xwd_host.h"

#include "host.h"
#include "rows.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

namespace {

void putError(const std::string& text, char* error, size_t errorSize) {
    if (!error || errorSize == 0) return;
    size_t n = text.size() < errorSize - 1 ? text.size() : errorSize - 1;
    std::memcpy(error, text.data(), n);
    error[n] = '\0';
}

// The folder this library was loaded from: the filter is installed beside it.
std::string libraryFolder() {
#if defined(_WIN32)
    return host::programFolder();
#else
    Dl_info where;
    if (dladdr(reinterpret_cast<void*>(&xwdHostLoadFilter), &where) == 0 || !where.dli_fname)
        return host::programFolder();
    std::string path = where.dli_fname;
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
#endif
}

std::string defaultFilter() {
    const char* configured = std::getenv("XWD_FILTER_LIBRARY");
    if (configured && *configured) return configured;
    return libraryFolder() + "/" + host::filterFileName();
}

host::Filter asFilter(const XwdHostFilter& filter) {
    host::Filter f;
    f.handle = filter.handle;
    f.info = filter.info;
    f.load = filter.load;
    f.save = filter.save;
    return f;
}

}  // namespace

extern "C" {

int32_t xwdHostLoadFilter(const char* path, XwdHostFilter* filter, char* error, size_t errorSize) {
    std::memset(filter, 0, sizeof *filter);
    host::Filter loaded;
    std::string reason;
    if (!host::loadFilter(path ? std::string(path) : defaultFilter(), &loaded, &reason)) {
        putError(reason, error, errorSize);
        return 0;
    }
    filter->handle = loaded.handle;
    filter->info = loaded.info;
    filter->load = loaded.load;
    filter->save = loaded.save;
    return 1;
}

void xwdHostUnloadFilter(XwdHostFilter* filter) {
    host::Filter f = asFilter(*filter);
    host::unloadFilter(&f);
    std::memset(filter, 0, sizeof *filter);
}

const char* xwdHostStatusText(int32_t status) { return host::statusText(status); }

int32_t xwdHostFileName(const char* name, uint16_t* out, size_t capacity) {
    std::u16string wide;
    if (!host::utf16(name, &wide) || wide.size() >= capacity) return -1;
    std::memcpy(out, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
    return static_cast<int32_t>(wide.size());
}

int32_t xwdHostProbe(const XwdHostFilter* filter, const char* path, FilterInfo* info) {
    return host::probe(asFilter(*filter), path, info);
}

int32_t xwdHostRowBits(const FilterInfo* info) { return host::rowBitsFromInfo(*info); }

int32_t xwdHostRowBytes(int32_t width, int32_t bitsPerPixel) {
    int64_t bytes = (static_cast<int64_t>(width) * bitsPerPixel + 31) / 32 * 4;
    return width < 0 || bitsPerPixel < 0 || bytes > INT32_MAX ? -1 : static_cast<int32_t>(bytes);
}

int32_t xwdHostDecodeRow(const FilterInfo* info, const uint8_t* row, const KernelPaletteStore* palette,
                         uint8_t* rgb) {
    int32_t bits = host::rowBitsFromInfo(*info);
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return 0;
    static const KernelPaletteStore none = {};
    host::RowDecoder decoder(bits, info->bitsPerPixel, palette ? *palette : none);
    decoder.decodeRgb(row, info->width, rgb);
    return 1;
}

HostBitmap xwdHostBitmap(int32_t width, int32_t height, int32_t bitsPerPixel, int32_t bytesPerLine) {
    return host::bitmapRecord(width, height, bitsPerPixel, bytesPerLine);
}

FilterInfoRequest xwdHostInfoRequest(KernelFile file, FilterInfo* info) { return host::infoRequest(file, info); }

FilterLoadRequest xwdHostLoadRequest(const uint16_t* fileName, HostBitmap* bitmap, RowCallback rowCallback,
                                     void* context) {
    return host::loadRequest(fileName, bitmap, rowCallback, context);
}

FilterSaveRequest xwdHostSaveRequest(const uint16_t* fileName, HostBitmap* bitmap, int32_t bitsPerPixel,
                                     int32_t formatCode, PrepareCallback prepare, ReleaseCallback release,
                                     FetchRowCallback fetchRow, void* convertParam1, void* convertParam2) {
    host::SaveCallbacks callbacks = {prepare, release, fetchRow};
    return host::saveRequest(fileName, bitmap, bitsPerPixel, formatCode, callbacks, convertParam1, convertParam2);
}

}  // extern "C"

// ---- Whole pictures in one call ---------------------------------------------
// xwdHostLoadPixels and xwdHostSaveRgb: a load or a save as one call, for
// bindings that must not be called back (an interpreter releases its lock
// for the call and would have to take it again for every row).

namespace {

constexpr int32_t kStoppedAtPalette = 2;  // the row callback's "stop": the palette is in

int64_t layoutRowBytes(int32_t layout, int32_t width, int32_t rowBits) {
    switch (layout) {
        case XWD_HOST_PIXELS_ROWS: return (static_cast<int64_t>(width) * rowBits + 7) / 8;
        case XWD_HOST_PIXELS_INDEXES: return width;
        case XWD_HOST_PIXELS_RGB: return 3 * static_cast<int64_t>(width);
        default: return 0;
    }
}

struct PixelTarget {
    int32_t layout = XWD_HOST_PIXELS_ROWS;
    int32_t width = 0;
    int32_t height = 0;
    int32_t rowBits = 0;
    int32_t depth = 0;
    uint8_t* pixels = nullptr;
    int64_t stride = 0;
    const KernelPaletteStore* palette = nullptr;
    bool haveDecoder = false;
    host::RowDecoder decoder{8, 8, KernelPaletteStore{}};  // remade at the first row, once the palette is in
};

void storeIndexes(const uint8_t* in, int32_t width, int32_t rowBits, uint8_t* out) {
    if (rowBits == 1) {
        for (int32_t x = 0; x < width; ++x) out[x] = (in[x >> 3] >> (7 - (x & 7))) & 1;
    } else if (rowBits == 4) {
        for (int32_t x = 0; x < width; ++x) out[x] = (in[x >> 1] >> (x & 1 ? 0 : 4)) & 0xF;
    } else {
        std::memcpy(out, in, static_cast<size_t>(width));
    }
}

int32_t XWD_CALL receivePixelRow(void* hostContext, HostBitmap*, uint8_t* row, int32_t, int32_t rowIndex, int32_t,
                                 void*) {
    PixelTarget& t = *static_cast<PixelTarget*>(hostContext);
    if (t.layout == XWD_HOST_PIXELS_PALETTE) return kStoppedAtPalette;
    if (rowIndex < 0 || rowIndex >= t.height) return 1;
    uint8_t* out = t.pixels + rowIndex * t.stride;
    if (!t.haveDecoder && t.layout == XWD_HOST_PIXELS_RGB) {
        t.decoder = host::RowDecoder(t.rowBits, t.depth, *t.palette);
        t.haveDecoder = true;
    }
    switch (t.layout) {
        case XWD_HOST_PIXELS_ROWS:
            std::memcpy(out, row, static_cast<size_t>(layoutRowBytes(t.layout, t.width, t.rowBits)));
            break;
        case XWD_HOST_PIXELS_INDEXES: storeIndexes(row, t.width, t.rowBits, out); break;
        default: t.decoder.decodeRgb(row, t.width, out); break;
    }
    return 1;
}

}  // namespace

extern "C" {

int32_t xwdHostLoadPixels(const XwdHostFilter* filter, const char* path, const FilterInfo* info, int32_t layout,
                          uint8_t* pixels, int64_t stride, KernelPaletteStore* palette) {
    const int32_t rowBits = host::rowBitsFromInfo(*info);
    if (layout < XWD_HOST_PIXELS_ROWS || layout > XWD_HOST_PIXELS_PALETTE) return FLT_ERR_BAD_FORMAT;
    if (layout == XWD_HOST_PIXELS_INDEXES && rowBits > 8) return FLT_ERR_BAD_FORMAT;
    if (layout != XWD_HOST_PIXELS_PALETTE && (!pixels || stride < layoutRowBytes(layout, info->width, rowBits)))
        return FLT_ERR_NULL_BUFFER;
    KernelPaletteStore own = {};
    KernelPaletteStore* store = palette ? palette : &own;
    std::memset(store, 0, sizeof *store);
    PixelTarget target;
    target.layout = layout;
    target.width = info->width;
    target.height = info->height;
    target.rowBits = rowBits;
    target.depth = info->bitsPerPixel;
    target.pixels = pixels;
    target.stride = stride;
    target.palette = store;
    HostBitmap bitmap = host::bitmapRecord(info->width, info->height, rowBits,
                                           host::paddedRowBytes(info->width, rowBits));
    kernelSetPaletteStore(&bitmap, store);
    int32_t status = host::loadRows(asFilter(*filter), path, &bitmap, receivePixelRow, &target);
    if (layout == XWD_HOST_PIXELS_PALETTE && status == kStoppedAtPalette) return FLT_SUCCESS;
    return status;
}

int32_t xwdHostSaveRgb(const XwdHostFilter* filter, const char* path, int32_t width, int32_t height,
                       const uint8_t* rgb, int64_t stride, int32_t depth, int32_t formatCode) {
    if (width <= 0 || height <= 0) return FLT_ERR_BAD_FORMAT;
    if (!rgb || stride < 3 * static_cast<int64_t>(width)) return FLT_ERR_NULL_BUFFER;
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* in = rgb + y * stride;
        uint32_t* out = pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int32_t x = 0; x < width; ++x)
            out[x] = (uint32_t(in[3 * x]) << 16) | (uint32_t(in[3 * x + 1]) << 8) | in[3 * x + 2];
    }
    return host::savePicture(asFilter(*filter), path, width, height, std::move(pixels), depth, formatCode);
}

}  // extern "C"
