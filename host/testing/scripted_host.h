// scripted_host.h - for tests only: a host whose load and save can be told
// to misbehave (another stride or depth, a callback that stops or fails on
// a given row, a converted copy of another height, no palette) and that
// logs every callback it receives, so tests see exactly what the filter did.
// Built on the same request records as the reference host (requests.h).
#ifndef XWD_HOST_TESTING_SCRIPTED_HOST_H
#define XWD_HOST_TESTING_SCRIPTED_HOST_H

#include "host.h"

#include <cstdint>
#include <string>
#include <vector>

namespace host {

struct LoadOptions {
    int32_t rowBits = 0;        // bits per pixel of the host bitmap; 0 = from the probe
    int32_t bytesPerLine = 0;   // host stride; 0 = rows padded to 32 bits
    int32_t stopAtRow = -1;     // rowCallback returns stopResult on this row
    int32_t stopResult = 0;
    bool probeFirst = true;     // size the bitmap from fltInfo (else from rowBits and the width/height given)
    int32_t width = 0, height = 0;  // when probeFirst is false
};

struct LoadLog {
    std::vector<int32_t> rowIndexes;
    std::vector<int32_t> rowFlags;
    std::vector<int32_t> lineCounts;
    bool sameBitmap = true;    // every call got the request's bitmap
    bool sameContext = true;   // and its hostContext and userData
};

// Probes (unless told not to), sizes the image and loads it through
// fltLoad as `options` say, logging each row into *log when given; returns
// fltLoad's status (or the probe's, when that failed).
int32_t load(const Filter& filter, const std::string& path, Image* image, LoadLog* log,
             const LoadOptions& options = LoadOptions());

struct SaveOptions {
    int32_t rowOrder = 0;          // the source bitmap's rowOrder
    uint32_t flags = 0;            // the request's flag word on entry
    int32_t prepareResult = 1;     // what prepareCallback returns
    int32_t fetchStopAtCall = -1;  // the n-th fetch (0-based) returns fetchStopResult
    int32_t fetchStopResult = 0;
    int32_t convertedHeight = -1;  // reports another height for the converted copy
    int32_t sourceBitsOverride = 0;  // reports another depth for the source bitmap
    bool nullPalette = false;      // prepareCallback hands out no palette
    int32_t convertedBytesPerLine = 0;  // the converted copy's stride; 0 = rows padded to 32 bits
};

struct SaveLog {
    int32_t prepareCalls = 0;
    int32_t releaseCalls = 0;
    std::vector<int32_t> fetchIndexes;
    uint32_t flagsAtPrepare = 0;
    uint32_t flagsAtRelease = 0;
    uint32_t flagsAfter = 0;       // request.flags after fltSave
};

// Saves `source` as an XWD file of `formatCode` at `targetBits`, behaving as
// `options` say and logging the callbacks into *log when given.
int32_t save(const Filter& filter, const std::string& path, const Image& source, int32_t targetBits,
             int32_t formatCode, SaveLog* log, const SaveOptions& options = SaveOptions());

}  // namespace host

#endif  // XWD_HOST_TESTING_SCRIPTED_HOST_H
