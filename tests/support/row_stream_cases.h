// row_stream_cases.h - what every streaming load must do, as one table of
// cases over a scripted filter: a filter whose probe reports the case's
// picture and whose load delivers the case's rows in the case's order and
// ends with the case's status. Each program's row target runs the table in
// its own tests (tests/row_stream_test.cpp, xwdconv's formats_test.cpp, the
// plug-ins' stream_contract_test.cpp).
#ifndef XWD_TEST_ROW_STREAM_CASES_H
#define XWD_TEST_ROW_STREAM_CASES_H

#include "host.h"

#include <cstring>
#include <vector>

namespace xwdtest {

struct StreamCase {
    const char* what;
    int32_t width, height, depth;
    std::vector<int32_t> delivered;  // the rows the load delivers, in order
    int32_t loadStatus;              // what the load returns after them
    int64_t fileBytes;               // -1: unknown
    bool xyBitmap;
    int32_t imageSize;
    int32_t stopAt;                  // the target stops at this row (-1: never)
    int32_t want;                    // the stream's status
    int32_t wantRows;                // rows the target took
    bool loadRuns;                   // whether the filter's load is called at all
};

inline const std::vector<StreamCase>& streamCases() {
    const int32_t ok = FLT_SUCCESS;
    static const std::vector<StreamCase> cases = {
        {"every row, in order", 4, 3, 8, {0, 1, 2}, ok, -1, false, 12, -1, ok, 3, true},
        {"a row out of order", 4, 3, 8, {0, 2, 1}, ok, -1, false, 12, -1, FLT_ERR_BAD_FORMAT, 1, true},
        {"a row twice", 4, 3, 8, {0, 0, 1, 2}, ok, -1, false, 12, -1, FLT_ERR_BAD_FORMAT, 1, true},
        {"a row past the last", 4, 2, 8, {0, 1, 2}, ok, -1, false, 8, -1, FLT_ERR_BAD_FORMAT, 2, true},
        {"rows missing though the load says done", 4, 3, 8, {0, 1}, ok, -1, false, 12, -1, FLT_ERR_FILE_READ, 2, true},
        {"the load fails after a row", 4, 3, 8, {0}, FLT_ERR_FILE_READ, -1, false, 12, -1, FLT_ERR_FILE_READ, 1, true},
        {"stopped by the target at its second row", 4, 3, 8, {0, 1, 2}, ok, -1, false, 12, 1, host::kStopped, 1, true},
        {"stopped by the target at its first row", 4, 3, 8, {0, 1, 2}, ok, -1, false, 12, 0, host::kStopped, 0, true},
        {"no pixels: refused unloaded", 0, 3, 8, {}, ok, -1, false, 0, -1, FLT_ERR_BAD_FORMAT, 0, false},
        {"a file short of its pixels' bits: refused unloaded", 64, 64, 8, {}, ok, 4095, false, 0, -1,
         FLT_ERR_FILE_READ, 0, false},
        {"exactly its pixels' bits", 128, 1, 8, {0}, ok, 128, false, 0, -1, ok, 1, true},
        {"an XYBitmap holds one bit a pixel at any depth", 1024, 1, 8, {0}, ok, 128, true, 0, -1, ok, 1, true},
        {"an XYBitmap short of one bit a pixel", 1024, 2, 8, {}, ok, 255, true, 0, -1, FLT_ERR_FILE_READ, 0, false},
        {"a file short of its image bytes", 4, 1, 1, {}, ok, 200, false, 201, -1, FLT_ERR_FILE_READ, 0, false},
        {"an image size past 2^31, stored as 32 bits", 1, 1, 1, {}, ok, 4096, false, INT32_MIN, -1,
         FLT_ERR_FILE_READ, 0, false},
        {"65535 x 65535 from a few bytes", 65535, 65535, 1, {}, ok, 4096, false, 0, -1, FLT_ERR_FILE_READ, 0, false},
        {"rows of more than 2 GiB: refused unloaded", 1 << 30, 1 << 29, 32, {}, ok, 4096, false, 0, -1,
         FLT_ERR_BAD_FORMAT, 0, false},
    };
    return cases;
}

// Sizes from 100 bytes up, so that a file of the case's size holds a
// stored header (which tells an XYBitmap) for targets that read one.

// The filter that plays a case. One case at a time (not for threads).
struct ScriptedFilter {
    static const StreamCase*& current() {
        static const StreamCase* c = nullptr;
        return c;
    }
    static int& loads() {
        static int n = 0;
        return n;
    }
    static int32_t XWD_CALL info(FilterInfoRequest* request) {
        const StreamCase& c = *current();
        request->info->format = FLT_FORMAT_X11;
        request->info->width = c.width;
        request->info->height = c.height;
        request->info->bitsPerPixel = c.depth;
        request->info->imageSize = c.imageSize;
        return FLT_SUCCESS;
    }
    static int32_t XWD_CALL load(FilterLoadRequest* request) {
        const StreamCase& c = *current();
        ++loads();
        HostBitmap* bitmap = request->bitmap;
        std::vector<uint8_t> row(static_cast<size_t>(bitmap->bytesPerLine), 0);
        for (int32_t y : c.delivered) {
            row[0] = static_cast<uint8_t>(y);
            int32_t go = request->rowCallback(request->hostContext, bitmap, row.data(), FLT_ROW_FLAGS, y, 1,
                                              request->userData);
            if (go != 1) return go;
        }
        return c.loadStatus;
    }
    // The filter record, playing `c`.
    static host::Filter playing(const StreamCase& c) {
        current() = &c;
        loads() = 0;
        host::Filter filter;
        filter.info = info;
        filter.load = load;
        return filter;
    }
    // The probe the case reports.
    static FilterInfo probeOf(const StreamCase& c) {
        FilterInfo probed = {};
        FilterInfoRequest request = {};
        request.info = &probed;
        current() = &c;
        info(&request);
        return probed;
    }
};

// Runs `check(c, filter, plan)` for every case with the filter playing it
// and the plan its probe gives; a target that never stops a load (`stops`
// false) runs no case of a stopping target.
template <class Check>
void runStreamCases(bool stops, Check check) {
    for (const StreamCase& c : streamCases()) {
        if (c.stopAt >= 0 && !stops) continue;
        host::Filter filter = ScriptedFilter::playing(c);
        check(c, filter, host::planOf(ScriptedFilter::probeOf(c), c.fileBytes, c.xyBitmap));
    }
}

}  // namespace xwdtest

#endif  // XWD_TEST_ROW_STREAM_CASES_H
