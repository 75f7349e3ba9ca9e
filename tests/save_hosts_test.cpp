// Saves through hosts whose callbacks and records use the public header
// alone, as host authors write them (the test's own plumbing finds the
// filter and reads the file back): each fills the row buffer its prepareCallback handed
// out in its own way (in place, as scratch, with aligned vector stores, a
// byte at a time where the row changed, ...). Every one of them must get
// status 1 and a file that holds its rows. ctest runs this file again under
// valgrind (SaveHosts.*), and the sanitizer suite under ASan.
#include "test_support.h"

#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "xwd_filter.h"

using namespace xwdtest;

namespace {

class SaveHosts : public KernelClean {};

enum HostKind {
    FILLS_PASSED,       // fills the buffer it is passed
    FILLS_OWN,          // ignores the argument, fills the buffer it handed out
    CHECKS_POINTER,     // refuses a buffer that is not its own (-50)
    WRITES_3_ROWS,      // its buffer holds 3 rows; it writes all of them
    CONVERTS_IN_PLACE,  // its buffer holds 4 bytes a pixel: 32-bit first, cut down in place
    SCRATCH_THEN_PASSED,  // its own buffer as scratch, the result in the one passed
    WRITES_CHANGES,     // writes only the bytes that differ from the row before
    ALIGNED_STORES,     // 16-byte aligned vector stores (its buffer is aligned)
    FILLS_PIXELS_ONLY,  // leaves the padding as prepare left it (zeros)
    STOPS_AFTER_JUNK,   // scribbles over its buffer, then ends the save (2) at row 2
};

// One host: the converted copy, the row buffer and the palette it hands
// out, and what it saw.
struct Host {
    HostKind kind;
    HostBitmap source;
    HostBitmap converted;
    uint8_t* buffer;  // exactly bufferBytes, so a read or write past it is caught
    size_t bufferBytes;
    HostPalette palette;
    std::vector<uint8_t> previous;  // WRITES_CHANGES: the row its buffer holds
    int32_t otherPointers;          // fetches given a buffer that is not its own

