// Request records. See requests.h.

#include "requests.h"

#include <cstring>

namespace host {

// Each builder clears a whole record to zero bytes, copies its arguments in and returns it by
// value. Nothing is allocated, and pointers are stored as given, so the names, bitmaps and
// contexts behind them must stay alive until the filter call that uses the record has returned.
HostBitmap bitmapRecord(int32_t width, int32_t height, int32_t bitsPerPixel, int32_t bytesPerLine) {
    HostBitmap bitmap;
    std::memset(&bitmap, 0, sizeof bitmap);
    bitmap.width = width;
    bitmap.height = height;
    bitmap.bitsPerPixel = bitsPerPixel;
    bitmap.bytesPerLine = bytesPerLine;
    return bitmap;
}

FilterInfoRequest infoRequest(KernelFile file, FilterInfo* info) {
    FilterInfoRequest request;
    std::memset(&request, 0, sizeof request);
    request.fileHandle = file;
    request.info = info;
    return request;
}

FilterLoadRequest loadRequest(const uint16_t* fileName, HostBitmap* bitmap, RowCallback rowCallback,
                              void* context) {
    FilterLoadRequest request;
    std::memset(&request, 0, sizeof request);
    request.fileName = fileName;
    request.bitmap = bitmap;
    request.rowCallback = rowCallback;
    request.userData = context;
    request.hostContext = context;
    return request;
}

FilterSaveRequest saveRequest(const uint16_t* fileName, HostBitmap* bitmap, int32_t bitsPerPixel,
                              int32_t formatCode, const SaveCallbacks& callbacks, void* convertParam1,
                              void* convertParam2) {
    FilterSaveRequest request;
    // The flags field has no parameter and keeps the zero set here; a caller that wants other bits
    // writes them into the returned record before the filter call.
    std::memset(&request, 0, sizeof request);
    request.fileName = fileName;
    request.bitmap = bitmap;
    request.bitsPerPixel = bitsPerPixel;
    request.formatCode = formatCode;
    request.convertParam1 = convertParam1;
    request.convertParam2 = convertParam2;
    // The three pointers are copied out of the struct, so a temporary SaveCallbacks is enough.
    request.prepareCallback = callbacks.prepare;
    request.releaseCallback = callbacks.release;
    request.fetchRowCallback = callbacks.fetchRow;
    return request;
}

}  // namespace host
