// requests.h - the request records and bitmaps a host hands the filter,
// laid out in one place: every field the filter reads is set from the
// arguments, every host-owned span is zero. The reference host, the tests,
// the fuzzers and the benchmark all build their records here.
#ifndef XWD_HOST_REQUESTS_H
#define XWD_HOST_REQUESTS_H

#include "xwd_filter.h"

#include <cstdint>

namespace host {

// A bitmap of this size and layout; rowOrder 0 (rows from the top).
HostBitmap bitmapRecord(int32_t width, int32_t height, int32_t bitsPerPixel, int32_t bytesPerLine);

// fltInfo's request on a file the host has opened.
FilterInfoRequest infoRequest(KernelFile file, FilterInfo* info);

// fltLoad's request: `context` travels as both hostContext and userData.
FilterLoadRequest loadRequest(const uint16_t* fileName, HostBitmap* bitmap, RowCallback rowCallback,
                              void* context);

struct SaveCallbacks {
    PrepareCallback prepare;
    ReleaseCallback release;
    FetchRowCallback fetchRow;
};

// fltSave's request: write `bitmap` as `formatCode` at `bitsPerPixel`; the
// two parameters reach prepare and fetch unchanged. Flags start at 0.
FilterSaveRequest saveRequest(const uint16_t* fileName, HostBitmap* bitmap, int32_t bitsPerPixel,
                              int32_t formatCode, const SaveCallbacks& callbacks, void* convertParam1,
                              void* convertParam2 = nullptr);

}  // namespace host

#endif  // XWD_HOST_REQUESTS_H
