// The reference host: the probe, load and save protocols. See host.h.

#include "host.h"

#include <cstring>

namespace host {

// Runs the filter's probe, load and save on files named in UTF-8, and puts the resulting status
// codes into words. A load probes first, builds a plan from the answer, sizes the image to that
// plan and then streams the rows into it. A save passes the filter a description of the source and
// a SaveCopy, which comes back to the callbacks so that they can convert and hand out rows. Names
// are turned into UTF-16 before the filter is called, so a bad name never reaches it.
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
        // Positive codes and kStopped are the host's own refusals; other codes without a case get
        // the general word.
        default: return status > FLT_SUCCESS || status == kStopped ? "stopped by the host" : "failed";
    }
}

std::string statusMessage(int32_t status) {
    return std::string(statusText(status)) + " (status " + std::to_string(status) + ")";
}

// ---- Probe ----------------------------------------------------------------

int32_t probe(const Filter& filter, const std::string& path, FilterInfo* info) {
    std::u16string name;
    if (!utf16(path, &name)) return FLT_ERR_FILE_OPEN;
    // The probe opens the file itself and closes it below whatever fltInfo returns.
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
    // For 100 by 50 pixels, an image size of 20000 is 400 bytes a row, or 4 a pixel, so 32; 15000
    // is 300 a row and falls through to 24. The height test prevents a division by zero, and the
    // unsigned cast keeps sizes past INT32_MAX positive.
    if (depth == 24 && info.height > 0 && info.width > 0 &&
        static_cast<int64_t>(static_cast<uint32_t>(info.imageSize) / static_cast<uint32_t>(info.height)) >=
            static_cast<int64_t>(info.width) * 4)
        return 32;
    static const int32_t stored[] = {1, 4, 8, 16, 24, 32};
    // Takes the first size that holds the depth, so the table must stay in ascending order: 15
    // gives 16, and 30 gives 32.
    for (int32_t bits : stored)
        if (depth <= bits) return bits;
    return 32;
}

// ---- Load -----------------------------------------------------------------

int32_t loadRows(const Filter& filter, const std::string& path, HostBitmap* bitmap, RowCallback rowCallback,
                 void* context) {
    std::u16string name;
    if (!utf16(path, &name)) return FLT_ERR_FILE_OPEN;
    // The request is built on a pointer into name, which therefore has to stay in scope until the
    // filter returns.
    FilterLoadRequest request =
        loadRequest(reinterpret_cast<const uint16_t*>(name.c_str()), bitmap, rowCallback, context);
    return filter.load(&request);
}

namespace {

// The image's rows as delivered; the palette lands in the image at the
// first row.
class ImageRows {
public:
    explicit ImageRows(Image* image) : image_(image) {}
    // Nothing to prepare: load has already sized the image.
    bool begin(const RowDecoder&) { return true; }
    bool row(int32_t y, const uint8_t* pixels, const RowDecoder&) {
        storeRow(image_, y, pixels);
        return true;
    }

private:
    // Borrowed from load's caller, not owned.
    Image* image_;
};

}  // namespace

int32_t load(const Filter& filter, const std::string& path, Image* image) {
    FilterInfo info = {};
    int32_t status = probe(filter, path, &info);
    if (status != FLT_SUCCESS) return status;
    // The plan comes before the allocation because its rowBits, which can exceed the picture's
    // depth, decide how wide the image's rows are.
    LoadPlan plan = planOf(info, -1, false);
    status = allocateForLoad(image, info.width, info.height, plan.rowBits);
    if (status != FLT_SUCCESS) return status;
    // Set after the image is sized, since Image::allocate resets depth to 0. The depth is kept
    // apart from the row size because Image::rgb uses both to read a colour.
    image->depth = info.bitsPerPixel;
    ImageRows rows(image);
    return streamLoad(filter, path, plan, rowTargetOf(rows), &image->palette).status;
}

// ---- Save -----------------------------------------------------------------

namespace {

// Chooses the target depth's palette and hands out the target's shape; the
// fetches convert the rows one at a time (startRowConversion).
int32_t XWD_CALL prepare(HostBitmap* bitmap, HostBitmap** convertedBitmap, int32_t targetBits, uint32_t* flags,
                         uint8_t** rowBuffer, int32_t one, void* convertParam1, void* convertParam2,
                         HostPalette** palette) {
    (void)bitmap;
    (void)flags;
    (void)one;
    (void)convertParam2;
    // The same pointer that saveDescribed passes as the last argument of saveRequest; the cast
    // relies on that.
    SaveCopy* copy = static_cast<SaveCopy*>(convertParam1);
    // Must come before the hand-out, which passes on the palette chosen here.
    startRowConversion(copy, targetBits);
    handOutCopy(copy, targetBits, copy->image.height, convertedBitmap, rowBuffer, palette);
    return 1;
}

}  // namespace

int32_t save(const Filter& filter, const std::string& path, const Image& source, int32_t targetBits,
             int32_t formatCode, Dither dither) {
    // Describes the source just as it is laid out, so here the description and the converted rows
    // agree.
    HostBitmap bitmap = bitmapRecord(source.width, source.height, source.bitsPerPixel, source.bytesPerLine);
    return saveDescribed(filter, path, source, bitmap, targetBits, formatCode, dither);
}

int32_t saveDescribed(const Filter& filter, const std::string& path, const Image& source, const HostBitmap& described,
                      int32_t targetBits, int32_t formatCode, Dither dither) {
    std::u16string name;
    if (!utf16(path, &name)) return FLT_ERR_FILE_CREATE;
    // Lives on this stack frame and only points at the source, so both must last until filter.save
    // returns. Each save gets a fresh one, and no conversion state carries over.
    SaveCopy copy;
    copy.source = &source;
    copy.dither = dither;
    // A copy, because the request takes a pointer to a record that is not const, while the
    // caller's description is.
    HostBitmap bitmap = described;
    FilterSaveRequest request = saveRequest(reinterpret_cast<const uint16_t*>(name.c_str()), &bitmap, targetBits,
                                            formatCode, SaveCallbacks{prepare, keepCopy, fetchFromCopy}, &copy);
    return filter.save(&request);
}

}  // namespace host
