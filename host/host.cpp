// The reference host: the probe, load and save protocols. See host.h.

#include "host.h"

#include <cstring>
#include <vector>

namespace host {

const char* statusText(int32_t status) {
    switch (status) {
        case FLT_SUCCESS: return "success";
        case FLT_ERR_NO_MEMORY: return "out of memory";
        case FLT_ERR_FILE_WRITE: return "cannot write the whole file";
        case FLT_ERR_FILE_READ: return "file ends early";
        case FLT_ERR_NO_FILE_NAME: return "no file name";
        case FLT_ERR_BAD_FORMAT: return "not an XWD file, or a layout the filter does not read";
        case FLT_ERR_FILE_OPEN: return "cannot open the file";
        case FLT_ERR_NULL_BUFFER: return "no buffer";
        case FLT_ERR_FILE_CREATE: return "cannot create the file";
        case FLT_ERR_SAVE_FORMAT: return "not an XWD format code";
        case FLT_ERR_BITS_PER_PIXEL: return "unsupported bits per pixel";
        default: return status > FLT_SUCCESS ? "stopped by the host" : "failed";
    }
}

// ---- Probe ----------------------------------------------------------------

int32_t probe(const Filter& filter, const std::string& path, FilterInfo* info) {
    std::u16string name;
    if (!utf16(path, &name)) return FLT_ERR_FILE_OPEN;
    KernelFile file = kernelOpen(reinterpret_cast<const uint16_t*>(name.c_str()), KERNEL_OPEN_READ_FLAGS,
                                 KERNEL_OPEN_READ_MODE);
    if (file == -1) return FLT_ERR_FILE_OPEN;
    FilterInfoRequest request = infoRequest(file, info);
    int32_t status = filter.info(&request);
    kernelClose(file);
    return status;
}

int32_t rowBitsFromInfo(const FilterInfo& info) {
    int32_t depth = info.bitsPerPixel;
    if (depth == 24 && info.height > 0 && info.width > 0 &&
        static_cast<int64_t>(static_cast<uint32_t>(info.imageSize) / static_cast<uint32_t>(info.height)) >=
            static_cast<int64_t>(info.width) * 4)
        return 32;
    static const int32_t stored[] = {1, 4, 8, 16, 24, 32};
    for (int32_t bits : stored)
        if (depth <= bits) return bits;
    return 32;
}

// ---- Load -----------------------------------------------------------------

int32_t loadRows(const Filter& filter, const std::string& path, HostBitmap* bitmap, RowCallback rowCallback,
                 void* context) {
    std::u16string name;
    if (!utf16(path, &name)) return FLT_ERR_FILE_OPEN;
    FilterLoadRequest request =
        loadRequest(reinterpret_cast<const uint16_t*>(name.c_str()), bitmap, rowCallback, context);
    return filter.load(&request);
}

namespace {

int32_t XWD_CALL storeRow(void* hostContext, HostBitmap* bitmap, uint8_t* rowBuffer, int32_t rowFlags,
                          int32_t rowIndex, int32_t lineCount, void* userData) {
    (void)bitmap;
    (void)rowFlags;
    (void)lineCount;
    (void)userData;
    Image* image = static_cast<Image*>(hostContext);
    if (rowIndex >= 0 && rowIndex < image->height)
        std::memcpy(image->row(rowIndex), rowBuffer, static_cast<size_t>(image->bytesPerLine));
    return 1;
}

}  // namespace

int32_t load(const Filter& filter, const std::string& path, Image* image) {
    FilterInfo info;
    std::memset(&info, 0, sizeof info);
    int32_t status = probe(filter, path, &info);
    if (status != FLT_SUCCESS) return status;
    int32_t bits = rowBitsFromInfo(info);
    if (info.width <= 0 || info.height <= 0 ||
        static_cast<int64_t>(info.width) * info.height * bits > (int64_t(1) << 36))
        return FLT_ERR_BAD_FORMAT;
    image->allocate(info.width, info.height, bits);
    HostBitmap bitmap = bitmapRecord(image->width, image->height, image->bitsPerPixel, image->bytesPerLine);
    kernelSetPaletteStore(&bitmap, &image->palette);
    return loadRows(filter, path, &bitmap, storeRow, image);
}

// ---- Save -----------------------------------------------------------------

namespace {

struct SaveContext {
    const Image* source;
    Image converted;
    HostBitmap convertedBitmap;
    HostPalette palette;
    std::vector<uint8_t> rowBuffer;
};

int32_t XWD_CALL prepare(HostBitmap* bitmap, HostBitmap** convertedBitmap, int32_t targetBits, uint32_t* flags,
                         uint8_t** rowBuffer, int32_t one, void* convertParam1, void* convertParam2,
                         HostPalette** palette) {
    (void)bitmap;
    (void)flags;
    (void)one;
    (void)convertParam2;
    SaveContext* context = static_cast<SaveContext*>(convertParam1);
    context->converted = convertImage(*context->source, targetBits);
    const Image& c = context->converted;
    context->convertedBitmap = bitmapRecord(c.width, c.height, targetBits, c.bytesPerLine);
    std::memset(&context->palette, 0, sizeof context->palette);
    std::memcpy(context->palette.colors, c.palette.colors, sizeof context->palette.colors);
    context->rowBuffer.assign(static_cast<size_t>(c.bytesPerLine), 0);
    *convertedBitmap = &context->convertedBitmap;
    *rowBuffer = context->rowBuffer.data();
    *palette = &context->palette;
    return 1;
}

int32_t XWD_CALL release(HostBitmap* bitmap, HostBitmap** convertedBitmap, uint32_t* flags, uint8_t** rowBuffer,
                         HostPalette** palette) {
    (void)bitmap;
    (void)convertedBitmap;
    (void)flags;
    (void)rowBuffer;
    (void)palette;
    return 1;  // the context outlives the save and frees its copy itself
}

int32_t XWD_CALL fetchRow(HostBitmap* bitmap, HostBitmap* convertedBitmap, uint8_t* rowBuffer, int32_t rowIndex,
                          int32_t one, uint32_t flags, void* convertParam1, void* convertParam2,
                          HostPalette* palette) {
    (void)convertedBitmap;
    (void)one;
    (void)flags;
    (void)convertParam2;
    (void)palette;
    SaveContext* context = static_cast<SaveContext*>(convertParam1);
    // A bitmap of rowOrder 4 numbers its rows from the bottom up.
    int32_t height = context->converted.height;
    int32_t y = bitmap->rowOrder == FLT_ROW_ORDER_BOTTOM_UP ? height - 1 - rowIndex : rowIndex;
    if (y >= 0 && y < height)
        std::memcpy(rowBuffer, context->converted.row(y), static_cast<size_t>(context->converted.bytesPerLine));
    return 1;
}

}  // namespace

int32_t save(const Filter& filter, const std::string& path, const Image& source, int32_t targetBits,
             int32_t formatCode) {
    std::u16string name;
    if (!utf16(path, &name)) return FLT_ERR_FILE_CREATE;
    SaveContext context;
    context.source = &source;
    HostBitmap bitmap = bitmapRecord(source.width, source.height, source.bitsPerPixel, source.bytesPerLine);
    FilterSaveRequest request = saveRequest(reinterpret_cast<const uint16_t*>(name.c_str()), &bitmap, targetBits,
                                            formatCode, SaveCallbacks{prepare, release, fetchRow}, &context);
    return filter.save(&request);
}

}  // namespace host