    // Byte x of converted row y (pixels only; padding is 0). Rows come in
    // pairs that differ in few bytes, so WRITES_CHANGES skips most bytes.
    uint8_t pixel(int32_t x, int32_t y) const {
        uint32_t v = static_cast<uint32_t>(x) * 7u + static_cast<uint32_t>(y / 2) * 13u;
        if (x % 17 == y % 17) v ^= 0x5A;
        return static_cast<uint8_t>(v);
    }
    int32_t pixelBytes() const { return converted.width * converted.bitsPerPixel / 8; }
};

void fillRow(const Host& h, uint8_t* out, int32_t y) {
    for (int32_t x = 0; x < h.converted.bytesPerLine; ++x) out[x] = x < h.pixelBytes() ? h.pixel(x, y) : 0;
}

int32_t XWD_CALL prepare(HostBitmap*, HostBitmap** converted, int32_t, uint32_t*, uint8_t** rowBuffer, int32_t,
                         void* param, void*, HostPalette** palette) {
    Host* h = static_cast<Host*>(param);
    *converted = &h->converted;
    *rowBuffer = h->buffer;
    *palette = &h->palette;
    return 1;
}

int32_t XWD_CALL release(HostBitmap*, HostBitmap**, uint32_t*, uint8_t**, HostPalette**) { return 1; }

// Row y with 16-byte aligned stores; -51 when the buffer is not aligned.
int32_t storeAligned(const Host& h, uint8_t* out, int32_t y) {
    if (reinterpret_cast<uintptr_t>(out) % 16 != 0) return -51;
    alignas(16) uint8_t chunk[16];
    for (int32_t at = 0; at < h.converted.bytesPerLine; at += 16) {
        for (int32_t i = 0; i < 16; ++i) chunk[i] = at + i < h.pixelBytes() ? h.pixel(at + i, y) : 0;
#if defined(__SSE2__)
        _mm_store_si128(reinterpret_cast<__m128i*>(out + at), _mm_load_si128(reinterpret_cast<const __m128i*>(chunk)));
#else
        std::memcpy(out + at, chunk, 16);
#endif
    }
    return 1;
}

int32_t XWD_CALL fetch(HostBitmap*, HostBitmap*, uint8_t* rowBuffer, int32_t y, int32_t, uint32_t, void* param, void*,
                       HostPalette*) {
    Host* h = static_cast<Host*>(param);
    const int32_t bpl = h->converted.bytesPerLine;
    if (rowBuffer != h->buffer) ++h->otherPointers;
    switch (h->kind) {
        case FILLS_PASSED:
            fillRow(*h, rowBuffer, y);
            return 1;
        case FILLS_OWN:
            fillRow(*h, h->buffer, y);
            return 1;
        case CHECKS_POINTER:
            if (rowBuffer != h->buffer) return -50;
            fillRow(*h, rowBuffer, y);
            return 1;
        case WRITES_3_ROWS:
            for (int32_t k = 0; k < 3; ++k) fillRow(*h, rowBuffer + k * bpl, y + k);
            return 1;
        case CONVERTS_IN_PLACE: {
            // 32-bit pixels first (value, 3 bytes of junk), then each cut to
            // its byte, front to back, over the same buffer.
            for (int32_t x = 0; x < bpl; ++x) {
                uint8_t v = x < h->pixelBytes() ? h->pixel(x, y) : 0;
                uint8_t wide[4] = {v, 0xA5, 0x5A, 0xFF};
                std::memcpy(rowBuffer + 4 * x, wide, 4);
            }
            for (int32_t x = 0; x < bpl; ++x) rowBuffer[x] = rowBuffer[4 * x];
            return 1;
        }
        case SCRATCH_THEN_PASSED: {
            std::memset(h->buffer, 0xEE, h->bufferBytes);
            std::vector<uint8_t> row(static_cast<size_t>(bpl));
            fillRow(*h, row.data(), y);
            std::memcpy(rowBuffer, row.data(), row.size());
            return 1;
        }
        case WRITES_CHANGES: {
            std::vector<uint8_t> row(static_cast<size_t>(bpl));
            fillRow(*h, row.data(), y);
            for (int32_t x = 0; x < bpl; ++x)
                if (row[x] != h->previous[x]) rowBuffer[x] = row[x];
            h->previous = row;
            return 1;
        }
        case ALIGNED_STORES:
            return storeAligned(*h, rowBuffer, y);
        case FILLS_PIXELS_ONLY:
            for (int32_t x = 0; x < h->pixelBytes(); ++x) rowBuffer[x] = h->pixel(x, y);
            return 1;
        case STOPS_AFTER_JUNK:
            if (y == 2) {
                std::memset(rowBuffer, 0xEE, h->bufferBytes);
                return 2;
            }
            fillRow(*h, rowBuffer, y);
            return 1;
    }
    return -1;
}

uint32_t be32(const Bytes& b, size_t at) {
    return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
           static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

struct Case {
    const char* what;
    HostKind kind;
    int32_t code;         // FLT_FORMAT_X11 or FLT_FORMAT_X10
    int32_t width, stride;
    int32_t rowOrder;     // FLT_ROW_ORDER_BOTTOM_UP: rows fetched from the last up
    int32_t bufferRows;   // the host's buffer holds this many strides
    int32_t rowsWritten;  // rows the file holds; -1: all
};

const Case kCases[] = {
    {"fills the buffer it is passed", FILLS_PASSED, FLT_FORMAT_X11, 64, 64, 1, 1, -1},
    {"fills the buffer it handed out, whatever it is passed", FILLS_OWN, FLT_FORMAT_X11, 64, 64, 1, 1, -1},
    {"refuses a buffer not its own", CHECKS_POINTER, FLT_FORMAT_X11, 64, 64, 1, 1, -1},
    {"writes 3 strides into its larger buffer", WRITES_3_ROWS, FLT_FORMAT_X11, 64, 64, 1, 3, -1},
    {"converts in place in a buffer of 4 strides", CONVERTS_IN_PLACE, FLT_FORMAT_X11, 64, 64, 1, 4, -1},
    {"its own buffer as scratch, the row in the one passed", SCRATCH_THEN_PASSED, FLT_FORMAT_X11, 64, 64, 1, 1, -1},
    {"writes only what changed since the row before", WRITES_CHANGES, FLT_FORMAT_X11, 64, 64, 1, 1, -1},
    {"aligned 16-byte vector stores", ALIGNED_STORES, FLT_FORMAT_X11, 64, 64, 1, 1, -1},
    {"fills only the pixels", FILLS_PIXELS_ONLY, FLT_FORMAT_X11, 61, 64, 1, 1, -1},
    {"rows without padding", FILLS_PASSED, FLT_FORMAT_X11, 61, 61, 1, 1, -1},
    {"rows without padding, X10 (zeros added)", FILLS_PASSED, FLT_FORMAT_X10, 61, 61, 1, 1, -1},
    {"bottom-up rows", FILLS_PASSED, FLT_FORMAT_X11, 64, 64, FLT_ROW_ORDER_BOTTOM_UP, 1, -1},
    {"X10", WRITES_CHANGES, FLT_FORMAT_X10, 64, 64, 1, 1, -1},
    {"scribbles, then ends the save at row 2", STOPS_AFTER_JUNK, FLT_FORMAT_X11, 64, 64, 1, 1, 2},
};

// Saves an 8-bit picture of c's width times `scale`, `height` rows, through
// the host of case c; refuseBlock: the filter's write block cannot be had.
void saveThrough(const Case& c, int32_t height, int32_t scale, bool refuseBlock) {
    const int32_t width = c.width * scale, stride = c.stride * scale;
    Host h{};
    h.kind = c.kind;
    h.converted.width = width;
    h.converted.height = height;
    h.converted.bitsPerPixel = 8;
    h.converted.bytesPerLine = stride;
    h.source = h.converted;
    h.source.rowOrder = c.rowOrder;
    h.bufferBytes = static_cast<size_t>(stride) * c.bufferRows;
    // 16-byte aligned, and no larger than asked, so the tools see any byte
    // touched past it.
    h.buffer = static_cast<uint8_t*>(::operator new(h.bufferBytes, std::align_val_t(16), std::nothrow));
    ASSERT_NE(h.buffer, nullptr);
    std::memset(h.buffer, 0, h.bufferBytes);
    h.previous.assign(static_cast<size_t>(stride), 0);
    for (int i = 0; i < 256; ++i) h.palette.colors[i] = ColorQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0};

    std::string path = tempPath("host-kind.xwd");
    std::remove(path.c_str());
    std::u16string name = wide(path);
    FilterSaveRequest request;
    std::memset(&request, 0, sizeof request);
    request.fileName = reinterpret_cast<const uint16_t*>(name.c_str());
    request.bitmap = &h.source;
    request.bitsPerPixel = 8;
    request.formatCode = c.code;
    request.convertParam1 = &h;
    request.prepareCallback = prepare;
    request.releaseCallback = release;
    request.fetchRowCallback = fetch;
    if (refuseBlock) kernelTestLimitBlockBytes(1024);  // the header's scratch still fits
    int32_t status = filter().save(&request);
    kernelTestReset();
    ::operator delete(h.buffer, std::align_val_t(16));
    EXPECT_EQ(status, FLT_SUCCESS);
    EXPECT_EQ(h.otherPointers, 0) << "fetches given another buffer than prepare handed out";

    Bytes file = readFile(path);
    bool x11 = c.code == FLT_FORMAT_X11;
    ASSERT_GE(file.size(), x11 ? 100u : 40u);
    size_t dataStart = x11 ? be32(file, 0) + 12 * be32(file, 76) : 40 + 8 * 256;
    size_t fileRow = x11 ? be32(file, 48) : (static_cast<size_t>(width) + 3) / 4 * 4;
    size_t rows = c.rowsWritten < 0 ? static_cast<size_t>(height) : static_cast<size_t>(c.rowsWritten);
    ASSERT_EQ(file.size(), dataStart + rows * fileRow);
    for (size_t n = 0; n < rows; ++n) {
        int32_t y = c.rowOrder == FLT_ROW_ORDER_BOTTOM_UP ? height - 1 - static_cast<int32_t>(n) : static_cast<int32_t>(n);
        for (size_t x = 0; x < fileRow; ++x) {
            uint8_t want = static_cast<int32_t>(x) < width ? h.pixel(static_cast<int32_t>(x), y) : 0;
            ASSERT_EQ(file[dataStart + n * fileRow + x], want) << "file row " << n << ", byte " << x;
        }
    }
}

// Every kind of host, small (one write) and tall enough to fill several
// 1 MiB blocks, with the filter's write block and without it (rows then go
// out one write each).
TEST_F(SaveHosts, EveryHostGetsItsRowsInTheFile) {
    for (const Case& c : kCases)
        for (int32_t height : {4, 300})
            for (bool refuseBlock : {false, true}) {
                int32_t scale = height > 4 ? 63 : 1;
                SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(c.width * scale) + " x " +
                             std::to_string(height) + (refuseBlock ? ", no write block" : ""));
                saveThrough(c, height, scale, refuseBlock);
            }
}

}  // namespace
