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

// Text that does not fit is cut to leave space for the zero byte: with errorSize 8, "not found"
// becomes "not fou". A null or empty buffer means the caller wants no text.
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
    // dladdr looks up which loaded file contains the address of one of this library's own
    // functions, so the answer is the library's path and not the program's.
    if (dladdr(reinterpret_cast<void*>(&xwdHostLoadFilter), &where) == 0 || !where.dli_fname)
        return host::programFolder();
    std::string path = where.dli_fname;
    size_t slash = path.find_last_of('/');
    // "/usr/lib/libxwdhost.so" gives "/usr/lib"; a path without a slash means the current folder.
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
#endif
}

// A non-empty XWD_FILTER_LIBRARY is used as the whole path of the filter, not as a folder; set but
// empty counts as unset.
std::string defaultFilter() {
    const char* configured = std::getenv("XWD_FILTER_LIBRARY");
    if (configured && *configured) return configured;
    return libraryFolder() + "/" + host::filterFileName();
}

// The result shares the handle with `filter` and does not load the library again, so unloading
// through either one ends both.
host::Filter asFilter(const XwdHostFilter& filter) {
    host::Filter f;
    f.handle = filter.handle;
    f.info = filter.info;
    f.load = filter.load;
    f.save = filter.save;
    return f;
}

// Fields are copied one by one, here and in the other direction in xwdHostPlanLoad, so a field
// added to the plan has to be added in both places.
host::LoadPlan asPlan(const XwdHostLoadPlan& plan) {
    host::LoadPlan p;
    p.info = plan.info;
    p.rowBits = plan.rowBits;
    p.rowBytes = plan.rowBytes;
    p.fileBytes = plan.fileBytes;
    p.xyBitmap = plan.xyBitmap != 0;
    return p;
}

// The C callback as a stream's target, with the load's palette store.
struct CallbackRows {
    XwdHostRowFn row;
    void* context;
    KernelPaletteStore palette;
};

// Only a return of exactly 1 goes on; other values, 2 or -1 included, stop the load. The C caller
// is given the raw palette store instead of the decoder and can pass it to xwdHostDecodeRow.
bool callbackRow(void* c, int32_t y, const uint8_t* pixels, const host::RowDecoder&) {
    CallbackRows* rows = static_cast<CallbackRows*>(c);
    return rows->row(rows->context, y, pixels, &rows->palette) == 1;
}

}  // namespace

