// The scripted test host. See scripted_host.h.

#include "scripted_host.h"

#include <cstring>

namespace host {

// ---- Load -----------------------------------------------------------------

namespace {

// Runs one load or save through the filter with callbacks that log their arguments and then do
// what the options ask. A load sizes the image from a probe or from the options, and receiveRow
// stores each row as it arrives. A save builds a converted copy in prepare and serves its rows in
// fetchRow. The state of a run sits in a local context of load or save, reached through pointers
// in the request or bitmap, so it is valid only until that function returns.
struct LoadContext {
    Image* image;
    LoadLog* log;
    const LoadOptions* options;
    HostBitmap* bitmap;
};

// The context travels as hostContext, the same pointer as userData, so a
// callback that got either wrong shows in the log.
int32_t XWD_CALL receiveRow(void* hostContext, HostBitmap* bitmap, uint8_t* rowBuffer, int32_t rowFlags,
                            int32_t rowIndex, int32_t lineCount, void* userData) {
    LoadContext* context = static_cast<LoadContext*>(hostContext);
    if (context->log) {
        context->log->rowIndexes.push_back(rowIndex);
        context->log->rowFlags.push_back(rowFlags);
        context->log->lineCounts.push_back(lineCount);
        if (bitmap != context->bitmap) context->log->sameBitmap = false;
        if (userData != hostContext) context->log->sameContext = false;
    }
    // The row is stored before the stop test, so the row that ends a load is still in the image as
    // well as in the log.
    storeRow(context->image, rowIndex, rowBuffer);
    if (rowIndex == context->options->stopAtRow) return context->options->stopResult;
    return 1;
}

}  // namespace

int32_t load(const Filter& filter, const std::string& path, Image* image, LoadLog* log,
             const LoadOptions& options) {
    int32_t width = options.width, height = options.height, bits = options.rowBits;
    if (options.probeFirst) {
        FilterInfo info;
        std::memset(&info, 0, sizeof info);
        int32_t status = probe(filter, path, &info);
        if (status != FLT_SUCCESS) return status;
        width = info.width;
        height = info.height;
        // A rowBits given in the options wins over the probe's. Without a probe, a 0 goes on to
        // allocateForLoad as it is.
        if (bits == 0) bits = rowBitsFromInfo(info);
    }
    int32_t status = allocateForLoad(image, width, height, bits);
    if (status != FLT_SUCCESS) return status;
    // The stride is changed before loadBitmap builds the record from the image. With bytesPerLine
    // 16 and height 4 the buffer becomes 64 zero bytes, whatever allocateForLoad chose.
    if (options.bytesPerLine > 0) {
        image->bytesPerLine = options.bytesPerLine;
        image->pixels.assign(static_cast<size_t>(options.bytesPerLine) * static_cast<size_t>(height), 0);
    }

    HostBitmap bitmap = loadBitmap(image);

    LoadContext context = {image, log, &options, &bitmap};
    return loadRows(filter, path, &bitmap, receiveRow, &context);
}

// ---- Save -----------------------------------------------------------------

namespace {

// Lays the image's rows out `bytesPerLine` apart: longer rows end in zero
// bytes, shorter ones lose their ends.
void restride(Image* image, int32_t bytesPerLine) {
    std::vector<uint8_t> pixels(static_cast<size_t>(bytesPerLine) * static_cast<size_t>(image->height), 0);
    // From a stride of 12 to 16, 12 bytes are copied and 4 stay zero; from 12 to 8, only the first
    // 8 are copied.
    size_t kept = static_cast<size_t>(bytesPerLine < image->bytesPerLine ? bytesPerLine : image->bytesPerLine);
    for (int32_t y = 0; y < image->height; ++y)
        std::memcpy(pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(bytesPerLine), image->row(y), kept);
    // The loop above still reads the old rows through the image, so its pixels and stride change
    // only afterwards.
    image->pixels.swap(pixels);
    image->bytesPerLine = bytesPerLine;
}

// The log pointer is never null here, unlike in LoadContext. save sets copy.source, and prepare
// fills copy.image, which fetchRow then relies on.
struct SaveContext {
    const SaveOptions* options;
    SaveLog* log;
    SaveCopy copy;
    int32_t fetchCalls = 0;
};

int32_t XWD_CALL prepare(HostBitmap* bitmap, HostBitmap** convertedBitmap, int32_t targetBits, uint32_t* flags,
                         uint8_t** rowBuffer, int32_t one, void* convertParam1, void* convertParam2,
                         HostPalette** palette) {
    (void)bitmap;
    (void)one;
    (void)convertParam2;
    SaveContext* context = static_cast<SaveContext*>(convertParam1);
    context->log->prepareCalls++;
    context->log->flagsAtPrepare = *flags;
    // A result below 1 returns before any conversion and leaves the output pointers untouched.
    if (context->options->prepareResult < 1) return context->options->prepareResult;
    context->copy.image = convertImage(*context->copy.source, targetBits);
    if (context->options->convertedBytesPerLine > 0) restride(&context->copy.image, context->options->convertedBytesPerLine);
    // Only the height passed to handOutCopy changes; the copy keeps its own. A negative value
    // means the real height, while 0 is reported as 0.
    int32_t height = context->options->convertedHeight;
    if (height < 0) height = context->copy.image.height;
    handOutCopy(&context->copy, targetBits, height, convertedBitmap, rowBuffer, palette);
    // handOutCopy receives the palette pointer too, so it is cleared after that call.
    if (context->options->nullPalette) *palette = nullptr;
    return context->options->prepareResult;
}

// Nothing is freed here: the copy belongs to the context and goes when save returns.
int32_t XWD_CALL release(HostBitmap* bitmap, HostBitmap** convertedBitmap, uint32_t* flags, uint8_t** rowBuffer,
                         HostPalette** palette) {
    (void)bitmap;
    (void)convertedBitmap;
    (void)rowBuffer;
    (void)palette;
    // The context is not among release's arguments; the host finds it
    // through its bitmap, as a real host would.
    SaveContext* context = nullptr;  // the span is bytes: copied out, as it was copied in
    // In the asserted layout this span starts at offset 28, which is not a multiple of 8, so an
    // 8-byte pointer could not be read in place.
    std::memcpy(&context, bitmap->hostOwned1, sizeof context);
    context->log->releaseCalls++;
    context->log->flagsAtRelease = *flags;
    return 1;
}

int32_t XWD_CALL fetchRow(HostBitmap* bitmap, HostBitmap* convertedBitmap, uint8_t* rowBuffer, int32_t rowIndex,
                          int32_t one, uint32_t flags, void* convertParam1, void* convertParam2,
                          HostPalette* palette) {
    (void)bitmap;
    (void)convertedBitmap;
    (void)one;
    (void)flags;
    (void)convertParam2;
    (void)palette;
    SaveContext* context = static_cast<SaveContext*>(convertParam1);
    context->log->fetchIndexes.push_back(rowIndex);
    // Counts calls, not rows: fetching 10 rows from the bottom up, call 2 asks for row 7. A
    // stopped call is already logged and leaves rowBuffer unfilled.
    int32_t call = context->fetchCalls++;
    if (call == context->options->fetchStopAtCall) return context->options->fetchStopResult;
    fetchCopyRow(context->copy, context->options->rowOrder, rowIndex, rowBuffer);
    return 1;
}

}  // namespace

int32_t save(const Filter& filter, const std::string& path, const Image& source, int32_t targetBits,
             int32_t formatCode, SaveLog* log, const SaveOptions& options) {
    SaveLog localLog;
    SaveContext context;
    context.copy.source = &source;
    context.options = &options;
    // With a local log to fall back on, the callbacks need no null test.
    context.log = log ? log : &localLog;

    HostBitmap bitmap =
        bitmapRecord(source.width, source.height,
                     options.sourceBitsOverride ? options.sourceBitsOverride : source.bitsPerPixel, source.bytesPerLine);
    bitmap.rowOrder = options.rowOrder;
    SaveContext* contextPointer = &context;
    static_assert(sizeof contextPointer <= sizeof bitmap.hostOwned1, "context fits the host span");
    // prepare and fetchRow get the context as convertParam1; release has only the bitmap, so the
    // pointer is stored there as well.
    std::memcpy(bitmap.hostOwned1, &contextPointer, sizeof contextPointer);

    // The request holds only a pointer into this string, so it must outlive the call to
    // filter.save.
    std::u16string name = utf16(path);
    FilterSaveRequest request = saveRequest(reinterpret_cast<const uint16_t*>(name.c_str()), &bitmap, targetBits,
                                            formatCode, SaveCallbacks{prepare, release, fetchRow}, &context);
    request.flags = options.flags;
    int32_t status = filter.save(&request);
    context.log->flagsAfter = request.flags;
    return status;
}

}  // namespace host
