// host.h - a small imaging host: it loads the filter library at run time,
// lays out the request records, opens files through the kernel and drives
// the filter's probe, load and save exactly as a real host does.
//
// Used by the tests, the command-line converter, the fuzzers and the
// benchmarks. The host links the kernel; the filter is found by path.
#ifndef XWD_HOST_H
#define XWD_HOST_H

#include "xwd_filter.h"
#include "xwd_kernel.h"

#include <cstdint>
#include <string>
#include <vector>

namespace host {

// The three exports of a loaded filter library.
struct Filter {
    void* handle = nullptr;
    FltInfoFn info = nullptr;
    FltLoadFn load = nullptr;
    FltSaveFn save = nullptr;
};

// Loads the filter library at `path`; on failure returns false and puts the
// reason in *error.
bool loadFilter(const std::string& path, Filter* filter, std::string* error);
void unloadFilter(Filter* filter);

// The default place of the filter library: beside the running program,
// unless XWD_FILTER_LIBRARY names it.
std::string defaultFilterPath();

// The filter at defaultFilterPath(), loaded once per process and kept; a
// program that cannot do without it (tests, fuzzers) gets the reason on
// stderr and an abort when it cannot be loaded.
const Filter& sharedFilter();

// The folder of the running program, and the file name of the filter
// library on this platform (libxwdfilter.so, xwdfilter.dll).
std::string programFolder();
const char* filterFileName();

// UTF-8 to the NUL-terminated UTF-16 the records carry.
std::u16string utf16(const std::string& utf8);

// Words for a status code ("file ends early").
const char* statusText(int32_t status);

// An image as the host keeps it: rows of bitsPerPixel-bit pixels, top row
// first, bytesPerLine bytes each. Palette images carry their colours;
// 16-bit pixels are RGB 5-6-5, 24 and 32-bit pixels blue, green, red[, x],
// all little-endian.
struct Image {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;
    int32_t bytesPerLine = 0;
    std::vector<uint8_t> pixels;
    KernelPaletteStore palette = {};

    void allocate(int32_t w, int32_t h, int32_t bits);  // zeroed, rows padded to 32 bits
    uint8_t* row(int32_t y) { return pixels.data() + static_cast<size_t>(y) * bytesPerLine; }
    const uint8_t* row(int32_t y) const { return pixels.data() + static_cast<size_t>(y) * bytesPerLine; }
    // Pixel value at (x, y): a palette index or a packed colour.
    uint32_t pixel(int32_t x, int32_t y) const;
    void setPixel(int32_t x, int32_t y, uint32_t value);
    // Pixel (x, y) as 0xRRGGBB, through the palette or the standard masks.
    uint32_t rgb(int32_t x, int32_t y) const;
};

static inline int32_t paddedRowBytes(int32_t width, int32_t bits) {
    return static_cast<int32_t>(((static_cast<int64_t>(width) * bits + 31) / 32) * 4);
}

// ---- Probe ----

// Opens `path` through the kernel and runs fltInfo on it.
int32_t probe(const Filter& filter, const std::string& path, FilterInfo* info);

// The bits per pixel of the rows a load delivers, from what the probe says:
// the depth, except that a depth-24 image whose rows hold 4 bytes a pixel
// comes as 32-bit pixels, and odd depths round up to a stored size.
int32_t rowBitsFromInfo(const FilterInfo& info);

// ---- Load ----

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

// Probes, sizes the image and loads it through fltLoad; returns fltLoad's
// status (or the probe's, when that failed).
int32_t load(const Filter& filter, const std::string& path, Image* image, LoadLog* log = nullptr,
             const LoadOptions& options = LoadOptions());

// ---- Save ----

struct SaveOptions {
    int32_t rowOrder = 0;          // the source bitmap's rowOrder
    uint32_t flags = 0;            // the request's flag word on entry
    int32_t prepareResult = 1;     // what prepareCallback returns
    int32_t fetchStopAtCall = -1;  // the n-th fetch (0-based) returns fetchStopResult
    int32_t fetchStopResult = 0;
    int32_t convertedHeight = -1;  // reports another height for the converted copy
    int32_t sourceBitsOverride = 0;  // reports another depth for the source bitmap
    bool nullPalette = false;      // prepareCallback hands out no palette
};

struct SaveLog {
    int32_t prepareCalls = 0;
    int32_t releaseCalls = 0;
    std::vector<int32_t> fetchIndexes;
    uint32_t flagsAtPrepare = 0;
    uint32_t flagsAtRelease = 0;
    uint32_t flagsAfter = 0;       // request.flags after fltSave
};

// Saves `source` as an XWD file of `formatCode` at `targetBits`.
int32_t save(const Filter& filter, const std::string& path, const Image& source, int32_t targetBits,
             int32_t formatCode, SaveLog* log = nullptr, const SaveOptions& options = SaveOptions());

// Converts an image to another depth as prepareCallback does: for 1, 4 and
// 8 bits the source palette when the colours fit, else a fixed palette and
// the nearest colour; 16 bits as 5-6-5, 24 and 32 as blue, green, red[, x].
Image convertImage(const Image& source, int32_t targetBits);

}  // namespace host

#endif  // XWD_HOST_H