extern "C" {

int32_t xwdHostLoadFilter(const char* path, XwdHostFilter* filter, char* error, size_t errorSize) {
    // Cleared before anything can fail, so after a return of 0 the caller's record holds no handle
    // and no function pointers.
    std::memset(filter, 0, sizeof *filter);
    host::Filter loaded;
    std::string reason;
    // A null path selects defaultFilter().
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
    // Clears the handle and entry points in the caller's record, which would otherwise still point
    // into the unloaded library. Copies the caller made of the record are not reached.
    std::memset(filter, 0, sizeof *filter);
}

const char* xwdHostStatusText(int32_t status) { return host::statusText(status); }

int32_t xwdHostFileName(const char* name, uint16_t* out, size_t capacity) {
    std::u16string wide;
    // The terminating zero must fit as well, so a capacity of 5 takes names of at most 4 UTF-16
    // units. The returned length leaves the zero out.
    if (!host::utf16(name, &wide) || wide.size() >= capacity) return -1;
    std::memcpy(out, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
    return static_cast<int32_t>(wide.size());
}

int32_t xwdHostProbe(const XwdHostFilter* filter, const char* path, FilterInfo* info) {
    return host::probe(asFilter(*filter), path, info);
}

int32_t xwdHostRowBits(const FilterInfo* info) { return host::rowBitsFromInfo(*info); }

int32_t xwdHostRowBytes(int32_t width, int32_t bitsPerPixel) {
    // Rounds the row up to whole 32-bit words: 10 pixels of 24 bits are 240 bits, (240 + 31) / 32
    // gives 8 words, so 32 bytes. The product is formed in 64 bits, so a large width is seen to
    // exceed INT32_MAX and is answered with -1 instead of wrapping.
    int64_t bytes = (static_cast<int64_t>(width) * bitsPerPixel + 31) / 32 * 4;
    return width < 0 || bitsPerPixel < 0 || bytes > INT32_MAX ? -1 : static_cast<int32_t>(bytes);
}

int32_t xwdHostDecodeRow(const FilterInfo* info, const uint8_t* row, const KernelPaletteStore* palette,
                         uint8_t* rgb) {
    int32_t bits = host::rowBitsFromInfo(*info);
    // Other depths are turned away before a decoder is built for them, and `rgb` is then left
    // untouched.
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return 0;
    // Stands in for a null palette, so that the decoder always has a store to refer to.
    static const KernelPaletteStore none = {};
    host::RowDecoder decoder(bits, info->bitsPerPixel, palette ? *palette : none);
    // Writes three bytes for each of info->width pixels, so `rgb` needs room for 3 * width.
    decoder.decodeRgb(row, info->width, rgb);
    return 1;
}

int32_t xwdHostPlanLoad(const XwdHostFilter* filter, const char* path, int64_t fileBytes, XwdHostLoadPlan* plan) {
    // Cleared first, so a failed plan leaves zeros and not values from an earlier call.
    std::memset(plan, 0, sizeof *plan);
    host::LoadPlan p;
    int32_t status = host::planLoad(asFilter(*filter), path, fileBytes, &p);
    if (status != FLT_SUCCESS) return status;
    plan->info = p.info;
    plan->rowBits = p.rowBits;
    plan->rowBytes = p.rowBytes;
    plan->fileBytes = p.fileBytes;
    plan->xyBitmap = p.xyBitmap ? 1 : 0;
    return FLT_SUCCESS;
}

int32_t xwdHostStreamLoad(const XwdHostFilter* filter, const char* path, const XwdHostLoadPlan* plan,
                          XwdHostRowFn row, void* context, int32_t* rows) {
    // The callback's context, with the palette store in it, lives on this stack frame. The palette
    // pointer a row callback receives is therefore good only until this function returns; a caller
    // that wants the palette later must copy it.
    CallbackRows rowsOut = {row, context, {}};
    host::RowTarget target;
    target.context = &rowsOut;
    target.row = callbackRow;
    host::StreamResult result = host::streamLoad(asFilter(*filter), path, asPlan(*plan), target, &rowsOut.palette);
    // Set on failure too, so the caller can tell how much of the picture arrived.
    if (rows) *rows = result.rows;
    return result.status;
}

int32_t xwdHostSignature(const uint8_t* bytes, size_t size, int32_t* bigEndian, uint32_t* headerSize) {
    host::XwdSignature signature = host::xwdSignature(bytes, size);
    // Both out-arguments are optional, and they are filled in even when the bytes match neither
    // variant and 0 is returned.
    if (bigEndian) *bigEndian = signature.bigEndian ? 1 : 0;
    if (headerSize) *headerSize = signature.headerSize;
    switch (signature.variant) {
        case host::XwdVariant::X11: return FLT_FORMAT_X11;
        case host::XwdVariant::X10: return FLT_FORMAT_X10;
        case host::XwdVariant::None: break;
    }
    return 0;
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
// for the call and would have to take it again for every row). The load is
// the host's one streaming load; this only keeps its rows.

namespace {

// The bytes a row really fills, without padding to 32 bits: 10 pixels of 1 bit need (10 + 7) / 8 =
// 2 bytes as rows, 10 as indexes and 30 as RGB. The palette layout needs none and gets 0.
int64_t layoutRowBytes(int32_t layout, int32_t width, int32_t rowBits) {
    switch (layout) {
        case XWD_HOST_PIXELS_ROWS: return (static_cast<int64_t>(width) * rowBits + 7) / 8;
        case XWD_HOST_PIXELS_INDEXES: return width;
        case XWD_HOST_PIXELS_RGB: return 3 * static_cast<int64_t>(width);
        default: return 0;
    }
}

// Where the rows go: the caller's buffer, in one of the layouts.
struct PixelKeeper {
    int32_t layout = XWD_HOST_PIXELS_ROWS;
    int32_t width = 0;
    int32_t rowBits = 0;
    uint8_t* pixels = nullptr;
    int64_t stride = 0;
    uint8_t* colours = nullptr;

    // Copies the palette for each layout when the caller gave `colours`, which must hold 3 bytes
    // per palette entry: 0x102030 is stored as 0x10, 0x20, 0x30.
    bool begin(const host::RowDecoder& decoder) {
        if (colours && decoder.paletteColours()) {
            for (int32_t i = 0; i < decoder.paletteCount(); ++i) {
                uint32_t c = decoder.paletteColours()[i];
                colours[3 * i] = static_cast<uint8_t>(c >> 16);
                colours[3 * i + 1] = static_cast<uint8_t>(c >> 8);
                colours[3 * i + 2] = static_cast<uint8_t>(c);
            }
        }
        // Returning false for the palette layout ends the load before a row is kept, since
        // `pixels` may be null then. xwdHostLoadPixels turns this stop into success.
        return layout != XWD_HOST_PIXELS_PALETTE;
    }

    bool row(int32_t y, const uint8_t* in, const host::RowDecoder& decoder) {
        uint8_t* out = pixels + y * stride;
        switch (layout) {
            case XWD_HOST_PIXELS_ROWS:
                // Copies only the bytes that hold pixels, so a caller's stride may be smaller than
                // the padded row the filter delivers, and bytes between the caller's rows stay as
                // they were.
                std::memcpy(out, in, static_cast<size_t>(layoutRowBytes(layout, width, rowBits)));
                break;
            case XWD_HOST_PIXELS_INDEXES: decoder.decodeIndexes(in, width, out); break;
            default: decoder.decodeRgb(in, width, out); break;
        }
        return true;
    }
};

}  // namespace

extern "C" {

int32_t xwdHostLoadPixels(const XwdHostFilter* filter, const char* path, const XwdHostLoadPlan* plan, int32_t layout,
                          uint8_t* pixels, int64_t stride, uint8_t* colours) {
    const int32_t rowBits = plan->rowBits;
    // The range test relies on the layout constants being consecutive, with rows first and palette
    // last.
    if (layout < XWD_HOST_PIXELS_ROWS || layout > XWD_HOST_PIXELS_PALETTE) return FLT_ERR_BAD_FORMAT;
    // A row of more than 8 bits per pixel holds colours, which do not fit one index byte.
    if (layout == XWD_HOST_PIXELS_INDEXES && rowBits > 8) return FLT_ERR_BAD_FORMAT;
    // A negative stride fails this test too. The buffer's total size is not known here: the caller
    // must provide room for stride times the height.
    if (layout != XWD_HOST_PIXELS_PALETTE && (!pixels || stride < layoutRowBytes(layout, plan->info.width, rowBits)))
        return FLT_ERR_NULL_BUFFER;
    PixelKeeper keeper;
    keeper.layout = layout;
    keeper.width = plan->info.width;
    keeper.rowBits = rowBits;
    keeper.pixels = pixels;
    keeper.stride = stride;
    keeper.colours = colours;
    host::StreamResult result = host::streamLoad(asFilter(*filter), path, asPlan(*plan), host::rowTargetOf(keeper));
    // Only the stop that begin() asked for, before the first row, counts as success. Another
    // failure while reading the palette keeps its own status.
    if (layout == XWD_HOST_PIXELS_PALETTE && result.stopped() && result.rows == 0) return FLT_SUCCESS;
    return result.status;
}

int32_t xwdHostSaveRgb(const XwdHostFilter* filter, const char* path, int32_t width, int32_t height,
                       const uint8_t* rgb, int64_t stride, int32_t depth, int32_t formatCode) {
    return xwdHostSaveRgbDither(filter, path, width, height, rgb, stride, depth, formatCode,
                                XWD_HOST_DITHER_FLOYD_STEINBERG);
}

int32_t xwdHostSaveRgbDither(const XwdHostFilter* filter, const char* path, int32_t width, int32_t height,
                             const uint8_t* rgb, int64_t stride, int32_t depth, int32_t formatCode, int32_t dither) {
    if (width <= 0 || height <= 0) return FLT_ERR_BAD_FORMAT;
    if (dither != XWD_HOST_DITHER_FLOYD_STEINBERG && dither != XWD_HOST_DITHER_NONE) return FLT_ERR_BAD_FORMAT;
    // Input rows may be padded but not overlap: a width of 100 needs a stride of at least 300.
    if (!rgb || stride < 3 * static_cast<int64_t>(width)) return FLT_ERR_NULL_BUFFER;
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* in = rgb + y * stride;
        // Widened before multiplying, because y * width can pass the 32-bit range in a large
        // picture.
        uint32_t* out = pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int32_t x = 0; x < width; ++x)
            out[x] = (uint32_t(in[3 * x]) << 16) | (uint32_t(in[3 * x + 1]) << 8) | in[3 * x + 2];
    }
    // The pixels are moved, so the picture is not held twice while it is saved.
    return host::savePicture(asFilter(*filter), path, width, height, std::move(pixels), depth, formatCode,
                             dither == XWD_HOST_DITHER_NONE ? host::Dither::None : host::Dither::FloydSteinberg);
}

}  // extern "C"
